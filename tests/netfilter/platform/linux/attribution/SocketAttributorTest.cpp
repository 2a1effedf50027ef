/*
 * Tests SocketAttributor, which names the process behind a flow tuple with an audit token, under
 * both of its attribution methods: the cgroup socket hook and a scan of /proc. Each parameterised
 * case starts the test client as a separate process that opens a flow to a loopback server. It
 * reads the client's printed local address and port and compares the attributor's answer with a
 * token built from /proc for that client's pid. For the hook method the client is placed in a
 * cgroup made just for the test, so the hook sees only those clients. A second fixture points the
 * proc root at an empty directory so that answers can come only from the hook's records. Every
 * case but the last skips without root.
 */
#include "platform/linux/attribution/SocketAttributor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "ClientProcess.h"
#include "support/TestSupport.h"
#include "LoopbackFlow.h"
#include "platform/linux/attribution/CgroupMount.h"
#include "platform/linux/attribution/LinuxCodeIdentityService.h"
#include "platform/linux/attribution/ProcessDirectory.h"

namespace varnel::linux_platform {
namespace {

using test::FlowKind;

// Builds the expected token from /proc as pid, start time and real uid, or nothing if any of these
// cannot be read.
std::optional<LinuxAuditToken> tokenOf(pid_t pid)
{
    auto process = ProcessDirectory::open("/proc", static_cast<std::uint32_t>(pid));
    if (!process || !process->startTime() || !process->uid())
        return std::nullopt;
    return LinuxAuditToken{static_cast<std::uint32_t>(pid), *process->startTime(), *process->uid()};
}

// A cgroup of the test's own under the cgroup2 mount, removed when the test
// ends. The hook is attached to it rather than to the root, so it sees only
// the clients the test puts there and nothing else on the machine.
class TestCgroup {
public:
    // Without a cgroup2 mount, or if the directory cannot be made, path_ stays empty, and callers
    // treat that as no cgroup. The pid and a random number in the name keep concurrent runs apart.
    TestCgroup()
    {
        auto mount = findCgroup2Mount();
        if (!mount)
            return;
        std::random_device random;
        auto path = *mount / ("varnel-attribution-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(path, error))
            path_ = path;
    }
    ~TestCgroup()
    {
        // Only a path that was actually created is removed. rmdir of a cgroup directory fails
        // while processes are still in it.
        if (!path_.empty())
            ::rmdir(path_.c_str());
    }
    const std::filesystem::path& path() const { return path_; }
    std::string procs() const { return (path_ / "cgroup.procs").string(); }

private:
    std::filesystem::path path_;
};

class SocketAttributorTest : public testing::TestWithParam<AttributionMethod> {
protected:
    // For the hook method a fresh test cgroup goes into the options, and for the scan method the
    // hook is switched off. If the attributor ends up with a method other than the parameter, for
    // example because the hook failed to load, the case is skipped rather than failed.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "attributing another process's sockets needs root";
        SocketAttributor::Options options;
        if (GetParam() == AttributionMethod::socketHook) {
            cgroup_ = std::make_unique<TestCgroup>();
            if (cgroup_->path().empty())
                GTEST_SKIP() << "no cgroup v2 hierarchy to attach the socket hook to";
            options.cgroup = cgroup_->path();
        } else {
            options.useSocketHook = false;
        }
        attributor_ = std::make_unique<SocketAttributor>(options, clock_, Logger("test", "SocketAttributor", log_));
        if (attributor_->method() != GetParam())
            GTEST_SKIP() << "socket hook unavailable: " << attributor_->hookFailure();
    }

    // A test client that starts a flow to the server and waits.
    std::unique_ptr<test::ClientProcess> startClient(const test::LoopbackServer& server, FlowKind kind,
                                                     bool inCgroup = true)
    {
        std::vector<std::string> argv{VARNEL_ATTRIBUTION_TEST_CLIENT, test::clientMode(kind), server.addressText(),
                                      std::to_string(server.port)};
        // The cgroup.procs path is passed as the client's last argument only under the hook
        // method. That puts the client in the hooked cgroup; inCgroup false keeps it out.
        if (cgroup_ && inCgroup)
            argv.push_back(cgroup_->procs());
        // Time passes between flows: full /proc scans are not held back by
        // the minimum interval between them.
        clock_.advance(1);
        return std::make_unique<test::ClientProcess>(argv);
    }

