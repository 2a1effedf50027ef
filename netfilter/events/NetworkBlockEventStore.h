#pragma once

#include <filesystem>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "events/NetworkBlockEvent.h"
#include "platform/Logger.h"

namespace varnel {

// The only writer of the event file: the newest findings, newest first, at
// most 500, a repeat within 300 seconds collapsed into the newer entry. The
// file is the whole state; every append reads, changes and rewrites it.
class NetworkBlockEventStore {
public:
    static constexpr std::size_t maxStoredEvents = 500;
    static constexpr double duplicateWindow = 300;
    // How many numbered set-aside copies are kept at most (see below).
    static constexpr std::size_t maxNumberedSetAsides = 4;

    // Removes the temporaries that writers of the event file killed mid-write
    // left in the directory. Failures are logged to `logSink` (none: the
    // process's default sink).
    explicit NetworkBlockEventStore(std::filesystem::path dataDirectory, std::shared_ptr<LogSink> logSink = nullptr);

    // Never fails towards the caller: an event that cannot be stored is lost,
    // which happens only when the event file itself cannot be written, and is
    // logged.
    void append(const NetworkBlockEvent& event);

    const std::filesystem::path& fileLocation() const { return file_; }

    // Where the content of an event file that cannot be read back is kept
    // before a new file takes its place; a later such content replaces it.
    // Should something there refuse to be replaced, the content goes to a
    // numbered name beside it instead, "<set-aside location>-<seconds since
    // 1970 of the event>[-n]", of which the newest maxNumberedSetAsides are
    // kept. Keeping the old content is best effort: the new event is written
    // whether or not it succeeds.
    std::filesystem::path setAsideLocation() const;

    // How many appends this store wrote to the file, for summaries.
    std::uint64_t writtenCount() const { return written_.load(std::memory_order_relaxed); }

private:
    void appendLocked(const NetworkBlockEvent& event);
    // Calls `keep` with the set-aside location (replacing what is there),
    // then, should that fail, with numbered names (never replacing), until
    // one succeeds.
    void setAside(double timestamp, const std::function<bool(const std::filesystem::path&, bool replace)>& keep);
    // Makes room for one more numbered set-aside; false when there is none.
    bool pruneNumberedSetAsides();

    std::mutex lock_;
    std::filesystem::path file_;
    Logger logger_;
    std::string encoded_;  // guarded by lock_
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace varnel
