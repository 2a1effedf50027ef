// varnel-rules: issues and checks signed rule files for the network filter.
//
//   varnel-rules keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
//   varnel-rules sign --key SECRET_KEY_FILE PAYLOAD.json [-o OUT]
//   varnel-rules verify --public-key HEX_OR_FILE ENVELOPE.json [--now SECONDS_SINCE_1970]
//
// The signature covers the canonical encoding of the payload as the filter
// decodes it, not the text of the file, so signing goes through the same
// decoder and encoder as the filter's own check.

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <sodium.h>

#include "platform/Clock.h"
#include "platform/FileIO.h"
#include "platform/TimeBase.h"
#include "rules/CanonicalPayloadEncoder.h"
#include "rules/NetworkRulePayload.h"
#include "rules/RulePublicKey.h"
#include "rules/SignedNetworkRuleEnvelope.h"
#include "rules/SignedRuleCheck.h"
#include "text/Hex.h"

namespace {

using namespace varnel;

// Exit status 1 is returned only by verify, when the envelope check does not accept the file;
// usage() and fail() both return 2, so every other error, including unreadable files and bad keys,
// also ends with 2.
constexpr int kExitInvalid = 1;
constexpr int kExitUsage = 2;

// usage() prints this to standard error for a malformed command line; --help or -h prints it to
// standard output and exits with 0.
const char* const kUsage =
    "usage:\n"
    "  varnel-rules keygen SECRET_KEY_FILE PUBLIC_KEY_FILE\n"
    "  varnel-rules sign --key SECRET_KEY_FILE PAYLOAD.json [-o OUT]\n"
    "  varnel-rules verify --public-key HEX_OR_FILE ENVELOPE.json [--now SECONDS_SINCE_1970]\n"
    "  varnel-rules --version\n";

// Returning the usage status lets every caller end with a single `return usage();`.
int usage()
{
    std::cerr << kUsage;
    return kExitUsage;
}

// The message goes to standard error behind the tool's name and must carry its own context, such
// as the path that failed; the result is always exit status 2.
int fail(const std::string& message)
{
    std::cerr << "varnel-rules: " << message << "\n";
    return kExitUsage;
}

// sodium_bin2hex writes 2*size lowercase digits followed by a terminating NUL, hence the buffer of
// size*2+1; popping the NUL leaves exactly the digits, for example 64 for a 32-byte public key.
std::string toHex(const unsigned char* bytes, std::size_t size)
{
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), bytes, size);
    hex.pop_back();
    return hex;
}

// Strips white space as std::isspace sees it from both ends, so a key file ending in the newline
// keygen writes still parses; the unsigned char cast keeps bytes from 0x80 up from reaching
// isspace as negative values.
std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

// The hex text is accepted only when it decodes to exactly expectedSize bytes; a wrong length
// gives nothing, the same as text parseHexBytes rejects.
std::optional<std::vector<unsigned char>> fromHex(std::string_view hex, std::size_t expectedSize)
{
    auto bytes = parseHexBytes(hex);
    if (!bytes || bytes->size() != expectedSize) {
        return std::nullopt;
    }
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// Any read failure becomes an empty optional, so callers can report only the path, not the reason.
std::optional<std::string> readText(const std::string& path)
{
    ReadResult read = readWholeFile(path);
    return std::move(read.bytes);
}

// Creates `path` with mode 0600 from the first moment (never wider, whatever
// the umask), refusing to replace an existing file.
bool writeSecretFile(const std::string& path, std::string_view text)
{
    // With O_CREAT, O_EXCL makes open fail when the path already exists, even as a symlink; the
    // 0600 creation mode can still be narrowed by the umask, which fchmod then overrides.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    // write may store fewer bytes than asked, so the loop runs until every byte is written; EINTR
    // retries, while any other error or a zero-byte write ends the loop as a failure.
    while (ok && written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            written += static_cast<std::size_t>(n);
        }
    }
    // fsync and close run even after a failed write so the descriptor is closed either way; each
    // call stands before `&& ok` so that a failure never skips it.
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // A partial or unsynced secret file is removed, so a later keygen on the same path can create
    // it.
    if (!ok) {
        ::unlink(path.c_str());
    }
    return ok;
}

