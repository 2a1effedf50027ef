#include "scam/ScamGuardian.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace varnel {
namespace {

const std::filesystem::path shippedList =
    std::filesystem::path(VARNEL_FIXTURES_DIR) / ".." / ".." / "netfilter" / "resources" / "public_suffix_list.dat";

// The heuristics' edge cases are written for the built-in suffixes alone, in
// which "test" is not a suffix: a two-label host under it is its own
// registrable domain.
const PublicSuffixList& builtInList()
{
    static const PublicSuffixList list = PublicSuffixList::fromFileBytes("");
    return list;
}

struct HostCase {
    const char* host;
    std::optional<ScamRule> rule;
};

void expectRules(const ScamGuardian& guardian, const std::vector<HostCase>& cases)
{
    for (const HostCase& c : cases) {
        const std::optional<ScamRule> rule = guardian.matchingRule(c.host);
        EXPECT_EQ(rule, c.rule) << "host: " << c.host << " matched: " << (rule ? scamRuleName(*rule) : "nothing");
        EXPECT_EQ(guardian.evaluate(c.host), c.rule.has_value()) << "host: " << c.host;
    }
}

constexpr auto typosquat = ScamRule::typosquat;
constexpr auto lure = ScamRule::brandWithCredentialLure;
constexpr auto topLevel = ScamRule::suspiciousTopLevelDomain;
constexpr auto listed = ScamRule::exactBlocklist;

TEST(ScamGuardian, LookAlikesOfBrands)
{
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"paypa1.test", typosquat},  // l written as 1
                              {"g00gle.test", typosquat},
                              {"micros0ft.test", typosquat},
                              {"4pp13.test", typosquat},  // a, l and e in one label
                              {"www.amaz0n.com", typosquat},
                              {"googel.test", typosquat},  // neighbours swapped
                              {"paypla.test", typosquat},
                              {"gogle.test", std::nullopt},    // omission
                              {"ppaypal.test", std::nullopt},  // insertion
                              {"paypal.test", std::nullopt},   // the brand itself
                              {"apple.test", std::nullopt},
                              {"g0gole.test", std::nullopt},  // a swap together with a look-alike
                              {"goolge.test", typosquat},
                              {"googlr.test", std::nullopt},  // one plain difference
                              {"elppa.test", std::nullopt},   // a swap of far characters
                              {"paypa1", typosquat},          // one label is its own registrable domain
                              {"paypai.test", std::nullopt},  // "i" is no look-alike of "l"
                          });
}

TEST(ScamGuardian, BrandBelowANonAsciiSubdomainIsNoLookAlikeOfItself)
{
    // The registrable domain is ASCII although the host is not.
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"b\xC3\xBC"
                               "cher.paypal.com",
                               std::nullopt},
                              {"\x96"
                               "ca1c.coinbase.com",
                               std::nullopt},  // an ill-formed byte
                              {"b\xC3\xBC"
                               "cher.paypa1.com",
                               typosquat},
                              {"b\xC3\xBC"
                               "cher.googel.com",
                               typosquat},
                          });
}

TEST(ScamGuardian, EveryBrandIsWatchedForLookAlikes)
{
    const ScamGuardian guardian(builtInList());
    const char* brands[] = {"apple",   "google",  "microsoft", "amazon",  "paypal", "facebook", "instagram",
                            "twitter", "netflix", "icloud",    "dropbox", "github", "coinbase", "binance"};
    for (std::string brand : brands) {
        std::string swapped = brand;
        std::swap(swapped[0], swapped[1]);
        EXPECT_EQ(guardian.matchingRule(swapped + ".test"), typosquat) << swapped;
        EXPECT_EQ(guardian.matchingRule(brand + ".test"), std::nullopt) << brand;
        EXPECT_EQ(guardian.matchingRule(brand + "-login-verify.test"), lure) << brand;
    }
}

TEST(ScamGuardian, LookAlikeTableAcceptsExactlyItsEntries)
{
    struct Case {
        const char* label;
        const char* brand;
        bool alike;
    };
    const Case cases[] = {
        {"@", "a", true},   {"4", "a", true},  {"3", "e", true},     {"1", "i", true},  {"l", "i", true},
        {"!", "i", true},   {"0", "o", true},  {"5", "s", true},     {"$", "s", true},  {"1", "l", true},
        {"I", "l", true},   {"9", "g", true},  {"a", "@", false},  // look-alikes replace brand letters, not the other way round
        {"3", "a", false},  {"i", "l", false}, {"0", "g", false},    {"6", "g", false}, {"e", "3", false},
        {"1", "t", false},  {"A", "a", false}, {"xyz", "xzy", true},  // plain swap of neighbours
        {"x", "xy", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScamGuardian::looksLikeBrand(c.label, c.brand), c.alike) << c.label << " / " << c.brand;
    }
}

