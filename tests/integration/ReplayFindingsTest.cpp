// The real varnel-netfilter replay with the phishing heuristics and a signed
// rule file issued by the real varnel-rules tool.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/TestSupport.h"

namespace varnel {
namespace {

using Json = nlohmann::json;

// Both programs come from macros set at build time.
const std::string netfilter = VARNEL_NETFILTER_BINARY;
const std::string rulesTool = VARNEL_RULES_BINARY;

// The replay start, in Unix seconds, matching the --start passed to the program.
constexpr double kStartUnix = 1'800'000'000;
// The same instant moved back by 978307200 seconds; issuedAt and expiresAt in the rule payload are
// counted on this scale, so an expiresAt equal to kStartReference means the rules expire exactly
// at the replay start.
constexpr double kStartReference = kStartUnix - 978307200;

// The application number keeps each flow's auditToken and signingIdentifier distinct, and it keeps
// the token an even number of hex digits: application 1 gives "0a0b11", six digits, while 90 or
// more would give an odd count.
Json flow(const std::string& host, int port, int application)
{
    return {{"type", "flow"},
            {"remoteHostname", host},
            {"remoteEndpoint", {{"host", "192.0.2.9"}, {"port", port}}},
            {"auditToken", "0a0b" + std::to_string(10 + application)},
            {"signingIdentifier", "org.example.app" + std::to_string(application)}};
}

// Turns protection on every time; only blocking varies, and that decides whether a known threat
// becomes an enforcement candidate.
Json configure(bool blocking)
{
    return {{"type", "configure"},
            {"vendorConfiguration",
             {{"configurationVersion", 5}, {"protectionEnabled", true}, {"blockingEnabled", blocking}}}};
}

class ReplayFindingsTest : public ::testing::Test {
protected:
    std::filesystem::path data() const { return directory.path() / "data"; }

