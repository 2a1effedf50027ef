/*
 * Ties a flow tuple to the token of the process that owns its local socket. The constructor picks
 * the method. Without a netlink socket-diagnostics handle nothing is attributed; with one, the
 * cgroup hook is loaded when requested, and /proc scanning is used otherwise. lookUp() tries the
 * hook's TCP connection table by 5-tuple, then the hook's record for the socket cookie returned by
 * diagnose(), and last ProcessSocketIndex keyed by socket inode. attribute() wraps lookUp() to
 * count hits and misses.
 */
#include "platform/linux/attribution/SocketAttributor.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/attribution/CgroupMount.h"
#include "platform/linux/attribution/ProcessDirectory.h"

#ifndef SO_NETNS_COOKIE
#define SO_NETNS_COOKIE 71
#endif

namespace varnel::linux_platform {

namespace {

// The inode of this process's network namespace. It is 0 when the file cannot be read, which turns
// off the namespace check in lookUp().
std::uint64_t ownNetworkNamespace()
{
    struct stat status {};
    if (::stat("/proc/self/ns/net", &status) != 0)
        return 0;
    return status.st_ino;
}

// 0 on kernels before 5.14, which cannot tell it; the check it serves is then
// skipped.
std::uint64_t ownNetworkNamespaceCookie()
{
    // A short-lived UDP socket serves only to ask for the cookie of the namespace it was created
    // in, which is this process's own.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    if (::getsockopt(fd, SOL_SOCKET, SO_NETNS_COOKIE, &cookie, &length) != 0)
        cookie = 0;
    ::close(fd);
    return cookie;
}

// Converts the hook's start time in nanoseconds since boot to clock ticks. Hook tokens then carry
// start times in the same unit as tokens built from /proc/PID/stat.
LinuxAuditToken tokenOf(const SocketOwner& owner)
{
    return LinuxAuditToken{owner.tgid, clockTicksFromNanoseconds(owner.startBootTimeNanoseconds), owner.uid};
}

}  // namespace

// index_ is built from options_ after the move. This works only while options_ is declared before
// index_ in the class.
SocketAttributor::SocketAttributor(Options options, const Clock& clock, Logger logger)
    : options_(std::move(options)),
      logger_(std::move(logger)),
      index_({.procRoot = options_.procRoot, .minimumRescanInterval = options_.minimumRescanInterval}, clock),
      networkNamespace_(ownNetworkNamespace()),
      networkNamespaceCookie_(ownNetworkNamespaceCookie())
{
    auto diagnostics = SocketDiagnostics::open();
    // Without a diagnostics handle the hook is never loaded and method_ stays none, so every
    // lookUp() returns nothing.
    if (!diagnostics) {
        logger_.error("SocketAttributor: netlink socket diagnostics unavailable; flows are not attributed");
        return;
    }
    // This first handle seeds the pool that diagnose() borrows from.
    idleDiagnostics_.push_back(std::move(*diagnostics));

    if (options_.useSocketHook) {
        auto cgroup = options_.cgroup ? options_.cgroup : findCgroup2Mount();
        if (cgroup) {
            auto loaded = SocketOwnerHook::load(*cgroup);
            hook_ = std::move(loaded.hook);
            if (!hook_)
                hookFailure_ = loaded.describe();
        } else {
            hookFailure_ = "no cgroup2 mount";
        }
        if (hook_) {
            method_ = AttributionMethod::socketHook;
            // cgroup is dereferenced only here, where hook_ is set, and hook_ can be set only when
            // a cgroup was found.
            logger_.info("SocketAttributor: attributing flows with the cgroup socket hook at %s",
                         {LogArgument::publicString(cgroup->string())});
            return;
        }
    } else {
        hookFailure_ = "socket hook not requested";
    }
    // Reached when the hook was not requested or failed to load; hookFailure_ holds the reason
    // logged.
    method_ = AttributionMethod::processScan;
    logger_.info("SocketAttributor: attributing flows through /proc (socket hook unavailable: %s)",
                 {LogArgument::publicString(hookFailure_)});
}

SocketAttributor::~SocketAttributor() = default;

// Borrows an idle netlink handle, or opens a new one when all are in use, and runs the query
// outside the lock. The handle goes back to the pool afterwards, so the pool grows to the largest
// number of concurrent look-ups. A failed open affects only this flow.
std::optional<SocketDiagnosis> SocketAttributor::diagnose(const FlowTuple& flow)
{
    std::optional<SocketDiagnostics> diagnostics;
    {
        std::lock_guard lock(diagnosticsMutex_);
        if (!idleDiagnostics_.empty()) {
            diagnostics = std::move(idleDiagnostics_.back());
            idleDiagnostics_.pop_back();
        }
    }
    if (!diagnostics)
        diagnostics = SocketDiagnostics::open();
    if (!diagnostics)
        return std::nullopt;
    auto diagnosis = diagnostics->lookup(flow);
    std::lock_guard lock(diagnosticsMutex_);
    idleDiagnostics_.push_back(std::move(*diagnostics));
    return diagnosis;
}

std::optional<LinuxAuditToken> SocketAttributor::lookUp(const FlowTuple& flow)
{
    if (method_ == AttributionMethod::none)
        return std::nullopt;
    // Socket diagnostics see only this namespace; a flow of another one with
    // the same 5-tuple must not be pinned on a socket of ours.
    if (flow.networkNamespace != 0 && networkNamespace_ != 0 && flow.networkNamespace != networkNamespace_)
        return std::nullopt;
    // A TCP connection the hook saw is found by its 5-tuple in the hook's
    // shared table (or its map), without asking the kernel for the socket.
    if (hook_ && flow.protocol == IPPROTO_TCP && networkNamespaceCookie_ != 0) {
        // This path needs the namespace cookie; without it, TCP flows go through diagnose() like
        // any other flow.
        if (auto owner = hook_->findTcpConnection(flow, networkNamespaceCookie_))
            return tokenOf(*owner);
    }
    auto socket = diagnose(flow);
    if (!socket)
        return std::nullopt;
    if (hook_) {
        auto owner = hook_->find(socket->cookie);
        // While this process's cookie is known, a record from another network namespace is not
        // used. When the cookie is 0, any record is accepted.
        if (owner && (networkNamespaceCookie_ == 0 || owner->networkNamespaceCookie == networkNamespaceCookie_))
            return tokenOf(*owner);
        // No record: the socket connected before the hook was attached, or
        // from outside the hooked cgroup.
    }
    // Sockets the hook has no record for, and every socket under processScan, are looked up by
    // inode in /proc.
    return index_.ownerOf(socket->inode);
}

// Each call is counted once, as either attributed or missed.
std::optional<LinuxAuditToken> SocketAttributor::attribute(const FlowTuple& flow)
{
    auto token = lookUp(flow);
    (token ? flowsAttributed_ : attributionMisses_).fetch_add(1, std::memory_order_relaxed);
    return token;
}

AttributionCounters SocketAttributor::counters() const
{
    // Relaxed loads: each value is exact on its own, but the pair is not read at one instant.
    return {flowsAttributed_.load(std::memory_order_relaxed), attributionMisses_.load(std::memory_order_relaxed)};
}

}  // namespace varnel::linux_platform
