/*
 * Tests FirewallRules, which installs and removes the packet-queueing chains for IPv4 and IPv6.
 * The first group swaps the two tools for a recording fake: each test chooses exit statuses per
 * command, calls install() or removeLeftovers(), then compares the exact command lines and the
 * logged messages. The second group runs the real legacy tools inside a fresh network namespace
 * and reads the result back through the save tools, so it checks what the kernel actually holds.
 * That includes a run that was never cleaned up and then restarted.
 */
#include "platform/linux/capture/FirewallRules.h"

#include "TestNetworkNamespace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

namespace varnel::linux_platform {
namespace {

using Argv = std::vector<std::string>;

// Neither path exists; every command goes through the fake runner, so they only need to be
// distinct enough for lines() to sort commands by tool.
constexpr const char* kIptables = "/test/iptables-legacy";
constexpr const char* kIp6tables = "/test/ip6tables-legacy";

// Plays the two tools: remembers every command, answers with the exit
// status the test chooses (0 by default).
struct FakeTools {
    // Every argv handed to the runner, in call order and across both tools.
    std::vector<Argv> commands;
    // Default of 0 makes every command succeed; tests replace it with a rule keyed on the
    // arguments.
    std::function<int(const Argv&)> exitStatus = [](const Argv&) { return 0; };

    // The returned runner captures this, so the FakeTools must outlive the FirewallRules that
    // holds the runner. The output text is the same for every call and ends in a newline, as real
    // tool output does.
    FirewallRules::Runner runner()
    {
        return [this](const Argv& argv) {
            commands.push_back(argv);
            return CommandResult{exitStatus(argv), "iptables: something went wrong.\nTry again\n"};
        };
    }

