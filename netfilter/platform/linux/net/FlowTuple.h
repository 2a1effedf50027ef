#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace varnel::linux_platform {

// The addresses and ports of one IPv4 or IPv6 TCP or UDP flow as the kernel
// sees it from this machine: `source` is the local side, `destination` the
// remote one. IPv4 addresses use the first four bytes of the arrays.
struct FlowTuple {
    std::uint8_t family = 0;    // AF_INET or AF_INET6
    std::uint8_t protocol = 0;  // IPPROTO_TCP or IPPROTO_UDP
    std::array<std::uint8_t, 16> source{};
    std::array<std::uint8_t, 16> destination{};
    std::uint16_t sourcePort = 0;       // host byte order
    std::uint16_t destinationPort = 0;  // host byte order
    // Inode number of the network namespace the flow belongs to; 0 when unknown.
    // Two namespaces can carry the same 5-tuple at once, so every map keyed by
    // flow includes it.
    std::uint64_t networkNamespace = 0;

    friend bool operator==(const FlowTuple&, const FlowTuple&) = default;
};

}  // namespace varnel::linux_platform
