#include "platform/linux/attribution/LinuxCodeIdentityService.h"

#include "platform/linux/attribution/ProcessDirectory.h"

namespace varnel::linux_platform {

LinuxCodeIdentityService::LinuxCodeIdentityService() : LinuxCodeIdentityService(Options{}) {}

LinuxCodeIdentityService::LinuxCodeIdentityService(Options options) : options_(std::move(options))
{
    if (options_.primedCapacity == 0)
        options_.primedCapacity = 1;
}

LinuxCodeIdentityService::Reading LinuxCodeIdentityService::read(const LinuxAuditToken& token) const
{
    auto process = ProcessDirectory::open(options_.procRoot, token.pid);
    if (!process)
        return {};
    // The open directory stays bound to the process it was opened for, so
    // once its start time matches, every later read is about that process.
    if (process->startTime() != token.startTime)
        return {};
    if (auto applicationId = process->flatpakApplicationId())
        return {true, std::move(applicationId)};
    return {true, process->executablePath()};
}

std::optional<std::optional<std::string>> LinuxCodeIdentityService::remembered(const Incarnation& key) const
{
    std::lock_guard lock(mutex_);
    auto found = primed_.find(key);
    if (found == primed_.end())
        return std::nullopt;
    return found->second;
}

void LinuxCodeIdentityService::prime(const LinuxAuditToken& token)
{
    Incarnation key{token.pid, token.startTime};
    {
        // The common case, a process seen before: no copy of its identifier.
        std::lock_guard lock(mutex_);
        if (primed_.contains(key))
            return;
    }
    Reading reading = read(token);
    if (!reading.known)
        return;
    std::lock_guard lock(mutex_);
    // Another thread may have primed the same process meanwhile.
    if (!primed_.emplace(key, std::move(reading.identifier)).second)
        return;
    primedOrder_.push_back(key);
    if (primedOrder_.size() > options_.primedCapacity) {
        primed_.erase(primedOrder_.front());
        primedOrder_.pop_front();
    }
}

std::optional<std::string> LinuxCodeIdentityService::signingIdentifier(const LinuxAuditToken& token)
{
    if (auto answer = remembered({token.pid, token.startTime}))
        return *answer;
    return read(token).identifier;
}

std::optional<std::string> LinuxCodeIdentityService::copySigningIdentifier(std::span<const std::uint8_t> token)
{
    auto decoded = LinuxAuditToken::decode(token);
    if (!decoded)
        return std::nullopt;
    return signingIdentifier(*decoded);
}

}  // namespace varnel::linux_platform
