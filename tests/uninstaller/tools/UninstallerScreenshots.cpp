// Grabs the real uninstaller window in each of its states (idle,
// confirmation, running, failed, completed) into PNG files, driving it with
// the fake platform of the tests. Run on the offscreen platform by
// scripts/uninstaller-screenshots.sh.

#include "support/FakePlatform.h"
#include "support/GateSleeper.h"
#include "support/TestWorld.h"
#include "ui/VarnelUninstallerApp.h"

#include <QApplication>
#include <QPainter>
#include <QTest>
#include <cstdio>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

// Only warns, so the remaining screenshots are still taken.
void waitUntilExposed(QWidget* window)
{
    if (!QTest::qWaitForWindowExposed(window)) {
        std::fprintf(stderr, "warning: %s was not exposed\n", qPrintable(window->objectName()));
    }
}

// Each state gets a fresh Scene; `folder` comes before `fake` because the fake platform's
// constructor uses its path.
struct Scene {
    TemporaryFolder folder;
    FakePlatform fake{folder.qpath(), QStringLiteral("/home/ana")};
    GateSleeper gate;
    std::unique_ptr<UninstallerWindow> window;

    Scene()
    {
        fake.installApplication();
        fake.answerWithReceipt(R"({"failures":[]})");
    }
    UninstallerWindow& show()
    {
        // The window takes fake.platform() only here, so a sleeper swapped in before show() is the
        // one the run uses.
        window = std::make_unique<UninstallerWindow>(fake.platform());
        window->show();
        waitUntilExposed(window.get());
        return *window;
    }
    void runToEnd()
    {
        window->view().model().startUninstall();
        // Serves events until the run ends, bounded by serveEventsUntil's 30 seconds.
        serveEventsUntil([&] { return !window->view().model().isRunning(); });
    }
};

bool save(const QImage& image, const QString& folder, const char* state)
{
    // One file per state, e.g. "uninstaller-idle.png" in the output folder.
    const QString path = folder + QStringLiteral("/uninstaller-%1.png").arg(QString::fromUtf8(state));
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

QImage grab(QWidget& window)
{
    serveEventsUntil([] { return true; });
    return window.grab().toImage();
}

// The dialog is a window of its own: draw it over the dimmed main window,
// where a window manager would put it.
QImage grabWithDialog(QWidget& window, QWidget& dialog)
{
    QImage image = grab(window);
    const QImage sheet = dialog.grab().toImage();
    QPainter painter(&image);
    painter.fillRect(image.rect(), QColor(0, 0, 0, 70));
    // Centred across the width and 40 pixels from the top: a 600-pixel window with a 400-pixel
    // dialog puts it at x 100.
    const QPoint at((image.width() - sheet.width()) / 2, 40);
    // A translucent shadow offset by (2, 3) is painted before the dialog so it shows only below
    // and to the right.
    painter.fillRect(QRect(at + QPoint(2, 3), sheet.size()), QColor(0, 0, 0, 60));
    painter.drawImage(at, sheet);
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    bool written = true;

    {
        Scene scene;
        // save runs before the `&&`, so every state is still written after an earlier one failed.
        written = save(grab(scene.show()), folder, "idle") && written;
    }
    {
        Scene scene;
        UninstallerWindow& window = scene.show();
        window.view().requestConfirmation();
        QWidget* dialog = window.view().confirmationDialog();
        waitUntilExposed(dialog);
        written = save(grabWithDialog(window, *dialog), folder, "confirmation") && written;
    }
    {
        Scene scene;
        // Set before show() so the window's model pauses on the gate.
        scene.fake.sleeperInUse = &scene.gate;
        UninstallerWindow& window = scene.show();
        window.view().model().startUninstall();
        // Waits until the run is held at a pause, so the grab shows it under way; the gate is then
        // opened and the run finished before the Scene goes away.
        serveEventsUntil([&] { return scene.gate.waiting > 0; });
        written = save(grab(window), folder, "running") && written;
        scene.gate.open();
        serveEventsUntil([&] { return !window.view().model().isRunning(); });
    }
    {
        Scene scene;
        // A receipt listing one failure, so the run ends in the failed state.
        scene.fake.answerWithReceipt(R"({"failures":["The Network Filter could not be switched off."]})");
        UninstallerWindow& window = scene.show();
        scene.runToEnd();
        written = save(grab(window), folder, "failed") && written;
    }
    {
        Scene scene;
        UninstallerWindow& window = scene.show();
        scene.runToEnd();
        written = save(grab(window), folder, "completed") && written;
    }
    // Exits with 1 if any image could not be written.
    return written ? 0 : 1;
}
