/*
 * Checks dnsPayloadOfPacket, which takes the raw bytes of an IPv4 or IPv6 packet and returns the
 * UDP payload only when the datagram comes from source port 53 and enough of it is readable. Small
 * builders assemble packets byte by byte: udp wraps a payload in an 8-byte header, ipv4 and ipv6
 * wrap that segment in an IP header, and prefix cuts a packet short. The table test runs each
 * packet through the parser and, where a message is expected, compares it with kDnsMessage. The
 * later tests change single length fields to reach the edge cases.
 */
#include "platform/linux/dns/DnsPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::linux_platform {
namespace {

// Arbitrary payload bytes; the tests only check that they come back unchanged, or shortened by the
// expected amount.
const std::vector<std::uint8_t> kDnsMessage = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02};

// Builds a UDP header addressed to destination port 50000, followed by the payload. The length
// field counts the 8 header bytes plus the payload, so the six-byte kDnsMessage gives 14. The
// checksum is left at zero.
std::vector<std::uint8_t> udp(std::uint16_t sourcePort, const std::vector<std::uint8_t>& payload)
{
    const auto length = static_cast<std::uint16_t>(8 + payload.size());
    std::vector<std::uint8_t> segment = {static_cast<std::uint8_t>(sourcePort >> 8),
                                         static_cast<std::uint8_t>(sourcePort & 0xff),
                                         0xc3,
                                         0x50,  // destination port 50000
                                         static_cast<std::uint8_t>(length >> 8),
                                         static_cast<std::uint8_t>(length & 0xff),
                                         0,
                                         0};
    segment.insert(segment.end(), payload.begin(), payload.end());
    return segment;
}

std::vector<std::uint8_t> ipv4(const std::vector<std::uint8_t>& segment, std::uint8_t protocol = 17,
                               std::uint16_t flagsAndOffset = 0)
{
    const auto total = static_cast<std::uint16_t>(20 + segment.size());
    std::vector<std::uint8_t> packet = {0x45,
                                        0,
                                        static_cast<std::uint8_t>(total >> 8),
                                        static_cast<std::uint8_t>(total & 0xff),
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(flagsAndOffset >> 8),
                                        static_cast<std::uint8_t>(flagsAndOffset & 0xff),
                                        64,
                                        protocol,
                                        0,
                                        0,
                                        192,
                                        0,
                                        2,
                                        53,
                                        192,
                                        0,
                                        2,
                                        10};
    packet.insert(packet.end(), segment.begin(), segment.end());
    return packet;
}

// `extensions` are (next-header value, header bytes) pairs placed before the UDP header.
std::vector<std::uint8_t> ipv6(const std::vector<std::uint8_t>& segment,
                               const std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>>& extensions = {})
{
    std::vector<std::uint8_t> body;
    for (std::size_t i = 0; i < extensions.size(); ++i) {
        auto header = extensions[i].second;
        // Each extension header's first byte is rewritten to name the header that follows it, and
        // the last one names UDP (17). Callers therefore only supply the value that leads into
        // each header.
        header[0] = i + 1 < extensions.size() ? extensions[i + 1].first : 17;
        body.insert(body.end(), header.begin(), header.end());
    }
    body.insert(body.end(), segment.begin(), segment.end());
    // Counts the extension headers plus the segment, but not the fixed 40-byte header, as the IPv6
    // payload length field requires.
    const auto payloadLength = static_cast<std::uint16_t>(body.size());
    std::vector<std::uint8_t> packet = {0x60,
                                        0,
                                        0,
                                        0,
                                        static_cast<std::uint8_t>(payloadLength >> 8),
                                        static_cast<std::uint8_t>(payloadLength & 0xff),
                                        extensions.empty() ? std::uint8_t{17} : extensions.front().first,
                                        64};
    // Grows the 8 fixed-header bytes written so far to the full 40, filling both 16-byte addresses
    // with 0x20.
    packet.resize(40, 0x20);  // addresses
    packet.insert(packet.end(), body.begin(), body.end());
    return packet;
}

// Keeps only the first length bytes, modelling a capture that stops before a header it needs. A
// length larger than the packet would pad it with zeros instead.
std::vector<std::uint8_t> prefix(std::vector<std::uint8_t> bytes, std::size_t length)
{
    bytes.resize(length);
    return bytes;
}

// One table row: a label for SCOPED_TRACE, the packet bytes, and whether a DNS message should be
// found.
struct Case {
    const char* what;
    std::vector<std::uint8_t> packet;
    bool expectMessage;
};

