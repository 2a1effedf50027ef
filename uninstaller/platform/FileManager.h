#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace varnel::uninstaller {

enum class AppendOutcome {
    appended,
    notOpened,    // missing, not a regular file of ours, or a link: nothing written
    writeFailed,  // opened, but the bytes could not all be written
};

struct AppendResult {
    AppendOutcome outcome = AppendOutcome::notOpened;
    QString errorDescription;  // meaningful for writeFailed
};

// The file operations of the removal run. The receipt and the trace live in
// the shared temporary folder, where anyone can plant a file or a link under
// their predictable names; the operations on them therefore never follow a
// link, never block on a special file, and only read or extend a regular file
// that belongs to the current user alone.
class FileManager {
public:
    virtual ~FileManager() = default;

    // The current user's home folder, without a trailing slash.
    virtual QString homeDirectory() const = 0;

    // Whether anything (also a link, dangling or not) is at `path`.
    virtual bool fileExists(const QString& path) const = 0;

    // Removes the name `path` itself (a link, not what it points at). Errors
    // are the caller's to ignore.
    virtual bool removeFile(const QString& path) = 0;

    // The whole content of a regular file that belongs to the current user,
    // is not writable by others, has no other name and holds at most
    // `maxBytes`. Nothing otherwise.
    virtual std::optional<QByteArray> readOwnedFile(const QString& path, qint64 maxBytes) const = 0;

    // Appends to an existing file that passes the same ownership checks.
    virtual AppendResult appendToOwnedFile(const QString& path, const QByteArray& bytes) = 0;

    // Creates a new file with `bytes`; fails when anything is already there.
    virtual bool createFile(const QString& path, const QByteArray& bytes) = 0;
};

}  // namespace varnel::uninstaller
