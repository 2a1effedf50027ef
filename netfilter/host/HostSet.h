#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// An immutable set of strings built for per-flow lookups of a host and its
// parent domains (the blocklist's domains and addresses, the suffix rules).
//
// Hashes are computed from the last byte towards the first, so that one pass
// over a host gives the hash of the host and of every suffix (each parent
// domain) on the way. A lookup first asks a small filter (one 64-bit word per
// string, about two bytes per entry) and only on a "maybe" probes the open-
// addressing index; for names that are not listed, which is nearly every flow,
// a lookup touches one word of memory, so a list of a million entries answers
// about as fast as one of a thousand. Lookups never allocate.
class HostSet {
public:
    // A candidate: the suffix of a host starting at `offset`, with its hash.
    struct Suffix {
        std::size_t offset;
        std::uint64_t hash;
    };

    HostSet() = default;
    // Duplicates collapse; the first occurrence keeps its place in `entries`.
    explicit HostSet(const std::vector<std::string>& strings);

    static constexpr std::uint64_t kHashSeed = 0xcbf29ce484222325ULL;
    static std::uint64_t hashStep(std::uint64_t state, char byte)
    {
        return (state ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    static std::uint64_t hashFinish(std::uint64_t state)
    {
        state ^= state >> 30;
        state *= 0xbf58476d1ce4e5b9ULL;
        state ^= state >> 27;
        state *= 0x94d049bb133111ebULL;
        state ^= state >> 31;
        return state;
    }
    static std::uint64_t hashOf(std::string_view text);

    bool contains(std::string_view text) const { return containsHashed(text, hashOf(text)); }
    // `hash` must be hashOf(text).
    bool containsHashed(std::string_view text, std::uint64_t hash) const;
    // Whether any of the `count` suffixes of `host` is in the set. The filter
    // words of all candidates are read before any is probed, so their memory
    // accesses overlap. At most 32 candidates.
    bool containsAnySuffix(std::string_view host, const Suffix* candidates, std::size_t count) const;

    bool empty() const { return ends_.empty(); }
    std::size_t size() const { return ends_.size(); }
    // The distinct strings, in the order first given (a copy).
    std::vector<std::string> entries() const;

private:
    bool mayContain(std::uint64_t hash) const;
    bool probe(std::string_view text, std::uint64_t hash) const;
    static std::uint64_t filterBits(std::uint64_t hash);

    std::string_view entry(std::size_t index) const;

    // Every distinct string back to back; entry i ends at ends_[i].
    std::string text_;
    std::vector<std::size_t> ends_;
    // Slot: (upper 32 bits of the hash) << 32 | (entry index + 1); 0 is empty.
    std::vector<std::uint64_t> slots_;
    std::vector<std::uint64_t> filter_;
    std::uint64_t slotMask_ = 0;
    std::uint64_t filterMask_ = 0;
};

}  // namespace varnel
