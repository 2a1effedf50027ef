/*
 * Turns the vendor configuration JSON into a ProtectionPolicy and answers allowlist questions
 * against it. The constructor reads the two switches only from a configuration of the supported
 * version. It keeps each list or map only when all of its elements have the right type,
 * canonicalises every entry and drops the unusable ones, then builds one DomainIndex per domain
 * set. allows checks the application identifier first, then the permanent domains, then the
 * temporary ones, each through the short-entry look-up and the long-entry scan.
 */
#include "provider/ProtectionPolicy.h"

#include <algorithm>
#include <vector>

#include "host/NormalizeHost.h"

namespace varnel {

namespace {

using Json = nlohmann::json;

const Json* member(const Json& object, const char* key)
{
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool readSwitch(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    // An absent key, a non-Boolean value and false all give false.
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A list counts only when every element is a string.
const Json* stringList(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) {
        return nullptr;
    }
    // One non-string element rejects the whole list, not just that element.
    for (const auto& element : *value) {
        if (!element.is_string()) {
            return nullptr;
        }
    }
    return value;
}

// A map counts only when every value is a number (Booleans are not numbers).
const Json* numberMap(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_object()) {
        return nullptr;
    }
    // Likewise, one non-numeric expiry rejects the whole map.
    for (const auto& [name, expiry] : value->items()) {
        if (!expiry.is_number()) {
            return nullptr;
        }
    }
    return value;
}

// The longest host name the normaliser lets through without a colon.
constexpr std::size_t kLongestHostName = 253;

// Whether the last `length` characters of `host` are a whole-label suffix:
// the host itself, or what follows one of its dots.
bool isLabelSuffix(std::string_view host, std::size_t length)
{
    // For host "a.example.com" (13 characters), length 11 checks host[1], a dot, so "example.com"
    // is a label suffix; length 10 checks host[2], an 'e', so "xample.com" is not.
    return length == host.size() || (length < host.size() && host[host.size() - length - 1] == '.');
}

// True when `host` is one of the short entries or ends with "." followed by
// one: one look-up per distinct entry length at most.
template <typename Container, typename Accept>
bool coversByShortEntry(const Container& entries, const std::vector<std::size_t>& lengths, std::string_view host,
                        Accept accept)
{
    for (std::size_t length : lengths) {
        if (length > host.size()) {
            break;  // ascending
        }
        if (!isLabelSuffix(host, length)) {
            continue;
        }
        // The transparent hash and equal_to<> let the suffix view be looked up directly, without
        // building a string for it.
        auto it = entries.find(host.substr(host.size() - length));
        if (it != entries.end() && accept(*it)) {
            return true;
        }
    }
    return false;
}

// The same for the long entries, each compared where it could stand.
bool coversByLongEntry(const std::vector<std::pair<std::string, std::optional<double>>>& entries, std::string_view host,
                       double now)
{
    for (const auto& [entry, expiry] : entries) {
        if (entry.size() > host.size()) {
            break;  // shortest first
        }
        // The label check runs first, so ends_with is reached only where a whole-label match can
        // exist; an entry without an expiry is permanent.
        if (isLabelSuffix(host, entry.size()) && host.ends_with(entry) && (!expiry || now < *expiry)) {
            return true;
        }
    }
    return false;
}

// Ascending, each length once.
void sortDistinct(std::vector<std::size_t>& lengths)
{
    std::sort(lengths.begin(), lengths.end());
    // Two entries of the same length need only one look-up between them.
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
}

void sortByLength(std::vector<std::pair<std::string, std::optional<double>>>& entries)
{
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        // Ties are ordered by text, so the list does not depend on the set's iteration order and
        // two policies parsed from the same configuration compare equal.
        return a.first.size() != b.first.size() ? a.first.size() < b.first.size() : a.first < b.first;
    });
}

}  // namespace

std::string canonicalAppIdentifier(std::string_view identifier)
{
    // "  Com.Example.App\n" becomes "com.example.app".
    return unicode_text::lowercased(unicode_text::trimWhitespaceAndNewlines(identifier));
}

