#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "platform/Clock.h"
#include "platform/linux/attribution/LinuxAuditToken.h"

namespace varnel::linux_platform {

// Which process holds each socket, from the "socket:[N]" links of
// /proc/*/fd. Scanning every process is far too slow to do per flow, so the
// index is rebuilt only when a socket is not in it, and then at most once per
// minimum interval: sockets that appear between two scans wait for the next.
// When several processes share a socket, the one listed first wins.
// Safe to use from several threads at once; one thread scans at a time.
class ProcessSocketIndex {
public:
    struct Options {
        std::filesystem::path procRoot = "/proc";
        double minimumRescanInterval = 0.05;  // seconds
    };

    ProcessSocketIndex(Options options, const Clock& clock);

    // The process that held the socket with this inode when /proc was last
    // scanned, scanning again first when the inode is unknown and the last
    // scan is old enough.
    std::optional<LinuxAuditToken> ownerOf(std::uint64_t socketInode);

    std::uint64_t scans() const { return scans_.load(std::memory_order_relaxed); }

private:
    using Index = std::unordered_map<std::uint64_t, LinuxAuditToken>;

    std::optional<LinuxAuditToken> find(std::uint64_t socketInode) const;
    bool claimScan();
    std::shared_ptr<const Index> scan() const;

    Options options_;
    const Clock& clock_;
    mutable std::mutex mutex_;
    std::shared_ptr<const Index> index_;
    std::optional<double> lastScan_;
    bool scanning_ = false;
    std::atomic<std::uint64_t> scans_{0};
};

}  // namespace varnel::linux_platform