TEST(DnsPacketTest, FindsTheDnsMessageOfAnswersFromPort53Only)
{
    // Next-header byte (overwritten by ipv6), then a length byte of 0 meaning 8 bytes in all, then
    // a six-byte padding option that fills them.
    const std::vector<std::uint8_t> destinationOptions = {0, 0, 1, 4, 0, 0, 0, 0};
    // Fragment header with offset 0 and the more-fragments bit clear, so the packet is complete in
    // itself; the last byte is an identification.
    const std::vector<std::uint8_t> wholeFragment = {0, 0, 0, 0, 0, 0, 0, 1};
    // Byte 3 sets the more-fragments bit, so this is only the first piece of a larger datagram and
    // must be refused.
    const std::vector<std::uint8_t> firstFragment = {0, 0, 0, 1, 0, 0, 0, 1};
    auto ipv4WithOptions = ipv4(udp(53, kDnsMessage));
    // 0x46 declares a 24-byte header, so four option bytes go in at offset 20 and the total-length
    // low byte grows by 4, from 34 to 38. The UDP header then starts at 24, which a parser
    // assuming 20 would misread.
    ipv4WithOptions[0] = 0x46;
    ipv4WithOptions.insert(ipv4WithOptions.begin() + 20, {1, 1, 1, 0});
    ipv4WithOptions[3] += 4;
    // Two extra bytes after the IPv4 total length must not reach the message, so the parser has to
    // bound the payload by the header lengths rather than by the buffer end.
    auto ipv4Trailer = ipv4(udp(53, kDnsMessage));
    ipv4Trailer.insert(ipv4Trailer.end(), {0xff, 0xff});  // link padding past the IP length

    // In the IPv4 rows, 0x2000 is the more-fragments bit and 0x0010 is a fragment offset of 16
    // eight-byte units; either makes the packet unusable. The prefixes stop at 19 bytes (inside
    // the 20-byte IPv4 header), 27 (20 + 7, inside the 8-byte UDP header) and 39 (inside the
    // 40-byte IPv6 header).
    const std::vector<Case> cases = {
        {"IPv4 UDP from port 53", ipv4(udp(53, kDnsMessage)), true},
        {"IPv4 with header options", ipv4WithOptions, true},
        {"IPv4 with bytes past its total length", ipv4Trailer, true},
        {"IPv6 UDP from port 53", ipv6(udp(53, kDnsMessage)), true},
        {"IPv6 behind destination options", ipv6(udp(53, kDnsMessage), {{60, destinationOptions}}), true},
        {"IPv6 with an atomic fragment header", ipv6(udp(53, kDnsMessage), {{44, wholeFragment}}), true},
        {"IPv6 first fragment of several", ipv6(udp(53, kDnsMessage), {{44, firstFragment}}), false},
        {"IPv4 first fragment of several", ipv4(udp(53, kDnsMessage), 17, 0x2000), false},
        {"IPv4 later fragment", ipv4(udp(53, kDnsMessage), 17, 0x0010), false},
        {"another source port", ipv4(udp(5353, kDnsMessage)), false},
        {"TCP", ipv4(udp(53, kDnsMessage), 6), false},
        {"IPv6 with an unknown next header", ipv6(udp(53, kDnsMessage), {{59, destinationOptions}}), false},
        {"neither IPv4 nor IPv6", {0x52, 0, 0, 0}, false},
        {"nothing at all", {}, false},
        {"IPv4 header cut short", prefix(ipv4(udp(53, kDnsMessage)), 19), false},
        {"UDP header cut short", prefix(ipv4(udp(53, kDnsMessage)), 27), false},
        {"IPv6 header cut short", prefix(ipv6(udp(53, kDnsMessage)), 39), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto message = dnsPayloadOfPacket(c.packet);
        // ASSERT ends the test on a wrong presence result, so the payload comparison only runs
        // when a message was both expected and found.
        ASSERT_EQ(message.has_value(), c.expectMessage);
        if (message) {
            EXPECT_EQ(std::vector<std::uint8_t>(message->begin(), message->end()), kDnsMessage);
        }
    }
}

TEST(DnsPacketTest, ACopyCutShortGivesThePartThatArrived)
{
    const auto packet = ipv4(udp(53, kDnsMessage));
    // Dropping the last two bytes makes the IP and UDP lengths promise more than arrived. The
    // parser is still expected to return the 6 - 2 = 4 message bytes that did arrive, rather than
    // nothing.
    const auto message = dnsPayloadOfPacket(std::span(packet.data(), packet.size() - 2));
    ASSERT_TRUE(message);
    EXPECT_EQ(std::vector<std::uint8_t>(message->begin(), message->end()),
              std::vector<std::uint8_t>(kDnsMessage.begin(), kDnsMessage.end() - 2));
}

TEST(DnsPacketTest, AnExtensionHeaderLongerThanThePacketGivesNothing)
{
    // A length byte of 200 means (200 + 1) * 8 = 1608 bytes, far past the end of the packet. The
    // pair's 0 is the next-header value the fixed header uses to lead into it.
    const std::vector<std::uint8_t> tooLong = {0, 200, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(dnsPayloadOfPacket(ipv6(udp(53, kDnsMessage), {{0, tooLong}})));
}

TEST(DnsPacketTest, AUdpLengthBelowItsHeaderGivesNothing)
{
    auto packet = ipv4(udp(53, kDnsMessage));
    // Bytes 24 and 25 are the UDP length field (the 20-byte IP header plus offset 4). The value 7
    // is one less than the UDP header itself.
    packet[24] = 0;
    packet[25] = 7;
    EXPECT_FALSE(dnsPayloadOfPacket(packet));
}

}  // namespace
}  // namespace varnel::linux_platform
