/*
 * Drives FilterDataProvider through handleNewFlow with test doubles: a manual clock, a replayed
 * code identity that maps audit tokens to signing identifiers and counts its queries, a fixed
 * configuration source, a blocklist and a capturing log sink. Tests then read what the provider
 * left behind: the JSON events file in the data directory (newest event first), the log records,
 * its statistics, and the tracker's connection counts through FilterDataProviderPeer. The provider
 * is built on first use, so a test may change the configuration, blocklist or identity answers
 * before its first flow. ObservationThrottle and the health report timer are tested here too.
 */
#include "provider/FilterDataProvider.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "platform/TimeBase.h"
#include "platform/replay/ReplayCodeIdentity.h"
#include "support/ConnectionTrackerPeer.h"
#include "support/TestSupport.h"

namespace varnel {

// Reaches the provider's private parts: its connection tracker.
class FilterDataProviderPeer {
public:
    // Flows with no signing identifier are counted under "unknown", as the tests below read them.
    static std::size_t connectionCount(FilterDataProvider& provider, std::string_view appIdentifier)
    {
        return ConnectionTrackerPeer::connectionCount(provider.tracker, appIdentifier);
    }
};

namespace {

using Json = nlohmann::json;

// Unix seconds: the health report carries this value as it is, while events carry it converted by
// referenceSecondsFromUnix.
constexpr double kStart = 1'800'000'000;

void block(NetworkBlocklist& blocklist, std::vector<std::string> domains, std::vector<std::string> addresses)
{
    NetworkRulePayload payload;
    payload.domains = std::move(domains);
    payload.ipAddresses = std::move(addresses);
    blocklist.applyRules(payload);
}

FlowDescription makeFlow(std::optional<std::string> hostname, std::optional<int> port,
                         std::optional<AuditToken> token = std::nullopt)
{
    FlowDescription flow;
    flow.remoteHostname = std::move(hostname);
    if (port) {
        flow.remoteEndpoint = HostPortEndpoint{"192.0.2.1", static_cast<std::uint16_t>(*port)};
    }
    flow.sourceAppAuditToken = std::move(token);
    return flow;
}

class FilterDataProviderTest : public ::testing::Test {
protected:
    FilterDataProviderTest()
    {
        block(blocklist, {"threat.example"}, {"198.51.100.7"});
        codeIdentity.setAnswer({1}, "org.browser");
        codeIdentity.setAnswer({2}, "org.mail");
        codeIdentity.setAnswer({3}, std::nullopt);
        configure(R"({"configurationVersion":5,"protectionEnabled":true})");
    }

    // Built lazily, so the fixture and the test body can set things up before the provider first
    // reads them; its data directory need not exist yet.
    FilterDataProvider& provider()
    {
        if (!provider_) {
            provider_ = std::make_unique<FilterDataProvider>(
                clock, codeIdentity, configuration, blocklist, PublicSuffixList::shared(),
                FilterDataProviderOptions{directory.path() / "data", logs});
        }
        return *provider_;
    }

    void configure(const std::string& text) { configuration.set(std::make_shared<const Json>(Json::parse(text))); }

    // Every flow in these tests must come back allowed, enforcement candidates included.
    void handle(const FlowDescription& flow) { EXPECT_EQ(provider().handleNewFlow(flow), FlowVerdict::allow); }

    // No events file yet counts as no events.
    Json events() const
    {
        auto path = directory.path() / "data" / "network-block-events.json";
        if (!std::filesystem::exists(path)) {
            return Json::array();
        }
        return Json::parse(test::readFile(path));
    }

    std::vector<std::string> reasons() const
    {
        std::vector<std::string> result;
        for (const auto& event : events()) {
            result.push_back(event.at("reason").get<std::string>());
        }
        return result;
    }

