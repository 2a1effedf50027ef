#pragma once

#include "platform/ApplicationLauncher.h"
#include "platform/ApplicationRegistry.h"
#include "platform/ApplicationTerminator.h"
#include "platform/BundleReader.h"
#include "platform/ChildProcessRunner.h"
#include "platform/FileManager.h"
#include "platform/RunningApplications.h"
#include "platform/ScriptRunner.h"
#include "platform/Sleeper.h"
#include "platform/SystemLayout.h"
#include "platform/TextOutput.h"
#include "platform/WallClock.h"

namespace varnel::uninstaller {

// Everything of the system the removal run touches. The referenced objects
// belong to the caller and must outlive the model.
struct UninstallPlatform {
    FileManager& fileManager;
    BundleReader& bundles;
    ApplicationRegistry& registry;
    ApplicationLauncher& launcher;
    RunningApplications& runningApplications;
    ChildProcessRunner& processes;
    ScriptRunner& scriptRunner;
    Sleeper& sleeper;
    WallClock& clock;
    TextOutput& output;
    ApplicationTerminator& terminator;
    SystemLayout layout;
};

}  // namespace varnel::uninstaller