TEST(ScamGuardian, CapitalIOfTheTableNeverMatchesALowerCasedHost)
{
    const ScamGuardian guardian(builtInList());
    EXPECT_TRUE(ScamGuardian::looksLikeBrand("paypaI", "paypal"));
    EXPECT_EQ(guardian.matchingRule("paypaI.test"), std::nullopt);  // reaches the walk as "paypai"
}

TEST(ScamGuardian, BrandNextToCredentialLureWords)
{
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"paypal-secure-login.test", lure},
                              {"paypal-login.test", std::nullopt},                // one lure word only
                              {"paypal-login-login.test", std::nullopt},          // a repeated word counts once
                              {"paypal-login-secure.co.uk", lure},                // the whole label of the domain
                              {"secure-login.paypal.test", std::nullopt},         // first label is the brand
                              {"paypal-secure-login.example.com", std::nullopt},  // first label is "example"
                              {"paypalsecurelogin.test", std::nullopt},           // no hyphens, no tokens
                              {"--paypal--login---verify-.test", lure},           // empty tokens are dropped
                              {"login-verify.test", std::nullopt},                // no brand
                              {"paypa1-login-verify.test", std::nullopt},         // look-alikes are not brands here
                          });
}

TEST(ScamGuardian, EveryLureWordCounts)
{
    const ScamGuardian guardian(builtInList());
    const char* lures[] = {"account", "auth",   "billing", "confirm", "login",  "password",     "recover", "reset",
                           "secure",  "signin", "support", "unlock",  "update", "verification", "verify",  "wallet"};
    for (std::size_t i = 0; i < std::size(lures); ++i) {
        const std::string other = lures[(i + 1) % std::size(lures)];
        EXPECT_EQ(guardian.matchingRule(std::string("binance-") + lures[i] + "-" + other + ".test"), lure) << lures[i];
        EXPECT_EQ(guardian.matchingRule(std::string("binance-") + lures[i] + "-news.test"), std::nullopt) << lures[i];
    }
}

TEST(ScamGuardian, SuspiciousTopLevelDomainsWithManyHyphens)
{
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"a-b-c-d.xyz", topLevel},
                              {"a-b-c.xyz", std::nullopt},                // two hyphens
                              {"login-update-verify.xyz", std::nullopt},  // two hyphens and no brand token
                              {"a-b.c-d.e-f.xyz", topLevel},              // hyphens of the whole host count
                              {"a-b-c-d.com", std::nullopt},
                              {"a-b-c-d.xyz.com", std::nullopt},
                          });
    for (const char* tld : {"xyz", "tk", "ml", "ga", "cf", "gq", "top", "click", "download", "review", "accountant"}) {
        EXPECT_EQ(guardian.matchingRule(std::string("a-b-c-d.") + tld), topLevel) << tld;
        EXPECT_EQ(guardian.matchingRule(std::string("a-b-c.") + tld), std::nullopt) << tld;
    }
    // A host that ends in a dot has an empty last piece, which is no listed domain.
    EXPECT_FALSE(ScamGuardian::hasSuspiciousTopLevelDomain("a-b-c-d.xyz."));
    EXPECT_TRUE(ScamGuardian::hasSuspiciousTopLevelDomain("a-b-c-d.xyz"));
    EXPECT_TRUE(ScamGuardian::hasSuspiciousTopLevelDomain("a-b--c.tk"));
}

TEST(ScamGuardian, AddressLiteralsAreNeverJudged)
{
    struct Case {
        const char* host;
        bool literal;
    };
    const Case cases[] = {
        {"192.168.1.1", true},       {"::1", true},      {"1..2.3.4", true},   {"010.001.000.255", true},
        {"+1.2.3.4", true},          {"-0.0.0.0", true}, {"1.2.3.4.", true},   {"fe80::1%en0", true},
        {"1.2.3.256", false},        {"1.2.3", false},   {"1.2.3.4.5", false}, {"1.2.3.-1", false},
        {"a.b.c.d", false},          {"1.2.3.+", false}, {"1.2.3.0x1", false}, {"1.2.3.\xD9\xA3", false},
        {"1.2.3.00000000255", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ScamGuardian::isIPAddressLiteral(c.host), c.literal) << c.host;
    }
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"192.168.1.1", std::nullopt},
                              {"1.2.3.256", std::nullopt},
                          });
}

