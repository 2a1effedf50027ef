#pragma once

#include <QString>
#include <optional>

namespace varnel::uninstaller {

// What the uninstaller needs to know of an application bundle: the two keys of
// its Contents/Info.plist it acts on. Either may be missing.
struct BundleInfo {
    std::optional<QString> identifier;      // CFBundleIdentifier
    std::optional<QString> executableName;  // CFBundleExecutable
};

// Opens application bundles (the macOS layout: NAME.app/Contents/Info.plist,
// the executable in Contents/MacOS/) and knows where the uninstaller's own
// bundle is.
class BundleReader {
public:
    virtual ~BundleReader() = default;

    // Nothing when no bundle can be opened at `path` (it is not a directory).
    // A directory without a readable Info.plist is a bundle without keys.
    virtual std::optional<BundleInfo> openBundle(const QString& path) const = 0;

    // The uninstaller's own bundle: the `.app` directory that holds its
    // executable or, outside any `.app`, the executable file itself. Never the
    // folder of a loose executable: the purge deletes this path.
    virtual QString mainBundlePath() const = 0;
};

}  // namespace varnel::uninstaller
