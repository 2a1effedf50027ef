/*
 * Tests ProcessSocketIndex, which maps a socket inode to the audit token of the process holding it
 * by reading /proc. A ManualClock lets each test set the time that passes between full scans. The
 * scans() count shows when a lookup needed a full scan of every process rather than only the
 * owners it found recently. A separate client process supplies a socket that no recent owner
 * holds, so only a later full scan can find it.
 */
#include "platform/linux/attribution/ProcessSocketIndex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "ClientProcess.h"
#include "LoopbackFlow.h"
#include "platform/linux/attribution/ProcessDirectory.h"
#include "platform/linux/attribution/SocketDiagnostics.h"

namespace varnel::linux_platform {
namespace {

// Builds the expected token from /proc as pid, start time and real uid, or nothing if any of these
// cannot be read.
std::optional<LinuxAuditToken> tokenOf(pid_t pid)
{
    auto process = ProcessDirectory::open("/proc", static_cast<std::uint32_t>(pid));
    if (!process || !process->startTime() || !process->uid())
        return std::nullopt;
    return LinuxAuditToken{static_cast<std::uint32_t>(pid), *process->startTime(), *process->uid()};
}

// A socket held by a separate process, which is then no recent owner.
struct ForeignSocket {
    // The client prints its local address and port. Looking that flow up through socket
    // diagnostics gives the inode of its socket, or 0 if the lookup failed.
    explicit ForeignSocket(const test::LoopbackServer& server)
        : client({VARNEL_ATTRIBUTION_TEST_CLIENT, "udp", server.addressText(), std::to_string(server.port)})
    {
        auto flow = test::flowFromClientLine(server, client.readLine());
        auto found = SocketDiagnostics::open()->lookup(flow);
        EXPECT_TRUE(found);
        inode = found ? found->inode : 0;
    }
    test::ClientProcess client;
    std::uint64_t inode = 0;
};

TEST(ProcessSocketIndex, FindsTheProcessHoldingASocket)
{
    ManualClock clock(1000);
    ProcessSocketIndex index({}, clock);
    test::LoopbackServer server(AF_INET, test::FlowKind::udpConnected);
    auto client = test::startFlow(server, test::FlowKind::udpConnected);

    EXPECT_EQ(index.ownerOf(client.inode()), tokenOf(::getpid()));
}

TEST(ProcessSocketIndex, FindsANewSocketOfARecentOwnerWithoutScanningEveryProcess)
{
    ManualClock clock(1000);
    ProcessSocketIndex index({}, clock);
    test::LoopbackServer server(AF_INET, test::FlowKind::udpConnected);
    auto first = test::startFlow(server, test::FlowKind::udpConnected);
    // The first lookup costs the one full scan. Later sockets of this same process are then found
    // without scanning again.
    ASSERT_TRUE(index.ownerOf(first.inode()));
    EXPECT_EQ(index.scans(), 1u);

    for (int i = 0; i < 3; ++i) {
        auto next = test::startFlow(server, test::FlowKind::udpConnected);
        EXPECT_EQ(index.ownerOf(next.inode()), tokenOf(::getpid()));
    }
    EXPECT_EQ(index.scans(), 1u);
}

TEST(ProcessSocketIndex, ScansEveryProcessAgainOnlyAfterTheMinimumInterval)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "reading another process's descriptors needs root";
    ManualClock clock(1000);
    ProcessSocketIndex index({.minimumRescanInterval = 0.5}, clock);
    // Inode 1 is used as one that no socket has. This lookup runs the first scan, finds nothing
    // and starts the interval.
    EXPECT_FALSE(index.ownerOf(1));
    EXPECT_EQ(index.scans(), 1u);

    test::LoopbackServer server(AF_INET, test::FlowKind::udpConnected);
    ForeignSocket foreign(server);
    // The foreign socket appeared after the first scan. At 0 s and 0.25 s past it, below the 0.5 s
    // minimum, no new scan runs, so its owner stays unknown.
    EXPECT_FALSE(index.ownerOf(foreign.inode));
    clock.advance(0.25);
    EXPECT_FALSE(index.ownerOf(foreign.inode));
    EXPECT_EQ(index.scans(), 1u);

    clock.advance(0.25);
    // At 0.5 s the interval has passed, so the second scan runs and finds the client process.
    EXPECT_EQ(index.ownerOf(foreign.inode), tokenOf(foreign.client.pid()));
    EXPECT_EQ(index.scans(), 2u);

    // Known sockets never cause a scan.
    clock.advance(10);
    EXPECT_TRUE(index.ownerOf(foreign.inode));
    EXPECT_EQ(index.scans(), 2u);
}

TEST(ProcessSocketIndex, AClockThatWentBackwardsDoesNotStopScans)
{
    ManualClock clock(1000);
    ProcessSocketIndex index({.minimumRescanInterval = 0.5}, clock);
    EXPECT_FALSE(index.ownerOf(1));
    // Moving the clock 100 s back makes the elapsed time negative. The index still scans again
    // instead of waiting for the clock to catch up.
    clock.set(900);
    EXPECT_FALSE(index.ownerOf(1));
    EXPECT_EQ(index.scans(), 2u);
}

}  // namespace
}  // namespace varnel::linux_platform
