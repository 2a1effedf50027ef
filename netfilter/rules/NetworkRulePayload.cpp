/*
 * Decodes a standalone payload JSON text through RuleJsonReader's payload-at-root mode, and
 * returns the payload only when no failure is reported.
 */
#include "rules/NetworkRulePayload.h"

#include "rules/RuleJsonReader.h"

namespace varnel {

PayloadDecoding decodeNetworkRulePayload(std::string_view json)
{
    NetworkRulePayload payload;
    RuleDecodeError error = RuleJsonReader::readPayload(json, payload);
    if (error.failure != RuleDecodeFailure::none) {
        return {std::nullopt, std::move(error)};
    }
    return {std::move(payload), {}};
}

}  // namespace varnel
