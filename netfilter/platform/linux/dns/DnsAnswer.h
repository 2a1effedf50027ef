#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace varnel::linux_platform {

// What one DNS response says about one name: the name the application asked
// for and the addresses it resolves to, each with the number of seconds the
// answer may be used.
struct DnsAnswer {
    struct Address {
        std::uint8_t family = 0;               // AF_INET or AF_INET6
        std::array<std::uint8_t, 16> bytes{};  // IPv4 uses the first four bytes
        std::uint32_t ttlSeconds = 0;

        friend bool operator==(const Address&, const Address&) = default;
    };

    // The question's name, without the trailing dot, as the resolver sent it
    // (never a CNAME target).
    std::string queryName;
    std::vector<Address> addresses;

    friend bool operator==(const DnsAnswer&, const DnsAnswer&) = default;
};

}  // namespace varnel::linux_platform
