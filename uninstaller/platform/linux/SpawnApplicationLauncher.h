#pragma once

#include "platform/ApplicationLauncher.h"
#include "platform/BundleReader.h"

namespace varnel::uninstaller {

// Starts Contents/MacOS/<CFBundleExecutable> of a bundle as a child process,
// its standard input and output on the null device, its error stream shared.
class SpawnApplicationLauncher final : public ApplicationLauncher {
public:
    explicit SpawnApplicationLauncher(const BundleReader& bundles);

    QCoro::Task<LaunchOutcome> openApplication(QString bundlePath, QStringList arguments) override;

private:
    const BundleReader& bundles_;
};

}  // namespace varnel::uninstaller
