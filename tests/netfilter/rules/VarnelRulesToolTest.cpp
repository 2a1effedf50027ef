// Runs the built varnel-rules tool: key pair, signing, checking, and the
// filter's own loader accepting what the tool signed.

#include <algorithm>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "RuleTestSupport.h"
#include "rules/NetworkBlocklist.h"
#include "rules/RulePublicKey.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

using Json = nlohmann::json;

// Drives the built rule tool as a separate process and checks its exit codes, its output and the
// files it leaves: keygen writes a key pair, sign turns a payload into a signed rule file, and
// verify reports the check that failed. run splits an argument string into argv and returns the
// exit status with both output streams. path and writePayload keep every file in one temporary
// directory per test, so names like secret.key and rules.json are shared among the calls of a
// test. The tests call keygen before sign and sign before verify. One test then feeds the signed
// file to NetworkBlocklist to show that the filter's loader accepts it.
struct ToolRun {
    int exitCode;
    std::string out;
    std::string err;
};

// Each test gets its own temporary directory, which is the member below, so files from one test
// never reach another.
class VarnelRulesToolTest : public ::testing::Test {
protected:
    // `arguments` are separated by spaces; an argument may be put in single
    // quotes (the temporary paths hold no spaces or quotes).
    ToolRun run(const std::string& arguments)
    {
        // The program path comes first, as argv[0], and each piece of `arguments` follows it.
        std::vector<std::string> argv{VARNEL_RULES_BINARY};
        std::size_t at = 0;
        while (at < arguments.size()) {
            // find returns npos after the last space, and capping at size makes the final piece
            // run to the end. For example, "verify 'd/x'" splits into "verify" and "'d/x'", and
            // the next step strips the quotes.
            const std::size_t end = std::min(arguments.find(' ', at), arguments.size());
            std::string argument = arguments.substr(at, end - at);
            if (argument.size() >= 2 && argument.front() == '\'' && argument.back() == '\'') {
                argument = argument.substr(1, argument.size() - 2);
            }
            // A doubled or trailing space gives an empty piece, which is dropped instead of being
            // passed as an empty argument.
            if (!argument.empty()) {
                argv.push_back(std::move(argument));
            }
            // After the last piece, end + 1 exceeds the size, which ends the loop.
            at = end + 1;
        }
        auto result = test::runProgram(argv);
        return {result.exitStatus, std::move(result.out), std::move(result.err)};
    }

    // The path is quoted so that run keeps it as one argument; run strips the quotes again.
    std::string path(const char* name) const { return "'" + (directory.path() / name).string() + "'"; }

    void writePayload(const Json& payload) { test::writeFile(directory.path() / "payload.json", payload.dump(2)); }

    Json payloadJson() const
    {
        // This is the payload that the tests sign. It has an upper-case domain, a non-ASCII domain
        // in UTF-8, an entry with a path, one IP address and an extra comment member. issuedAt
        // lies 60 seconds before the reference now and expiresAt lies 86400 seconds after it.
        return {{"schemaVersion", 1},
                {"version", 9},
                {"issuedAt", test::kNowReference - 60},
                {"expiresAt", test::kNowReference + 86400},
                {"domains",
                 {"Bad.Example",
                  "b\xC3\xBC"
                  "cher.example",
                  "path.example/x"}},
                {"ipAddresses", {"203.0.113.7"}},
                {"comment", "ignored"}};
    }

    // Signs the payload file and checks the result at the tests' "now".
    ToolRun signAndVerify(const std::string& publicKey)
    {
        ToolRun signing =
            run("sign --key " + path("secret.key") + " " + path("payload.json") + " -o " + path("rules.json"));
        // A failed signing is only reported here, and verify still runs, so the caller also sees
        // its message.
        EXPECT_EQ(signing.exitCode, 0) << signing.err;
        // --now pins the check to the tests' fixed time, so the expiry decision does not follow
        // the real clock.
        return run("verify --public-key " + publicKey + " " + path("rules.json") + " --now " +
                   std::to_string(static_cast<long long>(test::kNowUnix)));
    }

    test::TemporaryDirectory directory;
};

