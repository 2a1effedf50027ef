// varnel-netfilter events and status, and both programs' --version, run as
// the real programs on files the real event store writes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/NetworkBlockEventStore.h"
#include "platform/Clock.h"
#include "platform/DataDirectory.h"
#include "platform/TimeBase.h"
#include "support/SampleEvent.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

using test::runProgram;

const std::string kNetfilter = VARNEL_NETFILTER_BINARY;
// The completion script is looked up two directories above the fixtures directory, under
// packaging/bash-completion; BashCompletesCommandsAndOptions sources it by this path, so moving
// either directory breaks that test.
const std::string kCompletion = std::string(VARNEL_FIXTURES_DIR) + "/../../packaging/bash-completion/varnel-netfilter";

// Every event of these tests has the same reason, message and port 443 and differs only in host
// and time, so the text output of `events` can be matched line by line with one fixed pattern.
NetworkBlockEvent makeEvent(const std::string& host, double unixTime)
{
    return test::sampleEvent(host, unixTime, "scamGuardian", "Possible phishing website", 443);
}

TEST(EventsStatusProgramTest, BothProgramsTellTheirVersion)
{
    const auto netfilter = runProgram({kNetfilter, "--version"});
    EXPECT_EQ(netfilter.exitStatus, 0);
    // The version must be three dot-separated numbers after the program name and a newline, with
    // nothing else on standard output.
    EXPECT_TRUE(std::regex_match(netfilter.out, std::regex("varnel-netfilter [0-9]+\\.[0-9]+\\.[0-9]+\n")))
        << netfilter.out;
    const auto rules = runProgram({VARNEL_RULES_BINARY, "--version"});
    EXPECT_EQ(rules.exitStatus, 0);
    // varnel-rules must report the same version: for "varnel-netfilter 1.2.3\n" the expected text
    // is "varnel-rules" followed by " 1.2.3\n", taken from the netfilter output after its program
    // name.
    EXPECT_EQ(rules.out, "varnel-rules" + netfilter.out.substr(std::string("varnel-netfilter").size()));
}

TEST(EventsStatusProgramTest, EveryCommandAnswersHelpOnStandardOutput)
{
    // Each subcommand's help must name the subcommand after the program name, go to standard
    // output with nothing on standard error, and exit 0.
    for (const char* command : {"replay", "explain", "events", "status", "run"}) {
        const auto help = runProgram({kNetfilter, command, "--help"});
        EXPECT_EQ(help.exitStatus, 0) << command;
        EXPECT_NE(help.out.find(std::string("varnel-netfilter ") + command), std::string::npos) << command;
        EXPECT_EQ(help.err, "") << command;
    }
    const auto rules = runProgram({VARNEL_RULES_BINARY, "--help"});
    EXPECT_EQ(rules.exitStatus, 0);
    EXPECT_NE(rules.out.find("varnel-rules verify"), std::string::npos);
}

// Usage errors of `run` stop before anything touches the network.
TEST(EventsStatusProgramTest, RunRefusesBadOptionsWithStatusTwo)
{
    // Each case is one kind of usage error: a queue number one past the 16-bit range, a
    // non-number, zero queues, the highest queue number with a second queue, a key the program
    // refuses, an option left without its value, and a stray argument.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--queue-num", "65536"},
             {"--queue-num", "x"},
             {"--queues", "0"},
             {"--queue-num", "65535", "--queues", "2"},
             {"--rule-public-key", "abc"},
             {"--rule-public-key"},
             {"--data-dir"},
             {"extra"},
         }) {
        std::vector<std::string> argv{kNetfilter, "run"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = runProgram(argv);
        // Status 2 marks a usage error, as distinct from status 1 for an event file that does not
        // decode; the usage text must go to standard error only.
        EXPECT_EQ(result.exitStatus, 2) << arguments.front();
        EXPECT_EQ(result.out, "") << arguments.front();
        EXPECT_NE(result.err.find("usage:"), std::string::npos) << arguments.front();
    }
}

