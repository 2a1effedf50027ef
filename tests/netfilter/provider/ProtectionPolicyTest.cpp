/*
 * Checks how ProtectionPolicy reads a JSON configuration and how allows() decides whether a host
 * or an application is covered at a given time. The switches are read only when
 * configurationVersion is the integer 5, and the allowlists are read whatever the version. A list
 * of the wrong type is dropped whole, entries are normalised and unusable ones dropped, and
 * temporary entries stop covering once their expiry is reached. Domain entries cover a name and
 * its subdomains on whole labels only, and application entries ignore case and surrounding space.
 */
#include "provider/ProtectionPolicy.h"

#include <gtest/gtest.h>

namespace varnel {
namespace {

using Json = nlohmann::json;

ProtectionPolicy parse(const std::string& text)
{
    Json configuration = Json::parse(text);
    // The Json is a local destroyed on return, so the policy must keep nothing that points into
    // it.
    return ProtectionPolicy(&configuration);
}

TEST(ProtectionPolicyTest, AbsentConfigurationMeansProtectionOffAndEmptyLists)
{
    // A null configuration gives the same policy as default construction.
    ProtectionPolicy policy(nullptr);
    EXPECT_EQ(policy, ProtectionPolicy());
    EXPECT_FALSE(policy.protectionEnabled);
    // Empty lists cover nothing, not even "unknown".
    EXPECT_FALSE(policy.allows("shop.example", "unknown", 0));
}

TEST(ProtectionPolicyTest, SwitchesAreReadOnlyUnderVersionFiveAsAnInteger)
{
    struct Case {
        const char* version;  // JSON text of configurationVersion, or "" for absent
        const char* protection;
        bool expectedProtection;
        bool expectedBlocking;
    };
    // In the row with version 5 and protection "\"true\"", a string leaves protection off while
    // blockingEnabled still reads true, so each switch is type-checked on its own and blocking
    // does not depend on protection. A version of "5.5", "\"5\"", true or null counts as no
    // version.
    const Case cases[] = {
        {"5", "true", true, true},      {"", "true", false, false},      {"4", "true", false, false},
        {"6", "true", false, false},    {"\"5\"", "true", false, false}, {"5.5", "true", false, false},
        {"true", "true", false, false}, {"null", "true", false, false},  {"5", "\"true\"", false, true},
        {"5", "1", false, true},        {"5", "false", false, true},
    };
    for (const auto& c : cases) {
        std::string text = "{";
        if (*c.version != '\0') {
            text += std::string("\"configurationVersion\":") + c.version + ",";
        }
        text += std::string("\"protectionEnabled\":") + c.protection + ",\"blockingEnabled\":true}";
        auto policy = parse(text);
        EXPECT_EQ(policy.protectionEnabled, c.expectedProtection) << text;
        EXPECT_EQ(policy.blockingEnabled, c.expectedBlocking) << text;
    }
}

TEST(ProtectionPolicyTest, ListsAreReadWhateverTheVersion)
{
    auto policy = parse(R"({"configurationVersion":4,"allowedDomains":["shop.example"],
                            "allowedAppIdentifiers":["org.app"]})");
    EXPECT_TRUE(policy.allowedDomains.contains("shop.example"));
    EXPECT_TRUE(policy.allowedAppIdentifiers.contains("org.app"));
}

TEST(ProtectionPolicyTest, ValueOfTheWrongTypeCountsAsAbsentAsAWhole)
{
    // A number in allowedDomains, a string in place of a list, or a string or boolean in place of
    // an expiry each empty the whole field, good entries included.
    auto policy = parse(R"({
        "allowedDomains": ["good.example", 5],
        "allowedAppIdentifiers": "org.app",
        "temporaryAllowedDomains": {"good.example": 1e12, "other.example": "1e12"},
        "temporaryAllowedAppIdentifiers": {"org.app": true}
    })");
    EXPECT_TRUE(policy.allowedDomains.empty());
    EXPECT_TRUE(policy.allowedAppIdentifiers.empty());
    EXPECT_TRUE(policy.temporaryAllowedDomains.empty());
    EXPECT_TRUE(policy.temporaryAllowedAppIdentifiers.empty());
}

