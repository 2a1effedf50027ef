#pragma once

#include "RunningApplication.h"

#include <QString>
#include <QStringList>
#include <qcoro/qcorotask.h>

namespace varnel::uninstaller {

// The launcher's answer: a handle to the new instance, or the launcher's own
// description of why it could not start one.
struct LaunchOutcome {
    std::unique_ptr<RunningApplication> application;  // set on success
    QString errorDescription;                         // meaningful without an application
};

class ApplicationLauncher {
public:
    virtual ~ApplicationLauncher() = default;

    // Starts a new instance of the bundle's executable with exactly these
    // arguments, even when the application is already running, without
    // bringing it to the front.
    virtual QCoro::Task<LaunchOutcome> openApplication(QString bundlePath, QStringList arguments) = 0;
};

}  // namespace varnel::uninstaller
