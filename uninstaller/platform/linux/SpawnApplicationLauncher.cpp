/*
 * Launches a bundle's executable as a child process and returns a PidfdProcess that owns it. The
 * executable name comes from the bundle's Info.plist and must be a plain file name inside
 * Contents/MacOS. The coroutine finishes without suspending, and each failure comes back as a null
 * application with a message naming the bundle folder.
 */
#include "SpawnApplicationLauncher.h"

#include "PidfdProcess.h"
#include "Spawn.h"

#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <cstring>
#include <sys/wait.h>

namespace varnel::uninstaller {

SpawnApplicationLauncher::SpawnApplicationLauncher(const BundleReader& bundles) : bundles_(bundles) {}

QCoro::Task<LaunchOutcome> SpawnApplicationLauncher::openApplication(QString bundlePath, QStringList arguments)
{
    const QString name = QFileInfo(bundlePath).fileName();
    const auto bundle = bundles_.openBundle(bundlePath);
    if (!bundle || !bundle->executableName || bundle->executableName->isEmpty() ||
        bundle->executableName->contains(QLatin1Char('/'))) {
        co_return LaunchOutcome{
            nullptr,
            QStringLiteral("The application “%1” can’t be opened because it is damaged or incomplete.").arg(name)};
    }
    SpawnRequest request;
    request.argv.push_back(
        QFile::encodeName(bundlePath + QStringLiteral("/Contents/MacOS/") + *bundle->executableName).toStdString());
    for (const QString& argument : arguments) {
        request.argv.push_back(argument.toStdString());
    }
    // Standard input and output stay on the null device; only the error stream is shared.
    request.inheritStandardError = true;
    const SpawnResult spawned = spawnProcess(request);
    if (spawned.pid < 0) {
        co_return LaunchOutcome{nullptr, QStringLiteral("The application “%1” could not be launched: %2")
                                             .arg(name, QString::fromLocal8Bit(std::strerror(spawned.error)))};
    }
    // Our unreaped child cannot lose its pid to another process, so this
    // pidfd is its own.
    UniqueFd pidfd = PidfdProcess::open(spawned.pid);
    if (!pidfd.valid()) {
        // errno is saved first, because kill and waitpid below can overwrite it.
        const int error = errno;
        ::kill(spawned.pid, SIGKILL);
        // The child is killed and reaped, so no unheld process or zombie remains when no pidfd
        // could be opened for it.
        waitForExit(spawned.pid);
        co_return LaunchOutcome{nullptr, QStringLiteral("The application “%1” could not be launched: %2")
                                             .arg(name, QString::fromLocal8Bit(std::strerror(error)))};
    }
    // isOwnChild is true, so the PidfdProcess reaps this child when it ends or is destroyed.
    co_return LaunchOutcome{std::make_unique<PidfdProcess>(spawned.pid, std::move(pidfd), true), {}};
}

}  // namespace varnel::uninstaller
