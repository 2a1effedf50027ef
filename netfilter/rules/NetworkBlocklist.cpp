#include "rules/NetworkBlocklist.h"

#include "provider/NormalizeHost.h"

namespace varnel {

namespace {

std::string asciiLower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower;
}

}  // namespace

void NetworkBlocklist::applyRules(const std::vector<std::string>& domains, const std::vector<std::string>& ips)
{
    decltype(blockedDomains_) newDomains;
    decltype(blockedIPs_) newIPs;
    for (const auto& domain : domains) {
        if (auto normalized = normalizeHost(domain)) {
            newDomains.insert(std::move(*normalized));
        }
    }
    for (const auto& ip : ips) {
        newIPs.insert(asciiLower(ip));
    }
    std::lock_guard guard(lock);
    blockedDomains_ = std::move(newDomains);
    blockedIPs_ = std::move(newIPs);
}

bool NetworkBlocklist::isBlocked(std::string_view host) const
{
    if (blockedIPs_.contains(host)) {
        return true;
    }
    // The host itself, then each parent while it still has two labels or
    // more. Labels are split at every dot, empty labels included.
    if (host.find('.') == std::string_view::npos) {
        return false;
    }
    std::string_view candidate = host;
    for (;;) {
        if (blockedDomains_.contains(candidate)) {
            return true;
        }
        candidate.remove_prefix(candidate.find('.') + 1);
        if (candidate.find('.') == std::string_view::npos) {
            return false;
        }
    }
}

}  // namespace varnel
