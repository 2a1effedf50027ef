#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace varnel {

// Turns a host name into its registrable domain: the public suffix under
// which anyone may register names ("com", "co.uk") plus the one label the
// owner chose. The rules come from a file in the published Public Suffix
// List text format; eight common suffixes are built in so that lookups stay
// sensible when the file is missing or unreadable.
//
// Immutable after construction: every const member may be called from any
// thread without a lock.
class PublicSuffixList {
public:
    static constexpr std::array<std::string_view, 8> fallbackSuffixes{
        "com", "net", "org", "io", "co.uk", "org.uk", "com.au", "co.jp"};

    static constexpr std::string_view resourceFileName = "public_suffix_list.dat";

    // The built-in suffixes plus the rules of the shipped resource, found at
    // the first of resourceLocations() where something exists.
    PublicSuffixList();

    // The built-in suffixes plus the rules of `file`. A missing or unreadable
    // file, or one that is not valid UTF-8, adds nothing; this never fails.
    explicit PublicSuffixList(const std::filesystem::path& file);

    // The built-in suffixes plus the rules in `fileBytes`, the whole content
    // of a rule file.
    static PublicSuffixList fromFileBytes(std::string_view fileBytes);

    // Loads the first of `candidates` that exists (whatever it turns out to
    // be); with none, only the built-in suffixes.
    static PublicSuffixList fromFirstExisting(const std::vector<std::filesystem::path>& candidates);

    // Where the shipped resource is looked for, in order: the directory of
    // the running executable, then the installed share directory.
    static std::vector<std::filesystem::path> resourceLocations();

    // The process-wide list, loaded from the shipped resource on first use
    // (thread-safe) and kept until the process ends.
    static const PublicSuffixList& shared();

    PublicSuffixList(PublicSuffixList&&) noexcept = default;
    PublicSuffixList& operator=(PublicSuffixList&&) noexcept = default;
    PublicSuffixList(const PublicSuffixList&) = delete;
    PublicSuffixList& operator=(const PublicSuffixList&) = delete;

    // The registrable domain of `host`, which is used exactly as passed:
    // callers pass a normalised, lower-case host. Labels are the non-empty
    // pieces between dots; a host of fewer than two labels comes back
    // unchanged, dots included. Any bytes give an answer.
    std::string registrableDomain(std::string_view host) const;

    bool exactContainsForTest(std::string_view rule) const { return exact_.contains(rule); }
    bool wildcardContainsForTest(std::string_view rule) const { return wildcard_.contains(rule); }
    bool exceptionsContainForTest(std::string_view rule) const { return exceptions_.contains(rule); }
    std::size_t exactCountForTest() const { return exact_.size(); }
    std::size_t wildcardCountForTest() const { return wildcard_.size(); }
    std::size_t exceptionCountForTest() const { return exceptions_.size(); }

private:
    // A set of rule strings: open addressing over one arena of text, which
    // holds each rule as its length (4 bytes) and its bytes. Its hash is
    // FNV-1a run from the last byte to the first, so the hashes of every
    // tail of a host come out of one backward pass over it.
    class RuleSet {
    public:
        static constexpr uint64_t hashSeed = 0xcbf29ce484222325ULL;
        static constexpr uint64_t hashPrime = 0x100000001b3ULL;

        static uint64_t hashStep(uint64_t hash, char byte) noexcept
        {
            return (hash ^ static_cast<unsigned char>(byte)) * hashPrime;
        }
        static uint64_t hashOf(std::string_view text) noexcept;

        // A rule is written straight into the arena: beginRule(), then its
        // bytes appended to arena(), then commitRule(start), which drops
        // them again when the set already holds that rule.
        std::size_t beginRule();
        std::string& arena() { return arena_; }
        void commitRule(std::size_t start);

        bool contains(std::string_view text) const noexcept { return contains(text, hashOf(text)); }
        bool contains(std::string_view text, uint64_t hash) const noexcept;
        std::size_t size() const noexcept { return count_; }

    private:
        struct Slot {
            uint32_t tag;     // low half of the hash
            uint32_t offset;  // of the rule's length in the arena; emptySlot when free
        };
        static constexpr uint32_t emptySlot = UINT32_MAX;

        std::size_t slotOf(uint64_t hash) const noexcept { return (hash * 0x9E3779B97F4A7C15ULL) >> shift_; }
        std::string_view ruleAt(uint32_t offset) const noexcept;
        void grow();

        std::string arena_;
        std::vector<Slot> slots_;
        std::size_t count_ = 0;
        unsigned shift_ = 64;
    };

    struct BuiltInOnly {};
    explicit PublicSuffixList(BuiltInOnly);

    void loadFile(const std::filesystem::path& file);
    void loadRules(std::string_view fileBytes);
    void addRule(RuleSet& set, std::string_view rule);

    RuleSet exact_;
    RuleSet wildcard_;
    RuleSet exceptions_;
};

}  // namespace varnel
