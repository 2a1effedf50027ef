/*
 * Finds the DNS message inside a captured IP packet. dnsPayloadOfPacket() picks IPv4 or IPv6 by
 * the version nibble. Each branch checks its header and trims the bytes to the length that header
 * states. udpPayloadFromPort53() then checks the UDP source port and length. The spans returned
 * point into the caller's bytes, so they live only as long as the packet buffer.
 */
#include "platform/linux/dns/DnsPacket.h"

#include <algorithm>
#include <cstddef>

namespace varnel::linux_platform {

namespace {

constexpr std::uint8_t kUdp = 17;
constexpr std::uint16_t kDnsPort = 53;
constexpr std::size_t kUdpHeaderSize = 8;

std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

std::optional<std::span<const std::uint8_t>> udpPayloadFromPort53(std::span<const std::uint8_t> segment)
{
    // Offset 0 of the UDP header is the source port, so only datagrams sent from port 53 qualify.
    if (segment.size() < kUdpHeaderSize || read16(segment, 0) != kDnsPort) {
        return std::nullopt;
    }
    const std::size_t udpLength = read16(segment, 4);
    if (udpLength < kUdpHeaderSize) {
        return std::nullopt;
    }
    // A copy cut short by the logging rule still gives what it holds; the DNS
    // parser decides whether that is enough.
    const std::size_t end = std::min(udpLength, segment.size());
    // For example, a UDP length of 100 with 60 bytes captured gives a 52-byte payload; with 200
    // bytes captured it gives 92.
    return segment.subspan(kUdpHeaderSize, end - kUdpHeaderSize);
}

std::optional<std::span<const std::uint8_t>> fromIpv4(std::span<const std::uint8_t> packet)
{
    if (packet.size() < 20) {
        return std::nullopt;
    }
    // The low nibble counts 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    const std::size_t totalLength = read16(packet, 2);
    const bool moreFragments = (packet[6] & 0x20) != 0;
    const std::size_t fragmentOffset = read16(packet, 6) & 0x1fff;
    if (headerLength < 20 || totalLength < headerLength || packet.size() < headerLength || moreFragments ||
        fragmentOffset != 0 || packet[9] != kUdp) {
        return std::nullopt;
    }
    // Bytes past the IP total length, such as link-layer padding, are cut off before the UDP
    // header is read.
    const std::size_t end = std::min(totalLength, packet.size());
    return udpPayloadFromPort53(packet.subspan(headerLength, end - headerLength));
}

std::optional<std::span<const std::uint8_t>> fromIpv6(std::span<const std::uint8_t> packet)
{
    constexpr std::size_t kFixedHeaderSize = 40;
    if (packet.size() < kFixedHeaderSize) {
        return std::nullopt;
    }
    // The payload-length field excludes the 40-byte fixed header, so the 40 is added back before
    // capping at the captured size.
    const std::size_t end = std::min(kFixedHeaderSize + read16(packet, 4), packet.size());
    std::uint8_t nextHeader = packet[6];
    std::size_t offset = kFixedHeaderSize;
    // Extension headers come before the UDP header; each says how long it is.
    // The bound on their number keeps a crafted chain short.
    for (int headers = 0; headers < 16; ++headers) {
        if (nextHeader == kUdp) {
            return udpPayloadFromPort53(packet.subspan(offset, end - offset));
        }
        if (end - offset < 8) {
            return std::nullopt;
        }
        std::size_t length = 0;
        switch (nextHeader) {
        case 0:   // hop-by-hop options
        case 43:  // routing
        case 60:  // destination options
            // The length byte counts 8-byte units beyond the first eight: 0 gives 8 bytes and 2
            // gives 24.
            length = (static_cast<std::size_t>(packet[offset + 1]) + 1) * 8;
            break;
        case 44: {  // fragment: only an unfragmented datagram is whole
            const std::uint16_t offsetAndFlags = read16(packet, offset + 2);
            if ((offsetAndFlags & 0xfff9) != 0) {
                return std::nullopt;
            }
            length = 8;
            break;
        }
        case 51:  // authentication header
            // This header counts 4-byte units minus two: a length byte of 4 gives (4 + 2) * 4 = 24
            // bytes.
            length = (static_cast<std::size_t>(packet[offset + 1]) + 2) * 4;
            break;
        default: return std::nullopt;
        }
        if (length > end - offset) {
            return std::nullopt;
        }
        // The next-header byte is the first byte of every extension header handled here.
        nextHeader = packet[offset];
        offset += length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::span<const std::uint8_t>> dnsPayloadOfPacket(std::span<const std::uint8_t> packet)
{
    if (packet.empty()) {
        return std::nullopt;
    }
    switch (packet[0] >> 4) {
    case 4: return fromIpv4(packet);
    case 6: return fromIpv6(packet);
    default: return std::nullopt;
    }
}

}  // namespace varnel::linux_platform
