#pragma once

#include <QString>

namespace varnel::uninstaller {

// The bundle identifier of the main application the uninstaller removes.
inline const QString mainApplicationBundleIdentifier = QStringLiteral("com.tevanor.varnel");

}  // namespace varnel::uninstaller
