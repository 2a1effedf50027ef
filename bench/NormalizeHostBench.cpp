/*
 * Times varnel::normalizeHost over a fixed list of host names against a plain ASCII lower-casing
 * copy of the same names, the least any normaliser must do. Each benchmark iteration walks the
 * whole list once, so both benchmarks report host names per second and their figures can be set
 * side by side.
 */
#include "host/NormalizeHost.h"

#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

// Host names as flows and rule files present them: mostly lower case, some
// with upper case or a trailing dot, a few addresses.
const std::vector<std::string> kHosts = {
    "www.example.com",
    "api.github.com",
    "Mail.Google.COM.",
    "cdn-12.edge.akamaiedge.net",
    "accounts.google.com",
    "www.youtube.com",
    "i.ytimg.com",
    "fonts.gstatic.com",
    "www.googletagmanager.com",
    "connect.facebook.net",
    "graph.facebook.com",
    "static.xx.fbcdn.net",
    "pbs.twimg.com",
    "abs.twimg.com",
    "api.twitter.com",
    "Login.MicrosoftOnline.com",
    "outlook.office365.com",
    "teams.microsoft.com",
    "update.googleapis.com",
    "clients4.google.com",
    "safebrowsing.googleapis.com",
    "www.amazon.com",
    "images-na.ssl-images-amazon.com",
    "m.media-amazon.com",
    "s3.us-east-1.amazonaws.com",
    "ec2-54-12-34-56.compute-1.amazonaws.com",
    "d1a2b3c4d5e6f7.cloudfront.net",
    "objects.githubusercontent.com",
    "raw.githubusercontent.com",
    "registry.npmjs.org",
    "pypi.org",
    "files.pythonhosted.org",
    "deb.debian.org",
    "security.debian.org",
    "archive.ubuntu.com",
    "slack.com",
    "wss-primary.slack.com",
    "zoom.us",
    "us04web.zoom.us",
    "www.wikipedia.org",
    "en.wikipedia.org",
    "upload.wikimedia.org",
    "time.apple.com",
    "gateway.icloud.com",
    "WWW.BANK-OF-EXAMPLE.CO.UK.",
    "shop.example.",
    "a23-45-67-89.deploy.static.akamaitechnologies.com",
    "192.168.1.1",
    "10.0.0.254",
    "ocsp.digicert.com",
};

void BM_NormalizeHost(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& host : kHosts) {
            // Keeping the result in a named local and passing it to DoNotOptimize stops the
            // compiler from dropping the call as unused.
            auto normalized = varnel::normalizeHost(host);
            benchmark::DoNotOptimize(normalized);
        }
    }
    // One item per host name rather than per iteration, so the rate is host names per second,
    // counted the same way as BM_AsciiLowerCopy.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kHosts.size()));
}
BENCHMARK(BM_NormalizeHost);

// The floor: the least any normaliser must do, a lower-cased copy of the
// text into a new string.
void BM_AsciiLowerCopy(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& host : kHosts) {
            // The copy into a new string is part of what is timed, because a normaliser that
            // returns its own string must copy the text too.
            std::string lowered(host);
            for (char& c : lowered) {
                // Only ASCII letters change. Trailing dots, digits and hyphens stay, so
                // "Mail.Google.COM." becomes "mail.google.com." and keeps its dot.
                if (c >= 'A' && c <= 'Z') {
                    c = static_cast<char>(c - 'A' + 'a');
                }
            }
            benchmark::DoNotOptimize(lowered);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kHosts.size()));
}
BENCHMARK(BM_AsciiLowerCopy);

}  // namespace