    ManualClock clock_{1000};
    std::shared_ptr<CapturingLogSink> log_ = std::make_shared<CapturingLogSink>();
    std::unique_ptr<TestCgroup> cgroup_;
    std::unique_ptr<SocketAttributor> attributor_;
};

TEST_P(SocketAttributorTest, AttributesEachKindOfFlowToTheProcessThatStartedIt)
{
    // Each of the six cases gets a fresh server and client. The counters at the end expect exactly
    // one attribution per case and no misses.
    for (const auto& c : test::kFlowCases) {
        test::LoopbackServer server(c.family, c.kind);
        auto client = startClient(server, c.kind);
        auto flow = test::flowFromClientLine(server, client->readLine());
        auto expected = tokenOf(client->pid());
        ASSERT_TRUE(expected) << c.name;

        // The token's start time is the one /proc shows, whichever way it was
        // found (the hook converts the kernel's nanoseconds to clock ticks).
        EXPECT_EQ(attributor_->attribute(flow), expected) << c.name;
        // The client is expected to exit with status 0 once its flow has been looked up.
        EXPECT_EQ(client->wait(), 0) << c.name;
    }
    EXPECT_EQ(attributor_->counters().flowsAttributed, std::size(test::kFlowCases));
    EXPECT_EQ(attributor_->counters().attributionMisses, 0u);
}

TEST_P(SocketAttributorTest, AOneShotClientIsNamedAfterItHasExited)
{
    // The token is taken and primed while the client still runs. After the client has exited, the
    // identity service must still give its signing identifier, which is the client's path.
    LinuxCodeIdentityService identity;
    for (int family : {AF_INET, AF_INET6}) {
        test::LoopbackServer server(family, FlowKind::tcp);
        auto client = startClient(server, FlowKind::tcp);
        auto flow = test::flowFromClientLine(server, client->readLine());

        // What the capture does while the first packet waits for its verdict.
        auto token = attributor_->attribute(flow);
        ASSERT_TRUE(token);
        identity.prime(*token);

        ASSERT_EQ(client->wait(), 0);
        EXPECT_EQ(identity.copySigningIdentifier(token->encode()), VARNEL_ATTRIBUTION_TEST_CLIENT);
    }
}

TEST_P(SocketAttributorTest, AFlowOfAnotherNetworkNamespaceIsNotPinnedOnALocalSocket)
{
    test::LoopbackServer server(AF_INET, FlowKind::tcp);
    auto client = startClient(server, FlowKind::tcp);
    auto flow = test::flowFromClientLine(server, client->readLine());
    // The namespace must be known and non-zero, so adding one yields one that differs. A flow from
    // that namespace is a miss even though its tuple matches a local socket; with the right
    // namespace it is found.
    ASSERT_NE(attributor_->networkNamespace(), 0u);

    flow.networkNamespace = attributor_->networkNamespace() + 1;
    EXPECT_EQ(attributor_->attribute(flow), std::nullopt);
    flow.networkNamespace = attributor_->networkNamespace();
    EXPECT_NE(attributor_->attribute(flow), std::nullopt);
    // The two lookups leave one attribution and one miss.
    EXPECT_EQ(attributor_->counters().flowsAttributed, 1u);
    EXPECT_EQ(attributor_->counters().attributionMisses, 1u);
}

TEST_P(SocketAttributorTest, CountsAFlowWhoseSocketHasGoneAsAMiss)
{
    test::LoopbackServer server(AF_INET, FlowKind::udpConnected);
    auto client = startClient(server, FlowKind::udpConnected);
    auto flow = test::flowFromClientLine(server, client->readLine());
    // The client exits before the lookup, so its socket is gone. The lookup must give nothing and
    // count a miss, not an attribution.
    ASSERT_EQ(client->wait(), 0);

    EXPECT_EQ(attributor_->attribute(flow), std::nullopt);
    EXPECT_EQ(attributor_->counters().attributionMisses, 1u);
    EXPECT_EQ(attributor_->counters().flowsAttributed, 0u);
}

TEST_P(SocketAttributorTest, SaysInTheLogWhichMethodIsInUse)
{
    // Constructing the attributor logs exactly one line naming its method. For the scan method
    // that line also gives the reason the hook was unavailable.
    auto messages = log_->messages();
    ASSERT_EQ(messages.size(), 1u);
    const char* expected = GetParam() == AttributionMethod::socketHook
                               ? "SocketAttributor: attributing flows with the cgroup socket hook at "
                               : "SocketAttributor: attributing flows through /proc (socket hook unavailable: ";
    EXPECT_TRUE(messages[0].starts_with(expected)) << messages[0];
}

TEST_P(SocketAttributorTest, ServesSeveralThreadsAtOnce)
{
    // Server and client are held through unique_ptr, so when the vector grows only the pointers
    // move, not the running objects.
    struct Started {
        std::unique_ptr<test::LoopbackServer> server;
        std::unique_ptr<test::ClientProcess> client;
        FlowTuple flow;
        std::optional<LinuxAuditToken> expected;
    };
    std::vector<Started> flows;
    for (const auto& c : test::kFlowCases) {
        Started started;
        started.server = std::make_unique<test::LoopbackServer>(c.family, c.kind);
        started.client = startClient(*started.server, c.kind);
        started.flow = test::flowFromClientLine(*started.server, started.client->readLine());
        started.expected = tokenOf(started.client->pid());
        flows.push_back(std::move(started));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Four threads each look up all six flows 25 times, so flowsAttributed must reach 4 × 25 × 6 =
    // 600. Any answer that differs from the expected token adds to wrong.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 25; ++round)
                for (const auto& started : flows)
                    if (attributor_->attribute(started.flow) != started.expected)
                        ++wrong;
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(attributor_->counters().flowsAttributed, 4u * 25u * std::size(test::kFlowCases));
}

TEST_P(SocketAttributorTest, FindsSocketsTheHookDidNotSeeThroughProc)
{
    // A client outside the hooked cgroup: the same as a socket connected
    // before the daemon started.
    test::LoopbackServer server(AF_INET, FlowKind::tcp);
    // Passing inCgroup as false keeps this client out of the hooked cgroup.
    auto client = startClient(server, FlowKind::tcp, false);
    auto flow = test::flowFromClientLine(server, client->readLine());
    // Under the hook method this socket has no record, so the expected token can come only from
    // the /proc fallback.
    EXPECT_EQ(attributor_->attribute(flow), tokenOf(client->pid()));
}

std::string methodName(const testing::TestParamInfo<AttributionMethod>& info)
{
    // Names the two instantiations SocketHook and ProcessScan in the test names.
    return info.param == AttributionMethod::socketHook ? "SocketHook" : "ProcessScan";
}

INSTANTIATE_TEST_SUITE_P(Methods, SocketAttributorTest,
                         testing::Values(AttributionMethod::socketHook, AttributionMethod::processScan), methodName);

// The hook alone: /proc is an empty directory here, so every flow is
// attributed from the kernel's record or not at all.
class SocketHookTest : public testing::Test {
protected:
    // Skips rather than fails when there is no root, no cgroup, or the hook does not load.
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "loading the socket hook needs root";
        if (cgroup_.path().empty())
            GTEST_SKIP() << "no cgroup v2 hierarchy to attach the socket hook to";
        // procRoot is an empty temporary directory, so any fallback to /proc finds nothing.
        attributor_ = std::make_unique<SocketAttributor>(
            SocketAttributor::Options{.cgroup = cgroup_.path(), .procRoot = emptyProc_.path()}, clock_,
            Logger("test", "SocketAttributor", std::make_shared<CapturingLogSink>()));
        if (attributor_->method() != AttributionMethod::socketHook)
            GTEST_SKIP() << "socket hook unavailable: " << attributor_->hookFailure();
    }

    ManualClock clock_{1000};
    TestCgroup cgroup_;
    test::TemporaryDirectory emptyProc_;
    std::unique_ptr<SocketAttributor> attributor_;
};

// The client joins the hooked cgroup through its last argument. Its token must match the start
// time /proc shows, in clock ticks.
TEST_F(SocketHookTest, RecordsTheProcessAndItsStartTimeInClockTicksForEachKindOfFlow)
{
    for (const auto& c : test::kFlowCases) {
        test::LoopbackServer server(c.family, c.kind);
        test::ClientProcess client({VARNEL_ATTRIBUTION_TEST_CLIENT, test::clientMode(c.kind), server.addressText(),
                                    std::to_string(server.port), cgroup_.procs()});
        auto flow = test::flowFromClientLine(server, client.readLine());
        EXPECT_EQ(attributor_->attribute(flow), tokenOf(client.pid())) << c.name;
    }
}

// The client exits inside the inner block, so both its socket and its process are gone before the
// lookup. Only the hook's record of the TCP connection can answer.
TEST_F(SocketHookTest, NamesATcpConnectionFromItsRecordAfterTheSocketAndTheProcessHaveGone)
{
    for (int family : {AF_INET, AF_INET6}) {
        test::LoopbackServer server(family, FlowKind::tcp);
        std::optional<LinuxAuditToken> expected;
        FlowTuple flow;
        {
            test::ClientProcess client({VARNEL_ATTRIBUTION_TEST_CLIENT, "tcp", server.addressText(),
                                        std::to_string(server.port), cgroup_.procs()});
            flow = test::flowFromClientLine(server, client.readLine());
            expected = tokenOf(client.pid());
            ASSERT_TRUE(expected);
            ASSERT_EQ(client.wait(), 0);
        }
        // No socket is left for a diagnostics look-up, and /proc is empty.
        EXPECT_EQ(attributor_->attribute(flow), expected) << family;

        // Another port on either side is another connection.
        auto otherLocalPort = flow;
        // Changing either port by one must give nothing, so a record matches only the full tuple
        // and not just the process.
        otherLocalPort.sourcePort = static_cast<std::uint16_t>(flow.sourcePort + 1);
        EXPECT_EQ(attributor_->attribute(otherLocalPort), std::nullopt) << family;
        auto otherRemotePort = flow;
        otherRemotePort.destinationPort = static_cast<std::uint16_t>(flow.destinationPort + 1);
        EXPECT_EQ(attributor_->attribute(otherRemotePort), std::nullopt) << family;
    }
}

TEST_F(SocketHookTest, NamesAnIpv6SocketConnectedToAMappedAddressByTheIpv4FlowItSends)
{
    test::LoopbackServer server(AF_INET, FlowKind::tcp);
    test::ClientProcess client(
        {VARNEL_ATTRIBUTION_TEST_CLIENT, "tcp", "::ffff:127.0.0.1", std::to_string(server.port), cgroup_.procs()});
    const auto line = client.readLine();
    ASSERT_TRUE(line.starts_with("::ffff:127.0.0.1 ")) << line;
    // The port is the number after the first space of the "<address> <port>" line.
    const auto localPort = static_cast<std::uint16_t>(std::stoi(line.substr(line.find(' ') + 1)));
    // The packet the filter sees is IPv4.
    EXPECT_EQ(attributor_->attribute(test::flowTo(server, "127.0.0.1", localPort)), tokenOf(client.pid()));
}

TEST_F(SocketHookTest, SeesOnlyProcessesOfItsCgroup)
{
    test::LoopbackServer server(AF_INET, FlowKind::tcp);
    // Without the cgroup argument the client stays outside the hooked cgroup. With /proc empty as
    // well, nothing can name it.
    test::ClientProcess client(
        {VARNEL_ATTRIBUTION_TEST_CLIENT, "tcp", server.addressText(), std::to_string(server.port)});
    auto flow = test::flowFromClientLine(server, client.readLine());
    EXPECT_EQ(attributor_->attribute(flow), std::nullopt);
}

TEST(SocketAttributor, WithoutRootOrHookFallsBackAndSaysWhy)
{
    ManualClock clock(1000);
    auto log = std::make_shared<CapturingLogSink>();
    // A cgroup path that does not exist makes the hook fail even as root. The attributor falls
    // back to the scan, keeps a non-empty reason and logs one line saying so.
    SocketAttributor attributor({.cgroup = "/nonexistent/cgroup"}, clock, Logger("test", "SocketAttributor", log));
    EXPECT_EQ(attributor.method(), AttributionMethod::processScan);
    EXPECT_FALSE(attributor.hookFailure().empty());
    ASSERT_EQ(log->messages().size(), 1u);
    EXPECT_TRUE(log->messages()[0].starts_with("SocketAttributor: attributing flows through /proc"))
        << log->messages()[0];
}

}  // namespace
}  // namespace varnel::linux_platform
