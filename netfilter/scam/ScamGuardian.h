#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "scam/PublicSuffixList.h"

namespace varnel {

// The rule that judged a host a likely phishing site, in the order the rules
// are tried.
enum class ScamRule {
    exactBlocklist,
    typosquat,
    suspiciousTopLevelDomain,
    brandWithCredentialLure,
};

// "exactBlocklist", "typosquat", "suspiciousTopLevelDomain",
// "brandWithCredentialLure".
std::string_view scamRuleName(ScamRule rule) noexcept;

// One entry of the look-alike table: a letter as a brand writes it and the
// strings that may stand in its place in a host.
struct CharSubstitution {
    std::string_view brandCharacter;
    std::array<std::string_view, 3> lookAlikes;
    std::size_t lookAlikeCount;
};

// Decides from the destination host name alone whether a flow goes to a
// likely phishing or scam site: an exact list of registrable domains,
// look-alikes of well-known brands, suspicious top-level domains with many
// hyphens, and a brand next to credential-lure words.
//
// Characters are user-perceived characters (extended grapheme clusters).
// Immutable after construction; every member may be called from any thread
// without a lock, and none throws.
class ScamGuardian {
public:
    // Registrable domains that are always phishing: look-alike sign-in,
    // support, verification and password-reset sites of large services, and
    // one test domain under the reserved "invalid" that exercises the whole
    // detection path. Each entry is its own registrable domain under the
    // shipped suffix list, so every host at any depth below it is caught.
    static constexpr std::string_view endToEndTestDomain = "varnel-phishing-test.invalid";
    static constexpr std::array<std::string_view, 10> exactBlocklist{
        "appleid-account-recovery.com", "microsoft-signin-verify.com",
        "windows-helpdesk-support.net", "outlook-webmail-verification.com",
        "gmail-password-reset.org",     "secure-onlinebank-login.com",
        "metamask-wallet-restore.io",   "trezor-wallet-verify.com",
        "binance-account-unlock.net",   endToEndTestDomain,
    };

    static constexpr std::array<std::string_view, 14> typosquatBrands{
        "apple",   "google",  "microsoft", "amazon",  "paypal", "facebook", "instagram",
        "twitter", "netflix", "icloud",    "dropbox", "github", "coinbase", "binance",
    };

    static constexpr std::array<std::string_view, 16> credentialLureTerms{
        "account", "auth",   "billing", "confirm", "login",  "password",     "recover", "reset",
        "secure",  "signin", "support", "unlock",  "update", "verification", "verify",  "wallet",
    };

    // Hosts reach the look-alike walk lower-cased, so the capital "I" given
    // for "l" never matches there.
    static constexpr std::array<CharSubstitution, 7> charSubstitutions{{
        {"a", {"@", "4"}, 2},
        {"e", {"3"}, 1},
        {"i", {"1", "l", "!"}, 3},
        {"o", {"0"}, 1},
        {"s", {"5", "$"}, 2},
        {"l", {"1", "I"}, 2},
        {"g", {"9"}, 1},
    }};

    static constexpr std::array<std::string_view, 11> suspiciousTopLevelDomains{
        "xyz", "tk", "ml", "ga", "cf", "gq", "top", "click", "download", "review", "accountant",
    };

    // Judges registrable domains under `publicSuffixList`, which must
    // outlive this object.
    explicit ScamGuardian(const PublicSuffixList& publicSuffixList);

    // True when the host looks like a phishing or scam site.
    bool evaluate(std::string_view host) const noexcept;

    // The rule that makes evaluate() true, or nothing when it is false. The
    // host is normalised here (again, if the caller already did); a host that
    // does not normalise, and any address literal, matches nothing.
    std::optional<ScamRule> matchingRule(std::string_view host) const noexcept;

    const PublicSuffixList& publicSuffixList() const noexcept { return *publicSuffixList_; }

    // The single tests, each on the text named by its parameter.
    static bool isIPAddressLiteral(std::string_view normalizedHost);
    static bool isTyposquat(std::string_view registrableDomain);
    static bool looksLikeBrand(std::string_view label, std::string_view brand);
    static bool hasSuspiciousTopLevelDomain(std::string_view normalizedHost);
    static bool hasBrandWithCredentialLure(std::string_view registrableDomain);

private:
    const PublicSuffixList* publicSuffixList_;
};

}  // namespace varnel
