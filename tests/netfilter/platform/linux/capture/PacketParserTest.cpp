/*
 * Feeds parseOutboundPacket hand-built IPv4 and IPv6 packets and checks the result: either the
 * flow's protocol, addresses, ports and the given namespace, or nothing. Ipv4Packet and Ipv6Packet
 * write the headers byte by byte. appendPorts then adds a transport part whose first four bytes
 * carry the ports, and expectedIpv4 and expectedIpv6 give the tuple that matches those fixed
 * addresses and ports. A table of cases covers truncated copies, bad header lengths, fragments,
 * extension header chains and protocols other than TCP and UDP. Two loops then try every prefix of
 * one packet and 20000 pseudo-random packets.
 */
#include "platform/linux/capture/PacketParser.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace varnel::linux_platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Passed to every parse and expected back unchanged in each tuple's networkNamespace.
constexpr std::uint64_t kNamespace = 4026531840;

// Needs transportBytes of at least four, since it writes the ports into the first four bytes in
// network order: source 40000 becomes 0x9c 0x40 and destination 443 becomes 0x01 0xbb, while the
// rest of the transport part stays zero.
void appendPorts(Bytes& packet, std::uint16_t source, std::uint16_t destination, std::size_t transportBytes)
{
    Bytes transport(transportBytes, 0);
    transport[0] = static_cast<std::uint8_t>(source >> 8);
    transport[1] = static_cast<std::uint8_t>(source);
    transport[2] = static_cast<std::uint8_t>(destination >> 8);
    transport[3] = static_cast<std::uint8_t>(destination);
    packet.insert(packet.end(), transport.begin(), transport.end());
}

struct Ipv4Packet {
    std::uint8_t protocol = IPPROTO_TCP;
    std::size_t optionBytes = 0;           // a multiple of four
    std::uint16_t fragmentField = 0x4000;  // don't fragment, offset 0
    std::size_t transportBytes = 20;

    Bytes build() const
    {
        Bytes packet(20 + optionBytes, 0);
        // Version 4 goes in the high nibble and the header length in 32-bit words in the low one:
        // with 12 option bytes, 32 bytes give 8 and so the byte 0x48.
        packet[0] = static_cast<std::uint8_t>(0x40 | ((20 + optionBytes) / 4));
        // These two bytes hold the flags and fragment offset: 0x2000 sets more-fragments at offset
        // 0, a first fragment, while 0x2001 puts the data at offset 1, a later fragment that
        // carries no ports.
        packet[6] = static_cast<std::uint8_t>(fragmentField >> 8);
        packet[7] = static_cast<std::uint8_t>(fragmentField);
        packet[8] = 64;
        packet[9] = protocol;
        const std::uint8_t addresses[8] = {10, 0, 0, 2, 93, 184, 216, 34};
        std::copy(std::begin(addresses), std::end(addresses), packet.begin() + 12);
        appendPorts(packet, 40000, 443, transportBytes);
        return packet;
    }
};

// One IPv6 extension header; length must suit its type's length field, a multiple of 4 of at least
// 8 for AH and a multiple of 8 otherwise, and fragmentField is read only for fragment headers.
struct Ipv6Extension {
    std::uint8_t type;
    std::size_t length;  // bytes
    std::uint16_t fragmentField = 0;
};

// With the defaults this is UDP from 2001:db8::1 port 51000 to 2001:db8:ffff::53 port 53, with no
// extension headers.
struct Ipv6Packet {
    std::vector<Ipv6Extension> extensions;
    std::uint8_t protocol = IPPROTO_UDP;
    std::size_t transportBytes = 8;

    Bytes build() const
    {
        Bytes packet(40, 0);
        packet[0] = 0x60;
        // The fixed header's next-header byte names the first extension, so the chain starts here.
        packet[6] = extensions.empty() ? protocol : extensions.front().type;
        packet[7] = 64;
        inet_pton(AF_INET6, "2001:db8::1", packet.data() + 8);
        inet_pton(AF_INET6, "2001:db8:ffff::53", packet.data() + 24);
        for (std::size_t i = 0; i < extensions.size(); ++i) {
            const auto& extension = extensions[i];
            Bytes header(extension.length, 0);
            // Each extension's first byte names the one after it, and the last one names the
            // transport protocol.
            header[0] = i + 1 < extensions.size() ? extensions[i + 1].type : protocol;
            if (extension.type == IPPROTO_AH) {
                // AH counts its length in 4-byte words minus two: 24 bytes give 4 and 12 bytes
                // give 1.
                header[1] = static_cast<std::uint8_t>(extension.length / 4 - 2);
            } else if (extension.type == IPPROTO_FRAGMENT) {
                // A fragment header has no length field; bytes 2 and 3 hold the offset in 8-byte
                // units above the flag bits, so 0x0001 is offset 0 with more fragments to come and
                // 0x0008 is offset 1.
                header[2] = static_cast<std::uint8_t>(extension.fragmentField >> 8);
                header[3] = static_cast<std::uint8_t>(extension.fragmentField);
            } else {
                // Other headers count 8-byte units minus one: 8 bytes give 0 and 24 give 2.
                header[1] = static_cast<std::uint8_t>(extension.length / 8 - 1);
            }
            packet.insert(packet.end(), header.begin(), header.end());
        }
        appendPorts(packet, 51000, 53, transportBytes);
        return packet;
    }
};

