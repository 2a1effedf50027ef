#pragma once

#include <filesystem>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "events/NetworkBlockEvent.h"

namespace varnel {

// The only writer of the event file: the newest findings, newest first, at
// most 500, a repeat within 300 seconds collapsed into the newer entry. The
// file is the whole state; every append reads, changes and rewrites it.
class NetworkBlockEventStore {
public:
    static constexpr std::size_t maxStoredEvents = 500;
    static constexpr double duplicateWindow = 300;

    explicit NetworkBlockEventStore(std::filesystem::path dataDirectory);

    // Never fails towards the caller: an event that cannot be stored is lost.
    void append(const NetworkBlockEvent& event);

    const std::filesystem::path& fileLocation() const { return file_; }

    // Where the content of an event file that cannot be read back is kept
    // before a new file takes its place; a later such content replaces it.
    std::filesystem::path setAsideLocation() const;

    // How many appends this store wrote to the file, for summaries.
    std::uint64_t writtenCount() const { return written_.load(std::memory_order_relaxed); }

private:
    void appendLocked(const NetworkBlockEvent& event);

    std::mutex lock_;
    std::filesystem::path file_;
    std::string encoded_;  // guarded by lock_
    std::atomic<std::uint64_t> written_{0};
};

}  // namespace varnel
