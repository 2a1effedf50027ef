#include "events/NetworkBlockEventStore.h"

#include <cmath>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/Clock.h"
#include "platform/DataDirectory.h"
#include "platform/FileIO.h"
#include "platform/TimeBase.h"

namespace varnel {

namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;
// Numbered set-aside names tried for one set-aside.
constexpr int kNumberedNames = 9;

bool isRepeat(const NetworkBlockEvent& older, const NetworkBlockEvent& newer)
{
    return older.host == newer.host && older.appIdentifier == newer.appIdentifier && older.decision == newer.decision &&
           older.reason == newer.reason;
}

// A copy of the event file's bytes must not let anyone read them who could
// not read the event file: never wider than its mode, and no group read when
// the copy's group (this process's) is not the file's.
mode_t setAsideMode(const ReadResult& read)
{
    mode_t mode = read.permissions & kFileMode;
    if (read.group != ::getegid()) {
        mode &= static_cast<mode_t>(~S_IRGRP);
    }
    return mode;
}

// Whole seconds since 1970 of an event's time, for a file name.
std::string secondsText(double secondsSinceReference)
{
    const double seconds = std::floor(unixSecondsFromReference(secondsSinceReference));
    // Far outside any real clock: no meaningful time to give.
    if (!(seconds >= 0 && seconds < 1e15)) {
        return "0";
    }
    return std::to_string(static_cast<long long>(seconds));
}

std::string describeErrno(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

}  // namespace

NetworkBlockEventStore::NetworkBlockEventStore(std::filesystem::path dataDirectory, std::shared_ptr<LogSink> logSink)
    : file_(std::move(dataDirectory) / kEventFileName),
      logger_(kNetFilterLogSubsystem, "NetworkBlockEventStore", std::move(logSink))
{
    // A writer killed between creating its temporary file and renaming it
    // leaves the temporary behind; nothing else would ever remove it.
    removeStaleTemporaries(file_, SystemClock().now());
}

std::filesystem::path NetworkBlockEventStore::setAsideLocation() const
{
    std::filesystem::path location = file_;
    location += ".unreadable";
    return location;
}

void NetworkBlockEventStore::append(const NetworkBlockEvent& event)
{
    // Nothing may escape towards the flow path: a failure of any kind (even
    // of an allocation) only loses this event.
    try {
        std::lock_guard guard(lock_);
        appendLocked(event);
    } catch (...) {
    }
}

void NetworkBlockEventStore::appendLocked(const NetworkBlockEvent& event)
{
    // A time that cannot be written as a JSON number cannot be stored.
    if (!std::isfinite(event.timestamp)) {
        return;
    }
    if (!createDirectories(file_.parent_path(), kDirectoryMode)) {
        logger_.error("NetworkBlockEventStore: event dropped, the data directory cannot be created: %s",
                      {LogArgument::publicString(describeErrno(errno))});
        return;
    }

    std::vector<NetworkBlockEvent> stored;
    // Content that cannot be read back would be destroyed when the new file
    // replaces it, so it is kept under another name first. Bytes that were
    // read are copied there, which leaves the event file itself untouched
    // should the write below fail; anything else in the file's place (a
    // FIFO, a directory, a symbolic link, a file this process may not read)
    // can only be given a second name, or be moved. A link is never followed:
    // what it points to is not the event file's, and must neither be copied
    // nor replaced.
    std::optional<std::string> undecodable;
    bool unreadable = false;
    ReadResult read = readWholeFile(file_, Links::refuse);
    if (read.bytes) {
        if (auto decoded = decodeEventArray(*read.bytes)) {
            stored = std::move(*decoded);
        } else if (!read.bytes->empty()) {
            undecodable = std::move(read.bytes);
        }
    } else {
        unreadable = read.failure == ReadFailure::unreadable;
    }

    std::vector<NetworkBlockEvent> events;
    events.reserve(std::min(stored.size() + 1, maxStoredEvents));
    events.push_back(event);
    for (auto& older : stored) {
        if (events.size() == maxStoredEvents) {
            break;
        }
        // Signed on purpose: after the clock was set back, an entry dated
        // later than the new event is a repeat as well.
        if (isRepeat(older, event) && event.timestamp - older.timestamp < duplicateWindow) {
            continue;
        }
        events.push_back(std::move(older));
    }

    // The buffer is kept from one append to the next: a fresh block of this
    // size comes from the kernel page by page, and those faults cost more
    // than the encoding itself.
    encoded_.clear();
    appendEventArray(encoded_, events);
    // Keeping the old content is best effort: its failure must not cost the
    // new event as well.
    try {
        if (undecodable) {
            const mode_t mode = setAsideMode(read);
            setAside(event.timestamp, [&](const std::filesystem::path& target, bool replace) {
                // Temporaries named after the event file, so that the
                // store's one cleanup covers these as well.
                return writeFileAtomically(target, *undecodable, mode, {replace, file_});
            });
        } else if (unreadable) {
            setAside(event.timestamp, [&](const std::filesystem::path& target, bool replace) {
                // A second name keeps the old file whether or not the write
                // below succeeds. Only what cannot be linked (a directory)
                // is moved out of the way, since nothing could replace it
                // otherwise.
                if (replace) {
                    ::unlink(target.c_str());
                }
                if (::linkat(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), 0) == 0) {
                    return true;
                }
                return replace ? std::rename(file_.c_str(), target.c_str()) == 0
                               : ::renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0;
            });
        }
    } catch (...) {
    }
    if (!writeFileAtomically(file_, encoded_, kFileMode)) {
        logger_.error("NetworkBlockEventStore: event dropped, the event file cannot be written: %s",
                      {LogArgument::publicString(describeErrno(errno))});
        return;
    }
    written_.fetch_add(1, std::memory_order_relaxed);
}

void NetworkBlockEventStore::setAside(double timestamp,
                                      const std::function<bool(const std::filesystem::path&, bool replace)>& keep)
{
    const std::filesystem::path usual = setAsideLocation();
    if (keep(usual, true) || !pruneNumberedSetAsides()) {
        return;
    }
    const std::string numbered = usual.string() + "-" + secondsText(timestamp);
    for (int n = 1; n <= kNumberedNames; ++n) {
        if (keep(n == 1 ? numbered : numbered + "-" + std::to_string(n), false)) {
            return;
        }
    }
}

bool NetworkBlockEventStore::pruneNumberedSetAsides()
{
    const std::string prefix = setAsideLocation().filename().string() + "-";
    struct Entry {
        std::filesystem::path path;
        timespec modified;
        bool removable;
    };
    std::vector<Entry> entries;
    for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.size() == prefix.size() || !name.starts_with(prefix) ||
            name.find_first_not_of("0123456789-", prefix.size()) != std::string::npos) {
            continue;
        }
        struct stat status {};
        if (::lstat(entry.path().c_str(), &status) == 0) {
            // A directory moved aside is left for people to look at.
            entries.push_back({entry.path(), status.st_mtim, !S_ISDIR(status.st_mode)});
        }
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.modified.tv_sec != b.modified.tv_sec) {
            return a.modified.tv_sec < b.modified.tv_sec;
        }
        if (a.modified.tv_nsec != b.modified.tv_nsec) {
            return a.modified.tv_nsec < b.modified.tv_nsec;
        }
        return a.path < b.path;
    });
    std::size_t kept = entries.size();
    for (const auto& entry : entries) {
        if (kept < maxNumberedSetAsides) {
            break;
        }
        if (entry.removable && ::unlink(entry.path.c_str()) == 0) {
            --kept;
        }
    }
    return kept < maxNumberedSetAsides;
}

}  // namespace varnel
