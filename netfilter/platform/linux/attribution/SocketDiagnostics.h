#pragma once

#include <cstdint>
#include <optional>

#include "platform/linux/net/FlowTuple.h"

namespace varnel::linux_platform {

// What the kernel tells about the local socket of a flow.
struct SocketDiagnosis {
    std::uint64_t cookie = 0;  // the socket's cookie, as bpf_get_socket_cookie gives it
    std::uint64_t inode = 0;   // the inode of "socket:[N]" in /proc/PID/fd
    std::uint32_t uid = 0;     // the uid that created the socket
};

// Exact look-ups of a flow's local socket through netlink socket diagnostics
// (NETLINK_SOCK_DIAG). Sees the sockets of the network namespace the object
// was created in. One object serves one thread at a time.
class SocketDiagnostics {
public:
    // Nothing when the netlink socket cannot be opened.
    static std::optional<SocketDiagnostics> open();

    SocketDiagnostics(SocketDiagnostics&& other) noexcept;
    SocketDiagnostics& operator=(SocketDiagnostics&& other) noexcept;
    SocketDiagnostics(const SocketDiagnostics&) = delete;
    SocketDiagnostics& operator=(const SocketDiagnostics&) = delete;
    ~SocketDiagnostics();

    // The socket that sends the flow (source = local side). Nothing when no
    // such socket exists any more, or for a protocol other than TCP and UDP.
    std::optional<SocketDiagnosis> lookup(const FlowTuple& flow);

private:
    explicit SocketDiagnostics(int fd) : fd_(fd) {}

    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

}  // namespace varnel::linux_platform
