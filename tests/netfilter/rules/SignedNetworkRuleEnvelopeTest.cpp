/*
 * Tests decoding and verifying a signed rule file. decode accepts text only when it is exactly one
 * JSON object. It reads a payload object and a Base64 signature with strict JSON types and returns
 * either an envelope or a failure kind with a dotted member path. checkSignature and
 * hasValidSignature verify a detached signature over the canonical encoding of the decoded
 * payload. So the file's formatting does not matter, but every signed value does. The last tests
 * call verifyEd25519 directly with edge-case vectors and hand-made altered signatures to pin how
 * strict the verification is.
 */
#include "rules/SignedNetworkRuleEnvelope.h"

#include <gtest/gtest.h>

#include "RuleTestSupport.h"

namespace varnel {
namespace {

using test::makePayload;
using test::signatureFor;
using test::signedFile;
using test::signedFileJson;
using test::TestKeyPair;
using Json = nlohmann::json;

class SignedNetworkRuleEnvelopeTest : public ::testing::Test {
protected:
    TestKeyPair keys = TestKeyPair::generate();
};

TEST_F(SignedNetworkRuleEnvelopeTest, DecodesWhatTheIssuerWrote)
{
    const NetworkRulePayload payload = makePayload();
    // Round trip: the text fileText writes decodes to an equal payload and to the very signature
    // bytes signatureFor produced.
    const auto decoding = SignedNetworkRuleEnvelope::decode(signedFile(payload, keys));
    ASSERT_TRUE(decoding.envelope);
    EXPECT_EQ(decoding.envelope->payload, payload);
    EXPECT_EQ(decoding.envelope->signature, signatureFor(payload, keys));
    // The decoded envelope verifies against the key that signed it, so decode keeps the signed
    // values exactly.
    EXPECT_TRUE(decoding.envelope->hasValidSignature(keys.publicKey));
}

TEST_F(SignedNetworkRuleEnvelopeTest, DatesAreSecondsSince2001AndMayCarryFractions)
{
    Json file = signedFileJson(makePayload(), keys);
    // -1.5 shows dates are doubles that may be negative and fractional. 4102444800000 is kept
    // unchanged as seconds; decode does not rescale values that look like milliseconds.
    file["payload"]["issuedAt"] = -1.5;
    file["payload"]["expiresAt"] = 4102444800000;  // milliseconds since 1970, read as seconds
    const auto decoding = SignedNetworkRuleEnvelope::decode(file.dump());
    ASSERT_TRUE(decoding.envelope);
    EXPECT_EQ(decoding.envelope->payload.issuedAt, -1.5);
    EXPECT_EQ(decoding.envelope->payload.expiresAt, 4102444800000.0);
}

TEST_F(SignedNetworkRuleEnvelopeTest, EveryMemberIsRequiredWithItsJsonType)
{
    struct Case {
        const char* pointer;  // JSON pointer of the changed member
        Json value;           // null Json with `remove`: the member is removed
        bool remove;
        RuleDecodeFailure failure;
        const char* member;
    };
    // Missing members give missingMember and present ones of the wrong type give wrongType, each
    // naming the member by its dotted path. schemaVersion and version must be JSON integers that
    // fit int64, so 1.0, true and 9223372036854775808 (one above the int64 maximum) are refused. A
    // single null or nested array spoils a whole list, and the string "{}" is not an object.
    const Case cases[] = {
        {"/payload", {}, true, RuleDecodeFailure::missingMember, "payload"},
        {"/signature", {}, true, RuleDecodeFailure::missingMember, "signature"},
        {"/payload/schemaVersion", {}, true, RuleDecodeFailure::missingMember, "payload.schemaVersion"},
        {"/payload/version", {}, true, RuleDecodeFailure::missingMember, "payload.version"},
        {"/payload/issuedAt", {}, true, RuleDecodeFailure::missingMember, "payload.issuedAt"},
        {"/payload/expiresAt", {}, true, RuleDecodeFailure::missingMember, "payload.expiresAt"},
        {"/payload/domains", {}, true, RuleDecodeFailure::missingMember, "payload.domains"},
        {"/payload/ipAddresses", {}, true, RuleDecodeFailure::missingMember, "payload.ipAddresses"},
        {"/payload", nullptr, false, RuleDecodeFailure::wrongType, "payload"},
        {"/payload", Json::array(), false, RuleDecodeFailure::wrongType, "payload"},
        {"/payload", "{}", false, RuleDecodeFailure::wrongType, "payload"},
        {"/signature", nullptr, false, RuleDecodeFailure::wrongType, "signature"},
        {"/signature", Json::array({1, 2}), false, RuleDecodeFailure::wrongType, "signature"},
        {"/payload/schemaVersion", nullptr, false, RuleDecodeFailure::wrongType, "payload.schemaVersion"},
        {"/payload/schemaVersion", "1", false, RuleDecodeFailure::wrongType, "payload.schemaVersion"},
        {"/payload/schemaVersion", 1.0, false, RuleDecodeFailure::wrongType, "payload.schemaVersion"},
        {"/payload/schemaVersion", true, false, RuleDecodeFailure::wrongType, "payload.schemaVersion"},
        {"/payload/version", 1.5, false, RuleDecodeFailure::wrongType, "payload.version"},
        {"/payload/version", 9223372036854775808ULL, false, RuleDecodeFailure::wrongType, "payload.version"},
        {"/payload/issuedAt", nullptr, false, RuleDecodeFailure::wrongType, "payload.issuedAt"},
        {"/payload/issuedAt", "800000000", false, RuleDecodeFailure::wrongType, "payload.issuedAt"},
        {"/payload/expiresAt", Json::object(), false, RuleDecodeFailure::wrongType, "payload.expiresAt"},
        {"/payload/domains", nullptr, false, RuleDecodeFailure::wrongType, "payload.domains"},
        {"/payload/domains", "bad.example", false, RuleDecodeFailure::wrongType, "payload.domains"},
        {"/payload/domains", Json::array({"a.example", nullptr}), false, RuleDecodeFailure::wrongType,
         "payload.domains"},
        {"/payload/domains", Json::array({Json::array({"a.example"})}), false, RuleDecodeFailure::wrongType,
         "payload.domains"},
        {"/payload/ipAddresses", Json::object({{"a", "b"}}), false, RuleDecodeFailure::wrongType,
         "payload.ipAddresses"},
        {"/payload/ipAddresses", Json::array({7}), false, RuleDecodeFailure::wrongType, "payload.ipAddresses"},
    };
    for (const auto& c : cases) {
        Json file = signedFileJson(makePayload(), keys);
        const Json::json_pointer pointer(c.pointer);
        if (c.remove) {
            // For removal, the parent object is looked up and the last pointer token erased.
            // Otherwise the value at the pointer is overwritten, which works at either level.
            file[pointer.parent_pointer()].erase(pointer.back());
        } else {
            file[pointer] = c.value;
        }
        const auto decoding = SignedNetworkRuleEnvelope::decode(file.dump());
        // Each failing case prints the pointer and the value, so a wrong failure kind or member
        // path names its row.
        EXPECT_FALSE(decoding.envelope) << c.pointer << " " << c.value;
        EXPECT_EQ(decoding.error.failure, c.failure) << c.pointer << " " << c.value;
        EXPECT_EQ(decoding.error.member, c.member) << c.pointer << " " << c.value;
    }
}

TEST_F(SignedNetworkRuleEnvelopeTest, TextThatIsNotOneJsonObjectIsRefused)
{
    struct Case {
        std::string text;
        RuleDecodeFailure failure;
    };
    const std::string valid = signedFile(makePayload(), keys);
    // notJson covers anything the parser refuses: trailing text, two documents, invalid UTF-8, a
    // lone surrogate escape and a number beyond double range. Valid JSON of another kind gives
    // notObject. "{}" parses as an object but lacks payload, so it gives missingMember.
    const Case cases[] = {
        {"", RuleDecodeFailure::notJson},
        {"{", RuleDecodeFailure::notJson},
        {valid + "x", RuleDecodeFailure::notJson},
        {valid + valid, RuleDecodeFailure::notJson},
        // No JSON text holds a NUL byte, wherever it stands.
        {valid + std::string("\0{\"junk\"", 8), RuleDecodeFailure::notJson},
        {std::string("\0", 1) + valid, RuleDecodeFailure::notJson},
        {std::string("{\0}", 3), RuleDecodeFailure::notJson},
        {"{\"payload\":{\"domains\":[\"\xFF\"]}}", RuleDecodeFailure::notJson},  // not UTF-8
        {"{\"signature\":\"\\ud800\"}", RuleDecodeFailure::notJson},             // lone surrogate
        {"{\"payload\":{\"expiresAt\":1e400}}", RuleDecodeFailure::notJson},     // out of range
        {"[" + valid + "]", RuleDecodeFailure::notObject},
        {"\"text\"", RuleDecodeFailure::notObject},
        {"null", RuleDecodeFailure::notObject},
        {"{}", RuleDecodeFailure::missingMember},
    };
    for (const auto& c : cases) {
        const auto decoding = SignedNetworkRuleEnvelope::decode(c.text);
        EXPECT_FALSE(decoding.envelope) << c.text;
        EXPECT_EQ(decoding.error.failure, c.failure) << c.text;
    }
}

TEST_F(SignedNetworkRuleEnvelopeTest, SignatureMustBeStrictStandardBase64)
{
    // A signature is 64 bytes, so its standard Base64 form is 88 characters ending in two "="
    // characters.
    const std::string good = test::base64(signatureFor(makePayload(), keys));
    ASSERT_EQ(good.size(), 88u);
    ASSERT_EQ(good.substr(86), "==");
    // 64 bytes leave the low four bits of the last character unused.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string nonZeroPadBits = good;
    // Valid encoding leaves those four bits zero, so the character's alphabet index is a multiple
    // of 16. OR-ing it with 1 therefore always changes the character, while the text stays made of
    // alphabet characters of the right length.
    nonZeroPadBits[85] = alphabet[alphabet.find(good[85]) | 1];
    const std::string cases[] = {
        good.substr(0, 86),                           // padding left out
        good.substr(0, 87),                           // half the padding
        good + "=",                                   // too much padding
        good.substr(0, 40) + " " + good.substr(40),   // white space
        good + "\n",                                  // line break at the end
        good.substr(0, 76) + "\n" + good.substr(76),  // MIME line break
        good.substr(0, 10) + "-" + good.substr(11),   // URL-safe alphabet
        good.substr(0, 10) + "_" + good.substr(11),
        good.substr(0, 10) + "*" + good.substr(11),  // not in any alphabet
        nonZeroPadBits,                              // unused bits set
        "====",
    };
    for (const auto& signature : cases) {
        Json file = signedFileJson(makePayload(), keys);
        file["signature"] = signature;
        // Each variant replaces only the signature, so badBase64 can come only from how that one
        // string is written.
        const auto decoding = SignedNetworkRuleEnvelope::decode(file.dump());
        EXPECT_FALSE(decoding.envelope) << signature;
        EXPECT_EQ(decoding.error.failure, RuleDecodeFailure::badBase64) << signature;
    }
}

TEST_F(SignedNetworkRuleEnvelopeTest, SignatureAndKeyOfWrongLengthAreInvalid)
{
    const NetworkRulePayload payload = makePayload();
    std::vector<unsigned char> signature = signatureFor(payload, keys);
    // Zero, 63, 65 and 128 bytes all give wrongSignatureLength. Resizing with zeros keeps the real
    // bytes where they fit, so length is the only thing at fault.
    for (std::size_t length : {0u, 63u, 65u, 128u}) {
        std::vector<unsigned char> resized = signature;
        resized.resize(length, 0);
        const SignedNetworkRuleEnvelope envelope{payload, resized};
        EXPECT_EQ(envelope.checkSignature(keys.publicKey), SignatureCheck::wrongSignatureLength) << length;
        EXPECT_FALSE(envelope.hasValidSignature(keys.publicKey)) << length;
    }
    const SignedNetworkRuleEnvelope envelope{payload, signature};
    // A key must be exactly 32 bytes: empty, 31 and 33 bytes report wrongKeyLength. That differs
    // from invalid, which a key of the right length from another pair gives.
    const std::vector<unsigned char> longKey(33, 1);
    EXPECT_EQ(envelope.checkSignature({}), SignatureCheck::wrongKeyLength);
    EXPECT_EQ(envelope.checkSignature(std::span(keys.publicKey).first(31)), SignatureCheck::wrongKeyLength);
    EXPECT_EQ(envelope.checkSignature(longKey), SignatureCheck::wrongKeyLength);
    EXPECT_EQ(envelope.checkSignature(TestKeyPair::generate().publicKey), SignatureCheck::invalid);
    // The matching key gives valid, showing the earlier results come only from the lengths and the
    // key changed.
    EXPECT_EQ(envelope.checkSignature(keys.publicKey), SignatureCheck::valid);
}

// The signature covers the payload as decoded, so the text of the file may
// differ in everything that does not change the decoded values.
TEST_F(SignedNetworkRuleEnvelopeTest, FileFormDoesNotChangeTheSignedBytes)
{
    NetworkRulePayload payload = makePayload();
    payload.domains = {
        "b\xC3\xBC"
        "cher.example",
        "path.example/x", "q\"uote.example"};
    // The signature is made once over the canonical encoding of payload and reused for all three
    // texts below.
    const std::string signature = test::base64(signatureFor(payload, keys));
    const std::string texts[] = {
        // Reversed member order, white space of every kind, signature first.
        "{\n\t\"signature\" : \"" + signature +
            "\" ,\r\n \"payload\" : {\n"
            "   \"ipAddresses\" : [ \"203.0.113.7\" , \"2001:DB8::BAD\" ] ,\n"
            "   \"domains\" : [ \"b\xC3\xBC"
            "cher.example\" , \"path.example/x\" , \"q\\\"uote.example\" ] ,\n"
            "   \"expiresAt\" : 802592000 , \"issuedAt\" : 799913600 ,\n"
            "   \"version\" : 42 , \"schemaVersion\" : 1 }\n}\n",
        // Extra members of every type at both levels; escaped slashes and
        // characters written as \u escapes; dates with fraction and exponent.
        "{\"comment\":{\"nested\":[1,{\"payload\":null}]},\"payload\":{\"extra\":[[],{}],"
        "\"schemaVersion\":1,\"version\":42,\"issuedAt\":799913600.0,\"expiresAt\":8.02592e8,"
        "\"domains\":[\"b\\u00fccher.example\",\"path.example\\/x\",\"q\\u0022uote.example\"],"
        "\"ipAddresses\":[\"203.0.113.7\",\"2001:DB8::BAD\"],\"note\":null},\"signature\":\"" +
            signature + "\",\"issuer\":\"x\"}",
        // A repeated member counts with its last value.
        "{\"payload\":{\"schemaVersion\":1,\"version\":7,\"version\":42,\"issuedAt\":799913600,"
        "\"expiresAt\":802592000,\"domains\":[\"other.example\"],"
        "\"domains\":[\"b\xC3\xBC"
        "cher.example\",\"path.example/x\",\"q\\\"uote.example\"],"
        "\"ipAddresses\":[\"203.0.113.7\",\"2001:DB8::BAD\"]},\"signature\":\"" +
            signature + "\"}",
    };
    // 799913600 is kNowReference less a day and 802592000 is thirty days after it. Each text
    // writes these values differently but decodes to an equal payload, so the same signature
    // verifies.
    for (const auto& text : texts) {
        const auto decoding = SignedNetworkRuleEnvelope::decode(text);
        ASSERT_TRUE(decoding.envelope) << text;
        EXPECT_EQ(decoding.envelope->payload, payload) << text;
        EXPECT_TRUE(decoding.envelope->hasValidSignature(keys.publicKey)) << text;
    }
}

TEST_F(SignedNetworkRuleEnvelopeTest, AnyChangeOfTheSignedValuesInvalidatesTheSignature)
{
    const NetworkRulePayload original = makePayload();
    const std::vector<unsigned char> signature = signatureFor(original, keys);
    using Change = void (*)(NetworkRulePayload&);
    // Every signed value counts: list order, the case of an entry (the signature covers entries
    // before normalisation), and a single millisecond of a date.
    const std::pair<const char*, Change> changes[] = {
        {"domains reordered", [](NetworkRulePayload& p) { std::swap(p.domains[0], p.domains[1]); }},
        {"addresses reordered", [](NetworkRulePayload& p) { std::swap(p.ipAddresses[0], p.ipAddresses[1]); }},
        {"one character of a domain", [](NetworkRulePayload& p) { p.domains[0][0] = 'c'; }},
        {"case of a domain", [](NetworkRulePayload& p) { p.domains[1] = "phish.example."; }},
        {"one character of an address", [](NetworkRulePayload& p) { p.ipAddresses[0].back() = '8'; }},
        {"a domain added", [](NetworkRulePayload& p) { p.domains.push_back("more.example"); }},
        {"an address dropped", [](NetworkRulePayload& p) { p.ipAddresses.pop_back(); }},
        {"version", [](NetworkRulePayload& p) { p.version = 43; }},
        {"schema version", [](NetworkRulePayload& p) { p.schemaVersion = 2; }},
        {"issuedAt by a millisecond", [](NetworkRulePayload& p) { p.issuedAt += 0.001; }},
        {"expiresAt by a second", [](NetworkRulePayload& p) { p.expiresAt += 1; }},
    };
    for (const auto& [name, change] : changes) {
        NetworkRulePayload changed = original;
        // Each change is applied to a fresh copy of the original, so every case differs from the
        // signed payload in that one way only.
        change(changed);
        EXPECT_FALSE((SignedNetworkRuleEnvelope{changed, signature}.hasValidSignature(keys.publicKey))) << name;
    }
    // The unchanged payload still verifies, so the failures above come from the changes alone.
    EXPECT_TRUE((SignedNetworkRuleEnvelope{original, signature}.hasValidSignature(keys.publicKey)));
}

// Allocates half the hex length, then trims to the count sodium_hex2bin reports. A decode failure
// is reported to the calling test through EXPECT_EQ rather than thrown.
std::vector<unsigned char> hexBytes(std::string_view hex)
{
    std::vector<unsigned char> bytes(hex.size() / 2);
    std::size_t length = 0;
    EXPECT_EQ(sodium_hex2bin(bytes.data(), bytes.size(), hex.data(), hex.size(), nullptr, &length, nullptr), 0);
    bytes.resize(length);
    return bytes;
}

// The twelve edge-case vectors of "Taming the many EdDSAs" (Chalkias,
// Garillot, Nikolaenko, 2020). Vectors 0-5 verify under RFC 8032's
// cofactored equation; 6-7 have S >= L, 8-9 a non-canonical R, 10-11 a
// non-canonical A, which RFC 8032 rejects. libsodium is stricter still: it
// refuses small-order A and R, and the vectors that pass only with the
// cofactor, so of these it accepts vector 3 alone. A library update that
// changes any answer shows up here.
TEST(Ed25519VerificationTest, EdgeCaseVectors)
{
    struct Vector {
        const char* message;
        const char* publicKey;
        const char* signature;
        bool validUnderRfc8032;
        bool acceptedByLibsodium;
    };
    const Vector vectors[] = {
        {"8c93255d71dcab10e8f379c26200f3c7bd5f09d9bc3068d3ef4edeb4853022b6",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"
         "0000000000000000000000000000000000000000000000000000000000000000",
         true, false},
        {"9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa",
         "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43"
         "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
         true, false},
        {"aebf3f2601a0c8c5d39cc7d8911642f740b78168218da8471772b35f9d35b9ab",
         "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
         "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"
         "8c4bd45aecaca5b24fb97bc10ac27ac8751a7dfe1baff8b953ec9f5833ca260e",
         true, false},
        {"9bd9f44f4dcc75bd531b56b2cd280b0bb38fc1cd6d1230e14861d861de092e79",
         "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
         "9046a64750444938de19f227bb80485e92b83fdb4b6506c160484c016cc1852f"
         "87909e14428a7a1d62e9f22f3d3ad7802db02eb2e688b6c52fcd6648a98bd009",
         true, true},
        {"e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
         "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
         "160a1cb0dc9c0258cd0a7d23e94d8fa878bcb1925f2c64246b2dee1796bed512"
         "5ec6bc982a269b723e0668e540911a9a6a58921d6925e434ab10aa7940551a09",
         true, false},
        {"e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec4011eaccd55b53f56c",
         "cdb267ce40c5cd45306fa5d2f29731459387dbf9eb933b7bd5aed9a765b88d4d",
         "21122a84e0b5fca4052f5b1235c80a537878b38f3142356b2c2384ebad4668b7"
         "e40bc836dac0f71076f9abe3a53f9c03c1ceeeddb658d0030494ace586687405",
         true, false},
        {"85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
         "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
         "e96f66be976d82e60150baecff9906684aebb1ef181f67a7189ac78ea23b6c0e"
         "547f7690a0e2ddcd04d87dbc3490dc19b3b3052f7ff0538cb68afb369ba3a514",
         false, false},
        {"85e241a07d148b41e47d62c63f830dc7a6851a0b1f33ae4bb2f507fb6cffec40",
         "442aad9f089ad9e14647b1ef9099a1ff4798d78589e66f28eca69c11f582a623",
         "8ce5b96c8f26d0ab6c47958c9e68b937104cd36e13c33566acd2fe8d38aa1942"
         "7e71f98a473474f2f13f06f97c20d58cc3f54b8bd0d272f42b695dd7e89a8c22",
         false, false},
        {"9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
         "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "03be9678ac102edcd92b0210bb34d7428d12ffc5df5f37e359941266a4e35f0f",
         false, false},
        {"9bedc267423725d473888631ebf45988bad3db83851ee85c85e241a07d148b41",
         "f7badec5b8abeaf699583992219b7b223f1df3fbbea919844e3f7c554a43dd43",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
         "ca8c5b64cd208982aa38d4936621a4775aa233aa0505711d8fdcfdaa943d4908",
         false, false},
        {"e96b7021eb39c1a163b6da4e3093dcd3f21387da4cc4572be588fafae23c155b",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dc"
         "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
         false, false},
        {"39a591f5321bbe07fd5a23dc2f39d025d74526615746727ceefd6e82ae65c06f",
         "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff",
         "a9d55260f765261eb9b84e106f665e00b867287a761990d7135963ee0a7d59dc"
         "a5bb704786be79fc476f91d3f3f89b03984d8068dcf1bb7dfc6637b45450ac04",
         false, false},
    };
    // Each vector is checked two ways: verifyEd25519 must give libsodium's recorded answer, and
    // anything it accepts must also be marked valid under the standard. Any change in strictness,
    // in either direction, fails the test.
    for (std::size_t i = 0; i < std::size(vectors); ++i) {
        const Vector& v = vectors[i];
        const bool accepted =
            SignedNetworkRuleEnvelope::verifyEd25519(hexBytes(v.signature), hexBytes(v.message), hexBytes(v.publicKey));
        EXPECT_EQ(accepted, v.acceptedByLibsodium) << "vector " << i;
        EXPECT_TRUE(!accepted || v.validUnderRfc8032) << "vector " << i << " passes outside RFC 8032";
    }
}

// S >= L made from a valid signature: S + L verifies under the same equation
// if reduced, and must be refused.
TEST(Ed25519VerificationTest, ScalarNotReducedModuloTheGroupOrderIsRefused)
{
    const TestKeyPair keys = TestKeyPair::generate();
    const std::vector<unsigned char> message = {'r', 'u', 'l', 'e', 's'};
    std::vector<unsigned char> signature(crypto_sign_BYTES);
    // A fresh signature is made and first asserted to verify, so the refusals below come only from
    // the changes made to it.
    crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), keys.secretKey.data());
    ASSERT_TRUE(SignedNetworkRuleEnvelope::verifyEd25519(signature, message, keys.publicKey));

