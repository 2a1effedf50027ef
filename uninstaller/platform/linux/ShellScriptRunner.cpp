/*
 * Runs a shell script as a child process, through pkexec when elevation is asked for, and returns
 * its exit status with up to maxErrorBytes of its error stream. The error stream goes to a
 * close-on-exec pipe; the child receives its copy through dup2 in spawnProcess. The parent closes
 * its write end right after spawning, so the read loop sees end of file once the child and its
 * descendants close it. Standard output is inherited, and standard input is the null device.
 */
#include "ShellScriptRunner.h"

#include "Spawn.h"
#include "UniqueFd.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varnel::uninstaller {

ShellScriptRunner::ShellScriptRunner(Elevation elevation, QString pkexecPath, QString shellPath)
    : elevation_(elevation), pkexecPath_(std::move(pkexecPath)), shellPath_(std::move(shellPath))
{
}

std::vector<std::string> ShellScriptRunner::commandFor(const QString& script) const
{
    std::vector<std::string> argv;
    // pkexec is left out when the effective user is already root; e.g. with
    // Elevation::administrator the command is pkexec, /bin/sh, -c, script, and as root it is just
    // /bin/sh, -c, script.
    if (elevation_ == Elevation::administrator && ::geteuid() != 0) {
        argv.push_back(QFile::encodeName(pkexecPath_).toStdString());
    }
    argv.push_back(QFile::encodeName(shellPath_).toStdString());
    argv.push_back("-c");
    // The script goes to the shell as UTF-8 text, not through encodeName like the paths.
    argv.push_back(script.toStdString());
    return argv;
}

namespace {

ScriptRunResult startFailure(const QString& program, int error)
{
    ScriptRunResult result;
    result.startErrorDescription =
        QStringLiteral("%1 could not be started: %2").arg(program, QString::fromLocal8Bit(std::strerror(error)));
    return result;
}

}  // namespace

ScriptRunResult ShellScriptRunner::runScript(const QString& script)
{
    SpawnRequest request;
    request.argv = commandFor(script);
    // program is argv[0], so start failures name pkexec when elevating and the shell otherwise.
    const QString program = QFile::decodeName(QByteArray::fromStdString(request.argv.front()));

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) {
        return startFailure(program, errno);
    }
    UniqueFd readEnd(pipeEnds[0]);
    UniqueFd writeEnd(pipeEnds[1]);
    request.standardError = writeEnd.get();
    request.inheritStandardOutput = true;
    const SpawnResult spawned = spawnProcess(request);
    // Without closing the parent's copy, read would never see end of file, because a write end
    // would stay open in this process.
    writeEnd.reset();
    if (spawned.pid < 0) {
        return startFailure(program, spawned.error);
    }

    ScriptRunResult result;
    result.started = true;
    // Read to the end before waiting, so a chatty script cannot block on a
    // full pipe.
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(readEnd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        // room falls to 0 once the cap is reached, so later chunks are still read but add nothing;
        // e.g. with 65530 bytes kept and 4096 read, only 6 are added.
        const qsizetype room = maxErrorBytes - result.standardError.size();
        result.standardError.append(buffer, std::min<qsizetype>(room, got));
    }
    // A script ended by a signal gives -1 here, not an exit code.
    result.exitStatus = waitForExit(spawned.pid);
    return result;
}

}  // namespace varnel::uninstaller
