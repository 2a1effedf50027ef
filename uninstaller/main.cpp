// Entry of varnel-uninstaller: the window by default, or one removal without
// a window (--headless --yes).

#include "cli/CommandLine.h"
#include "cli/HeadlessUninstall.h"
#include "engine/UninstallModel.h"
#include "platform/QtApplicationTerminator.h"
#include "platform/Sleeper.h"
#include "platform/TextOutput.h"
#include "platform/linux/LinuxUninstallPlatform.h"
#include "ui/VarnelUninstallerApp.h"

#include <QApplication>

#include <QCoreApplication>
#include <cstdio>

using namespace varnel::uninstaller;

namespace {

// Runs one removal without a window and returns its exit status, with error text going to standard
// error.
int runHeadless(int argc, char** argv, const CommandLine& line)
{
    // The application must exist before applicationFilePath() is read on the next line.
    QCoreApplication application(argc, argv);
    LinuxUninstallPlatform system(
        {QCoreApplication::applicationFilePath(), line.systemRoot, line.withoutElevation, {}});
    // The sleeper and terminator are declared before the model, which holds references to them
    // through the platform, so they are destroyed after it.
    TimerSleeper sleeper;
    QtApplicationTerminator terminator;
    UninstallModel model(system.platform(sleeper, terminator));
    StreamOutput errors(stderr);
    return runHeadlessUninstall(model, application, errors);
}

int runWindow(int argc, char** argv, const CommandLine& line)
{
    // Widgets need a QApplication, unlike the headless path.
    QApplication application(argc, argv);
    LinuxUninstallPlatform system(
        {QCoreApplication::applicationFilePath(), line.systemRoot, line.withoutElevation, {}});
    TimerSleeper sleeper;
    QtApplicationTerminator terminator;
    VarnelUninstallerApp uninstaller(system.platform(sleeper, terminator));
    uninstaller.show();
    return application.exec();
}

}  // namespace

int main(int argc, char** argv)
{
    // argv[0], the program's own path, is left out of the parsed arguments.
    const CommandLine line = CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    if (!line.error.isEmpty()) {
        std::fprintf(stderr, "varnel-uninstaller: %s\n\n%s", qPrintable(line.error), qPrintable(CommandLine::usage()));
        // Every misuse of the options exits with status 2, while --help exits with 0.
        return 2;
    }
    if (line.help) {
        std::fputs(qPrintable(CommandLine::usage()), stdout);
        return 0;
    }
    if (line.headless) {
        // A headless run asks no one, so --yes must confirm the removal explicitly.
        if (!line.yes) {
            std::fputs(
                "varnel-uninstaller: --headless removes Varnel without asking anyone; "
                "add --yes to confirm the removal.\n",
                stderr);
            return 2;
        }
        return runHeadless(argc, argv, line);
    }
    // The window asks for confirmation itself, so --yes without --headless is rejected rather than
    // ignored.
    if (line.yes) {
        std::fputs("varnel-uninstaller: --yes only goes with --headless; the window asks for itself.\n", stderr);
        return 2;
    }
    return runWindow(argc, argv, line);
}
