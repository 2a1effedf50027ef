/*
 * Drives UninstallModel against FakePlatform, whose fake clock, sleeper, launcher, script runner,
 * bundle table, registry and trace file let runs end without real processes or waiting. A run
 * moves from the introduction through closing the application, removing protection and deleting
 * data, then reaches the summary. Removing protection means launching the application in
 * maintenance mode and waiting for its JSON receipt; deleting data means running one authorized
 * purge script. Each step is written to the trace file and echoed to output. A failing step stops
 * the run where it is and puts the description followed by the trace into failure(). Single steps
 * are also awaited directly through QCoro::waitFor.
 */
#include "engine/PurgeScript.h"
#include "engine/UninstallModel.h"
#include "support/FakePlatform.h"
#include "support/TestWorld.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;
using Phase = UninstallModel::Phase;

namespace {

// The text of varnelNotFound, kept as a string so the expected failure texts can be assembled from
// it.
const QString notFound = QStringLiteral("Varnel.app could not be found. Run this uninstaller from inside Varnel.app.");
// What the model reports whenever no usable receipt comes back: none was written, the one written
// is not a JSON object, or the process ends first.
const QString noResult =
    QStringLiteral("Varnel could not safely prepare for removal:\nVarnel did not return a removal result.");

class UninstallModelTest : public ::testing::Test {
protected:
    // Every test begins with the application installed; tests that need it absent clear the bundle
    // table afterwards.
    UninstallModelTest() { fake.installApplication(); }

    // Made on first use, so a test can arrange the fake before the model is built from
    // fake.platform(). Later calls return the same model, so state carries across runs within one
    // test.
    UninstallModel& model()
    {
        if (!model_) {
            model_ = std::make_unique<UninstallModel>(fake.platform());
        }
        return *model_;
    }

    // Starts a run and serves the event loop until it has ended.
    void runToEnd()
    {
        UninstallModel& m = model();
        m.startUninstall();
        // startUninstall only schedules the run, so the event loop must be served for it to
        // progress. A failed ASSERT here returns from this helper, not from the calling test.
        ASSERT_TRUE(serveEventsUntil([&] { return !m.isRunning(); }));
    }

    template <typename T>
    T await(QCoro::Task<T> task)
    {
        return QCoro::waitFor(std::move(task));
    }

    QString traceText() const
    {
        QFile file(fake.tracePath());
        // An empty text when the trace file cannot be opened, as before the first run writes it.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    TemporaryFolder folder;
    FakePlatform fake{folder.qpath()};
    std::unique_ptr<UninstallModel> model_;
};

// The fourteen trace lines of a clean run: nothing is running, the maintenance process writes a
// receipt without failures and exits, and the purge succeeds. The termination pass appears twice,
// once before the launch and again after the receipt.
QStringList successfulTrace(const QString& receipt)
{
    return {
        QStringLiteral("Uninstall requested"),
        QStringLiteral("Located Varnel at /Applications/Varnel.app"),
        QStringLiteral("Using removal receipt ") + receipt,
        QStringLiteral("Found 0 running Varnel process(es)"),
        QStringLiteral("Varnel terminated normally"),
        QStringLiteral("Launched Varnel maintenance process pid 4000"),
        QStringLiteral("Removal receipt appeared"),
        QStringLiteral("Parsed removal receipt with 0 failure(s)"),
        QStringLiteral("Varnel returned a successful protection-removal result"),
        QStringLiteral("Found 0 running Varnel process(es)"),
        QStringLiteral("Varnel terminated normally"),
        QStringLiteral("Confirmed Varnel is no longer running"),
        QStringLiteral("Authorized purge completed"),
        QStringLiteral("Uninstallation complete; closing the uninstaller"),
    };
}

}  // namespace

// Before any run, the model sits at the first phase with no progress, no flags and no failure.
TEST_F(UninstallModelTest, StartsIdle)
{
    UninstallModel& m = model();
    EXPECT_EQ(m.phase(), Phase::introduction);
    EXPECT_EQ(m.status(), QStringLiteral("Ready to completely remove Varnel."));
    EXPECT_EQ(m.progress(), 0.0);
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.completed());
    EXPECT_FALSE(m.restartRequired());
    EXPECT_FALSE(m.failure());
}

