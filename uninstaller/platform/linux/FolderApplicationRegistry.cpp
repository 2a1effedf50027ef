/*
 * Finds an installed application by scanning the given folders for directories named *.app and
 * asking the BundleReader for each one's identifier.
 */
#include "FolderApplicationRegistry.h"

#include <QDir>

namespace varnel::uninstaller {

FolderApplicationRegistry::FolderApplicationRegistry(const BundleReader& bundles, QStringList folders)
    : bundles_(bundles), folders_(std::move(folders))
{
}

std::optional<QString> FolderApplicationRegistry::urlForApplication(const QString& bundleIdentifier) const
{
    // Folders are searched in the order given and entries by name, so the first match wins and the
    // result does not change between calls.
    for (const QString& folder : folders_) {
        const QDir directory(folder);
        const QStringList names =
            directory.entryList({QStringLiteral("*.app")}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            const QString path = directory.filePath(name);
            // A bundle that cannot be opened, or whose Info.plist has no identifier, never
            // matches, because an empty optional compares unequal to any string.
            if (const auto bundle = bundles_.openBundle(path); bundle && bundle->identifier == bundleIdentifier) {
                return path;
            }
        }
    }
    return std::nullopt;
}

}  // namespace varnel::uninstaller
