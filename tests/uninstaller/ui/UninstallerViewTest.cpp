/*
 * Drives the uninstaller window through its idle, running, failed and completed states against a
 * fake platform, and checks what each state shows and how keys and buttons behave. The checked
 * parts are the header and status texts, icon symbols and tints, the sidebar phase icons, the
 * visible buttons, the busy indicator, the failure text, window sizes and palette colours. Widgets
 * are looked up by object name, so every name used here has to stay on the view. The fixture
 * builds the window lazily on first use. A test can therefore change the receipt, the sleeper or
 * the script hook on the fake before its first call to window(), model() or a helper.
 */
#include "support/FakePlatform.h"
#include "support/GateSleeper.h"
#include "support/TestWorld.h"
#include "ui/VarnelUninstallerApp.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

// Compares a label's "symbol" and "tint" properties, so icon expectations hold without rendering
// anything.
struct IconState {
    std::string symbol;
    std::string tint;
    bool operator==(const IconState&) const = default;
};

// Lets gtest print a mismatching icon as symbol/tint, for example "circle/secondary".
void PrintTo(const IconState& icon, std::ostream* out)
{
    *out << icon.symbol << "/" << icon.tint;
}

// The three sidebar icon states: a finished phase, the current phase, and a phase still ahead.
const IconState done{"checkmark.circle.fill", "accent"};
const IconState current{"circle.fill", "accent"};
const IconState later{"circle", "secondary"};

class UninstallerViewTest : public ::testing::Test {
protected:
    UninstallerViewTest()
    {
        // Every test starts with an installed application that answers with a receipt listing no
        // failures; a test can override the receipt before the run starts.
        fake.installApplication();
        fake.answerWithReceipt(R"({"failures":[]})");
    }

    UninstallerWindow& window()
    {
        if (!window_) {
            // Built once per test on the fake's platform, so fake settings made before this point
            // are the ones the window sees.
            window_ = std::make_unique<UninstallerWindow>(fake.platform());
            window_->show();
            // Keyboard shortcuts reach the active window only.
            window_->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
        }
        return *window_;
    }
    UninstallerView& view() { return window().view(); }
    UninstallModel& model() { return view().model(); }

    // Searches the whole window tree by object name; when nothing matches, the expectation reports
    // the name and the null pointer is still returned to the caller.
    template <typename T = QWidget>
    T* find(const char* name)
    {
        T* widget = window().findChild<T*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    std::string text(const char* name) { return find<QLabel>(name)->text().toStdString(); }
    IconState icon(QWidget* label)
    {
        return {label->property("symbol").toString().toStdString(), label->property("tint").toString().toStdString()};
    }
    // Reads the icons of rows phaseRow0 to phaseRow4 from top to bottom, the same order as the
    // five phase titles checked in the idle test.
    std::vector<IconState> sidebar()
    {
        std::vector<IconState> icons;
        for (int row = 0; row < 5; ++row) {
            icons.push_back(icon(find(qPrintable(QStringLiteral("phaseRow%1").arg(row)))->findChild<QLabel*>("icon")));
        }
        return icons;
    }
    // Collects button texts in the fixed order cancel, uninstall, close, so an expectation such as
    // {"Cancel", "Uninstall…"} checks order as well as presence.
    std::vector<std::string> visibleButtons()
    {
        std::vector<std::string> names;
        for (const char* name : {"cancelButton", "uninstallButton", "closeButton"}) {
            if (find<QPushButton>(name)->isVisible()) {
                names.push_back(find<QPushButton>(name)->text().toStdString());
            }
        }
        return names;
    }
    // Starts a run and serves events until the model reports that it is no longer running, whether
    // the run completed or failed.
    void runToEnd()
    {
        model().startUninstall();
        ASSERT_TRUE(serveEventsUntil([&] { return !model().isRunning(); }));
    }

    struct Row {
        std::string header;
        std::string statusTitle;
        IconState statusIcon;
        std::string footer;
        std::vector<std::string> buttons;
        bool busy;
    };
    // Besides the fixed texts, this ties the status label and the progress bar to the model; the
    // bar holds progress in thousandths, so 0.35 must show as 350 and 1.0 as 1000.
    void expectRow(const Row& row)
    {
        EXPECT_EQ(text("headerTitle"), row.header);
        EXPECT_EQ(text("statusTitle"), row.statusTitle);
        EXPECT_EQ(icon(find("statusIcon")), row.statusIcon);
        EXPECT_EQ(text("footerNote"), row.footer);
        EXPECT_EQ(visibleButtons(), row.buttons);
        EXPECT_EQ(find("busyIndicator")->isVisible(), row.busy);
        EXPECT_EQ(text("statusText"), model().status().toStdString());
        EXPECT_EQ(find<QProgressBar>("progressBar")->value(), qRound(model().progress() * 1000));
    }

    // Declared before the fake so the folder exists when the fake is built; members are destroyed
    // in reverse order, so window_ goes before the fake and the fake before the folder.
    TemporaryFolder folder;
    FakePlatform fake{folder.qpath()};
    std::unique_ptr<UninstallerWindow> window_;
};

// The footer for every state except completion, which has its own text.
const std::string approval = "Administrator approval is required.";

}  // namespace

TEST_F(UninstallerViewTest, IdleStateOffersCancelAndUninstall)
{
    expectRow({"Varnel Uninstaller",
               "Uninstall Varnel",
               {"trash", "accent"},
               approval,
               {"Cancel", "Uninstall\u2026"},
               false});
    // Before any run, the introduction is current and the other four phases lie ahead.
    EXPECT_EQ(sidebar(), (std::vector<IconState>{current, later, later, later, later}));
    EXPECT_FALSE(find("failureArea")->isVisible());
    EXPECT_EQ(find("brandLabel")->findChild<QLabel*>("title")->text(), QStringLiteral("Varnel"));
    EXPECT_EQ(icon(find("brandLabel")->findChild<QLabel*>("icon")), (IconState{"shield.fill", "accent"}));
    std::vector<std::string> titles;
    for (int row = 0; row < 5; ++row) {
        titles.push_back(
            find(qPrintable(QStringLiteral("phaseRow%1").arg(row)))->findChild<QLabel*>("title")->text().toStdString());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Introduction", "Close Varnel", "Remove protection", "Delete data",
                                                "Summary"}));
}

TEST_F(UninstallerViewTest, RunningStateShowsThePhaseAndNoButtonAtAll)
{
    // The gate holds the run at its first sleeper wait, which the expected row places in the
    // protection-removal phase, so the running screen can be inspected while nothing moves.
    GateSleeper gate;
    fake.sleeperInUse = &gate;
    model().startUninstall();
    ASSERT_TRUE(serveEventsUntil([&] { return gate.waiting > 0; }));

    expectRow({"Uninstalling Varnel", "Remove protection", {"trash", "accent"}, approval, {}, true});
    EXPECT_EQ(sidebar(), (std::vector<IconState>{done, done, current, later, later}));
    // Neither the keyboard nor the window's close button ends a run.
    QTest::keyClick(&window(), Qt::Key_Escape);
    QTest::keyClick(&window(), Qt::Key_Return);
    // While a run is active the window refuses to close and stays visible.
    EXPECT_FALSE(window().close());
    EXPECT_TRUE(window().isVisible());
    EXPECT_TRUE(fake.terminator.requests.empty());
    EXPECT_FALSE(view().confirmed());

    // Opening the gate lets the run finish, so no coroutine is left waiting when the fixture is
    // torn down.
    gate.open();
    ASSERT_TRUE(serveEventsUntil([&] { return !model().isRunning(); }));
}

