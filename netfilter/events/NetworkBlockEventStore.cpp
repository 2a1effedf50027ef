#include "events/NetworkBlockEventStore.h"

#include <cmath>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>

#include "platform/DataDirectory.h"
#include "platform/FileIO.h"

namespace varnel {

namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr mode_t kFileMode = 0644;

bool isRepeat(const NetworkBlockEvent& older, const NetworkBlockEvent& newer)
{
    return older.host == newer.host && older.appIdentifier == newer.appIdentifier
        && older.decision == newer.decision && older.reason == newer.reason;
}

}  // namespace

NetworkBlockEventStore::NetworkBlockEventStore(std::filesystem::path dataDirectory)
    : file_(std::move(dataDirectory) / kEventFileName)
{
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
        return;
    }

    std::vector<NetworkBlockEvent> stored;
    // Content that cannot be read back would be destroyed when the new file
    // replaces it, so it is kept under another name first. Bytes that were
    // read are copied there, which leaves the event file itself untouched
    // should the write below fail; a file that cannot even be read can only
    // be renamed.
    std::optional<std::string> undecodable;
    bool unreadable = false;
    ReadResult read = readWholeFile(file_);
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
    // Without a copy set aside, writing would destroy the only copy of the
    // old content, so the event is given up instead.
    if (undecodable && !writeFileAtomically(setAsideLocation(), *undecodable, kFileMode)) {
        return;
    }
    if (unreadable) {
        // A second name for the old file keeps it whether or not the write
        // below succeeds. Only what cannot be linked (a directory) is moved
        // out of the way first, since nothing could replace it otherwise.
        const auto aside = setAsideLocation();
        ::unlink(aside.c_str());
        if (::link(file_.c_str(), aside.c_str()) != 0 && std::rename(file_.c_str(), aside.c_str()) != 0) {
            return;
        }
    }
    if (writeFileAtomically(file_, encoded_, kFileMode)) {
        written_.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace varnel
