#pragma once

#include "platform/ScriptRunner.h"

#include <string>
#include <vector>

namespace varnel::uninstaller {

// Runs a script with /bin/sh -c. With `Elevation::administrator` it goes
// through pkexec, which asks for an administrator's approval through the
// desktop's polkit agent, unless this process already runs as root. pkexec
// answers a refused or impossible approval with exit status 126 or 127 and a
// text on its error stream.
class ShellScriptRunner final : public ScriptRunner {
public:
    enum class Elevation { administrator, none };

    explicit ShellScriptRunner(Elevation elevation, QString pkexecPath = QStringLiteral("/usr/bin/pkexec"),
                               QString shellPath = QStringLiteral("/bin/sh"));

    ScriptRunResult runScript(const QString& script) override;

    // The command line that runs `script`.
    std::vector<std::string> commandFor(const QString& script) const;

    // Keeps at most this much of the error stream (the rest is read and dropped).
    static constexpr qsizetype maxErrorBytes = 64 * 1024;

private:
    Elevation elevation_;
    QString pkexecPath_;
    QString shellPath_;
};

}  // namespace varnel::uninstaller
