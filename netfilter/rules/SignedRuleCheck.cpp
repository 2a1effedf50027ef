/*
 * Decides whether rule file bytes are acceptable now: decode the envelope, require schema version
 * 1, require an expiry later than the clock's time, then verify the signature, stopping at the
 * first failure. Failures from the decoder and from the signature check are mapped onto one
 * SignedRuleStatus, and describeSignedRuleCheck turns a result into a message for a person.
 */
#include "rules/SignedRuleCheck.h"

#include "platform/TimeBase.h"
#include "rules/SignedNetworkRuleEnvelope.h"

namespace varnel {

namespace {

SignedRuleStatus statusOf(RuleDecodeFailure failure)
{
    switch (failure) {
    case RuleDecodeFailure::notObject: return SignedRuleStatus::notObject;
    case RuleDecodeFailure::missingMember: return SignedRuleStatus::missingMember;
    case RuleDecodeFailure::wrongType: return SignedRuleStatus::wrongType;
    case RuleDecodeFailure::badBase64: return SignedRuleStatus::badBase64;
    // A failed decode never carries none; both it and notJson map to notJson.
    case RuleDecodeFailure::none:
    case RuleDecodeFailure::notJson: break;
    }
    return SignedRuleStatus::notJson;
}

SignedRuleStatus statusOf(SignatureCheck check)
{
    switch (check) {
    case SignatureCheck::valid: return SignedRuleStatus::accepted;
    case SignatureCheck::encodingFailed: return SignedRuleStatus::encodingFailed;
    case SignatureCheck::wrongKeyLength: return SignedRuleStatus::wrongKeyLength;
    case SignatureCheck::wrongSignatureLength: return SignedRuleStatus::wrongSignatureLength;
    case SignatureCheck::invalid: break;
    }
    return SignedRuleStatus::invalidSignature;
}

SignedRuleCheck check(std::string_view fileBytes, std::span<const unsigned char> publicKey, const Clock& clock)
{
    SignedRuleCheck result;
    EnvelopeDecoding decoding = SignedNetworkRuleEnvelope::decode(fileBytes);
    if (!decoding.envelope) {
        result.status = statusOf(decoding.error.failure);
        result.member = std::move(decoding.error.member);
        return result;
    }
    SignedNetworkRuleEnvelope& envelope = *decoding.envelope;
    // The checks stop at the first failure, so an expired file with a bad signature is reported as
    // expired, and nowSinceReference is set only when the schema is 1.
    if (envelope.payload.schemaVersion != 1) {
        result.status = SignedRuleStatus::unsupportedSchema;
    } else {
        // Dates of the file are seconds since 2001, so the comparison is made
        // in that base.
        result.nowSinceReference = referenceSecondsFromUnix(clock.now());
        // Written as a negation so that a NaN expiresAt counts as expired; equal times expire too,
        // e.g. expiresAt 1000 with now 1000.
        if (!(envelope.payload.expiresAt > result.nowSinceReference)) {
            result.status = SignedRuleStatus::expired;
        } else {
            result.status = statusOf(envelope.checkSignature(publicKey));
        }
    }
    // The payload is returned even when rejected, so a description can name the unsupported schema
    // version; only the accepted status means it may be applied.
    result.payload = std::move(envelope.payload);
    return result;
}

}  // namespace

SignedRuleCheck checkSignedRules(std::string_view fileBytes, std::span<const unsigned char> publicKey,
                                 const Clock& clock)
{
    try {
        return check(fileBytes, publicKey, clock);
    } catch (...) {
        // Only exhaustion of memory can throw here; such a file is not usable.
        SignedRuleCheck failed;
        // Only the status is set; payload and member stay empty.
        failed.status = SignedRuleStatus::notJson;
        return failed;
    }
}

std::string describeSignedRuleCheck(const SignedRuleCheck& check)
{
    switch (check.status) {
    case SignedRuleStatus::accepted: return "valid";
    case SignedRuleStatus::notJson: return "not JSON (or not UTF-8)";
    case SignedRuleStatus::notObject: return "not a JSON object";
    case SignedRuleStatus::missingMember: return "member " + check.member + " missing";
    case SignedRuleStatus::wrongType: return "member " + check.member + " has the wrong type";
    case SignedRuleStatus::badBase64: return "signature is not strict standard Base64";
    case SignedRuleStatus::unsupportedSchema:
        // Without a payload the version shown is 0.
        return "schema version " + std::to_string(check.payload ? check.payload->schemaVersion : 0) + " is not 1";
    case SignedRuleStatus::expired: return "expired: expiresAt is not later than now";
    case SignedRuleStatus::encodingFailed: return "payload has no canonical form (a date is not finite)";
    case SignedRuleStatus::wrongKeyLength: return "public key is not 32 bytes";
    case SignedRuleStatus::wrongSignatureLength: return "signature length is not 64 bytes";
    case SignedRuleStatus::invalidSignature: return "signature invalid";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

}  // namespace varnel
