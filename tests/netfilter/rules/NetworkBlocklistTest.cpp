/*
 * Tests the network blocklist. A signed rule file on disk is decoded and its signature checked
 * against a public key, and its schema and expiry are checked against an injected clock. Only then
 * do its domains and addresses replace the previous sets. Each accepted or rejected file leaves
 * one log record in a capturing sink; a missing or unreadable file leaves none. Lookup tests go
 * through applyRules, which bypasses the file and the signature. A fixture holds a temporary
 * directory, a fresh key pair, a manual clock and the sink, and source() bundles them for
 * loadSignedRules and create.
 */
#include "rules/NetworkBlocklist.h"

#include <random>

#include <gtest/gtest.h>

#include "RuleTestSupport.h"
#include "host/NormalizeHost.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

using test::kNowReference;
using test::kNowUnix;
using test::makePayload;
using test::signatureFor;
using test::signedFile;
using test::signedFileJson;
using test::TestKeyPair;
using Json = nlohmann::json;

// One message is used for every kind of rejection, so the log cannot tell the reasons apart and
// the tests compare against this single text.
constexpr const char* kRejected = "NetworkBlocklist: rejected invalid or expired signed rules";

class NetworkBlocklistTest : public ::testing::Test {
protected:
    // Built anew on each call, so a test that swaps sink or moves clock has the change seen by the
    // next load.
    NetworkBlocklist::RuleSource source() const { return {file, keys.publicKeyBytes(), clock, sink}; }

    // Loads `text` as the rule file into `blocklist`.
    void load(NetworkBlocklist& blocklist, std::string_view text)
    {
        test::writeFile(file, text);
        blocklist.loadSignedRules(source());
    }

    bool blocked(NetworkBlocklist& blocklist, std::string_view host) { return blocklist.isBlocked(host); }

    // Feeds the payload straight to applyRules with no file, signature or expiry check. The
    // default domains and addresses from makePayload are replaced by the given lists.
    std::unique_ptr<NetworkBlocklist> blocklistWith(std::vector<std::string> domains,
                                                    std::vector<std::string> ipAddresses)
    {
        NetworkRulePayload payload = makePayload();
        payload.domains = std::move(domains);
        payload.ipAddresses = std::move(ipAddresses);
        auto blocklist = std::make_unique<NetworkBlocklist>();
        blocklist->applyRules(payload);
        return blocklist;
    }

    test::TemporaryDirectory directory;
    // Named like the file the loader reads. The missing-file test creates a directory under this
    // name instead.
    std::filesystem::path file = directory.path() / "network-rules-v1.json";
    TestKeyPair keys = TestKeyPair::generate();
    // The clock starts at the tests' "now", so makePayload's dates are current: issued a day
    // before and expiring thirty days after.
    ManualClock clock{kNowUnix};
    std::shared_ptr<CapturingLogSink> sink = std::make_shared<CapturingLogSink>();
};

TEST_F(NetworkBlocklistTest, AcceptedFileFillsBothSetsAndLogsItsVersion)
{
    auto blocklist = std::make_unique<NetworkBlocklist>();
    load(*blocklist, signedFile(makePayload(), keys));

    const auto records = sink->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, LogLevel::info);
    EXPECT_EQ(records[0].subsystem, "com.tevanor.varnel.VarnelNetFilter");
    EXPECT_EQ(records[0].category, "NetworkBlocklist");
    EXPECT_EQ(records[0].message, "NetworkBlocklist: loaded signed rule version 42");

    // Entries come back normalised: "Phish.Example." is stored as phish.example, and
    // "2001:DB8::BAD" as 2001:db8::bad.
    EXPECT_EQ(blocklist->blockedDomains().entries(), (std::vector<std::string>{"bad.example", "phish.example"}));
    EXPECT_EQ(blocklist->blockedIPs().entries(), (std::vector<std::string>{"203.0.113.7", "2001:db8::bad"}));
}

