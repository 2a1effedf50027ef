/*
 * Tests NfqueueCapture against real traffic on loopback inside a private network namespace. A test
 * installs the queueing rules with FirewallRules, starts a capture whose callbacks feed a
 * Recorder, opens TCP connections or sends UDP datagrams from plain sockets, and waits until the
 * reported flow tuple matches what getsockname and getpeername give for the client socket. Further
 * tests check that the verdict is given before afterVerdict runs, and how threads are assigned to
 * queues. They also cover stopping from a signal handler, conflicts over a queue already bound,
 * and drops counted under overload. The last test spawns the helper daemon, kills it and restarts
 * it, to show that the rules fail open and are never doubled.
 */
#include "platform/linux/capture/NfqueueCapture.h"

#include "platform/linux/capture/FirewallRules.h"
#include "TestNetworkNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace varnel::linux_platform {
namespace {

using namespace std::chrono_literals;

// How long a test waits for something that normally takes milliseconds.
constexpr auto kPatience = 5s;

// Owns one descriptor and closes it on destruction. It can be moved out (as a return value), but
// it cannot be copied or assigned.
class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    ~Socket()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Any IPv4 loopback address 127.0.0.host, or ::1.
sockaddr_storage loopback(int family, std::uint16_t port, std::uint8_t host = 1)
{
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(0x7f000000u | host);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_loopback;
    }
    return address;
}

socklen_t lengthOf(int family)
{
    return family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
}

// A server on loopback at a port the kernel picks.
struct Server {
    Socket socket;
    std::uint16_t port = 0;
};

Server serve(int family, int type, bool anyAddress = false)
{
    // The port is 0, so bind lets the kernel choose a free port, which getsockname then reads
    // back.
    Socket socket(::socket(family, type | SOCK_CLOEXEC, 0));
    auto address = loopback(family, 0);
    if (anyAddress) {
        // Only meaningful for IPv4, since it writes through a sockaddr_in. Binding to any address
        // lets one server accept connections sent to several 127.0.0.x addresses.
        reinterpret_cast<sockaddr_in*>(&address)->sin_addr.s_addr = htonl(INADDR_ANY);
    }
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), lengthOf(family)), 0) << std::strerror(errno);
    if (type == SOCK_STREAM) {
        EXPECT_EQ(::listen(socket.get(), 128), 0);
    }
    socklen_t length = sizeof address;
    ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length);
    std::uint16_t port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                                 : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return Server{std::move(socket), port};
}

void copyAddress(const sockaddr_storage& address, std::array<std::uint8_t, 16>& bytes, std::uint16_t& port)
{
    // IPv4 fills only the first 4 of the 16 bytes and leaves the rest untouched. The ports are
    // converted to host order.
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        std::memcpy(bytes.data(), &v4.sin_addr, 4);
        port = ntohs(v4.sin_port);
    } else {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::memcpy(bytes.data(), &v6.sin6_addr, 16);
        port = ntohs(v6.sin6_port);
    }
}

std::uint64_t currentNetworkNamespace()
{
    // The inode number of the namespace link identifies the namespace. thread-self is used because
    // the fixture entered the namespace on this thread. If stat fails, the result is 0.
    struct stat status {};
    ::stat("/proc/thread-self/ns/net", &status);
    return status.st_ino;
}

// The flow a connected client socket makes, as the capture should report it.
FlowTuple tupleOf(int fd, int family, int protocol)
{
    // Source is the client's local end and destination is its peer, matching the direction of the
    // first packet of the flow.
    FlowTuple tuple;
    tuple.family = static_cast<std::uint8_t>(family);
    tuple.protocol = static_cast<std::uint8_t>(protocol);
    sockaddr_storage local{}, remote{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    length = sizeof remote;
    ::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &length);
    copyAddress(local, tuple.source, tuple.sourcePort);
    copyAddress(remote, tuple.destination, tuple.destinationPort);
    tuple.networkNamespace = currentNetworkNamespace();
    return tuple;
}

// Connects with a deadline; a connection whose SYN is held or dropped fails.
std::optional<Socket> connectTcp(int family, std::uint16_t port, std::chrono::milliseconds timeout = 3000ms,
                                 std::uint8_t host = 1)
{
    // Non-blocking, so the wait below can give up after timeout instead of waiting for the
    // kernel's SYN retries.
    Socket socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    auto address = loopback(family, port, host);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), lengthOf(family)) != 0 && errno != EINPROGRESS) {
        return std::nullopt;
    }
    // Writability means the handshake finished one way or the other. SO_ERROR then tells success
    // from refusal.
    pollfd watched{socket.get(), POLLOUT, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) != 1) {
        return std::nullopt;
    }
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
        return std::nullopt;
    }
    return socket;
}

// Sends one datagram from a new connected socket.
Socket sendUdp(int family, std::uint16_t port)
{
    // Connected, so that tupleOf can read the peer address. The socket is returned because closing
    // it would release the source port that the tuple names.
    Socket socket(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    auto address = loopback(family, port);
    EXPECT_EQ(::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), lengthOf(family)), 0);
    EXPECT_EQ(::send(socket.get(), "ping", 4, 0), 4);
    return socket;
}

// Waits for one datagram and reads at most 16 bytes of it. A timeout or an empty read counts as
// nothing received.
bool receivesDatagram(const Server& server, std::chrono::milliseconds timeout = 3000ms)
{
    pollfd watched{server.socket.get(), POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(timeout.count())) != 1) {
        return false;
    }
    char buffer[16];
    return ::recv(server.socket.get(), buffer, sizeof buffer, 0) > 0;
}

struct Seen {
    FlowTuple tuple;
    // The thread that ran the callback, so tests can compare the before and after callbacks and
    // tell the queues' threads apart.
    std::thread::id thread;
};

// Collects what the callbacks report, for the test thread to wait on.
class Recorder {
public:
    // The first callback fills before_ and the second fills after_. They may run on queue threads,
    // so all access goes through mutex_.
    NfqueueCaptureCallbacks callbacks()
    {
        return NfqueueCaptureCallbacks{
            [this](const FlowTuple& tuple) { record(before_, tuple); },
            [this](const FlowTuple& tuple) { record(after_, tuple); },
        };
    }

    std::optional<Seen> waitForAfter(const FlowTuple& tuple)
    {
        std::unique_lock lock(mutex_);
        std::optional<Seen> found;
        // The predicate is re-checked on every notification. It returns the first matching entry,
        // or nothing after kPatience.
        changed_.wait_for(lock, kPatience, [&] {
            found = findLocked(after_, tuple);
            return found.has_value();
        });
        return found;
    }

    std::optional<Seen> before(const FlowTuple& tuple)
    {
        std::lock_guard lock(mutex_);
        return findLocked(before_, tuple);
    }

private:
    // The notification is sent after the lock is released, so woken waiters do not immediately
    // block on it.
    void record(std::vector<Seen>& list, const FlowTuple& tuple)
    {
        {
            std::lock_guard lock(mutex_);
            list.push_back({tuple, std::this_thread::get_id()});
        }
        changed_.notify_all();
    }

    static std::optional<Seen> findLocked(const std::vector<Seen>& list, const FlowTuple& tuple)
    {
        for (const auto& seen : list) {
            if (seen.tuple == tuple) {
                return seen;
            }
        }
        return std::nullopt;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> before_;
    std::vector<Seen> after_;
};

class NfqueueCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        namespace_ = test::TestNetworkNamespace::enterNewWithLegacyIptables(whyNot);
        if (!namespace_) {
            GTEST_SKIP() << whyNot;
        }
    }

    // Both families are asserted because the tests below send IPv6 traffic and would hang rather
    // than fail if only IPv4 were queued.
    void installRules(std::uint16_t queueCount = 1)
    {
        FirewallRuleOptions options;
        options.queueCount = queueCount;
        rules_ = std::make_unique<FirewallRules>(options, Logger(kNetFilterLogSubsystem, "FirewallRules", sink_));
        ASSERT_FALSE(rules_->install().has_value());
        ASSERT_TRUE(rules_->coversIpv6());
    }

    std::unique_ptr<test::TestNetworkNamespace> namespace_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
    std::unique_ptr<FirewallRules> rules_;
};

TEST_F(NfqueueCaptureTest, SeesNewTcpAndUdpFlowsOfBothFamiliesWithTheirTuples)
{
    installRules();
    Recorder recorder;
    // Default options: one queue, matching the single-queue rules installed above.
    NfqueueCapture capture(NfqueueCaptureOptions{}, recorder.callbacks());
    ASSERT_FALSE(capture.start().has_value());

    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        auto tcpServer = serve(family, SOCK_STREAM);
        auto client = connectTcp(family, tcpServer.port);
        ASSERT_TRUE(client.has_value());
        auto tcp = tupleOf(client->get(), family, IPPROTO_TCP);
        auto seen = recorder.waitForAfter(tcp);
        ASSERT_TRUE(seen.has_value());
        auto before = recorder.before(tcp);
        ASSERT_TRUE(before.has_value());
        // Both callbacks for one packet run on the same queue thread.
        EXPECT_EQ(before->thread, seen->thread);

        auto udpServer = serve(family, SOCK_DGRAM);
        auto udpClient = sendUdp(family, udpServer.port);
        EXPECT_TRUE(receivesDatagram(udpServer));
        EXPECT_TRUE(recorder.waitForAfter(tupleOf(udpClient.get(), family, IPPROTO_UDP)).has_value());
    }
    capture.stop();
    auto counters = capture.counters();
    // The answers (SYN-ACK) are not new flows, so only our four were queued.
    EXPECT_EQ(counters.packetsSeen, 4u);
    EXPECT_EQ(counters.parseFailures, 0u);
    EXPECT_EQ(counters.queueDrops, 0u);
    EXPECT_TRUE(rules_->remove());
}

TEST_F(NfqueueCaptureTest, AcceptsBeforeAfterVerdictSoASlowPipelineNeverHoldsTheConnection)
{
    installRules();
    Recorder recorder;
    std::atomic<bool> connectReturned{false};
    std::atomic<bool> beforeSawConnectPending{false};
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> afterFinished{false};
    NfqueueCaptureCallbacks callbacks;
    // Records whether the packet arrived while connect was still waiting, meaning the SYN was held
    // in the queue at that moment.
    callbacks.beforeVerdict = [&](const FlowTuple&) { beforeSawConnectPending = !connectReturned.load(); };
    callbacks.afterVerdict = [&](const FlowTuple&) {
        // Blocks the queue thread until the test releases it. The connect below can therefore
        // succeed only if the accept verdict was sent before this callback ran.
        released.wait();
        afterFinished = true;
    };
    NfqueueCapture capture(NfqueueCaptureOptions{}, callbacks);
    ASSERT_FALSE(capture.start().has_value());

    auto server = serve(AF_INET, SOCK_STREAM);
    auto client = connectTcp(AF_INET, server.port);
    connectReturned = true;
    const bool afterStillRunning = !afterFinished.load();
    // Released before stop(), since stop has to wait for this blocked callback to finish.
    release.set_value();

    EXPECT_TRUE(client.has_value());
    EXPECT_TRUE(beforeSawConnectPending.load());
    EXPECT_TRUE(afterStillRunning);
    capture.stop();
    // stop() did not return until the blocked afterVerdict had finished.
    EXPECT_TRUE(afterFinished.load());
}

TEST_F(NfqueueCaptureTest, SeveralQueuesRunTheCallbacksOnThreadsOfTheirOwn)
{
    installRules(2);
    Recorder recorder;
    NfqueueCaptureOptions options;
    options.queueCount = 2;
    NfqueueCapture capture(options, recorder.callbacks());
    ASSERT_FALSE(capture.start().has_value());

    auto server = serve(AF_INET, SOCK_STREAM, true);
    std::set<std::thread::id> threads;
    // The kernel spreads flows by a hash of their two addresses (not their
    // ports); with 32 destinations, all on one queue is a 1 in 2^31 chance.
    for (int i = 0; i < 32; ++i) {
        auto client = connectTcp(AF_INET, server.port, 3000ms, static_cast<std::uint8_t>(i + 1));
        ASSERT_TRUE(client.has_value());
        auto seen = recorder.waitForAfter(tupleOf(client->get(), AF_INET, IPPROTO_TCP));
        ASSERT_TRUE(seen.has_value());
        threads.insert(seen->thread);
    }
    EXPECT_EQ(threads.size(), 2u);
    // No callback ran on the test's own thread; each queue has its own thread.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// The signal may land on any thread, a queue thread included.
std::atomic<NfqueueCapture*> signalledCapture{nullptr};

// Runs in signal context on whichever thread receives the signal. It reaches the capture only
// through the atomic pointer, stored before the handler is installed.
extern "C" void stopOnSignal(int)
{
    signalledCapture.load()->requestStop();
}

TEST_F(NfqueueCaptureTest, AStopRequestedFromASignalHandlerEndsEveryQueueThreadPromptly)
{
    installRules(4);
    NfqueueCaptureOptions options;
    options.queueCount = 4;
    NfqueueCapture capture(options, {});
    ASSERT_FALSE(capture.start().has_value());
    signalledCapture.store(&capture);
    struct sigaction action {};
    action.sa_handler = stopOnSignal;
    struct sigaction former {};
    ::sigaction(SIGUSR1, &action, &former);

    const auto started = std::chrono::steady_clock::now();
    ::kill(::getpid(), SIGUSR1);
    capture.stop();
    const auto took = std::chrono::steady_clock::now() - started;
    ::sigaction(SIGUSR1, &former, nullptr);

    RecordProperty("stop_microseconds",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(took).count()));
    // The measured time is recorded as a test property, so it can be read even when it stays under
    // the limit.
    EXPECT_LT(took, 500ms);
    // Unbound: with --queue-bypass the rules now let everything through.
    auto server = serve(AF_INET6, SOCK_STREAM);
    // Shorter than the default timeout, so a held SYN would show up as a failure.
    EXPECT_TRUE(connectTcp(AF_INET6, server.port, 2000ms).has_value());
}

TEST_F(NfqueueCaptureTest, AQueueAnotherCaptureHoldsIsReportedBusyAndNothingStaysBound)
{
    // No rules are installed; binding a queue does not depend on them.
    NfqueueCaptureOptions first;
    first.firstQueue = 5;
    NfqueueCapture holder(first, {});
    ASSERT_FALSE(holder.start().has_value());

    NfqueueCaptureOptions overlapping;
    overlapping.firstQueue = 4;
    overlapping.queueCount = 2;
    NfqueueCapture second(overlapping, {});
    auto error = second.start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->cause, NfqueueCaptureFailure::queueBusy);
    // The queue range 4 to 5 overlaps the holder at 5, so the failure names queue 5.
    EXPECT_EQ(error->queue, 5);
    EXPECT_EQ(error->describe(), "queue 5: another program is bound to it");

    // Queue 4, bound before the failure, was given up again.
    NfqueueCaptureOptions justFour;
    justFour.firstQueue = 4;
    NfqueueCapture third(justFour, {});
    // Binding queue 4 again succeeds only if the failed start released it.
    EXPECT_FALSE(third.start().has_value());
    EXPECT_EQ(holder.start()->cause, NfqueueCaptureFailure::alreadyStarted);
}

TEST_F(NfqueueCaptureTest, PacketsThatDoNotFitTheSocketPassAndAreCountedAsDrops)
{
    installRules();
    NfqueueCaptureOptions options;
    // Even this request gives a buffer that holds a few packets. afterVerdict blocks, so the queue
    // thread stops reading, the socket fills, and the remaining packets overflow it.
    options.receiveBufferBytes = 1;  // the kernel's minimum: a few packets
    std::promise<void> release;
    auto released = release.get_future().share();
    NfqueueCaptureCallbacks callbacks;
    callbacks.afterVerdict = [&](const FlowTuple&) { released.wait(); };
    NfqueueCapture capture(options, callbacks);
    ASSERT_FALSE(capture.start().has_value());

    auto server = serve(AF_INET, SOCK_DGRAM);
    constexpr int kFlows = 300;
    std::vector<Socket> clients;
    for (int i = 0; i < kFlows; ++i) {
        // Each new socket gets a new source port, so each datagram is a new flow and is queued.
        clients.push_back(sendUdp(AF_INET, server.port));
    }
    // Fail-open: what did not fit went straight through.
    int received = 0;
    // Stops at the first silence longer than 100 ms, so the loop ends even if not all 300
    // datagrams arrive.
    while (received < kFlows && receivesDatagram(server, 100ms)) {
        ++received;
    }
    release.set_value();
    capture.stop();

    auto counters = capture.counters();
    EXPECT_GT(counters.queueDrops, 0u);
    // Every packet was either delivered to the capture or counted as a drop; none went missing
    // unaccounted.
    EXPECT_EQ(counters.packetsSeen + counters.queueDrops, static_cast<std::uint64_t>(kFlows));
    EXPECT_GT(received, 0);
    RecordProperty("dropped", static_cast<int>(counters.queueDrops));
}

TEST_F(NfqueueCaptureTest, WithTheDefaultSizesAnOverloadIsCountedRatherThanPassingUnnoticed)
{
    installRules();
    std::promise<void> release;
    auto released = release.get_future().share();
    NfqueueCaptureCallbacks callbacks;
    callbacks.afterVerdict = [&](const FlowTuple&) { released.wait(); };
    NfqueueCapture capture(NfqueueCaptureOptions{}, callbacks);
    ASSERT_FALSE(capture.start().has_value());

    // More new flows than the queue length, all while the pipeline is stuck:
    // the socket must overflow (counted) before the queue does (not counted).
    auto server = serve(AF_INET, SOCK_DGRAM);
    // 2000 more flows than the default maximum queue length.
    const int flows = static_cast<int>(NfqueueCaptureOptions{}.maxQueueLength) + 2000;
    std::vector<Socket> clients;
    for (int i = 0; i < flows; ++i) {
        clients.push_back(sendUdp(AF_INET, server.port));
        // Sockets are closed in batches of 500 to bound the number of open descriptors. Later
        // sockets may reuse ports, but each one still starts a new flow.
        if (clients.size() == 500) {
            clients.clear();
        }
    }
    release.set_value();
    capture.stop();

    auto counters = capture.counters();
    // Every flow either reached the capture or was counted as dropped, even with default buffer
    // and queue sizes.
    EXPECT_EQ(counters.packetsSeen + counters.queueDrops, static_cast<std::uint64_t>(flows));
    RecordProperty("seen_while_stuck", static_cast<int>(counters.packetsSeen));
}

// Starts the helper daemon in this thread's namespace; returns its pid once
// it says it is ready, with `input` the write end of its standard input.
pid_t startHelper(int& input)
{
    // Both pipes are close-on-exec, so the child inherits only the two ends that dup2 installs,
    // since dup2 clears that flag on the copy.
    int toChild[2], fromChild[2];
    EXPECT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(fromChild, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    char program[] = VARNEL_CAPTURE_HELPER;
    // No queue argument is passed, so the helper uses queue 0, which matches the default rules.
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    input = toChild[1];
    char ready[6] = {};
    pollfd watched{fromChild[0], POLLIN, 0};
    EXPECT_EQ(::poll(&watched, 1, static_cast<int>(std::chrono::milliseconds(kPatience).count())), 1);
    // Exactly the six bytes of "ready\n", which the helper prints only after its rules are
    // installed and its queues are bound.
    EXPECT_EQ(::read(fromChild[0], ready, 6), 6);
    EXPECT_EQ(std::string(ready, 6), "ready\n");
    ::close(fromChild[0]);
    return pid;
}

std::string ourSavedRules(const char* tool)
{
    auto saved = test::runProgram({test::systemTool(tool)}).out;
    std::string ours;
    std::size_t start = 0;
    // Splits on newlines by hand. A final line without a newline is still checked, because npos
    // takes the rest of the text.
    while (start < saved.size()) {
        auto end = saved.find('\n', start);
        auto line = saved.substr(start, end - start);
        if (line.find("VARNEL") != std::string::npos) {
            ours += line + "\n";
        }
        start = end == std::string::npos ? saved.size() : end + 1;
    }
    return ours;
}

TEST_F(NfqueueCaptureTest, AfterTheDaemonIsKilledTrafficFlowsAndARestartDoesNotDoubleTheRules)
{
    int input = -1;
    pid_t daemon = startHelper(input);
    ASSERT_GT(daemon, 0);
    const std::string rulesOfOneRun = ourSavedRules("iptables-legacy-save");
    ::kill(daemon, SIGKILL);
    int status = 0;
    ::waitpid(daemon, &status, 0);
    ::close(input);
    // The killed daemon's rules are still there, pointing at a queue nobody holds.
    ASSERT_EQ(ourSavedRules("iptables-legacy-save"), rulesOfOneRun);
    ASSERT_NE(rulesOfOneRun.find("-A OUTPUT -j VARNEL_OUT"), std::string::npos);

    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
        auto tcpServer = serve(family, SOCK_STREAM);
        // Well under the first SYN retransmission: the SYN was never held.
        EXPECT_TRUE(connectTcp(family, tcpServer.port, 500ms).has_value());
        auto udpServer = serve(family, SOCK_DGRAM);
        auto client = sendUdp(family, udpServer.port);
        EXPECT_TRUE(receivesDatagram(udpServer, 500ms));
    }

    daemon = startHelper(input);
    ASSERT_GT(daemon, 0);
    // The restarted helper cleared the leftovers before installing, so both families hold exactly
    // one run's worth of rules.
    EXPECT_EQ(ourSavedRules("iptables-legacy-save"), rulesOfOneRun);
    EXPECT_EQ(ourSavedRules("ip6tables-legacy-save"), rulesOfOneRun);
    ::close(input);  // a clean stop
    ::waitpid(daemon, &status, 0);
    // A normal exit with status 0 after end-of-file on standard input. The helper removes its
    // rules on that path, which the two checks below confirm.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ourSavedRules("iptables-legacy-save"), "");
    EXPECT_EQ(ourSavedRules("ip6tables-legacy-save"), "");
}

}  // namespace
}  // namespace varnel::linux_platform