    // The commands of one tool, without the tool and the lock-wait option.
    std::vector<std::string> lines(const std::string& tool) const
    {
        // Checks that argv[1] is "-w" and drops it together with its seconds value at argv[2]. The
        // rest is joined from index 3, so {tool, "-w", "10", "-S", "OUTPUT"} becomes "-S OUTPUT".
        std::vector<std::string> out;
        for (const auto& argv : commands) {
            if (argv.at(0) != tool) {
                continue;
            }
            EXPECT_EQ(argv.at(1), "-w");
            std::string line;
            for (std::size_t i = 3; i < argv.size(); ++i) {
                line += (i > 3 ? " " : "") + argv[i];
            }
            out.push_back(line);
        }
        return out;
    }
};

bool contains(const Argv& argv, const std::string& word)
{
    return std::find(argv.begin(), argv.end(), word) != argv.end();
}

FirewallRuleOptions fakeToolOptions()
{
    FirewallRuleOptions options;
    options.iptablesPath = kIptables;
    options.ip6tablesPath = kIp6tables;
    return options;
}

Logger testLogger(std::shared_ptr<CapturingLogSink> sink)
{
    return Logger(kNetFilterLogSubsystem, "FirewallRules", std::move(sink));
}

// What install() runs on a clean system after checking the tool works and
// finding no leftovers (every -S of our chains fails).
int noLeftovers(const Argv& argv)
{
    // "-S OUTPUT" succeeds, which is the check that the tool works, while "-S VARNEL_OUT" or "-S
    // VARNEL_IN" returns 1, meaning the chain does not exist. Every other command returns 0.
    return contains(argv, "-S") && !contains(argv, "OUTPUT") ? 1 : 0;
}

TEST(FirewallRulesTest, InstallBuildsOurChainsWithOneQueueInBothFamilies)
{
    FakeTools tools;
    tools.exitStatus = noLeftovers;
    auto options = fakeToolOptions();
    options.firstQueue = 7;
    auto sink = std::make_shared<CapturingLogSink>();
    FirewallRules rules(options, testLogger(sink), tools.runner());

    EXPECT_FALSE(rules.install().has_value());

    // There is no VARNEL_IN chain or INPUT jump here because dnsAnswerLogGroup is left unset. A
    // single queue is written as --queue-num.
    const std::vector<std::string> expected = {
        "-S OUTPUT",      // the tool works
        "-S VARNEL_OUT",  // leftovers?
        "-S VARNEL_IN",
        "-N VARNEL_OUT",
        "-A VARNEL_OUT -p tcp -m conntrack --ctstate NEW -j NFQUEUE --queue-num 7 --queue-bypass",
        "-A VARNEL_OUT -p udp -m conntrack --ctstate NEW -j NFQUEUE --queue-num 7 --queue-bypass",
        "-I OUTPUT 1 -j VARNEL_OUT",
    };
    auto ipv4 = tools.lines(kIptables);
    // The leftover check looks at both families before anything is added.
    ipv4.erase(std::remove(ipv4.begin() + 1, ipv4.begin() + 4, "-S OUTPUT"), ipv4.begin() + 4);
    EXPECT_EQ(ipv4, expected);
    auto ipv6 = tools.lines(kIp6tables);
    ASSERT_GE(ipv6.size(), 4u);
    // IPv6 is only required to end with the same four building commands; its earlier probing
    // commands are not compared.
    EXPECT_EQ(std::vector<std::string>(ipv6.end() - 4, ipv6.end()),
              std::vector<std::string>(expected.end() - 4, expected.end()));
    EXPECT_TRUE(rules.coversIpv6());
    EXPECT_TRUE(rules.matchesNewFlowsByConntrack());
    // The value after "-w" in the first command: 10 seconds when lockWaitSeconds is left at its
    // default.
    EXPECT_EQ(tools.commands.front().at(2), "10");
    // A clean install on a system with conntrack and ip6tables must log nothing.
    EXPECT_TRUE(sink->messages().empty());
}

TEST(FirewallRulesTest, SeveralQueuesAreBalancedAndDnsAnswersAreLogged)
{
    FakeTools tools;
    tools.exitStatus = noLeftovers;
    auto options = fakeToolOptions();
    options.firstQueue = 10;
    options.queueCount = 4;
    options.dnsAnswerLogGroup = 53;
    options.lockWaitSeconds = 3;
    FirewallRules rules(options, testLogger(std::make_shared<CapturingLogSink>()), tools.runner());

    ASSERT_FALSE(rules.install().has_value());

    auto ipv4 = tools.lines(kIptables);
    // firstQueue 10 with queueCount 4 gives the inclusive range 10:13, i.e. first plus count minus
    // one. The input chain is built, and its jump inserted, before the OUTPUT jump.
    const std::vector<std::string> tail = {
        "-N VARNEL_OUT",
        "-A VARNEL_OUT -p tcp -m conntrack --ctstate NEW -j NFQUEUE --queue-balance 10:13 --queue-bypass",
        "-A VARNEL_OUT -p udp -m conntrack --ctstate NEW -j NFQUEUE --queue-balance 10:13 --queue-bypass",
        "-N VARNEL_IN",
        "-A VARNEL_IN -p udp --sport 53 -j NFLOG --nflog-group 53",
        "-I INPUT 1 -j VARNEL_IN",
        "-I OUTPUT 1 -j VARNEL_OUT",
    };
    ASSERT_GE(ipv4.size(), tail.size());
    EXPECT_EQ(std::vector<std::string>(ipv4.end() - static_cast<long>(tail.size()), ipv4.end()), tail);
    EXPECT_EQ(tools.commands.front().at(2), "3");
}

TEST(FirewallRulesTest, WithoutConntrackTcpFallsBackToSynAndUdpToEveryDatagram)
{
    FakeTools tools;
    // Any command mentioning conntrack fails with status 2, which models a kernel without the
    // match. The fallback rules do not contain that word, so they succeed.
    tools.exitStatus = [](const Argv& argv) { return contains(argv, "conntrack") ? 2 : noLeftovers(argv); };
    auto sink = std::make_shared<CapturingLogSink>();
    FirewallRules rules(fakeToolOptions(), testLogger(sink), tools.runner());

    ASSERT_FALSE(rules.install().has_value());

    auto ipv4 = tools.lines(kIptables);
    EXPECT_NE(std::find(ipv4.begin(), ipv4.end(), "-A VARNEL_OUT -p tcp --syn -j NFQUEUE --queue-num 0 --queue-bypass"),
              ipv4.end());
    EXPECT_NE(std::find(ipv4.begin(), ipv4.end(), "-A VARNEL_OUT -p udp -j NFQUEUE --queue-num 0 --queue-bypass"),
              ipv4.end());
    EXPECT_FALSE(rules.matchesNewFlowsByConntrack());
    auto messages = sink->messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "FirewallRules: IPv4 conntrack match unavailable; queueing TCP SYN packets"),
              messages.end());
}

TEST(FirewallRulesTest, MissingIpv6TablesAreLoggedAndIpv4GoesOn)
{
    FakeTools tools;
    // Every ip6tables command fails with status 3. Install must still succeed for IPv4 and report
    // IPv6 as uncovered.
    tools.exitStatus = [](const Argv& argv) { return argv[0] == kIp6tables ? 3 : noLeftovers(argv); };
    auto sink = std::make_shared<CapturingLogSink>();
    FirewallRules rules(fakeToolOptions(), testLogger(sink), tools.runner());

    EXPECT_FALSE(rules.install().has_value());

    EXPECT_FALSE(rules.coversIpv6());
    // Only the two "-S OUTPUT" probes reach ip6tables; after they fail, no IPv6 chain is touched.
    EXPECT_EQ(tools.lines(kIp6tables), (std::vector<std::string>{"-S OUTPUT", "-S OUTPUT"}));
    EXPECT_EQ(sink->messages(),
              (std::vector<std::string>{
                  "FirewallRules: IPv6 rules unavailable (ip6tables-legacy cannot list the filter table); only IPv4 "
                  "flows are captured"}));
}

