#pragma once

#include "platform/BundleReader.h"
#include "platform/RunningApplications.h"

#include <QString>

namespace varnel::uninstaller {

// Running instances found in /proc: processes whose executable lies in a
// bundle (the nearest enclosing `*.app` folder) with the identifier asked for.
// Processes of other users are seen only when this process may read their
// executable link.
class ProcessTableApplications final : public RunningApplications {
public:
    // `scope`, when not empty, limits the search to executables under that
    // folder, so a demo or test world never touches a process outside it.
    // `procRoot` is where the process table is mounted.
    ProcessTableApplications(const BundleReader& bundles, QString scope = {},
                             QString procRoot = QStringLiteral("/proc"));

    RunningApplicationList runningApplications(const QString& bundleIdentifier) const override;

private:
    const BundleReader& bundles_;
    QString scope_;
    QString procRoot_;
};

}  // namespace varnel::uninstaller
