#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/CommandContext.h"

namespace varnel {

// A health report younger than this says the filter is alive: it rewrites the
// report every 10 seconds, so this allows for two missed ticks and the third
// under way.
inline constexpr double kAliveWindowSeconds = 30;

struct StatusOptions {
    std::filesystem::path dataDirectory;
    bool json = false;
    // The key rule files are checked with. The command line always uses the
    // filter's built-in key; tests name their own.
    std::vector<unsigned char> rulePublicKey;
};

// The options, or the exit status of a command line that was answered
// already: 0 after --help, 2 after a usage error (told on `err`).
struct StatusArguments {
    std::optional<StatusOptions> options;
    int exitStatus = 0;
};

StatusArguments parseStatusArguments(const std::vector<std::string>& arguments, const CommandContext& context,
                                     const std::filesystem::path& defaultDataDirectory);

// Tells whether the filter is alive (its health report younger than
// kAliveWindowSeconds), what the report says, the signed rule file's state as
// the filter would judge it now, the number of events and the newest one, and
// the data directory. Reads files only. Returns 0 when alive, 3 when the
// report is stale, absent or unreadable.
int runStatus(const StatusOptions& options, const CommandContext& context);

// `varnel-netfilter status ARGUMENTS` with the real process's output, clock,
// time zone and the built-in rule key.
int statusCommand(const std::vector<std::string>& arguments);

}  // namespace varnel
