#pragma once

#include "engine/UninstallModel.h"
#include "platform/TextOutput.h"

#include <QCoreApplication>

namespace varnel::uninstaller {

// Runs one removal without a window, serving `application`'s event loop until
// the run has ended. Returns the process's exit status: 0 after a complete
// removal (the model ends the loop itself, after its pause), 1 after a
// failure, whose message goes to `errors`.
int runHeadlessUninstall(UninstallModel& model, QCoreApplication& application, TextOutput& errors);

}  // namespace varnel::uninstaller
