#pragma once

#include <string>

namespace varnel {

enum class RuleDecodeFailure {
    none,
    notJson,        // not a well-formed UTF-8 JSON text
    notObject,      // well-formed, but not one JSON object
    missingMember,  // `member` names the missing member
    wrongType,      // `member` names the member of the wrong JSON type
    badBase64,      // the signature is not strict standard Base64
};

// Why a rule file (or a payload file) could not be decoded. The filter itself
// only needs to know that it failed; the issuing tool tells its user which
// check failed.
struct RuleDecodeError {
    RuleDecodeFailure failure = RuleDecodeFailure::none;
    std::string member;  // dotted path, e.g. "payload.domains"
};

}  // namespace varnel