    test::TemporaryDirectory directory;
    ManualClock clock{kStart};
    ReplayCodeIdentity codeIdentity;
    FixedConfigurationSource configuration;
    NetworkBlocklist blocklist;
    std::shared_ptr<CapturingLogSink> logs = std::make_shared<CapturingLogSink>();

private:
    std::unique_ptr<FilterDataProvider> provider_;
};

TEST_F(FilterDataProviderTest, FlowsWithoutAUsableDestinationLeaveNoTrace)
{
    // Each flow lacks something: the first is not a socket flow, which keeps its blocked name and
    // uncommon port from counting; the second has an endpoint of another kind and no name; the
    // third has an empty name and no port; the fourth has neither name nor port.
    FlowDescription notSocket = makeFlow("threat.example", 9000, AuditToken{1});
    notSocket.isSocketFlow = false;
    FlowDescription otherEndpoint;
    otherEndpoint.remoteEndpoint = OtherEndpoint{};
    otherEndpoint.sourceAppAuditToken = AuditToken{1};
    FlowDescription emptyName = makeFlow("", std::nullopt, AuditToken{1});

    for (const auto& flow : {notSocket, otherEndpoint, emptyName, makeFlow(std::nullopt, std::nullopt)}) {
        handle(flow);
    }
    EXPECT_EQ(events().size(), 0u);
    EXPECT_EQ(FilterDataProviderPeer::connectionCount(provider(), "org.browser"), 0u);
    EXPECT_EQ(FilterDataProviderPeer::connectionCount(provider(), "unknown"), 0u);
    // No flow got as far as an identity lookup.
    EXPECT_EQ(codeIdentity.queryCount(), 0u);
}

// With no name, the endpoint's address is checked against the blocklist's IP entries; port 443 is
// common, so this is the only finding.
TEST_F(FilterDataProviderTest, EndpointHostIsUsedWhenThereIsNoName)
{
    FlowDescription flow;
    flow.remoteEndpoint = HostPortEndpoint{"198.51.100.7", 443};
    handle(flow);
    auto stored = events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["host"], "198.51.100.7");
    EXPECT_EQ(stored[0]["reason"], "knownThreat");
    EXPECT_EQ(stored[0]["port"], 443);
}

TEST_F(FilterDataProviderTest, FindingBecomesAnObservedEventWithTheFlowsDetails)
{
    // Upper case and the trailing dot are removed, and the subdomain is covered by the blocked
    // threat.example.
    handle(makeFlow("WWW.Threat.Example.", 443, AuditToken{1}));
    auto stored = events();
    ASSERT_EQ(stored.size(), 1u);
    const auto& event = stored[0];
    EXPECT_EQ(event["host"], "www.threat.example");
    EXPECT_EQ(event["appIdentifier"], "org.browser");
    EXPECT_EQ(event["decision"], "observed");
    EXPECT_EQ(event["reason"], "knownThreat");
    EXPECT_EQ(event["reasonTitle"], "Known dangerous destination");
    EXPECT_EQ(event["port"], 443);
    EXPECT_DOUBLE_EQ(event["timestamp"].get<double>(), referenceSecondsFromUnix(kStart));
    EXPECT_EQ(event["id"].get<std::string>().size(), 36u);
}

TEST_F(FilterDataProviderTest, BlocklistIsConsultedBeforeThePhishingCheck)
{
    // The first flow is blocklisted and gets only knownThreat; the second is not on the blocklist
    // and is caught by the phishing check instead. Events are newest first, hence the reversed
    // order below.
    block(blocklist, {"login.varnel-phishing-test.invalid"}, {});
    handle(makeFlow("login.varnel-phishing-test.invalid", 443, AuditToken{1}));
    handle(makeFlow("WWW.Varnel-Phishing-Test.Invalid.", 443, AuditToken{2}));
    EXPECT_EQ(reasons(), (std::vector<std::string>{"scamGuardian", "knownThreat"}));
    EXPECT_EQ(events()[0]["host"], "www.varnel-phishing-test.invalid");
}

TEST_F(FilterDataProviderTest, ProtectionOffSkipsDestinationChecksButNotThePortCheck)
{
    for (const char* configurationText : {R"({"configurationVersion":5,"protectionEnabled":false})",
                                          R"({"configurationVersion":4,"protectionEnabled":true})"}) {
        // Protection off, or version 4 whose switches are ignored, both skip the blocklist and
        // phishing checks. Each round records one unusualPort for org.browser, and the 400 s
        // advance takes the second round past the 300 s throttle.
        configure(configurationText);
        handle(makeFlow("threat.example", 9000, AuditToken{1}));
        handle(makeFlow("varnel-phishing-test.invalid", 443, AuditToken{2}));
        clock.advance(400);
    }
    EXPECT_EQ(reasons(), (std::vector<std::string>{"unusualPort", "unusualPort"}));
}

TEST_F(FilterDataProviderTest, AllowlistsSuppressOnlyDestinationFindings)
{
    configure(R"({"configurationVersion":5,"protectionEnabled":true,
                  "allowedAppIdentifiers":["ORG.BROWSER"], "allowedDomains":["threat.example"]})");
    // ORG.BROWSER matches org.browser whatever the case. Each flow loses its destination finding
    // to an allowlist but still gets the port finding.
    handle(makeFlow("threat.example", 9000, AuditToken{2}));                // domain allowlisted
    handle(makeFlow("varnel-phishing-test.invalid", 9000, AuditToken{1}));  // application allowlisted
    EXPECT_EQ(reasons(), (std::vector<std::string>{"unusualPort", "unusualPort"}));
}

