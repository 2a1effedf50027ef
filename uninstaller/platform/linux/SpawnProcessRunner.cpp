/*
 * Runs a program with its arguments to completion, with all three standard streams on the null
 * device, and blocks until it ends. A failed start gives no value; otherwise the result is the
 * exit status, or -1 when the child did not exit normally.
 */
#include "SpawnProcessRunner.h"

#include "Spawn.h"

#include <QFile>

namespace varnel::uninstaller {

std::optional<int> SpawnProcessRunner::runToExit(const QString& program, const QStringList& arguments)
{
    SpawnRequest request;
    request.argv.push_back(QFile::encodeName(program).toStdString());
    for (const QString& argument : arguments) {
        request.argv.push_back(argument.toStdString());
    }
    const SpawnResult spawned = spawnProcess(request);
    if (spawned.pid < 0) {
        return std::nullopt;
    }
    return waitForExit(spawned.pid);
}

}  // namespace varnel::uninstaller