// Raw values 0 through 4 map one to one onto allPhases and onto the titles; anything outside that
// range, such as 5 or -1, gives no phase.
TEST_F(UninstallModelTest, PhasesHaveTitlesInRawValueOrder)
{
    const char* titles[] = {"Introduction", "Close Varnel", "Remove protection", "Delete data", "Summary"};
    for (int raw = 0; raw < 5; ++raw) {
        const auto phase = UninstallModel::phaseFromRawValue(raw);
        ASSERT_TRUE(phase);
        EXPECT_EQ(static_cast<int>(*phase), raw);
        EXPECT_EQ(*phase, UninstallModel::allPhases[static_cast<size_t>(raw)]);
        EXPECT_EQ(UninstallModel::title(*phase).toStdString(), titles[raw]);
    }
    EXPECT_FALSE(UninstallModel::phaseFromRawValue(5));
    EXPECT_FALSE(UninstallModel::phaseFromRawValue(-1));
}

// Starting only schedules the run: isRunning is true at once, but nothing is traced until the
// event loop is served, so the trace file does not exist yet.
TEST_F(UninstallModelTest, StartReturnsBeforeTheRunBegins)
{
    model().startUninstall();
    EXPECT_TRUE(model().isRunning());
    EXPECT_FALSE(QFile::exists(fake.tracePath()));
    ASSERT_TRUE(serveEventsUntil([&] { return !model().isRunning(); }));
}

// The connected handlers record each signal as it fires. The vectors therefore show one phase, one
// progress value and one status per step after the introduction, in step order, and the purge runs
// exactly one script.
TEST_F(UninstallModelTest, SuccessfulRunShowsEachStepWithItsTextAndProgress)
{
    fake.answerWithReceipt(R"({"failures":[]})");
    std::vector<Phase> phases;
    std::vector<double> progress;
    QStringList statuses;
    UninstallModel& m = model();
    QObject::connect(&m, &UninstallModel::phaseChanged, [&] { phases.push_back(m.phase()); });
    QObject::connect(&m, &UninstallModel::progressChanged, [&] { progress.push_back(m.progress()); });
    QObject::connect(&m, &UninstallModel::statusChanged, [&] { statuses.append(m.status()); });

    runToEnd();

    EXPECT_EQ(phases,
              (std::vector<Phase>{Phase::closeVarnel, Phase::removeProtection, Phase::deleteData, Phase::summary}));
    EXPECT_EQ(progress, (std::vector<double>{0.15, 0.35, 0.62, 1.0}));
    EXPECT_EQ(statuses, (QStringList{
                            QStringLiteral("Asking Varnel to stop its background monitors\u2026"),
                            QStringLiteral("Removing the Network Filter and background registrations\u2026"),
                            QStringLiteral("Deleting Varnel data, quarantine, logs, settings, and the app\u2026"),
                            QStringLiteral("Varnel was completely removed. You can now install it as a new app."),
                        }));
    EXPECT_TRUE(m.completed());
    EXPECT_FALSE(m.isRunning());
    EXPECT_FALSE(m.failure());
    EXPECT_EQ(fake.scripts.scripts.size(), 1u);
}

// Every trace message goes to output with a fixed prefix and a line break, and to the file with a
// timestamp from the fake clock and an [Uninstaller] tag.
TEST_F(UninstallModelTest, SuccessfulRunTracesEveryStepInOrderAndEchoesIt)
{
    fake.answerWithReceipt(R"({"failures":[]})");
    runToEnd();

    const QStringList expected = successfulTrace(fake.receiptPath());
    EXPECT_EQ(fake.traceMessages(), expected);
    QString echo;
    for (const QString& message : expected) {
        echo += QStringLiteral("[Varnel Uninstaller] ") + message + QLatin1Char('\n');
    }
    EXPECT_EQ(QString::fromUtf8(fake.output.text), echo);
    EXPECT_TRUE(traceText().startsWith(QStringLiteral("2025-01-31T09:15:02Z [Uninstaller] Uninstall requested\n")));
}

// The handler notes the fake time when completion is announced. Termination must be requested
// exactly 2000 ms later, and that 2000 ms is the last pause the sleeper took.
TEST_F(UninstallModelTest, TerminationIsRequestedTwoSecondsAfterCompletion)
{
    fake.answerWithReceipt(R"({})");
    qint64 completedAt = -1;
    QObject::connect(&model(), &UninstallModel::completedChanged, [&] { completedAt = fake.time.now(); });
    runToEnd();

    ASSERT_EQ(fake.terminator.requests.size(), 1u);
    EXPECT_EQ(fake.terminator.requests.front() - completedAt, 2000);
    EXPECT_EQ(fake.sleeper.pauses.back(), 2000);
}

