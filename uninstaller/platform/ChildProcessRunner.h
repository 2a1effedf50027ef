#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace varnel::uninstaller {

// Runs helper tools to completion with their output thrown away.
class ChildProcessRunner {
public:
    virtual ~ChildProcessRunner() = default;

    // Starts `program` with `arguments`, its standard output and error on the
    // null device, and waits for it to exit. Nothing when it cannot be
    // started; otherwise its exit status (-1 when it did not exit normally).
    virtual std::optional<int> runToExit(const QString& program, const QStringList& arguments) = 0;
};

}  // namespace varnel::uninstaller
