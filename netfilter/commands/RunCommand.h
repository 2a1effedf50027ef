#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <vector>

namespace varnel {

// What `varnel-netfilter run` is told on its command line.
struct RunOptions {
    std::filesystem::path dataDirectory;
    // The vendor configuration file; none: filter-configuration.json in the
    // data directory.
    std::optional<std::filesystem::path> configurationFile;
    std::uint16_t firstQueue = 0;  // NFQUEUE numbers firstQueue .. firstQueue + queueCount - 1
    std::uint16_t queueCount = 1;  // one thread each
    bool installFirewallRules = true;
    // Verifies the rule file with this key instead of the one built in.
    std::optional<std::vector<unsigned char>> rulePublicKey;
};

// The platform's stop reasons that the daemon reports (the integer logged
// with "content filter stopping"): SIGINT, a person pressing Ctrl-C, stops
// it as the user asked; SIGTERM, the service manager or an administrator,
// disables the provider.
inline constexpr long kStopReasonUserInitiated = 1;     // SIGINT
inline constexpr long kStopReasonProviderDisabled = 5;  // SIGTERM

// Runs the live filter until SIGTERM or SIGINT: binds the queues, installs
// the firewall rules (after removing any a killed earlier run left), starts
// the provider and its health report, and hands each new outbound flow to the
// provider after letting it through. On the signal it stops the provider,
// removes its rules, prints the summary to `out` and returns 0; 1 when the
// filter could not start (the reason on `err`).
int runFilter(const RunOptions& options, std::ostream& out, std::ostream& err);

}  // namespace varnel