TEST(ScamGuardian, EveryHostUnderAListedDomainIsCaught)
{
    const PublicSuffixList shipped(shippedList);
    const ScamGuardian guardian(shipped);
    for (std::string_view entry : ScamGuardian::exactBlocklist) {
        const std::string domain(entry);
        EXPECT_EQ(std::count(domain.begin(), domain.end(), '.'), 1) << domain;
        // Listed entries must be registrable domains: deeper names never match.
        EXPECT_EQ(shipped.registrableDomain(domain), domain);
        for (const std::string& host : {domain, "www." + domain, "a.b.c." + domain, "Login." + domain + "."}) {
            EXPECT_EQ(guardian.matchingRule(host), listed) << host;
        }
        EXPECT_EQ(guardian.matchingRule("x" + domain), std::nullopt) << domain;
    }
}

TEST(ScamGuardian, TestDomainUnderInvalidExercisesTheWholePath)
{
    EXPECT_TRUE(ScamGuardian::endToEndTestDomain.ends_with(".invalid"));
    const ScamGuardian guardian(PublicSuffixList::shared());  // whatever the process-wide list holds
    EXPECT_EQ(guardian.matchingRule("varnel-phishing-test.invalid"), listed);
    EXPECT_EQ(guardian.matchingRule("x.y.varnel-phishing-test.invalid"), listed);
}

TEST(ScamGuardian, RulesAreTriedInOrderAndTheFirstDecides)
{
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"binance-account-unlock.net", listed},     // also a brand with two lures
                              {"a-b-c-d.g00gle.xyz", typosquat},          // also a suspicious domain with hyphens
                              {"paypal-login-verify-now.xyz", topLevel},  // also a brand with two lures
                          });
}

TEST(ScamGuardian, JudgesTheRegistrableDomainOfTheListItWasGiven)
{
    const PublicSuffixList list = PublicSuffixList::fromFileBytes("paypa1.test\n");
    const ScamGuardian withRule(list);
    const ScamGuardian withoutRule(builtInList());
    EXPECT_EQ(withoutRule.matchingRule("x.paypa1.test"), typosquat);
    EXPECT_EQ(withRule.matchingRule("x.paypa1.test"), std::nullopt);  // registrable domain x.paypa1.test
}

TEST(ScamGuardian, OneCharacterPerGraphemeCluster)
{
    // x with an acute accent is one character: swapping it with its
    // neighbour is a swap of two characters, although three code points and
    // four bytes move.
    EXPECT_TRUE(ScamGuardian::looksLikeBrand("x\xCC\x81y", "yx\xCC\x81"));
    EXPECT_FALSE(ScamGuardian::looksLikeBrand("e\xCC\x81", "\xC3\xA9"));  // no canonical equivalence
    // A family emoji of seven code points is one character.
    EXPECT_TRUE(
        ScamGuardian::looksLikeBrand("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"
                                     "a",
                                     "a\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"));
    // An accent on a brand letter makes a different character of the same
    // count: the label is compared, and is no look-alike.
    EXPECT_FALSE(ScamGuardian::looksLikeBrand("pa\xCC\x81ypal", "paypal"));
    EXPECT_FALSE(ScamGuardian::looksLikeBrand("p\xD0\xB0ypal", "paypal"));  // Cyrillic а

    // A hyphen carrying an accent is no hyphen: no brand token here.
    EXPECT_TRUE(ScamGuardian::hasBrandWithCredentialLure("paypal-secure-verify.test"));
    EXPECT_FALSE(ScamGuardian::hasBrandWithCredentialLure("paypal-\xCC\x81secure-verify.test"));
    EXPECT_TRUE(ScamGuardian::hasBrandWithCredentialLure("x-\xCC\x81-paypal-secure-verify.test"));
    // Nor is a dot carrying an accent a label separator.
    EXPECT_TRUE(ScamGuardian::isTyposquat("paypa1.x"));
    EXPECT_FALSE(ScamGuardian::isTyposquat("paypa1.\xCC\x81x"));
}