TEST_F(FilterDataProviderTest, EnforcementCandidateIsLoggedRecordedAndEndsThePipeline)
{
    configure(R"({"configurationVersion":5,"protectionEnabled":true,"blockingEnabled":true})");
    // Blocking on: this flow yields only knownThreat despite port 9000 and is not tracked, so a
    // candidate ends the pipeline.
    handle(makeFlow("threat.example", 9000, AuditToken{1}));
    handle(makeFlow("threat.example", std::nullopt, AuditToken{2}));

    EXPECT_EQ(reasons(), (std::vector<std::string>{"knownThreat", "knownThreat"}));
    EXPECT_EQ(FilterDataProviderPeer::connectionCount(provider(), "org.browser"), 0u);
    // One error record per candidate, with the private fields redacted.
    auto records = logs->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, LogLevel::error);
    EXPECT_EQ(records[0].subsystem, "com.tevanor.varnel.VarnelNetFilter");
    EXPECT_EQ(records[0].category, "FilterDataProvider");
    EXPECT_EQ(records[0].message,
              "VarnelNetFilter: OBSERVED enforcement candidate (<private>) <private> \u2192 <private>:<private>");

    // With private data shown, the line names the match source, "unknown" for token 3's missing
    // identifier and "?" for the missing port; it is switched back at once so later checks see
    // redaction again.
    setLogPrivateData(true);
    handle(makeFlow("threat.example", std::nullopt, AuditToken{3}));
    setLogPrivateData(false);
    EXPECT_EQ(logs->records().back().message,
              "VarnelNetFilter: OBSERVED enforcement candidate (blocklist) unknown \u2192 threat.example:?");
}

TEST_F(FilterDataProviderTest, BlocklistHitWithoutBlockingGoesOnToPortAndRateChecks)
{
    handle(makeFlow("threat.example", 9000, AuditToken{1}));
    // Newest first: the blocklist finding was recorded before the port finding, the flow is
    // tracked, and nothing is logged without blocking.
    EXPECT_EQ(reasons(), (std::vector<std::string>{"unusualPort", "knownThreat"}));
    EXPECT_EQ(FilterDataProviderPeer::connectionCount(provider(), "org.browser"), 1u);
    EXPECT_TRUE(logs->records().empty());
}