// The tuple that parseOutboundPacket must give for any packet built by Ipv4Packet with this
// protocol.
FlowTuple expectedIpv4(std::uint8_t protocol)
{
    FlowTuple tuple;
    tuple.family = AF_INET;
    tuple.protocol = protocol;
    tuple.source = {10, 0, 0, 2};
    tuple.destination = {93, 184, 216, 34};
    tuple.sourcePort = 40000;
    tuple.destinationPort = 443;
    tuple.networkNamespace = kNamespace;
    return tuple;
}

FlowTuple expectedIpv6(std::uint8_t protocol)
{
    FlowTuple tuple;
    tuple.family = AF_INET6;
    tuple.protocol = protocol;
    inet_pton(AF_INET6, "2001:db8::1", tuple.source.data());
    inet_pton(AF_INET6, "2001:db8:ffff::53", tuple.destination.data());
    tuple.sourcePort = 51000;
    tuple.destinationPort = 53;
    tuple.networkNamespace = kNamespace;
    return tuple;
}

// Takes the packet by value so the caller's copy is untouched, and keeps only its first keep
// bytes, as a short capture would.
Bytes truncated(Bytes packet, std::size_t keep)
{
    packet.resize(keep);
    return packet;
}

// A chain of count minimal 8-byte hop-by-hop headers; a chain of 16 is accepted and one of 17 is
// rejected, so the parser bounds how many extension headers it walks.
std::vector<Ipv6Extension> hopByHopChain(int count)
{
    return std::vector<Ipv6Extension>(static_cast<std::size_t>(count), Ipv6Extension{IPPROTO_HOPOPTS, 8});
}

