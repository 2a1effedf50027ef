/*
 * Checks that addressText writes inet_pton-parsed addresses of both families back to the same text
 * inet_ntop would give, and gives an empty string for any other family.
 */
#include "platform/linux/net/AddressText.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace varnel::linux_platform {
namespace {

std::array<std::uint8_t, 16> parsed(int family, const char* text)
{
    // The 16-byte buffer fits either family; an IPv4 address fills only its first four bytes.
    std::array<std::uint8_t, 16> address{};
    EXPECT_EQ(::inet_pton(family, text, address.data()), 1) << text;
    return address;
}

TEST(AddressText, WritesBothFamiliesAsInetNtopDoes)
{
    for (const char* text : {"0.0.0.0", "255.255.255.255", "10.0.0.2", "192.168.100.9", "1.20.103.40", "100.99.10.0"})
        EXPECT_EQ(addressText(AF_INET, parsed(AF_INET, text)), text);
    // The IPv6 cases include the shortest form "::", zero runs compressed as "::", and the mapped
    // ::ffff:a.b.c.d form.
    for (const char* text : {"::", "::1", "2001:db8::10:0:1", "fe80::1:2:3:4", "::ffff:10.1.2.3"})
        EXPECT_EQ(addressText(AF_INET6, parsed(AF_INET6, text)), text);
}

TEST(AddressText, GivesNothingForAnotherFamily)
{
    EXPECT_EQ(addressText(0, {}), "");
    EXPECT_EQ(addressText(AF_UNIX, {}), "");
}

}  // namespace
}  // namespace varnel::linux_platform