TEST_F(FilterDataProviderTest, OnlyUncommonPortsGiveAPortFinding)
{
    struct Case {
        std::optional<int> port;
        bool finding;
    };
    // Ports up to 1024, 8080, 8443, 0 and no port give no finding; 1025, 9000 and 65535 do.
    const Case cases[] = {{1024, false}, {1025, true},  {8080, false}, {8443, false},        {443, false},
                          {9000, true},  {65535, true}, {0, false},    {std::nullopt, false}};
    std::uint8_t tokenByte = 10;
    for (const auto& c : cases) {
        // A new application per case, so the throttle never hides a finding.
        AuditToken token{tokenByte++};
        // tokenByte is already incremented here, so token 10 is named org.app11; the check below
        // uses the same incremented value.
        codeIdentity.setAnswer(token, "org.app" + std::to_string(tokenByte));
        handle(makeFlow("neutral.example", c.port, token));
        auto stored = events();
        // stored[0] is the newest event, so it belongs to this case only if its application
        // matches.
        bool found = !stored.empty() && stored[0]["appIdentifier"] == "org.app" + std::to_string(tokenByte);
        EXPECT_EQ(found, c.finding) << (c.port ? *c.port : -1);
    }
}

TEST_F(FilterDataProviderTest, FlowWithoutPortIsTrackedAndItsEventsCarryNoPort)
{
    // Protection off and no token: only the connection rate can give a finding, and only the 101st
    // flow does.
    configure(R"({"configurationVersion":5,"protectionEnabled":false})");
    for (int i = 0; i < 101; ++i) {
        handle(makeFlow("host" + std::to_string(i) + ".example", std::nullopt));
    }
    auto stored = events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["reason"], "connectionRate");
    EXPECT_EQ(stored[0]["host"], "host100.example");
    // With no port and no identifier, those keys are left out of the event altogether.
    EXPECT_FALSE(stored[0].contains("port"));
    EXPECT_FALSE(stored[0].contains("appIdentifier"));
}

TEST_F(FilterDataProviderTest, HostThatCannotBeNormalisedIsRecordedRaw)
{
    // The slash and space defeat normalisation, so the raw text is stored; it matches no blocked
    // name, leaving only the port finding.
    handle(makeFlow("bad/host name", 9000, AuditToken{1}));
    auto stored = events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["host"], "bad/host name");
    EXPECT_EQ(stored[0]["reason"], "unusualPort");
}

TEST_F(FilterDataProviderTest, ThrottleRecordsEachKindOncePerApplicationPerThreeHundredSeconds)
{
    // Each flow here would give knownThreat and unusualPort, so each recorded flow leaves two
    // events.
    handle(makeFlow("a.threat.example", 9000, AuditToken{1}));
    clock.advance(299);
    handle(makeFlow("b.threat.example", 9001, AuditToken{1}));  // both kinds suppressed
    handle(makeFlow("c.threat.example", 9002, AuditToken{2}));  // another application
    handle(makeFlow("d.threat.example", 9003, AuditToken{3}));  // unidentified
    // A flow with no token shares the throttle keys of token 3's unidentified application.
    handle(makeFlow("e.threat.example", 9004, std::nullopt));   // unidentified too: suppressed
    clock.advance(1);                                           // 300 s after the first
    // Exactly 300 s later counts as past the interval, so both kinds are recorded again.
    handle(makeFlow("f.threat.example", 9005, AuditToken{1}));

    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& event : events()) {
        // "-" marks an event without appIdentifier; events are read newest first.
        seen.emplace_back(event.value("appIdentifier", "-"), event["host"].get<std::string>());
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"org.browser", "f.threat.example"}, {"org.browser", "f.threat.example"}, {"-", "d.threat.example"},
        {"-", "d.threat.example"},           {"org.mail", "c.threat.example"},    {"org.mail", "c.threat.example"},
        {"org.browser", "a.threat.example"}, {"org.browser", "a.threat.example"},
    };
    EXPECT_EQ(seen, expected);
}

TEST(ObservationThrottleTest, IntervalRunsFromTheLastRecordedObservation)
{
    ObservationThrottle p;
    EXPECT_TRUE(p.shouldRecordObservation("app|kind", 1000));
    // Suppressed attempts do not move the stored time, so 1300 is still measured from 1000.
    EXPECT_FALSE(p.shouldRecordObservation("app|kind", 1200));
    EXPECT_FALSE(p.shouldRecordObservation("app|kind", 1299.999));
    // Recorded, so 1300 becomes the stored time for the checks below.
    EXPECT_TRUE(p.shouldRecordObservation("app|kind", 1300));
    // Clock set back: suppressed until 300 s past the stored time.
    EXPECT_FALSE(p.shouldRecordObservation("app|kind", 500));
    EXPECT_FALSE(p.shouldRecordObservation("app|kind", 1599));
    EXPECT_TRUE(p.shouldRecordObservation("app|kind", 1600));
}