TEST(EventsStatusProgramTest, EventsPrintsWhatTheStoreWroteOldestFirst)
{
    test::TemporaryDirectory data;
    // Times are taken from the real clock so that `--since 90s` below keeps the event 60 s old and
    // drops the one 120 s old.
    const double now = SystemClock().now();
    NetworkBlockEventStore store(data.path());
    store.append(makeEvent("first.example", now - 120));
    store.append(makeEvent("second.example", now - 60));

    const auto text = runProgram({kNetfilter, "events", "--data-dir", data.path().string()});
    EXPECT_EQ(text.exitStatus, 0) << text.err;
    // One tab-separated line per event, oldest first: local time with its UTC offset, message,
    // application path, host:port. Only the first line's timestamp is checked in full.
    EXPECT_TRUE(std::regex_match(
        text.out, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}\t"
                             "Possible phishing website\t/usr/bin/curl\tfirst\\.example:443\n"
                             "[^\t]+\tPossible phishing website\t/usr/bin/curl\tsecond\\.example:443\n")))
        << text.out;

    // The filter leaves only second.example, so the output is one JSON document that parse accepts
    // as a whole; a second event line would make parse throw.
    const auto json =
        runProgram({kNetfilter, "events", "--data-dir", data.path().string(), "--json", "--since", "90s"});
    EXPECT_EQ(json.exitStatus, 0) << json.err;
    const auto line = nlohmann::json::parse(json.out);
    EXPECT_EQ(line.at("host"), "second.example");
    // A 1 ms tolerance lets the time come back through JSON and the program's own conversion
    // without matching to the last bit.
    EXPECT_NEAR(line.at("unixTime").get<double>(), now - 60, 0.001);
}

TEST(EventsStatusProgramTest, EventsExplainsAMissingOrBrokenFile)
{
    test::TemporaryDirectory data;
    // A data directory without an event file is not an error: exit 0, empty standard output and a
    // note on standard error.
    const auto missing = runProgram({kNetfilter, "events", "--data-dir", data.path().string()});
    EXPECT_EQ(missing.exitStatus, 0);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "no events recorded yet\n");

    // A cut-off JSON array stands for a broken file; exit status 1 and the file's path in the
    // message tell it apart from a missing file.
    test::writeFile(data.path() / kEventFileName, "[{\"id\":");
    const auto broken = runProgram({kNetfilter, "events", "--data-dir", data.path().string()});
    EXPECT_EQ(broken.exitStatus, 1);
    EXPECT_EQ(broken.err,
              "varnel-netfilter: " + (data.path() / kEventFileName).string() + " is not a valid event file\n");

    const auto usage = runProgram({kNetfilter, "events", "--colour"});
    EXPECT_EQ(usage.exitStatus, 2);
    EXPECT_EQ(usage.out, "");
    const auto help = runProgram({kNetfilter, "events", "--help"});
    EXPECT_EQ(help.exitStatus, 0);
    // rfind with position 0 can only match at the start, so comparing with 0 checks a prefix.
    EXPECT_EQ(help.out.rfind("usage: varnel-netfilter events", 0), 0u);
}

TEST(EventsStatusProgramTest, StatusExitsZeroOnlyWhileTheReportIsFresh)
{
    test::TemporaryDirectory data;
    // Each call runs `status` anew, so it sees whatever health file report() wrote last.
    const auto status = [&] { return runProgram({kNetfilter, "status", "--data-dir", data.path().string()}); };
    const auto absent = status();
    EXPECT_EQ(absent.exitStatus, 3);
    EXPECT_EQ(absent.out.rfind("varnel-netfilter: not running (no health report)\n", 0), 0u) << absent.out;

    // Writes a health report whose updatedAt lies `age` seconds before now: 1 s counts as alive
    // and 120 s as stale, so the freshness limit lies somewhere between them.
    const auto report = [&](double age) {
        const nlohmann::json health = {{"active", true},
                                       {"updatedAt", SystemClock().now() - age},
                                       {"configurationVersion", 5},
                                       {"failOpen", true}};
        test::writeFile(data.path() / kHealthFileName, health.dump());
    };
    report(1);
    const auto fresh = status();
    EXPECT_EQ(fresh.exitStatus, 0) << fresh.out;
    EXPECT_EQ(fresh.out.rfind("varnel-netfilter: alive\n", 0), 0u) << fresh.out;
    report(120);
    EXPECT_EQ(status().exitStatus, 3);

    // With --json a stale report still gives exit status 3, and the document says alive is false.
    const auto json = runProgram({kNetfilter, "status", "--data-dir", data.path().string(), "--json"});
    EXPECT_EQ(json.exitStatus, 3);
    EXPECT_EQ(nlohmann::json::parse(json.out).at("alive"), false);
}

