#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/Clock.h"
#include "platform/linux/attribution/LinuxAuditToken.h"

namespace varnel::linux_platform {

// Which process holds each socket, from the "socket:[N]" links of
// /proc/*/fd. Scanning every process is far too slow to do per flow, so on a
// miss the index first re-reads only the few processes that owned the latest
// flows (a process that opens one connection usually opens more), and scans
// every process only when that fails and the last full scan is at least the
// minimum interval old. A thread that misses while a full scan runs waits for
// it and looks again. When several processes share a socket, the one listed
// first wins. Safe to use from several threads at once.
class ProcessSocketIndex {
public:
    struct Options {
        std::filesystem::path procRoot = "/proc";
        double minimumRescanInterval = 0.05;  // seconds between full scans
        std::size_t recentOwners = 8;         // processes re-read on every miss
    };

    ProcessSocketIndex(Options options, const Clock& clock);

    // The process that held the socket with this inode when /proc was last
    // read, reading it again first when the inode is unknown.
    std::optional<LinuxAuditToken> ownerOf(std::uint64_t socketInode);

    // Full scans of /proc so far.
    std::uint64_t scans() const { return scans_.load(std::memory_order_relaxed); }

private:
    using Index = std::unordered_map<std::uint64_t, LinuxAuditToken>;
    using SocketsByPid = std::unordered_map<std::uint32_t, std::vector<std::uint64_t>>;

    std::optional<LinuxAuditToken> findLocked(std::uint64_t socketInode);
    void rememberOwnerLocked(const LinuxAuditToken& owner);
    void replaceSocketsLocked(const LinuxAuditToken& owner, std::vector<std::uint64_t> inodes);
    std::optional<LinuxAuditToken> rereadRecentOwners(std::uint64_t socketInode);
    std::optional<LinuxAuditToken> scanAll(std::uint64_t socketInode);

    Options options_;
    const Clock& clock_;
    std::mutex mutex_;
    std::condition_variable scanFinished_;
    Index index_;
    SocketsByPid socketsByPid_;
    std::vector<LinuxAuditToken> recentOwners_;  // most recent last
    std::optional<double> lastScan_;
    bool scanning_ = false;
    std::atomic<std::uint64_t> scans_{0};
};

}  // namespace varnel::linux_platform
