/*
 * Runs NflogDnsSnooper end to end against real kernel traffic. A fixture builds two network
 * namespaces joined by a veth pair: iptables rules on the client side send UDP answers from port
 * 53 to NFLOG group 7, and a small responder on the server side answers A and AAAA questions. Each
 * test starts the snooper from a thread inside the client namespace and sends questions from
 * there. It then checks the names stored in a DnsNameMap, the snooper's counters, or the reasons
 * start gives for failing. Without root or the ip and legacy iptables tools, SetUp skips every
 * test.
 */
#include "platform/linux/dns/NflogDnsSnooper.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <tuple>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "DnsMessageBuilder.h"
#include "support/TestSupport.h"

namespace varnel::linux_platform {
namespace {

using test::DnsMessageBuilder;
using test::kTypeA;
using test::kTypeAaaa;

// The NFLOG group used by both the iptables rules and every snooper here; two snoopers binding it
// in one namespace conflict, which ReportsWhyItCannotStart relies on.
constexpr std::uint16_t kGroup = 7;
// Absolute tool paths; SetUp checks each for execute permission, so a missing tool skips the test
// instead of failing it.
constexpr const char* kIp = "/usr/sbin/ip";
constexpr const char* kIptables = "/usr/sbin/iptables-legacy";
constexpr const char* kIp6tables = "/usr/sbin/ip6tables-legacy";

// Turns a nonzero exit status into an exception carrying the command line and its standard error,
// so a failed setup step stops the fixture.
void run(const std::vector<std::string>& argv)
{
    const auto result = varnel::test::runProgram(argv);
    if (result.exitStatus != 0) {
        std::string command;
        for (const auto& argument : argv) {
            command += argument + " ";
        }
        throw std::runtime_error(command + "failed: " + result.err);
    }
}

// Runs `body` on a thread of its own that has joined the named network
// namespace; the calling thread stays where it is.
void inNamespace(const std::string& name, const std::function<void()>& body)
{
    std::exception_ptr failure;
    std::thread thread([&] {
        try {
            const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            // setns changes only the calling thread's network namespace, which is why a fresh
            // thread joins it. Sockets opened inside body stay in that namespace after the thread
            // ends.
            if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
                throw std::runtime_error("cannot join namespace " + name + ": " + std::strerror(errno));
            }
            ::close(fd);
            body();
        } catch (...) {
            // Errors from joining or from body are stored and rethrown on the calling thread once
            // the worker has been joined.
            failure = std::current_exception();
        }
    });
    thread.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Two network namespaces joined by a veth pair: a client side, where the
// test logs DNS answers to an NFLOG group, and a server side for the
// responder. Both are removed, with everything in them, at the end.
class NamespacePair {
public:
    NamespacePair()
    {
        // The process id goes into both names, so test processes running side by side use
        // different namespaces.
        const std::string id = std::to_string(::getpid());
        client_ = "vdns" + id + "c";
        server_ = "vdns" + id + "s";
        try {
            run({kIp, "netns", "add", client_});
            run({kIp, "netns", "add", server_});
            // The veth pair is created in the client namespace and its peer is moved straight into
            // the server namespace. Each end then gets an IPv4 address in the same /24 and an IPv6
            // address in the same /64.
            run({kIp, "-n", client_, "link", "add", "veth0", "type", "veth", "peer", "name", "veth1", "netns",
                 server_});
            for (const auto& [ns, v4, v6] : {std::tuple{client_, "10.53.0.1/24", "fd00:53::1/64"},
                                             std::tuple{server_, "10.53.0.2/24", "fd00:53::2/64"}}) {
                const std::string device = ns == client_ ? "veth0" : "veth1";
                run({kIp, "-n", ns, "addr", "add", v4, "dev", device});
                // nodad skips duplicate address detection, so the IPv6 address is usable at once
                // instead of staying tentative.
                run({kIp, "-n", ns, "addr", "add", v6, "dev", device, "nodad"});
                run({kIp, "-n", ns, "link", "set", device, "up"});
                run({kIp, "-n", ns, "link", "set", "lo", "up"});
            }
            for (const char* tool : {kIptables, kIp6tables}) {
                // In the client namespace, every incoming UDP packet from source port 53 is logged
                // to the snooper's group, once with the IPv4 tool and once with the IPv6 tool.
                run({kIp, "netns", "exec", client_, tool, "-A", "INPUT", "-p", "udp", "--sport", "53", "-j", "NFLOG",
                     "--nflog-group", std::to_string(kGroup)});
            }
        } catch (...) {
            // A half-built pair is deleted before rethrowing, because the destructor does not run
            // when the constructor throws.
            remove();
            throw;
        }
    }
    ~NamespacePair() { remove(); }

    const std::string& client() const { return client_; }
    const std::string& server() const { return server_; }

    std::uint64_t clientInode() const
    {
        // status starts zeroed, so if stat fails the inode reported is 0.
        struct stat status {};
        ::stat(("/var/run/netns/" + client_).c_str(), &status);
        return status.st_ino;
    }

private:
    void remove()
    {
        for (const auto& name : {client_, server_}) {
            // Uses runProgram rather than run, so deleting a namespace that was never created does
            // not throw. This matters when the constructor fails part way.
            varnel::test::runProgram({kIp, "netns", "delete", name});
        }
    }

