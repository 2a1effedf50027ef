#include "platform/linux/attribution/ProcessSocketIndex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "LoopbackFlow.h"
#include "platform/linux/attribution/ProcessDirectory.h"

namespace varnel::linux_platform {
namespace {

TEST(ProcessSocketIndex, FindsTheProcessHoldingASocket)
{
    ManualClock clock(1000);
    ProcessSocketIndex index({}, clock);
    test::LoopbackServer server(AF_INET, test::FlowKind::udpConnected);
    auto client = test::startFlow(server, test::FlowKind::udpConnected);

    auto owner = index.ownerOf(client.inode());
    ASSERT_TRUE(owner);
    auto self = ProcessDirectory::open("/proc", static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(*owner, (LinuxAuditToken{static_cast<std::uint32_t>(::getpid()), *self->startTime(), *self->uid()}));
}

TEST(ProcessSocketIndex, ScansAgainOnAMissOnlyAfterTheMinimumInterval)
{
    ManualClock clock(1000);
    ProcessSocketIndex index({.minimumRescanInterval = 0.05}, clock);
    test::LoopbackServer server(AF_INET, test::FlowKind::udpConnected);
    auto first = test::startFlow(server, test::FlowKind::udpConnected);
    ASSERT_TRUE(index.ownerOf(first.inode()));
    EXPECT_EQ(index.scans(), 1u);

    // Known sockets never cause a scan.
    clock.advance(10);
    EXPECT_TRUE(index.ownerOf(first.inode()));
    EXPECT_EQ(index.scans(), 1u);

    auto second = test::startFlow(server, test::FlowKind::udpConnected);
    ASSERT_TRUE(index.ownerOf(second.inode()));
    EXPECT_EQ(index.scans(), 2u);

    auto third = test::startFlow(server, test::FlowKind::udpConnected);
    clock.advance(0.049);
    EXPECT_FALSE(index.ownerOf(third.inode()));
    EXPECT_EQ(index.scans(), 2u);
    clock.advance(0.001);
    EXPECT_TRUE(index.ownerOf(third.inode()));
    EXPECT_EQ(index.scans(), 3u);
}

TEST(ProcessSocketIndex, AClockThatWentBackwardsDoesNotStopScans)
{
    ManualClock clock(1000);
    ProcessSocketIndex index({.minimumRescanInterval = 0.05}, clock);
    EXPECT_FALSE(index.ownerOf(1));
    clock.set(900);
    EXPECT_FALSE(index.ownerOf(1));
    EXPECT_EQ(index.scans(), 2u);
}

}  // namespace
}  // namespace varnel::linux_platform
