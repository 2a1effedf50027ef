#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/linux/dns/DnsAnswer.h"

namespace varnel::linux_platform {

// Reads DNS response messages (the payload of a UDP datagram from port 53)
// with c-ares. The addresses are those reached from the question's name,
// directly or through a chain of CNAME records; each carries the TTL c-ares
// reports for it (the smallest TTL along the chain, 0 for a TTL with the top
// bit set).
//
// Addresses that point at this machine's loopback or at no machine at all
// (0.0.0.0, ::, and their IPv4-mapped forms) are left out: blocking resolvers
// answer that way, and such an answer says nothing about where a flow goes.
//
// Any input, however malformed, gives an answer or nothing; never a crash.
class DnsAnswerParser {
public:
    // Each family contributes at most this many addresses per message;
    // further ones are dropped.
    static constexpr int kMaxAddressesPerFamily = 64;

    // Nothing when the bytes are not a response to one question, the question
    // cannot be read, or no usable A or AAAA record belongs to it.
    static std::optional<DnsAnswer> parse(std::span<const std::uint8_t> message);
};

// Whether an address is loopback or unspecified (also when IPv4-mapped into
// IPv6). `family` is AF_INET or AF_INET6.
bool isLoopbackOrUnspecified(std::uint8_t family, const std::array<std::uint8_t, 16>& bytes);

}  // namespace varnel::linux_platform