TEST(ObservationThrottleTest, MapIsPrunedAtTenTwentyFiveKeys)
{
    ObservationThrottle p;
    // 1000 keys recorded at 0, 23 at 400, and one dated in the future.
    for (int i = 0; i < 1000; ++i) {
        EXPECT_TRUE(p.shouldRecordObservation("old" + std::to_string(i), 0));
    }
    for (int i = 0; i < 23; ++i) {
        EXPECT_TRUE(p.shouldRecordObservation("young" + std::to_string(i), 400));
    }
    EXPECT_TRUE(p.shouldRecordObservation("future", 5000));
    EXPECT_EQ(p.size(), 1024u);

    // The 1025th key at 600: the keys exactly 600 s old go, the rest stay.
    EXPECT_TRUE(p.shouldRecordObservation("new", 600));
    // The 23 young keys, future and new remain: 25.
    EXPECT_EQ(p.size(), 25u);
    // young0 is only 200 s past its stored 400, future's stored 5000 lies ahead, and old0 was
    // pruned and so starts fresh.
    EXPECT_FALSE(p.shouldRecordObservation("young0", 600));
    EXPECT_FALSE(p.shouldRecordObservation("future", 600));
    EXPECT_TRUE(p.shouldRecordObservation("old0", 600));
}

TEST_F(FilterDataProviderTest, SigningIdentifiersAreLookedUpOncePerToken)
{
    // Three rounds, but only tokens 1 and 3 are looked up, once each.
    for (int i = 0; i < 3; ++i) {
        handle(makeFlow("neutral.example", 443, AuditToken{1}));
        handle(makeFlow("neutral.example", 443, AuditToken{3}));  // no identifier: cached as such
        handle(makeFlow("neutral.example", 443));                 // no token: no query
    }
    EXPECT_EQ(codeIdentity.queryCount(), 2u);
    // Another token of the same application (another process) is looked up
    // on its own.
    codeIdentity.setAnswer({9}, "org.browser");
    handle(makeFlow("neutral.example", 443, AuditToken{9}));
    EXPECT_EQ(codeIdentity.queryCount(), 3u);
    EXPECT_EQ(provider().signingIdentifier(AuditToken{1}), "org.browser");
    EXPECT_EQ(provider().signingIdentifier(AuditToken{3}), std::nullopt);
    // org.browser counts token 1's three flows and token 9's one; "unknown" counts token 3's three
    // and the three flows without a token.
    EXPECT_EQ(FilterDataProviderPeer::connectionCount(provider(), "org.browser"), 4u);
    EXPECT_EQ(FilterDataProviderPeer::connectionCount(provider(), "unknown"), 6u);
}

TEST_F(FilterDataProviderTest, ReplacedConfigurationTakesEffectFromTheNextFlow)
{
    // Configuration is read per flow: this flow is recorded, the next is suppressed by the
    // allowlist, and the third, with the list gone again, is recorded. The applications differ, so
    // the throttle plays no part.
    handle(makeFlow("threat.example", 443, AuditToken{1}));
    configure(R"({"configurationVersion":5,"protectionEnabled":true,"allowedDomains":["threat.example"]})");
    handle(makeFlow("threat.example", 443, AuditToken{2}));
    configure(R"({"configurationVersion":5,"protectionEnabled":true})");
    handle(makeFlow("threat.example", 443, AuditToken{3}));
    EXPECT_EQ(events().size(), 2u);
}

