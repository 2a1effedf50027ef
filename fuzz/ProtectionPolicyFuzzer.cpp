// The vendor configuration from any JSON text, then allowlist questions about
// hosts taken from the input. Parsing never fails, and `allows` answers as a
// plain walk over every label suffix of the host would.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "FuzzCheck.h"
#include "host/NormalizeHost.h"
#include "provider/ProtectionPolicy.h"

namespace {

using varnel::ProtectionPolicy;

// Asks covers about the whole host first, then about the text after each dot in turn, so for
// "a.b.c" it tries "a.b.c", "b.c" and "c"; an empty host is asked about once, as itself.
template <typename Covers>
bool coveredByAnySuffix(std::string_view host, Covers covers)
{
    if (covers(host)) {
        return true;
    }
    // Searching again from dot + 1 finds the next dot, so "a..b" gives the candidates ".b" and
    // "b", and a trailing dot gives an empty candidate.
    for (std::size_t dot = host.find('.'); dot != std::string_view::npos; dot = host.find('.', dot + 1)) {
        if (covers(host.substr(dot + 1))) {
            return true;
        }
    }
    return false;
}

// What `allows` promises, without its shortcut on entry lengths.
bool referenceAllows(const ProtectionPolicy& policy, std::string_view host,
                     std::optional<std::string_view> appIdentifier, double now)
{
    // An app identifier can allow the flow before any host is looked at: either it is listed for
    // good, or it is listed for a while with an expiry strictly after now.
    if (appIdentifier) {
        const std::string identifier = varnel::canonicalAppIdentifier(*appIdentifier);
        if (policy.allowedAppIdentifiers.contains(identifier)) {
            return true;
        }
        auto it = policy.temporaryAllowedAppIdentifiers.find(identifier);
        // The comparison is strict, so at now equal to the stored expiry the entry no longer
        // allows.
        if (it != policy.temporaryAllowedAppIdentifiers.end() && now < it->second) {
            return true;
        }
    }
    // Domains follow the same rule as identifiers, applied to the host and to each of its dot
    // suffixes.
    return coveredByAnySuffix(host, [&](std::string_view candidate) {
        if (policy.allowedDomains.contains(candidate)) {
            return true;
        }
        auto it = policy.temporaryAllowedDomains.find(candidate);
        return it != policy.temporaryAllowedDomains.end() && now < it->second;
    });
}

void checkAgreement(const ProtectionPolicy& policy, std::string_view host,
                    std::optional<std::string_view> appIdentifier, double now)
{
    FUZZ_CHECK(policy.allows(host, appIdentifier, now) == referenceAllows(policy, host, appIdentifier, now));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Parsing without exceptions turns bad JSON into a discarded value. That value, like any JSON
    // that is not an object, ends the input here.
    const nlohmann::json configuration = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (configuration.is_discarded() || !configuration.is_object()) {
        return 0;
    }
    const ProtectionPolicy policy(&configuration);
    // Building twice from one configuration must give equal policies, so the result depends only
    // on the JSON.
    FUZZ_CHECK(ProtectionPolicy(&configuration) == policy);

    constexpr double kNow = 1.7e9;
    // The lowest double sits below any finite expiry, so every temporary entry with a greater
    // expiry is still live at this time.
    constexpr double kLongAgo = std::numeric_limits<double>::lowest();

    // Hosts taken from the input: the whole text normalised, and each entry
    // with a label in front, itself, and cut short by one byte at either end.
    std::vector<std::string> hosts;
    if (auto whole = varnel::normalizeHost(text)) {
        hosts.push_back(std::move(*whole));
    }
    // At most 16 entries of each domain collection are visited, which bounds the work done for
    // each input.
    std::size_t budget = 16;
    for (const auto& domain : policy.allowedDomains) {
        if (budget-- == 0) {
            break;
        }
        FUZZ_CHECK(policy.allows(domain, std::nullopt, kNow));
        FUZZ_CHECK(policy.allows("x." + domain, std::nullopt, kNow));
        hosts.push_back(domain);
        // These are near misses of the entry: "ab.c" gives "b.c" and "ab.", which must not be
        // taken for the listed domain unless the reference agrees.
        hosts.push_back(domain.substr(1));
        hosts.push_back(domain.substr(0, domain.size() - 1));
    }
    budget = 16;
    for (const auto& [domain, expiry] : policy.temporaryAllowedDomains) {
        if (budget-- == 0) {
            break;
        }
        // Only an entry whose expiry lies above kLongAgo can be live at kLongAgo, and only then
        // must it allow a subdomain.
        if (expiry > kLongAgo) {
            FUZZ_CHECK(policy.allows("a." + domain, std::nullopt, kLongAgo));
        }
        hosts.push_back(domain);
        hosts.push_back("." + domain);
        hosts.push_back(domain.substr(1));
    }
    std::vector<std::optional<std::string_view>> identifiers{std::nullopt, std::string_view(text.substr(0, 64))};
    // The budget is not reset before the temporary identifiers, so the two identifier loops share
    // these eight turns.
    budget = 8;
    for (const auto& identifier : policy.allowedAppIdentifiers) {
        if (budget-- == 0) {
            break;
        }
        FUZZ_CHECK(policy.allows("", identifier, kNow));
        identifiers.emplace_back(identifier);
    }
    for (const auto& [identifier, expiry] : policy.temporaryAllowedAppIdentifiers) {
        if (budget-- == 0) {
            break;
        }
        identifiers.emplace_back(identifier);
        // Asking at exactly the expiry checks the boundary where a temporary entry has just
        // lapsed.
        checkAgreement(policy, "", identifier, expiry);
    }

    // Every host is paired with every identifier at both times, so the comparison covers live and
    // lapsed temporary entries.
    for (const auto& host : hosts) {
        for (const auto& identifier : identifiers) {
            checkAgreement(policy, host, identifier, kNow);
            checkAgreement(policy, host, identifier, kLongAgo);
        }
    }
    return 0;
}
