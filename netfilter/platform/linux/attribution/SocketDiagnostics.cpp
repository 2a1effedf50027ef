/*
 * Asks the kernel, over a netlink socket-diagnostics socket, for the one socket that matches a
 * flow's addresses and ports, and returns its cookie, inode and creating uid. open() makes the
 * netlink socket with a short receive time-out. The move operations hand that descriptor over, so
 * only one object ever closes it. lookup() sends one request tagged with the next sequence number,
 * then reads replies until one carries that number, so replies to earlier requests that timed out
 * are skipped.
 */
#include "platform/linux/attribution/SocketDiagnostics.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace varnel::linux_platform {

namespace {

// One netlink message: the header followed directly by the inet-diag request, so nlmsg_len is the
// size of the whole struct.
struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
};

// An IPv4 address fills only the first four bytes; the other twelve keep the zeros of the
// value-initialised request.
void copyAddress(__be32 (&target)[4], const std::array<std::uint8_t, 16>& address, std::uint8_t family)
{
    std::memcpy(target, address.data(), family == AF_INET ? 4 : 16);
}

}  // namespace

std::optional<SocketDiagnostics> SocketDiagnostics::open()
{
    int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    // The kernel answers within the send call; the time-out only guards
    // against a reply that never comes.
    timeval timeout{.tv_sec = 0, .tv_usec = 100 * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return SocketDiagnostics(fd);
}

// The moved-from object is left with fd -1, so its destructor closes nothing.
SocketDiagnostics::SocketDiagnostics(SocketDiagnostics&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), sequence_(other.sequence_)
{
}

SocketDiagnostics& SocketDiagnostics::operator=(SocketDiagnostics&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        sequence_ = other.sequence_;
    }
    return *this;
}

SocketDiagnostics::~SocketDiagnostics()
{
    if (fd_ >= 0)
        ::close(fd_);
}

std::optional<SocketDiagnosis> SocketDiagnostics::lookup(const FlowTuple& flow)
{
    if ((flow.family != AF_INET && flow.family != AF_INET6) ||
        (flow.protocol != IPPROTO_TCP && flow.protocol != IPPROTO_UDP))
        return std::nullopt;

    Request request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    // Each request gets a fresh number, so a late reply to an earlier request can be told apart in
    // the receive loop.
    request.header.nlmsg_seq = ++sequence_;
    request.body.sdiag_family = flow.family;
    request.body.sdiag_protocol = flow.protocol;
    // All bits set: match the socket in any TCP state.
    request.body.idiag_states = ~0u;
    // No cookie is given, so the kernel matches on the addresses and ports alone.
    request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    // TCP's exact look-up takes the local side as source. UDP's takes the
    // sides the way a received datagram names them: source = the remote
    // peer, destination = the local socket. With TCP's order a UDP look-up
    // silently finds the peer's receiving socket instead, when it is local.
    bool localIsSource = flow.protocol == IPPROTO_TCP;
    const auto& source = localIsSource ? flow.source : flow.destination;
    const auto& destination = localIsSource ? flow.destination : flow.source;
    request.body.id.idiag_sport = htons(localIsSource ? flow.sourcePort : flow.destinationPort);
    request.body.id.idiag_dport = htons(localIsSource ? flow.destinationPort : flow.sourcePort);
    copyAddress(request.body.id.idiag_src, source, flow.family);
    copyAddress(request.body.id.idiag_dst, destination, flow.family);

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = ::sendto(fd_, &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    // A failed or short send means no request went out.
    if (sent != static_cast<ssize_t>(sizeof request))
        return std::nullopt;

    alignas(nlmsghdr) char buffer[8192];
    while (true) {
        ssize_t received = ::recv(fd_, buffer, sizeof buffer, 0);
        if (received < 0 && errno == EINTR)
            continue;
        // Zero bytes or an error, including the receive time-out set in open(), ends the look-up
        // with nothing.
        if (received <= 0)
            return std::nullopt;
        auto remaining = static_cast<unsigned>(received);
        // When the buffer holds no message with this request's number, the outer loop receives
        // again.
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            // A reply to an earlier request that gave up waiting.
            if (message->nlmsg_seq != request.header.nlmsg_seq)
                continue;
            if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                return std::nullopt;  // NLMSG_ERROR: usually ENOENT, no such socket
            const auto* diagnosis = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
            // The cookie comes as two 32-bit halves, low half first: halves 0x10 and 0x2 give
            // 0x200000010.
            return SocketDiagnosis{
                .cookie = static_cast<std::uint64_t>(diagnosis->id.idiag_cookie[0]) |
                          static_cast<std::uint64_t>(diagnosis->id.idiag_cookie[1]) << 32,
                .inode = diagnosis->idiag_inode,
                .uid = diagnosis->idiag_uid,
            };
        }
    }
}

}  // namespace varnel::linux_platform