TEST(ScamGuardian, RuleNames)
{
    EXPECT_EQ(scamRuleName(ScamRule::exactBlocklist), "exactBlocklist");
    EXPECT_EQ(scamRuleName(ScamRule::typosquat), "typosquat");
    EXPECT_EQ(scamRuleName(ScamRule::suspiciousTopLevelDomain), "suspiciousTopLevelDomain");
    EXPECT_EQ(scamRuleName(ScamRule::brandWithCredentialLure), "brandWithCredentialLure");
}

TEST(ScamGuardian, AnyBytesGiveAnAnswer)
{
    const PublicSuffixList shipped(shippedList);
    const ScamGuardian guardian(shipped);
    std::mt19937 random(77031);
    const std::vector<std::string> pieces = {
        ".",        "-",
        ":",        "@",
        "/",        "paypa1",
        "g00gle",   "login",
        "secure",   "xyz",
        "invalid",  "varnel-phishing-test",
        "1",        "255",
        "+",        " ",
        "\t",       "\r\n",
        "[",        "]",
        "%",        "https://",
        "*.",       "\xCC\x81",
        "\xFF",     "\xC3",
        "\xE2\x80", "\xF0\x9F\x98\x80",
        "\xD0\xB0", std::string(1, '\0'),
    };
    for (int round = 0; round < 5000; ++round) {
        std::string host;
        const int count = std::uniform_int_distribution<int>(0, 14)(random);
        for (int i = 0; i < count; ++i) {
            host += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
        }
        const std::optional<ScamRule> rule = guardian.matchingRule(host);
        EXPECT_EQ(guardian.evaluate(host), rule.has_value());
        ScamGuardian::isIPAddressLiteral(host);
        ScamGuardian::isTyposquat(host);
        ScamGuardian::hasSuspiciousTopLevelDomain(host);
        ScamGuardian::hasBrandWithCredentialLure(host);
        ScamGuardian::looksLikeBrand(host, "paypal");
        ScamGuardian::looksLikeBrand("paypal", host);
    }
}

TEST(ScamGuardian, ThreadsShareOneGuardianWithoutLocks)
{
    const ScamGuardian guardian(builtInList());
    const std::vector<std::string> hosts = {
        "paypa1.test",
        "x\xCC\x81.g00gle.test",
        "paypal-\xCC\x81secure-verify.test",
        "a-b-c-d.xyz",
        "\xE4\xBE\x8B\xE5\xAD\x90.paypal-login-secure.test",
        "shop.example.com",
        "x-\xCC\x81-paypal-secure-verify.test",
    };
    std::vector<std::optional<ScamRule>> expected;
    for (const auto& host : hosts) {
        expected.push_back(guardian.matchingRule(host));
    }
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < mismatches.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                for (std::size_t i = 0; i < hosts.size(); ++i) {
                    mismatches[t] += guardian.matchingRule(hosts[i]) == expected[i] ? 0 : 1;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int count : mismatches) {
        EXPECT_EQ(count, 0);
    }
}

// These hosts reach the heuristics only through the full host normaliser:
// URLs, surrounding white space, and the user-info part of a URL authority.
TEST(ScamGuardianNormalizedInput, HostIsNormalisedBeforeItIsJudged)
{
    const ScamGuardian guardian(builtInList());
    expectRules(guardian, {
                              {"https://PayPa1.test/login?next=1", typosquat},
                              {"  PayPa1.TEST.  ", typosquat},
                              {"*.g00gle.test", typosquat},
                              {"[::1]", std::nullopt},
                              {"paypa1.test/path", std::nullopt},  // a slash without a scheme is no host
                              {"", std::nullopt},
                              {"...", std::nullopt},
                          });
}

TEST(ScamGuardianNormalizedInput, AtSignLookAlikeFiresOnlyWhereTheUrlParseKeepsIt)
{
    const ScamGuardian guardian(builtInList());
    // One "@" is the end of a user-info part: what is judged is "ypal.test".
    EXPECT_EQ(guardian.matchingRule("p@ypal.test"), std::nullopt);
    // Two cannot be an authority, so the text stays whole and both "@" stand
    // for "a".
    EXPECT_EQ(guardian.matchingRule("p@yp@l.test"), typosquat);
}

}  // namespace
}  // namespace varnel