TEST_F(FilterDataProviderTest, ConcurrentFlowsRecordEveryUnthrottledFindingExactlyOnce)
{
    // Protection off, so unusualPort is the only finding that can arise.
    configure(R"({"configurationVersion":5,"protectionEnabled":false})");
    constexpr int threads = 4;
    constexpr int applications = 60;
    for (int a = 0; a < applications; ++a) {
        // Two-byte tokens give 60 distinct applications.
        codeIdentity.setAnswer(AuditToken{7, static_cast<std::uint8_t>(a)}, "org.app" + std::to_string(a));
    }
    auto& p = provider();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&p, t] {
            // Every thread connects every application to an uncommon port
            // twice, starting at a different application: the threads race
            // for the same throttle keys, and exactly one flow per
            // application may be recorded.
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < applications; ++i) {
                    // The four threads start at applications 0, 15, 30 and 45.
                    const int a = (i + t * applications / threads) % applications;
                    p.handleNewFlow(makeFlow("host" + std::to_string(t) + ".example", 9000,
                                             AuditToken{7, static_cast<std::uint8_t>(a)}));
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::multiset<std::string> recorded;
    for (const auto& event : events()) {
        EXPECT_EQ(event["reason"], "unusualPort");
        recorded.insert(event["appIdentifier"].get<std::string>());
    }
    EXPECT_EQ(recorded.size(), static_cast<std::size_t>(applications));
    for (const auto& application : recorded) {
        EXPECT_EQ(recorded.count(application), 1u) << application;
    }
    // Every finding is counted, 4 threads times 2 rounds times 60 applications, so 480, but only
    // 60 are recorded, one per application.
    EXPECT_EQ(p.statistics().eventsRecorded, static_cast<std::size_t>(applications));
    EXPECT_EQ(p.statistics().findings[indexOf(FindingKind::unusualPort)],
              static_cast<std::size_t>(threads * 2 * applications));
}

TEST_F(FilterDataProviderTest, HostNameWithAnEndpointOfAnotherKindHasNoPort)
{
    configure(R"({"configurationVersion":5,"protectionEnabled":true,"blockingEnabled":true})");
    setLogPrivateData(true);
    // The name stays, but the endpoint is of another kind, so no port reaches the event or the log
    // line, which shows "?".
    FlowDescription flow = makeFlow("threat.example", std::nullopt, AuditToken{1});
    flow.remoteEndpoint = OtherEndpoint{};
    handle(flow);
    setLogPrivateData(false);
    auto stored = events();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_FALSE(stored[0].contains("port"));
    ASSERT_EQ(logs->records().size(), 1u);
    EXPECT_EQ(logs->records()[0].message,
              "VarnelNetFilter: OBSERVED enforcement candidate (blocklist) org.browser \u2192 threat.example:?");
}

TEST_F(FilterDataProviderTest, TrackerCountsRawHostsCaseSensitively)
{
    configure(R"({"configurationVersion":5,"protectionEnabled":false})");
    // 49 hosts, then 52 flows to one name written two ways: 101 connections
    // to 51 distinct raw hosts, but only 50 after normalisation.
    for (int i = 0; i < 49; ++i) {
        handle(makeFlow("host" + std::to_string(i) + ".example", 443, AuditToken{1}));
    }
    for (int i = 0; i < 52; ++i) {
        // Alternating spellings add two raw hosts to the 49, making 51 distinct.
        handle(makeFlow(i % 2 == 0 ? "shop.example" : "Shop.Example", 443, AuditToken{1}));
    }
    EXPECT_EQ(reasons(), (std::vector<std::string>{"connectionRate"}));
    EXPECT_EQ(events()[0]["host"], "shop.example");  // the event carries the normalised host
}

TEST_F(FilterDataProviderTest, TemporaryAllowlistEntryExpiresWithTheClock)
{
    // The expiry is kStart plus 100.
    configure(R"({"configurationVersion":5,"protectionEnabled":true,
                  "temporaryAllowedDomains":{"threat.example":1800000100}})");
    handle(makeFlow("www.threat.example", 443, AuditToken{1}));
    EXPECT_TRUE(reasons().empty());
    clock.advance(100);
    handle(makeFlow("www.threat.example", 443, AuditToken{1}));
    EXPECT_EQ(reasons(), (std::vector<std::string>{"knownThreat"}));
}

