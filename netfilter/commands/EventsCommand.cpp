/*
 * Implements the events subcommand: it parses options, reads the filter's event file, filters the
 * events and prints them, and can keep following the file. parseEventsArguments builds
 * EventsOptions. runEvents reads the file with readEventFile, reports its state, and passes the
 * filtered, oldest-first list from newEvents to an EventPrinter, whose column widths persist
 * across prints. With --follow, an inotify watch on the data directory is set up before the first
 * read. Each replacement of the file re-reads it, and a set of seen ids is carried from one read
 * to the next, so each event prints once. eventsCommand supplies the real streams, clock and zone,
 * and turns SIGINT and SIGTERM into a descriptor that ends the loop.
 */
#include "commands/EventsCommand.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <unordered_set>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/FileDescriptor.h"
#include "commands/EventText.h"
#include "commands/TimeText.h"
#include "events/NetworkBlockEvent.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "provider/FindingKind.h"

namespace varnel {

namespace {

constexpr const char* kUsage =
    "usage: varnel-netfilter events [--data-dir DIR] [--reason CODE]... [--app TEXT]\n"
    "                               [--since TIME] [--json] [--follow]\n";

void printHelp(std::ostream& out, const std::filesystem::path& defaultDataDirectory)
{
    out << kUsage
        << "\n"
           "Prints the findings the filter recorded in DIR/network-block-events.json,\n"
           "oldest first, one per line: local time, finding, application, destination.\n"
           "\n"
           "  --data-dir DIR  the filter's data directory (default: "
        << defaultDataDirectory.string()
        << ")\n"
           "  --reason CODE   only findings of this kind; may be given more than once:\n"
           "                  knownThreat, scamGuardian, unusualPort, connectionRate\n"
           "  --app TEXT      only applications whose identifier contains TEXT\n"
           "                  (\"unknown\" matches flows of unidentified applications)\n"
           "  --since TIME    only findings at or after TIME: 2026-05-07T14:00,\n"
           "                  2026-05-07T14:00:00+02:00, 2026-05-07, or 30s, 10m, 2h, 3d ago\n"
           "  --json          JSON Lines: each event with \"time\" (local, ISO 8601) and\n"
           "                  \"unixTime\" (seconds since 1970)\n"
           "  --follow        keep printing new findings as the filter records them;\n"
           "                  Ctrl-C ends\n"
           "  --help          this text\n";
}

// Codes an event file can carry: the four this filter writes and the one
// older writers used.
bool isKnownReason(std::string_view code)
{
    // "blocklist" is accepted beside the codes of allFindingKinds, so --reason still works on
    // files written by older writers.
    return code == "blocklist" || std::any_of(allFindingKinds.begin(), allFindingKinds.end(),
                                              [&](FindingKind kind) { return varnel::code(kind) == code; });
}

int usageError(const CommandContext& context, const std::string& message)
{
    // The message is followed by the usage text on err. 2 is the usage-error status.
    context.err << "varnel-netfilter events: " << message << "\n" << kUsage;
    return 2;
}

// Prints rows as they come. On a terminal, columns are padded to the widest
// value printed so far and titles are coloured; elsewhere fields are
// separated by tabs.
class EventPrinter {
public:
    EventPrinter(const EventsOptions& options, const CommandContext& context) : options_(options), context_(context) {}

    bool accepts(const NetworkBlockEvent& event) const
    {
        // The comparison is in Unix seconds and inclusive: an event stamped exactly at since is
        // kept.
        if (options_.since && unixTimeOf(event) < *options_.since) {
            return false;
        }
        // An empty reasons list means no reason filter. Otherwise the stored code must match one
        // entry exactly.
        if (!options_.reasons.empty() &&
            std::find(options_.reasons.begin(), options_.reasons.end(), event.reason) == options_.reasons.end()) {
            return false;
        }
        // This is a case-sensitive substring test on applicationText, so the text "unknown"
        // matches events that have no identifier.
        if (options_.application && applicationText(event).find(*options_.application) == std::string::npos) {
            return false;
        }
        return true;
    }

