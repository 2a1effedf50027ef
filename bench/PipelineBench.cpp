// Costs on the per-flow path: the connection tracker and a whole flow.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/ConnectionTrackerPeer.h"
#include "platform/Clock.h"
#include "platform/replay/ReplayCodeIdentity.h"
#include "provider/FilterDataProvider.h"
#include "tracking/ConnectionTracker.h"

namespace varnel {
namespace {

// One application with `range(0)` entries to distinct hosts in its window;
// each iteration records one more connection. The clock moves by a tiny step
// so the oldest entry ages out and the window keeps its size.
void BM_RecordConnection(benchmark::State& state)
{
    const auto windowSize = static_cast<std::size_t>(state.range(0));
    const double step = ConnectionTracker::windowLength / static_cast<double>(windowSize) * 1.0001;
    ManualClock clock(1'000'000);
    ConnectionTracker tracker(clock);
    std::vector<std::string> hosts;
    for (std::size_t i = 0; i < windowSize + 1; ++i) {
        hosts.push_back("host" + std::to_string(i) + ".cdn.example.net");
    }
    std::size_t next = 0;
    for (std::size_t i = 0; i < windowSize; ++i) {
        clock.advance(step);
        tracker.recordConnection("org.example.browser", hosts[next]);
        next = (next + 1) % hosts.size();
    }
    for (auto _ : state) {
        clock.advance(step);
        benchmark::DoNotOptimize(tracker.recordConnection("org.example.browser", hosts[next]));
        next = (next + 1) % hosts.size();
    }
    state.counters["window"] =
        static_cast<double>(ConnectionTrackerPeer::connectionCount(tracker, "org.example.browser"));
}
BENCHMARK(BM_RecordConnection)->Arg(10)->Arg(1000);

// A flow with no finding, under a configuration with `range(0)` allowlist
// entries of each kind that stays unchanged between flows.
void BM_HandleNewFlow(benchmark::State& state)
{
    const auto entries = static_cast<int>(state.range(0));
    nlohmann::json configuration = {{"configurationVersion", 5}, {"protectionEnabled", true}};
    auto& domains = configuration["allowedDomains"] = nlohmann::json::array();
    auto& applications = configuration["allowedAppIdentifiers"] = nlohmann::json::array();
    auto& temporaryDomains = configuration["temporaryAllowedDomains"] = nlohmann::json::object();
    for (int i = 0; i < entries; ++i) {
        domains.push_back("*.Allowed" + std::to_string(i) + ".example.");
        applications.push_back(" org.example.app" + std::to_string(i));
        temporaryDomains["temp" + std::to_string(i) + ".example"] = 2e9;
    }

    ManualClock clock(1'800'000'000);
    ReplayCodeIdentity codeIdentity;
    codeIdentity.setAnswer({1, 2, 3, 4}, "org.example.browser");
    FixedConfigurationSource source(std::make_shared<const nlohmann::json>(configuration));
    NetworkBlocklist blocklist;
    FilterDataProvider provider(clock, codeIdentity, source, blocklist, PublicSuffixList::shared(),
                                {"/nonexistent/varnel-bench", nullptr});

    FlowDescription flow;
    flow.remoteHostname = "www.neutral-news.example.com";
    flow.remoteEndpoint = HostPortEndpoint{"192.0.2.80", 443};
    flow.sourceAppAuditToken = AuditToken{1, 2, 3, 4};
    for (auto _ : state) {
        clock.advance(0.5);
        benchmark::DoNotOptimize(provider.handleNewFlow(flow));
    }
    if (provider.statistics().eventsRecorded != 0) {
        state.SkipWithError("the benchmark flow must not give a finding");
    }
}
BENCHMARK(BM_HandleNewFlow)->Arg(0)->Arg(200);

// Text with a colon is not length-checked, so an allowlist entry and a host
// can both be very long. The hostile case: a host of range(0) labels ("a."
// each) ending in "c:1", and one entry of each kind that equals a suffix of
// the host after one of its dots except for the last character ("c:2"), so
// that it must be compared in full. The domain test once looked up every
// suffix of such a host after a dot (2 s a flow at 100,000 labels); it must
// now cost no more than reading host and entries, and stay within 20 times
// BM_HandleNewFlow/200 at 100,000 labels (a 200,003-character host).
struct HostileAllowlist {
    explicit HostileAllowlist(int labelCount)
    {
        std::string labels;
        for (int i = 0; i < labelCount; ++i) {
            labels += "a.";
        }
        host = labels + "c:1";
        configuration = {{"configurationVersion", 5},
                         {"protectionEnabled", true},
                         {"allowedDomains", {labels.substr(2) + "c:2"}},
                         {"temporaryAllowedDomains", {{labels.substr(4) + "c:2", 2e9}}}};
    }
    std::string host;
    nlohmann::json configuration;
};

// The domain test alone.
void BM_AllowsHostileEntry(benchmark::State& state)
{
    const HostileAllowlist hostile(static_cast<int>(state.range(0)));
    const ProtectionPolicy policy(&hostile.configuration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(policy.allows(hostile.host, "org.example.browser", 1'800'000'000));
    }
    if (policy.allowedDomains.size() != 1 || policy.temporaryAllowedDomains.size() != 1 ||
        policy.allows(hostile.host, "org.example.browser", 1'800'000'000)) {
        state.SkipWithError("the hostile entries must be kept and must not cover the host");
    }
    state.counters["hostCharacters"] = static_cast<double>(hostile.host.size());
}
BENCHMARK(BM_AllowsHostileEntry)->Arg(50000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A whole flow to the hostile host under the hostile configuration. Every
// other step of the flow reads the 200,000-character host as well (the
// normaliser, the heuristics, the tracker's copy), so this is measured to see
// that the whole flow grows linearly too, not against the 20 times bar.
void BM_HandleNewFlowHostileAllowlist(benchmark::State& state)
{
    const HostileAllowlist hostile(static_cast<int>(state.range(0)));
    ManualClock clock(1'800'000'000);
    ReplayCodeIdentity codeIdentity;
    codeIdentity.setAnswer({1, 2, 3, 4}, "org.example.browser");
    FixedConfigurationSource source(std::make_shared<const nlohmann::json>(hostile.configuration));
    NetworkBlocklist blocklist;
    FilterDataProvider provider(clock, codeIdentity, source, blocklist, PublicSuffixList::shared(),
                                {"/nonexistent/varnel-bench", nullptr});

    FlowDescription flow;
    flow.remoteHostname = hostile.host;
    flow.remoteEndpoint = HostPortEndpoint{"192.0.2.80", 443};
    flow.sourceAppAuditToken = AuditToken{1, 2, 3, 4};
    for (auto _ : state) {
        clock.advance(0.5);
        benchmark::DoNotOptimize(provider.handleNewFlow(flow));
    }
}
BENCHMARK(BM_HandleNewFlowHostileAllowlist)->Arg(50000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnel
