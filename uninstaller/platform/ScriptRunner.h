#pragma once

#include <QByteArray>
#include <QString>

namespace varnel::uninstaller {

struct ScriptRunResult {
    bool started = false;
    QString startErrorDescription;  // why the runner could not be started (without `started`)
    int exitStatus = -1;            // -1 when the runner did not exit normally
    QByteArray standardError;       // everything the runner wrote to its error stream
};

// Runs one shell script, with administrator rights where the implementation
// asks for them, and waits for it to end. The script's standard output is the
// caller's.
class ScriptRunner {
public:
    virtual ~ScriptRunner() = default;
    virtual ScriptRunResult runScript(const QString& script) = 0;
};

}  // namespace varnel::uninstaller
