#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel {

// The one host normaliser of the filter: any host-like text (a flow's host
// name, an address, a URL, an allowlist entry, a rule-file domain) in, the
// canonical lower-case host out, or nothing when the text is not a usable
// host. Every host comparison of the filter is between its results.
//
// Pure and thread-safe. Its steps are applied in a fixed order and are not
// idempotent: normalising a result again may change it further.
std::optional<std::string> normalizeHost(std::string_view raw);

}  // namespace varnel