TEST_F(NetworkBlocklistTest, MissingOrUnreadableFileIsIgnoredSilently)
{
    // create loads once while the file is absent. The later loads meet a directory where the file
    // should be, and then a path whose parent is a regular file. None of these counts as a
    // rejection, so nothing is logged and nothing is blocked.
    auto blocklist = NetworkBlocklist::create(source());
    std::filesystem::create_directory(file);  // a directory where the file should be
    blocklist->loadSignedRules(source());
    NetworkBlocklist::RuleSource belowAFile = source();
    test::writeFile(directory.path() / "plain", "x");
    belowAFile.file = directory.path() / "plain" / "network-rules-v1.json";
    blocklist->loadSignedRules(belowAFile);

    EXPECT_TRUE(sink->records().empty());
    EXPECT_FALSE(blocked(*blocklist, "bad.example"));
}

// Every row is a rule file that is rejected with the one error message, or
// accepted; none of them is allowed to change a blocklist it is not accepted
// into.
TEST_F(NetworkBlocklistTest, AcceptanceChecks)
{
    const TestKeyPair otherKeys = TestKeyPair::generate();
    // withPayload signs after the change, so the signature stays valid and only the schema and
    // expiry checks can reject. withJson edits the document after signing, so any change to a
    // signed value also breaks the signature.
    auto withPayload = [&](auto change) {
        NetworkRulePayload payload = makePayload();
        change(payload);
        return signedFile(payload, keys);
    };
    auto withJson = [&](auto change) {
        Json file = signedFileJson(makePayload(), keys);
        change(file);
        return file.dump();
    };
    // Truncates the real signature or pads it with 0x5A bytes and re-encodes it as valid Base64,
    // so only its length is wrong.
    auto signatureOfLength = [&](std::size_t length) {
        std::vector<unsigned char> signature = signatureFor(makePayload(), keys);
        signature.resize(length, 0x5A);
        return withJson([&](Json& f) { f["signature"] = test::base64(signature); });
    };
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    // Expiry is compared strictly with the clock: expiresAt equal to now is rejected, and a
    // millisecond later is accepted. issuedAt is not compared with expiresAt, and version is not
    // compared with earlier files, so a future issue date or a lower version is still accepted.
    std::vector<Case> cases = {
        {"valid", signedFile(makePayload(), keys), true},
        {"not JSON", "{\"payload\":", false},
        {"empty file", "", false},
        {"valid file followed by a NUL byte and junk", signedFile(makePayload(), keys) + std::string("\0junk", 5),
         false},
        {"not UTF-8",
         withJson([](Json& f) {
             // Builds a file whose first domain is "x", then overwrites that byte with 0xFF, which
             // is never valid in UTF-8. The text stays well-formed JSON in every other way.
             f["payload"]["domains"][0] = "x";
         }).replace(withJson([](Json& f) { f["payload"]["domains"][0] = "x"; }).find("\"x\"") + 1, 1, "\xFF"),
         false},
        {"top level array", "[]", false},
        {"schemaVersion null", withJson([](Json& f) { f["payload"]["schemaVersion"] = nullptr; }), false},
        {"version as text", withJson([](Json& f) { f["payload"]["version"] = "42"; }), false},
        {"expiresAt as text", withJson([](Json& f) { f["payload"]["expiresAt"] = "2099-01-01"; }), false},
        {"domains null", withJson([](Json& f) { f["payload"]["domains"] = nullptr; }), false},
        {"address not a string", withJson([](Json& f) { f["payload"]["ipAddresses"][0] = 1; }), false},
        {"signature null", withJson([](Json& f) { f["signature"] = nullptr; }), false},
        {"bad Base64", withJson([](Json& f) { f["signature"] = "not base64!"; }), false},
        {"Base64 without padding",
         withJson([](Json& f) { f["signature"] = f["signature"].get<std::string>().substr(0, 86); }), false},
        {"signature of 63 bytes", signatureOfLength(63), false},
        {"signature of 65 bytes", signatureOfLength(65), false},
        {"signed by another key", signedFile(makePayload(), otherKeys), false},
        {"tampered after signing", withJson([](Json& f) { f["payload"]["domains"][0] = "good.example"; }), false},
        {"schema 2, validly signed", withPayload([](NetworkRulePayload& p) { p.schemaVersion = 2; }), false},
        {"schema 0, validly signed", withPayload([](NetworkRulePayload& p) { p.schemaVersion = 0; }), false},
        {"expires exactly now", withPayload([](NetworkRulePayload& p) { p.expiresAt = kNowReference; }), false},
        {"expired", withPayload([](NetworkRulePayload& p) { p.expiresAt = kNowReference - 1; }), false},
        {"expires a millisecond from now",
         withPayload([](NetworkRulePayload& p) { p.expiresAt = kNowReference + 0.001; }), true},
        {"issued in the future, after expiry",
         withPayload([](NetworkRulePayload& p) { p.issuedAt = p.expiresAt + 86400; }), true},
        {"dates stored as milliseconds since 1970", withPayload([](NetworkRulePayload& p) {
             // (kNowUnix ± 86400) * 1000, read as seconds since the reference, lies far beyond
             // now, so the file counts as unexpired and is accepted.
             p.issuedAt = (kNowUnix - 86400) * 1000;
             p.expiresAt = (kNowUnix + 86400) * 1000;
         }),
         true},
        {"lower version than a previous file", withPayload([](NetworkRulePayload& p) { p.version = -5; }), true},
    };
    // Each required payload member is removed in turn from an otherwise valid file. Each such file
    // must give the single rejection and leave the earlier rules in force.
    for (std::string_view member : {"schemaVersion", "version", "issuedAt", "expiresAt", "domains", "ipAddresses"}) {
        cases.push_back({"missing " + std::string(member),
                         withJson([&](Json& f) { f["payload"].erase(std::string(member)); }), false});
    }
    cases.push_back({"missing payload", withJson([](Json& f) { f.erase("payload"); }), false});
    cases.push_back({"missing signature", withJson([](Json& f) { f.erase("signature"); }), false});

    // Each case starts from a blocklist that already holds previous.example and 192.0.2.99. A
    // rejected file must leave both in force, and an accepted one must replace them entirely with
    // bad.example and the rest.
    for (const auto& c : cases) {
        // A fresh sink for each case, picked up by source() on the next load, so each case's
        // single record can be counted on its own.
        sink = std::make_shared<CapturingLogSink>();
        auto blocklist = blocklistWith({"previous.example"}, {"192.0.2.99"});
        load(*blocklist, c.text);

        const auto records = sink->records();
        ASSERT_EQ(records.size(), 1u) << c.name;
        // An accepted file is logged at info level and a rejected one at error level.
        EXPECT_EQ(records[0].level, c.accepted ? LogLevel::info : LogLevel::error) << c.name;
        EXPECT_EQ(records[0].category, "NetworkBlocklist") << c.name;
        if (!c.accepted) {
            EXPECT_EQ(records[0].message, kRejected) << c.name;
        }
        EXPECT_EQ(blocked(*blocklist, "bad.example"), c.accepted) << c.name;
        EXPECT_EQ(blocked(*blocklist, "previous.example"), !c.accepted) << c.name;
        EXPECT_EQ(blocked(*blocklist, "192.0.2.99"), !c.accepted) << c.name;
    }
}