TEST_F(UninstallModelTest, EveryAssignmentIsAnnouncedBeforeItHappensEvenWithoutChange)
{
    // An empty receipt object counts as a success with no failures and no restart.
    fake.answerWithReceipt(R"({})");
    UninstallModel& m = model();
    int announcements = 0;
    std::vector<Phase> phaseAtAnnouncement;
    QObject::connect(&m, &UninstallModel::objectWillChange, [&] {
        ++announcements;
        phaseAtAnnouncement.push_back(m.phase());
    });
    // Counted apart from the announcements: the successful run assigns failure once, to clear it
    // at the start, and never sets it.
    QSignalSpy failureChanges(&m, &UninstallModel::failureChanged);

    // There are seventeen announcements in all; the first two are isRunning and failure, so index
    // 2 is the first phase assignment.
    runToEnd();

    // isRunning and failure at the start; six in the double step; three at
    // the delete step; the receipt's restart flag; five at the end.
    EXPECT_EQ(announcements, 2 + 6 + 3 + 1 + 5);
    // The announcement of the first phase change still sees the old phase.
    EXPECT_EQ(phaseAtAnnouncement.at(2), Phase::introduction);
    // Clearing an absent failure is an assignment too.
    EXPECT_EQ(failureChanges.count(), 1);
}

// A receipt asking for a restart still completes the run, but the closing status tells the user to
// restart.
TEST_F(UninstallModelTest, ReceiptAskingForARestartChangesTheClosingStatus)
{
    fake.answerWithReceipt(R"({"failures":[],"restartRequired":true})");
    runToEnd();

    EXPECT_TRUE(model().restartRequired());
    EXPECT_EQ(model().status(),
              QStringLiteral("Varnel was removed. Restart your Mac to finish removing its system extensions."));
}

// Without bundles the application cannot be located, so the run fails before leaving the
// introduction. There is no progress and no termination request, and the failure is made of the
// description, a blank line, a Debug trace heading and the trace's two lines.
TEST_F(UninstallModelTest, FailureToLocateLeavesTheIntroductionAndShowsTheTwoTraceLines)
{
    fake.bundles.bundles.clear();
    runToEnd();

    UninstallModel& m = model();
    EXPECT_EQ(m.phase(), Phase::introduction);
    EXPECT_EQ(m.progress(), 0.0);
    EXPECT_FALSE(m.completed());
    EXPECT_EQ(m.status(), QStringLiteral("Uninstallation stopped before completion."));
    ASSERT_TRUE(m.failure());
    EXPECT_EQ(*m.failure(), notFound +
                                QStringLiteral("\n\nDebug trace:\n"
                                               "2025-01-31T09:15:02Z [Uninstaller] Uninstall requested\n"
                                               "2025-01-31T09:15:02Z [Uninstaller] Stopped with error: ") +
                                notFound);
    EXPECT_TRUE(fake.terminator.requests.empty());
}

