#pragma once

#include <optional>
#include <string>

#include "rules/NetworkRulePayload.h"

namespace varnel {

// Writes the bytes that a rule file's signature covers. An issuer signs these
// bytes, not the file text, so they are fixed byte for byte:
//   - one object with the six payload members sorted by name, compact;
//   - "/" written as is, quotation mark and backslash escaped, \b \f \n \r \t
//     as short escapes, other control characters as \u00xx (lower-case hex),
//     everything else (non-ASCII included) as UTF-8 as it stands;
//   - the dates as milliseconds since 1970, (seconds since 2001 + 978307200)
//     x 1000 in double precision: a whole number of milliseconds as a plain
//     decimal integer (its exact value, never an exponent), any other value in
//     the shortest fixed-point text that reads back as the same double;
//   - the entries in the order of the file, as decoded.
// Stateless: the one process-wide instance is `canonicalPayloadEncoder`.
class CanonicalPayloadEncoder {
public:
    // Nothing when the payload has no canonical form (a date that is not finite).
    std::optional<std::string> encode(const NetworkRulePayload& payload) const;

    // Appends a finite number as the encoder writes numbers: a whole value as
    // its exact decimal integer, any other in the shortest fixed-point text
    // that reads back as the same double. Never an exponent. False (nothing
    // appended) for a value that is not finite.
    static bool appendNumber(std::string& out, double value);
};

inline constexpr CanonicalPayloadEncoder canonicalPayloadEncoder{};

}  // namespace varnel