int keygen(const std::vector<std::string>& args)
{
    if (args.size() != 2) {
        return usage();
    }
    const std::string& secretPath = args[0];
    const std::string& publicPath = args[1];
    // lexically_normal only catches two spellings of one path, such as "a/./k" and "a/k"; links or
    // other names of the same file are caught further down by std::filesystem::equivalent, once
    // the secret file exists.
    if (std::filesystem::path(secretPath).lexically_normal() == std::filesystem::path(publicPath).lexically_normal()) {
        return fail("the secret and the public key need two different files");
    }
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    // The libsodium Ed25519 pair: a 32-byte public key and a 64-byte secret key, written as 128
    // hex digits.
    crypto_sign_keypair(publicKey, secretKey);
    std::string secretHex = toHex(secretKey, sizeof secretKey) + "\n";
    // Each copy of the secret, first the raw bytes and then the hex text, is wiped as soon as it
    // is no longer needed.
    sodium_memzero(secretKey, sizeof secretKey);
    const bool secretWritten = writeSecretFile(secretPath, secretHex);
    sodium_memzero(secretHex.data(), secretHex.size());
    if (!secretWritten) {
        // The path must not exist yet, since O_EXCL refuses an existing one.
        return fail("cannot create " + secretPath + " (it must not exist yet): " + std::strerror(errno));
    }
    const std::string publicHex = toHex(publicKey, sizeof publicKey);
    // What an earlier run killed while writing left behind.
    removeStaleTemporaries(publicPath, SystemClock().now());
    // Writing the public key must not replace the secret one (two names of
    // one file), and a half-made pair is no use: on failure neither stays.
    std::error_code ignored;
    // The error_code form returns false instead of throwing when a path cannot be examined; true
    // means both names reach the file just written with the secret key.
    if (std::filesystem::equivalent(secretPath, publicPath, ignored) ||
        !writeFileAtomically(publicPath, publicHex + "\n", 0644)) {
        ::unlink(secretPath.c_str());
        return fail("cannot write " + publicPath);
    }
    std::cout << "public key: " << publicHex << "\n"
              << "build the filter with: cmake --preset default -DVARNEL_RULE_PUBLIC_KEY=" << publicHex << "\n";
    return 0;
}

// Each failure becomes a one-line reason; missingMember and wrongType name the member concerned,
// and `none` falls through to "valid".
std::string describeDecodeError(const RuleDecodeError& error)
{
    switch (error.failure) {
    case RuleDecodeFailure::notJson: return "not JSON (or not UTF-8)";
    case RuleDecodeFailure::notObject: return "not a JSON object";
    case RuleDecodeFailure::missingMember: return "member " + error.member + " missing";
    case RuleDecodeFailure::wrongType: return "member " + error.member + " has the wrong type";
    case RuleDecodeFailure::badBase64: return "signature is not strict standard Base64";
    case RuleDecodeFailure::none: break;
    }
    return "valid";
}