TEST(PacketParserTest, ReadsTheFlowOrRejectsThePacket)
{
    struct Case {
        std::string name;
        Bytes packet;
        std::optional<FlowTuple> expected;
    };
    const Case cases[] = {
        {"IPv4 TCP", Ipv4Packet{}.build(), expectedIpv4(IPPROTO_TCP)},
        {"IPv4 UDP", Ipv4Packet{.protocol = IPPROTO_UDP, .transportBytes = 8}.build(), expectedIpv4(IPPROTO_UDP)},
        {"IPv4 with options", Ipv4Packet{.optionBytes = 12}.build(), expectedIpv4(IPPROTO_TCP)},
        {"IPv4 copy ends right after the ports", truncated(Ipv4Packet{}.build(), 24), expectedIpv4(IPPROTO_TCP)},
        {"IPv4 copy ends inside the ports", truncated(Ipv4Packet{}.build(), 23), std::nullopt},
        {"IPv4 copy ends inside the options", truncated(Ipv4Packet{.optionBytes = 12}.build(), 30), std::nullopt},
        {"IPv4 copy ends inside the header", truncated(Ipv4Packet{}.build(), 19), std::nullopt},
        {"IPv4 header length below five words",
         [] {
             auto packet = Ipv4Packet{}.build();
             // 0x44 claims a header of four words, 16 bytes, which is shorter than the 20-byte
             // minimum.
             packet[0] = 0x44;
             return packet;
         }(),
         std::nullopt},
        {"IPv4 first fragment", Ipv4Packet{.fragmentField = 0x2000}.build(), expectedIpv4(IPPROTO_TCP)},
        {"IPv4 later fragment", Ipv4Packet{.fragmentField = 0x2001}.build(), std::nullopt},
        {"IPv4 ICMP", Ipv4Packet{.protocol = IPPROTO_ICMP}.build(), std::nullopt},
        {"IPv6 UDP", Ipv6Packet{}.build(), expectedIpv6(IPPROTO_UDP)},
        {"IPv6 TCP", Ipv6Packet{.extensions = {}, .protocol = IPPROTO_TCP, .transportBytes = 20}.build(),
         expectedIpv6(IPPROTO_TCP)},
        {"IPv6 hop-by-hop, routing and destination options",
         Ipv6Packet{.extensions = {{IPPROTO_HOPOPTS, 8}, {IPPROTO_ROUTING, 24}, {IPPROTO_DSTOPTS, 16}}}.build(),
         expectedIpv6(IPPROTO_UDP)},
        {"IPv6 first fragment", Ipv6Packet{.extensions = {{IPPROTO_FRAGMENT, 8, 0x0001}}}.build(),
         expectedIpv6(IPPROTO_UDP)},
        {"IPv6 later fragment", Ipv6Packet{.extensions = {{IPPROTO_FRAGMENT, 8, 0x0008}}}.build(), std::nullopt},
        {"IPv6 authentication header", Ipv6Packet{.extensions = {{IPPROTO_AH, 24}}}.build(), expectedIpv6(IPPROTO_UDP)},
        {"IPv6 encrypted payload", Ipv6Packet{.extensions = {{IPPROTO_ESP, 8}}}.build(), std::nullopt},
        {"IPv6 no next header", Ipv6Packet{.extensions = {}, .protocol = IPPROTO_NONE}.build(), std::nullopt},
        {"IPv6 ICMPv6", Ipv6Packet{.extensions = {}, .protocol = IPPROTO_ICMPV6}.build(), std::nullopt},
        {"IPv6 sixteen extension headers", Ipv6Packet{.extensions = hopByHopChain(16)}.build(),
         expectedIpv6(IPPROTO_UDP)},
        {"IPv6 endless extension headers", Ipv6Packet{.extensions = hopByHopChain(17)}.build(), std::nullopt},
        {"IPv6 extension length beyond the copy",
         [] {
             auto packet = Ipv6Packet{.extensions = {{IPPROTO_DSTOPTS, 8}}}.build();
             // Byte 41 is the length byte of the first extension header, which starts right after
             // the 40-byte fixed header; 255 claims (255 + 1) * 8 = 2048 bytes.
             packet[41] = 255;
             return packet;
         }(),
         std::nullopt},
        {"IPv6 header only", truncated(Ipv6Packet{}.build(), 40), std::nullopt},
        {"empty", {}, std::nullopt},
        {"version 5", Bytes{0x55, 0, 0, 0}, std::nullopt},
        {"one byte of IPv4", Bytes{0x45}, std::nullopt},
        {"one byte of IPv6", Bytes{0x60}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        auto tuple = parseOutboundPacket(testCase.packet, kNamespace);
        // ASSERT ends the test on a mismatch, so *testCase.expected below is read only when it
        // holds a value.
        ASSERT_EQ(tuple.has_value(), testCase.expected.has_value());
        if (tuple) {
            EXPECT_EQ(*tuple, *testCase.expected);
        }
    }
}

TEST(PacketParserTest, EveryShorterCopyOfAPacketWithExtensionHeadersIsRejected)
{
    // Headers of 16, 8 and 12 bytes and a 4-byte transport part holding only the ports make 40 +
    // 16 + 8 + 12 + 4 = 80 bytes, and the parser needs every one of them.
    const auto packet = Ipv6Packet{.extensions = {{IPPROTO_HOPOPTS, 16}, {IPPROTO_FRAGMENT, 8}, {IPPROTO_AH, 12}},
                                   .protocol = IPPROTO_TCP,
                                   .transportBytes = 4}
                            .build();
    // The whole packet must parse first, so the rejections below come from the missing bytes
    // alone.
    ASSERT_TRUE(parseOutboundPacket(packet, kNamespace).has_value());
    for (std::size_t keep = 0; keep < packet.size(); ++keep) {
        // The span covers the first keep bytes without copying them, and streaming keep names the
        // failing length.
        EXPECT_FALSE(parseOutboundPacket(std::span(packet.data(), keep), kNamespace).has_value()) << keep;
    }
}

TEST(PacketParserTest, GarbageNeverReadsBeyondTheCopy)
{
    // Deterministic pseudo-random bytes behind each IP version nibble; under
    // the address sanitizer an out-of-bounds read fails the test.
    std::uint32_t state = 12345;
    // A linear congruential generator with a fixed seed, so every run sees the same bytes; each
    // call returns bits 16 to 23 of the new state.
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<std::uint8_t>(state >> 16);
    };
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 95, so empty packets and packets shorter than any header are
        // covered.
        Bytes packet(next() % 96);
        for (auto& byte : packet) {
            byte = next();
        }
        if (!packet.empty()) {
            // Forces version 4 on even rounds and version 6 on odd ones but keeps the random low
            // nibble, which for IPv4 is the header length.
            packet[0] = static_cast<std::uint8_t>((round % 2 ? 0x60 : 0x40) | (packet[0] & 0x0f));
        }
        auto tuple = parseOutboundPacket(packet, kNamespace);
        if (tuple) {
            // Whatever the bytes, only TCP or UDP flows may come out.
            EXPECT_TRUE(tuple->protocol == IPPROTO_TCP || tuple->protocol == IPPROTO_UDP);
        }
    }
}

}  // namespace
}  // namespace varnel::linux_platform
