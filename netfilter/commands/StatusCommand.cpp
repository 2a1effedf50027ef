/*
 * Reports, without touching the running filter, what its data directory shows. It reads the health
 * report, the signed rule file and the event store each on its own into `Health`, `Rules` and
 * `Events`. A file that is missing, unreadable or malformed becomes a state of its own and does
 * not stop the report. The three results are then rendered either as aligned text or as one JSON
 * object. `parseStatusArguments` turns the command line into options, or into an exit status when
 * it has already answered. `runStatus` does the reading and printing, and `statusCommand` supplies
 * the real clock, time zone and standard streams. The exit status depends only on whether the
 * health report proves the filter alive.
 */
#include "commands/StatusCommand.h"

#include <cmath>
#include <iostream>
#include <sstream>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands/EventText.h"
#include "commands/TimeText.h"
#include "events/NetworkBlockEvent.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "platform/TimeBase.h"
#include "rules/NetworkBlocklist.h"
#include "rules/RulePublicKey.h"
#include "rules/SignedRuleCheck.h"

namespace varnel {

namespace {

// Kept apart from 2, which is used for usage errors, so that scripts can tell "not alive" from a
// bad command line.
constexpr int kExitNotAlive = 3;

constexpr const char* kUsage = "usage: varnel-netfilter status [--data-dir DIR] [--json]\n";

void printHelp(std::ostream& out, const std::filesystem::path& defaultDataDirectory)
{
    out << kUsage
        << "\n"
           "Tells whether the filter is alive (its health report younger than 30 s),\n"
           "what the report says, the state of the signed rule file, the number of\n"
           "recorded findings and the newest one. Exit status 0 when alive, 3 when not.\n"
           "\n"
           "  --data-dir DIR  the filter's data directory (default: "
        << defaultDataDirectory.string()
        << ")\n"
           "  --json          one JSON object instead of text\n"
           "  --help          this text\n";
}

// The four outcomes of reading a file. The health report and the event store both use them.
enum class Presence { absent, unreadable, invalid, present };

const char* presenceText(Presence presence)
{
    switch (presence) {
    case Presence::absent: return "absent";
    case Presence::unreadable: return "unreadable";
    case Presence::invalid: return "invalid";
    case Presence::present: return "present";
    }
    // Reached only for a value outside the declared enumerators.
    return "";
}

// Each optional field stays empty when the report lacks that key or holds it with the wrong JSON
// type. `updatedAt` and `ageSeconds` are set only when `presence` is present.
struct Health {
    Presence presence = Presence::absent;
    std::optional<bool> active;
    std::optional<double> updatedAt;  // seconds since 1970
    std::optional<std::int64_t> configurationVersion;
    std::optional<bool> failOpen;
    std::optional<double> ageSeconds;
    bool alive = false;
};

// `now` is taken once by the caller and passed in, so the age and the alive test use the same
// instant.
Health readHealth(const std::filesystem::path& path, double now)
{
    Health health;
    auto read = readWholeFile(path);
    if (!read.bytes) {
        health.presence = read.failure == ReadFailure::missing ? Presence::absent : Presence::unreadable;
        return health;
    }
    // Parsing with exceptions turned off yields a discarded value on malformed input instead of
    // throwing.
    const auto report = nlohmann::json::parse(*read.bytes, nullptr, false);
    // `updatedAt` is the only required key, and it must be a finite number so that the age
    // computed from it is finite too.
    if (report.is_discarded() || !report.is_object() || !report.contains("updatedAt") ||
        !report["updatedAt"].is_number() || !std::isfinite(report["updatedAt"].get<double>())) {
        health.presence = Presence::invalid;
        return health;
    }
    health.presence = Presence::present;
    health.updatedAt = report["updatedAt"].get<double>();
    // These three keys are optional. A value of the wrong type is treated as absent and later
    // prints as "?" or null.
    if (report.contains("active") && report["active"].is_boolean()) {
        health.active = report["active"].get<bool>();
    }
    if (report.contains("configurationVersion") && report["configurationVersion"].is_number_integer()) {
        health.configurationVersion = report["configurationVersion"].get<std::int64_t>();
    }
    if (report.contains("failOpen") && report["failOpen"].is_boolean()) {
        health.failOpen = report["failOpen"].get<bool>();
    }
    // Worked example: with now at 1000 and `updatedAt` at 985 the age is 15, which is alive if
    // active. With `updatedAt` at 1040 the age is -40, and its absolute value of 40 is not under
    // 30, so the filter is not alive.
    health.ageSeconds = now - *health.updatedAt;
    // A report from the future (a clock set back) proves life only as far
    // as one from the past would.
    health.alive = health.active.value_or(false) && std::abs(*health.ageSeconds) < kAliveWindowSeconds;
    return health;
}

enum class RuleState { absent, unreadable, rejected, accepted };

const char* ruleStateText(RuleState state)
{
    switch (state) {
    case RuleState::absent: return "absent";
    case RuleState::unreadable: return "unreadable";
    case RuleState::rejected: return "rejected";
    case RuleState::accepted: return "accepted";
    }
    return "";
}

// `rejection` is filled only when the state is rejected. The version, the counts and the expiry
// are filled only when it is accepted.
struct Rules {
    RuleState state = RuleState::absent;
    std::string rejection;  // why, when rejected
    std::int64_t version = 0;
    std::size_t domains = 0;  // as the blocklist holds them (after normalisation)
    std::size_t addresses = 0;
    double expiresAt = 0;  // seconds since 1970
};

// Judges the rule file with the given key and clock through `checkSignedRules`. An expired or
// badly signed file is reported as rejected, with the reason `describeSignedRuleCheck` gives.
Rules readRules(const std::filesystem::path& path, const std::vector<unsigned char>& key, const Clock& clock)
{
    Rules rules;
    auto read = readWholeFile(path);
    if (!read.bytes) {
        // The filter ignores both silently; a person wants to know which.
        rules.state = read.failure == ReadFailure::missing ? RuleState::absent : RuleState::unreadable;
        return rules;
    }
    const SignedRuleCheck check = checkSignedRules(*read.bytes, key, clock);
    if (check.status != SignedRuleStatus::accepted) {
        rules.state = RuleState::rejected;
        // An empty key always fails on its length, so that case gets a sentence of its own instead
        // of the generic description.
        rules.rejection = key.empty() && check.status == SignedRuleStatus::wrongKeyLength
                              ? "this build has no rule key, so it accepts no rule file"
                              : describeSignedRuleCheck(check);
        return rules;
    }
    rules.state = RuleState::accepted;
    rules.version = check.payload->version;
    // The payload's expiry is converted from the reference time base to Unix seconds so that
    // `formatLocalTime` can show it.
    rules.expiresAt = unixSecondsFromReference(check.payload->expiresAt);
    // Counted as the filter loads them: domains it cannot normalise drop out.
    // The load's own log line is not wanted here.
    const auto blocklist = NetworkBlocklist::create({path, key, clock, std::make_shared<CapturingLogSink>()});
    rules.domains = blocklist->blockedDomains().size();
    rules.addresses = blocklist->blockedIPs().size();
    return rules;
}

struct Events {
    Presence presence = Presence::absent;
    std::size_t count = 0;
    std::optional<NetworkBlockEvent> newest;
};

// An event file that exists but does not decode as an event array is reported as invalid, with a
// count of 0.
Events readEvents(const std::filesystem::path& path)
{
    Events events;
    auto read = readWholeFile(path);
    if (!read.bytes) {
        events.presence = read.failure == ReadFailure::missing ? Presence::absent : Presence::unreadable;
        return events;
    }
    auto decoded = decodeEventArray(*read.bytes);
    if (!decoded) {
        events.presence = Presence::invalid;
        return events;
    }
    events.presence = Presence::present;
    events.count = decoded->size();
    if (!decoded->empty()) {
        events.newest = decoded->front();  // the store keeps the newest first
    }
    return events;
}

// Shows whole seconds of the absolute value, rounded down: -12.7 gives "12 s". The caller's
// wording ("ahead" or "old") carries the sign.
std::string secondsText(double seconds)
{
    std::ostringstream text;
    text << static_cast<long long>(std::floor(std::abs(seconds))) << " s";
    return text.str();
}

// Only a count of exactly 1 takes the singular: 1 gives "1 domain", 0 gives "0 domains".
std::string plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

void printText(const StatusOptions& options, const CommandContext& context, const Health& health, const Rules& rules,
               const Events& events)
{
    auto& out = context.out;
    const bool colour = context.useColor();
    // The escape sequence and the reset after it are added only when `useColor()` allows colour,
    // so piped output stays plain.
    const auto coloured = [&](const char* code, const std::string& text) {
        return colour ? std::string(code) + text + "\033[0m" : text;
    };
    const auto healthPath = (options.dataDirectory / kHealthFileName).string();

    if (health.alive) {
        out << "varnel-netfilter: " << coloured("\033[1;32m", "alive") << "\n";
    } else {
        // Gives the first reason that applies, in a fixed order. For a present report the order
        // is: not active, then dated ahead, then too old. With `active` true and an age of 45 the
        // text reads "the last health report is 45 s old".
        std::string why;
        switch (health.presence) {
        case Presence::absent: why = "no health report"; break;
        case Presence::unreadable: why = "the health report cannot be read"; break;
        case Presence::invalid: why = "the health report is not valid"; break;
        case Presence::present:
            // Reached only when the filter is not alive. With `active` true here, a negative age
            // means the report is at least 30 s ahead.
            why = !health.active.value_or(false) ? "the health report does not say active"
                  : *health.ageSeconds < 0       ? "the health report is dated in the future"
                                           : "the last health report is " + secondsText(*health.ageSeconds) + " old";
            break;
        }
        out << "varnel-netfilter: " << coloured("\033[1;31m", "not running") << " (" << why << ")\n";
    }

    out << "  Health report:  ";
    if (health.presence == Presence::present) {
        // The sign of the age chooses between "ago" and "ahead", because `secondsText` drops the
        // sign.
        out << (*health.ageSeconds >= 0 ? "updated " + secondsText(*health.ageSeconds) + " ago"
                                        : "dated " + secondsText(*health.ageSeconds) + " ahead")
            << " (" << formatLocalTime(*health.updatedAt, context.timeZone) << ")";
        out << "; active: " << (health.active ? (*health.active ? "yes" : "no") : "?");
        out << ", fail-open: " << (health.failOpen ? (*health.failOpen ? "yes" : "no") : "?");
        out << ", configuration version: "
            << (health.configurationVersion ? std::to_string(*health.configurationVersion) : "?") << "\n";
    } else {
        // The path goes through `printableText` before it is printed, because it comes from the
        // command line.
        out << presenceText(health.presence) << " (" << printableText(healthPath) << ")\n";
    }

    out << "  Rule file:      " << ruleStateText(rules.state);
    switch (rules.state) {
    case RuleState::absent:
    // A missing file and an unreadable file mean the same thing to the filter: no signed rules are
    // applied.
    case RuleState::unreadable: out << " (no signed rules in force)\n"; break;
    case RuleState::rejected: out << ": " << printableText(rules.rejection) << "\n"; break;
    case RuleState::accepted:
        out << ": version " << rules.version << ", " << plural(rules.domains, "domain", "domains") << ", "
            << plural(rules.addresses, "address", "addresses") << ", expires "
            << formatLocalTime(rules.expiresAt, context.timeZone) << "\n";
        break;
    }

    out << "  Events:         ";
    // A missing store and an empty one both read "none recorded yet". Only unreadable and invalid
    // files name their state.
    if (events.presence != Presence::present) {
        out << (events.presence == Presence::absent ? "none recorded yet" : presenceText(events.presence)) << "\n";
    } else if (!events.newest) {
        out << "none recorded yet\n";
    } else {
        const auto& newest = *events.newest;
        out << events.count << ", newest " << formatLocalTime(unixTimeOf(newest), context.timeZone) << "  "
            << printableText(newest.reasonTitle) << "  " << printableText(applicationText(newest)) << "  "
            << printableText(destinationText(newest)) << "\n";
    }
    out << "  Data directory: " << printableText(options.dataDirectory.string()) << "\n";
}

// `ordered_json` keeps the keys in the order they are set. Optional values that are absent are
// written as null, not left out, so every consumer sees the same keys.
void printJson(const StatusOptions& options, const CommandContext& context, const Health& health, const Rules& rules,
               const Events& events)
{
    nlohmann::ordered_json status;
    status["alive"] = health.alive;
    status["dataDirectory"] = options.dataDirectory.string();

    nlohmann::ordered_json report;
    report["state"] = presenceText(health.presence);
    // The report's fields appear only for a present report. Otherwise the health object holds only
    // its state.
    if (health.presence == Presence::present) {
        report["updatedAt"] = *health.updatedAt;
        report["ageSeconds"] = *health.ageSeconds;
        report["active"] = health.active ? nlohmann::ordered_json(*health.active) : nullptr;
        report["configurationVersion"] =
            health.configurationVersion ? nlohmann::ordered_json(*health.configurationVersion) : nullptr;
        report["failOpen"] = health.failOpen ? nlohmann::ordered_json(*health.failOpen) : nullptr;
    }
    status["health"] = report;

    nlohmann::ordered_json ruleFile;
    ruleFile["state"] = ruleStateText(rules.state);
    if (rules.state == RuleState::rejected) {
        ruleFile["reason"] = rules.rejection;
    } else if (rules.state == RuleState::accepted) {
        ruleFile["version"] = rules.version;
        ruleFile["domains"] = rules.domains;
        ruleFile["addresses"] = rules.addresses;
        ruleFile["expiresAt"] = rules.expiresAt;
    }
    status["rules"] = ruleFile;

    nlohmann::ordered_json eventFile;
    eventFile["state"] = presenceText(events.presence);
    eventFile["count"] = events.count;
    // The newest event is re-parsed from its one-line JSON text, so it is embedded as an object
    // and not as a string.
    eventFile["newest"] =
        events.newest ? nlohmann::ordered_json::parse(eventJsonLine(*events.newest, context.timeZone)) : nullptr;
    status["events"] = eventFile;

    // The output is compact and on one line. The replace handler substitutes invalid UTF-8 in
    // strings instead of throwing while the output is written.
    context.out << status.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

}  // namespace

// Starts from the default data directory and the built-in key, then applies the arguments in
// order. A later `--data-dir` overrides an earlier one.
StatusArguments parseStatusArguments(const std::vector<std::string>& arguments, const CommandContext& context,
                                     const std::filesystem::path& defaultDataDirectory)
{
    StatusOptions options;
    options.dataDirectory = defaultDataDirectory;
    const auto builtIn = rulePublicKey();
    options.rulePublicKey.assign(builtIn.begin(), builtIn.end());
    const auto usageError = [&](const std::string& message) {
        context.err << "varnel-netfilter status: " << message << "\n" << kUsage;
        return StatusArguments{std::nullopt, 2};
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Help is printed and the parse returns at once, even after other arguments, and any
        // arguments after it are not checked.
        if (argument == "--help" || argument == "-h") {
            printHelp(context.out, defaultDataDirectory);
            return {std::nullopt, 0};
        }
        if (argument == "--json") {
            options.json = true;
        } else if (argument == "--data-dir" || argument.starts_with("--data-dir=")) {
            std::optional<std::string> directory;
            // Only the "=" form is longer than the bare flag, because the branch was entered on
            // either an exact match or the "--data-dir=" prefix.
            if (argument.size() > std::string_view("--data-dir").size()) {
                directory = argument.substr(std::string_view("--data-dir=").size());
            } else if (i + 1 < arguments.size()) {
                directory = arguments[++i];
            }
            if (!directory || directory->empty()) {
                return usageError("--data-dir needs a directory");
            }
            options.dataDirectory = *directory;
        } else {
            return usageError("unknown argument " + argument);
        }
    }
    return {std::move(options), 0};
}

// Reads all three files before printing anything, then flushes so the output is complete before
// the exit status is returned.
int runStatus(const StatusOptions& options, const CommandContext& context)
{
    const double now = context.clock.now();
    const Health health = readHealth(options.dataDirectory / kHealthFileName, now);
    const Rules rules = readRules(options.dataDirectory / kRuleFileName, options.rulePublicKey, context.clock);
    const Events events = readEvents(options.dataDirectory / kEventFileName);
    if (options.json) {
        printJson(options, context, health, rules, events);
    } else {
        printText(options, context, health, rules, events);
    }
    context.out.flush();
    return health.alive ? 0 : kExitNotAlive;
}

int statusCommand(const std::vector<std::string>& arguments)
{
    const SystemClock clock;
    const SystemTimeZone zone;
    // Colour depends on whether standard output is a terminal and on `noColorRequested()`.
    CommandContext context{std::cout, std::cerr, clock, zone, ::isatty(STDOUT_FILENO) == 1, noColorRequested()};
    auto parsed = parseStatusArguments(arguments, context, defaultDataDirectory());
    if (!parsed.options) {
        return parsed.exitStatus;
    }
    return runStatus(*parsed.options, context);
}

}  // namespace varnel