int sign(const std::vector<std::string>& args)
{
    std::optional<std::string> keyPath;
    std::optional<std::string> payloadPath;
    std::optional<std::string> outPath;
    // Options may come in any order; the single non-option argument is the payload, and a second
    // one, an unknown option or an option lacking its value is a usage error.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--key" && i + 1 < args.size()) {
            keyPath = args[++i];
        } else if (args[i] == "-o" && i + 1 < args.size()) {
            outPath = args[++i];
        } else if (!payloadPath && !args[i].starts_with("-")) {
            payloadPath = args[i];
        } else {
            return usage();
        }
    }
    if (!keyPath || !payloadPath) {
        return usage();
    }
    auto keyText = readText(*keyPath);
    if (!keyText) {
        return fail("cannot read " + *keyPath);
    }
    // A 64-byte secret key is 128 hex digits; trimming removes the trailing newline keygen writes.
    auto secretKey = fromHex(trimmed(*keyText), crypto_sign_SECRETKEYBYTES);
    // The hex text is wiped right after decoding, whether or not it held a valid key; from here
    // every early return also wipes secretKey.
    sodium_memzero(keyText->data(), keyText->size());
    if (!secretKey) {
        return fail(*keyPath + " does not hold a secret key (128 hex digits, as written by keygen)");
    }
    // The public half stored in the secret key is used while signing; a key
    // whose halves do not belong together would sign with a wrong key.
    unsigned char seed[crypto_sign_SEEDBYTES];
    unsigned char derivedPublic[crypto_sign_PUBLICKEYBYTES];
    unsigned char derivedSecret[crypto_sign_SECRETKEYBYTES];
    // The 32-byte seed at the start of the secret key is expanded again; a regenerated key that
    // differs from the stored one shows that the stored public half does not belong to the seed,
    // and sodium_memcmp compares without leaking where they differ.
    crypto_sign_ed25519_sk_to_seed(seed, secretKey->data());
    crypto_sign_seed_keypair(derivedPublic, derivedSecret, seed);
    const bool consistent = sodium_memcmp(derivedSecret, secretKey->data(), sizeof derivedSecret) == 0;
    sodium_memzero(seed, sizeof seed);
    sodium_memzero(derivedSecret, sizeof derivedSecret);
    if (!consistent) {
        sodium_memzero(secretKey->data(), secretKey->size());
        return fail(*keyPath + " is not a consistent Ed25519 secret key");
    }

    auto payloadText = readText(*payloadPath);
    if (!payloadText) {
        sodium_memzero(secretKey->data(), secretKey->size());
        return fail("cannot read " + *payloadPath);
    }
    // On failure, the decoder's error names the reason and, where it applies, the member.
    PayloadDecoding decoding = decodeNetworkRulePayload(*payloadText);
    if (!decoding.payload) {
        sodium_memzero(secretKey->data(), secretKey->size());
        return fail(*payloadPath + ": " + describeDecodeError(decoding.error));
    }
    SignedNetworkRuleEnvelope envelope{std::move(*decoding.payload), {}};
    // An empty result here is reported as a date that is not a finite number.
    const auto canonical = canonicalPayloadEncoder.encode(envelope.payload);
    if (!canonical) {
        sodium_memzero(secretKey->data(), secretKey->size());
        return fail(*payloadPath + ": a date is not a finite number");
    }
    // crypto_sign_detached writes a crypto_sign_BYTES (64-byte) signature over the canonical bytes
    // straight into the envelope; the secret key is wiped immediately afterwards.
    envelope.signature.resize(crypto_sign_BYTES);
    crypto_sign_detached(envelope.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(canonical->data()),
                         canonical->size(), secretKey->data());
    sodium_memzero(secretKey->data(), secretKey->size());

    const std::string text = envelope.fileText() + "\n";
    // The written file must decode back to what was signed.
    const auto reread = SignedNetworkRuleEnvelope::decode(text);
    // The check uses derivedPublic, the public key regenerated from the seed, so a file whose
    // bytes would not verify against the key is never written.
    if (!reread.envelope || !reread.envelope->hasValidSignature(derivedPublic)) {
        return fail("internal error: the signed file does not verify");
    }
    // These are warnings only: the file is still produced.
    if (envelope.payload.schemaVersion != 1) {
        std::cerr << "varnel-rules: warning: schemaVersion is " << envelope.payload.schemaVersion
                  << "; the filter accepts only 1\n";
    }
    // The negated comparison also warns when expiresAt is NaN, because every comparison with NaN
    // is false.
    if (!(envelope.payload.expiresAt > referenceSecondsFromUnix(SystemClock().now()))) {
        std::cerr << "varnel-rules: warning: expiresAt has already passed; the filter will reject this file\n";
    }
    if (!outPath) {
        std::cout << text;
        // Without -o the text goes to standard output; a failed flush there is still an error.
        return std::cout.flush() ? 0 : fail("cannot write the output");
    }
    std::error_code ignored;
    // Refuses an output path that is another name for the secret key file.
    if (std::filesystem::equivalent(*outPath, *keyPath, ignored)) {
        return fail("refusing to write the rule file over the secret key " + *keyPath);
    }
    // What an earlier run killed while writing left behind.
    removeStaleTemporaries(*outPath, SystemClock().now());
    if (!writeFileAtomically(*outPath, text, 0644)) {
        return fail("cannot write " + *outPath);
    }
    return 0;
}