TEST_F(VarnelRulesToolTest, KeygenWritesAPrivateSecretKeyAndTheBuildSetting)
{
    const mode_t previous = ::umask(0);  // the secret key must not follow a permissive umask
    const ToolRun keygen = run("keygen " + path("secret.key") + " " + path("public.key"));
    ::umask(previous);
    // The umask is restored before any assertion can end the test early.
    ASSERT_EQ(keygen.exitCode, 0) << keygen.err;
    // With a umask of 0, a mode of 0600 can only come from the tool restricting the file itself.
    EXPECT_EQ(test::permissionsOf(directory.path() / "secret.key"), 0600u);

    const std::string publicHex = test::readFile(directory.path() / "public.key");
    // The first 64 bytes are the key in hex. Only they are parsed and compared, and the 65th byte
    // is left unchecked.
    ASSERT_EQ(publicHex.size(), 65u);
    EXPECT_TRUE(parsePublicKeyHex(publicHex.substr(0, 64)));
    // keygen prints the compile definition that builds this same key into the filter.
    EXPECT_NE(keygen.out.find("-DVARNEL_RULE_PUBLIC_KEY=" + publicHex.substr(0, 64)), std::string::npos);
    // Only the length of the secret key file is pinned, never its content.
    EXPECT_EQ(test::readFile(directory.path() / "secret.key").size(), 129u);

    // An existing secret key is never replaced, nor written over by the
    // public key or a signed rule file.
    const std::string before = test::readFile(directory.path() / "secret.key");
    // The second keygen targets the existing secret key path and must fail.
    EXPECT_NE(run("keygen " + path("secret.key") + " " + path("other.key")).exitCode, 0);
    writePayload(payloadJson());
    // Signing with the output set to the secret key must fail as well. The byte comparison below
    // confirms that neither refused call touched the file.
    EXPECT_NE(
        run("sign --key " + path("secret.key") + " " + path("payload.json") + " -o " + path("secret.key")).exitCode, 0);
    EXPECT_EQ(test::readFile(directory.path() / "secret.key"), before);

    // Both halves in one file would lose the secret: refused, nothing left behind.
    EXPECT_NE(run("keygen " + path("same.key") + " " + path("same.key")).exitCode, 0);
    // The refusal leaves no half-written file behind.
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "same.key"));
}

TEST_F(VarnelRulesToolTest, SignedFileVerifiesAndIsAcceptedByTheFilter)
{
    ASSERT_EQ(run("keygen " + path("secret.key") + " " + path("public.key")).exitCode, 0);
    writePayload(payloadJson());
    const std::string publicHex = test::readFile(directory.path() / "public.key").substr(0, 64);

    // A temporary that a killed run left beside the output goes with the
    // next run; other files stay.
    test::writeFile(directory.path() / ".rules.json.Kill3d", "{\"payload\":");
    test::writeFile(directory.path() / ".rules.json.note", "not a temporary");
    const ToolRun byFile = signAndVerify(path("public.key"));
    EXPECT_EQ(byFile.exitCode, 0) << byFile.out << byFile.err;
    // rfind at position 0 checks that the output starts with this text.
    EXPECT_EQ(byFile.out.rfind("valid: rule version 9", 0), 0u) << byFile.out;
    EXPECT_FALSE(std::filesystem::exists(directory.path() / ".rules.json.Kill3d"));
    EXPECT_TRUE(std::filesystem::exists(directory.path() / ".rules.json.note"));
    // The public key can also be given as the hex text itself instead of a file path.
    EXPECT_EQ(run("verify --public-key " + publicHex + " " + path("rules.json") + " --now " +
                  std::to_string(static_cast<long long>(test::kNowUnix)))
                  .exitCode,
              0);

    // The expiry is printed in whole seconds since 1970, in full however
    // far away it lies.
    struct ExpiryCase {
        double expiresAt;
        const char* printed;
    };
    const ExpiryCase expiries[] = {
        {test::kNowReference + 86400.75, "expires at 1778393600 (seconds since 1970)"},
        {1e20, "expires at 100000000000978305024 (seconds since 1970)"},
        {1e300, nullptr},
    };
    // Each case signs again with a changed expiresAt and verifies again. Each expiry lies after
    // now, so verify must still succeed.
    for (const auto& expiry : expiries) {
        Json payload = payloadJson();
        payload["expiresAt"] = expiry.expiresAt;
        writePayload(payload);
        const ToolRun verified = signAndVerify(path("public.key"));
        EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
        if (expiry.printed != nullptr) {
            EXPECT_NE(verified.out.find(expiry.printed), std::string::npos) << verified.out;
        } else {
            // 301 digits, no sign, no exponent.
            const std::size_t at = verified.out.find("expires at ") + 11;
            // A value printed in exponent form would stop at its 'e' or '+' long before 301
            // digits.
            EXPECT_EQ(verified.out.find_first_not_of("0123456789", at), at + 301) << verified.out;
        }
    }
    // The loop left the 1e300 payload in rules.json, so the standard payload is signed again for
    // the loader.
    writePayload(payloadJson());
    ASSERT_EQ(signAndVerify(path("public.key")).exitCode, 0);

    ManualClock clock(test::kNowUnix);
    auto sink = std::make_shared<CapturingLogSink>();
    const auto key = *parsePublicKeyHex(publicHex);
    // The filter loads rules.json with the raw key bytes, a manual clock set to the same now, and
    // a sink that captures its log.
    auto blocklist = NetworkBlocklist::create({directory.path() / "rules.json", {key.begin(), key.end()}, clock, sink});
    // Exactly one message is expected, so the load logged no warning.
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"NetworkBlocklist: loaded signed rule version 9"});
    // The payload lists "Bad.Example", so this match ignores case and covers a subdomain.
    EXPECT_TRUE(blocklist->isBlocked("www.bad.example"));
    EXPECT_TRUE(
        blocklist->isBlocked("b\xC3\xBC"
                             "cher.example"));
    EXPECT_TRUE(blocklist->isBlocked("203.0.113.7"));
}