TEST_F(NetworkBlocklistTest, BuildWithoutKeyRejectsEveryFile)
{
    // An empty public key stands for a build without a key. The file, though correctly signed with
    // keys, must still be rejected and logged once.
    NetworkBlocklist::RuleSource noKey = source();
    noKey.publicKey.clear();
    test::writeFile(file, signedFile(makePayload(), keys));
    auto blocklist = NetworkBlocklist::create(noKey);
    EXPECT_EQ(sink->messages(), std::vector<std::string>{kRejected});
    EXPECT_FALSE(blocked(*blocklist, "bad.example"));
}

TEST_F(NetworkBlocklistTest, AcceptedSetStaysInForceAfterItsExpiry)
{
    // The comma operator writes the file before source() is evaluated, so create finds and accepts
    // it. Moving the clock a year past expiry afterwards does not unload the accepted rules.
    auto blocklist = NetworkBlocklist::create((test::writeFile(file, signedFile(makePayload(), keys)), source()));
    clock.set(test::kNowUnix + 365 * 86400.0);
    EXPECT_TRUE(blocked(*blocklist, "bad.example"));
}

TEST_F(NetworkBlocklistTest, RulesAreReplacedNeverMerged)
{
    auto blocklist = blocklistWith({"first.example"}, {"192.0.2.1"});
    {
        NetworkRulePayload second = makePayload();
        second.domains = {"second.example"};
        second.ipAddresses = {};
        blocklist->applyRules(second);
    }
    EXPECT_FALSE(blocked(*blocklist, "first.example"));
    EXPECT_FALSE(blocked(*blocklist, "192.0.2.1"));
    EXPECT_TRUE(blocked(*blocklist, "second.example"));
}

