/*
 * Tests LinuxAuditToken, which packs a 32-bit pid, a 64-bit start time and a 32-bit uid into
 * LinuxAuditToken::kSize bytes and decodes them back, accepting no other length.
 */
#include "platform/linux/attribution/LinuxAuditToken.h"

#include <gtest/gtest.h>

namespace varnel::linux_platform {
namespace {

TEST(LinuxAuditToken, EncodesEachFieldLittleEndianAtItsFixedOffset)
{
    LinuxAuditToken token{.pid = 0x01020304, .startTime = 0x1112131415161718, .uid = 0xA1A2A3A4};
    // pid in bytes 0 to 3, start time in 4 to 11, uid in 12 to 15, each least significant byte
    // first: pid 0x01020304 becomes 04 03 02 01.
    AuditToken expected{0x04, 0x03, 0x02, 0x01, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 0xA4, 0xA3, 0xA2, 0xA1};
    EXPECT_EQ(token.encode(), expected);
}

TEST(LinuxAuditToken, DecodeGivesBackWhatWasEncoded)
{
    // All zero, ordinary values and every field at its maximum must round trip.
    const LinuxAuditToken cases[] = {
        {.pid = 0, .startTime = 0, .uid = 0},
        {.pid = 1, .startTime = 42165, .uid = 1000},
        {.pid = 4194304, .startTime = 0xFFFFFFFFFFFFFFFF, .uid = 0xFFFFFFFF},
    };
    for (const auto& token : cases) {
        auto bytes = token.encode();
        ASSERT_EQ(bytes.size(), LinuxAuditToken::kSize);
        EXPECT_EQ(LinuxAuditToken::decode(bytes), token) << token.pid;
    }
}

TEST(LinuxAuditToken, DecodeRejectsBytesOfAnyOtherLength)
{
    // Lengths on both sides of the token size, and 0 and 32, are each rejected.
    for (std::size_t length : {0u, 1u, 15u, 17u, 32u}) {
        AuditToken bytes(length, 0x01);
        EXPECT_EQ(LinuxAuditToken::decode(bytes), std::nullopt) << length;
    }
}

}  // namespace
}  // namespace varnel::linux_platform
