/*
 * Drives the events command end to end. Each test writes an event file into a temporary data
 * directory, runs parseEventsArguments and then runEvents with string streams, a manual clock
 * fixed at kNow and a +02:00 zone, and compares the output. Event files list events newest first,
 * and the command prints them oldest first. The follow tests run runEvents on a thread that an
 * eventfd stops, append through NetworkBlockEventStore, and wait on SharedText for what the thread
 * has printed.
 */
#include "commands/EventsCommand.h"

#include <gtest/gtest.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/NetworkBlockEventStore.h"
#include "platform/DataDirectory.h"
#include "platform/TimeBase.h"
#include "support/SampleEvent.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

// 2027-01-15T08:00:00Z; the tests show times at +02:00.
constexpr double kNow = 1'800'000'000;
const FixedOffsetTimeZone kZone(7200);

// One event object of the event file, at `minutesAgo` before kNow.
std::string eventJson(const std::string& id, double minutesAgo, const std::string& members)
{
    std::ostringstream text;
    // Seventeen significant digits let a double round-trip exactly, so the event reads back at the
    // instant it was built for.
    text.precision(17);
    // The file stores reference seconds, so the Unix time kNow minus the given minutes is
    // converted; 10 minutes ago is the instant shown as 09:50:00+02:00.
    text << R"({"id":")" << id << R"(","timestamp":)" << referenceSecondsFromUnix(kNow - minutesAgo * 60) << ","
         << members << "}";
    return text.str();
}

// kPhishing is 10 minutes old (shown as 09:50), kUncommonPort is 5 minutes old (09:55) and
// kTolerated is 1 minute old (09:59); the last digits of each id number them 1 to 3.
const std::string kPhishing = eventJson("00000000-0000-4000-8000-000000000001", 10,
                                        R"("host":"www.paypa1.com","appIdentifier":"\/usr\/bin\/curl",)"
                                        R"("decision":"observed","reason":"scamGuardian",)"
                                        R"("reasonTitle":"Possible phishing website","port":443)");
const std::string kUncommonPort = eventJson("00000000-0000-4000-8000-000000000002", 5,
                                            R"("host":"2001:db8::7","decision":"observed","reason":"unusualPort",)"
                                            R"("reasonTitle":"Connection used an uncommon port","port":6667)");
// Written by an older writer: no decision, no title, a null application and
// a member this reader does not know.
const std::string kTolerated = eventJson("00000000-0000-4000-8000-000000000003", 1,
                                         R"("host":"bad.example","appIdentifier":null,"reason":"blocklist",)"
                                         R"("note":"kept by an older writer")");

// Joins event objects into a JSON array in the given order; callers list them newest first, the
// order the command reverses when printing.
std::string fileOf(const std::vector<std::string>& newestFirst)
{
    std::string text = "[";
    for (std::size_t i = 0; i < newestFirst.size(); ++i) {
        text += (i == 0 ? "" : ",") + newestFirst[i];
    }
    return text + "]";
}

struct CommandRun {
    int status = -1;
    std::string out;
    std::string err;
};

class EventsCommandTest : public ::testing::Test {
protected:
    void writeEventFile(const std::string& text) { test::writeFile(directory.path() / kEventFileName, text); }

    // Prepends --data-dir so every run reads the temporary directory. The command runs only when
    // parsing produced options; otherwise the parser's exit status is the result, such as 0 for
    // --help or 2 for a refused argument.
    CommandRun run(std::vector<std::string> arguments, bool terminal = false, bool noColor = false)
    {
        std::ostringstream out;
        std::ostringstream err;
        CommandContext context{out, err, clock, kZone, terminal, noColor};
        arguments.insert(arguments.begin(), {"--data-dir", directory.path().string()});
        CommandRun result;
        const auto parsed = parseEventsArguments(arguments, context, "/nonexistent");
        result.status = parsed.options ? runEvents(*parsed.options, context) : parsed.exitStatus;
        result.out = out.str();
        result.err = err.str();
        return result;
    }

