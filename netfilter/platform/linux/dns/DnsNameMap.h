#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/linux/dns/DnsAnswer.h"
#include "platform/linux/net/FlowTuple.h"

namespace varnel::linux_platform {

struct DnsNameMapOptions {
    // Most addresses remembered at once; beyond it the entry recorded (or
    // refreshed) longest ago goes first.
    std::size_t capacity = 16384;
    // An answer stays usable at least this long, whatever its TTL: a resolver
    // that answers with TTL 0 still hands the address to the application,
    // which connects a moment later.
    double minimumLifetimeSeconds = 10;
};

// Which name an application asked for to reach an address, as the DNS answers
// seen on this machine tell it. Keyed by network namespace, family and
// address, because two namespaces can resolve the same address under
// different names. An entry lives for its TTL (see DnsNameMapOptions) by the
// injected clock.
//
// Thread-safe: any number of threads look names up while another records
// answers. A lookup takes a shared lock and allocates only the returned name.
class DnsNameMap {
public:
    DnsNameMap(const Clock& clock, DnsNameMapOptions options = {});

    // Records every address of the answer under its query name, replacing
    // what an address was known as before. Returns the number of addresses
    // recorded.
    std::size_t record(std::uint64_t networkNamespace, const DnsAnswer& answer);

    // The name last recorded for the address while it has not expired.
    // `family` is AF_INET (address in the first four bytes) or AF_INET6.
    std::optional<std::string> nameFor(std::uint64_t networkNamespace, std::uint8_t family,
                                       const std::array<std::uint8_t, 16>& address) const;

    // The name of the flow's remote side, looked up in the flow's namespace.
    std::optional<std::string> nameForDestination(const FlowTuple& flow) const;

    // Entries held, expired ones included until they are dropped.
    std::size_t size() const;

private:
    struct Key {
        std::uint64_t networkNamespace = 0;
        std::uint8_t family = 0;
        std::array<std::uint8_t, 16> address{};

        friend bool operator==(const Key&, const Key&) = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };
    struct Entry {
        std::string name;
        double expiresAt = 0;
        std::list<Key>::iterator position;  // in recordOrder_
    };

    static Key makeKey(std::uint64_t networkNamespace, std::uint8_t family,
                       const std::array<std::uint8_t, 16>& address);
    void dropExpiredOldestLocked(double now);
    void recordOneLocked(const Key& key, const std::string& name, double expiresAt);

    const Clock& clock_;
    const DnsNameMapOptions options_;
    mutable std::shared_mutex mutex_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    std::list<Key> recordOrder_;  // oldest first
};

}  // namespace varnel::linux_platform
