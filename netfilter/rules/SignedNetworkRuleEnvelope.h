#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/NetworkRulePayload.h"
#include "rules/RuleDecodeError.h"

namespace varnel {

enum class SignatureCheck {
    valid,
    encodingFailed,        // the payload has no canonical form (a date that is not finite)
    wrongKeyLength,        // the public key is not 32 bytes
    wrongSignatureLength,  // the signature is not 64 bytes
    invalid,               // Ed25519 verification failed
};

struct EnvelopeDecoding;

// A whole rule file: the payload and the Ed25519 signature over its canonical
// encoding (see CanonicalPayloadEncoder).
struct SignedNetworkRuleEnvelope {
    NetworkRulePayload payload;
    std::vector<unsigned char> signature;

    // Decodes a rule file. Never throws; any bytes give either an envelope or
    // the first failure, checked in this order: the JSON text, the payload's
    // members in declaration order, then the signature.
    static EnvelopeDecoding decode(std::string_view fileBytes);

    // True only when `signature` is a valid Ed25519 signature by `publicKey`
    // (32 raw bytes) over the canonical bytes of `payload`. Any other key or
    // signature length, or any internal failure, gives false.
    bool hasValidSignature(std::span<const unsigned char> publicKey) const;
    SignatureCheck checkSignature(std::span<const unsigned char> publicKey) const;

    // The Ed25519 verification used for rule files: true only for a 64-byte
    // signature and a 32-byte key that verify `message` under RFC 8032, with
    // the stricter libsodium checks on top (small-order keys and R, and
    // non-canonical encodings, are refused; S must be below the group order).
    static bool verifyEd25519(std::span<const unsigned char> signature, std::span<const unsigned char> message,
                              std::span<const unsigned char> publicKey);

    // The rule file text an issuer writes: compact JSON, payload members in
    // declaration order, dates as seconds since 2001 that read back exactly,
    // the signature in standard Base64. Decoding it gives this envelope back.
    std::string fileText() const;
};

struct EnvelopeDecoding {
    std::optional<SignedNetworkRuleEnvelope> envelope;  // set on success
    RuleDecodeError error;                              // meaningful only without an envelope
};

}  // namespace varnel
