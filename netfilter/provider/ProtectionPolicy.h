#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
    StringSet allowedDomains;                  // normalised hosts
    StringSet allowedAppIdentifiers;           // trimmed, lower-cased
    ExpiryMap temporaryAllowedDomains;         // normalised host -> expiry, seconds since 1970
    ExpiryMap temporaryAllowedAppIdentifiers;  // trimmed, lower-cased -> expiry, seconds since 1970

    // `host` is already normalised. True when an allowlist covers the
    // application or the destination at `now` (seconds since 1970). A domain
    // entry covers itself and every name below it, by whole labels; a
    // temporary entry covers nothing from its expiry on.
    bool allows(std::string_view host, std::optional<std::string_view> appIdentifier, double now) const;

    bool operator==(const ProtectionPolicy&) const = default;

private:
    // The domain entries of one kind arranged for the allowlist test, set
    // while parsing. Only a suffix of a host as long as an entry can equal
    // it, so the test looks at one suffix per distinct entry length, never
    // one per dot of the host. Entries longer than any host name (only text
    // with a colon escapes that bound) are compared directly instead of being
    // hashed, so that a long entry costs no more than reading it, and only
    // where the host ends with a suffix of its length. The test stays linear
    // in the length of the host and the entries.
    struct DomainIndex {
        std::vector<std::size_t> shortLengths;  // of the entries of up to 253 characters, distinct, ascending
        // The longer entries with their expiry (none: permanent), shortest first.
        std::vector<std::pair<std::string, std::optional<double>>> longEntries;
        bool operator==(const DomainIndex&) const = default;
    };
    DomainIndex allowedDomainIndex_;
    DomainIndex temporaryAllowedDomainIndex_;
};

// Trims white space and line breaks and lower-cases: the form in which
// application identifiers are compared.
std::string canonicalAppIdentifier(std::string_view identifier);

}  // namespace varnel
