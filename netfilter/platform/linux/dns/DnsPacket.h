#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace varnel::linux_platform {

// The UDP payload of an IPv4 or IPv6 packet (starting at its IP header, as
// NFLOG hands it over) whose UDP source port is 53: the DNS message a server
// sent. Nothing for any other packet, for a fragment, or for a header that
// does not fit in the bytes given. The payload ends where the UDP length says
// or where the bytes end, whichever comes first.
std::optional<std::span<const std::uint8_t>> dnsPayloadOfPacket(std::span<const std::uint8_t> packet);

}  // namespace varnel::linux_platform