    test::TemporaryDirectory directory;
    ManualClock clock{kNow};
};

TEST_F(EventsCommandTest, ShowsEachFileInBothForms)
{
    struct Case {
        const char* what;
        std::optional<std::string> file;  // none: no event file
        int status;
        std::string text;                  // standard output without --json
        std::vector<std::string> jsonIds;  // ids of the --json lines, in order
        std::string err;
    };
    // Both failing files give status 1 and print nothing, even the one whose first element is
    // valid: a single bad element rejects the whole file.
    const Case cases[] = {
        {"two events, printed oldest first",
         fileOf({kUncommonPort, kPhishing}),
         0,
         "2027-01-15T09:50:00+02:00\tPossible phishing website\t/usr/bin/curl\twww.paypa1.com:443\n"
         "2027-01-15T09:55:00+02:00\tConnection used an uncommon port\tunknown\t[2001:db8::7]:6667\n",
         {"00000000-0000-4000-8000-000000000001", "00000000-0000-4000-8000-000000000002"},
         ""},
        {"what the decoder tolerates",
         fileOf({kTolerated}),
         0,
         "2027-01-15T09:59:00+02:00\tKnown dangerous destination\tunknown\tbad.example\n",
         {"00000000-0000-4000-8000-000000000003"},
         ""},
        {"no event file", std::nullopt, 0, "", {}, "no events recorded yet\n"},
        {"an empty array", "[]", 0, "", {}, "no events recorded yet\n"},
        {"not JSON", "[{", 1, "", {}, "is not a valid event file"},
        {"an element without a host",
         fileOf({kPhishing, eventJson("00000000-0000-4000-8000-000000000009", 1, R"("reason":"unusualPort")")}),
         1,
         "",
         {},
         "is not a valid event file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed first so that a case without a file does not see the previous case's file.
        std::filesystem::remove(directory.path() / kEventFileName);
        if (c.file) {
            writeEventFile(*c.file);
        }
        const CommandRun text = run({});
        EXPECT_EQ(text.status, c.status);
        EXPECT_EQ(text.out, c.text);
        // An empty expected err is found at position 0 in any text, so the next check is what
        // requires err to be empty.
        EXPECT_NE(text.err.find(c.err), std::string::npos) << text.err;
        EXPECT_EQ(text.err.empty(), c.err.empty());

        const CommandRun json = run({"--json"});
        EXPECT_EQ(json.status, c.status);
        std::vector<std::string> ids;
        std::istringstream lines(json.out);
        // Each --json line is a separate JSON document; parse throws, and the test fails, if an
        // event spans lines.
        for (std::string line; std::getline(lines, line);) {
            ids.push_back(nlohmann::json::parse(line).at("id").get<std::string>());
        }
        EXPECT_EQ(ids, c.jsonIds);
        EXPECT_EQ(json.err, text.err);
    }
}

TEST_F(EventsCommandTest, JsonLinesCarryTheEventAndItsTimeInBothForms)
{
    writeEventFile(fileOf({kTolerated, kPhishing}));
    const CommandRun json = run({"--json"});
    ASSERT_EQ(json.status, 0);
    std::istringstream lines(json.out);
    std::string first;
    std::string second;
    std::getline(lines, first);
    std::getline(lines, second);
    // unixTime and timestamp carry the same instant in Unix and reference seconds, and the escaped
    // slashes of the file come out unescaped.
    EXPECT_EQ(nlohmann::json::parse(first), nlohmann::json::parse(R"({
        "id":"00000000-0000-4000-8000-000000000001","time":"2027-01-15T09:50:00+02:00","unixTime":1799999400,
        "timestamp":821692200,"host":"www.paypa1.com","appIdentifier":"/usr/bin/curl","decision":"observed",
        "reason":"scamGuardian","reasonTitle":"Possible phishing website","port":443})"));
    // Absent members stay absent, as in the event file; tolerated ones are filled.
    EXPECT_EQ(nlohmann::json::parse(second), nlohmann::json::parse(R"({
        "id":"00000000-0000-4000-8000-000000000003","time":"2027-01-15T09:59:00+02:00","unixTime":1799999940,
        "timestamp":821692740,"host":"bad.example","decision":"blocked","reason":"blocklist",
        "reasonTitle":"Known dangerous destination"})"));
}

TEST_F(EventsCommandTest, FiltersBySinceReasonAndApplication)
{
    writeEventFile(fileOf({kTolerated, kUncommonPort, kPhishing}));
    // Returns the number at the end of each printed id; substr(24) keeps the last twelve digits of
    // the 36-character id.
    const auto idsOf = [&](std::vector<std::string> arguments) {
        arguments.push_back("--json");
        const CommandRun result = run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<int> ids;
        std::istringstream lines(result.out);
        for (std::string line; std::getline(lines, line);) {
            ids.push_back(std::stoi(nlohmann::json::parse(line).at("id").get<std::string>().substr(24)));
        }
        return ids;
    };
    EXPECT_EQ(idsOf({}), (std::vector<int>{1, 2, 3}));
    // With the clock at 10:00 local, 6m means 09:54, which drops event 1 at 09:50. 5m means 09:55
    // and still keeps event 2, which is stamped exactly then, so the bound is inclusive.
    EXPECT_EQ(idsOf({"--since", "6m"}), (std::vector<int>{2, 3}));
    EXPECT_EQ(idsOf({"--since=5m"}), (std::vector<int>{2, 3}));
    EXPECT_EQ(idsOf({"--since", "2027-01-15T09:56:00+02:00"}), (std::vector<int>{3}));
    // A time without an offset is read in the context's zone, so 09:50 is 07:50Z and includes
    // event 1 at exactly that instant.
    EXPECT_EQ(idsOf({"--since", "2027-01-15T09:50"}), (std::vector<int>{1, 2, 3}));  // local time, +02:00
    EXPECT_EQ(idsOf({"--since", "2027-01-16"}), (std::vector<int>{}));
    EXPECT_EQ(idsOf({"--reason", "unusualPort"}), (std::vector<int>{2}));
    // Repeated --reason values widen the filter: an event passes if it has any one of them.
    EXPECT_EQ(idsOf({"--reason", "unusualPort", "--reason", "scamGuardian"}), (std::vector<int>{1, 2}));
    EXPECT_EQ(idsOf({"--app", "curl"}), (std::vector<int>{1}));
    // unknown matches events without an application, both the absent one of event 2 and the null
    // one of event 3.
    EXPECT_EQ(idsOf({"--app", "unknown"}), (std::vector<int>{2, 3}));
    // Different filters combine: only event 3 is both unknown and within the last two minutes.
    EXPECT_EQ(idsOf({"--app", "unknown", "--since", "2m"}), (std::vector<int>{3}));
}

TEST_F(EventsCommandTest, AlignsAndColoursOnlyOnATerminal)
{
    writeEventFile(fileOf({kUncommonPort, kPhishing}));
    // On a terminal, each column is padded to its widest cell plus two spaces, and titles are
    // coloured by reason: bold red for the phishing title, yellow for the uncommon port. The
    // escape codes do not count toward the width, since 25 characters plus 9 spaces match 32 plus
    // 2.
    const CommandRun terminal = run({}, /*terminal=*/true);
    EXPECT_EQ(terminal.out,
              "2027-01-15T09:50:00+02:00  \033[1;31mPossible phishing website\033[0m         /usr/bin/curl  "
              "www.paypa1.com:443\n"
              "2027-01-15T09:55:00+02:00  \033[33mConnection used an uncommon port\033[0m  unknown        "
              "[2001:db8::7]:6667\n");
    const CommandRun noColor = run({}, /*terminal=*/true, /*noColor=*/true);
    EXPECT_EQ(noColor.out,
              "2027-01-15T09:50:00+02:00  Possible phishing website         /usr/bin/curl  www.paypa1.com:443\n"
              "2027-01-15T09:55:00+02:00  Connection used an uncommon port  unknown        [2001:db8::7]:6667\n");
    const CommandRun pipe = run({}, /*terminal=*/false);
    EXPECT_EQ(pipe.out.find('\033'), std::string::npos);
}

TEST_F(EventsCommandTest, ShowsControlCharactersOfTheFileAsEscapes)
{
    // The JSON escapes in the file decode to an escape character and a C1 control in the stored
    // strings, which must not reach the terminal raw.
    writeEventFile(fileOf({eventJson("00000000-0000-4000-8000-000000000004", 1,
                                     R"("host":"evil\u001b[2J.example","appIdentifier":"app\u009b31m\ttab",)"
                                     R"("reason":"unusualPort","port":1)")}));
    const CommandRun terminal = run({}, /*terminal=*/true, /*noColor=*/true);
    // Without a reasonTitle the reason name is shown; the C1 control appears as its two UTF-8
    // bytes and the tab as \x09.
    EXPECT_EQ(terminal.out,
              "2027-01-15T09:59:00+02:00  unusualPort  app\\xC2\\x9B31m\\x09tab  "
              "evil\\x1B[2J.example:1\n");
}

TEST_F(EventsCommandTest, AnswersHelpAndRefusesBadArguments)
{
    // Help goes to standard output with status 0; each refused argument list gives status 2, no
    // standard output and the usage line on standard error.
    const CommandRun help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--follow"), std::string::npos);
    EXPECT_EQ(help.err, "");

    // Refused are an unknown option, options missing their value, a reason that is not a known
    // name, an unreadable --since, a value given to --json, a positional argument and an empty
    // data directory.
    const std::vector<std::vector<std::string>> refused = {
        {"--bogus"},    {"--reason"}, {"--reason", "phishing"}, {"--since", "yesterday"}, {"--since"}, {"--app"},
        {"--json=yes"}, {"stray"},    {"--data-dir", ""},
    };
    for (const auto& arguments : refused) {
        const CommandRun result = run(arguments);
        EXPECT_EQ(result.status, 2) << arguments.front();
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: varnel-netfilter events"), std::string::npos);
    }
}

// An output stream that a follower thread writes while the test reads it.
class SharedText : public std::streambuf {
public:
    // Returns a copy taken under the lock, so the test reads a consistent snapshot while the
    // follower may still be writing.
    std::string text() const
    {
        std::lock_guard lock(mutex_);
        return text_;
    }

    // Waits until `pattern` has appeared `count` times (at most five seconds).
    bool waitFor(const std::string& pattern, std::size_t count = 1)
    {
        std::unique_lock lock(mutex_);
        // wait_for holds the lock while it checks the predicate and wakes on each write's
        // notify_all; it returns false if five seconds pass without enough matches.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return occurrences(pattern) >= count; });
    }

    std::size_t occurrences(const std::string& pattern) const
    {
        std::size_t found = 0;
        // Counts overlapping matches by restarting one character after each hit. It reads text_
        // without locking, so it relies on the caller holding mutex_, as waitFor does, or on the
        // writer having stopped.
        for (auto at = text_.find(pattern); at != std::string::npos; at = text_.find(pattern, at + 1)) {
            ++found;
        }
        return found;
    }

protected:
    // Single characters written by the stream arrive here and go through xsputn, so every write
    // takes the same locked path and notifies waiters; eof is returned unchanged.
    int overflow(int c) override
    {
        if (c != traits_type::eof()) {
            const char ch = static_cast<char>(c);
            xsputn(&ch, 1);
        }
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        {
            std::lock_guard lock(mutex_);
            text_.append(s, static_cast<std::size_t>(n));
        }
        changed_.notify_all();
        return n;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
};

NetworkBlockEvent makeEvent(const std::string& host, double unixTime)
{
    return test::sampleEvent(host, unixTime, "unusualPort", "Connection used an uncommon port", 6667);
}

TEST_F(EventsCommandTest, FollowPrintsEachNewEventOnceAsTheStoreReplacesTheFile)
{
    // The store already holds one event before following starts, so the first wait checks that
    // existing events are printed.
    NetworkBlockEventStore store(directory.path());
    store.append(makeEvent("before.example", kNow - 60));

    SharedText out;
    SharedText err;
    std::ostream outStream(&out);
    std::ostream errStream(&err);
    CommandContext context{outStream, errStream, clock, kZone, false, false};
    EventsOptions options;
    options.dataDirectory = directory.path();
    options.follow = true;
    // The eventfd is the stop signal: writing an 8-byte value to it below is what ends the
    // follower, after which runEvents returns 0.
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    int status = -1;
    // status is written by the thread and read only after join, which orders the two accesses.
    std::thread follower([&] { status = runEvents(options, context, stop); });

    ASSERT_TRUE(out.waitFor("before.example"));
    store.append(makeEvent("first.example", kNow));
    ASSERT_TRUE(out.waitFor("first.example"));
    store.append(makeEvent("second.example", kNow + 1));
    ASSERT_TRUE(out.waitFor("second.example"));
    // The same finding again within the store's window replaces the old
    // entry with a new one: a new event, printed once more.
    store.append(makeEvent("first.example", kNow + 2));
    // A count of 2 waits for the second printing of the same host instead of matching the first
    // one again.
    ASSERT_TRUE(out.waitFor("first.example", 2));

    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    follower.join();
    ::close(stop);
    EXPECT_EQ(status, 0);
    const std::string text = out.text();
    EXPECT_EQ(out.occurrences("before.example"), 1u);
    EXPECT_EQ(out.occurrences("second.example"), 1u);
    // Four lines: before, first, second and the repeated first. No event was printed twice because
    // the store replaced the file.
    EXPECT_EQ(out.occurrences("\n"), 4u) << text;
    EXPECT_EQ(err.text(), "");
}

TEST_F(EventsCommandTest, FollowWaitsForAFileThatDoesNotExistYet)
{
    SharedText out;
    SharedText err;
    std::ostream outStream(&out);
    std::ostream errStream(&err);
    CommandContext context{outStream, errStream, clock, kZone, false, false};
    EventsOptions options;
    options.dataDirectory = directory.path();
    options.follow = true;
    options.json = true;
    const int stop = ::eventfd(0, EFD_CLOEXEC);
    int status = -1;
    std::thread follower([&] { status = runEvents(options, context, stop); });

    // With no event file yet, the follower reports this on standard error and keeps waiting
    // instead of returning.
    ASSERT_TRUE(err.waitFor("no events recorded yet"));
    NetworkBlockEventStore(directory.path()).append(makeEvent("late.example", kNow));
    ASSERT_TRUE(out.waitFor("late.example"));

    const std::uint64_t one = 1;
    ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    follower.join();
    ::close(stop);
    EXPECT_EQ(status, 0);
    // The whole output parses as one JSON document, so the late event is the only line printed.
    EXPECT_EQ(nlohmann::json::parse(out.text()).at("host"), "late.example");
}

TEST_F(EventsCommandTest, FollowFailsClearlyWithoutTheDirectory)
{
    std::ostringstream out;
    std::ostringstream err;
    CommandContext context{out, err, clock, kZone, false, false};
    EventsOptions options;
    options.dataDirectory = directory.path() / "missing";
    options.follow = true;
    // The missing directory makes runEvents return 1 with a cannot-watch message rather than wait,
    // so -1 is passed as the stop descriptor.
    EXPECT_EQ(runEvents(options, context, -1), 1);
    EXPECT_NE(err.str().find("cannot watch"), std::string::npos);
}

}  // namespace
}  // namespace varnel