ProtectionPolicy::ProtectionPolicy(const VendorConfiguration* vendorConfiguration)
{
    // A missing or non-object configuration leaves every default in place.
    if (vendorConfiguration == nullptr || !vendorConfiguration->is_object()) {
        return;
    }
    const Json& configuration = *vendorConfiguration;

    const Json* version = member(configuration, "configurationVersion");
    // Any other or missing version leaves both switches off, while the lists below are still read.
    if (version != nullptr && version->is_number_integer() &&
        version->get<std::int64_t>() == supportedConfigurationVersion) {
        protectionEnabled = readSwitch(configuration, "protectionEnabled");
        blockingEnabled = readSwitch(configuration, "blockingEnabled");
    }

    if (const Json* list = stringList(configuration, "allowedDomains")) {
        for (const auto& entry : *list) {
            // Entries the normaliser rejects are skipped without notice.
            if (auto host = normalizeHost(entry.get_ref<const std::string&>())) {
                allowedDomains.insert(std::move(*host));
            }
        }
    }
    if (const Json* list = stringList(configuration, "allowedAppIdentifiers")) {
        for (const auto& entry : *list) {
            auto identifier = canonicalAppIdentifier(entry.get_ref<const std::string&>());
            // An identifier that trims to nothing is dropped.
            if (!identifier.empty()) {
                allowedAppIdentifiers.insert(std::move(identifier));
            }
        }
    }
    // Two keys that become equal keep the later expiry of the two, so that
    // neither spelling can shorten the other.
    auto keepLater = [](ExpiryMap& map, std::string key, double expiry) {
        // "Example.com" expiring at 100 and "example.com." expiring at 200 both normalise to
        // "example.com", which ends up with 200 whichever comes first.
        auto [it, inserted] = map.try_emplace(std::move(key), expiry);
        if (!inserted && expiry > it->second) {
            it->second = expiry;
        }
    };
    if (const Json* map = numberMap(configuration, "temporaryAllowedDomains")) {
        for (const auto& [key, expiry] : map->items()) {
            if (auto host = normalizeHost(key)) {
                keepLater(temporaryAllowedDomains, std::move(*host), expiry.get<double>());
            }
        }
    }
    if (const Json* map = numberMap(configuration, "temporaryAllowedAppIdentifiers")) {
        for (const auto& [key, expiry] : map->items()) {
            auto identifier = canonicalAppIdentifier(key);
            if (!identifier.empty()) {
                keepLater(temporaryAllowedAppIdentifiers, std::move(identifier), expiry.get<double>());
            }
        }
    }
    // A short entry needs only its length, because the look-up goes to the set itself; a longer
    // one is copied with no expiry, which marks it permanent.
    for (const auto& domain : allowedDomains) {
        if (domain.size() <= kLongestHostName) {
            allowedDomainIndex_.shortLengths.push_back(domain.size());
        } else {
            allowedDomainIndex_.longEntries.emplace_back(domain, std::nullopt);
        }
    }
    // Temporary long entries carry their expiry, so the scan can check it without a map look-up.
    for (const auto& [domain, expiry] : temporaryAllowedDomains) {
        if (domain.size() <= kLongestHostName) {
            temporaryAllowedDomainIndex_.shortLengths.push_back(domain.size());
        } else {
            temporaryAllowedDomainIndex_.longEntries.emplace_back(domain, expiry);
        }
    }
    for (DomainIndex* index : {&allowedDomainIndex_, &temporaryAllowedDomainIndex_}) {
        sortDistinct(index->shortLengths);
        sortByLength(index->longEntries);
    }
}

bool ProtectionPolicy::allows(std::string_view host, std::optional<std::string_view> appIdentifier, double now) const
{
    // Without an identifier, only the domain lists are consulted.
    if (appIdentifier) {
        const std::string identifier = canonicalAppIdentifier(*appIdentifier);
        if (allowedAppIdentifiers.contains(identifier)) {
            return true;
        }
        auto temporary = temporaryAllowedAppIdentifiers.find(identifier);
        // A temporary entry expiring at 1000 covers now = 999.5 but not now = 1000.
        if (temporary != temporaryAllowedAppIdentifiers.end() && now < temporary->second) {
            return true;
        }
    }
    // Permanent entries accept any hit; the temporary ones below accept a hit only while now is
    // before its expiry.
    if (coversByShortEntry(allowedDomains, allowedDomainIndex_.shortLengths, host, [](const auto&) { return true; }) ||
        coversByLongEntry(allowedDomainIndex_.longEntries, host, now)) {
        return true;
    }
    return coversByShortEntry(temporaryAllowedDomains, temporaryAllowedDomainIndex_.shortLengths, host,
                              [now](const auto& entry) { return now < entry.second; }) ||
           coversByLongEntry(temporaryAllowedDomainIndex_.longEntries, host, now);
}

}  // namespace varnel
