// Runs the real `varnel-netfilter run` as the filter of a client network
// namespace joined by a veth pair to a server namespace with a DNS responder
// and TCP and UDP servers, and checks what it writes and what it leaves in the
// firewall. Needs root; skips otherwise.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "events/NetworkBlockEvent.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Paths of the daemon under test, the test's own server and client programs, and the rules tool
// all come from build definitions.
const std::string netfilterBinary = VARNEL_NETFILTER_BINARY;
const std::string serverBinary = VARNEL_LIVE_SERVER;
const std::string clientBinary = VARNEL_LIVE_CLIENT;
const std::string rulesTool = VARNEL_RULES_BINARY;

constexpr const char* kClientAddress4 = "10.200.0.1";
constexpr const char* kServerAddress4 = "10.200.0.2";
// The DNS responder answers names under this zone and the look-alike name; the routes of
// NamespacePair send their addresses to the server namespace.
constexpr const char* kZone = "live.test";
constexpr const char* kLookAlike = "paypa1.com";
// The tests expect an unusualPort finding for connections to this port; the common port 443 is
// used where a finding must come from the name alone.
constexpr int kUncommonPort = 47321;
constexpr int kCommonPort = 443;

// Waits for `done` to hold, checking every 20 ms until the deadline.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(15))
{
    const auto end = Clock::now() + deadline;
    while (!done()) {
        if (Clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// A program running while the test goes on, its output going to files. The
// destructor kills it if it still runs.
class BackgroundProgram {
public:
    // Standard input comes from /dev/null; standard output and error go to prefix.out and
    // prefix.err, truncated at each start, so out() and err() show what the program has written so
    // far.
    BackgroundProgram(const std::vector<std::string>& argv, const fs::path& outputPrefix)
        : out_(outputPrefix.string() + ".out"), err_(outputPrefix.string() + ".err")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int spawned = test::spawnProgram(argv, actions, pid_);
        if (spawned != 0) {
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    ~BackgroundProgram()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Copies are deleted because each copy's destructor would kill and reap the same process id.
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    void signal(int number) const { ::kill(pid_, number); }

    // The wait status once the program has ended, or nothing at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline)
    {
        // Polls with WNOHANG every 20 ms; once the program is reaped, pid_ becomes -1 so that the
        // destructor sends no signal to a process id that may have been given to another process.
        // The result is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
        std::optional<int> result;
        eventually(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    result = status;
                    pid_ = -1;
                }
                return result.has_value();
            },
            deadline);
        return result;
    }

    std::string out() const { return test::readFile(out_); }
    std::string err() const { return test::readFile(err_); }
    pid_t pid() const { return pid_; }

private:
    fs::path out_;
    fs::path err_;
    pid_t pid_ = -1;
};

// Two network namespaces of the test's own joined by a veth pair:
// the client side 10.200.0.1 and fd00:200::1, the server side 10.200.0.2 and
// fd00:200::2, which also takes every address of 10.201.0.0/16 and
// fd00:201::/64 (where the DNS responder's names point). Deleted, with
// everything in them, when the object goes away.
class NamespacePair {
public:
    // Returns null with whyNot set instead of failing, so SetUp can skip the test on a machine
    // without root or without the tools.
    static std::unique_ptr<NamespacePair> create(std::string& whyNot)
    {
        if (::geteuid() != 0) {
            whyNot = "needs root to make network namespaces";
            return nullptr;
        }
        for (const char* tool : {"ip", "nsenter", "iptables-legacy-save", "ip6tables-legacy-save"}) {
            // A result equal to the bare tool name counts as the tool not being found.
            if (test::systemTool(tool) == tool) {
                whyNot = std::string("needs ") + tool;
                return nullptr;
            }
        }
        // The process id and a counter keep namespace names apart between test programs running at
        // once and between the tests of one program.
        const std::string base = "varnel-live-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++);
        // The object exists before any step runs, so if a step fails and null is returned, its
        // destructor deletes the namespaces made so far.
        std::unique_ptr<NamespacePair> pair(new NamespacePair(base + "-c", base + "-s"));
        const std::string ip = test::systemTool("ip");
        // The order matters: the veth pair needs both namespaces, and addresses, link states and
        // routes need the links. nodad skips duplicate address detection so that the IPv6
        // addresses can be used at once.
        const std::vector<std::vector<std::string>> steps{
            {ip, "netns", "add", pair->client_},
            {ip, "netns", "add", pair->server_},
            {ip, "-n", pair->client_, "link", "add", "veth0", "address", "02:00:0a:c8:00:01", "type", "veth", "peer",
             "name", "veth1", "address", "02:00:0a:c8:00:02", "netns", pair->server_},
            // Fixed neighbours: the first IPv6 connection otherwise waits a
            // second for neighbour discovery, which hides what the filter costs.
            {ip, "-n", pair->client_, "neigh", "add", "fd00:200::2", "lladdr", "02:00:0a:c8:00:02", "dev", "veth0",
             "nud", "permanent"},
            {ip, "-n", pair->server_, "neigh", "add", "fd00:200::1", "lladdr", "02:00:0a:c8:00:01", "dev", "veth1",
             "nud", "permanent"},
            {ip, "-n", pair->client_, "addr", "add", "10.200.0.1/24", "dev", "veth0"},
            {ip, "-n", pair->client_, "addr", "add", "fd00:200::1/64", "dev", "veth0", "nodad"},
            {ip, "-n", pair->server_, "addr", "add", "10.200.0.2/24", "dev", "veth1"},
            {ip, "-n", pair->server_, "addr", "add", "fd00:200::2/64", "dev", "veth1", "nodad"},
            {ip, "-n", pair->client_, "link", "set", "lo", "up"},
            {ip, "-n", pair->server_, "link", "set", "lo", "up"},
            {ip, "-n", pair->client_, "link", "set", "veth0", "up"},
            {ip, "-n", pair->server_, "link", "set", "veth1", "up"},
            {ip, "-n", pair->server_, "route", "add", "local", "10.201.0.0/16", "dev", "lo"},
            {ip, "-n", pair->server_, "-6", "route", "add", "local", "fd00:201::/64", "dev", "lo"},
            {ip, "-n", pair->client_, "route", "add", "10.201.0.0/16", "via", "10.200.0.2"},
            {ip, "-n", pair->client_, "-6", "route", "add", "fd00:201::/64", "via", "fd00:200::2"},
        };
        for (const auto& step : steps) {
            const auto result = test::runProgram(step);
            if (result.exitStatus != 0) {
                whyNot = "cannot set up the namespaces (" + step[3] + " " + step[4] + "): " + result.err;
                return nullptr;
            }
            // Only the namespaces are recorded, because deleting a namespace takes its links,
            // addresses and routes with it.
            if (step[1] == "netns") {
                pair->made_.push_back(step[3]);
            }
        }
        return pair;
    }
    ~NamespacePair()
    {
        for (const auto& name : made_) {
            test::runProgram({test::systemTool("ip"), "netns", "delete", name});
        }
    }

    // The command line running `argv` in the namespace's network (only: the
    // mounts stay those of the test, so the cgroup2 mount stays visible).
    std::vector<std::string> inClient(std::vector<std::string> argv) const { return in(client_, std::move(argv)); }
    std::vector<std::string> inServer(std::vector<std::string> argv) const { return in(server_, std::move(argv)); }

private:
    // The constructor is private so a pair is only made through create(), which records what it
    // made.
    NamespacePair(std::string client, std::string server) : client_(std::move(client)), server_(std::move(server)) {}
    static std::vector<std::string> in(const std::string& name, std::vector<std::string> argv)
    {
        // nsenter joins only the network namespace, as the comment on inClient says.
        argv.insert(argv.begin(), {test::systemTool("nsenter"), "--net=/run/netns/" + name});
        return argv;
    }

    static inline int counter_ = 0;
    std::string client_;
    std::string server_;
    std::vector<std::string> made_;
};

// names are passed to the client as its last arguments; rounds is how many times it goes through
// them.
struct ClientRun {
    std::string protocol;  // "tcp" or "udp"
    int family;            // 4 or 6
    int port;
    std::vector<std::string> names;
    int rounds = 1;
};

class LiveFilterTest : public ::testing::Test {
protected:
    // SetUp first makes the namespaces, then writes a configuration with no allowed applications
    // so that every daemon start finds one, then starts the server in its namespace and waits for
    // its ready file.
    void SetUp() override
    {
        std::string whyNot;
        namespaces = NamespacePair::create(whyNot);
        if (!namespaces) {
            GTEST_SKIP() << whyNot;
        }
        fs::create_directories(clients());
        writeConfiguration({});
        server = std::make_unique<BackgroundProgram>(
            namespaces->inServer({serverBinary, "--ready", (directory.path() / "server-ready").string(), "--zone",
                                  kZone, "--zone", kLookAlike, "--tcp", std::to_string(kUncommonPort), "--tcp",
                                  std::to_string(kCommonPort), "--udp", std::to_string(kUncommonPort)}),
            directory.path() / "server");
        // The server writes this file once its listeners are open; until then a client could find
        // nothing to connect to.
        ASSERT_TRUE(eventually([&] { return fs::exists(directory.path() / "server-ready"); })) << server->err();
    }

    fs::path dataDirectory() const { return directory.path() / "data"; }
    fs::path healthFile() const { return dataDirectory() / "network-filter-health.json"; }
    fs::path eventFile() const { return dataDirectory() / "network-block-events.json"; }
    fs::path clients() const { return directory.path() / "clients"; }

    // Replaces the configuration file the way the main application does:
    // a complete new file renamed over the old one.
    void writeConfiguration(const std::vector<std::string>& allowedApps)
    {
        nlohmann::json configuration{
            {"configurationVersion", 5}, {"protectionEnabled", true}, {"allowedAppIdentifiers", allowedApps}};
        fs::create_directories(dataDirectory());
        // The whole file is written under a dot name first and then renamed, so a reader of
        // filter-configuration.json sees either the old or the complete new contents.
        const auto partial = dataDirectory() / ".filter-configuration.json.partial";
        test::writeFile(partial, configuration.dump());
        fs::rename(partial, dataDirectory() / "filter-configuration.json");
    }

    // Starts the daemon with a restrictive umask, and waits for its first
    // health report, which it writes once its queues and rules are in place.
    std::unique_ptr<BackgroundProgram> startDaemon(const std::vector<std::string>& options = {})
    {
        // The old report is removed so that the wait below sees a report of this daemon and not
        // one left by an earlier run.
        fs::remove(healthFile());
        // The umask is set only around the spawn so that the daemon inherits 077 while the test's
        // own files keep the former umask; the health report test checks that the daemon still
        // writes its report as 0644.
        const mode_t former = ::umask(077);
        std::vector<std::string> argv{netfilterBinary, "run", "--data-dir", dataDirectory().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        auto daemon = std::make_unique<BackgroundProgram>(
            namespaces->inClient(argv), directory.path() / ("daemon-" + std::to_string(++daemonRuns)));
        ::umask(former);
        // EXPECT rather than ASSERT: the daemon is returned even when no report appears, so that
        // its output can still be shown.
        EXPECT_TRUE(eventually([&] { return fs::exists(healthFile()); })) << daemon->err();
        return daemon;
    }

    // A copy of the client program under its own name: the filter names an
    // application by its executable's path, and holds back repeated findings
    // per application.
    std::string clientCopy(const std::string& name)
    {
        // The copy is made once per name; asking again for the same name gives the same
        // executable, and so the same application to the filter.
        const auto path = clients() / name;
        if (!fs::exists(path)) {
            fs::copy_file(clientBinary, path);
            fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
        }
        return path.string();
    }

    test::ProgramResult runClient(const std::string& executable, const ClientRun& run)
    {
        // DNS queries go to the responder at the server's IPv4 address, whatever family the
        // connections use.
        std::vector<std::string> argv{
            executable,   "--dns",  kServerAddress4,          "--family", std::to_string(run.family), "--protocol",
            run.protocol, "--port", std::to_string(run.port), "--rounds", std::to_string(run.rounds)};
        argv.insert(argv.end(), run.names.begin(), run.names.end());
        return test::runProgram(namespaces->inClient(argv));
    }

    std::vector<NetworkBlockEvent> events() const
    {
        if (!fs::exists(eventFile())) {
            return {};
        }
        // A file that does not decode reads as no events, so a polling caller simply tries again.
        return decodeEventArray(test::readFile(eventFile())).value_or(std::vector<NetworkBlockEvent>{});
    }

    // An absent host or port matches any value; the reason and the application must always match.
    static bool has(const std::vector<NetworkBlockEvent>& events, const std::string& reason, const std::string& app,
                    const std::optional<std::string>& host = std::nullopt,
                    const std::optional<std::int64_t>& port = std::nullopt)
    {
        return std::any_of(events.begin(), events.end(), [&](const NetworkBlockEvent& event) {
            return event.reason == reason && event.appIdentifier == app && (!host || event.host == *host) &&
                   (!port || event.port == port);
        });
    }

    // Waits until the event file holds an event of the reason for the app.
    bool eventuallyHas(const std::string& reason, const std::string& app,
                       const std::optional<std::string>& host = std::nullopt,
                       const std::optional<std::int64_t>& port = std::nullopt)
    {
        return eventually([&] { return has(events(), reason, app, host, port); });
    }

    // The daemon's lines in iptables-legacy-save and ip6tables-legacy-save of
    // the client namespace.
    std::string firewallRulesOfTheDaemon()
    {
        // Only lines naming VARNEL are kept, each prefixed with its tool so that IPv4 and IPv6
        // rules stay apart when compared.
        std::string lines;
        for (const char* tool : {"iptables-legacy-save", "ip6tables-legacy-save"}) {
            const auto saved = test::runProgram(namespaces->inClient({test::systemTool(tool)}));
            EXPECT_EQ(saved.exitStatus, 0) << tool << ": " << saved.err;
            std::istringstream in(saved.out);
            for (std::string line; std::getline(in, line);) {
                if (line.find("VARNEL") != std::string::npos) {
                    lines += std::string(tool) + ": " + line + "\n";
                }
            }
        }
        return lines;
    }

    // Stops the daemon the way systemd does and returns its summary.
    std::string stop(BackgroundProgram& daemon)
    {
        daemon.signal(SIGTERM);
        const auto status = daemon.waitForExit(std::chrono::seconds(10));
        EXPECT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
        if (status) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << daemon.err();
        }
        // The summary is read from the daemon's standard output file.
        return daemon.out();
    }

    static std::int64_t summaryCount(const std::string& summary, const std::string& label)
    {
        std::smatch match;
        // The label must start a line and be followed by ": ", digits and a newline; -1 when it is
        // missing makes the caller's comparisons fail with the summary printed.
        if (!std::regex_search(summary, match, std::regex("(^|\n)" + label + ": ([0-9]+)\n"))) {
            return -1;
        }
        return std::stoll(match[2].str());
    }

    // Members are destroyed in reverse order: the server is killed before the namespaces are
    // deleted, and the directory with its outputs goes last.
    test::TemporaryDirectory directory;
    std::unique_ptr<NamespacePair> namespaces;
    std::unique_ptr<BackgroundProgram> server;
    int daemonRuns = 0;
};

TEST_F(LiveFilterTest, NamesTheHostAndTheApplicationOfUncommonPortsOverTcpAndUdpOnBothFamilies)
{
    auto daemon = startDaemon();
    const std::vector<ClientRun> runs{
        {"tcp", 4, kUncommonPort, {"tcp4.live.test"}},
        {"tcp", 6, kUncommonPort, {"tcp6.live.test"}},
        {"udp", 4, kUncommonPort, {"udp4.live.test"}},
        {"udp", 6, kUncommonPort, {"udp6.live.test"}},
    };
    for (const auto& run : runs) {
        // Each run uses a client copy of its own, so that holding back repeated findings of one
        // application cannot hide the later runs' findings.
        const auto name = run.protocol + std::to_string(run.family);
        const auto client = clientCopy("client-" + name);
        const auto result = runClient(client, run);
        ASSERT_EQ(result.exitStatus, 0) << name << ": " << result.err;
        EXPECT_TRUE(eventuallyHas("unusualPort", client, run.names[0], kUncommonPort))
            << name << "\n"
            << test::readFile(eventFile()) << daemon->err();
    }

    const auto summary = stop(*daemon);
    // Each client's DNS query is a flow of its own besides its connection.
    EXPECT_GE(summaryCount(summary, "flows attributed"), 8) << summary;
    // At least one DNS answer per run gave the filter a host name.
    EXPECT_GE(summaryCount(summary, "host names from DNS"), 4) << summary;
}

TEST_F(LiveFilterTest, LookAlikeOfAPaymentSiteGivesAPhishingFinding)
{
    auto daemon = startDaemon();
    const auto client = clientCopy("client-phishing");
    // Port 443 gives no unusualPort finding, so the scamGuardian finding must come from the name
    // alone.
    const auto result = runClient(client, {"tcp", 4, kCommonPort, {kLookAlike}});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(eventuallyHas("scamGuardian", client, kLookAlike, kCommonPort)) << daemon->err();
}

TEST_F(LiveFilterTest, ANameOnTheSignedBlocklistGivesAKnownThreatFinding)
{
    // A key pair of this test's own signs a blocklist into the data
    // directory, and the daemon is told to trust its public half.
    const auto secret = directory.path() / "secret.key";
    const auto publicKey = directory.path() / "public.key";
    ASSERT_EQ(test::runProgram({rulesTool, "keygen", secret.string(), publicKey.string()}).exitStatus, 0);
    // issuedAt one hour ago and expiresAt one day ahead make the signed list valid while the test
    // runs.
    const double now = static_cast<double>(std::time(nullptr));
    const nlohmann::json payload = {{"schemaVersion", 1},           {"version", 3},
                                    {"issuedAt", now - 3600},       {"expiresAt", now + 86400},
                                    {"domains", {"bad.live.test"}}, {"ipAddresses", nlohmann::json::array()}};
    test::writeFile(directory.path() / "payload.json", payload.dump());
    const auto signing =
        test::runProgram({rulesTool, "sign", "--key", secret.string(), (directory.path() / "payload.json").string(),
                          "-o", (dataDirectory() / "network-rules-v1.json").string()});
    ASSERT_EQ(signing.exitStatus, 0) << signing.err;
    std::string key = test::readFile(publicKey);
    // Trailing spaces and newlines are stripped so that the key can be passed as a single
    // argument.
    key.erase(key.find_last_not_of(" \n") + 1);

    auto daemon = startDaemon({"--rule-public-key", key});
    const auto client = clientCopy("client-threat");
    ASSERT_EQ(runClient(client, {"tcp", 4, kCommonPort, {"www.bad.live.test", "good.live.test"}}).exitStatus, 0);
    EXPECT_TRUE(eventuallyHas("knownThreat", client, "www.bad.live.test", kCommonPort)) << daemon->err();

    const auto summary = stop(*daemon);
    EXPECT_NE(summary.find("knownThreat 1,"), std::string::npos) << summary;
}

TEST_F(LiveFilterTest, BurstOfConnectionsToManyNamesGivesAConnectionRateFinding)
{
    auto daemon = startDaemon();
    std::vector<std::string> names;
    // 55 names over two rounds make 110 connections to port 443, so no port finding is involved.
    for (int i = 0; i < 55; ++i) {
        names.push_back("host" + std::to_string(i) + ".burst.live.test");
    }
    const auto client = clientCopy("client-burst");
    const auto result = runClient(client, {"tcp", 4, kCommonPort, names, 2});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(eventuallyHas("connectionRate", client)) << daemon->err();
}

TEST_F(LiveFilterTest, AllowedApplicationGetsNoFindingUntilAReplacedConfigurationDropsIt)
{
    const auto allowed = clientCopy("client-allowed");
    const auto witness = clientCopy("client-witness");
    writeConfiguration({allowed});
    auto daemon = startDaemon();

    ASSERT_EQ(runClient(allowed, {"tcp", 4, kCommonPort, {kLookAlike}}).exitStatus, 0);
    // Flows are judged in order on one queue: once the witness's finding is
    // written, the allowed application's earlier flow has been judged too.
    ASSERT_EQ(runClient(witness, {"tcp", 4, kCommonPort, {kLookAlike}}).exitStatus, 0);
    ASSERT_TRUE(eventuallyHas("scamGuardian", witness, kLookAlike)) << daemon->err();
    const auto before = events();
    EXPECT_TRUE(std::none_of(before.begin(), before.end(), [&](const NetworkBlockEvent& event) {
        return event.appIdentifier == allowed;
    })) << test::readFile(eventFile());

    writeConfiguration({});
    // The daemon rereads the file on its own thread: the flows after that
    // give the finding.
    EXPECT_TRUE(eventually([&] {
        // The client runs again on each poll, because only flows judged after the daemon has
        // reread the file can give the finding.
        runClient(allowed, {"tcp", 4, kCommonPort, {kLookAlike}});
        return has(events(), "scamGuardian", allowed, kLookAlike);
    })) << daemon->err();
}

TEST_F(LiveFilterTest, HealthReportAtStartHasItsFourMembersAndIsReadableByAll)
{
    auto daemon = startDaemon();
    // Parsing with exceptions turned off gives a discarded value on bad input, so is_object fails
    // and the file's text is printed.
    const auto report = nlohmann::json::parse(test::readFile(healthFile()), nullptr, false);
    ASSERT_TRUE(report.is_object()) << test::readFile(healthFile());
    // Exactly four members: any extra member fails the test.
    EXPECT_EQ(report.size(), 4u) << report.dump();
    EXPECT_EQ(report.value("active", false), true);
    EXPECT_TRUE(report.contains("updatedAt") && report["updatedAt"].is_number()) << report.dump();
    EXPECT_EQ(report.value("configurationVersion", 0), 5);
    EXPECT_TRUE(report.contains("failOpen") && report["failOpen"].is_boolean()) << report.dump();
    // Written with a umask of 077 in force.
    EXPECT_EQ(test::permissionsOf(healthFile()), 0644u);
}

TEST_F(LiveFilterTest, SigtermRemovesEveryRuleAndPrintsTheSummary)
{
    auto daemon = startDaemon();
    const auto installed = firewallRulesOfTheDaemon();
    // The daemon hooks OUTPUT into its own chain in both families.
    EXPECT_NE(installed.find("iptables-legacy-save: -A OUTPUT -j VARNEL_OUT"), std::string::npos) << installed;
    EXPECT_NE(installed.find("ip6tables-legacy-save: -A OUTPUT -j VARNEL_OUT"), std::string::npos) << installed;
    const auto client = clientCopy("client-before-stop");
    ASSERT_EQ(runClient(client, {"tcp", 4, kUncommonPort, {"stop.live.test"}}).exitStatus, 0);
    ASSERT_TRUE(eventuallyHas("unusualPort", client, "stop.live.test"));

    const auto summary = stop(*daemon);
    // After SIGTERM no line naming VARNEL may remain in either family.
    EXPECT_EQ(firewallRulesOfTheDaemon(), "");
    EXPECT_GE(summaryCount(summary, "flows seen"), 2) << summary;
    EXPECT_GE(summaryCount(summary, "flows attributed"), 2) << summary;
    EXPECT_GE(summaryCount(summary, "host names from DNS"), 1) << summary;
    // No packet may have been lost at the queue while the daemon ran.
    EXPECT_EQ(summaryCount(summary, "queue drops"), 0) << summary;
    EXPECT_NE(summary.find("event file: " + eventFile().string() + "\n"), std::string::npos) << summary;
}

TEST_F(LiveFilterTest, AfterSigkillTrafficFlowsAtOnceAndARestartDoesNotDoubleTheRules)
{
    auto daemon = startDaemon();
    const auto installed = firewallRulesOfTheDaemon();
    ASSERT_NE(installed, "");
    // SIGKILL gives the daemon no chance to remove its rules, which is what this test needs.
    daemon->signal(SIGKILL);
    ASSERT_TRUE(daemon->waitForExit(std::chrono::seconds(10)).has_value());
    // The rules stay behind, but without a queue reader they let packets by.
    EXPECT_EQ(firewallRulesOfTheDaemon(), installed);

    const auto client = clientCopy("client-after-kill");
    for (const auto& run : std::vector<ClientRun>{{"tcp", 4, kUncommonPort, {"kill4.live.test"}},
                                                  {"tcp", 6, kUncommonPort, {"kill6.live.test"}}}) {
        const auto result = runClient(client, run);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        // "NAME ADDRESS PORT MILLISECONDS": a dropped SYN would be sent
        // again only after a second.
        std::istringstream line(result.out);
        std::string name, address;
        int port = 0;
        double milliseconds = 0;
        // The client prints one line, "NAME ADDRESS PORT MILLISECONDS"; only the connection time
        // is checked.
        line >> name >> address >> port >> milliseconds;
        // Under 900 ms means the first SYN got through, since a lost one would be sent again only
        // after a second.
        EXPECT_LT(milliseconds, 900.0) << result.out;
    }

    auto restarted = startDaemon();
    // The restarted daemon finds its old rules in place and leaves the same lines, not a second
    // copy of them.
    EXPECT_EQ(firewallRulesOfTheDaemon(), installed);
    stop(*restarted);
    EXPECT_EQ(firewallRulesOfTheDaemon(), "");
}

}  // namespace
}  // namespace varnel