// Whole seconds of a date, written out in full: a rule file may carry dates
// far beyond the range of any integer type, and converting such a value to
// one is undefined.
std::string wholeSecondsText(double seconds)
{
    // The largest finite double, about 1.8e308, has 309 integer digits; with precision 0 and fixed
    // format no fraction is written, so a sign and all digits fit in 400 bytes.
    char text[400];  // the largest double has 309 digits
    // floor makes the value whole seconds: 1700000000.9 prints as 1700000000 and -0.5 as -1.
    const auto result = std::to_chars(text, text + sizeof text, std::floor(seconds), std::chars_format::fixed, 0);
    if (result.ec != std::errc()) {
        return "(out of range)";
    }
    return std::string(text, result.ptr);
}

int verify(const std::vector<std::string>& args)
{
    std::optional<std::string> keyArgument;
    std::optional<std::string> envelopePath;
    std::optional<double> now;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--public-key" && i + 1 < args.size()) {
            keyArgument = args[++i];
        } else if (args[i] == "--now" && i + 1 < args.size()) {
            const std::string& text = args[++i];
            double value = 0;
            const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
            // The whole argument must be consumed and the value finite, so "12abc", "inf" and
            // "nan" are all rejected.
            if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value)) {
                return fail("--now takes a number of seconds since 1970");
            }
            now = value;
        } else if (!envelopePath && !args[i].starts_with("-")) {
            envelopePath = args[i];
        } else {
            return usage();
        }
    }
    if (!keyArgument || !envelopePath) {
        return usage();
    }
    // The argument is tried first as the hex key itself; only when that fails is it read as a path
    // whose trimmed content must be the hex key.
    auto key = parsePublicKeyHex(*keyArgument);
    if (!key) {
        auto keyText = readText(*keyArgument);
        if (!keyText) {
            return fail(*keyArgument + " is neither 64 hex digits nor a readable key file");
        }
        key = parsePublicKeyHex(trimmed(*keyText));
        if (!key) {
            return fail(*keyArgument + " does not hold a public key (64 hex digits)");
        }
    }
    auto envelopeText = readText(*envelopePath);
    if (!envelopeText) {
        return fail("cannot read " + *envelopePath);
    }
    const SystemClock systemClock;
    // Both clocks live until the function returns, so the reference chosen below stays valid; the
    // 0 default is never used because fixedClock is picked only when --now was given.
    const ManualClock fixedClock(now.value_or(0));
    const Clock& clock = now ? static_cast<const Clock&>(fixedClock) : systemClock;
    const SignedRuleCheck check = checkSignedRules(*envelopeText, *key, clock);
    // Any status other than accepted prints its reason to standard output and gives exit status 1,
    // so scripts can tell a rejected file from a usage or read error (2).
    if (check.status != SignedRuleStatus::accepted) {
        std::cout << "invalid: " << describeSignedRuleCheck(check) << "\n";
        return kExitInvalid;
    }
    // expiresAt is converted back to seconds since 1970 before printing.
    std::cout << "valid: rule version " << check.payload->version << ", " << check.payload->domains.size()
              << " domains, " << check.payload->ipAddresses.size() << " addresses, expires at "
              << wholeSecondsText(unixSecondsFromReference(check.payload->expiresAt)) << " (seconds since 1970)\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    // sodium_init must succeed before any other libsodium call, and it returns a negative value on
    // failure.
    if (sodium_init() < 0) {
        return fail("libsodium cannot be initialised");
    }
    if (argc < 2) {
        return usage();
    }
    const std::string_view command = argv[1];
    // Everything after the command word goes to the subcommand, which parses its own options.
    const std::vector<std::string> args(argv + 2, argv + argc);
    if (command == "keygen") {
        return keygen(args);
    }
    if (command == "sign") {
        return sign(args);
    }
    if (command == "verify") {
        return verify(args);
    }
    if (command == "--version") {
        std::cout << "varnel-rules " << VARNEL_VERSION << "\n";
        return 0;
    }
    if (command == "--help" || command == "-h") {
        std::cout << kUsage;
        return 0;
    }
    return usage();
}
