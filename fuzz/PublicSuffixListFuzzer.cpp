// The suffix list loader on any file content, and registrable domains of any
// host under the rules it loaded. The input is the host, a NUL byte, then the
// file content (no NUL: the whole input is the file, and its lines are the
// hosts). Answers are checked against a plain walk over the labels that asks
// the loaded rule sets one string at a time.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "scam/PublicSuffixList.h"
#include "support/PublicSuffixListPeer.h"
#include "text/UnicodeText.h"

namespace {

using varnel::PublicSuffixList;

std::string joinLast(const std::vector<std::string_view>& labels, std::size_t count)
{
    std::string joined;
    for (std::size_t i = labels.size() - count; i < labels.size(); ++i) {
        if (!joined.empty()) {
            joined.push_back('.');
        }
        joined.append(labels[i]);
    }
    return joined;
}

// For ASCII hosts, where every "." is a label separator.
std::string referenceRegistrableDomain(const PublicSuffixList& list, std::string_view host)
{
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= host.size(); ++i) {
        if (i == host.size() || host[i] == '.') {
            if (i > start) {
                labels.push_back(host.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    const std::size_t n = labels.size();
    if (n < 2) {
        return std::string(host);
    }
    std::size_t best = 1;
    for (std::size_t i = 0; i < n; ++i) {
        const std::string candidate = joinLast(labels, n - i);
        if (varnel::PublicSuffixListPeer::exceptionsContain(list, candidate)) {
            return joinLast(labels, std::min(std::max(n - i - 1, std::size_t{1}) + 1, n));
        }
        if (varnel::PublicSuffixListPeer::exactContains(list, candidate)) {
            best = std::max(best, n - i);
        }
        if (i + 1 < n && varnel::PublicSuffixListPeer::wildcardContains(list, joinLast(labels, n - i - 1))) {
            best = std::max(best, n - i);
        }
    }
    return joinLast(labels, std::min(best + 1, n));
}

void checkHost(const PublicSuffixList& list, std::string_view host)
{
    const std::string domain = list.registrableDomain(host);
    if (varnel::unicode_text::isAscii(host)) {
        FUZZ_CHECK(domain == referenceRegistrableDomain(list, host));
    }
    // Always a run of the host's labels, so never longer than the host.
    FUZZ_CHECK(domain.size() <= host.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string_view fileBytes = nul == std::string_view::npos ? input : input.substr(nul + 1);
    const PublicSuffixList list = PublicSuffixList::fromFileBytes(fileBytes);

    for (std::string_view suffix : PublicSuffixList::fallbackSuffixes) {
        FUZZ_CHECK(varnel::PublicSuffixListPeer::exactContains(list, suffix));
    }

    if (nul != std::string_view::npos) {
        checkHost(list, input.substr(0, nul));
        return 0;
    }
    // Each line as a host, and each with one more label in front.
    std::size_t start = 0;
    for (int lines = 0; lines < 16 && start <= fileBytes.size(); ++lines) {
        std::size_t end = fileBytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = fileBytes.size();
        }
        const std::string_view line = fileBytes.substr(start, end - start);
        checkHost(list, line);
        checkHost(list, "x." + std::string(line));
        start = end + 1;
    }
    return 0;
}
