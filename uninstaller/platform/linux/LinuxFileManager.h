#pragma once

#include "platform/FileManager.h"

namespace varnel::uninstaller {

// Files through POSIX calls that never follow a final link (O_NOFOLLOW,
// unlink) and never wait on a special file (O_NONBLOCK). Ownership is the
// process's effective user id.
class LinuxFileManager final : public FileManager {
public:
    // `home` overrides the home folder of the environment when not empty.
    explicit LinuxFileManager(QString home = {});

    QString homeDirectory() const override;
    bool fileExists(const QString& path) const override;
    bool removeFile(const QString& path) override;
    std::optional<QByteArray> readOwnedFile(const QString& path, qint64 maxBytes) const override;
    AppendResult appendToOwnedFile(const QString& path, const QByteArray& bytes) override;
    bool createFile(const QString& path, const QByteArray& bytes) override;

private:
    QString home_;
};

}  // namespace varnel::uninstaller
