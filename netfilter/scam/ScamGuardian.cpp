/*
 * Judges a host in matchingRule by normalising it, checking once whether it is ASCII, setting
 * address literals aside, and reducing it to its registrable domain through the suffix list. It
 * then tries the four rules in ScamRule order and stops at the first that holds. The blocklist,
 * look-alike and credential-lure rules read the registrable domain; the top-level-domain rule
 * reads the whole normalised host. The public static tests compute the ASCII flag themselves and
 * then call the same helpers.
 */
#include "scam/ScamGuardian.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

#include "host/NormalizeHost.h"
#include "text/UnicodeText.h"

namespace varnel {

namespace {

// Characters of an ASCII text without building a list: each byte is one.
struct AsciiCharacters {
    // Offers the same size() and operator[] shape as a vector of character views, so looksAlike
    // can run on ASCII text without building that vector.
    std::string_view text;
    std::size_t size() const { return text.size(); }
    std::string_view operator[](std::size_t i) const { return text.substr(i, 1); }
};

template <typename Container>
bool isIn(const Container& table, std::string_view value)
{
    return std::find(table.begin(), table.end(), value) != table.end();
}

// Finds the table entry for the brand's character and searches only its first lookAlikeCount
// slots, so the unused empty slots never match. A character missing from the table has no
// look-alikes: ("l", "1") gives true, ("b", "8") gives false.
bool isLookAlike(std::string_view brandCharacter, std::string_view hostCharacter)
{
    for (const CharSubstitution& entry : ScamGuardian::charSubstitutions) {
        if (entry.brandCharacter == brandCharacter) {
            return std::find(entry.lookAlikes.begin(), entry.lookAlikes.begin() + entry.lookAlikeCount,
                             hostCharacter) != entry.lookAlikes.begin() + entry.lookAlikeCount;
        }
    }
    return false;
}

template <typename LabelCharacters, typename BrandCharacters>
bool looksAlike(const LabelCharacters& label, const BrandCharacters& brand)
{
    if (label.size() != brand.size()) {
        return false;
    }
    const std::size_t length = label.size();

    // First pass: every position is equal or a table look-alike, so "paypa1" against "paypal"
    // holds through the l-to-1 entry. Equal texts also pass, so callers that want only look-alikes
    // must exclude exact matches themselves.
    bool walkHolds = true;
    for (std::size_t i = 0; i < length && walkHolds; ++i) {
        walkHolds = label[i] == brand[i] || isLookAlike(brand[i], label[i]);
    }
    if (walkHolds) {
        return true;
    }

    // Two neighbours swapped, compared as written: a swap together with a
    // look-alike is not accepted.
    std::size_t differences[2] = {0, 0};
    std::size_t count = 0;
    // Collects the differing positions and gives up at a third. "googel" against "google" differs
    // at 4 and 5, and the crossed comparison accepts it as a swap.
    for (std::size_t i = 0; i < length; ++i) {
        if (label[i] != brand[i]) {
            if (count == 2) {
                return false;
            }
            differences[count++] = i;
        }
    }
    if (count != 2) {
        return false;
    }
    const std::size_t i = differences[0];
    const std::size_t j = differences[1];
    return j == i + 1 && label[i] == brand[j] && label[j] == brand[i];
}

// The first non-empty dot-separated piece, or nothing when the domain has none, as for an empty
// text.
std::optional<std::string_view> firstLabel(std::string_view domain, bool ascii)
{
    std::optional<std::string_view> first;
    unicode_text::forEachNonEmptyPiece(domain, ascii, '.', [&](std::string_view piece) {
        first = piece;
        return false;
    });
    return first;
}

// The tests below take `ascii` = isAscii(text) so that one host is scanned
// for non-ASCII bytes once, not once per test. The registrable domain of an
// ASCII host is ASCII too.

bool isAddressLiteral(std::string_view host, bool ascii)
{
    // A standalone colon marks a literal at once. Otherwise the host must have exactly four
    // pieces, each accepted by isAddressPart, and a fifth piece turns allParts false.
    bool hasColon = false;
    unicode_text::forEachStandalone(host, ascii, ':', [&](std::size_t) {
        hasColon = true;
        return false;
    });
    if (hasColon) {
        return true;
    }
    std::size_t pieces = 0;
    bool allParts = true;
    unicode_text::forEachNonEmptyPiece(host, ascii, '.', [&](std::string_view piece) {
        ++pieces;
        allParts = pieces <= 4 && isAddressPart(piece);
        return allParts;
    });
    return allParts && pieces == 4;
}

bool typosquatOf(std::string_view registrableDomain, bool ascii)
{
    const std::optional<std::string_view> label = firstLabel(registrableDomain, ascii);
    if (!label) {
        return false;
    }
    // Lengths are compared before looksAlike, so brands of another length cost nothing. A label
    // equal to a brand is the brand itself, not a typosquat.
    if (ascii) {
        const AsciiCharacters characters{*label};
        for (std::string_view brand : ScamGuardian::typosquatBrands) {
            if (label->size() == brand.size() && *label != brand && looksAlike(characters, AsciiCharacters{brand})) {
                return true;
            }
        }
        return false;
    }
    // `ascii` describes the whole host: below a non-ASCII subdomain the
    // label may still be plain ASCII, and then equal to a brand.
    const std::vector<std::string_view> characters = unicode_text::characters(*label);
    for (std::string_view brand : ScamGuardian::typosquatBrands) {
        if (*label != brand && looksAlike(characters, AsciiCharacters{brand})) {
            return true;
        }
    }
    return false;
}

bool suspiciousTopLevelDomainOf(std::string_view host, bool ascii)
{
    // The last piece counts even when it is empty (a host ending in a dot).
    std::size_t lastDot = std::string_view::npos;
    // In ASCII text every dot stands alone as a character, so rfind finds the same offset as the
    // walk over standalone dots.
    if (ascii) {
        lastDot = host.rfind('.');
    } else {
        unicode_text::forEachStandalone(host, ascii, '.', [&](std::size_t offset) {
            lastDot = offset;
            return true;
        });
    }
    const std::string_view topLevel = lastDot == std::string_view::npos ? host : host.substr(lastDot + 1);
    if (!isIn(ScamGuardian::suspiciousTopLevelDomains, topLevel)) {
        return false;
    }
    // Hyphens anywhere in the host count, subdomains included. The callback asks to stop once the
    // count passes two. "secure-pay-login-now.xyz" reaches three and matches; "my-shop.xyz" does
    // not.
    std::size_t hyphens = 0;
    unicode_text::forEachStandalone(host, ascii, '-', [&](std::size_t) { return ++hyphens <= 2; });
    return hyphens > 2;
}

bool brandWithCredentialLureOf(std::string_view registrableDomain, bool ascii)
{
    const std::optional<std::string_view> label = firstLabel(registrableDomain, ascii);
    if (!label || label->find('-') == std::string_view::npos) {
        return false;  // one token cannot be both a brand and two lure words
    }
    bool hasBrand = false;
    uint32_t luresSeen = 0;  // one bit per lure word, so a repeated token counts once
    // Tokens are compared whole. "paypal-secure-login" has the brand "paypal" and sets bits for
    // "secure" and "login", so it matches. "paypal-login-login" sets one bit and does not match.
    // The sixteen lure words fit in the 32-bit mask.
    unicode_text::forEachNonEmptyPiece(*label, ascii, '-', [&](std::string_view token) {
        hasBrand = hasBrand || isIn(ScamGuardian::typosquatBrands, token);
        const auto& lures = ScamGuardian::credentialLureTerms;
        const auto lure = std::find(lures.begin(), lures.end(), token);
        if (lure != lures.end()) {
            luresSeen |= 1U << (lure - lures.begin());
        }
        return true;
    });
    return hasBrand && std::popcount(luresSeen) >= 2;
}

}  // namespace

std::string_view scamRuleName(ScamRule rule) noexcept
{
    switch (rule) {
    case ScamRule::exactBlocklist: return "exactBlocklist";
    case ScamRule::typosquat: return "typosquat";
    case ScamRule::suspiciousTopLevelDomain: return "suspiciousTopLevelDomain";
    case ScamRule::brandWithCredentialLure: return "brandWithCredentialLure";
    }
    // A value outside the enumerators gives an empty view.
    return {};
}


ScamGuardian::ScamGuardian(const PublicSuffixList& publicSuffixList) : publicSuffixList_(&publicSuffixList) {}

bool ScamGuardian::evaluate(std::string_view host) const noexcept
{
    return matchingRule(host).has_value();
}

std::optional<ScamRule> ScamGuardian::matchingRule(std::string_view host) const noexcept
{
    // The heuristics fail silently: running out of memory here must not
    // reach the flow.
    try {
        const std::optional<std::string> normalized = normalizeHost(host);
        if (!normalized) {
            return std::nullopt;
        }
        const bool ascii = unicode_text::isAscii(*normalized);
        // Address literals are set aside before any suffix lookup, so no rule ever matches an
        // address.
        if (isAddressLiteral(*normalized, ascii)) {
            return std::nullopt;
        }
        const std::string domain = publicSuffixList_->registrableDomain(*normalized);
        if (isIn(exactBlocklist, domain)) {
            return ScamRule::exactBlocklist;
        }
        if (typosquatOf(domain, ascii)) {
            return ScamRule::typosquat;
        }
        if (suspiciousTopLevelDomainOf(*normalized, ascii)) {
            return ScamRule::suspiciousTopLevelDomain;
        }
        if (brandWithCredentialLureOf(domain, ascii)) {
            return ScamRule::brandWithCredentialLure;
        }
    } catch (...) {
    }
    return std::nullopt;
}

bool ScamGuardian::isIPAddressLiteral(std::string_view normalizedHost)
{
    return isAddressLiteral(normalizedHost, unicode_text::isAscii(normalizedHost));
}

bool ScamGuardian::isTyposquat(std::string_view registrableDomain)
{
    return typosquatOf(registrableDomain, unicode_text::isAscii(registrableDomain));
}

// When either text has a non-ASCII byte, both texts are split into grapheme clusters, so the
// comparison stays character against character.
bool ScamGuardian::looksLikeBrand(std::string_view label, std::string_view brand)
{
    if (unicode_text::isAscii(label) && unicode_text::isAscii(brand)) {
        return looksAlike(AsciiCharacters{label}, AsciiCharacters{brand});
    }
    return looksAlike(unicode_text::characters(label), unicode_text::characters(brand));
}

bool ScamGuardian::hasSuspiciousTopLevelDomain(std::string_view normalizedHost)
{
    return suspiciousTopLevelDomainOf(normalizedHost, unicode_text::isAscii(normalizedHost));
}

bool ScamGuardian::hasBrandWithCredentialLure(std::string_view registrableDomain)
{
    return brandWithCredentialLureOf(registrableDomain, unicode_text::isAscii(registrableDomain));
}

}  // namespace varnel
