// Lookups in the blocklist at two list sizes, and loading a large signed rule
// file against parsing its JSON alone.

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/TimeBase.h"
#include "rules/CanonicalPayloadEncoder.h"
#include "rules/NetworkBlocklist.h"
#include "rules/SignedNetworkRuleEnvelope.h"

namespace varnel {
namespace {

// A fixed seed makes every run build the same domains and hosts. ruleFile reseeds with it, so for
// a given count its domains are the ones BM_IsBlocked draws for that count.
constexpr unsigned kSeed = 0x5EED;
// The wall-clock time the rule file's issue and expiry times are set around, and the time the
// loader's ManualClock reports, so the file falls inside its validity window when loaded.
constexpr double kNowUnix = 1800000000;

// Drops every record, so the loader's logging adds no output to what is measured.
class DiscardingLogSink final : public LogSink {
public:
    void write(const LogRecord&) override {}
};

std::string randomLabel(std::mt19937& random, int minLength, int maxLength)
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The length is minLength plus random() modulo the span, inclusive at both ends; for 5 and 14
    // that gives 5 to 14. The first character is drawn from the first 26 letters only, so a label
    // never starts with a digit.
    std::string label(minLength + random() % (maxLength - minLength + 1), 'a');
    for (std::size_t i = 0; i < label.size(); ++i) {
        label[i] = letters[random() % (i == 0 ? 26 : 36)];
    }
    return label;
}

std::string randomTld(std::mt19937& random)
{
    static const char* const tlds[] = {"com", "net", "org", "io", "info", "xyz", "top", "example"};
    return tlds[random() % std::size(tlds)];
}

// Listed domains: two or three labels.
std::vector<std::string> randomDomains(std::size_t count, std::mt19937& random)
{
    std::vector<std::string> domains;
    domains.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string domain = randomLabel(random, 5, 14) + "." + randomTld(random);
        if (random() % 4 == 0) {
            domain = randomLabel(random, 2, 8) + "." + domain;
        }
        domains.push_back(std::move(domain));
    }
    return domains;
}

// Flow hosts of three to five labels; about one in fifty lies below a listed
// domain, the rest are not listed.
std::vector<std::string> randomHosts(const std::vector<std::string>& listed, std::mt19937& random)
{
    // The count is a power of two, so BM_IsBlocked can wrap its index with a mask instead of a
    // division.
    std::vector<std::string> hosts(1 << 16);
    for (auto& host : hosts) {
        const int labels = 3 + static_cast<int>(random() % 3);
        // About one host in fifty starts from a listed domain and gets random labels in front
        // until it has the chosen label count. A three-label listed domain drawn with labels == 3
        // stays as it is, so the host can equal the listed domain itself.
        if (random() % 50 == 0) {
            host = listed[random() % listed.size()];
            // Dots plus one is the label count; for "ab.example.com" that is 2 + 1 = 3.
            while (std::count(host.begin(), host.end(), '.') + 1 < labels) {
                host = randomLabel(random, 2, 10) + "." + host;
            }
            continue;
        }
        host = randomTld(random);
        for (int i = 1; i < labels; ++i) {
            host = randomLabel(random, 2, 12) + "." + host;
        }
    }
    return hosts;
}

void BM_IsBlocked(benchmark::State& state)
{
    std::mt19937 random(kSeed);
    NetworkRulePayload payload;
    payload.domains = randomDomains(static_cast<std::size_t>(state.range(0)), random);
    const std::vector<std::string> hosts = randomHosts(payload.domains, random);
    NetworkBlocklist blocklist;
    blocklist.applyRules(payload);

    std::size_t next = 0;
    std::size_t hits = 0;
    for (auto _ : state) {
        // The mask equals a modulo by the size only because the size is a power of two.
        // isBlocked's answer adds 0 or 1 to hits.
        hits += blocklist.isBlocked(hosts[next++ & (hosts.size() - 1)]);
    }
    benchmark::DoNotOptimize(hits);
    // The share of look-ups that came back blocked, to set against the one in fifty the hosts were
    // built with.
    state.counters["listed%"] = 100.0 * static_cast<double>(hits) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IsBlocked)->Arg(1000)->Arg(1000000);

struct RuleFileFixture {
    std::filesystem::path path;
    std::string text;
    std::vector<unsigned char> publicKey;
};

