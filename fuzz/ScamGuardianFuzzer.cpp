// The phishing heuristics on any host, under the shipped suffix list. The
// answer is the first of the single tests, applied in order to the
// normalised host and its registrable domain, that holds.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "host/NormalizeHost.h"
#include "scam/PublicSuffixList.h"
#include "scam/ScamGuardian.h"

namespace {

using varnel::ScamGuardian;
using varnel::ScamRule;

// Function-local statics build the suffix list and the guardian on the first call, then reuse them
// for every later input.
const ScamGuardian& guardian()
{
    static const varnel::PublicSuffixList list{std::filesystem::path(VARNEL_SHIPPED_SUFFIX_LIST)};
    static const ScamGuardian instance(list);
    return instance;
}

std::optional<ScamRule> referenceRule(const ScamGuardian& scamGuardian, std::string_view host)
{
    // A host that does not normalise, or that is an IP literal, matches no rule.
    const auto normalized = varnel::normalizeHost(host);
    if (!normalized || ScamGuardian::isIPAddressLiteral(*normalized)) {
        return std::nullopt;
    }
    // The blocklist, typosquat and lure tests look at the registrable domain, while the
    // top-level-domain test looks at the whole normalised host.
    const std::string domain = scamGuardian.publicSuffixList().registrableDomain(*normalized);
    // The order of these checks decides which rule is reported when several hold: the first one
    // that holds wins.
    for (std::string_view listed : ScamGuardian::exactBlocklist) {
        if (domain == listed) {
            return ScamRule::exactBlocklist;
        }
    }
    if (ScamGuardian::isTyposquat(domain)) {
        return ScamRule::typosquat;
    }
    if (ScamGuardian::hasSuspiciousTopLevelDomain(*normalized)) {
        return ScamRule::suspiciousTopLevelDomain;
    }
    if (ScamGuardian::hasBrandWithCredentialLure(domain)) {
        return ScamRule::brandWithCredentialLure;
    }
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view host(reinterpret_cast<const char*>(data), size);
    const ScamGuardian& scamGuardian = guardian();
    const std::optional<ScamRule> rule = scamGuardian.matchingRule(host);
    // evaluate must be true exactly when matchingRule finds a rule.
    FUZZ_CHECK(scamGuardian.evaluate(host) == rule.has_value());
    FUZZ_CHECK(rule == referenceRule(scamGuardian, host));
    if (rule) {
        FUZZ_CHECK(!varnel::scamRuleName(*rule).empty());
    }
    return 0;
}
