// The suffix-list lookup and load against libpsl on the same rule file, and
// the whole phishing check against the lookup alone. Compare the figures of
// one run:
//   BM_RegistrableDomain / BM_LibpslRegistrableDomain   (bar: at most 0.5)
//   BM_PublicSuffixListLoad / BM_LibpslLoadFile         (bar: at most 1)
//   BM_ScamGuardianEvaluate / BM_RegistrableDomain      (bar: at most 2)

#include <benchmark/benchmark.h>
#include <libpsl.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "scam/PublicSuffixList.h"
#include "scam/ScamGuardian.h"

namespace {

// VARNEL_RESOURCES_DIR comes from the build. Both this code's list and libpsl read this same file.
const std::string rulesPath = std::string(VARNEL_RESOURCES_DIR) + "/public_suffix_list.dat";

// Rules sorted by form, with each prefix stripped so the remaining text can serve as a host
// suffix.
struct Rules {
    std::vector<std::string> plain;
    std::vector<std::string> wildcard;   // without "*."
    std::vector<std::string> exception;  // without "!"
};

bool isAscii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII rules of the shipped file. Host names on the wire are ASCII
// (internationalised names travel in their punycode form).
Rules readRules()
{
    Rules rules;
    std::ifstream in(rulesPath);
    std::string line;
    while (std::getline(in, line)) {
        // Trailing carriage returns, spaces and tabs are stripped, so files with CRLF line endings
        // or padded lines parse alike.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.pop_back();
        }
        // Blank lines, "//" comment lines and any line holding a non-ASCII byte are skipped.
        if (line.empty() || line.starts_with("//") || !isAscii(line)) {
            continue;
        }
        if (line.starts_with("!")) {
            rules.exception.push_back(line.substr(1));
        } else if (line.starts_with("*.")) {
            rules.wildcard.push_back(line.substr(2));
        } else {
            rules.plain.push_back(line);
        }
    }
    return rules;
}

std::string randomLabel(std::mt19937& random)
{
    static constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    const std::size_t length = std::uniform_int_distribution<std::size_t>(3, 12)(random);
    std::string label;
    for (std::size_t i = 0; i < length; ++i) {
        label.push_back(alphabet[std::uniform_int_distribution<std::size_t>(0, sizeof alphabet - 2)(random)]);
        // A hyphen can follow any character except the first and the last, with a one in sixteen
        // chance, so a label never starts or ends with a hyphen and never has two in a row.
        if (i > 0 && i + 1 < length && std::uniform_int_distribution<int>(0, 15)(random) == 0) {
            label.push_back('-');
        }
    }
    return label;
}

// 12,000 lower-case host names under plain, wildcard, exception and unlisted
// suffixes, one to four labels in front, always the same for the same file.
const std::vector<std::string>& hosts()
{
    static const std::vector<std::string> list = [] {
        const Rules rules = readRules();
        // Plain and wildcard suffixes go in this set so that a random "unlisted" suffix never
        // matches one of them; exception rules are not added.
        std::unordered_set<std::string> known(rules.plain.begin(), rules.plain.end());
        known.insert(rules.wildcard.begin(), rules.wildcard.end());
        std::mt19937 random(0x5CA11);
        auto pick = [&](const std::vector<std::string>& from) {
            // Assumes the list it draws from is not empty.
            return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
        };
        std::vector<std::string> result;
        while (result.size() < 12000) {
            // Out of 100: 0 to 54 draw a plain suffix, 55 to 69 a wildcard one, 70 to 79 an
            // exception, and 80 to 99 an unlisted random label.
            const int kind = std::uniform_int_distribution<int>(0, 99)(random);
            std::string suffix;
            if (kind < 55) {
                suffix = pick(rules.plain);
            } else if (kind < 70) {
                suffix = pick(rules.wildcard);
            } else if (kind < 80) {
                suffix = pick(rules.exception);
            } else {
                do {
                    suffix = randomLabel(random);
                } while (known.contains(suffix));
            }
            // One to four random labels go in front, so no host is a bare suffix.
            const int front = std::uniform_int_distribution<int>(1, 4)(random);
            std::string host = suffix;
            for (int i = 0; i < front; ++i) {
                host = randomLabel(random) + "." + host;
            }
            result.push_back(std::move(host));
        }
        return result;
    }();
    return list;
}

const varnel::PublicSuffixList& shippedList()
{
    static const varnel::PublicSuffixList list{std::filesystem::path(rulesPath)};
    return list;
}

// Lets unique_ptr release a libpsl context with psl_free.
struct PslFree {
    void operator()(psl_ctx_t* context) const { psl_free(context); }
};

void BM_RegistrableDomain(benchmark::State& state)
{
    const auto& list = shippedList();
    const auto& all = hosts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(list.registrableDomain(all[i]));
        // Wraps to 0 after the last host instead of using a modulo.
        i = i + 1 == all.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_RegistrableDomain);

void BM_LibpslRegistrableDomain(benchmark::State& state)
{
    // The context is loaded once, outside the timed loop.
    const std::unique_ptr<psl_ctx_t, PslFree> context(psl_load_file(rulesPath.c_str()));
    if (!context) {
        state.SkipWithError("psl_load_file failed");
        return;
    }
    const auto& all = hosts();

    // The two answer alike wherever libpsl gives an answer (it gives none
    // for a host that is itself a public suffix).
    std::size_t compared = 0;
    std::size_t agreed = 0;
    const auto& ours = shippedList();
    for (const auto& host : all) {
        // A null result means libpsl has no answer; only hosts it answers are compared. This check
        // runs before the timed loop, so it adds nothing to the figure.
        if (const char* theirs = psl_registrable_domain(context.get(), host.c_str())) {
            ++compared;
            agreed += ours.registrableDomain(host) == theirs ? 1 : 0;
        }
    }
    // 1.0 means the two agreed on every compared host. It is 0 when nothing was compared, which
    // avoids dividing by zero.
    state.counters["agreement"] = compared == 0 ? 0.0 : static_cast<double>(agreed) / static_cast<double>(compared);

    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psl_registrable_domain(context.get(), all[i].c_str()));
        i = i + 1 == all.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_LibpslRegistrableDomain);

void BM_ScamGuardianEvaluate(benchmark::State& state)
{
    // Built once from the cached list, outside the timed loop, so only evaluate is measured.
    const varnel::ScamGuardian guardian(shippedList());
    const auto& all = hosts();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(guardian.evaluate(all[i]));
        i = i + 1 == all.size() ? 0 : i + 1;
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_ScamGuardianEvaluate);

void BM_PublicSuffixListLoad(benchmark::State& state)
{
    const std::filesystem::path path(rulesPath);
    for (auto _ : state) {
        // Each iteration builds a list from the file and destroys it at the end of the iteration.
        varnel::PublicSuffixList list(path);
        benchmark::DoNotOptimize(list);
    }
}
BENCHMARK(BM_PublicSuffixListLoad)->Unit(benchmark::kMillisecond);

void BM_LibpslLoadFile(benchmark::State& state)
{
    for (auto _ : state) {
        // The context is freed at the end of each iteration, so freeing is timed along with
        // loading, as destruction is in BM_PublicSuffixListLoad.
        const std::unique_ptr<psl_ctx_t, PslFree> context(psl_load_file(rulesPath.c_str()));
        benchmark::DoNotOptimize(context.get());
    }
}
BENCHMARK(BM_LibpslLoadFile)->Unit(benchmark::kMillisecond);

}  // namespace