// A child whose standard output the test reads as it comes.
class FollowingChild {
public:
    // The pipe is close-on-exec so only the dup2 copy reaches the child as its standard output;
    // the parent closes its write end at once so that read returns end of file once the child has
    // gone.
    explicit FollowingChild(const std::vector<std::string>& argv)
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        const int spawned = test::spawnProgram(argv, actions, pid_);
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
        // The destructor does not run when the constructor throws, so the read end is closed here.
        if (spawned != 0) {
            ::close(out_);
            throw std::runtime_error("cannot start " + argv[0]);
        }
    }
    // After stop() pid_ is -1 and only the pipe is closed; otherwise the child is killed and
    // reaped here.
    ~FollowingChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }

    // Reads until `pattern` has appeared `count` times; false after five seconds.
    bool waitFor(const std::string& pattern, std::size_t count = 1)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Output is read in chunks of up to 4096 bytes into text_, and the pattern is counted
        // again over everything read so far, so a match split across two reads is still found.
        while (occurrences(pattern) < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{out_, POLLIN, 0};
            // The poll timeout is the time left to the deadline; a timeout, a poll error or end of
            // file all end the wait with false.
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t size = ::read(out_, buffer, sizeof buffer);
            if (size <= 0) {
                return false;
            }
            text_.append(buffer, static_cast<std::size_t>(size));
        }
        return true;
    }

    // Overlapping matches count too, since each search restarts one character past the last match:
    // "aa" in "aaa" gives 2.
    std::size_t occurrences(const std::string& pattern) const
    {
        std::size_t found = 0;
        for (auto at = text_.find(pattern); at != std::string::npos; at = text_.find(pattern, at + 1)) {
            ++found;
        }
        return found;
    }

    // Sends `signal` and returns the exit status (-1 when killed by a signal).
    int stop(int signal)
    {
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // Any end other than a normal exit, such as death by the signal itself, gives -1, which
        // the caller's comparison with 0 rejects.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string text_;
};

TEST(EventsStatusProgramTest, FollowPrintsNewEventsOnceAndEndsCleanlyOnCtrlC)
{
    test::TemporaryDirectory data;
    const double now = SystemClock().now();
    NetworkBlockEventStore store(data.path());
    // This event exists before --follow starts, so its line shows that existing events are printed
    // first.
    store.append(makeEvent("already.example", now - 30));

    FollowingChild child({kNetfilter, "events", "--follow", "--data-dir", data.path().string()});
    ASSERT_TRUE(child.waitFor("already.example"));
    store.append(makeEvent("new.example", now));
    ASSERT_TRUE(child.waitFor("new.example"));
    store.append(makeEvent("newer.example", now + 1));
    ASSERT_TRUE(child.waitFor("newer.example"));
    // SIGINT must end the follow with exit status 0 rather than death by the signal.
    EXPECT_EQ(child.stop(SIGINT), 0);
    EXPECT_EQ(child.occurrences("already.example"), 1u);
    EXPECT_EQ(child.occurrences("new.example"), 1u);
    // Three newlines in all means three lines: each event printed once, with no header and no
    // event printed twice.
    EXPECT_EQ(child.occurrences("\n"), 3u);
}

TEST(EventsStatusProgramTest, BashCompletesCommandsAndOptions)
{
    const auto complete = [](const std::string& line) {
        // The script sources the completion file, sets COMP_WORDS to the line's words and
        // COMP_CWORD to the index of the last one, calls the completion function and prints each
        // candidate on its own line; for "varnel-netfilter ev" the last word is "ev" and the only
        // candidate expected is "events".
        const std::string script = "source '" + kCompletion +
                                   "'\n"
                                   "COMP_WORDS=(" +
                                   line +
                                   ")\n"
                                   "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
                                   "_varnel_netfilter\n"
                                   "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
        // --norc keeps the user's own bash start-up file from adding or changing completions.
        const auto result = runProgram({"/bin/bash", "--norc", "-c", script});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        return result.out;
    };
    EXPECT_EQ(complete("varnel-netfilter ev"), "events\n");
    EXPECT_EQ(complete("varnel-netfilter st"), "status\n");
    EXPECT_EQ(complete("varnel-netfilter events --re"), "--reason\n");
    // Option values are completed too: the word after --reason is completed from the reason names.
    EXPECT_EQ(complete("varnel-netfilter events --reason sc"), "scamGuardian\n");
    EXPECT_EQ(complete("varnel-netfilter status --j"), "--json\n");
    EXPECT_EQ(complete("varnel-netfilter --ver"), "--version\n");
    EXPECT_EQ(complete("varnel-netfilter ru"), "run\n");
    EXPECT_EQ(complete("varnel-netfilter run --no"), "--no-firewall-rules\n");
}

}  // namespace
}  // namespace varnel
