/*
 * Scans the numeric entries of the process table in ascending pid order, leaving out this process,
 * and returns a PidfdProcess for each one whose executable lies in a bundle with the requested
 * identifier. For each pid a pidfd is opened before the exe link is read, and the process must
 * still be running after that read, so a match belongs to the process the pidfd holds. Each
 * bundle's Info.plist is read once per call, and its verdict is cached by path. The processes
 * returned are marked as not this process's children, so they are never reaped.
 */
#include "ProcessTableApplications.h"

#include "PidfdProcess.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <poll.h>
#include <unistd.h>
#include <vector>

namespace varnel::uninstaller {

namespace {

std::optional<QString> executableOf(const QString& procRoot, pid_t pid)
{
    const QByteArray link =
        QFile::encodeName(procRoot + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe"));
    char target[4096];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    // A length that fills the whole buffer may be truncated, so it is rejected; readlink adds no
    // terminator, which is why the length is passed explicitly.
    if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
        return std::nullopt;
    }
    return QFile::decodeName(QByteArray(target, static_cast<qsizetype>(length)));
}

// The nearest folder named "*.app" above `executable`.
std::optional<QString> enclosingBundle(const QString& executable)
{
    QString folder = executable;
    for (;;) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        // Unlike bundlePathOfExecutable, this does not check that the folder exists, and it gives
        // no value when no "*.app" folder is found.
        if (slash <= 0) {
            return std::nullopt;
        }
        folder = folder.left(slash);
        if (folder.endsWith(QStringLiteral(".app"))) {
            return folder;
        }
    }
}

bool stillRunning(int pidfd)
{
    pollfd entry{pidfd, POLLIN, 0};
    // With a zero timeout, poll returns 0 while the pidfd is not readable, meaning the process has
    // not ended; an error return of -1 counts as not running.
    return ::poll(&entry, 1, 0) == 0;
}

}  // namespace

ProcessTableApplications::ProcessTableApplications(const BundleReader& bundles, QString scope, QString procRoot)
    : bundles_(bundles), scope_(QDir::cleanPath(scope)), procRoot_(std::move(procRoot))
{
    // An empty scope means no limit, so scope_ is kept empty for it, whatever cleaning produced.
    if (scope.isEmpty()) {
        scope_.clear();
    }
}

RunningApplicationList ProcessTableApplications::runningApplications(const QString& bundleIdentifier) const
{
    std::vector<pid_t> pids;
    for (const QString& name : QDir(procRoot_).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const pid_t pid = static_cast<pid_t>(name.toInt(&numeric));
        // Entries such as "self" fail toInt and are skipped, and this process is left out so it is
        // never found or signalled.
        if (numeric && pid > 0 && pid != ::getpid()) {
            pids.push_back(pid);
        }
    }
    std::sort(pids.begin(), pids.end());

    QHash<QString, bool> bundleMatches;
    RunningApplicationList found;
    for (const pid_t pid : pids) {
        // The pidfd comes first: once the executable is known to belong to
        // the process it holds, later signals cannot reach a stranger.
        UniqueFd pidfd = PidfdProcess::open(pid);
        if (!pidfd.valid()) {
            continue;
        }
        const std::optional<QString> executable = executableOf(procRoot_, pid);
        // The kernel appends " (deleted)" to the exe link of a process whose executable file was
        // removed; that path no longer names a file on disk, so the process is skipped.
        if (!executable || executable->endsWith(QStringLiteral(" (deleted)"))) {
            continue;
        }
        // The added slash keeps a scope of "/srv/demo" from matching "/srv/demo2/...".
        if (!scope_.isEmpty() && !executable->startsWith(scope_ + QLatin1Char('/'))) {
            continue;
        }
        const std::optional<QString> bundle = enclosingBundle(*executable);
        if (!bundle) {
            continue;
        }
        // Several processes from one bundle cost a single openBundle, because the verdict is
        // stored under the bundle path.
        auto match = bundleMatches.find(*bundle);
        if (match == bundleMatches.end()) {
            const auto info = bundles_.openBundle(*bundle);
            match = bundleMatches.insert(*bundle, info && info->identifier == bundleIdentifier);
        }
        // The executable was read from the pid; it belongs to the pidfd's
        // process only if that process had not ended by then.
        if (*match && stillRunning(pidfd.get())) {
            // The pidfd moves into the PidfdProcess, which is marked as not a child, so it never
            // calls waitpid on this pid.
            found.push_back(std::make_unique<PidfdProcess>(pid, std::move(pidfd), false));
        }
    }
    return found;
}

}  // namespace varnel::uninstaller
