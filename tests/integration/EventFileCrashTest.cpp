// Kills the real varnel-netfilter with SIGKILL while a replay writes events,
// at many random moments, and checks what each kill leaves: the event file as
// it was or as it became, never empty, cut short or undecodable, and no
// temporary file once the program has started again.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "events/NetworkBlockEvent.h"
#include "platform/DataDirectory.h"
#include "platform/TimeBase.h"
#include "support/TestSupport.h"

namespace varnel {
namespace {

const std::string binary = VARNEL_NETFILTER_BINARY;

constexpr int kKills = 200;
// Enough for the file to reach its cap of 500 after a few runs, so that the
// kills hit both a growing and a full file.
constexpr int kFlowsPerRun = 60;
// Replay clock starts this far apart, so that no event of one run is a
// repeat of an event of another.
constexpr double kRunSpacing = 1e6;
constexpr double kFirstStart = 1.8e9;

class EventFileCrashTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each flow gives a port finding on a host of its own; the advance
        // lets the next finding of the same (unknown) application through
        // the observation throttle.
        std::string flows;
        for (int i = 0; i < kFlowsPerRun; ++i) {
            flows += R"({"type":"flow","remoteHostname":"host-)" + std::to_string(i) +
                     R"(.example","remoteEndpoint":{"host":"192.0.2.1","port":4444}})"
                     "\n";
            flows += R"({"type":"advance","seconds":301})"
                     "\n";
        }
        test::writeFile(flowFile(), flows);
        test::writeFile(emptyFlowFile(), "");
    }

    std::filesystem::path dataDirectory() const { return directory.path() / "data"; }
    std::filesystem::path eventFile() const { return dataDirectory() / kEventFileName; }
    std::filesystem::path flowFile() const { return directory.path() / "flows.jsonl"; }
    std::filesystem::path emptyFlowFile() const { return directory.path() / "empty.jsonl"; }

    std::vector<std::string> replayArguments(const std::filesystem::path& flows, double start) const
    {
        return {binary,        "replay",
                "--data-dir",  dataDirectory().string(),
                "--start",     std::to_string(static_cast<long long>(start)),
                flows.string()};
    }

    // Starts a replay with its output thrown away; returns its process id.
    pid_t startReplay(double start) const
    {
        const auto argv = replayArguments(flowFile(), start);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd : {0, 1, 2}) {
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        }
        pid_t pid = -1;
        return test::spawnProgram(argv, actions, pid) == 0 ? pid : -1;
    }

    // The events of the file, none when there is no file; nothing when the
    // file does not decode.
    std::optional<std::vector<NetworkBlockEvent>> storedEvents() const
    {
        if (!std::filesystem::exists(eventFile())) {
            return std::vector<NetworkBlockEvent>{};
        }
        return decodeEventArray(test::readFile(eventFile()));
    }

    std::vector<std::string> temporaries() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dataDirectory())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".network-block-events.json.")) {
                names.push_back(name);
            }
        }
        return names;
    }

    test::TemporaryDirectory directory;
};

// True when `after` is `before` with zero or more newer events put in front
// and the oldest dropped beyond the cap: what any number of whole appends of
// new findings makes of a file, and nothing else.
bool isBeforeWithNewerEventsInFront(const std::vector<NetworkBlockEvent>& before,
                                    const std::vector<NetworkBlockEvent>& after, double runStart)
{
    std::size_t added = 0;
    while (added < after.size() && after[added].timestamp >= runStart) {
        ++added;
    }
    const std::size_t kept = std::min(before.size(), after.size() - added);
    if (after.size() - added != kept) {
        return false;
    }
    if (kept < before.size() && after.size() != 500) {
        return false;  // older events dropped though the file is not full
    }
    return std::equal(after.begin() + static_cast<std::ptrdiff_t>(added), after.end(), before.begin());
}

TEST_F(EventFileCrashTest, KilledWriterLeavesTheFileWholeAndTheNextStartRemovesItsTemporary)
{
    // How long one whole run takes in this build: the kills are spread over it.
    const auto calibrationStart = std::chrono::steady_clock::now();
    const auto calibration = test::runProgram(replayArguments(flowFile(), kFirstStart));
    const auto runLength = std::chrono::steady_clock::now() - calibrationStart;
    ASSERT_EQ(calibration.exitStatus, 0) << calibration.err;
    ASSERT_NE(calibration.out.find("events written: " + std::to_string(kFlowsPerRun) + "\n"), std::string::npos)
        << calibration.out;
    const auto runMicroseconds = std::chrono::duration_cast<std::chrono::microseconds>(runLength).count();

    std::mt19937 random(20261216);
    std::uniform_int_distribution<long long> killAfter(0, runMicroseconds);
    int killsThatLeftATemporary = 0;
    std::size_t eventsAtLastKill = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        const auto before = storedEvents();
        ASSERT_TRUE(before);
        const double start = kFirstStart + (kill + 1) * kRunSpacing;
        const pid_t pid = startReplay(start);
        ASSERT_GT(pid, 0);
        // A random moment of the run: not a time window of the program
        // under test, only where in its work the kill lands.
        std::this_thread::sleep_for(std::chrono::microseconds(killAfter(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0) {
        }

        const auto after = storedEvents();
        ASSERT_TRUE(after) << "the event file does not decode";
        EXPECT_TRUE(isBeforeWithNewerEventsInFront(*before, *after, referenceSecondsFromUnix(start)));
        EXPECT_GE(after->size(), before->size());
        eventsAtLastKill = after->size();
        const auto left = temporaries();
        if (!left.empty()) {
            ++killsThatLeftATemporary;
        }

        // The next start removes what the killed writer left, and changes
        // nothing else.
        const auto restart = test::runProgram(replayArguments(emptyFlowFile(), start + kRunSpacing / 2));
        EXPECT_EQ(restart.exitStatus, 0) << restart.err;
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
        EXPECT_EQ(storedEvents(), after);
    }
    std::cout << "kills: " << kKills << ", of which " << killsThatLeftATemporary
              << " left a temporary file; events in the file after the last kill: " << eventsAtLastKill << "\n";
    RecordProperty("kills", kKills);
    RecordProperty("killsThatLeftATemporary", killsThatLeftATemporary);
}

}  // namespace
}  // namespace varnel