    std::string client_;
    std::string server_;
};

// Answers every A question with 192.0.2.80 and every AAAA question with
// 2001:db8::80, over IPv4 and IPv6, on port 53 of the namespace it is started in.
class TinyDnsResponder {
public:
    explicit TinyDnsResponder(const std::string& ns)
    {
        // The destructor writes to this eventfd to wake poll in serve and end the thread.
        stop_ = ::eventfd(0, EFD_CLOEXEC);
        std::promise<void> ready;
        auto bound = ready.get_future();
        // The thread joins the server namespace and binds there. The constructor blocks on the
        // promise, so it returns only once port 53 is bound; otherwise it joins the thread and
        // rethrows its error.
        thread_ = std::thread([this, ns, &ready] {
            try {
                inNamespaceHere(ns);
                // One IPv6 socket with IPV6_V6ONLY turned off also receives IPv4 traffic as mapped
                // addresses, so a single loop answers both families.
                socket_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const int off = 0;
                ::setsockopt(socket_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
                sockaddr_in6 any{};
                any.sin6_family = AF_INET6;
                any.sin6_port = htons(53);
                if (::bind(socket_, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
                    throw std::runtime_error(std::string("responder cannot bind: ") + std::strerror(errno));
                }
                ready.set_value();
            } catch (...) {
                ready.set_exception(std::current_exception());
                return;
            }
            serve();
        });
        try {
            bound.get();
        } catch (...) {
            thread_.join();
            ::close(stop_);
            throw;
        }
    }

    // Writing 1 makes the eventfd readable, which ends serve's loop. Only after that are the
    // thread joined and both descriptors closed.
    ~TinyDnsResponder()
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        thread_.join();
        ::close(socket_);
        ::close(stop_);
    }

private:
    // Same as inNamespace, but it changes the current thread, which belongs to the responder
    // alone.
    static void inNamespaceHere(const std::string& name)
    {
        const int fd = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            throw std::runtime_error("cannot join namespace " + name);
        }
        ::close(fd);
    }

    void serve()
    {
        pollfd waits[2] = {{socket_, POLLIN, 0}, {stop_, POLLIN, 0}};
        // Loops until poll fails or the stop eventfd becomes readable; a stop that arrives
        // together with a pending query ends the loop without answering it.
        while (::poll(waits, 2, -1) >= 0 && waits[1].revents == 0) {
            std::uint8_t query[512];
            sockaddr_in6 peer{};
            socklen_t peerLength = sizeof peer;
            const ssize_t size =
                ::recvfrom(socket_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&peer), &peerLength);
            // A query from this test: header, one question, nothing else, so
            // its type is in the last four bytes.
            if (size < 17) {
                // 17 is the 12-byte header plus the shortest possible question: a root-name byte
                // and four bytes of type and class. Anything shorter cannot be read as done below.
                continue;
            }
            // The reply starts as a copy of the query, so the ID and the question are echoed back
            // unchanged.
            std::vector<std::uint8_t> reply(query, query + size);
            reply[2] |= 0x80;  // a response
            reply[7] = 1;      // one answer
            const std::uint16_t type = static_cast<std::uint16_t>(query[size - 4] << 8 | query[size - 3]);
            const bool v6 = type == kTypeAaaa;
            const auto data = test::addressBytes(v6 ? AF_INET6 : AF_INET, v6 ? "2001:db8::80" : "192.0.2.80");
            // The answer name is a compression pointer to offset 12, where the question's name
            // starts. It is followed by the type, class 1, a TTL of 300, the data length and the 4
            // or 16 address bytes.
            reply.insert(reply.end(), {0xc0, 12});
            test::appendU16(reply, type);
            test::appendU16(reply, 1);
            test::appendU32(reply, 300);
            test::appendU16(reply, static_cast<std::uint16_t>(data.size()));
            reply.insert(reply.end(), data.begin(), data.end());
            ::sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), peerLength);
        }
    }

    int socket_ = -1;
    int stop_ = -1;
    std::thread thread_;
};

// Sends one question to the server and waits (up to five seconds) for its
// answer, as a resolver library would.
std::vector<std::uint8_t> ask(int family, const std::string& server, const std::string& name, std::uint16_t type)
{
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // With this receive timeout, a lost answer makes recv return -1 after five seconds instead of
    // blocking the test forever.
    timeval timeout{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(53);
        ::inet_pton(AF_INET, server.c_str(), &v4->sin_addr);
        length = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(53);
        ::inet_pton(AF_INET6, server.c_str(), &v6->sin6_addr);
        length = sizeof *v6;
    }
    const auto query = DnsMessageBuilder(name, type).asQuery().bytes();
    ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&address), length);
    std::vector<std::uint8_t> answer(512);
    const ssize_t size = ::recv(fd, answer.data(), answer.size(), 0);
    ::close(fd);
    // A failed or timed-out recv returns -1, which becomes an empty answer; the tests treat that
    // as no reply.
    answer.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    return answer;
}

