#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
    // The distinct lengths of the domain entries of each kind, ascending,
    // set while parsing: the suffixes of a host of these lengths are the only
    // ones looked up, which keeps the test linear in the length of the host
    // and the entries.
    std::vector<std::size_t> allowedDomainLengths_;
    std::vector<std::size_t> temporaryAllowedDomainLengths_;
};

// Trims white space and line breaks and lower-cases: the form in which
// application identifiers are compared.
std::string canonicalAppIdentifier(std::string_view identifier);

}  // namespace varnel
