#pragma once

#include <string>
#include <string_view>

#include "rules/NetworkRulePayload.h"
#include "rules/RuleDecodeError.h"

namespace varnel {

// The rule file as JSON, before its signature text is decoded.
struct RuleEnvelopeJson {
    NetworkRulePayload payload;
    std::string signatureText;
};

// Strict streaming reader of the rule file's JSON: one pass, no document
// tree, entries moved straight into the payload. Every listed member is
// required and must have its JSON type (null is a wrong type; integers must
// fit a signed 64-bit integer and carry no fraction or exponent); unknown
// members are skipped whatever they hold; of a repeated member the last
// occurrence counts. Reports the first failure in declaration order.
class RuleJsonReader {
public:
    // A text holding the whole rule file: {"payload": {...}, "signature": "..."}.
    static RuleDecodeError readEnvelope(std::string_view json, RuleEnvelopeJson& out);
    // A text holding one payload object.
    static RuleDecodeError readPayload(std::string_view json, NetworkRulePayload& out);
};

}  // namespace varnel
