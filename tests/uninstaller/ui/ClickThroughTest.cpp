// A person's removal, clicked through the real window against a test world.
#include "support/RealWorld.h"
#include "ui/VarnelUninstallerApp.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

TEST(ClickThroughTest, ConfirmRunCompleteAndQuitByItself)
{
    // Default scale 20: the run's pauses really last a twentieth of their length.
    RealWorld real;
    // A preferences file in the world's home, so the test can check that the purge removes it.
    writeFile(real.world.home / "Library/Preferences/com.tevanor.varnel.plist", "settings");
    VarnelUninstallerApp app(real.platform());
    UninstallerWindow& window = app.window();
    app.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(window.findChild<QPushButton*>("uninstallButton"), Qt::LeftButton);
    QMessageBox* dialog = window.view().confirmationDialog();
    ASSERT_NE(dialog, nullptr);
    // Confirming the dialog starts the run against the real files.
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmUninstallButton"), Qt::LeftButton);

    UninstallModel& model = window.view().model();
    ASSERT_TRUE(serveEventsUntil([&] { return !model.isRunning(); }));
    // On failure the model's failure text is printed with the assertion.
    ASSERT_TRUE(model.completed()) << model.failure().value_or(QString()).toStdString();
    EXPECT_EQ(window.findChild<QLabel*>("statusTitle")->text(), QStringLiteral("Uninstallation Complete"));
    EXPECT_TRUE(window.findChild<QPushButton*>("closeButton")->isVisible());
    EXPECT_FALSE(std::filesystem::exists(real.world.application));
    EXPECT_FALSE(std::filesystem::exists(real.world.home / "Library/Preferences/com.tevanor.varnel.plist"));

    // It quits by itself, two (run) seconds after it completed.
    EXPECT_EQ(real.terminator.requests, 0);
    // The request follows a 2000 ms pause, which at scale 20 takes about 100 ms of real time, well
    // inside the 30-second limit.
    ASSERT_TRUE(serveEventsUntil([&] { return real.terminator.requests == 1; }));
    // The last recorded pause is the one before quitting, in run time and not real time.
    EXPECT_EQ(real.sleeper.pauses.back(), 2000);
}