TEST(ProtectionPolicyTest, EntriesAreNormalisedAndUnusableOnesDropped)
{
    auto policy = parse(R"({
        "allowedDomains": ["*.Shop.Example.", "shop.example", "", "bad/path", "https://Docs.Example/x?y"],
        "allowedAppIdentifiers": ["  Org.Browser\n", "org.browser", " \t "],
        "temporaryAllowedDomains": {"Temp.Example": 100, "temp.example.": 200, "": 5},
        "temporaryAllowedAppIdentifiers": {" Org.Tool ": 50, "": 1}
    })");
    // The "*." prefix and trailing dot are dropped and case lowered, which duplicates
    // shop.example; the URL is reduced to its host; "" and "bad/path" are dropped.
    EXPECT_EQ(policy.allowedDomains, (ProtectionPolicy::StringSet{"shop.example", "docs.example"}));
    // The whitespace-only identifier is dropped.
    EXPECT_EQ(policy.allowedAppIdentifiers, (ProtectionPolicy::StringSet{"org.browser"}));
    // Two spellings of one domain keep one entry, with the later expiry.
    EXPECT_EQ(policy.temporaryAllowedDomains, (ProtectionPolicy::ExpiryMap{{"temp.example", 200}}));
    EXPECT_EQ(policy.temporaryAllowedAppIdentifiers, (ProtectionPolicy::ExpiryMap{{"org.tool", 50}}));
}

TEST(ProtectionPolicyTest, DomainEntriesCoverWholeLabelsOnly)
{
    // Text with a colon is not length-checked, so an entry may be very long,
    // and a host may hold very many labels. Hosts of 100,000 labels against
    // an entry of 200,000 characters took seconds while every suffix of the
    // host after a dot was looked up; they must take no longer than reading
    // them.
    std::string labels;
    for (int i = 0; i < 100000; ++i) {
        labels += "a.";
    }
    // The colon makes this an entry that skips the length check: first label x:a, then 99,999
    // labels of a, then b.
    const std::string longEntry = "x:" + labels + "b";
    Json configuration = {{"allowedDomains", {"*.Shop.Example.", longEntry}},
                          {"temporaryAllowedDomains", {{"x:" + labels + "t", 1000}}}};
    const ProtectionPolicy policy(&configuration);
    ASSERT_TRUE(policy.allowedDomains.contains(longEntry));
    struct Case {
        std::string host;
        bool allowed;
    };
    // "a" plus longEntry fuses into the label ax:a, and longEntry without its first character is
    // shorter than the entry, so neither is covered; "x:" plus labels plus "a.b" has one more a.
    // label than the entry, so its tail of the entry's length begins with a. rather than x:.
    const Case cases[] = {
        {"shop.example", true},
        {"www.shop.example", true},
        {"a.b.shop.example", true},
        {"myshop.example", false},
        {"shop.example.net", false},
        {"example", false},
        // Judged by its last labels, whatever comes before them.
        {":" + labels + labels + "shop.example", true},
        {":" + labels + labels + "example", false},
        {labels + "c:1", false},
        {longEntry, true},
        {labels + longEntry, true},
        {"a" + longEntry, false},
        {longEntry.substr(1), false},
        {"x:" + labels + "a.b", false},
        {labels + "x:" + labels + "t", true},  // temporary, before its expiry
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(c.host, "org.app", 0), c.allowed)
            << c.host.substr(0, 40) << "… (" << c.host.size() << " characters)";
    }
    // At 1000 the temporary entry's expiry equals now, so it no longer covers.
    EXPECT_FALSE(policy.allows(labels + "x:" + labels + "t", "org.app", 1000));
}

TEST(ProtectionPolicyTest, ApplicationEntriesIgnoreCaseAndSurroundingSpace)
{
    auto policy = parse(R"({"allowedAppIdentifiers": ["  COM.Example.Browser "]})");
    EXPECT_TRUE(policy.allows("any.example", "com.example.browser", 0));
    EXPECT_TRUE(policy.allows("any.example", " Com.Example.BROWSER\t", 0));
    EXPECT_FALSE(policy.allows("any.example", "com.example.browser2", 0));
    // A missing identifier matches no entry.
    EXPECT_FALSE(policy.allows("any.example", std::nullopt, 0));
}

TEST(ProtectionPolicyTest, UnknownEntryCoversUnidentifiedApplications)
{
    auto policy = parse(R"({"allowedAppIdentifiers": ["unknown"]})");
    // "unknown" is matched as a literal identifier.
    EXPECT_TRUE(policy.allows("any.example", "unknown", 0));
    EXPECT_FALSE(policy.allows("any.example", "org.app", 0));
}

TEST(ProtectionPolicyTest, TemporaryEntriesCoverUntilTheirExpiryOnly)
{
    auto policy = parse(R"({
        "temporaryAllowedDomains": {"temp.example": 1000.5},
        "temporaryAllowedAppIdentifiers": {"org.tool": 2000}
    })");
    struct Case {
        const char* host;
        const char* app;
        double now;
        bool allowed;
    };
    const Case cases[] = {
        {"temp.example", "other", 1000.4, true},  {"www.temp.example", "other", 1000.4, true},
        {"temp.example", "other", 1000.5, false},  // expiry equal to now has expired
        {"temp.example", "other", 5000, false},   {"x.example", "ORG.TOOL", 1999.9, true},
        {"x.example", "org.tool", 2000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.allows(c.host, c.app, c.now), c.allowed) << c.host << " " << c.app << " " << c.now;
    }
}

}  // namespace
}  // namespace varnel
