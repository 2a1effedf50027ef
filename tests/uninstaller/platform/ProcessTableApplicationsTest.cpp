/*
 * Runs real fixture processes from bundles in temporary folders. Checks that the process table
 * lists only copies of the bundle with exactly this identifier under the given folder, in pid
 * order. Also checks that their handles can ask them to end, force them, and report when they have
 * ended. Processes waits for each copy's "started" line before returning, and kills and reaps
 * every copy when it goes out of scope.
 */
#include "platform/linux/PidfdProcess.h"
#include "platform/linux/PlistBundleReader.h"
#include "platform/linux/ProcessTableApplications.h"
#include "support/TestWorld.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

// The search restarts one character after each hit, so overlapping matches count: "aaa" holds "aa"
// twice.
size_t occurrences(const std::string& text, const std::string& word)
{
    size_t count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        ++count;
    }
    return count;
}

// Copies of the fixture, ended and reaped when the test ends whatever happened.
class Processes {
public:
    // Kills and then waits for each copy in turn, so none stays running or as a zombie after a
    // failing test.
    ~Processes()
    {
        for (const pid_t pid : pids_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    pid_t start(const std::filesystem::path& bundle, std::vector<std::string> arguments = {})
    {
        // Counting first makes the wait below end only on a new "started" line, even when earlier
        // copies of the same bundle have already logged.
        const auto before = countStarts(bundle);
        // The executable path goes first, as argv[0].
        arguments.insert(arguments.begin(), (bundle / "Contents/MacOS/VarnelFixture").string());
        const pid_t pid = startProgram(arguments);
        pids_.push_back(pid);
        // Its log line says its SIGTERM handling is in place.
        EXPECT_TRUE(serveEventsUntil([&] { return countStarts(bundle) > before; }));
        return pid;
    }

private:
    static size_t countStarts(const std::filesystem::path& bundle);

    std::vector<pid_t> pids_;
};

// Keeps list order, so comparisons check order as well as membership.
std::vector<pid_t> pidsOf(const RunningApplicationList& list)
{
    std::vector<pid_t> pids;
    for (const auto& application : list) {
        pids.push_back(application->processIdentifier());
    }
    return pids;
}

size_t Processes::countStarts(const std::filesystem::path& bundle)
{
    return occurrences(fixtureLog(bundle), "started");
}

}  // namespace

TEST(ProcessTableApplicationsTest, ListsInstancesOfTheBundleInsideTheScopeInPidOrder)
{
    TemporaryFolder world;
    TemporaryFolder outside;
    const auto varnel = world.path() / "Applications/Varnel.app";
    makeBundle(varnel, "com.tevanor.varnel");
    makeBundle(world.path() / "Applications/Other.app", "com.example.other");
    makeBundle(outside.path() / "Varnel.app", "com.tevanor.varnel");

    Processes processes;
    // Sorted because the listing is expected in pid order.
    std::vector<pid_t> expected = {processes.start(varnel), processes.start(varnel, {"--ignore-sigterm"})};
    std::sort(expected.begin(), expected.end());
    // Copies of another bundle, and of this bundle outside the folder, run but must not be listed.
    processes.start(world.path() / "Applications/Other.app");
    processes.start(outside.path() / "Varnel.app");

    const PlistBundleReader bundles(QStringLiteral("/usr/bin/varnel-uninstaller"));
    const ProcessTableApplications table(bundles, world.qpath());
    EXPECT_EQ(pidsOf(table.runningApplications(QStringLiteral("com.tevanor.varnel"))), expected);
    // An identifier differing only in case lists nothing.
    EXPECT_TRUE(table.runningApplications(QStringLiteral("com.Tevanor.varnel")).empty());
}

TEST(ProcessTableApplicationsTest, PoliteRequestEndsAWillingProcessAndForceEndsAStubbornOne)
{
    TemporaryFolder world;
    const auto varnel = world.path() / "Varnel.app";
    makeBundle(varnel, "com.tevanor.varnel");
    Processes processes;
    const pid_t willing = processes.start(varnel);
    const pid_t stubborn = processes.start(varnel, {"--ignore-sigterm"});

    const PlistBundleReader bundles(QStringLiteral("/usr/bin/varnel-uninstaller"));
    const ProcessTableApplications table(bundles, world.qpath());
    RunningApplicationList running = table.runningApplications(QStringLiteral("com.tevanor.varnel"));
    ASSERT_EQ(running.size(), 2u);
    for (const auto& application : running) {
        EXPECT_FALSE(application->isTerminated());
        application->terminate();
    }
    // Both received the request; only the willing one ends.
    ASSERT_TRUE(serveEventsUntil([&] { return occurrences(fixtureLog(varnel), "SIGTERM") == 2; }));
    // Handles come in pid order, so the willing copy's index depends on which pid is smaller.
    auto& willingHandle = running[willing < stubborn ? 0 : 1];
    auto& stubbornHandle = running[willing < stubborn ? 1 : 0];
    EXPECT_TRUE(serveEventsUntil([&] { return willingHandle->isTerminated(); }));
    EXPECT_FALSE(stubbornHandle->isTerminated());
    // A fresh listing after the willing copy ended holds only the stubborn one.
    EXPECT_EQ(pidsOf(table.runningApplications(QStringLiteral("com.tevanor.varnel"))), std::vector<pid_t>{stubborn});

    stubbornHandle->forceTerminate();
    EXPECT_TRUE(serveEventsUntil([&] { return stubbornHandle->isTerminated(); }));
    EXPECT_TRUE(table.runningApplications(QStringLiteral("com.tevanor.varnel")).empty());
}

TEST(ProcessTableApplicationsTest, HandleOfAnEndedProcessStaysEndedAndSendsNothing)
{
    TemporaryFolder world;
    const auto varnel = world.path() / "Varnel.app";
    makeBundle(varnel, "com.tevanor.varnel");
    const pid_t pid = startProgram({(varnel / "Contents/MacOS/VarnelFixture").string()});
    // The handle is built directly from the pid and a pidfd opened for it.
    PidfdProcess handle(pid, PidfdProcess::open(pid), true);
    ASSERT_TRUE(serveEventsUntil([&] { return fixtureLog(varnel).find("started") != std::string::npos; }));
    handle.forceTerminate();
    ASSERT_TRUE(serveEventsUntil([&] { return handle.isTerminated(); }));

    // Reaped by isTerminated: the pid is free for reuse, and requests through
    // the handle reach nobody.
    EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
    // Requests after the end must reach nothing: the fixture would log "SIGTERM" if one arrived.
    handle.terminate();
    handle.forceTerminate();
    EXPECT_TRUE(handle.isTerminated());
    EXPECT_EQ(fixtureLog(varnel).find("SIGTERM"), std::string::npos);
}