TEST(FirewallRulesTest, FailuresAreReportedWithTheirCause)
{
    struct Case {
        std::string name;
        FirewallRuleOptions options;
        std::function<int(const Argv&)> exitStatus;
        FirewallRuleFailure cause;
    };
    auto beyondTheLastQueue = fakeToolOptions();
    // 65535 + 2 queues would need queue numbers 65535 and 65536, and the second does not fit in 16
    // bits.
    beyondTheLastQueue.firstQueue = 65535;
    beyondTheLastQueue.queueCount = 2;
    auto noQueue = fakeToolOptions();
    noQueue.queueCount = 0;
    // The first two cases expect a rejection before any rule is built. A tool that fails even the
    // listing maps to toolMissing, and a refused NFQUEUE target maps to commandFailed.
    const Case cases[] = {
        {"queues beyond 65535", beyondTheLastQueue, noLeftovers, FirewallRuleFailure::invalidQueueRange},
        {"no queue", noQueue, noLeftovers, FirewallRuleFailure::invalidQueueRange},
        {"IPv4 tool broken", fakeToolOptions(), [](const Argv&) { return 1; }, FirewallRuleFailure::toolMissing},
        {"queue target refused", fakeToolOptions(),
         [](const Argv& argv) { return contains(argv, "NFQUEUE") ? 2 : noLeftovers(argv); },
         FirewallRuleFailure::commandFailed},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeTools tools;
        tools.exitStatus = testCase.exitStatus;
        FirewallRules rules(testCase.options, testLogger(std::make_shared<CapturingLogSink>()), tools.runner());
        auto error = rules.install();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->cause, testCase.cause);
    }
}

TEST(FirewallRulesTest, AFailedInstallTakesBackWhatItAdded)
{
    FakeTools tools;
    bool chainExists = false;
    // A tiny model of one chain's existence. "-N" creates it and "-X" deletes it, so "-S
    // VARNEL_OUT" answers truthfully. Every "-D" fails, as if no jump had been inserted yet, and
    // the UDP rule fails with status 2. That makes install fail halfway, after the chain and the
    // TCP rule were already added.
    tools.exitStatus = [&chainExists](const Argv& argv) {
        if (contains(argv, "-N")) {
            chainExists = true;
        }
        if (contains(argv, "-X")) {
            chainExists = false;
        }
        if (contains(argv, "-S") && contains(argv, "VARNEL_OUT")) {
            return chainExists ? 0 : 1;
        }
        if (contains(argv, "-D")) {
            return 1;
        }
        return contains(argv, "udp") ? 2 : noLeftovers(argv);
    };
    FirewallRules rules(fakeToolOptions(), testLogger(std::make_shared<CapturingLogSink>()), tools.runner());

    ASSERT_TRUE(rules.install().has_value());
    // After the failure the rollback must have deleted the chain, not merely flushed it.
    EXPECT_FALSE(chainExists);
    auto ipv4 = tools.lines(kIptables);
    EXPECT_NE(std::find(ipv4.begin(), ipv4.end(), "-X VARNEL_OUT"), ipv4.end());
}

TEST(FirewallRulesTest, RemovalDeletesEveryJumpBeforeTheChains)
{
    FakeTools tools;
    // Three jumps to VARNEL_OUT are present. Each "-D" succeeds until they are used up, and the
    // fourth fails, which is how the loop in removeLeftovers learns to stop.
    int jumpsLeft = 3;  // a killed run, restarted by hand twice
    tools.exitStatus = [&jumpsLeft](const Argv& argv) {
        if (contains(argv, "-D") && contains(argv, "VARNEL_OUT")) {
            return jumpsLeft-- > 0 ? 0 : 1;
        }
        // Everything about VARNEL_IN fails, so its "-S" reports no input chain and nothing more is
        // done for it.
        return contains(argv, "VARNEL_IN") ? 1 : 0;  // no input chain
    };
    auto options = fakeToolOptions();
    // An empty ip6tables path; only the IPv4 commands are checked below.
    options.ip6tablesPath = "";
    FirewallRules rules(options, testLogger(std::make_shared<CapturingLogSink>()), tools.runner());

    EXPECT_TRUE(rules.removeLeftovers());

    // Every jump is deleted, including the one that fails, before the chain is flushed ("-F") and
    // then deleted ("-X"). A chain that is still referenced cannot be deleted.
    EXPECT_EQ(tools.lines(kIptables), (std::vector<std::string>{
                                          "-S OUTPUT",
                                          "-S VARNEL_OUT",
                                          "-D OUTPUT -j VARNEL_OUT",
                                          "-D OUTPUT -j VARNEL_OUT",
                                          "-D OUTPUT -j VARNEL_OUT",
                                          "-D OUTPUT -j VARNEL_OUT",
                                          "-F VARNEL_OUT",
                                          "-X VARNEL_OUT",
                                          "-S VARNEL_IN",
                                      }));
}

