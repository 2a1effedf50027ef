/*
 * Maps addresses seen in DNS answers back to the name that was asked for, per network namespace.
 * entries_ holds each key's name, expiry time and its node in recordOrder_, a list ordered from
 * least to most recently recorded; the two always hold the same keys. record() takes the exclusive
 * lock, drops expired entries from the front of the list, then inserts or refreshes each address,
 * evicting from the front at capacity. nameFor() takes the shared lock and checks expiry itself,
 * because expired entries behind a live one stay stored.
 */
#include "platform/linux/dns/DnsNameMap.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include <netinet/in.h>

namespace varnel::linux_platform {

namespace {

std::uint64_t mix(std::uint64_t value)
{
    // The finaliser of splitmix64: every input bit reaches every output bit.
    value ^= value >> 30;
    value *= 0xbf58476d1ce4e5b9ULL;
    value ^= value >> 27;
    value *= 0x94d049bb133111ebULL;
    value ^= value >> 31;
    return value;
}

}  // namespace

std::size_t DnsNameMap::KeyHash::operator()(const Key& key) const noexcept
{
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // memcpy reads the two 8-byte halves without alignment concerns; family and namespace are
    // folded in before the halves.
    std::memcpy(&high, key.address.data(), 8);
    std::memcpy(&low, key.address.data() + 8, 8);
    return static_cast<std::size_t>(mix(high ^ mix(low ^ mix(key.networkNamespace ^ key.family))));
}

DnsNameMap::DnsNameMap(const Clock& clock, DnsNameMapOptions options) : clock_(clock), options_(options)
{
    entries_.reserve(options_.capacity);
}

DnsNameMap::Key DnsNameMap::makeKey(std::uint64_t networkNamespace, std::uint8_t family,
                                    const std::array<std::uint8_t, 16>& address)
{
    Key key;
    key.networkNamespace = networkNamespace;
    key.family = family;
    // An IPv4 address is only its first four bytes, whatever follows them.
    const std::size_t length = family == AF_INET ? 4 : 16;
    // The rest of key.address stays zero, so two IPv4 keys compare equal whatever bytes followed
    // the first four.
    std::copy_n(address.begin(), length, key.address.begin());
    return key;
}

std::size_t DnsNameMap::record(std::uint64_t networkNamespace, const DnsAnswer& answer)
{
    if (options_.capacity == 0 || answer.queryName.empty()) {
        return 0;
    }
    // The clock is read once, outside the lock, and every address of the answer expires relative
    // to that moment.
    const double now = clock_.now();
    std::size_t recorded = 0;
    std::unique_lock lock(mutex_);
    dropExpiredOldestLocked(now);
    for (const auto& address : answer.addresses) {
        if (address.family != AF_INET && address.family != AF_INET6) {
            continue;
        }
        // With the default 10-second minimum, TTL 0 expires at now + 10 and TTL 300 at now + 300.
        const double lifetime = std::max(static_cast<double>(address.ttlSeconds), options_.minimumLifetimeSeconds);
        recordOneLocked(makeKey(networkNamespace, address.family, address.bytes), answer.queryName, now + lifetime);
        ++recorded;
    }
    return recorded;
}

void DnsNameMap::dropExpiredOldestLocked(double now)
{
    while (!recordOrder_.empty()) {
        const auto found = entries_.find(recordOrder_.front());
        // Stops at the first unexpired entry; an expired one further back waits until it reaches
        // the front.
        if (found->second.expiresAt > now) {
            return;
        }
        entries_.erase(found);
        recordOrder_.pop_front();
    }
}

void DnsNameMap::recordOneLocked(const Key& key, const std::string& name, double expiresAt)
{
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        found->second.name = name;
        found->second.expiresAt = expiresAt;
        // splice moves the list node without invalidating Entry::position, and it makes the
        // refreshed key the newest.
        recordOrder_.splice(recordOrder_.end(), recordOrder_, found->second.position);
        return;
    }
    if (entries_.size() >= options_.capacity) {
        entries_.erase(recordOrder_.front());
        recordOrder_.pop_front();
    }
    recordOrder_.push_back(key);
    entries_.emplace(key, Entry{name, expiresAt, std::prev(recordOrder_.end())});
}

std::optional<std::string> DnsNameMap::nameFor(std::uint64_t networkNamespace, std::uint8_t family,
                                               const std::array<std::uint8_t, 16>& address) const
{
    if (family != AF_INET && family != AF_INET6) {
        return std::nullopt;
    }
    const Key key = makeKey(networkNamespace, family, address);
    const double now = clock_.now();
    std::shared_lock lock(mutex_);
    const auto found = entries_.find(key);
    // An entry is expired once expiresAt <= now: one recorded at 100 with a lifetime of 10 is gone
    // at exactly 110.
    if (found == entries_.end() || found->second.expiresAt <= now) {
        return std::nullopt;
    }
    return found->second.name;
}

std::optional<std::string> DnsNameMap::nameForDestination(const FlowTuple& flow) const
{
    return nameFor(flow.networkNamespace, flow.family, flow.destination);
}

std::size_t DnsNameMap::size() const
{
    std::shared_lock lock(mutex_);
    return entries_.size();
}

}  // namespace varnel::linux_platform