// Each case gets its own folder and FakePlatform, so no trace, receipt or script carries over.
// Every case must end with the stopped status, the description as the last trace entry, no receipt
// file left behind and no termination request. The phase and progress show how far the run got.
TEST_F(UninstallModelTest, EachFailingStepStopsTheRunWithItsMessageAndTrace)
{
    const QString receipt = QStringLiteral("RECEIPT");
    const struct Case {
        const char* name;
        std::function<void(FakePlatform&)> arrange;
        QString description;
        Phase phase;
        double progress;
        QStringList traceTail;  // the last lines of the trace, before "Stopped with error: "
    } cases[] = {
        {"receipt lists failures",
         [](FakePlatform& f) { f.answerWithReceipt(R"({"failures":["Network filter","Login item"]})"); },
         QStringLiteral("Varnel could not safely prepare for removal:\nNetwork filter\nLogin item"),
         Phase::removeProtection,
         0.35,
         {QStringLiteral("Removal receipt appeared"), QStringLiteral("Parsed removal receipt with 2 failure(s)")}},
        {"receipt is not an object",
         [](FakePlatform& f) { f.answerWithReceipt("[]"); },
         noResult,
         Phase::removeProtection,
         0.35,
         {QStringLiteral("Removal receipt appeared")}},
        {"maintenance process exits without a receipt",
         [](FakePlatform& f) {
             // The maintenance process ends 150 ms after launch without writing a receipt.
             f.launcher.onLaunch = [&f](FakeProcessState& p, const QStringList&) {
                 f.time.after(150, [&p] { p.terminated = true; });
             };
         },
         noResult,
         Phase::removeProtection,
         0.35,
         {QStringLiteral("Maintenance process terminated before receipt was observed")}},
        {"launcher refuses",
         [](FakePlatform& f) { f.launcher.error = QStringLiteral("Varnel is damaged."); },
         QStringLiteral("Varnel is damaged."),
         Phase::removeProtection,
         0.35,
         {QStringLiteral("Varnel terminated normally")}},
        {"registered bundle is not Varnel",
         [](FakePlatform& f) {
             // The uninstaller lies outside any bundle, so the registry's path is used, and that
             // bundle carries another identifier. The error shows only at the delete step, after
             // protection was removed, so the located bundle is validated just before the purge.
             f.bundles.bundles.clear();
             f.bundles.mainBundle = QStringLiteral("/opt/Varnel Uninstaller.app");
             f.registry.registered = QStringLiteral("/Applications/Other.app");
             f.bundles.bundles.insert(QStringLiteral("/Applications/Other.app"),
                                      BundleInfo{QStringLiteral("com.example.other"), {}});
             f.answerWithReceipt("{}");
         },
         QStringLiteral("The selected app is not a valid copy of Varnel."),
         Phase::deleteData,
         0.62,
         {QStringLiteral("Confirmed Varnel is no longer running")}},
        {"approval refused with a text",
         [](FakePlatform& f) {
             f.answerWithReceipt("{}");
             // The runner's error text comes back after the fixed lead-in, with its trailing line
             // break removed.
             f.scripts.result = {true, {}, 127, "Error executing command as another user: Not authorized\n"};
         },
         QStringLiteral("The authorized removal failed:\nError executing command as another user: Not authorized"),
         Phase::deleteData,
         0.62,
         {QStringLiteral("Confirmed Varnel is no longer running")}},
        {"approval cancelled silently",
         [](FakePlatform& f) {
             f.answerWithReceipt("{}");
             // A message of only whitespace counts as no message, and the description falls back
             // to a cancelled approval.
             f.scripts.result = {true, {}, 1, " \n"};
         },
         QStringLiteral("The authorized removal failed:\nAdministrator approval was cancelled."),
         Phase::deleteData,
         0.62,
         {QStringLiteral("Confirmed Varnel is no longer running")}},
        {"runner cannot start",
         [](FakePlatform& f) {
             f.answerWithReceipt("{}");
             // When the runner cannot start at all, its own text is the whole description, with no
             // lead-in.
             f.scripts.result = {false, QStringLiteral("/usr/bin/pkexec could not be started: No such file"), -1, {}};
         },
         QStringLiteral("/usr/bin/pkexec could not be started: No such file"),
         Phase::deleteData,
         0.62,
         {QStringLiteral("Confirmed Varnel is no longer running")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder caseFolder;
        FakePlatform f(caseFolder.qpath());
        f.installApplication();
        c.arrange(f);
        UninstallModel m(f.platform());
        m.startUninstall();
        ASSERT_TRUE(serveEventsUntil([&] { return !m.isRunning(); }));

        EXPECT_EQ(m.phase(), c.phase);
        EXPECT_EQ(m.progress(), c.progress);
        EXPECT_FALSE(m.completed());
        EXPECT_EQ(m.status(), QStringLiteral("Uninstallation stopped before completion."));
        // The last trace line carries the description, line breaks and all.
        QFile trace(f.tracePath());
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(trace.readAll());
        EXPECT_TRUE(
            text.endsWith(QStringLiteral(" [Uninstaller] Stopped with error: ") + c.description + QLatin1Char('\n')));
        const QStringList messages = f.traceMessages();
        // A description with n line breaks fills n + 1 trace messages, so the expected tail sits
        // that far before the end. For example, the two-failure receipt case has two line breaks
        // and skips three messages.
        const qsizetype descriptionLines = c.description.count(QLatin1Char('\n')) + 1;
        ASSERT_GE(messages.size(), c.traceTail.size() + descriptionLines);
        EXPECT_EQ(messages.mid(messages.size() - descriptionLines - c.traceTail.size(), c.traceTail.size()),
                  c.traceTail);
        ASSERT_TRUE(m.failure());
        // trimmed drops the file's final line break, so failure() is the description, a blank
        // line, the heading and the whole trace.
        EXPECT_EQ(*m.failure(), c.description + QStringLiteral("\n\nDebug trace:\n") + text.trimmed());
        EXPECT_FALSE(QFile::exists(f.receiptPath()));
        EXPECT_TRUE(f.terminator.requests.empty());
        // Only a failure at the delete step can have run a purge script.
        if (c.phase != Phase::deleteData) {
            EXPECT_TRUE(f.scripts.scripts.empty());
        }
    }
}

TEST_F(UninstallModelTest, SecondRunAfterAFailureStartsWithAnEmptyTrace)
{
    // The first run fails to locate the application. The application is then installed again and
    // the receipt lists a failure, so the second run fails differently, and nothing from the first
    // run may appear in its trace or failure.
    fake.bundles.bundles.clear();
    runToEnd();
    ASSERT_TRUE(model().failure());

    fake.installApplication();
    fake.answerWithReceipt(R"({"failures":["Filter"]})");
    QSignalSpy failureChanges(&model(), &UninstallModel::failureChanged);
    runToEnd();

    const QStringList messages = fake.traceMessages();
    EXPECT_EQ(messages.count(QStringLiteral("Uninstall requested")), 1);
    EXPECT_FALSE(messages.contains(QStringLiteral("Stopped with error: ") + notFound));
    ASSERT_TRUE(model().failure());
    EXPECT_FALSE(model().failure()->contains(notFound));
    EXPECT_TRUE(model().failure()->startsWith(QStringLiteral("Varnel could not safely prepare for removal:\nFilter")));
    // The failure was cleared when the second run started.
    EXPECT_EQ(failureChanges.count(), 2);
}

TEST_F(UninstallModelTest, SecondStartDuringARunIsIgnored)
{
    fake.answerWithReceipt("{}");
    UninstallModel& m = model();
    // Restarting from inside phaseChanged and starting twice in a row must both be ignored while a
    // run is going, leaving one traced request, one launch and one script.
    QObject::connect(&m, &UninstallModel::phaseChanged, [&] { m.startUninstall(); });
    m.startUninstall();
    m.startUninstall();
    ASSERT_TRUE(serveEventsUntil([&] { return !m.isRunning(); }));
    serveEventsUntil([] { return true; });

    EXPECT_EQ(fake.traceMessages().count(QStringLiteral("Uninstall requested")), 1);
    EXPECT_EQ(fake.launcher.launches.size(), 1u);
    EXPECT_EQ(fake.scripts.scripts.size(), 1u);
}

// The bundle around the uninstaller is tried before the registry, with . and .. resolved first. An
// uninstaller outside any bundle falls back to the registered path, which is also cleaned. The
// identifier must match exactly, case included, and with no match anywhere the result is
// varnelNotFound.
TEST_F(UninstallModelTest, LocatesTheBundleAroundTheUninstallerBeforeAskingTheRegistry)
{
    const BundleInfo varnel{QStringLiteral("com.tevanor.varnel"), {}};
    const struct {
        const char* name;
        QString mainBundle;
        QHash<QString, BundleInfo> bundles;
        std::optional<QString> registered;
        std::optional<QString> expected;
    } cases[] = {
        {"inside wins over registry",
         "/Apps/Varnel.app/Contents/Resources/Varnel Uninstaller.app",
         {{"/Apps/Varnel.app", varnel}},
         QStringLiteral("/Applications/Varnel.app"),
         QStringLiteral("/Apps/Varnel.app")},
        {"dots are standardized first",
         "/Apps/Varnel.app/Contents/./Resources/x/../Varnel Uninstaller.app",
         {{"/Apps/Varnel.app", varnel}},
         std::nullopt,
         QStringLiteral("/Apps/Varnel.app")},
        {"copy on the desktop uses the registry",
         "/home/ana/Desktop/Varnel Uninstaller.app",
         {},
         QStringLiteral("/Applications/./Varnel.app"),
         QStringLiteral("/Applications/Varnel.app")},
        {"identifier differing in case is rejected",
         "/Apps/Varnel.app/Contents/Resources/Varnel Uninstaller.app",
         {{"/Apps/Varnel.app", BundleInfo{QStringLiteral("com.Tevanor.varnel"), {}}}},
         std::nullopt,
         std::nullopt},
        {"nothing anywhere", "/usr/bin/varnel-uninstaller", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.bundles.mainBundle = c.mainBundle;
        fake.bundles.bundles = c.bundles;
        fake.registry.registered = c.registered;
        const auto located = model().locateApplication();
        if (c.expected) {
            ASSERT_TRUE(std::holds_alternative<QString>(located));
            EXPECT_EQ(std::get<QString>(located), *c.expected);
        } else {
            ASSERT_TRUE(std::holds_alternative<UninstallError>(located));
            EXPECT_EQ(std::get<UninstallError>(located), UninstallError::varnelNotFound());
        }
    }
}

// The installed application validates with no error. A bundle without an identifier, one with the
// identifier in capitals, and a path missing from the table each give invalidVarnelApplication.
TEST_F(UninstallModelTest, ValidationNeedsTheExactIdentifier)
{
    fake.bundles.bundles.insert(QStringLiteral("/plain"), BundleInfo{});
    fake.bundles.bundles.insert(QStringLiteral("/upper"), BundleInfo{QStringLiteral("COM.TEVANOR.VARNEL"), {}});
    EXPECT_FALSE(model().validateApplicationBundle(QStringLiteral("/Applications/Varnel.app")));
    for (const char* path : {"/plain", "/upper", "/missing"}) {
        EXPECT_EQ(model().validateApplicationBundle(QString::fromUtf8(path)),
                  UninstallError::invalidVarnelApplication())
            << path;
    }
}

// With nothing running, the pass returns no error after asking for the application's bundle
// identifier, and it never pauses.
TEST_F(UninstallModelTest, TerminationWithNothingRunningDoesNotPause)
{
    EXPECT_FALSE(await(model().terminateRunningApplication()));
    EXPECT_EQ(fake.traceMessages(), (QStringList{QStringLiteral("Found 0 running Varnel process(es)"),
                                                 QStringLiteral("Varnel terminated normally")}));
    EXPECT_TRUE(fake.sleeper.pauses.empty());
    EXPECT_EQ(fake.running.askedIdentifiers.front(), QStringLiteral("com.tevanor.varnel"));
}

// One instance quits by itself at 700 ms; the other has to end on its request, since the pass
// finishes at 700 ms. Each gets one polite request and neither is forced.
TEST_F(UninstallModelTest, InstancesThatQuitWithinASecondGetOneRequestEach)
{
    auto first = fake.running.add(311, false);
    auto second = fake.running.add(422, true);
    fake.time.at(700, [&] { first->terminated = true; });

    EXPECT_FALSE(await(model().terminateRunningApplication()));

    EXPECT_EQ(fake.traceMessages(), (QStringList{QStringLiteral("Found 2 running Varnel process(es)"),
                                                 QStringLiteral("Requesting termination of Varnel pid 311"),
                                                 QStringLiteral("Requesting termination of Varnel pid 422"),
                                                 QStringLiteral("Varnel terminated normally")}));
    EXPECT_EQ(first->terminateRequests, 1);
    EXPECT_EQ(first->forceRequests, 0);
    EXPECT_EQ(second->terminateRequests, 1);
    EXPECT_EQ(fake.time.now(), 700);
}

// An instance that ignores the polite request sent at 0 ms is forced at 3000 ms. A last 300 ms
// pause follows, so the clock ends at 3300 ms after 31 pauses.
TEST_F(UninstallModelTest, InstanceThatNeverQuitsIsForcedAfterThreeSeconds)
{
    auto stubborn = fake.running.add(77, false);

    EXPECT_FALSE(await(model().terminateRunningApplication()));

    EXPECT_EQ(fake.traceMessages(), (QStringList{QStringLiteral("Found 1 running Varnel process(es)"),
                                                 QStringLiteral("Requesting termination of Varnel pid 77"),
                                                 QStringLiteral("Force terminating Varnel pid 77"),
                                                 QStringLiteral("Finished Varnel termination pass")}));
    EXPECT_EQ(stubborn->requestTimes, (std::vector<qint64>{0, 3000}));
    EXPECT_EQ(fake.sleeper.pauses.size(), 31u);
    EXPECT_EQ(fake.sleeper.pauses.back(), 300);
    EXPECT_EQ(fake.time.now(), 3300);
}

// A receipt left from an earlier attempt must be gone before launching, or it could be taken for
// this run's answer. The hook checks for it at launch, then ends the process after 50 ms so the
// call fails with noResult. The launch gets the application path plus --prepare-uninstall and
// --result with the receipt path.
TEST_F(UninstallModelTest, HandshakeRemovesAStaleReceiptBeforeTheLaunch)
{
    QFile stale(fake.receiptPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write(R"({"failures":[]})");
    stale.close();
    bool staleAtLaunch = true;
    fake.launcher.onLaunch = [&](FakeProcessState& p, const QStringList&) {
        staleAtLaunch = QFile::exists(fake.receiptPath());
        fake.time.after(50, [&p] { p.terminated = true; });
    };

    const auto error = await(model().prepareForRemoval(QStringLiteral("/Applications/Varnel.app")));

    EXPECT_FALSE(staleAtLaunch);
    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), noResult);
    ASSERT_EQ(fake.launcher.launches.size(), 1u);
    EXPECT_EQ(fake.launcher.launches.front().first, QStringLiteral("/Applications/Varnel.app"));
    EXPECT_EQ(fake.launcher.launches.front().second,
              (QStringList{QStringLiteral("--prepare-uninstall"), QStringLiteral("--result"), fake.receiptPath()}));
}

TEST_F(UninstallModelTest, EarlyExitFailsWithinTheGracePeriod)
{
    // The process ends at 450 ms without a receipt and is already gone when noticed, so it gets no
    // termination request.
    fake.launcher.onLaunch = [&](FakeProcessState& p, const QStringList&) {
        fake.time.after(450, [&p] { p.terminated = true; });
    };
    const auto error = await(model().prepareForRemoval(QStringLiteral("/Applications/Varnel.app")));

    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), noResult);
    // Seen at the check after 500 ms, then 200 ms of grace.
    EXPECT_EQ(fake.time.now(), 700);
    EXPECT_EQ(fake.launcher.launched.front()->terminateRequests, 0);
}

