#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace varnel {

// Known dangerous destinations: normalised domains and lower-cased addresses.
// The caller holds `lock` around `isBlocked`; `applyRules` takes it itself.
class NetworkBlocklist {
public:
    NetworkBlocklist() = default;
    NetworkBlocklist(const NetworkBlocklist&) = delete;
    NetworkBlocklist& operator=(const NetworkBlocklist&) = delete;

    // Replaces both sets (never merges). Domains are normalised, entries that
    // normalise to nothing are dropped; addresses are lower-cased.
    void applyRules(const std::vector<std::string>& domains, const std::vector<std::string>& ips);

    // `host` is a normalised, lower-cased host. True when it is a listed
    // address, or it or one of its parents (down to two labels) is a listed
    // domain. The caller holds `lock`.
    bool isBlocked(std::string_view host) const;

    std::mutex lock;

private:
    struct StringHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_set<std::string, StringHash, std::equal_to<>> blockedDomains_;
    std::unordered_set<std::string, StringHash, std::equal_to<>> blockedIPs_;
};

}  // namespace varnel