TEST_F(FilterDataProviderTest, AllowlistedApplicationIsNoEnforcementCandidate)
{
    configure(R"({"configurationVersion":5,"protectionEnabled":true,"blockingEnabled":true,
                  "allowedAppIdentifiers":["org.browser"]})");
    // The allowlisted application is not logged as a candidate and loses knownThreat, but port
    // 9000 still gives unusualPort.
    handle(makeFlow("threat.example", 9000, AuditToken{1}));
    EXPECT_TRUE(logs->records().empty());
    EXPECT_EQ(reasons(), (std::vector<std::string>{"unusualPort"}));
}

// The health report through a whole life: written at start, every ten
// seconds of timer time after that, never after stop, and left in place.
TEST_F(FilterDataProviderTest, HealthReportIsWrittenAtStartOnEveryTickAndNotAfterStop)
{
    ManualTimerScheduler timers;
    const auto path = directory.path() / "data" / "network-filter-health.json";
    // Re-reads and parses the file at each call.
    auto report = [&] { return Json::parse(test::readFile(path)); };

    // Writes the first report at once, before any tick.
    provider().startFilter(timers);
    ASSERT_TRUE(std::filesystem::exists(path));  // the data directory was created for it
    const std::string first = test::readFile(path);
    EXPECT_EQ(first.find_first_of(" \n"), std::string::npos);  // compact
    // updatedAt is the clock's Unix time, not the converted time used in events.
    EXPECT_EQ(report(), Json::parse(R"({"active":true,"updatedAt":1800000000.0,"configurationVersion":5,
                                        "failOpen":true})"));
    EXPECT_EQ(test::permissionsOf(path), 0644u);
    EXPECT_EQ(logs->messages(), std::vector<std::string>{"VarnelNetFilter: content filter starting"});

    clock.advance(9.5);
    timers.advance(9.5);  // the first tick comes ten seconds after the first report
    // Still the start time although the clock has moved, since no tick has come yet.
    EXPECT_EQ(report()["updatedAt"], kStart);
    clock.advance(0.75);
    timers.advance(0.5);
    // The tick comes at 10 s of timer time but stamps the clock's 10.25, so the time comes from
    // the clock.
    EXPECT_EQ(report()["updatedAt"], kStart + 10.25);
    for (int tick = 0; tick < 3; ++tick) {
        clock.advance(10);
        timers.advance(10);
    }
    EXPECT_EQ(report()["updatedAt"], kStart + 40.25);

    // Owner-only 0600, to see whether the next write restores the mode.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    clock.advance(10);
    timers.advance(10);
    EXPECT_EQ(test::permissionsOf(path), 0644u);  // a file left with other permissions gets 0644 again

    provider().stopFilter(5);
    EXPECT_EQ(logs->messages().back(), "VarnelNetFilter: content filter stopping (reason: 5)");
    // Stopping cancels the tick timer.
    EXPECT_EQ(timers.activeTimers(), 0u);
    const std::string last = test::readFile(path);
    clock.advance(60);
    timers.advance(60);
    // No more writes after stop, and the file is not removed.
    EXPECT_EQ(test::readFile(path), last);
}

TEST_F(FilterDataProviderTest, FailedHealthReportIsLoggedAtEveryTickAndTheFilterGoesOn)
{
    ManualTimerScheduler timers;
    // A regular file at the data directory's path keeps it from being created, so every write
    // fails.
    test::writeFile(directory.path() / "data", "a file where the data directory should be");
    provider().startFilter(timers);
    timers.advance(10);
    std::vector<std::string> failures;
    for (const auto& record : logs->records()) {
        if (record.level == LogLevel::error) {
            EXPECT_EQ(record.category, "FilterDataProvider");
            failures.push_back(record.message);
        }
    }
    // One failure at start and one at the first tick, each with its cause redacted.
    EXPECT_EQ(failures, std::vector<std::string>(2, "Could not publish filter health: <private>"));
    handle(makeFlow("neutral.example", 443, AuditToken{1}));  // flows still go through
    provider().stopFilter(0);
}

}  // namespace
}  // namespace varnel
