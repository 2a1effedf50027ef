#include "platform/linux/capture/PacketParser.h"

#include <algorithm>

#include <netinet/in.h>
#include <sys/socket.h>

namespace varnel::linux_platform {

namespace {

constexpr std::size_t kIpv4MinimumHeader = 20;
constexpr std::size_t kIpv6Header = 40;
// Both TCP and UDP start with the two ports; that is all a flow needs.
constexpr std::size_t kPortBytes = 4;
// A routing header can in principle chain without end; a real packet has a
// handful of extension headers, so more than this is treated as garbage.
constexpr int kMaximumExtensionHeaders = 16;

std::uint16_t readBigEndian16(std::span<const std::uint8_t> bytes, std::size_t offset)
{
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

bool isTransport(std::uint8_t protocol)
{
    return protocol == IPPROTO_TCP || protocol == IPPROTO_UDP;
}

std::optional<FlowTuple> withPorts(FlowTuple tuple, std::span<const std::uint8_t> packet, std::size_t transportOffset)
{
    if (!isTransport(tuple.protocol) || packet.size() < transportOffset + kPortBytes) {
        return std::nullopt;
    }
    tuple.sourcePort = readBigEndian16(packet, transportOffset);
    tuple.destinationPort = readBigEndian16(packet, transportOffset + 2);
    return tuple;
}

std::optional<FlowTuple> parseIpv4(std::span<const std::uint8_t> packet, FlowTuple tuple)
{
    if (packet.size() < kIpv4MinimumHeader) {
        return std::nullopt;
    }
    const std::size_t headerLength = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
    if (headerLength < kIpv4MinimumHeader) {
        return std::nullopt;
    }
    // Only the first fragment carries the transport header.
    const std::uint16_t fragmentOffset = readBigEndian16(packet, 6) & 0x1fff;
    if (fragmentOffset != 0) {
        return std::nullopt;
    }
    tuple.family = AF_INET;
    tuple.protocol = packet[9];
    std::copy_n(packet.begin() + 12, 4, tuple.source.begin());
    std::copy_n(packet.begin() + 16, 4, tuple.destination.begin());
    return withPorts(tuple, packet, headerLength);
}

std::optional<FlowTuple> parseIpv6(std::span<const std::uint8_t> packet, FlowTuple tuple)
{
    if (packet.size() < kIpv6Header) {
        return std::nullopt;
    }
    tuple.family = AF_INET6;
    std::copy_n(packet.begin() + 8, 16, tuple.source.begin());
    std::copy_n(packet.begin() + 24, 16, tuple.destination.begin());

    std::uint8_t next = packet[6];
    std::size_t offset = kIpv6Header;
    for (int walked = 0; walked <= kMaximumExtensionHeaders; ++walked) {
        if (isTransport(next)) {
            tuple.protocol = next;
            return withPorts(tuple, packet, offset);
        }
        if (packet.size() < offset + 8) {
            return std::nullopt;
        }
        switch (next) {
        case IPPROTO_HOPOPTS:
        case IPPROTO_ROUTING:
        case IPPROTO_DSTOPTS:
            next = packet[offset];
            offset += (static_cast<std::size_t>(packet[offset + 1]) + 1) * 8;
            break;
        case IPPROTO_FRAGMENT:
            if ((readBigEndian16(packet, offset + 2) & 0xfff8) != 0) {
                return std::nullopt;  // a later fragment: no ports in it
            }
            next = packet[offset];
            offset += 8;
            break;
        case IPPROTO_AH:
            // The authentication header counts its length in 4-byte words, minus two.
            next = packet[offset];
            offset += (static_cast<std::size_t>(packet[offset + 1]) + 2) * 4;
            break;
        default: return std::nullopt;  // ESP, no next header, or a protocol we do not follow
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FlowTuple> parseOutboundPacket(std::span<const std::uint8_t> packet, std::uint64_t networkNamespace)
{
    if (packet.empty()) {
        return std::nullopt;
    }
    FlowTuple tuple;
    tuple.networkNamespace = networkNamespace;
    switch (packet[0] >> 4) {
    case 4: return parseIpv4(packet, tuple);
    case 6: return parseIpv6(packet, tuple);
    default: return std::nullopt;
    }
}

}  // namespace varnel::linux_platform
