#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "rules/NetworkRulePayload.h"

namespace varnel {

enum class SignedRuleStatus {
    accepted,
    notJson,
    notObject,
    missingMember,
    wrongType,
    badBase64,
    unsupportedSchema,
    expired,
    encodingFailed,
    wrongKeyLength,
    wrongSignatureLength,
    invalidSignature,
};

struct SignedRuleCheck {
    SignedRuleStatus status = SignedRuleStatus::notJson;
    std::string member;                         // for missingMember and wrongType
    std::optional<NetworkRulePayload> payload;  // set once decoded, accepted or not
    double nowSinceReference = 0;               // the time the expiry was compared with
};

// The acceptance checks of a rule file's content, in this order: decoding,
// schema version (only 1), expiry (strictly later than the clock's time, read
// once, only when the decoding and the schema passed), signature. Stops at the
// first failure. Never throws.
SignedRuleCheck checkSignedRules(std::string_view fileBytes, std::span<const unsigned char> publicKey,
                                 const Clock& clock);

// A short English description of a failed check, for people issuing rule files.
std::string describeSignedRuleCheck(const SignedRuleCheck& check);

}  // namespace varnel
