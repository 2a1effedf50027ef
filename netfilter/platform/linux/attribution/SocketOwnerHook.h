#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/linux/net/FlowTuple.h"

namespace varnel::linux_platform {

// What the kernel hook recorded about the process that connected a socket, or
// first sent on it, in the hooked cgroup.
struct SocketOwner {
    std::uint32_t tgid = 0;
    std::uint32_t uid = 0;
    std::uint64_t startBootTimeNanoseconds = 0;  // of the thread-group leader
    std::uint64_t networkNamespaceCookie = 0;    // of the socket's namespace
};

// A cgroup v2 socket hook (BPF) that records who opened each flow:
// - TCP: a socket-operations program records each outgoing connection by its
//   addresses and ports, from the connecting thread just before the SYN is
//   built, in a map and in a table of recent connections that this object
//   maps read-only, so a look-up usually needs no system call;
// - UDP (and TCP when the kernel refuses the TCP program): the connect and
//   sendmsg hooks of IPv4 and IPv6 record each socket's owner by its cookie.
// A record outlives its socket and its process until the map needs the room
// (least recently used first). The hook never refuses a connection, and it
// goes away with this object or with the process (the attachments are BPF
// links, not pinned).
//
// Loading needs CAP_BPF, CAP_NET_ADMIN and CAP_PERFMON (reading the task).
class SocketOwnerHook {
public:
    enum class Failure {
        notBuilt,           // this build has no BPF program (no clang or bpftool)
        cgroupUnavailable,  // the cgroup directory could not be opened
        loadRejected,       // the kernel refused the program or its map
        attachRejected,     // the kernel refused to attach it to the cgroup
    };

    struct Loaded {
        std::unique_ptr<SocketOwnerHook> hook;  // set on success
        Failure failure = Failure::notBuilt;    // meaningful when hook is null
        int error = 0;                          // errno of the failing step
        std::string describe() const;
    };

    // Loads the programs and attaches them to `cgroup` (a cgroup v2 directory;
    // the hierarchy's root covers every process).
    static Loaded load(const std::filesystem::path& cgroup);

    ~SocketOwnerHook();
    SocketOwnerHook(const SocketOwnerHook&) = delete;
    SocketOwnerHook& operator=(const SocketOwnerHook&) = delete;

    // Thread-safe; one map look-up in the kernel.
    std::optional<SocketOwner> find(std::uint64_t socketCookie) const;

    // The owner of the outgoing TCP connection whose first packet is `flow`,
    // in the network namespace with that cookie. Every connect() records its
    // connection anew, so the record of a reused 5-tuple is the latest one.
    // Thread-safe; a read of shared memory, or one map look-up in the kernel
    // when another connection has taken the table's slot since.
    std::optional<SocketOwner> findTcpConnection(const FlowTuple& flow, std::uint64_t networkNamespaceCookie) const;

private:
    struct Skeleton;
    explicit SocketOwnerHook(std::unique_ptr<Skeleton> skeleton);
    std::unique_ptr<Skeleton> skeleton_;
};

}  // namespace varnel::linux_platform
