#pragma once

#include "platform/ApplicationRegistry.h"
#include "platform/BundleReader.h"

#include <QStringList>

namespace varnel::uninstaller {

// Installed applications are the `.app` bundles directly inside a list of
// folders (normally /Applications and ~/Applications), searched in order and,
// within a folder, by name.
class FolderApplicationRegistry final : public ApplicationRegistry {
public:
    FolderApplicationRegistry(const BundleReader& bundles, QStringList folders);

    std::optional<QString> urlForApplication(const QString& bundleIdentifier) const override;

private:
    const BundleReader& bundles_;
    QStringList folders_;
};

}  // namespace varnel::uninstaller
