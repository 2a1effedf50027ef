#pragma once

#include "platform/BundleReader.h"

#include <QByteArray>

namespace varnel::uninstaller {

// Reads Contents/Info.plist, XML or binary, through libplist.
class PlistBundleReader final : public BundleReader {
public:
    // `executablePath` is the uninstaller's own executable, absolute.
    explicit PlistBundleReader(QString executablePath);

    std::optional<BundleInfo> openBundle(const QString& path) const override;
    QString mainBundlePath() const override;

    // The two keys of a property list, from its bytes. An Info.plist larger
    // than this is not read at all.
    static constexpr qint64 maxInfoPlistBytes = 1 << 20;
    static BundleInfo parseInfoPlist(const QByteArray& bytes);

    // The nearest folder named "*.app" that holds `executablePath`, or the
    // executable itself when there is none.
    static QString bundlePathOfExecutable(const QString& executablePath);

private:
    QString executablePath_;
};

}  // namespace varnel::uninstaller
