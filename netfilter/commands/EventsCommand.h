#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/CommandContext.h"

namespace varnel {

struct EventsOptions {
    std::filesystem::path dataDirectory;
    std::vector<std::string> reasons;        // finding codes to show; empty: all
    std::optional<std::string> application;  // text the application ("unknown" when none) must contain
    std::optional<double> since;             // seconds since 1970; earlier events are left out
    bool json = false;                       // JSON Lines instead of text
    bool follow = false;                     // keep printing new events as the file is replaced
};

// The options, or the exit status of a command line that was answered
// already: 0 after --help, 2 after a usage error (told on `err`).
struct EventsArguments {
    std::optional<EventsOptions> options;
    int exitStatus = 0;
};

EventsArguments parseEventsArguments(const std::vector<std::string>& arguments, const CommandContext& context,
                                     const std::filesystem::path& defaultDataDirectory);

// Prints the event file's events, oldest first, one per line: local time,
// the finding's title, the application and the destination; in columns and
// colour on a terminal (colour never with NO_COLOR), tab-separated
// otherwise. Returns 0, or 1 when the file cannot be read or decoded (a
// missing file is "no events recorded yet" and 0).
//
// With `follow`, the directory is watched (inotify) and each replacement of
// the file prints the events not printed before, by id, until `stopFd`
// becomes readable; then it returns 0.
int runEvents(const EventsOptions& options, const CommandContext& context, int stopFd = -1);

// `varnel-netfilter events ARGUMENTS`: the real process's output, clock and
// time zone; SIGINT and SIGTERM end --follow with status 0.
int eventsCommand(const std::vector<std::string>& arguments);

}  // namespace varnel