// --- The real tools, in a network namespace of the test's own. ---

class FirewallRulesInNamespaceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        // Each test gets its own network namespace, so the real rules never touch the host. If
        // that cannot be set up, for example without the privileges or without the legacy tools,
        // the test is skipped with the reason.
        namespace_ = test::TestNetworkNamespace::enterNewWithLegacyIptables(whyNot);
        if (!namespace_) {
            GTEST_SKIP() << whyNot;
        }
    }

    // Runs a save tool with no arguments and returns its standard output, the whole filter table
    // as text.
    static std::string saved(const char* tool) { return test::runProgram({test::systemTool(tool)}).out; }

    // Keeps only the lines mentioning VARNEL, each ending in a newline. The result is empty when
    // none of our chains or jumps remain.
    static std::string ours(const char* tool)
    {
        std::istringstream lines(saved(tool));
        std::string line, out;
        while (std::getline(lines, line)) {
            if (line.find("VARNEL") != std::string::npos) {
                out += line + "\n";
            }
        }
        return out;
    }

    std::unique_ptr<test::TestNetworkNamespace> namespace_;
    std::shared_ptr<CapturingLogSink> sink_ = std::make_shared<CapturingLogSink>();
};

TEST_F(FirewallRulesInNamespaceTest, InstalledRulesAreExactlyOursAndRemoveLeavesNothing)
{
    FirewallRuleOptions options;
    options.firstQueue = 3;
    options.queueCount = 2;
    options.dnsAnswerLogGroup = 9;
    FirewallRules rules(options, testLogger(sink_));

    ASSERT_FALSE(rules.install().has_value());

    // The save format sorts chain headers first and adds the "-m udp" module that --sport implies.
    // IPv6 is expected to hold the same lines.
    const std::string expected =
        ":VARNEL_IN - [0:0]\n"
        ":VARNEL_OUT - [0:0]\n"
        "-A INPUT -j VARNEL_IN\n"
        "-A OUTPUT -j VARNEL_OUT\n"
        "-A VARNEL_IN -p udp -m udp --sport 53 -j NFLOG --nflog-group 9\n"
        "-A VARNEL_OUT -p tcp -m conntrack --ctstate NEW -j NFQUEUE --queue-balance 3:4 --queue-bypass\n"
        "-A VARNEL_OUT -p udp -m conntrack --ctstate NEW -j NFQUEUE --queue-balance 3:4 --queue-bypass\n";
    EXPECT_EQ(ours("iptables-legacy-save"), expected);
    EXPECT_TRUE(rules.coversIpv6());
    EXPECT_EQ(ours("ip6tables-legacy-save"), expected);

    EXPECT_TRUE(rules.remove());
    EXPECT_EQ(ours("iptables-legacy-save"), "");
    EXPECT_EQ(ours("ip6tables-legacy-save"), "");
}

TEST_F(FirewallRulesInNamespaceTest, ARestartAfterAKilledRunNeverDoublesTheRules)
{
    // Default options, with no DNS log group, so only VARNEL_OUT and its OUTPUT jump are created.
    FirewallRules killedRun(FirewallRuleOptions{}, testLogger(sink_));
    ASSERT_FALSE(killedRun.install().has_value());
    // The killed run never removes anything; someone also added a second jump.
    test::runProgram({test::systemTool("iptables-legacy"), "-w", "-A", "OUTPUT", "-j", "VARNEL_OUT"});
    const std::string once = ours("iptables-legacy-save");

    FirewallRules restarted(FirewallRuleOptions{}, testLogger(sink_));
    ASSERT_FALSE(restarted.install().has_value());
    auto now = ours("iptables-legacy-save");
    // Four lines: the chain header, one OUTPUT jump and the TCP and UDP rules. So both stale jumps
    // were cleared and exactly one was added back.
    EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), 4) << now;
    // The first and last position of the jump text coincide only when it appears exactly once.
    EXPECT_EQ(now.find("-A OUTPUT -j VARNEL_OUT"), now.rfind("-A OUTPUT -j VARNEL_OUT"));

    FirewallRules cleaner(FirewallRuleOptions{}, testLogger(sink_));
    EXPECT_TRUE(cleaner.removeLeftovers());
    EXPECT_EQ(ours("iptables-legacy-save"), "");
    EXPECT_EQ(ours("ip6tables-legacy-save"), "");
    // Guards against the comparisons above passing trivially because nothing was ever installed.
    EXPECT_NE(once, "");
}

}  // namespace
}  // namespace varnel::linux_platform
