#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "events/NetworkBlockEventStore.h"
#include "platform/Clock.h"
#include "platform/CodeIdentity.h"
#include "platform/ConfigurationSource.h"
#include "platform/FlowDescription.h"
#include "platform/Logger.h"
#include "platform/Timer.h"
#include "provider/FindingKind.h"
#include "provider/FlowAssessment.h"
#include "provider/ObservationThrottle.h"
#include "provider/ProtectionPolicy.h"
#include "provider/SigningIdentifierCache.h"
#include "rules/NetworkBlocklist.h"
#include "scam/ScamGuardian.h"
#include "tracking/ConnectionTracker.h"

namespace varnel {

// What the provider is built on besides its collaborators.
struct FilterDataProviderOptions {
    std::filesystem::path dataDirectory;  // where the event file lives
    std::shared_ptr<LogSink> logSink;     // none: the process's default sink
};

// Counts of what the provider saw and did, for the replay summary.
struct FilterDataProviderStatistics {
    std::uint64_t flowsSeen = 0;
    std::array<std::uint64_t, 4> findings{};  // by FindingKind, before the throttle
    std::uint64_t eventsRecorded = 0;         // events handed to the event store
    std::uint64_t eventsWritten = 0;          // events the event file took
};

// The content filter: every new flow goes through `handleNewFlow`, which
// looks for the four kinds of finding, records them as events and always
// allows the flow. Safe to call from several threads at once; nothing is
// thrown out of it.
class FilterDataProvider {
public:
    static constexpr std::size_t signingIdentifierCacheLimit = 512;
    static constexpr std::int64_t uncommonPortThreshold = 1025;

    // Everything the operating system would hand a content filter comes in
    // through here, so tests and replays supply their own. The process runs
    // with NetworkBlocklist::shared() and PublicSuffixList::shared(). Every
    // collaborator must outlive the provider.
    FilterDataProvider(const Clock& clock, CodeIdentityService& codeIdentity, const ConfigurationSource& configuration,
                       NetworkBlocklist& blocklist, const PublicSuffixList& publicSuffixList,
                       FilterDataProviderOptions options);
    FilterDataProvider(const FilterDataProvider&) = delete;
    FilterDataProvider& operator=(const FilterDataProvider&) = delete;

    // Always allows the flow; never throws.
    FlowVerdict handleNewFlow(const FlowDescription& flow) noexcept;

    FlowAssessment assessDestination(std::string_view host, std::string_view appIdentifier, double now,
                                     const ProtectionPolicy& policy);

    // Throttles, then appends one event. `port` is -1 when the flow has none.
    void recordFinding(FindingKind kind, std::string_view host, std::string_view appIdentifier, std::int64_t port);

    // The signing identifier of the process the token names, cached per token.
    std::optional<std::string> signingIdentifier(const std::optional<AuditToken>& token);

    FilterDataProviderStatistics statistics() const;

    // Start: logs, writes the health report at once, then every
    // `healthInterval` seconds on a timer of `timers`, the first tick one
    // interval after that first report. Never fails. `timers` must outlive
    // the provider or the next stopFilter.
    void startFilter(TimerScheduler& timers);
    // Stop: logs `reason` (the platform's stop reason) and cancels the timer.
    // No last report is written: the file keeps the time of the last tick.
    void stopFilter(long reason);
    // Writes the health report atomically with mode 0644, creating the data
    // directory when missing. Logs its own failures; never fails its caller.
    void publishHealth();

    static constexpr double healthInterval = 10;

private:
    friend class FilterDataProviderPeer;

    void runPipeline(const FlowDescription& flow);

    // The policy of the current configuration snapshot, parsed once per
    // snapshot: parsing is a pure function of the snapshot, so keeping the
    // result gives exactly what parsing it anew would.
    std::shared_ptr<const ProtectionPolicy> currentPolicy();

    const Clock& clock_;
    CodeIdentityService& codeIdentity_;
    const ConfigurationSource& configuration_;
    Logger logger_;

    NetworkBlocklist& blocklist;
    ConnectionTracker tracker;
    ScamGuardian scamGuardian;
    NetworkBlockEventStore eventStore;
    // The observation lock and map, with the one step they guard.
    ObservationThrottle observations;
    SigningIdentifierCache signingIdentifierCache{signingIdentifierCacheLimit};
    // Cached for a token known to have no signing identifier.
    const std::string unknownSigningIdentifier{std::string(1, '\0')};
    const std::unordered_set<std::int64_t> allowlistedPorts{80,  443, 53,  22, 587,  465, 993,
                                                            995, 143, 110, 25, 8080, 8443};

    std::mutex policyCacheLock_;
    std::shared_ptr<const VendorConfiguration> cachedConfiguration_;
    std::shared_ptr<const ProtectionPolicy> cachedPolicy_;
    const std::shared_ptr<const ProtectionPolicy> defaultPolicy_ = std::make_shared<ProtectionPolicy>();

    std::atomic<std::uint64_t> flowsSeen_{0};
    std::array<std::atomic<std::uint64_t>, 4> findings_{};
    std::atomic<std::uint64_t> eventsRecorded_{0};

    // Declared last, so that it is cancelled first when the provider goes:
    // a pending tick never sees a provider half torn down.
    std::mutex healthTimerLock_;
    std::unique_ptr<RepeatingTimer> healthTimer;
};

}  // namespace varnel
