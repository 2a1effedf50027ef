// A one-shot network client for the attribution tests, run as a child
// process so that flows have an owner other than the test itself.
//
//   attribution_test_client MODE ADDRESS PORT [CGROUP_PROCS_FILE]
//
// MODE is tcp (connect), udp (connect, then send) or udp-sendto (send on an
// unconnected socket), or idle (no socket). With CGROUP_PROCS_FILE the
// client first moves itself into that cgroup. It then prints
// "<local address> <local port>" and waits until a line arrives on standard
// input or it closes, and exits at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int fail(const char* what)
{
    std::fprintf(stderr, "attribution_test_client: %s: %s\n", what, std::strerror(errno));
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    std::string mode = argv[1];
    if (argc >= 5) {
        std::ofstream procs(argv[4]);
        procs << getpid() << '\n';
        procs.flush();
        if (!procs)
            return fail("joining the cgroup");
    }

    char local[INET6_ADDRSTRLEN] = "-";
    unsigned localPort = 0;
    if (mode != "idle") {
        sockaddr_storage remote{};
        socklen_t remoteLength = 0;
        int family = std::strchr(argv[2], ':') ? AF_INET6 : AF_INET;
        auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
        if (family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&remote);
            address->sin_family = AF_INET;
            address->sin_port = htons(port);
            inet_pton(AF_INET, argv[2], &address->sin_addr);
            remoteLength = sizeof(sockaddr_in);
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&remote);
            address->sin6_family = AF_INET6;
            address->sin6_port = htons(port);
            inet_pton(AF_INET6, argv[2], &address->sin6_addr);
            remoteLength = sizeof(sockaddr_in6);
        }
        int fd = socket(family, mode == "tcp" ? SOCK_STREAM : SOCK_DGRAM, 0);
        if (fd < 0)
            return fail("socket");
        const char payload[] = "ping";
        if (mode == "udp-sendto") {
            if (sendto(fd, payload, sizeof payload, 0, reinterpret_cast<sockaddr*>(&remote), remoteLength) < 0)
                return fail("sendto");
        } else {
            if (connect(fd, reinterpret_cast<sockaddr*>(&remote), remoteLength) != 0)
                return fail("connect");
            if (mode == "udp" && send(fd, payload, sizeof payload, 0) < 0)
                return fail("send");
        }
        sockaddr_storage self{};
        socklen_t selfLength = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLength);
        if (self.ss_family == AF_INET) {
            auto* address = reinterpret_cast<sockaddr_in*>(&self);
            inet_ntop(AF_INET, &address->sin_addr, local, sizeof local);
            localPort = ntohs(address->sin_port);
        } else {
            auto* address = reinterpret_cast<sockaddr_in6*>(&self);
            inet_ntop(AF_INET6, &address->sin6_addr, local, sizeof local);
            localPort = ntohs(address->sin6_port);
        }
    }
    std::printf("%s %u\n", local, localPort);
    std::fflush(stdout);
    char line[16];
    (void)!std::fgets(line, sizeof line, stdin);
    return 0;
}