TEST_F(UninstallModelTest, ReceiptFromAProcessThatKeepsRunningGetsPoliteThenForcedRequest)
{
    fake.answerWithReceipt(R"({"failures":[]})", 250, true);
    // The receipt-writing hook is wrapped so the process survives a polite request. After the
    // receipt it gets one request at 300 ms and a forced one 3000 ms later, and the receipt file
    // is deleted afterwards.
    fake.launcher.onLaunch = [inner = fake.launcher.onLaunch](FakeProcessState& p, const QStringList& arguments) {
        p.endsOnTerminate = false;
        inner(p, arguments);
    };

    EXPECT_FALSE(await(model().prepareForRemoval(QStringLiteral("/Applications/Varnel.app"))));

    const auto& maintenance = fake.launcher.launched.front();
    EXPECT_EQ(maintenance->terminateRequests, 1);
    EXPECT_EQ(maintenance->forceRequests, 1);
    EXPECT_EQ(maintenance->requestTimes, (std::vector<qint64>{300, 3300}));
    const QStringList messages = fake.traceMessages();
    EXPECT_TRUE(messages.contains(
        QStringLiteral("Maintenance process still running after receipt wait; requesting termination")));
    EXPECT_TRUE(messages.contains(QStringLiteral("Force terminating maintenance process")));
    EXPECT_FALSE(QFile::exists(fake.receiptPath()));
}

