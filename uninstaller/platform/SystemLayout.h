#pragma once

#include <QString>

namespace varnel::uninstaller {

// Where the system's fixed locations are. On a real system the root is "/"
// and the temporary folder "/tmp". A demo or test world moves the root into a
// folder of its own: the system-wide paths the purge removes, the shared
// application folder and the temporary folder then all lie inside it.
struct SystemLayout {
    // Empty for the real root; otherwise an absolute folder without a
    // trailing slash that every absolute system path is placed under.
    QString systemRoot;
    QString temporaryDirectory = QStringLiteral("/tmp");
    // The real user id of the uninstaller, which names its receipt and trace.
    unsigned userId = 0;

    // `absolutePath` (starting with "/") as it is found under the root.
    QString systemPath(const QString& absolutePath) const { return systemRoot + absolutePath; }
};

}  // namespace varnel::uninstaller