    // Every call rewrites flows.jsonl with one dumped JSON object per line, so earlier calls leave
    // no lines behind.
    test::ProgramResult replay(const std::vector<Json>& lines, std::vector<std::string> extra = {})
    {
        std::string text;
        for (const auto& line : lines) {
            text += line.dump() + "\n";
        }
        const auto file = directory.path() / "flows.jsonl";
        test::writeFile(file, text);
        std::vector<std::string> argv{netfilter, "replay", "--data-dir", data().string(), "--start", "1800000000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back(file.string());
        return test::runProgram(argv);
    }

    // Event reasons by application, newest first.
    std::vector<std::pair<std::string, std::string>> findings() const
    {
        std::vector<std::pair<std::string, std::string>> result;
        // Takes the reason as a string and puts "-" where an event has no appIdentifier; nlohmann
        // throws if the file's text is not valid JSON.
        for (const auto& event : Json::parse(test::readFile(data() / "network-block-events.json"))) {
            result.emplace_back(event.value("appIdentifier", "-"), event["reason"].get<std::string>());
        }
        return result;
    }

    // Makes a key pair, signs a rule file with `expiresAt` into the data
    // directory and returns the public key.
    std::string issueRules(double expiresAt)
    {
        // A test may call issueRules more than once, so key files left by the previous call are
        // deleted before keygen writes new ones.
        const auto secret = directory.path() / "secret.key";
        const auto publicKey = directory.path() / "public.key";
        std::filesystem::remove(secret);
        std::filesystem::remove(publicKey);
        EXPECT_EQ(test::runProgram({rulesTool, "keygen", secret.string(), publicKey.string()}).exitStatus, 0);
        // Version 7 is the number the load message is checked for, and issuedAt is one hour (3600
        // s) before the replay start.
        const Json payload = {{"schemaVersion", 1},
                              {"version", 7},
                              {"issuedAt", kStartReference - 3600},
                              {"expiresAt", expiresAt},
                              {"domains", {"threat.example"}},
                              {"ipAddresses", {"198.51.100.7"}}};
        test::writeFile(directory.path() / "payload.json", payload.dump());
        // The signed file is written straight into the data directory, which may not exist yet.
        std::filesystem::create_directories(data());
        auto signing =
            test::runProgram({rulesTool, "sign", "--key", secret.string(), (directory.path() / "payload.json").string(),
                              "-o", (data() / "network-rules-v1.json").string()});
        EXPECT_EQ(signing.exitStatus, 0) << signing.err;
        std::string key = test::readFile(publicKey);
        // Trailing whitespace such as a final newline is stripped, so the key can be passed as one
        // command-line value.
        while (!key.empty() && std::isspace(static_cast<unsigned char>(key.back()))) {
            key.pop_back();
        }
        return key;
    }

    test::TemporaryDirectory directory;
};

TEST_F(ReplayFindingsTest, PhishingHostsAreReportedAndNeutralOnesAreNot)
{
    auto result = replay({
        configure(false),
        flow("www.paypa1.com", 443, 1),                    // look-alike of a brand
        flow("secure-login-apple.xyz", 443, 2),            // brand next to a lure word
        flow("a.b.varnel-phishing-test.invalid", 443, 3),  // on the exact list, any depth
        flow("www.debian.org", 443, 4),
        flow("news.bbc.co.uk", 443, 5),
        flow("paypal.com", 443, 6),
    });
    // The three neutral hosts, including the real brand domain paypal.com, must produce no event
    // at all.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Newest first, so the reasons appear in the reverse of the order in which the flows came.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"org.example.app3", "scamGuardian"},
        {"org.example.app2", "scamGuardian"},
        {"org.example.app1", "scamGuardian"},
    };
    EXPECT_EQ(findings(), expected);
}

TEST_F(ReplayFindingsTest, SignedRulesGiveKnownThreatsAndEnforcementCandidatesAreOnlyLogged)
{
    // The rules stay valid for one day (86400 s) after the start.
    const std::string key = issueRules(kStartReference + 86400);
    // Application 1 gets two events, knownThreat then unusualPort for port 9000; applications 2
    // and 3 are blocking-mode candidates and get knownThreat only, and application 4 gets only the
    // port finding.
    auto result = replay(
        {
            configure(false), flow("www.threat.example", 9000, 1),  // finding, then the port check
            configure(true), flow("threat.example", 9000, 2),       // enforcement candidate: no port finding
            flow("198.51.100.7", 443, 3),                           // listed address
            flow("threat.example.net", 9000, 4),                    // not listed: port finding only
        },
        {"--rule-public-key", key});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_NE(result.err.find("NetworkBlocklist: loaded signed rule version 7"), std::string::npos) << result.err;
    const std::string candidate =
        "VarnelNetFilter: OBSERVED enforcement candidate (<private>) <private> \u2192 <private>:<private>";
    std::size_t lines = 0;
    // Counts every occurrence, searching again one byte past each hit: the two come from
    // applications 2 and 3, both under blocking.
    for (std::size_t at = result.err.find(candidate); at != std::string::npos;
         at = result.err.find(candidate, at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 2u) << result.err;

    const std::vector<std::pair<std::string, std::string>> expected = {
        {"org.example.app4", "unusualPort"}, {"org.example.app3", "knownThreat"}, {"org.example.app2", "knownThreat"},
        {"org.example.app1", "unusualPort"}, {"org.example.app1", "knownThreat"},
    };
    EXPECT_EQ(findings(), expected);
    for (const auto& event : Json::parse(test::readFile(data() / "network-block-events.json"))) {
        // Enforcement candidates are only logged: every event, including theirs, records the
        // decision "observed".
        EXPECT_EQ(event["decision"], "observed");
    }
}

TEST_F(ReplayFindingsTest, PrivateDataIsLoggedOnlyWhenAskedFor)
{
    const std::string key = issueRules(kStartReference + 86400);
    auto result =
        replay({configure(true), flow("threat.example", 9000, 2)}, {"--rule-public-key", key, "--log-private-data"});
    // With the flag, the real reason, application, host and port appear in the log line.
    EXPECT_NE(result.err.find("VarnelNetFilter: OBSERVED enforcement candidate (blocklist) org.example.app2 \u2192 "
                              "threat.example:9000"),
              std::string::npos)
        << result.err;
}

TEST_F(ReplayFindingsTest, RejectedRuleFilesLeaveTheBlocklistEmpty)
{
    struct Case {
        const char* name;
        double expiresAt;
        bool rightKey;
    };
    const Case cases[] = {
        {"expired at the start", kStartReference, true},
        {"signed with another key", kStartReference + 86400, false},
    };
    for (const auto& c : cases) {
        std::string key = issueRules(c.expiresAt);
        if (!c.rightKey) {
            // A well-formed 64-character key that does not match the signing key, so the signature
            // check fails.
            key = std::string(64, '1');
        }
        // Clears the previous case's events so the existence check below tests only this case.
        std::filesystem::remove(data() / "network-block-events.json");
        auto result = replay({configure(false), flow("threat.example", 443, 1)}, {"--rule-public-key", key});
        EXPECT_EQ(result.exitStatus, 0) << c.name;
        EXPECT_NE(result.err.find("NetworkBlocklist: rejected invalid or expired signed rules"), std::string::npos)
            << c.name << ": " << result.err;
        // threat.example on port 443 triggers neither the phishing rules nor the port check, so
        // rejected rules leave nothing to record.
        EXPECT_FALSE(std::filesystem::exists(data() / "network-block-events.json")) << c.name;
    }
}

TEST_F(ReplayFindingsTest, ExplainSaysWhyAHostIsOrIsNotReported)
{
    // The arguments test lower-casing and removal of the trailing dot, extracting the host from a
    // URL, a multi-part public suffix, an input that is not a host, and a suffix found only in the
    // shipped list.
    auto result = test::runProgram({netfilter, "explain", "--data-dir", data().string(), "WWW.PayPa1.com.",
                                    "https://login.varnel-phishing-test.invalid/reset", "news.bbc.co.uk", "a/b",
                                    "x.y.blogspot.com"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // There is one JSON line per argument in the given order; knownThreat is false throughout
    // because no rule file is in the data directory.
    EXPECT_EQ(
        result.out,
        R"({"host":"WWW.PayPa1.com.","normalized":"www.paypa1.com","registrableDomain":"paypa1.com",)"
        R"("scamGuardian":true,"scamRule":"typosquat","knownThreat":false})"
        "\n"
        R"({"host":"https://login.varnel-phishing-test.invalid/reset","normalized":"login.varnel-phishing-test.invalid",)"
        R"("registrableDomain":"varnel-phishing-test.invalid","scamGuardian":true,"scamRule":"exactBlocklist",)"
        R"("knownThreat":false})"
        "\n"
        R"({"host":"news.bbc.co.uk","normalized":"news.bbc.co.uk","registrableDomain":"bbc.co.uk",)"
        R"("scamGuardian":false,"scamRule":null,"knownThreat":false})"
        "\n"
        R"({"host":"a/b","normalized":null,"registrableDomain":null,"scamGuardian":false,"scamRule":null,)"
        R"("knownThreat":false})"
        "\n"
        // Only the shipped suffix list (found next to the program) knows this suffix.
        R"({"host":"x.y.blogspot.com","normalized":"x.y.blogspot.com","registrableDomain":"y.blogspot.com",)"
        R"("scamGuardian":false,"scamRule":null,"knownThreat":false})"
        "\n");
    // It writes nothing.
    EXPECT_FALSE(std::filesystem::exists(data()));
}

}  // namespace
}  // namespace varnel
