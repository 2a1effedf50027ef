#include "rules/NetworkBlocklist.h"

#include "text/UnicodeText.h"

#include <array>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "host/NormalizeHost.h"
#include "rules/RulePublicKey.h"
#include "rules/SignedRuleCheck.h"

namespace varnel {

namespace {

constexpr const char* kLogCategory = "NetworkBlocklist";

}  // namespace

NetworkBlocklist& NetworkBlocklist::shared()
{
    static NetworkBlocklist* const instance = [] {
        const SystemClock clock;
        const auto key = rulePublicKey();
        return create({processDataDirectory() / kRuleFileName, {key.begin(), key.end()}, clock, nullptr}).release();
    }();
    return *instance;
}

std::unique_ptr<NetworkBlocklist> NetworkBlocklist::create(const RuleSource& source)
{
    auto blocklist = std::make_unique<NetworkBlocklist>();
    blocklist->loadSignedRules(source);
    return blocklist;
}

void NetworkBlocklist::loadSignedRules(const RuleSource& source)
{
    const Logger logger(kNetFilterLogSubsystem, kLogCategory, source.logSink);
    try {
        ReadResult read = readWholeFile(source.file);
        if (!read.bytes) {
            return;
        }
        SignedRuleCheck check = checkSignedRules(*read.bytes, source.publicKey, source.clock);
        read.bytes.reset();
        if (check.status != SignedRuleStatus::accepted) {
            logger.error("NetworkBlocklist: rejected invalid or expired signed rules");
            return;
        }
        applyRules(*check.payload);
        logger.info("NetworkBlocklist: loaded signed rule version %ld",
                    {LogArgument::publicInteger(check.payload->version)});
    } catch (...) {
        // Only exhaustion of memory gets here; the sets are replaced in one
        // step at the end of applyRules, so they are still the old ones.
        logger.error("NetworkBlocklist: rejected invalid or expired signed rules");
    }
}

void NetworkBlocklist::applyRules(const NetworkRulePayload& payload)
{
    std::vector<std::string> domains;
    domains.reserve(payload.domains.size());
    for (const auto& domain : payload.domains) {
        if (auto normalized = normalizeHost(domain)) {
            domains.push_back(std::move(*normalized));
        }
    }
    std::vector<std::string> addresses;
    addresses.reserve(payload.ipAddresses.size());
    for (const auto& address : payload.ipAddresses) {
        addresses.push_back(unicode_text::lowercased(address));
    }
    HostSet newDomains(std::move(domains));
    HostSet newAddresses(std::move(addresses));
    std::lock_guard guard(lock);
    std::swap(blockedDomains_, newDomains);
    std::swap(blockedIPs_, newAddresses);
}

bool NetworkBlocklist::isBlocked(std::string_view host) const
{
    std::lock_guard guard(lock);
    return isBlockedLocked(host);
}

bool NetworkBlocklist::isBlockedLocked(std::string_view host) const
{
    if (blockedDomains_.empty() && blockedIPs_.empty()) {
        return false;
    }
    // One pass from the last byte to the first hashes the host and each parent
    // domain. A suffix that starts after a dot is a candidate only if it still
    // holds a dot itself: the last label alone is never compared.
    std::array<HostSet::Suffix, 32> candidates;
    std::size_t count = 0;
    bool dotSeen = false;
    std::uint64_t state = HostSet::kHashSeed;
    for (std::size_t i = host.size(); i-- > 0;) {
        if (host[i] == '.') {
            if (dotSeen) {
                candidates[count++] = {i + 1, HostSet::hashFinish(state)};
                if (count == candidates.size()) {
                    if (blockedDomains_.containsAnySuffix(host, candidates.data(), count)) {
                        return true;
                    }
                    count = 0;
                }
            }
            dotSeen = true;
        }
        state = HostSet::hashStep(state, host[i]);
    }
    const std::uint64_t hostHash = HostSet::hashFinish(state);
    if (blockedIPs_.containsHashed(host, hostHash)) {
        return true;
    }
    if (!dotSeen) {
        return false;  // one label: compared only with the addresses
    }
    candidates[count++] = {0, hostHash};
    return blockedDomains_.containsAnySuffix(host, candidates.data(), count);
}

}  // namespace varnel