    // `events` oldest first, already filtered.
    void print(const std::vector<const NetworkBlockEvent*>& events)
    {
        // JSON mode skips padding, colour and printableText. Invalid UTF-8 is handled by
        // eventJsonLine's replacing dump instead.
        if (options_.json) {
            for (const auto* event : events) {
                context_.out << eventJsonLine(*event, context_.timeZone) << "\n";
            }
            context_.out.flush();
            return;
        }
        // All rows of the batch are built first, so widths_ covers every row before any row is
        // printed. widths_ only grows and is never reset, so in follow mode later batches line up
        // with earlier ones.
        std::vector<std::array<std::string, 4>> rows;
        for (const auto* event : events) {
            rows.push_back({formatLocalTime(unixTimeOf(*event), context_.timeZone), printableText(event->reasonTitle),
                            printableText(applicationText(*event)), printableText(destinationText(*event))});
            // Only the first three columns are padded. The destination is last and printed as it
            // is.
            for (std::size_t column = 0; column < 3; ++column) {
                widths_[column] = std::max(widths_[column], displayWidth(rows.back()[column]));
            }
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            printRow(rows[i], events[i]->reason);
        }
        context_.out.flush();
    }

private:
    // Counts the bytes that are not 10xxxxxx continuation bytes; "né" (6E C3 A9) gives 2. An
    // escaped byte such as \x1B counts as four, matching the four characters it shows.
    static std::size_t displayWidth(std::string_view text)
    {
        // Characters, not bytes: UTF-8 continuation bytes take no column.
        return static_cast<std::size_t>(std::count_if(
            text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
    }

    // Threat and phishing codes, including the older "blocklist", are bold red. The other kinds
    // are yellow.
    static const char* colourOf(std::string_view reason)
    {
        if (reason == "knownThreat" || reason == "blocklist" || reason == "scamGuardian") {
            return "\033[1;31m";
        }
        return "\033[33m";
    }

    void printRow(const std::array<std::string, 4>& row, std::string_view reason)
    {
        // When output is not a terminal, rows are plain tab-separated fields with no padding or
        // colour, for tools that split on tabs.
        if (!context_.outIsTerminal) {
            context_.out << row[0] << '\t' << row[1] << '\t' << row[2] << '\t' << row[3] << "\n";
            return;
        }
        const bool colour = context_.useColor();
        for (std::size_t column = 0; column < 3; ++column) {
            // widths_ is at least this row's width, so the subtraction cannot go below zero; two
            // extra spaces separate columns. A width of 10 and a text of 7 gives 5 spaces.
            const std::string padding(widths_[column] - displayWidth(row[column]) + 2, ' ');
            if (colour && column == 1) {
                // The padding follows the reset code, so the colour does not spill into the gap.
                context_.out << colourOf(reason) << row[column] << "\033[0m" << padding;
            } else {
                context_.out << row[column] << padding;
            }
        }
        context_.out << row[3] << "\n";
    }

    // These are held by reference, so the printer must not outlive the options and context it was
    // built with.
    const EventsOptions& options_;
    const CommandContext& context_;
    // The widest value seen so far in each padded column, starting at zero.
    std::array<std::size_t, 3> widths_{};
};

// missing is kept apart from unreadable, so a filter that has not written anything yet is not
// reported as an error.
enum class FileState { events, missing, unreadable, undecodable };

struct EventFile {
    FileState state = FileState::missing;
    std::vector<NetworkBlockEvent> events;  // newest first, as stored
};

EventFile readEventFile(const std::filesystem::path& path)
{
    EventFile file;
    auto read = readWholeFile(path);
    if (!read.bytes) {
        // Only a missing file maps to missing. Any other read failure counts as unreadable.
        file.state = read.failure == ReadFailure::missing ? FileState::missing : FileState::unreadable;
        return file;
    }
    auto events = decodeEventArray(*read.bytes);
    if (!events) {
        file.state = FileState::undecodable;
        return file;
    }
    file.state = FileState::events;
    file.events = std::move(*events);
    return file;
}

void reportFileState(const EventFile& file, const std::filesystem::path& path, const CommandContext& context)
{
    // A missing file and an empty decoded file give the same message. Only unreadable and
    // undecodable files are reported as errors.
    switch (file.state) {
    case FileState::missing: context.err << "no events recorded yet\n"; break;
    case FileState::unreadable: context.err << "varnel-netfilter: cannot read " << path.string() << "\n"; break;
    case FileState::undecodable:
        context.err << "varnel-netfilter: " << path.string() << " is not a valid event file\n";
        break;
    case FileState::events:
        if (file.events.empty()) {
            context.err << "no events recorded yet\n";
        }
        break;
    }
}

// The events of the file not in `seen`, oldest first and filtered; every id
// of the file becomes the new `seen`. An event leaves the file only for good,
// so remembering the file's ids is enough to print each event once.
std::vector<const NetworkBlockEvent*> newEvents(const EventFile& file, std::unordered_set<std::string>& seen,
                                                const EventPrinter& printer)
{
    std::vector<const NetworkBlockEvent*> fresh;
    std::unordered_set<std::string> ids;
    // Walking in reverse turns the stored newest-first order into oldest-first output.
    for (auto it = file.events.rbegin(); it != file.events.rend(); ++it) {
        std::string id = it->id.uppercaseString();
        // ids skips a duplicate id within the same file. The id is recorded even when the printer
        // rejects the event, so a filtered event is never looked at again.
        if (!seen.contains(id) && !ids.contains(id) && printer.accepts(*it)) {
            fresh.push_back(&*it);
        }
        ids.insert(std::move(id));
    }
    // seen is replaced, not extended, so it never holds more ids than the current file. Ids that
    // left the file are dropped, since those events do not come back.
    seen = std::move(ids);
    return fresh;
}


enum class WatchNews { none, fileReplaced, directoryGone };

WatchNews readWatchEvents(int watch)
{
    // The buffer is aligned for inotify_event so the cast below reads correctly aligned headers.
    // 16 KiB holds many records per read.
    alignas(inotify_event) char buffer[16 * 1024];
    WatchNews news = WatchNews::none;
    // The descriptor is non-blocking, so reading until read returns zero or less drains every
    // queued record; -1 with EAGAIN ends the loop.
    while (true) {
        const ssize_t size = ::read(watch, buffer, sizeof buffer);
        if (size <= 0) {
            return news;
        }
        for (ssize_t offset = 0; offset < size;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // A sign that the watched directory itself is gone ends following at once, even if
            // more records remain in the buffer.
            if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                return WatchNews::directoryGone;
            }
            // Only records that name the event file count; writes to other files in the directory
            // are ignored. Several matching records lead to a single re-read.
            if (event->len > 0 && std::strcmp(event->name, kEventFileName) == 0) {
                news = WatchNews::fileReplaced;
            }
            // Each record is its header plus len name bytes, and len includes any padding.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

int follow(const EventsOptions& options, const CommandContext& context, int stopFd)
{
    const auto path = options.dataDirectory / kEventFileName;
    // Watch first, read second: a replacement between the two is then seen.
    FileDescriptor watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // IN_MOVED_TO catches a file renamed into place and IN_CLOSE_WRITE a file written in place.
    // IN_ONLYDIR makes the call fail when the path is not a directory.
    if (watch.get() < 0 ||
        ::inotify_add_watch(watch.get(), options.dataDirectory.c_str(),
                            IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR) < 0) {
        context.err << "varnel-netfilter: cannot watch " << options.dataDirectory.string() << ": "
                    << std::strerror(errno) << "\n";
        return 1;
    }
    EventPrinter printer(options, context);
    std::unordered_set<std::string> seen;
    // first marks the initial read, the only one that reports a missing or empty file. Later, a
    // missing file is passed over in silence, while an unreadable or undecodable one is reported
    // and following goes on.
    auto show = [&](bool first) {
        const EventFile file = readEventFile(path);
        if (file.state != FileState::events || (first && file.events.empty())) {
            if (first || file.state != FileState::missing) {
                reportFileState(file, path, context);
            }
            return;
        }
        printer.print(newEvents(file, seen, printer));
    };
    show(true);
    // The stop descriptor is polled only when one was given. With stopFd at -1 the poll set holds
    // just the watch.
    pollfd waits[2] = {{watch.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    while (true) {
        // The timeout is infinite, and EINTR retries instead of failing.
        if (::poll(waits, stopFd >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            context.err << "varnel-netfilter: " << std::strerror(errno) << "\n";
            return 1;
        }
        // Stop is checked before the watch, so a pending change is not printed after Ctrl-C.
        if (stopFd >= 0 && waits[1].revents != 0) {
            return 0;
        }
        switch (readWatchEvents(watch.get())) {
        case WatchNews::none: break;
        case WatchNews::fileReplaced: show(false); break;
        case WatchNews::directoryGone:
            context.err << "varnel-netfilter: " << options.dataDirectory.string() << " was removed\n";
            return 1;
        }
    }
}

}  // namespace

EventsArguments parseEventsArguments(const std::vector<std::string>& arguments, const CommandContext& context,
                                     const std::filesystem::path& defaultDataDirectory)
{
    EventsOptions options;
    options.dataDirectory = defaultDataDirectory;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::optional<std::string> inlineValue;
        // Splits the --name=value form. Single-dash arguments and arguments without "=" are left
        // whole.
        if (const auto equals = name.find('='); name.starts_with("--") && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        // Returns the inline value, or else takes the next argument by advancing i. It returns
        // nullopt when the arguments run out, as with --app given last.
        auto value = [&]() -> std::optional<std::string> {
            if (inlineValue) {
                return inlineValue;
            }
            if (i + 1 >= arguments.size()) {
                return std::nullopt;
            }
            return arguments[++i];
        };
        const bool takesValue = name == "--data-dir" || name == "--reason" || name == "--app" || name == "--since";
        // An inline value on a flag, such as --json=1, is a usage error rather than being ignored.
        if (inlineValue && !takesValue) {
            return {std::nullopt, usageError(context, name + " takes no value")};
        }
        // --help answers with status 0 at once, without looking at the arguments after it.
        if (name == "--help" || name == "-h") {
            printHelp(context.out, defaultDataDirectory);
            return {std::nullopt, 0};
        }
        if (name == "--json") {
            options.json = true;
        } else if (name == "--follow" || name == "-f") {
            options.follow = true;
        } else if (name == "--data-dir") {
            const auto directory = value();
            // An empty value, as in --data-dir=, is refused.
            if (!directory || directory->empty()) {
                return {std::nullopt, usageError(context, "--data-dir needs a directory")};
            }
            options.dataDirectory = *directory;
        } else if (name == "--reason") {
            const auto reason = value();
            // Repeating --reason adds to the list, so findings of any of the given kinds are
            // shown.
            if (!reason || !isKnownReason(*reason)) {
                return {std::nullopt, usageError(context,
                                                 "--reason needs one of knownThreat, scamGuardian, "
                                                 "unusualPort, connectionRate")};
            }
            options.reasons.push_back(*reason);
        } else if (name == "--app") {
            const auto text = value();
            if (!text) {
                return {std::nullopt, usageError(context, "--app needs a text")};
            }
            options.application = *text;
        } else if (name == "--since") {
            const auto text = value();
            // Relative times count back from context.clock.now(), and local times are read in
            // context.timeZone, so a fixed clock and zone give fixed results.
            const auto since = text ? parseTimeArgument(*text, context.clock.now(), context.timeZone) : std::nullopt;
            if (!since) {
                return {std::nullopt, usageError(context, "--since needs a time such as 2026-05-07T14:00 or 10m")};
            }
            options.since = *since;
        } else {
            // The argument is quoted as given, including any =value.
            return {std::nullopt, usageError(context, "unknown argument " + arguments[i])};
        }
    }
    // Later options override earlier ones, except --reason, which accumulates.
    return {std::move(options), 0};
}

int runEvents(const EventsOptions& options, const CommandContext& context, int stopFd)
{
    if (options.follow) {
        return follow(options, context, stopFd);
    }
    const auto path = options.dataDirectory / kEventFileName;
    const EventFile file = readEventFile(path);
    // The state is reported before the check, so a missing file still prints its message yet
    // returns 0. Unreadable or undecodable files return 1.
    reportFileState(file, path, context);
    if (file.state != FileState::events) {
        return file.state == FileState::missing ? 0 : 1;
    }
    EventPrinter printer(options, context);
    // An empty seen set makes newEvents return every accepted event.
    std::unordered_set<std::string> seen;
    printer.print(newEvents(file, seen, printer));
    return 0;
}

int eventsCommand(const std::vector<std::string>& arguments)
{
    const SystemClock clock;
    const SystemTimeZone zone;
    // Whether stdout is a terminal chooses between columns and tabs. noColorRequested feeds
    // useColor.
    CommandContext context{std::cout, std::cerr, clock, zone, ::isatty(STDOUT_FILENO) == 1, noColorRequested()};
    auto parsed = parseEventsArguments(arguments, context, defaultDataDirectory());
    if (!parsed.options) {
        return parsed.exitStatus;
    }
    if (!parsed.options->follow) {
        return runEvents(*parsed.options, context);
    }
    // Ctrl-C and SIGTERM end the watch through a descriptor, so that the
    // command finishes its line and exits with status 0.
    sigset_t stopSignals;
    // The signals are blocked before signalfd is created, so they reach the descriptor instead of
    // using their default action, which ends the process.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // stop is closed when this function returns, after runEvents has finished.
    FileDescriptor stop(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
    return runEvents(*parsed.options, context, stop.get());
}

}  // namespace varnel
