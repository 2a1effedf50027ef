#pragma once

// Helpers for the rule tests: key pairs made on the spot, payloads with
// sensible defaults, and rule files signed the way an issuer signs them.

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "platform/TimeBase.h"
#include "rules/CanonicalPayloadEncoder.h"
#include "rules/NetworkRulePayload.h"
#include "rules/SignedNetworkRuleEnvelope.h"

namespace varnel::test {

struct TestKeyPair {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

    static TestKeyPair generate()
    {
        if (sodium_init() < 0) {
            throw std::runtime_error("libsodium cannot be initialised");
        }
        TestKeyPair keys;
        crypto_sign_keypair(keys.publicKey.data(), keys.secretKey.data());
        return keys;
    }

    std::vector<unsigned char> publicKeyBytes() const { return {publicKey.begin(), publicKey.end()}; }
};

// "Now" of the tests, in seconds since 1970, and dates around it in seconds
// since 2001 (the base of the rule file).
inline constexpr double kNowReference = 800000000;  // 2026-05-07
inline constexpr double kNowUnix = kNowReference + kReferenceDateSince1970;

inline NetworkRulePayload makePayload()
{
    NetworkRulePayload payload;
    payload.schemaVersion = 1;
    payload.version = 42;
    payload.issuedAt = kNowReference - 86400;
    payload.expiresAt = kNowReference + 30 * 86400;
    payload.domains = {"bad.example", "Phish.Example."};
    payload.ipAddresses = {"203.0.113.7", "2001:DB8::BAD"};
    return payload;
}

inline std::vector<unsigned char> signatureFor(const NetworkRulePayload& payload, const TestKeyPair& keys)
{
    const auto canonical = canonicalPayloadEncoder.encode(payload).value();
    std::vector<unsigned char> signature(crypto_sign_BYTES);
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(canonical.data()),
                         canonical.size(), keys.secretKey.data());
    return signature;
}

inline std::string signedFile(const NetworkRulePayload& payload, const TestKeyPair& keys)
{
    return SignedNetworkRuleEnvelope{payload, signatureFor(payload, keys)}.fileText();
}

inline std::string base64(const std::vector<unsigned char>& bytes)
{
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.pop_back();
    return text;
}

// A signed file as a JSON document, to be changed by a test and dumped again.
inline nlohmann::json signedFileJson(const NetworkRulePayload& payload, const TestKeyPair& keys)
{
    return nlohmann::json::parse(signedFile(payload, keys));
}

}  // namespace varnel::test
