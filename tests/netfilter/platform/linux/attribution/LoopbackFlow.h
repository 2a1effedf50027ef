#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/net/FlowTuple.h"

namespace varnel::test {

// An owned socket descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& other) noexcept : fd_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    ~Socket();
    int get() const { return fd_; }
    int release();
    std::uint64_t cookie() const;  // SO_COOKIE
    std::uint64_t inode() const;   // fstat

private:
    int fd_ = -1;
};

// The ways a client starts a flow; the names are the test client's modes.
enum class FlowKind { tcp, udpConnected, udpSendTo };

// Every kind of flow over both families, for tables of cases.
struct FlowCase {
    const char* name;
    int family;
    FlowKind kind;
};

inline const FlowCase kFlowCases[] = {
    {"TCP over IPv4", AF_INET, FlowKind::tcp},
    {"TCP over IPv6", AF_INET6, FlowKind::tcp},
    {"connected UDP over IPv4", AF_INET, FlowKind::udpConnected},
    {"connected UDP over IPv6", AF_INET6, FlowKind::udpConnected},
    {"unconnected UDP over IPv4", AF_INET, FlowKind::udpSendTo},
    {"unconnected UDP over IPv6", AF_INET6, FlowKind::udpSendTo},
};
const char* clientMode(FlowKind kind);
std::uint8_t protocolOf(FlowKind kind);

// A TCP listener or a UDP socket bound to the loopback address of a family on
// a port the kernel picks.
struct LoopbackServer {
    LoopbackServer(int family, FlowKind kind);
    std::string addressText() const;  // 127.0.0.1 or ::1
    int family;
    std::uint8_t protocol;
    Socket socket;
    std::uint16_t port = 0;
};

// A client socket in this process that has started a flow to the server.
Socket startFlow(const LoopbackServer& server, FlowKind kind);

// The flow from a client's local address and port (as getsockname or the test
// client prints them; an unspecified address stands for the loopback one the
// packets leave from) to the server.
linux_platform::FlowTuple flowTo(const LoopbackServer& server, std::string_view localAddress, std::uint16_t localPort);
linux_platform::FlowTuple flowOf(const LoopbackServer& server, const Socket& client);
// Parses the test client's "<address> <port>" line.
linux_platform::FlowTuple flowFromClientLine(const LoopbackServer& server, const std::string& line);
// The same flow seen from the other end.
linux_platform::FlowTuple reversed(linux_platform::FlowTuple flow);

}  // namespace varnel::test
