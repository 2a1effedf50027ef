#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rules/RuleDecodeError.h"

namespace varnel {

// The rules carried by a signed rule file, exactly as decoded: entries are not
// normalised or lower-cased here (the signature covers them as written).
struct NetworkRulePayload {
    std::int64_t schemaVersion = 0;
    std::int64_t version = 0;
    double issuedAt = 0;   // seconds since 2001-01-01T00:00:00Z
    double expiresAt = 0;  // seconds since 2001-01-01T00:00:00Z
    std::vector<std::string> domains;
    std::vector<std::string> ipAddresses;

    friend bool operator==(const NetworkRulePayload&, const NetworkRulePayload&) = default;
};

struct PayloadDecoding {
    std::optional<NetworkRulePayload> payload;  // set on success
    RuleDecodeError error;                      // meaningful only without a payload
};

// Decodes a JSON text that holds one payload object (what an issuer writes
// before signing). Every member is required and must have its own JSON type;
// unknown members are ignored.
PayloadDecoding decodeNetworkRulePayload(std::string_view json);

}  // namespace varnel
