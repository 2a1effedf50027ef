#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Logger.h"
#include "platform/linux/attribution/LinuxAuditToken.h"
#include "platform/linux/attribution/ProcessSocketIndex.h"
#include "platform/linux/attribution/SocketDiagnostics.h"
#include "platform/linux/attribution/SocketOwnerHook.h"
#include "platform/linux/net/FlowTuple.h"

namespace varnel::linux_platform {

// How flows are mapped to processes.
enum class AttributionMethod {
    socketHook,   // socket cookie -> the owner the cgroup hook recorded; /proc for sockets it missed
    processScan,  // socket inode -> the /proc/*/fd index
    none,         // netlink socket diagnostics unavailable: no flow is attributed
};

struct AttributionCounters {
    std::uint64_t flowsAttributed = 0;
    std::uint64_t attributionMisses = 0;
};

// Names the process that sends a flow. An outgoing TCP connection the cgroup
// socket hook saw is found by its 5-tuple in the hook's connection record.
// Otherwise the flow's local socket is found by an exact netlink
// socket-diagnostics look-up of its 5-tuple; its owner comes from the record
// the hook made when the socket connected or sent (exact even when the
// process has exited since), or, where the hook cannot be loaded or has no
// record, from an index of /proc/*/fd.
//
// Call attribute() while the flow's first packet waits for its verdict: but
// for TCP connections the hook recorded, the socket must still exist for the
// look-up. Only flows of the network
// namespace the attributor was created in can be attributed. Thread-safe.
class SocketAttributor {
public:
    struct Options {
        bool useSocketHook = true;
        // The cgroup v2 directory the hook is attached to; by default the
        // root of the cgroup2 mount, which covers every process.
        std::optional<std::filesystem::path> cgroup;
        std::filesystem::path procRoot = "/proc";
        double minimumRescanInterval = 0.05;  // seconds between /proc scans
    };

    // Loads the hook (unless told not to) and logs the method in use.
    SocketAttributor(Options options, const Clock& clock, Logger logger);
    ~SocketAttributor();
    SocketAttributor(const SocketAttributor&) = delete;
    SocketAttributor& operator=(const SocketAttributor&) = delete;

    std::optional<LinuxAuditToken> attribute(const FlowTuple& flow);

    AttributionMethod method() const { return method_; }
    // Why the hook is not in use, when it is not.
    const std::string& hookFailure() const { return hookFailure_; }
    AttributionCounters counters() const;
    // The inode of the network namespace whose flows can be attributed.
    std::uint64_t networkNamespace() const { return networkNamespace_; }

private:
    std::optional<LinuxAuditToken> lookUp(const FlowTuple& flow);
    std::optional<SocketDiagnosis> diagnose(const FlowTuple& flow);

    Options options_;
    Logger logger_;
    AttributionMethod method_ = AttributionMethod::none;
    std::string hookFailure_;
    std::unique_ptr<SocketOwnerHook> hook_;
    ProcessSocketIndex index_;
    std::uint64_t networkNamespace_ = 0;
    std::uint64_t networkNamespaceCookie_ = 0;

    // Netlink sockets for look-ups, one in use per thread at a time.
    std::mutex diagnosticsMutex_;
    std::vector<SocketDiagnostics> idleDiagnostics_;

    std::atomic<std::uint64_t> flowsAttributed_{0};
    std::atomic<std::uint64_t> attributionMisses_{0};
};

}  // namespace varnel::linux_platform