// A process that writes its receipt and exits on its own gets no request at all, and its receipt
// is deleted once read.
TEST_F(UninstallModelTest, ProcessThatWritesItsReceiptAndExitsGetsNoRequest)
{
    fake.answerWithReceipt(R"({"failures":[]})");
    EXPECT_FALSE(await(model().prepareForRemoval(QStringLiteral("/Applications/Varnel.app"))));
    EXPECT_EQ(fake.launcher.launched.front()->terminateRequests, 0);
    EXPECT_EQ(fake.launcher.launched.front()->forceRequests, 0);
    EXPECT_FALSE(QFile::exists(fake.receiptPath()));
}

// With no receipt, the process is asked to end after 60000 ms, one minute, and forced 3000 ms
// later, so the call returns at 63000 ms.
TEST_F(UninstallModelTest, NoReceiptWithinAMinuteEndsTheProcessAndFails)
{
    fake.launcher.onLaunch = [](FakeProcessState& p, const QStringList&) { p.endsOnTerminate = false; };

    const auto error = await(model().prepareForRemoval(QStringLiteral("/Applications/Varnel.app")));

    ASSERT_TRUE(error);
    EXPECT_EQ(describe(*error), noResult);
    EXPECT_EQ(fake.launcher.launched.front()->requestTimes, (std::vector<qint64>{60000, 63000}));
    EXPECT_EQ(fake.time.now(), 63000);
    EXPECT_FALSE(QFile::exists(fake.receiptPath()));
}

