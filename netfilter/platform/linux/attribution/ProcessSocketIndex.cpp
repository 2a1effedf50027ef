#include "platform/linux/attribution/ProcessSocketIndex.h"

#include <dirent.h>

#include <charconv>
#include <string_view>

#include "platform/linux/attribution/ProcessDirectory.h"

namespace varnel::linux_platform {

namespace {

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
    : options_(std::move(options)), clock_(clock), index_(std::make_shared<const Index>())
{
}

std::optional<LinuxAuditToken> ProcessSocketIndex::find(std::uint64_t socketInode) const
{
    std::lock_guard lock(mutex_);
    auto found = index_->find(socketInode);
    if (found == index_->end())
        return std::nullopt;
    return found->second;
}

bool ProcessSocketIndex::claimScan()
{
    std::lock_guard lock(mutex_);
    double now = clock_.now();
    // A clock that went backwards allows a scan rather than stopping them.
    if (scanning_ || (lastScan_ && now >= *lastScan_ && now - *lastScan_ < options_.minimumRescanInterval))
        return false;
    scanning_ = true;
    lastScan_ = now;
    return true;
}

std::optional<LinuxAuditToken> ProcessSocketIndex::ownerOf(std::uint64_t socketInode)
{
    if (auto owner = find(socketInode))
        return owner;
    if (!claimScan())
        return std::nullopt;
    auto fresh = scan();
    scans_.fetch_add(1, std::memory_order_relaxed);
    {
        std::lock_guard lock(mutex_);
        index_ = std::move(fresh);
        scanning_ = false;
    }
    return find(socketInode);
}

std::shared_ptr<const ProcessSocketIndex::Index> ProcessSocketIndex::scan() const
{
    auto index = std::make_shared<Index>();
    DIR* proc = ::opendir(options_.procRoot.c_str());
    if (!proc)
        return index;
    while (const dirent* entry = ::readdir(proc)) {
        auto pid = parsePid(entry->d_name);
        if (!pid)
            continue;
        auto process = ProcessDirectory::open(options_.procRoot, *pid);
        if (!process)
            continue;
        auto startTime = process->startTime();
        auto uid = process->uid();
        if (!startTime || !uid)
            continue;
        LinuxAuditToken owner{*pid, *startTime, *uid};
        for (std::uint64_t inode : process->socketInodes())
            index->try_emplace(inode, owner);
    }
    ::closedir(proc);
    return index;
}

}  // namespace varnel::linux_platform
