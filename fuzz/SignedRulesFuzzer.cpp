// A rule file's content through the acceptance checks, with one fixed key and
// one fixed clock. Random bytes almost never carry a valid signature, so what
// decodes is also signed again with the fixed key: that re-issued file must be
// accepted whenever its dates allow, and its rules must behave as a blocklist.
// Input holding a NUL byte is never accepted, nor even decoded: no JSON text
// holds one, so neither does a rule file, and the re-issued file followed by
// a NUL byte and the rest of the input is refused as well.

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "FuzzCheck.h"
#include "platform/Clock.h"
#include "platform/TimeBase.h"
#include "host/NormalizeHost.h"
#include "rules/CanonicalPayloadEncoder.h"
#include "rules/NetworkBlocklist.h"
#include "rules/SignedNetworkRuleEnvelope.h"
#include "rules/SignedRuleCheck.h"

namespace {

using namespace varnel;

// The seed corpus under fuzz/corpus/SignedRulesFuzzer/ is signed by the key
// pair made from this seed, and its files expire after this clock's time.
constexpr double kNowUnix = 1.75e9;

struct FixedKeys {
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> publicKey{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secretKey{};

    FixedKeys()
    {
        FUZZ_CHECK(sodium_init() >= 0);
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        seed.fill(0x5a);
        crypto_sign_seed_keypair(publicKey.data(), secretKey.data(), seed.data());
    }
};

const FixedKeys& keys()
{
    static const FixedKeys fixed;
    return fixed;
}

// The listing rule spelt out: the host as a listed address, or the host or
// one of its parents (two labels at least) as a listed domain.
bool listedByPlainWalk(const NetworkBlocklist& blocklist, std::string_view host)
{
    if (blocklist.blockedIPs().contains(host)) {
        return true;
    }
    std::string_view candidate = host;
    for (std::size_t dot = candidate.find('.'); dot != std::string_view::npos; dot = candidate.find('.')) {
        if (blocklist.blockedDomains().contains(candidate)) {
            return true;
        }
        candidate.remove_prefix(dot + 1);
    }
    return false;
}

void checkBlocklist(const NetworkRulePayload& payload)
{
    NetworkBlocklist blocklist;
    blocklist.applyRules(payload);
    std::vector<std::string> hosts;
    for (const auto& domain : payload.domains) {
        if (auto host = normalizeHost(domain)) {
            if (host->find('.') != std::string::npos) {
                FUZZ_CHECK(blocklist.isBlocked(*host));
                FUZZ_CHECK(blocklist.isBlocked("a." + *host));
            }
            hosts.push_back("b." + *host);
            hosts.push_back(host->substr(1));
        }
        hosts.push_back(domain);
    }
    for (const auto& address : payload.ipAddresses) {
        hosts.push_back(address);
    }
    for (const auto& host : hosts) {
        // The one-pass lookup agrees with a plain walk over the host and its parents.
        FUZZ_CHECK(blocklist.isBlocked(host) == listedByPlainWalk(blocklist, host));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view fileBytes(reinterpret_cast<const char*>(data), size);
    const ManualClock clock(kNowUnix);
    const SignedRuleCheck check = checkSignedRules(fileBytes, keys().publicKey, clock);
    FUZZ_CHECK(!describeSignedRuleCheck(check).empty());

    EnvelopeDecoding decoding = SignedNetworkRuleEnvelope::decode(fileBytes);
    FUZZ_CHECK(decoding.envelope.has_value() == check.payload.has_value());
    const bool holdsNul = fileBytes.find('\0') != std::string_view::npos;
    if (holdsNul) {
        FUZZ_CHECK(check.status == SignedRuleStatus::notJson);
        FUZZ_CHECK(!decoding.envelope);
    }
    if (!decoding.envelope) {
        return 0;
    }
    SignedNetworkRuleEnvelope& envelope = *decoding.envelope;
    FUZZ_CHECK(envelope.payload == *check.payload);

    // What an issuer writes reads back as the same envelope.
    const EnvelopeDecoding reread = SignedNetworkRuleEnvelope::decode(envelope.fileText());
    FUZZ_CHECK(reread.envelope.has_value());
    FUZZ_CHECK(reread.envelope->payload == envelope.payload);
    FUZZ_CHECK(reread.envelope->signature == envelope.signature);

    const auto canonical = canonicalPayloadEncoder.encode(envelope.payload);
    if (!canonical) {
        return 0;
    }
    envelope.signature.assign(crypto_sign_BYTES, 0);
    crypto_sign_detached(envelope.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(canonical->data()),
                         canonical->size(), keys().secretKey.data());
    const std::string reissuedText = envelope.fileText();
    const SignedRuleCheck reissued = checkSignedRules(reissuedText, keys().publicKey, clock);
    const bool datesAllow =
        envelope.payload.schemaVersion == 1 && envelope.payload.expiresAt > referenceSecondsFromUnix(kNowUnix);
    FUZZ_CHECK((reissued.status == SignedRuleStatus::accepted) == datesAllow);
    std::string withNul = reissuedText;
    withNul.push_back('\0');
    withNul.append(fileBytes);
    FUZZ_CHECK(checkSignedRules(withNul, keys().publicKey, clock).status == SignedRuleStatus::notJson);
    if (reissued.status == SignedRuleStatus::accepted) {
        checkBlocklist(*reissued.payload);
    }
    return 0;
}