TEST_F(VarnelRulesToolTest, VerifySaysWhichCheckFailed)
{
    ASSERT_EQ(run("keygen " + path("secret.key") + " " + path("public.key")).exitCode, 0);
    ASSERT_EQ(run("keygen " + path("other.secret") + " " + path("other.public")).exitCode, 0);
    writePayload(payloadJson());
    ASSERT_EQ(signAndVerify(path("public.key")).exitCode, 0);
    const Json signedRules = Json::parse(test::readFile(directory.path() / "rules.json"));
    const std::string now = " --now " + std::to_string(static_cast<long long>(test::kNowUnix));

    // Each variant starts from the validly signed file and keeps its signature, so any edit to the
    // payload invalidates that signature.
    auto variant = [&](auto change) {
        Json changed = signedRules;
        change(changed);
        return changed.dump();
    };
    auto signatureOfLength = [&](std::size_t length) {
        // Bytes of value 7 encode as valid Base64, which leaves the length check as the only one
        // that can reject this signature.
        return variant([&](Json& f) { f["signature"] = test::base64(std::vector<unsigned char>(length, 7)); });
    };
    struct Case {
        std::string text;
        std::string keyFile;
        std::string extra;
        std::string expected;
    };
    // Several variants edit the signed payload and still expect a message other than "signature
    // invalid", so those checks are reported ahead of the signature check.
    const Case cases[] = {
        {"{\"payload\"", "public.key", now, "invalid: not JSON"},
        {signedRules.dump() + std::string("\0junk", 5), "public.key", now, "invalid: not JSON"},
        {variant([](Json& f) { f["payload"].erase("domains"); }), "public.key", now,
         "invalid: member payload.domains missing"},
        {variant([](Json& f) { f["payload"]["version"] = nullptr; }), "public.key", now,
         "invalid: member payload.version has the wrong type"},
        {variant([](Json& f) { f["signature"] = "abc"; }), "public.key", now,
         "invalid: signature is not strict standard Base64"},
        {signatureOfLength(63), "public.key", now, "invalid: signature length is not 64 bytes"},
        {variant([](Json& f) { f["payload"]["domains"][0] = "good.example"; }), "public.key", now,
         "invalid: signature invalid"},
        {signedRules.dump(), "other.public", now, "invalid: signature invalid"},
        {variant([](Json& f) { f["payload"]["schemaVersion"] = 2; }), "public.key", now,
         "invalid: schema version 2 is not 1"},
        {signedRules.dump(), "public.key", " --now " + std::to_string(static_cast<long long>(test::kNowUnix + 86400)),
         "invalid: expired"},
    };
    for (const auto& c : cases) {
        test::writeFile(directory.path() / "candidate.json", c.text);
        const ToolRun verify =
            run("verify --public-key " + path(c.keyFile.c_str()) + " " + path("candidate.json") + c.extra);
        // A failed check exits with 1, which differs from the 2 of an unknown command.
        EXPECT_EQ(verify.exitCode, 1) << c.expected;
        // The output must begin with the expected message.
        EXPECT_EQ(verify.out.rfind(c.expected, 0), 0u) << verify.out << " expected " << c.expected;
    }
}

TEST_F(VarnelRulesToolTest, SignRefusesPayloadsTheFilterCouldNotRead)
{
    ASSERT_EQ(run("keygen " + path("secret.key") + " " + path("public.key")).exitCode, 0);
    Json payload = payloadJson();
    // Without expiresAt the filter could not read the file, so sign must refuse it and name the
    // missing member.
    payload.erase("expiresAt");
    writePayload(payload);
    const ToolRun signing = run("sign --key " + path("secret.key") + " " + path("payload.json"));
    EXPECT_NE(signing.exitCode, 0);
    EXPECT_NE(signing.err.find("member expiresAt missing"), std::string::npos) << signing.err;

    // A payload followed by a NUL byte is not one JSON text.
    test::writeFile(directory.path() / "payload.json", payloadJson().dump() + std::string("\0junk", 5));
    const ToolRun withNul = run("sign --key " + path("secret.key") + " " + path("payload.json"));
    EXPECT_NE(withNul.exitCode, 0);
    EXPECT_NE(withNul.err.find("not JSON"), std::string::npos) << withNul.err;
    // Nothing reaches standard output when signing fails.
    EXPECT_EQ(withNul.out, "");

    // A copy of the public key saved under a secret key's name must be rejected as a signing key.
    test::writeFile(directory.path() / "public-as-secret.key", test::readFile(directory.path() / "public.key"));
    writePayload(payloadJson());
    EXPECT_NE(run("sign --key " + path("public-as-secret.key") + " " + path("payload.json")).exitCode, 0);
    // An unknown command exits with 2.
    EXPECT_EQ(run("frobnicate").exitCode, 2);
}

}  // namespace
}  // namespace varnel