// inet_pton fills 4 bytes for AF_INET and 16 for AF_INET6, so the last twelve bytes of an IPv4
// address stay zero.
std::array<std::uint8_t, 16> address(int family, const std::string& text)
{
    std::array<std::uint8_t, 16> bytes{};
    ::inet_pton(family, text.c_str(), bytes.data());
    return bytes;
}

class NflogDnsSnooperTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP in SetUp also skips the test body and leaves namespaces_ null, so namespaces
        // are only made once every check has passed.
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to make network namespaces and bind an NFLOG group";
        }
        for (const char* tool : {kIp, kIptables, kIp6tables}) {
            if (::access(tool, X_OK) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        namespaces_ = std::make_unique<NamespacePair>();
    }

    // Held by pointer so it is created after the skip checks; resetting it when the fixture is
    // torn down deletes both namespaces.
    std::unique_ptr<NamespacePair> namespaces_;
    SystemClock clock_;
};

TEST_F(NflogDnsSnooperTest, RecordsTheNameAClientAskedForBeforeTheClientCanConnect)
{
    TinyDnsResponder responder(namespaces_->server());
    DnsNameMap names(clock_);
    NflogDnsSnooper snooper(names, {.group = kGroup});
    // start runs inside the client namespace, so the socket it opens is in the namespace where the
    // iptables rules log.
    inNamespace(namespaces_->client(), [&] {
        const auto error = snooper.start();
        ASSERT_FALSE(error) << "start failed, errno " << error->systemError;
    });
    // The snooper is expected to report the namespace it was started in, identified by its
    // handle's inode.
    EXPECT_EQ(snooper.networkNamespace(), namespaces_->clientInode());

    inNamespace(namespaces_->client(), [&] {
        // Questions are sent from the client namespace, so the answers pass through its INPUT
        // chain and get logged. An empty result means no answer arrived within five seconds.
        ASSERT_FALSE(ask(AF_INET, "10.53.0.2", "portal.example.test", kTypeA).empty());
        ASSERT_FALSE(ask(AF_INET6, "fd00:53::2", "v6.example.test", kTypeAaaa).empty());
    });

    // The client holds its answers; what it would connect to now must
    // already have a name, with no waiting.
    FlowTuple flow;
    flow.family = AF_INET;
    flow.destination = address(AF_INET, "192.0.2.80");
    flow.networkNamespace = namespaces_->clientInode();
    EXPECT_EQ(snooper.nameForDestination(flow), "portal.example.test");
    flow.family = AF_INET6;
    flow.destination = address(AF_INET6, "2001:db8::80");
    EXPECT_EQ(snooper.nameForDestination(flow), "v6.example.test");

    const auto counters = snooper.counters();
    // One answer per family, so each counter is expected to be exactly 2.
    EXPECT_EQ(counters.packetsSeen, 2u);
    EXPECT_EQ(counters.answersSeen, 2u);
    EXPECT_EQ(counters.namesRecorded, 2u);
    snooper.stop();
    // A second stop right after the first must be accepted without error.
    snooper.stop();
}

TEST_F(NflogDnsSnooperTest, IgnoresAnswersThatArriveAfterItStopped)
{
    TinyDnsResponder responder(namespaces_->server());
    DnsNameMap names(clock_);
    NflogDnsSnooper snooper(names, {.group = kGroup});
    inNamespace(namespaces_->client(), [&] { ASSERT_FALSE(snooper.start()); });
    // Stopped before any traffic. The rules still log the later answer, but none of it may reach
    // the snooper.
    snooper.stop();
    inNamespace(namespaces_->client(),
                [&] { ASSERT_FALSE(ask(AF_INET, "10.53.0.2", "late.example.test", kTypeA).empty()); });
    // catchUp after stop must not bring in the late answer: the map stays empty and packetsSeen
    // stays 0.
    snooper.catchUp();
    EXPECT_EQ(names.size(), 0u);
    EXPECT_EQ(snooper.counters().packetsSeen, 0u);
}

TEST_F(NflogDnsSnooperTest, ReportsWhyItCannotStart)
{
    DnsNameMap names(clock_);
    NflogDnsSnooper first(names, {.group = kGroup});
    NflogDnsSnooper second(names, {.group = kGroup});
    inNamespace(namespaces_->client(), [&] {
        ASSERT_FALSE(first.start());
        const auto again = first.start();
        // A second start on a running snooper reports alreadyStarted instead of opening another
        // socket.
        ASSERT_TRUE(again);
        EXPECT_EQ(again->cause, NflogDnsSnooper::StartFailure::alreadyStarted);
        const auto taken = second.start();
        ASSERT_TRUE(taken);
        // A second snooper on the same group in the same namespace gets bindFailed, carrying EPERM
        // from the kernel.
        EXPECT_EQ(taken->cause, NflogDnsSnooper::StartFailure::bindFailed);
        EXPECT_EQ(taken->systemError, EPERM);
    });
    // Once the first lets go, the group is free again.
    first.stop();
    inNamespace(namespaces_->client(), [&] { EXPECT_FALSE(second.start()); });
}

}  // namespace
}  // namespace varnel::linux_platform
