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
// What a caller must know:
// - Its steps run in a fixed order, and the result is what they leave. It is
//   not always free of a trailing dot or a wildcard ("*.*.a" gives "*.a", a
//   URL host keeps its trailing dot), and it is not idempotent: normalising a
//   result again may change it further.
// - Text with a colon (an IPv6 address, a name with a port) and dotted-quad
//   addresses come back as they are, lower-cased, never length-checked.
// - Any bytes are accepted. Ill-formed UTF-8 is repaired first, each maximal
//   ill-formed subsequence becoming U+FFFD, so a result is always well-formed
//   UTF-8 and never empty.
//
// Pure and thread-safe; time linear in the length of the input.
std::optional<std::string> normalizeHost(std::string_view raw);

// One part of a dotted-quad address: the standard decimal integer parse
// (ASCII digits, one optional sign, leading zeros allowed) limited to 0...255;
// "-0" is 0. Shared by the normaliser and the address test of the phishing
// heuristics, which must agree on what an address is.
bool isAddressPart(std::string_view piece);

}  // namespace varnel
