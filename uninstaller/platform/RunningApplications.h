#pragma once

#include "RunningApplication.h"

#include <QString>

namespace varnel::uninstaller {

// Lists the running instances of an application.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;

    // Every running instance whose executable lies in a bundle with exactly
    // this identifier, in process-id order. The uninstaller's own process is
    // never listed.
    virtual RunningApplicationList runningApplications(const QString& bundleIdentifier) const = 0;
};

}  // namespace varnel::uninstaller