// All six resets are attempted even though no run yields an exit status. The order is both
// services for the first identifier, SystemPolicyAllFiles before All, then the next identifier.
TEST_F(UninstallModelTest, PrivacyResetsRunSixTimesInOrder)
{
    fake.processes.exitStatus = std::nullopt;  // tccutil missing: every run is skipped
    model().resetPrivacyPermissions();
    const QString tool = QStringLiteral("/usr/bin/tccutil");
    std::vector<QStringList> expected;
    for (const char* identifier :
         {"com.tevanor.varnel", "com.tevanor.varnel.VarnelExtension", "com.tevanor.varnel.VarnelNetFilter"}) {
        for (const char* service : {"SystemPolicyAllFiles", "All"}) {
            expected.push_back(
                {tool, QStringLiteral("reset"), QString::fromUtf8(service), QString::fromUtf8(identifier)});
        }
    }
    EXPECT_EQ(fake.processes.runs, expected);
}

// The script is built from the fake's home folder, layout and main bundle. The uninstaller inside
// the application adds no path, so its name never appears.
TEST_F(UninstallModelTest, PurgeRunsTheScriptForThisHomeAndApplication)
{
    EXPECT_FALSE(await(model().authorizedPurge(QStringLiteral("/Applications/Varnel.app"))));
    const QString application = QStringLiteral("/Applications/Varnel.app");
    const QString expected = purgeScript(
        QStringLiteral("/home/ana"), application,
        removalPaths(QStringLiteral("/home/ana"), application, fake.bundles.mainBundle, fake.layout), fake.layout);
    ASSERT_EQ(fake.scripts.scripts.size(), 1u);
    EXPECT_EQ(fake.scripts.scripts.front(), expected);
    EXPECT_FALSE(expected.contains(QStringLiteral("Varnel Uninstaller.app")));
}

