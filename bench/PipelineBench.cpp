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
    state.counters["window"] = static_cast<double>(ConnectionTrackerPeer::connectionCount(tracker, "org.example.browser"));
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

}  // namespace
}  // namespace varnel