// Removes the benchmark's rule files when the program ends.
struct RuleFileFixtures {
    // Keyed by domain count, so each size's file is built once and shared by BM_LoadSignedRules
    // and BM_ParseJsonOnly.
    std::map<std::size_t, RuleFileFixture> byDomainCount;
    ~RuleFileFixtures()
    {
        for (const auto& [count, fixture] : byDomainCount) {
            std::error_code ignored;
            std::filesystem::remove(fixture.path, ignored);
        }
    }
};

// Builds the file on first use for a count and caches it. The returned reference stays valid
// because std::map never moves its elements when others are inserted.
const RuleFileFixture& ruleFile(std::size_t domainCount)
{
    static RuleFileFixtures all;
    auto& fixtures = all.byDomainCount;
    auto found = fixtures.find(domainCount);
    if (found != fixtures.end()) {
        return found->second;
    }
    std::mt19937 random(kSeed);
    NetworkRulePayload payload;
    payload.schemaVersion = 1;
    payload.version = 1;
    // Issued an hour before kNowUnix and expiring thirty days after it, both converted by
    // referenceSecondsFromUnix.
    payload.issuedAt = referenceSecondsFromUnix(kNowUnix) - 3600;
    payload.expiresAt = referenceSecondsFromUnix(kNowUnix) + 30 * 86400;
    payload.domains = randomDomains(domainCount, random);
    // One address per hundred domains, so 1,000 for 100,000 domains; the last octet cycles through
    // i % 256.
    for (std::size_t i = 0; i < domainCount / 100; ++i) {
        payload.ipAddresses.push_back("198.51." + std::to_string(random() % 256) + "." + std::to_string(i % 256));
    }
    // A fresh key pair each time a file is built, so the file and its public key belong to this
    // run only.
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    unsigned char secretKey[crypto_sign_SECRETKEYBYTES];
    if (sodium_init() < 0) {
        std::abort();
    }
    crypto_sign_keypair(publicKey, secretKey);
    // The signature covers the canonical encoding of the payload, not the file text. value()
    // assumes the encoding succeeded.
    const std::string canonical = canonicalPayloadEncoder.encode(payload).value();
    SignedNetworkRuleEnvelope envelope{std::move(payload), std::vector<unsigned char>(crypto_sign_BYTES)};
    crypto_sign_detached(envelope.signature.data(), nullptr, reinterpret_cast<const unsigned char*>(canonical.data()),
                         canonical.size(), secretKey);

    RuleFileFixture fixture;
    fixture.text = envelope.fileText();
    fixture.publicKey.assign(publicKey, publicKey + sizeof publicKey);
    // The process id and the count in the name keep runs and sizes from writing the same file.
    fixture.path = std::filesystem::temp_directory_path() /
                   ("varnel-bench-rules-" + std::to_string(::getpid()) + "-" + std::to_string(domainCount) + ".json");
    std::ofstream(fixture.path, std::ios::binary) << fixture.text;
    return fixtures.emplace(domainCount, std::move(fixture)).first->second;
}

void BM_LoadSignedRules(benchmark::State& state)
{
    const RuleFileFixture& fixture = ruleFile(static_cast<std::size_t>(state.range(0)));
    const ManualClock clock(kNowUnix);
    const NetworkBlocklist::RuleSource source{fixture.path, fixture.publicKey, clock,
                                              std::make_shared<DiscardingLogSink>()};
    {
        auto check = NetworkBlocklist::create(source);
        if (check->blockedDomains().empty()) {
            state.SkipWithError("the benchmark's rule file was not accepted");
            return;
        }
    }
    for (auto _ : state) {
        // Each iteration creates a blocklist from the file and frees it at the end of the
        // iteration, so both creation and destruction are timed.
        auto blocklist = NetworkBlocklist::create(source);
        benchmark::DoNotOptimize(blocklist.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}
BENCHMARK(BM_LoadSignedRules)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ParseJsonOnly(benchmark::State& state)
{
    // The same cached text that BM_LoadSignedRules loads, so this parse time is the JSON-only part
    // of that load.
    const RuleFileFixture& fixture = ruleFile(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto document = nlohmann::json::parse(fixture.text);
        benchmark::DoNotOptimize(document);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fixture.text.size()));
}
BENCHMARK(BM_ParseJsonOnly)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace varnel
