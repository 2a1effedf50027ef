#include "commands/RunCommand.h"

#include <malloc.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include "commands/FilterSummary.h"
#include "platform/BackgroundWorker.h"
#include "platform/Clock.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "platform/Logger.h"
#include "platform/Timer.h"
#include "platform/linux/attribution/LinuxCodeIdentityService.h"
#include "platform/linux/attribution/SocketAttributor.h"
#include "platform/linux/capture/FirewallRules.h"
#include "platform/linux/capture/NfqueueCapture.h"
#include "platform/linux/config/ConfigurationFileWatcher.h"
#include "platform/linux/dns/DnsNameMap.h"
#include "platform/linux/dns/NflogDnsSnooper.h"
#include "platform/linux/journal/JournaldLogSink.h"
#include "platform/linux/journal/SystemdNotifier.h"
#include "platform/linux/net/AddressText.h"
#include "provider/FilterDataProvider.h"
#include "rules/NetworkBlocklist.h"
#include "scam/PublicSuffixList.h"

namespace varnel {

namespace {

using namespace linux_platform;

constexpr const char* kConfigurationFileName = "filter-configuration.json";

// The token of the process captured before a packet's verdict, handed to the
// pipeline with the flow right after the verdict, on the same queue thread.
thread_local std::optional<LinuxAuditToken> pendingToken;

// A flow on its way from its queue thread to the pipeline. The token is
// encoded on the pipeline's thread, off the path to the next verdict.
struct CapturedFlow {
    FlowTuple flow;
    std::optional<LinuxAuditToken> token;
};

// The pipeline thread of the queue thread; queue threads live for one run.
thread_local BackgroundWorker<CapturedFlow>* queuePipeline = nullptr;

}  // namespace

int runFilter(const RunOptions& options, std::ostream& out, std::ostream& err)
{
    // Signals are taken by sigwait on this thread only: every thread started
    // from here on inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    setDefaultLogSink(makeProcessLogSink());
    const Logger logger(kNetFilterLogSubsystem, "FilterDataProvider");
    setProcessDataDirectory(options.dataDirectory);

    // The configuration file's folder must exist to be watched; it is the
    // data directory unless told otherwise.
    createDirectories(options.dataDirectory, 0755);

    const SystemClock clock;
    ThreadTimerScheduler timers;
    ConfigurationFileWatcher configuration(
        options.configurationFile.value_or(options.dataDirectory / kConfigurationFileName));
    configuration.start();

    // DNS answers are copied to an NFLOG group numbered like the first queue,
    // so that daemons on other queues keep to their own.
    const std::uint16_t dnsGroup = options.firstQueue;
    DnsNameMap names(clock);
    NflogDnsSnooperOptions snooperOptions;
    snooperOptions.group = dnsGroup;
    NflogDnsSnooper snooper(names, snooperOptions);
    if (auto failure = snooper.start()) {
        logger.error("VarnelNetFilter: host names from DNS are not available (%s)",
                     {LogArgument::publicString(std::generic_category().message(failure->systemError))});
    }

    SocketAttributor attributor({}, clock, Logger(kNetFilterLogSubsystem, "Attribution"));
    LinuxCodeIdentityService identities;
    // The rule file is read once, now; with a key of its own the run keeps a
    // blocklist of its own.
    std::unique_ptr<NetworkBlocklist> ownBlocklist;
    if (options.rulePublicKey) {
        ownBlocklist =
            NetworkBlocklist::create({options.dataDirectory / kRuleFileName, *options.rulePublicKey, clock, nullptr});
    }
    FilterDataProvider provider(clock, identities, configuration,
                                ownBlocklist ? *ownBlocklist : NetworkBlocklist::shared(), PublicSuffixList::shared(),
                                {options.dataDirectory, nullptr});

    // Reading the rule file and the suffix list left parse buffers behind;
    // give their pages back before the long run.
    ::malloc_trim(0);

    // The pipeline runs on a thread of its own for each queue thread, so a
    // queue thread goes back to its packets as soon as it has answered one,
    // and the pipeline's work waits for a free processor.
    std::atomic<std::uint64_t> namesFromDns{0};
    std::vector<std::unique_ptr<BackgroundWorker<CapturedFlow>>> pipelines;
    for (std::uint16_t i = 0; i < options.queueCount; ++i) {
        pipelines.push_back(std::make_unique<BackgroundWorker<CapturedFlow>>([&](CapturedFlow& captured) {
            FlowDescription description;
            if (auto name = snooper.nameForDestination(captured.flow)) {
                description.remoteHostname = std::move(*name);
                namesFromDns.fetch_add(1, std::memory_order_relaxed);
            }
            description.remoteEndpoint = HostPortEndpoint{addressText(captured.flow.family, captured.flow.destination),
                                                          captured.flow.destinationPort};
            if (captured.token) {
                description.sourceAppAuditToken = captured.token->encode();
            }
            provider.handleNewFlow(description);
        }));
    }
    std::atomic<std::size_t> pipelinesTaken{0};

    NfqueueCaptureCallbacks callbacks;
    // Before the verdict the sending process is still waiting in connect()
    // or sendmsg(): this is when a process that connects once and exits can
    // still be named. Processes already known cost one look-up.
    callbacks.beforeVerdict = [&](const FlowTuple& flow) {
        pendingToken.reset();
        if (auto token = attributor.attribute(flow)) {
            identities.prime(*token);
            pendingToken = token;
        }
    };
    callbacks.afterVerdict = [&](const FlowTuple& flow) {
        if (queuePipeline == nullptr) {
            queuePipeline = pipelines[pipelinesTaken.fetch_add(1) % pipelines.size()].get();
        }
        queuePipeline->post(CapturedFlow{flow, pendingToken});
    };
    NfqueueCaptureOptions captureOptions;
    captureOptions.firstQueue = options.firstQueue;
    captureOptions.queueCount = options.queueCount;
    NfqueueCapture capture(captureOptions, std::move(callbacks));
    if (auto failure = capture.start()) {
        err << "varnel-netfilter: cannot bind the flow queues: " << failure->describe() << "\n";
        return 1;
    }

    std::optional<FirewallRules> rules;
    if (options.installFirewallRules) {
        FirewallRuleOptions ruleOptions;
        ruleOptions.firstQueue = options.firstQueue;
        ruleOptions.queueCount = options.queueCount;
        ruleOptions.dnsAnswerLogGroup = dnsGroup;
        rules.emplace(ruleOptions, Logger(kNetFilterLogSubsystem, "Firewall"));
        if (auto failure = rules->install()) {
            err << "varnel-netfilter: cannot install the firewall rules: " << failure->message << "\n";
            capture.stop();
            return 1;
        }
    }

    // The queues are bound and the rules in place: from the first report on,
    // the filter sees every new flow.
    provider.startFilter(timers);
    const SystemdNotifier notifier;
    notifier.ready();
    notifier.status("watching new flows");

    int signal = 0;
    while (sigwait(&stopSignals, &signal) != 0) {
    }
    notifier.stopping();
    provider.stopFilter(signal == SIGINT ? kStopReasonUserInitiated : kStopReasonProviderDisabled);
    // Rules first, so that no new packet is queued while the queues unbind.
    if (rules) {
        rules->remove();
    }
    capture.stop();
    // Every flow the queues saw is through the pipeline before the summary.
    for (auto& pipeline : pipelines) {
        pipeline->stop();
    }
    snooper.stop();
    configuration.stop();

    const auto statistics = provider.statistics();
    printFilterSummary(out, statistics);
    out << "flows attributed: " << attributor.counters().flowsAttributed << "\n";
    out << "host names from DNS: " << namesFromDns.load() << "\n";
    out << "queue drops: " << capture.counters().queueDrops << "\n";
    out << "event file: " << (options.dataDirectory / kEventFileName).string() << "\n";
    return 0;
}

}  // namespace varnel
