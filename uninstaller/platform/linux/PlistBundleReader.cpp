/*
 * Reads a bundle's identifier and executable name from its Contents/Info.plist through libplist,
 * and finds the bundle folder that holds a given executable. openBundle separates a path that is
 * not a folder, which gives no value, from a folder whose plist is missing, too large or
 * unreadable, which gives an empty BundleInfo. The parsed tree is held by a unique_ptr, so it is
 * freed on every return.
 */
#include "PlistBundleReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>
#include <memory>
#include <plist/plist.h>

namespace varnel::uninstaller {

namespace {

struct PlistDeleter {
    void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};

std::optional<QString> stringValue(plist_t dictionary, const char* key)
{
    // A missing key, or a value of another type such as an integer, gives no value for that key
    // without failing the rest of the parse.
    const plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) {
        return std::nullopt;
    }
    char* value = nullptr;
    plist_get_string_val(node, &value);
    if (value == nullptr) {
        return std::nullopt;
    }
    QString text = QString::fromUtf8(value);
    std::free(value);
    return text;
}

}  // namespace

PlistBundleReader::PlistBundleReader(QString executablePath) : executablePath_(std::move(executablePath)) {}

BundleInfo PlistBundleReader::parseInfoPlist(const QByteArray& bytes)
{
    // Empty input and anything over the 1 MiB cap are rejected before libplist sees them, which
    // also keeps the uint32_t cast in range.
    if (bytes.isEmpty() || bytes.size() > maxInfoPlistBytes) {
        return {};
    }
    plist_t root = nullptr;
    // A failed parse leaves root null, which the check below turns into an empty BundleInfo.
    plist_from_memory(bytes.constData(), static_cast<uint32_t>(bytes.size()), &root);
    const std::unique_ptr<void, PlistDeleter> owner(root);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return {};
    }
    return {stringValue(root, "CFBundleIdentifier"), stringValue(root, "CFBundleExecutable")};
}

std::optional<BundleInfo> PlistBundleReader::openBundle(const QString& path) const
{
    // A non-folder gives no value at all, while the cases below give an empty BundleInfo for a
    // bundle that cannot be read.
    if (!QFileInfo(path).isDir()) {
        return std::nullopt;
    }
    const QFileInfo plist(path + QStringLiteral("/Contents/Info.plist"));
    if (!plist.isFile() || plist.size() > maxInfoPlistBytes) {
        return BundleInfo{};
    }
    QFile file(plist.filePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return BundleInfo{};
    }
    // The size may have changed since it was looked at; read no more than the cap.
    const QByteArray bytes = file.read(maxInfoPlistBytes + 1);
    // Reading cap + 1 bytes lets a file that grew past the cap reach parseInfoPlist over size,
    // where it is rejected.
    return parseInfoPlist(bytes);
}

QString PlistBundleReader::bundlePathOfExecutable(const QString& executablePath)
{
    const QString executable = QDir::cleanPath(executablePath);
    QString folder = executable;
    for (;;) {
        const qsizetype slash = folder.lastIndexOf(QLatin1Char('/'));
        // A slash at 0 or none means no parent is left; e.g. "/opt/Tool.app/Contents/MacOS/tool"
        // walks up to "/opt/Tool.app", while "/usr/bin/tool" reaches "/usr" and returns the
        // executable path itself.
        if (slash <= 0) {
            return executable;
        }
        folder = folder.left(slash);
        if (folder.endsWith(QStringLiteral(".app")) && QFileInfo(folder).isDir()) {
            return folder;
        }
    }
}

QString PlistBundleReader::mainBundlePath() const
{
    return bundlePathOfExecutable(executablePath_);
}

}  // namespace varnel::uninstaller
