/*
 * Loopback sockets and flow descriptions for the attribution tests. Socket owns one descriptor.
 * LoopbackServer binds a TCP or UDP socket on the loopback address at a port the kernel picks, and
 * startFlow opens a client to it in one of three ways. flowTo, flowOf and flowFromClientLine build
 * the FlowTuple of the client-to-server direction from a local socket or from the test client's
 * printed line, and reversed gives the opposite direction.
 */
#include "LoopbackFlow.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace varnel::test {

// The self check keeps a move onto itself from closing the descriptor it would then keep.
Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

Socket::~Socket()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Hands the descriptor to the caller and leaves -1, so the destructor closes nothing.
int Socket::release()
{
    return std::exchange(fd_, -1);
}

// Reads the kernel's cookie for the socket through SO_COOKIE; on failure the test fails and 0 is
// returned.
std::uint64_t Socket::cookie() const
{
    std::uint64_t cookie = 0;
    socklen_t length = sizeof cookie;
    EXPECT_EQ(::getsockopt(fd_, SOL_SOCKET, SO_COOKIE, &cookie, &length), 0);
    return cookie;
}

// The socket's inode number, the one /proc/PID/fd links show as socket:[N].
std::uint64_t Socket::inode() const
{
    struct stat status {};
    EXPECT_EQ(::fstat(fd_, &status), 0);
    return status.st_ino;
}

// The strings are the MODE argument of the attribution test client; a value outside the enum gives
// "".
const char* clientMode(FlowKind kind)
{
    switch (kind) {
    case FlowKind::tcp: return "tcp";
    case FlowKind::udpConnected: return "udp";
    case FlowKind::udpSendTo: return "udp-sendto";
    }
    return "";
}

std::uint8_t protocolOf(FlowKind kind)
{
    return kind == FlowKind::tcp ? IPPROTO_TCP : IPPROTO_UDP;
}

namespace {

// The whole storage is zeroed first, so fields not set here, such as the IPv6 flow info and scope
// id, are 0.
socklen_t loopbackAddress(int family, std::uint16_t port, sockaddr_storage& address)
{
    std::memset(&address, 0, sizeof address);
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return sizeof(sockaddr_in);
    }
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    v6->sin6_addr = in6addr_loopback;
    return sizeof(sockaddr_in6);
}

std::uint16_t localPortOf(int fd)
{
    sockaddr_storage self{};
    socklen_t length = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length);
    // The address family picks which structure holds the port.
    return ntohs(self.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&self)->sin_port
                                           : reinterpret_cast<sockaddr_in6*>(&self)->sin6_port);
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, read back into port at the end; only TCP
// listens.
LoopbackServer::LoopbackServer(int family_, FlowKind kind) : family(family_), protocol(protocolOf(kind))
{
    socket = Socket(::socket(family, kind == FlowKind::tcp ? SOCK_STREAM : SOCK_DGRAM, 0));
    EXPECT_GE(socket.get(), 0);
    sockaddr_storage address{};
    socklen_t length = loopbackAddress(family, 0, address);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
    if (kind == FlowKind::tcp) {
        EXPECT_EQ(::listen(socket.get(), 64), 0);
    }
    port = localPortOf(socket.get());
}

std::string LoopbackServer::addressText() const
{
    return family == AF_INET ? "127.0.0.1" : "::1";
}

Socket startFlow(const LoopbackServer& server, FlowKind kind)
{
    // A UDP sendto on an unbound socket binds it to a local port, while connect fixes both local
    // and remote addresses.
    Socket client(::socket(server.family, kind == FlowKind::tcp ? SOCK_STREAM : SOCK_DGRAM, 0));
    sockaddr_storage address{};
    socklen_t length = loopbackAddress(server.family, server.port, address);
    const char payload[] = "ping";
    if (kind == FlowKind::udpSendTo) {
        EXPECT_GT(::sendto(client.get(), payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&address), length), 0);
    } else {
        EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0) << std::strerror(errno);
        if (kind == FlowKind::udpConnected) {
            EXPECT_GT(::send(client.get(), payload, sizeof payload, 0), 0);
        }
    }
    return client;
}

linux_platform::FlowTuple flowTo(const LoopbackServer& server, std::string_view localAddress, std::uint16_t localPort)
{
    linux_platform::FlowTuple flow;
    flow.family = static_cast<std::uint8_t>(server.family);
    flow.protocol = server.protocol;
    std::string local(localAddress);
    // An unconnected UDP socket reports the wildcard address; it is replaced with the loopback
    // address, the source its packets to the server carry.
    if (local == "0.0.0.0" || local == "::")
        local = server.addressText();
    EXPECT_EQ(::inet_pton(server.family, local.c_str(), flow.source.data()), 1) << local;
    EXPECT_EQ(::inet_pton(server.family, server.addressText().c_str(), flow.destination.data()), 1);
    flow.sourcePort = localPort;
    flow.destinationPort = server.port;
    return flow;
}

linux_platform::FlowTuple flowOf(const LoopbackServer& server, const Socket& client)
{
    sockaddr_storage self{};
    socklen_t length = sizeof self;
    ::getsockname(client.get(), reinterpret_cast<sockaddr*>(&self), &length);
    char text[INET6_ADDRSTRLEN] = "";
    const void* address = server.family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&self)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&self)->sin6_addr);
    ::inet_ntop(server.family, address, text, sizeof text);
    return flowTo(server, text, localPortOf(client.get()));
}

linux_platform::FlowTuple flowFromClientLine(const LoopbackServer& server, const std::string& line)
{
    auto space = line.find(' ');
    EXPECT_NE(space, std::string::npos) << line;
    if (space == std::string::npos)
        return {};
    return flowTo(server, line.substr(0, space), static_cast<std::uint16_t>(std::stoi(line.substr(space + 1))));
}

// Swaps addresses and ports to give the server-to-client direction of the same flow.
linux_platform::FlowTuple reversed(linux_platform::FlowTuple flow)
{
    std::swap(flow.source, flow.destination);
    std::swap(flow.sourcePort, flow.destinationPort);
    return flow;
}

}  // namespace varnel::test
