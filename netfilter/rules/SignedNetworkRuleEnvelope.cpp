/*
 * Turns rule file bytes into a payload and a raw signature, verifies that signature with
 * libsodium, and writes the file text an issuer publishes. decode reads the JSON and then
 * Base64-decodes the signature; checkSignature re-encodes the decoded payload canonically instead
 * of reusing the file bytes, so the signature covers the payload's values and not the file's
 * layout or spacing. libsodium is initialised once on first use, and each step that needs it fails
 * or returns false if that initialisation failed.
 */
#include "rules/SignedNetworkRuleEnvelope.h"

#include <sodium.h>

#include "json/JsonText.h"
#include "rules/CanonicalPayloadEncoder.h"
#include "rules/RuleJsonReader.h"

namespace varnel {

namespace {

bool sodiumReady()
{
    // sodium_init returns 0 or 1 on success and -1 on failure; the outcome is computed once and
    // cached.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Strict standard Base64: RFC 4648 alphabet, "=" padding required, nothing
// ignored (no white space, no line breaks), unused bits zero, and the whole
// text consumed.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text)
{
    // Upper bound on the decoded size: every 4 characters give at most 3 bytes, plus slack; an
    // 88-character text gets 69 bytes and a signature decodes to 64.
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    // With an end pointer given, libsodium stops at the first character it cannot use and still
    // reports success, so the text must have been consumed to its last character.
    if (end != text.data() + text.size()) {
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(const std::vector<unsigned char>& bytes)
{
    // The length libsodium reports includes the terminating NUL: 64 bytes give 89, cut to 88
    // below.
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

void appendStrings(std::string& out, const std::vector<std::string>& entries)
{
    out.push_back('[');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        appendJsonString(out, entries[i]);
    }
    out.push_back(']');
}

}  // namespace

EnvelopeDecoding SignedNetworkRuleEnvelope::decode(std::string_view fileBytes)
{
    RuleEnvelopeJson json;
    RuleDecodeError error = RuleJsonReader::readEnvelope(fileBytes, json);
    if (error.failure != RuleDecodeFailure::none) {
        return {std::nullopt, std::move(error)};
    }
    // Without libsodium the signature text cannot be decoded, so this is reported as a signature
    // failure.
    if (!sodiumReady()) {
        return {std::nullopt, {RuleDecodeFailure::badBase64, "signature"}};
    }
    auto signature = decodeBase64(json.signatureText);
    if (!signature) {
        return {std::nullopt, {RuleDecodeFailure::badBase64, "signature"}};
    }
    return {SignedNetworkRuleEnvelope{std::move(json.payload), std::move(*signature)}, {}};
}

SignatureCheck SignedNetworkRuleEnvelope::checkSignature(std::span<const unsigned char> publicKey) const
{
    // Encoding is tried first, so a payload with no canonical form is reported even when the key
    // or signature length is also wrong.
    const auto canonical = canonicalPayloadEncoder.encode(payload);
    if (!canonical) {
        return SignatureCheck::encodingFailed;
    }
    if (publicKey.size() != crypto_sign_PUBLICKEYBYTES) {
        return SignatureCheck::wrongKeyLength;
    }
    if (signature.size() != crypto_sign_BYTES) {
        return SignatureCheck::wrongSignatureLength;
    }
    const auto message = std::as_bytes(std::span(*canonical));
    return verifyEd25519(signature, {reinterpret_cast<const unsigned char*>(message.data()), message.size()}, publicKey)
               ? SignatureCheck::valid
               : SignatureCheck::invalid;
}

bool SignedNetworkRuleEnvelope::verifyEd25519(std::span<const unsigned char> signature,
                                              std::span<const unsigned char> message,
                                              std::span<const unsigned char> publicKey)
{
    // The lengths are checked again because this static function is also called directly, without
    // checkSignature's checks.
    if (signature.size() != crypto_sign_BYTES || publicKey.size() != crypto_sign_PUBLICKEYBYTES || !sodiumReady()) {
        return false;
    }
    return crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

bool SignedNetworkRuleEnvelope::hasValidSignature(std::span<const unsigned char> publicKey) const
{
    // Any exception, for example from allocating the canonical encoding, gives false.
    try {
        return checkSignature(publicKey) == SignatureCheck::valid;
    } catch (...) {
        return false;
    }
}

std::string SignedNetworkRuleEnvelope::fileText() const
{
    std::string out = "{\"payload\":{\"schemaVersion\":";
    appendJsonInteger(out, payload.schemaVersion);
    out += ",\"version\":";
    appendJsonInteger(out, payload.version);
    out += ",\"issuedAt\":";
    CanonicalPayloadEncoder::appendNumber(out, payload.issuedAt);
    out += ",\"expiresAt\":";
    CanonicalPayloadEncoder::appendNumber(out, payload.expiresAt);
    out += ",\"domains\":";
    appendStrings(out, payload.domains);
    out += ",\"ipAddresses\":";
    appendStrings(out, payload.ipAddresses);
    out += "},\"signature\":\"";
    // If libsodium failed to initialise, the signature field is written empty.
    out += sodiumReady() ? encodeBase64(signature) : std::string();
    out += "\"}";
    return out;
}

}  // namespace varnel
