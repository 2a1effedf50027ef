// Ending running copies of the main application: real processes, injected time.
#include "support/RealWorld.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

TEST(TerminationTest, CopiesAreAskedInPidOrderAndTheOneTrappingTheRequestIsForced)
{
    // Time runs only twice as fast here: the willing copy gets a real
    // second and a half to end before the forced requests, even on a busy machine.
    RealWorld real(2);
    const std::string executable = (real.world.application / "Contents/MacOS/VarnelFixture").string();
    std::vector<pid_t> pids = {startProgram({executable}), startProgram({executable, "--ignore-sigterm"})};
    const pid_t trapping = pids[1];
    ASSERT_TRUE(serveEventsUntil([&] {
        const std::string log = fixtureLog(real.world.application);
        return log.find("started") != log.rfind("started");
    }));
    std::sort(pids.begin(), pids.end());
    auto model = real.makeModel();

    EXPECT_FALSE(QCoro::waitFor(model->terminateRunningApplication()));

    EXPECT_EQ(real.traceMessages(),
              (QStringList{QStringLiteral("Found 2 running Varnel process(es)"),
                           QStringLiteral("Requesting termination of Varnel pid ") + QString::number(pids[0]),
                           QStringLiteral("Requesting termination of Varnel pid ") + QString::number(pids[1]),
                           QStringLiteral("Force terminating Varnel pid ") + QString::number(trapping),
                           QStringLiteral("Finished Varnel termination pass")}));
    // The forced request came after the full wait of about three seconds.
    EXPECT_EQ(real.sleeper.pauses, [] {
        std::vector<qint64> expected(30, 100);
        expected.push_back(300);
        return expected;
    }());
    for (const pid_t pid : pids) {
        EXPECT_TRUE(serveEventsUntil([pid] { return childHasEnded(pid); })) << pid;
    }
}

TEST(TerminationTest, CopyThatQuitsWhenAskedEndsTheWaitEarly)
{
    RealWorld real;
    const pid_t pid = startProgram({(real.world.application / "Contents/MacOS/VarnelFixture").string()});
    ASSERT_TRUE(
        serveEventsUntil([&] { return fixtureLog(real.world.application).find("started") != std::string::npos; }));
    // A zombie is not running; reap it as soon as it ends so the next listing misses it.
    auto model = real.makeModel();
    QObject reaper;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, &reaper, [pid] { childHasEnded(pid); });
    timer.start(1);

    EXPECT_FALSE(QCoro::waitFor(model->terminateRunningApplication()));

    const QStringList trace = real.traceMessages();
    EXPECT_EQ(trace.back(), QStringLiteral("Varnel terminated normally"));
    EXPECT_FALSE(trace.join('\n').contains(QStringLiteral("Force terminating")));
    EXPECT_LT(real.sleeper.pauses.size(), 30u);
    EXPECT_TRUE(serveEventsUntil([pid] { return childHasEnded(pid); }));
}
