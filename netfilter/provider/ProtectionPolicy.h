#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/ConfigurationSource.h"
#include "text/UnicodeText.h"

namespace varnel {

// The vendor configuration as the filter understands it. Parsing never fails:
// missing keys, values of the wrong type and unusable entries fall back to the
// defaults (protection off, empty lists).
struct ProtectionPolicy {
    using StringSet = std::unordered_set<std::string, TransparentStringHash, std::equal_to<>>;
    using ExpiryMap = std::unordered_map<std::string, double, TransparentStringHash, std::equal_to<>>;

    // The only layout of the vendor configuration this filter understands.
    static constexpr std::int64_t supportedConfigurationVersion = 5;

    ProtectionPolicy() = default;
    // `vendorConfiguration` may be null (no configuration).
    explicit ProtectionPolicy(const VendorConfiguration* vendorConfiguration);

    bool protectionEnabled = false;
    bool blockingEnabled = false;
    StringSet allowedDomains;                 // normalised hosts
    StringSet allowedAppIdentifiers;          // trimmed, lower-cased
    ExpiryMap temporaryAllowedDomains;        // normalised host -> expiry, seconds since 1970
    ExpiryMap temporaryAllowedAppIdentifiers; // trimmed, lower-cased -> expiry, seconds since 1970

    // `host` is already normalised. True when an allowlist covers the
    // application or the destination at `now` (seconds since 1970). A domain
    // entry covers itself and every name below it, by whole labels; a
    // temporary entry covers nothing from its expiry on.
    bool allows(std::string_view host, std::optional<std::string_view> appIdentifier, double now) const;

    bool operator==(const ProtectionPolicy&) const = default;

private:
    // The longest domain entry of each kind, set while parsing: only the
    // suffixes of a host that are no longer are looked up, so the test stays
    // linear in the host's length however many dots it holds.
    std::size_t longestAllowedDomain_ = 0;
    std::size_t longestTemporaryAllowedDomain_ = 0;
};

// Trims white space and line breaks and lower-cases: the form in which
// application identifiers are compared.
std::string canonicalAppIdentifier(std::string_view identifier);

}  // namespace varnel
