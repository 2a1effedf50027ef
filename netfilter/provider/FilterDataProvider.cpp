/*
 * Looks at each new socket flow, records the suspicious ones as observed events, and allows every
 * flow. handleNewFlow wraps runPipeline, which picks the host and port, resolves the app's signing
 * identifier through a cache, and takes the policy cached for the current configuration object. It
 * then runs the destination check, the port check and the connection-rate tracker. Each finding
 * goes to recordFinding, which counts it, throttles repeats per app and kind, and appends an
 * event. startFilter and stopFilter run a repeating timer that writes a health file beside the
 * event store.
 */
#include "provider/FilterDataProvider.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "platform/TimeBase.h"
#include "host/NormalizeHost.h"

namespace varnel {

namespace {

// Stands in for the app when no signing identifier is known; recordFinding leaves it out of
// events.
constexpr std::string_view unknownAppIdentifier = "unknown";


}  // namespace

FilterDataProvider::FilterDataProvider(const Clock& clock, CodeIdentityService& codeIdentity,
                                       const ConfigurationSource& configuration, NetworkBlocklist& blocklist,
                                       const PublicSuffixList& publicSuffixList, FilterDataProviderOptions options)
    : clock_(clock),
      codeIdentity_(codeIdentity),
      configuration_(configuration),
      logger_(kNetFilterLogSubsystem, "FilterDataProvider", options.logSink),
      blocklist(blocklist),
      tracker(clock),
      scamGuardian(publicSuffixList),
      eventStore(options.dataDirectory, options.logSink)
{
}

FlowVerdict FilterDataProvider::handleNewFlow(const FlowDescription& flow) noexcept
{
    // Whatever goes wrong while looking at a flow (even running out of
    // memory), the flow is allowed and nothing escapes towards the caller.
    try {
        // Swallows any exception, so the noexcept promise holds and the verdict below is still
        // returned.
        runPipeline(flow);
    } catch (...) {
    }
    return FlowVerdict::allow;
}

void FilterDataProvider::runPipeline(const FlowDescription& flow)
{
    flowsSeen_.fetch_add(1, std::memory_order_relaxed);
    // Non-socket flows are counted in flowsSeen but not assessed.
    if (!flow.isSocketFlow) {
        return;
    }

    const HostPortEndpoint* endpoint = nullptr;
    if (flow.remoteEndpoint) {
        endpoint = std::get_if<HostPortEndpoint>(&*flow.remoteEndpoint);
    }
    std::string_view host;
    std::int64_t port = -1;
    // A reported hostname wins over the endpoint's host. The port still comes from a host-and-port
    // endpoint; with another kind of endpoint it stays -1 and is logged as "?".
    if (flow.remoteHostname && !flow.remoteHostname->empty()) {
        host = *flow.remoteHostname;
        if (endpoint != nullptr) {
            port = endpoint->port;
        }
    } else if (endpoint != nullptr) {
        host = endpoint->host;
        port = endpoint->port;
    } else {
        return;
    }

    const auto signingId = signingIdentifier(flow.sourceAppAuditToken);
    // A view into signingId, which lives until the end of this function.
    const std::string_view appIdentifier = signingId ? std::string_view(*signingId) : unknownAppIdentifier;

    // Holding the shared pointer keeps this policy alive even if the configuration changes while
    // the flow is assessed.
    const auto policy = currentPolicy();

    const double now = clock_.now();
    const auto assessment = assessDestination(host, appIdentifier, now, *policy);

    // An enforcement candidate is logged and recorded as knownThreat, and the function returns, so
    // the port and rate checks are skipped. The flow is still allowed.
    if (assessment.outcome == FlowAssessment::Outcome::enforcementCandidate) {
        if (logger_.isEnabled(LogLevel::error)) {
            const std::string portText = port < 0 ? std::string("?") : std::to_string(port);
            logger_.error("VarnelNetFilter: OBSERVED enforcement candidate (%s) %s \u2192 %s:%s",
                          {LogArgument::privateString("blocklist"), LogArgument::privateString(appIdentifier),
                           LogArgument::privateString(host), LogArgument::privateString(portText)});
        }
        recordFinding(FindingKind::knownThreat, host, appIdentifier, port);
        return;
    }
    if (assessment.outcome == FlowAssessment::Outcome::finding) {
        recordFinding(assessment.kind, host, appIdentifier, port);
    }

    // Runs whether the assessment found something or not.
    if (port >= uncommonPortThreshold && !allowlistedPorts.contains(port)) {
        recordFinding(FindingKind::unusualPort, host, appIdentifier, port);
    }

    // Every flow that gets this far is counted by the tracker; a true result means the app passed
    // the tracker's rate for this host.
    if (tracker.recordConnection(appIdentifier, host)) {
        recordFinding(FindingKind::connectionRate, host, appIdentifier, port);
    }
}

FlowAssessment FilterDataProvider::assessDestination(std::string_view host, std::string_view appIdentifier, double now,
                                                     const ProtectionPolicy& policy)
{
    // Disabled protection, a host that does not normalise, and an allowed host all end the check
    // before the blocklist is consulted.
    if (!policy.protectionEnabled) {
        return FlowAssessment::noFinding();
    }
    const auto normalized = normalizeHost(host);
    if (!normalized) {
        return FlowAssessment::noFinding();
    }
    if (policy.allows(*normalized, appIdentifier, now)) {
        return FlowAssessment::noFinding();
    }
    // The normaliser's result is lower case already except where a URL
    // parse gave the host; lower-case only then, and without a copy otherwise.
    std::string lowered;
    std::string_view lookupHost = *normalized;
    // For example, "Example.COM" is looked up as "example.com", while "example.com" is used as a
    // view with no copy.
    if (!unicode_text::isAscii(lookupHost) ||
        std::any_of(lookupHost.begin(), lookupHost.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
        lowered = unicode_text::lowercased(lookupHost);
        lookupHost = lowered;
    }
    if (blocklist.isBlocked(lookupHost)) {
        return policy.blockingEnabled ? FlowAssessment::enforcementCandidate(FindingKind::knownThreat)
                                      : FlowAssessment::finding(FindingKind::knownThreat);
    }
    // The scam check gets the normalised host, not the lower-cased copy.
    if (scamGuardian.evaluate(*normalized)) {
        return FlowAssessment::finding(FindingKind::scamGuardian);
    }
    return FlowAssessment::noFinding();
}

void FilterDataProvider::recordFinding(FindingKind kind, std::string_view host, std::string_view appIdentifier,
                                       std::int64_t port)
{
    // Counted before the throttle, so a finding count can exceed eventsRecorded.
    findings_[indexOf(kind)].fetch_add(1, std::memory_order_relaxed);

    auto eventHost = normalizeHost(host);
    std::string key;
    key.reserve(appIdentifier.size() + 1 + code(kind).size());
    // The throttle key is the app identifier and the kind's code, for example "unknown|" followed
    // by the code.
    key.append(appIdentifier).append("|").append(code(kind));

    const double now = clock_.now();
    // When the observation is declined, the finding stays counted but no event is written.
    if (!observations.shouldRecordObservation(key, now)) {
        return;
    }

    NetworkBlockEvent event;
    event.id = Uuid::random();
    event.timestamp = referenceSecondsFromUnix(now);
    // Falls back to the host as given when it does not normalise.
    event.host = eventHost ? std::move(*eventHost) : std::string(host);
    if (appIdentifier != unknownAppIdentifier) {
        event.appIdentifier = std::string(appIdentifier);
    }
    event.decision = NetworkEventDecision::observed;
    event.reason = std::string(code(kind));
    event.reasonTitle = std::string(title(kind));
    if (port >= 0) {
        event.port = port;
    }
    eventsRecorded_.fetch_add(1, std::memory_order_relaxed);
    eventStore.append(event);
}

std::optional<std::string> FilterDataProvider::signingIdentifier(const std::optional<AuditToken>& token)
{
    if (!token) {
        return std::nullopt;
    }
    // The cache key views the token's bytes as characters.
    const std::string_view key(reinterpret_cast<const char*>(token->data()), token->size());
    if (auto cached = signingIdentifierCache.object(key)) {
        // Tokens with no identifier are cached as unknownSigningIdentifier, because the cache
        // holds strings; the sentinel turns back into nullopt, so the service is asked once per
        // token.
        if (*cached == unknownSigningIdentifier) {
            return std::nullopt;
        }
        return cached;
    }
    auto identifier = codeIdentity_.copySigningIdentifier(*token);
    signingIdentifierCache.setObject(key, identifier ? *identifier : unknownSigningIdentifier);
    return identifier;
}

std::shared_ptr<const ProtectionPolicy> FilterDataProvider::currentPolicy()
{
    // With no configuration, the shared default policy is used and no cache entry is touched.
    auto configuration = configuration_.vendorConfiguration();
    if (!configuration) {
        return defaultPolicy_;
    }
    {
        std::lock_guard guard(policyCacheLock_);
        // Compares the shared pointers, so only the same configuration object reuses the policy.
        if (configuration == cachedConfiguration_ && cachedPolicy_) {
            return cachedPolicy_;
        }
    }
    // Built outside the lock. Two threads that miss together each build one, and the later one
    // stays in the cache; both return a valid policy.
    auto policy = std::make_shared<const ProtectionPolicy>(configuration.get());
    std::lock_guard guard(policyCacheLock_);
    cachedConfiguration_ = std::move(configuration);
    cachedPolicy_ = policy;
    return policy;
}

FilterDataProviderStatistics FilterDataProvider::statistics() const
{
    FilterDataProviderStatistics result;
    // Each counter is loaded on its own, so the figures may come from slightly different moments.
    result.flowsSeen = flowsSeen_.load();
    for (std::size_t i = 0; i < findings_.size(); ++i) {
        result.findings[i] = findings_[i].load();
    }
    result.eventsRecorded = eventsRecorded_.load();
    result.eventsWritten = eventStore.writtenCount();
    return result;
}

void FilterDataProvider::startFilter(TimerScheduler& timers)
{
    logger_.info("VarnelNetFilter: content filter starting");
    // Temporaries of reports a killed earlier run was writing; file times
    // are wall-clock time whatever clock the provider runs on.
    removeStaleTemporaries(eventStore.fileLocation().parent_path() / kHealthFileName, SystemClock().now());
    // Published once right away, so the file exists before the first interval ends.
    publishHealth();
    auto timer = timers.scheduleRepeating(healthInterval, healthInterval, [this] { publishHealth(); });
    std::lock_guard guard(healthTimerLock_);
    healthTimer = std::move(timer);
}

void FilterDataProvider::stopFilter(long reason)
{
    logger_.info("VarnelNetFilter: content filter stopping (reason: %ld)",
                 {LogArgument::publicInteger(static_cast<std::int64_t>(reason))});
    std::unique_ptr<RepeatingTimer> timer;
    {
        std::lock_guard guard(healthTimerLock_);
        // Taken out under the lock and cancelled after it, so the lock is not held during cancel.
        // A second stopFilter, or one before startFilter, finds nothing to cancel.
        timer = std::move(healthTimer);
    }
    if (timer) {
        timer->cancel();
    }
}

void FilterDataProvider::publishHealth()
{
    const std::filesystem::path directory = eventStore.fileLocation().parent_path();
    const std::filesystem::path path = directory / kHealthFileName;
    std::string json = "{\"active\":true,\"updatedAt\":";
    // Dumped through nlohmann::json so the time is written as a valid JSON number.
    json += nlohmann::json(clock_.now()).dump();
    json += ",\"configurationVersion\":";
    json += std::to_string(ProtectionPolicy::supportedConfigurationVersion);
    json += ",\"failOpen\":true}";

    std::string failure;
    if (!createDirectories(directory, 0755)) {
        failure = "could not create " + directory.string() + ": " + std::generic_category().message(errno);
    } else if (!writeFileAtomically(path, json, 0644)) {
        failure = "could not write " + path.string() + ": " + std::generic_category().message(errno);
    }
    // A failure is only logged; flow handling goes on, and the next timer run tries again.
    if (!failure.empty()) {
        logger_.error("Could not publish filter health: %s", {LogArgument::privateString(failure)});
    }
}

}  // namespace varnel
