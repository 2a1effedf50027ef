/*
 * Launches real bundles and checks that the executable named in Info.plist is started with exactly
 * the given arguments. Bundles without an executable key, with a missing executable, or with no
 * bundle at all must give fixed error texts and no process.
 */
#include "platform/linux/PlistBundleReader.h"
#include "platform/linux/SpawnApplicationLauncher.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

TEST(SpawnApplicationLauncherTest, StartsTheBundleExecutableWithExactlyTheArguments)
{
    TemporaryFolder world;
    const auto varnel = world.path() / "Varnel.app";
    makeBundle(varnel, "com.tevanor.varnel");
    const PlistBundleReader bundles(QStringLiteral("/usr/bin/varnel-uninstaller"));
    SpawnApplicationLauncher launcher(bundles);
    const QString receipt = world.qpath() + QStringLiteral("/receipt.json");

    // The fixture writes its receipt to the path after --result and then exits, so both are
    // checked below.
    LaunchOutcome outcome = QCoro::waitFor(
        launcher.openApplication(QString::fromStdString(varnel.string()),
                                 {QStringLiteral("--prepare-uninstall"), QStringLiteral("--result"), receipt}));

    ASSERT_TRUE(outcome.application) << outcome.errorDescription.toStdString();
    EXPECT_GT(outcome.application->processIdentifier(), 0);
    ASSERT_TRUE(serveEventsUntil([&] { return outcome.application->isTerminated(); }));
    // argc=3 shows that nothing was added to the three arguments passed.
    EXPECT_NE(fixtureLog(varnel).find("argc=3 args= --prepare-uninstall --result " + receipt.toStdString() + "\n"),
              std::string::npos);
    EXPECT_EQ(readFile(receipt.toStdString()), R"({"failures":[],"restartRequired":false})");
}

TEST(SpawnApplicationLauncherTest, DamagedBundlesGiveTheLaunchersOwnText)
{
    TemporaryFolder world;
    makeBundle(world.path() / "NoExecutableKey.app", "com.tevanor.varnel", "", false);
    makeBundle(world.path() / "MissingExecutable.app", "com.tevanor.varnel", "Varnel", false);
    const PlistBundleReader bundles(QStringLiteral("/usr/bin/varnel-uninstaller"));
    SpawnApplicationLauncher launcher(bundles);

    // A missing executable key and an absent bundle share the "damaged or incomplete" text. A
    // named but missing executable reports the system error instead.
    const struct {
        const char* bundle;
        const char* text;
    } cases[] = {
        {"NoExecutableKey.app",
         "The application “NoExecutableKey.app” can’t be opened because it is damaged or incomplete."},
        {"MissingExecutable.app",
         "The application “MissingExecutable.app” could not be launched: No such file or directory"},
        {"Absent.app", "The application “Absent.app” can’t be opened because it is damaged or incomplete."},
    };
    for (const auto& c : cases) {
        LaunchOutcome outcome =
            QCoro::waitFor(launcher.openApplication(world.qpath() + "/" + c.bundle, {QStringLiteral("--x")}));
        EXPECT_FALSE(outcome.application) << c.bundle;
        EXPECT_EQ(outcome.errorDescription.toStdString(), c.text);
    }
}