TEST_F(UninstallerViewTest, DeleteStepChecksTheFirstThreeRows)
{
    std::vector<IconState> duringDelete;
    std::string titleDuringDelete;
    // The hook fires while the purge script runs, so the snapshot catches the delete phase in the
    // middle of the run.
    fake.scripts.onRun = [&] {
        duringDelete = sidebar();
        titleDuringDelete = text("statusTitle");
    };
    runToEnd();
    EXPECT_EQ(duringDelete, (std::vector<IconState>{done, done, done, current, later}));
    EXPECT_EQ(titleDuringDelete, "Delete data");
}

TEST_F(UninstallerViewTest, FailedStateShowsTheSelectableFailureInRed)
{
    // A receipt with one failure stops the run after protection removal; the window falls back to
    // its idle texts and buttons, tints the icon red and leaves the sidebar on the phase that
    // failed.
    fake.answerWithReceipt(R"({"failures":["Network filter is still active"]})");
    runToEnd();

    expectRow(
        {"Varnel Uninstaller", "Uninstall Varnel", {"trash", "red"}, approval, {"Cancel", "Uninstall\u2026"}, false});
    EXPECT_EQ(sidebar(), (std::vector<IconState>{done, done, current, later, later}));
    auto* failure = find<QLabel>("failureText");
    ASSERT_TRUE(find("failureArea")->isVisible());
    EXPECT_EQ(failure->text(), *model().failure());
    // The model appends the trace after this separator, so the label has to show both the
    // description and the trace.
    EXPECT_TRUE(failure->text().contains(QStringLiteral("\n\nDebug trace:\n")));
    EXPECT_TRUE(failure->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_TRUE(failure->textInteractionFlags().testFlag(Qt::TextSelectableByKeyboard));
    // Selects the whole text to prove that it can be copied out as one piece.
    failure->setSelection(0, static_cast<int>(failure->text().size()));
    // A selection reports its line breaks as paragraph separators.
    EXPECT_EQ(failure->selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')), *model().failure());
}

TEST_F(UninstallerViewTest, CompletedStateOffersCloseOnly)
{
    runToEnd();

    expectRow({"Varnel Uninstaller",
               "Uninstallation Complete",
               {"checkmark.circle.fill", "green"},
               "Varnel and its data were removed.",
               {"Close"},
               false});
    // On completion all earlier phases are done and the summary is current.
    EXPECT_EQ(sidebar(), (std::vector<IconState>{done, done, done, done, current}));
    // Escape has nothing to cancel here; Return closes.
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(fake.terminator.requests.size(), 1u);  // the model's own, two seconds after success
    QTest::keyClick(&window(), Qt::Key_Return);
    EXPECT_EQ(fake.terminator.requests.size(), 2u);
}

TEST_F(UninstallerViewTest, ReturnOpensTheConfirmationWithoutStarting)
{
    QTest::keyClick(&window(), Qt::Key_Return);

    EXPECT_TRUE(view().confirmed());
    QMessageBox* dialog = view().confirmationDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Permanently remove Varnel?"));
    EXPECT_TRUE(dialog->text().contains(QStringLiteral("Permanently remove Varnel?")));
    EXPECT_EQ(
        dialog->informativeText(),
        QStringLiteral("This permanently deletes Varnel\u2019s quarantine, security history, settings, baselines, "
                       "and all installed protection components."));
    EXPECT_EQ(dialog->findChild<QPushButton*>("confirmUninstallButton")->text(), QStringLiteral("Uninstall Varnel"));
    EXPECT_EQ(dialog->findChild<QPushButton*>("confirmCancelButton")->text(), QStringLiteral("Cancel"));
    // One round of event serving lets any queued start run, which proves that Return alone starts
    // nothing and launches nothing.
    serveEventsUntil([] { return true; });
    EXPECT_FALSE(model().isRunning());
    EXPECT_TRUE(fake.launcher.launches.empty());

    // Escape cancels the dialog and nothing else.
    QTest::keyClick(dialog, Qt::Key_Escape);
    // Dismissing the dialog clears the confirmed state but leaves the window open and asks for no
    // termination.
    ASSERT_TRUE(serveEventsUntil([&] { return !view().confirmed(); }));
    EXPECT_FALSE(model().isRunning());
    EXPECT_TRUE(fake.terminator.requests.empty());
    EXPECT_TRUE(window().isVisible());
}

TEST_F(UninstallerViewTest, ConfirmingInTheDialogStartsTheRun)
{
    QTest::mouseClick(find<QPushButton>("uninstallButton"), Qt::LeftButton);
    QMessageBox* dialog = view().confirmationDialog();
    ASSERT_NE(dialog, nullptr);
    QTest::mouseClick(dialog->findChild<QPushButton*>("confirmUninstallButton"), Qt::LeftButton);

    // isRunning is true straight after the click because startUninstall sets it before it queues
    // the run.
    EXPECT_TRUE(model().isRunning());
    ASSERT_TRUE(serveEventsUntil([&] { return !view().confirmed() && !model().isRunning(); }));
    EXPECT_TRUE(model().completed());
}

TEST_F(UninstallerViewTest, EscapeInTheIdleStateQuitsWithoutChanges)
{
    QTest::keyClick(&window(), Qt::Key_Escape);
    EXPECT_EQ(fake.terminator.requests.size(), 1u);
    EXPECT_FALSE(model().isRunning());
    EXPECT_TRUE(fake.launcher.launches.empty());
    // No trace file means runUninstall never began, because its first steps create that file.
    EXPECT_FALSE(QFile::exists(fake.tracePath()));
}

TEST_F(UninstallerViewTest, CancelButtonQuits)
{
    // The cancel button, like Escape in the idle state, asks once for termination.
    QTest::mouseClick(find<QPushButton>("cancelButton"), Qt::LeftButton);
    EXPECT_EQ(fake.terminator.requests.size(), 1u);
}

TEST_F(UninstallerViewTest, WindowHasItsTitleAndSizesAndCannotShrinkBelowTheMinimum)
{
    EXPECT_EQ(window().windowTitle(), QStringLiteral("Varnel Uninstaller"));
    EXPECT_EQ(window().size(), QSize(720, 480));
    EXPECT_EQ(window().minimumSize(), QSize(680, 440));
    // A resize below the minimum is clamped, so both sides stay at least 680 by 440.
    window().resize(400, 300);
    EXPECT_GE(window().width(), 680);
    EXPECT_GE(window().height(), 440);
    EXPECT_EQ(find("sidebar")->width(), 205);
    EXPECT_LE(find("statusText")->maximumWidth(), 390);
    EXPECT_LE(find("failureArea")->maximumWidth(), 430);
    // Idle, the window closes normally.
    EXPECT_TRUE(window().close());
}

TEST_F(UninstallerViewTest, ColoursFollowTheThemesPalette)
{
    // A dark palette with a blue highlight, set on the window so that it reaches every child
    // widget.
    QPalette dark = view().palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 235));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
    window().setPalette(dark);
    serveEventsUntil([] { return true; });

    // Secondary text is derived from the palette's text colour: on this theme it must be light and
    // partly transparent.
    const QColor secondary = find<QLabel>("statusText")->palette().color(QPalette::WindowText);
    EXPECT_GT(secondary.lightnessF(), 0.5);
    EXPECT_LT(secondary.alphaF(), 1.0);
    // The accent-coloured status icon is drawn in the new accent colour.
    const QImage icon = find<QLabel>("statusIcon")->pixmap().toImage();
    // Looks for one fully opaque pixel of exactly the new highlight colour; antialiased edge
    // pixels differ, so a single exact interior pixel is enough.
    bool accentFound = false;
    for (int y = 0; y < icon.height() && !accentFound; ++y) {
        for (int x = 0; x < icon.width() && !accentFound; ++x) {
            const QColor pixel = icon.pixelColor(x, y);
            accentFound = pixel.alpha() == 255 && pixel.rgb() == QColor(10, 132, 255).rgb();
        }
    }
    EXPECT_TRUE(accentFound);
}