TEST_F(NetworkBlocklistTest, IsBlocked)
{
    // Entries are given raw: applyRules normalises domain entries (lower case, trailing dot
    // dropped) and lower-cases address entries. Looked-up hosts are not normalised, so their case
    // must already match.
    auto blocklist = blocklistWith({"example.com", "single", "Upper.Example.",
                                    "b\xC3\xBC"
                                    "cher.example"},
                                   {"192.0.2.1", "2001:DB8::1", "host.listed.example", "intranet",
                                    "\xC3\x84"
                                    "RGER.EXAMPLE"});
    struct Case {
        const char* host;
        bool expected;
    };
    const Case cases[] = {
        // A two-label domain blocks itself and every host below it.
        {"example.com", true},
        {"www.example.com", true},
        {"a.b.c.d.example.com", true},
        {"a..example.com", true},
        // ...and nothing that only ends with its characters, extends it, or
        // is its last label.
        {"badexample.com", false},
        {"www.badexample.com", false},
        {"example.com.evil", false},
        {"example.co", false},
        {"com", false},
        {"example.com.", false},  // hosts reach the blocklist already normalised
        {".example.com", true},   // an empty first label is still a label
        // An entry of one label blocks nothing.
        {"single", false},
        {"x.single", false},
        // Entries went through the normaliser.
        {"upper.example", true},
        {"Upper.Example", false},  // the caller lower-cases the host
        {"b\xC3\xBC"
         "cher.example",
         true},
        // Addresses match whole and exactly.
        {"192.0.2.1", true},
        {"192.0.2.10", false},
        {"1192.0.2.1", false},
        {"192.0.2.1.example", false},
        {"2001:db8::1", true},
        {"2001:DB8::1", false},
        {"2001:db8:0::1", false},
        {"2001:0db8::1", false},
        // A host name in the address list blocks exactly that host.
        {"host.listed.example", true},
        {"sub.host.listed.example", false},
        {"listed.example", false},
        // A one-label host is compared only with the addresses.
        {"intranet", true},
        {"localhost", false},
        // Address entries are lower-cased with the full Unicode mapping.
        {"\xC3\xA4"
         "rger.example",
         true},
        {"", false},
        {".", false},
        {"..", false},
    };
    // Each case is reported with its host name, so a failure points at the exact row.
    for (const auto& c : cases) {
        EXPECT_EQ(blocked(*blocklist, c.host), c.expected) << c.host;
    }
}

TEST_F(NetworkBlocklistTest, IsBlockedOnHostsOfManyLabelsAndLargeLists)
{
    std::vector<std::string> domains;
    for (int i = 0; i < 5000; ++i) {
        domains.push_back("d" + std::to_string(i) + ".example");
    }
    domains.push_back("x.y.z");
    auto blocklist = blocklistWith(domains, {});
    // Steps of 97 sample 52 of the 5000 entries. The matching "e" host differs only in one letter
    // and must miss.
    for (int i = 0; i < 5000; i += 97) {
        EXPECT_TRUE(blocked(*blocklist, "host.d" + std::to_string(i) + ".example"));
        EXPECT_FALSE(blocked(*blocklist, "host.e" + std::to_string(i) + ".example"));
    }
    // More parents than one batch of candidates holds, with the listed one
    // at either end.
    std::string many;
    // Seventy "lN." labels in front of d7.example make a 72-label host whose only listed suffix is
    // its last two labels; x.y.z checks a match on the whole host.
    for (int i = 0; i < 70; ++i) {
        many += "l" + std::to_string(i) + ".";
    }
    EXPECT_TRUE(blocked(*blocklist, many + "d7.example"));
    EXPECT_TRUE(blocked(*blocklist, "x.y.z"));
    // Adding ".org" moves d7.example away from the end, and "a.b. … com" ends in one label only,
    // so neither has a listed suffix however many parents are tried.
    EXPECT_FALSE(blocked(*blocklist, many + "d7.example.org"));
    EXPECT_FALSE(blocked(*blocklist, "a.b." + many + "com"));
    // The count shows all 5001 entries were kept, x.y.z included.
    EXPECT_EQ(blocklist->blockedDomains().size(), 5001u);
}