// An uninstaller outside the application is appended right after it, at the end of the rm line.
TEST_F(UninstallModelTest, PurgeOfAnUninstallerOutsideTheApplicationRemovesItToo)
{
    fake.bundles.mainBundle = QStringLiteral("/home/ana/bin/varnel-uninstaller");
    EXPECT_FALSE(await(model().authorizedPurge(QStringLiteral("/Applications/Varnel.app"))));
    ASSERT_EQ(fake.scripts.scripts.size(), 1u);
    EXPECT_TRUE(fake.scripts.scripts.front().contains(
        QStringLiteral(" '/Applications/Varnel.app' '/home/ana/bin/varnel-uninstaller'\n")));
}

TEST_F(UninstallModelTest, TraceWritesMessagesAsTheyAreWithTheTimeOfTheClock)
{
    // Advancing 61750 ms moves the timestamp by 61 seconds, since the fraction is dropped. A
    // message with a line break is written as is, so its second line has no timestamp or prefix.
    fake.time.advance(61750);
    model().trace(QStringLiteral("first"));
    model().trace(QStringLiteral("two\nlines"));
    EXPECT_EQ(traceText(), QStringLiteral("2025-01-31T09:16:03Z [Uninstaller] first\n"
                                          "2025-01-31T09:16:03Z [Uninstaller] two\nlines\n"));
    EXPECT_EQ(QString::fromUtf8(fake.output.text),
              QStringLiteral("[Varnel Uninstaller] first\n[Varnel Uninstaller] two\nlines\n"));
}

TEST_F(UninstallModelTest, ForeignTraceIsNeitherExtendedNorShown)
{
    TemporaryFolder elsewhere;
    const QString canary = elsewhere.qpath() + QStringLiteral("/canary");
    QFile file(canary);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("secret\n");
    file.close();
    // The file manager links the trace path to a file elsewhere. The model must neither append to
    // that file nor read it into failure(), so the failure is the bare description and the linked
    // file keeps its text, while output still gets both messages.
    PlantingFileManager planting(fake.files, fake.tracePath(), [&] { QFile::link(canary, fake.tracePath()); });
    fake.fileManager = &planting;
    fake.bundles.bundles.clear();

    runToEnd();

    ASSERT_TRUE(model().failure());
    EXPECT_EQ(*model().failure(), notFound);
    EXPECT_EQ(QString::fromUtf8(fake.output.text),
              QStringLiteral("[Varnel Uninstaller] Uninstall requested\n[Varnel Uninstaller] Stopped with error: ") +
                  notFound + QLatin1Char('\n'));
    QFile check(canary);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("secret\n"));
}

TEST_F(UninstallModelTest, UnreadableTraceLeavesTheDescriptionAlone)
{
    // A directory sitting where the trace file belongs makes the trace unreadable, so failure()
    // holds only the description.
    ASSERT_TRUE(QDir().mkpath(fake.tracePath()));
    fake.bundles.bundles.clear();
    runToEnd();
    ASSERT_TRUE(model().failure());
    EXPECT_EQ(*model().failure(), notFound);
}
