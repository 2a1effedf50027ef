/*
 * Replays a recorded flow file through a `FilterDataProvider` built from stand-alone parts. The
 * parts are a manual clock, a code identity whose answers come from the file, a fixed
 * configuration source, and a blocklist read once from the data directory's rule file. Each line
 * is parsed as one record: a flow goes to the provider, a configure record swaps the
 * configuration, and an advance record moves the clock. Bad lines are reported and skipped, so one
 * bad line does not end the replay. The shared summary and the event file path are printed only
 * after the whole file has been read.
 */
#include "commands/ReplayCommand.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <ostream>

#include "commands/FilterSummary.h"
#include "platform/Clock.h"
#include "platform/replay/FlowFileReader.h"
#include "platform/replay/ReplayCodeIdentity.h"
#include "platform/DataDirectory.h"
#include "provider/FilterDataProvider.h"
#include "rules/NetworkBlocklist.h"
#include "rules/RulePublicKey.h"

namespace varnel {

int runReplay(const ReplayOptions& options, std::ostream& out, std::ostream& err)
{
    // A path that fails to open and a path that names a directory are both refused with status 2
    // before anything is built.
    std::ifstream in(options.flowFile, std::ios::binary);
    if (!in || std::filesystem::is_directory(options.flowFile)) {
        err << "varnel-netfilter: cannot read " << options.flowFile.string();
        // The system's reason is added only when the open itself failed and left an error number
        // set.
        if (errno != 0 && !in) {
            err << ": " << std::strerror(errno);
        }
        err << "\n";
        return 2;
    }

    // Time starts at `options.startTime` and changes only through advance records.
    ManualClock clock(options.startTime);
    // Signing identifiers are not looked up on the host; each flow record supplies the answer for
    // its own audit token.
    ReplayCodeIdentity codeIdentity;
    FixedConfigurationSource configuration(options.initialConfiguration);

    // The rule file is read once, when the filter starts, and judged by the
    // replay clock, so a replay gives the same findings whenever it runs.
    const auto builtIn = rulePublicKey();
    // A key given in the options replaces the built-in key, and the blocklist keeps its own copy.
    std::vector<unsigned char> key =
        options.rulePublicKey.value_or(std::vector<unsigned char>(builtIn.begin(), builtIn.end()));
    const auto blocklist = NetworkBlocklist::create(
        NetworkBlocklist::RuleSource{options.dataDirectory / kRuleFileName, std::move(key), clock, options.logSink});

    FilterDataProvider provider(clock, codeIdentity, configuration, *blocklist, PublicSuffixList::shared(),
                                {options.dataDirectory, options.logSink});

    int status = 0;
    std::string line;
    // Line numbers count from 1 and include bad lines, so an error message points at the file's
    // own line.
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        auto parsed = parseReplayLine(line);
        if (!parsed.record) {
            err << "line " << number << ": " << parsed.error << "\n";
            status = 1;
            continue;
        }
        if (auto* flow = std::get_if<ReplayFlow>(&*parsed.record)) {
            // The answer is recorded before the flow is handled, so that the provider's identity
            // look-up for this flow finds it.
            if (flow->flow.sourceAppAuditToken) {
                codeIdentity.setAnswer(*flow->flow.sourceAppAuditToken, flow->signingIdentifier);
            }
            provider.handleNewFlow(flow->flow);
        } else if (auto* configure = std::get_if<ReplayConfigure>(&*parsed.record)) {
            configuration.set(configure->vendorConfiguration);
        } else if (auto* advance = std::get_if<ReplayAdvance>(&*parsed.record)) {
            // An advance that overflows, for example a huge number of seconds that pushes the sum
            // to infinity, leaves the clock where it was.
            const double next = clock.now() + advance->seconds;
            if (!std::isfinite(next)) {
                err << "line " << number << ": the clock would leave the range of time\n";
                status = 1;
                continue;
            }
            clock.set(next);
        }
    }
    // A read error ends the command with status 2 and no summary. Reaching end of file is the
    // normal way out of the loop.
    if (in.bad()) {
        err << "varnel-netfilter: error while reading " << options.flowFile.string() << "\n";
        return 2;
    }

    const auto statistics = provider.statistics();
    printFilterSummary(out, statistics);
    out << "event file: " << (options.dataDirectory / kEventFileName).string() << "\n";
    return status;
}

}  // namespace varnel