TEST_F(NetworkBlocklistTest, DomainsTheNormaliserRejectsAreDroppedAndTheOthersKept)
{
    // The empty entry and "..." are dropped because no label is left once they are normalised.
    // "Also.Kept.Example." is stored as also.kept.example, leaving two domains, while the empty
    // address entry still counts as one address.
    auto blocklist = blocklistWith({"", "...", "kept.example", "Also.Kept.Example."}, {""});
    EXPECT_TRUE(blocked(*blocklist, "kept.example"));
    EXPECT_TRUE(blocked(*blocklist, "also.kept.example"));
    EXPECT_EQ(blocklist->blockedDomains().size(), 2u);
    EXPECT_EQ(blocklist->blockedIPs().size(), 1u);  // addresses are never filtered
}

TEST_F(NetworkBlocklistTest, DomainEntriesMeetHostsInNormalisedForm)
{
    // The wildcard prefix, the surrounding white space and the URL scheme, path and query are
    // stripped down to the host. "slash.example/path" and the entry whose first label has 64
    // characters (one more than DNS allows) are dropped, leaving three.
    auto blocklist = blocklistWith({"*.Wild.Example", "  Spaced.Example\n", "https://Url.Example/path?q=1",
                                    "slash.example/path", std::string(64, 'a') + ".example"},
                                   {});
    EXPECT_TRUE(blocked(*blocklist, "wild.example"));
    EXPECT_TRUE(blocked(*blocklist, "spaced.example"));
    EXPECT_TRUE(blocked(*blocklist, "url.example"));
    EXPECT_EQ(blocklist->blockedDomains().size(), 3u);
}

// Whatever bytes the rule file holds, loading gives exactly one message: the
// rejection, or (for a change the signature does not cover) the acceptance.
TEST_F(NetworkBlocklistTest, AnyBytesAreRejectedOrAccepted)
{
    const std::string valid = signedFile(makePayload(), keys);
    // The fixed seed makes the 1500 rounds repeatable. A third of them are random bytes, 0 to 299
    // long; the rest are the valid file with one to four edits.
    std::mt19937 random(20240601);
    auto blocklist = std::make_unique<NetworkBlocklist>();
    for (int round = 0; round < 1500; ++round) {
        std::string text;
        if (round % 3 == 0) {
            text.resize(random() % 300);
            for (char& c : text) {
                c = static_cast<char>(random());
            }
        } else {
            text = valid;
            const int edits = 1 + static_cast<int>(random() % 4);
            // The !text.empty() check keeps the modulo below from dividing by zero once deletions
            // have emptied the text.
            for (int e = 0; e < edits && !text.empty(); ++e) {
                const std::size_t at = random() % text.size();
                switch (random() % 3) {
                case 0: text[at] = static_cast<char>(random()); break;
                case 1: text.erase(at, 1 + random() % 8); break;
                // Inserted characters come from JSON syntax, so the results often still parse part
                // way and reach later checks, not only the first byte.
                default: text.insert(at, 1, "{}[]\",:0 \\e-"[random() % 12]); break;
                }
            }
        }
        sink = std::make_shared<CapturingLogSink>();
        load(*blocklist, text);
        const auto messages = sink->messages();
        ASSERT_EQ(messages.size(), 1u) << text;
        // An edit that only touches formatting, such as an added space, leaves the decoded values
        // unchanged, so the signature still verifies and acceptance is a correct outcome.
        EXPECT_TRUE(messages[0] == kRejected || messages[0] == "NetworkBlocklist: loaded signed rule version 42")
            << messages[0];
    }
}

}  // namespace
}  // namespace varnel
