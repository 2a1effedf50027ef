/*
 * Maps socket inodes to the token of the process holding them. index_ holds that map, and
 * socketsByPid_ keeps each pid's inode list so one process's entries can be replaced. ownerOf()
 * tries three steps in order: a look-up under the lock, a re-read of the processes in
 * recentOwners_, and a full /proc scan in scanAll() that rebuilds both maps. Every hit through
 * findLocked() moves its owner to the front of recentOwners_. mutex_ guards all shared state but
 * is released while /proc is read, and scanning_ with scanFinished_ lets only one full scan run at
 * a time.
 */
#include "platform/linux/attribution/ProcessSocketIndex.h"

#include <dirent.h>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/linux/attribution/ProcessDirectory.h"

namespace varnel::linux_platform {

namespace {

// Entries that are not whole positive decimal numbers, such as "self", are skipped; 0 is refused
// too.
std::optional<std::uint32_t> parsePid(std::string_view name)
{
    std::uint32_t pid = 0;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (error != std::errc() || end != name.data() + name.size() || pid == 0)
        return std::nullopt;
    return pid;
}

}  // namespace

ProcessSocketIndex::ProcessSocketIndex(Options options, const Clock& clock)
    : options_(std::move(options)), clock_(clock)
{
}

// Each hit makes its owner the most recent, so processes behind live flows stay on the re-read
// list.
std::optional<LinuxAuditToken> ProcessSocketIndex::findLocked(std::uint64_t socketInode)
{
    auto found = index_.find(socketInode);
    if (found == index_.end())
        return std::nullopt;
    rememberOwnerLocked(found->second);
    return found->second;
}

// Keeps at most options_.recentOwners tokens, newest last and with no duplicates; a capacity of 0
// turns the list off. Example with capacity 3 holding A,B,C: finding A again gives B,C,A, and a
// new D then drops B, giving C,A,D.
void ProcessSocketIndex::rememberOwnerLocked(const LinuxAuditToken& owner)
{
    if (options_.recentOwners == 0)
        return;
    if (!recentOwners_.empty() && recentOwners_.back() == owner)
        return;
    std::erase(recentOwners_, owner);
    if (recentOwners_.size() == options_.recentOwners)
        recentOwners_.erase(recentOwners_.begin());
    recentOwners_.push_back(owner);
}

// Drops the pid's previously listed inodes only where the index still names this pid, because a
// shared socket may be held under another process. For the same reason, try_emplace leaves a
// socket that is already recorded with its existing owner.
void ProcessSocketIndex::replaceSocketsLocked(const LinuxAuditToken& owner, std::vector<std::uint64_t> inodes)
{
    auto& held = socketsByPid_[owner.pid];
    for (std::uint64_t inode : held) {
        auto found = index_.find(inode);
        if (found != index_.end() && found->second.pid == owner.pid)
            index_.erase(found);
    }
    for (std::uint64_t inode : inodes)
        index_.try_emplace(inode, owner);
    held = std::move(inodes);
}

// The list is copied newest first so /proc is read without the lock; the lock is taken again only
// to store each owner's fresh sockets. A process whose start time no longer matches is a new
// process on a reused pid, so it is passed over.
std::optional<LinuxAuditToken> ProcessSocketIndex::rereadRecentOwners(std::uint64_t socketInode)
{
    std::vector<LinuxAuditToken> owners;
    {
        std::lock_guard lock(mutex_);
        owners.assign(recentOwners_.rbegin(), recentOwners_.rend());
    }
    for (const auto& owner : owners) {
        auto process = ProcessDirectory::open(options_.procRoot, owner.pid);
        if (!process || process->startTime() != owner.startTime)
            continue;  // gone; the next full scan drops its sockets
        auto inodes = process->socketInodes();
        bool holds = std::find(inodes.begin(), inodes.end(), socketInode) != inodes.end();
        std::lock_guard lock(mutex_);
        replaceSocketsLocked(owner, std::move(inodes));
        if (holds)
            return findLocked(socketInode);
    }
    return std::nullopt;
}

std::optional<LinuxAuditToken> ProcessSocketIndex::ownerOf(std::uint64_t socketInode)
{
    {
        std::lock_guard lock(mutex_);
        if (auto owner = findLocked(socketInode))
            return owner;
    }
    if (auto owner = rereadRecentOwners(socketInode))
        return owner;
    return scanAll(socketInode);
}

std::optional<LinuxAuditToken> ProcessSocketIndex::scanAll(std::uint64_t socketInode)
{
    {
        std::unique_lock lock(mutex_);
        // A thread that misses during a scan waits for that scan and answers from the new index
        // instead of starting its own.
        if (scanning_) {
            scanFinished_.wait(lock, [this] { return !scanning_; });
            return findLocked(socketInode);
        }
        double now = clock_.now();
        // A clock that went backwards allows a scan rather than stopping them.
        if (lastScan_ && now >= *lastScan_ && now - *lastScan_ < options_.minimumRescanInterval)
            return std::nullopt;
        scanning_ = true;
        // lastScan_ is set when a scan starts, so the interval runs from start to start. A miss
        // inside the interval gets nothing rather than a scan.
        lastScan_ = now;
    }

    // Built outside the lock, then swapped in whole, so exited processes and their sockets drop
    // out. Look-ups made during the scan still see the old index.
    Index index;
    SocketsByPid socketsByPid;
    if (DIR* proc = ::opendir(options_.procRoot.c_str())) {
        while (const dirent* entry = ::readdir(proc)) {
            auto pid = parsePid(entry->d_name);
            if (!pid)
                continue;
            auto process = ProcessDirectory::open(options_.procRoot, *pid);
            if (!process)
                continue;
            auto startTime = process->startTime();
            auto uid = process->uid();
            // A process that exits mid-scan, or whose stat or status cannot be read, is left out.
            if (!startTime || !uid)
                continue;
            LinuxAuditToken owner{*pid, *startTime, *uid};
            auto inodes = process->socketInodes();
            for (std::uint64_t inode : inodes)
                index.try_emplace(inode, owner);
            socketsByPid.emplace(*pid, std::move(inodes));
        }
        ::closedir(proc);
    }

    std::optional<LinuxAuditToken> owner;
    {
        std::lock_guard lock(mutex_);
        index_ = std::move(index);
        socketsByPid_ = std::move(socketsByPid);
        // scanning_ is cleared under the lock before waiters are woken, so each waiter sees it
        // false and reads the new index.
        scanning_ = false;
        scans_.fetch_add(1, std::memory_order_relaxed);
        owner = findLocked(socketInode);
    }
    scanFinished_.notify_all();
    return owner;
}

}  // namespace varnel::linux_platform
