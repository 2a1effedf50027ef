#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/HostSet.h"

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
    static constexpr std::array<std::string_view, 8> fallbackSuffixes{"com",   "net",    "org",    "io",
                                                                      "co.uk", "org.uk", "com.au", "co.jp"};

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

private:
    friend class PublicSuffixListPeer;

    // The rules of one file, lower-cased, before they become sets.
    struct RuleLists {
        std::vector<std::string> exact;
        std::vector<std::string> wildcard;
        std::vector<std::string> exceptions;
    };

    struct BuiltInOnly {};
    explicit PublicSuffixList(BuiltInOnly);

    void loadFile(const std::filesystem::path& file);
    void loadRules(std::string_view fileBytes);
    static void addRule(std::vector<std::string>& rules, std::string_view rule);
    void adopt(RuleLists rules);

    HostSet exact_;
    HostSet wildcard_;
    HostSet exceptions_;
};

}  // namespace varnel
