/*
 * Checks the JSON that explainHost builds for a host: the input as given, its normalised form, its
 * registrable domain, the scam-guardian verdict and, only when a blocklist is passed, whether the
 * blocklist knows the host.
 */
#include "commands/ExplainHost.h"

#include <gtest/gtest.h>

#include "rules/NetworkBlocklist.h"
#include "scam/ScamGuardian.h"

namespace varnel {
namespace {

TEST(ExplainHostTest, KnownThreatFollowsTheBlocklistForTheNormalisedHost)
{
    NetworkBlocklist blocklist;
    NetworkRulePayload payload;
    payload.domains = {"threat.example"};
    {
        blocklist.applyRules(payload);
    }
    const ScamGuardian guardian{PublicSuffixList::shared()};
    EXPECT_EQ(explainHost("WWW.Threat.Example.", guardian, &blocklist),
              R"({"host":"WWW.Threat.Example.","normalized":"www.threat.example","registrableDomain":"threat.example",)"
              R"("scamGuardian":false,"scamRule":null,"knownThreat":true})");
    // The match is by domain, not by text: threat.example.org is not a known threat, and
    // knownThreat is the member right after scamRule.
    EXPECT_EQ(explainHost("threat.example.org", guardian, &blocklist).find("\"knownThreat\":false"),
              std::string("{\"host\":\"threat.example.org\",\"normalized\":\"threat.example.org\","
                          "\"registrableDomain\":\"example.org\",\"scamGuardian\":false,\"scamRule\":null,")
                  .size());
    // Without a blocklist the member is left out.
    EXPECT_EQ(explainHost("", guardian, nullptr),
              R"({"host":"","normalized":null,"registrableDomain":null,"scamGuardian":false,"scamRule":null})");
}

}  // namespace
}  // namespace varnel