    // L = 2^252 + 27742317777372353535851937790883648493, little-endian.
    const std::vector<unsigned char> groupOrder =
        hexBytes("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    std::vector<unsigned char> unreduced = signature;
    unsigned carry = 0;
    // Adds L to S, the upper 32 bytes of the signature, one byte at a time in little-endian order
    // with carry. R, the lower 32 bytes, is untouched.
    for (std::size_t i = 0; i < 32; ++i) {
        const unsigned sum = unreduced[32 + i] + groupOrder[i] + carry;
        unreduced[32 + i] = static_cast<unsigned char>(sum & 0xFF);
        carry = sum >> 8;
    }
    ASSERT_EQ(carry, 0u);  // S < L, so S + L < 2^256
    // S + L reduces to the same value as S, so only a check that S lies below L can refuse this
    // signature.
    EXPECT_FALSE(SignedNetworkRuleEnvelope::verifyEd25519(unreduced, message, keys.publicKey));

    // A small-order public key (the identity) with S = 0 and R = identity
    // satisfies the equation for every message; it must be refused too.
    std::vector<unsigned char> identity(32, 0);
    // A single 1 in the lowest byte with all others zero is the little-endian encoding used as the
    // identity point.
    identity[0] = 1;
    std::vector<unsigned char> trivial(64, 0);
    // The same encoding serves as R in the signature's first 32 bytes, with S, the last 32, left
    // at zero.
    trivial[0] = 1;
    EXPECT_FALSE(SignedNetworkRuleEnvelope::verifyEd25519(trivial, message, identity));
}

}  // namespace
}  // namespace varnel
