#include "provider/ProtectionPolicy.h"

#include <algorithm>
#include <vector>

#include "provider/NormalizeHost.h"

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
    return value != nullptr && value->is_boolean() && value->get<bool>();
}

// A list counts only when every element is a string.
const Json* stringList(const Json& object, const char* key)
{
    const Json* value = member(object, key);
    if (value == nullptr || !value->is_array()) {
        return nullptr;
    }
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
    for (const auto& [name, expiry] : value->items()) {
        if (!expiry.is_number()) {
            return nullptr;
        }
    }
    return value;
}

// True when `host` is an entry or ends with "." followed by one. Only a
// suffix as long as some entry can equal one, and each entry length names at
// most one suffix of the host (the one of that length, when a dot stands
// before it or it is the whole host). So the test looks up one suffix per
// distinct entry length, never one per dot of the host: its work is linear in
// the length of the host plus the entries, whatever the host holds and
// however long an entry is (text with a colon is not length-checked).
template <typename Container, typename Accept>
bool coversByLabels(const Container& entries, const std::vector<std::size_t>& entryLengths, std::string_view host,
                    Accept accept)
{
    for (std::size_t length : entryLengths) {
        if (length > host.size()) {
            break;  // ascending
        }
        if (length < host.size() && host[host.size() - length - 1] != '.') {
            continue;
        }
        auto it = entries.find(host.substr(host.size() - length));
        if (it != entries.end() && accept(*it)) {
            return true;
        }
    }
    return false;
}

// Ascending, each length once.
void sortDistinct(std::vector<std::size_t>& lengths)
{
    std::sort(lengths.begin(), lengths.end());
    lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
}

}  // namespace

std::string canonicalAppIdentifier(std::string_view identifier)
{
    return unicode_text::lowercased(unicode_text::trimWhitespaceAndNewlines(identifier));
}

ProtectionPolicy::ProtectionPolicy(const VendorConfiguration* vendorConfiguration)
{
    if (vendorConfiguration == nullptr || !vendorConfiguration->is_object()) {
        return;
    }
    const Json& configuration = *vendorConfiguration;

    const Json* version = member(configuration, "configurationVersion");
    if (version != nullptr && version->is_number_integer() &&
        version->get<std::int64_t>() == supportedConfigurationVersion) {
        protectionEnabled = readSwitch(configuration, "protectionEnabled");
        blockingEnabled = readSwitch(configuration, "blockingEnabled");
    }

    if (const Json* list = stringList(configuration, "allowedDomains")) {
        for (const auto& entry : *list) {
            if (auto host = normalizeHost(entry.get_ref<const std::string&>())) {
                allowedDomains.insert(std::move(*host));
            }
        }
    }
    if (const Json* list = stringList(configuration, "allowedAppIdentifiers")) {
        for (const auto& entry : *list) {
            auto identifier = canonicalAppIdentifier(entry.get_ref<const std::string&>());
            if (!identifier.empty()) {
                allowedAppIdentifiers.insert(std::move(identifier));
            }
        }
    }
    // Two keys that become equal keep the later expiry of the two, so that
    // neither spelling can shorten the other.
    auto keepLater = [](ExpiryMap& map, std::string key, double expiry) {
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
    for (const auto& domain : allowedDomains) {
        allowedDomainLengths_.push_back(domain.size());
    }
    sortDistinct(allowedDomainLengths_);
    for (const auto& [domain, expiry] : temporaryAllowedDomains) {
        temporaryAllowedDomainLengths_.push_back(domain.size());
    }
    sortDistinct(temporaryAllowedDomainLengths_);
}

bool ProtectionPolicy::allows(std::string_view host, std::optional<std::string_view> appIdentifier, double now) const
{
    if (appIdentifier) {
        const std::string identifier = canonicalAppIdentifier(*appIdentifier);
        if (allowedAppIdentifiers.contains(identifier)) {
            return true;
        }
        auto temporary = temporaryAllowedAppIdentifiers.find(identifier);
        if (temporary != temporaryAllowedAppIdentifiers.end() && now < temporary->second) {
            return true;
        }
    }
    if (coversByLabels(allowedDomains, allowedDomainLengths_, host, [](const auto&) { return true; })) {
        return true;
    }
    return coversByLabels(temporaryAllowedDomains, temporaryAllowedDomainLengths_, host,
                          [now](const auto& entry) { return now < entry.second; });
}

}  // namespace varnel
