#pragma once

#include "FolderApplicationRegistry.h"
#include "LinuxFileManager.h"
#include "PlistBundleReader.h"
#include "ProcessTableApplications.h"
#include "ShellScriptRunner.h"
#include "SpawnApplicationLauncher.h"
#include "SpawnProcessRunner.h"
#include "platform/UninstallPlatform.h"
#include "platform/TextOutput.h"
#include "platform/WallClock.h"

namespace varnel::uninstaller {

struct LinuxPlatformSettings {
    // The uninstaller's own executable, absolute.
    QString executablePath;
    // Empty for the real system; otherwise the folder a demo or test world
    // lives in: the system-wide paths, /Applications and /tmp are taken under
    // it, and only processes whose executable lies in it are ever signalled.
    QString systemRoot;
    // Run the purge as the current user instead of asking for approval.
    bool withoutElevation = false;
    // Overrides the home folder of the environment when not empty.
    QString home;
};

// The real implementations of everything the removal run touches, owned in
// one place. The sleeper and the terminator depend on how the program runs
// and are the caller's.
class LinuxUninstallPlatform {
public:
    explicit LinuxUninstallPlatform(LinuxPlatformSettings settings);
    LinuxUninstallPlatform(const LinuxUninstallPlatform&) = delete;
    LinuxUninstallPlatform& operator=(const LinuxUninstallPlatform&) = delete;

    UninstallPlatform platform(Sleeper& sleeper, ApplicationTerminator& terminator, TextOutput& output);
    UninstallPlatform platform(Sleeper& sleeper, ApplicationTerminator& terminator)
    {
        return platform(sleeper, terminator, standardOutput_);
    }

    const SystemLayout& layout() const { return layout_; }

private:
    SystemLayout layout_;
    LinuxFileManager files_;
    PlistBundleReader bundles_;
    FolderApplicationRegistry registry_;
    SpawnApplicationLauncher launcher_;
    ProcessTableApplications running_;
    SpawnProcessRunner processes_;
    ShellScriptRunner scripts_;
    SystemWallClock clock_;
    StreamOutput standardOutput_{stdout};
};

}  // namespace varnel::uninstaller
