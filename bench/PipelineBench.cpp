// Costs on the per-flow path: the connection tracker and a whole flow.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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
    state.counters["window"] = static_cast<double>(tracker.connectionCountForTest("org.example.browser"));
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
    FilterDataProviderOptions options;
    options.blocklist = &blocklist;
    options.clock = &clock;
    options.codeIdentity = &codeIdentity;
    options.configuration = &source;
    options.dataDirectory = "/nonexistent/varnel-bench";
    FilterDataProvider provider(std::move(options));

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
// can both be very long: here an entry of 200,001 characters and a host of
// 100,000 labels that it does not cover, so that every step of the flow sees
// the whole host. The domain test once looked up every suffix of the host
// after a dot (2 s a flow); its cost must stay within 20 times that of
// BM_HandleNewFlow/200.
std::string hostileLabels()
{
    std::string labels;
    for (int i = 0; i < 100000; ++i) {
        labels += "a.";
    }
    return labels;
}

void BM_HandleNewFlowHostileAllowlist(benchmark::State& state)
{
    const std::string labels = hostileLabels();
    nlohmann::json configuration = {{"configurationVersion", 5},
                                    {"protectionEnabled", true},
                                    {"allowedDomains", {"x:" + labels + "b"}},
                                    {"temporaryAllowedDomains", {{"y:" + labels + "b", 2e9}}}};
    ManualClock clock(1'800'000'000);
    ReplayCodeIdentity codeIdentity;
    codeIdentity.setAnswer({1, 2, 3, 4}, "org.example.browser");
    FixedConfigurationSource source(std::make_shared<const nlohmann::json>(configuration));
    NetworkBlocklist blocklist;
    FilterDataProviderOptions options;
    options.blocklist = &blocklist;
    options.clock = &clock;
    options.codeIdentity = &codeIdentity;
    options.configuration = &source;
    options.dataDirectory = "/nonexistent/varnel-bench";
    FilterDataProvider provider(std::move(options));

    FlowDescription flow;
    flow.remoteHostname = labels + "c:1";
    flow.remoteEndpoint = HostPortEndpoint{"192.0.2.80", 443};
    flow.sourceAppAuditToken = AuditToken{1, 2, 3, 4};
    const std::string host = *flow.remoteHostname;
    for (auto _ : state) {
        clock.advance(0.5);
        benchmark::DoNotOptimize(provider.handleNewFlow(flow));
    }
    if (ProtectionPolicy(&configuration).allows(host, "org.example.browser", clock.now())) {
        state.SkipWithError("the hostile host must not be allowlisted");
    }
}
BENCHMARK(BM_HandleNewFlowHostileAllowlist)->Unit(benchmark::kMicrosecond);

// The domain test alone, on the same entry and host.
void BM_AllowsHostileEntry(benchmark::State& state)
{
    const std::string labels = hostileLabels();
    const nlohmann::json configuration = {{"allowedDomains", {"x:" + labels + "b"}},
                                          {"temporaryAllowedDomains", {{"y:" + labels + "b", 2e9}}}};
    const ProtectionPolicy policy(&configuration);
    const std::string host = labels + "c:1";
    for (auto _ : state) {
        benchmark::DoNotOptimize(policy.allows(host, "org.example.browser", 1'800'000'000));
    }
    if (policy.allowedDomains.size() != 1 || policy.allows(host, "org.example.browser", 1'800'000'000)) {
        state.SkipWithError("the hostile entry must be kept and must not cover the host");
    }
}
BENCHMARK(BM_AllowsHostileEntry)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace varnel
