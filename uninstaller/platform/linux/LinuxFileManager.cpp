/*
 * Implements the file operations with raw POSIX descriptors rather than Qt file classes, so each
 * open can carry flags such as O_NOFOLLOW. Reads and appends first open the path and then check
 * the open descriptor with fstat, so the check and the use concern the same file even if the name
 * is swapped in between. writeAll and the read loop retry on EINTR and handle partial transfers.
 * Creation uses O_EXCL, so an existing file or link at the path makes it fail instead of being
 * overwritten.
 */
#include "LinuxFileManager.h"

#include "UniqueFd.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace varnel::uninstaller {

namespace {

// A file in a shared folder is trusted only when it is a plain file of ours
// that nobody else can change and that has no second name elsewhere.
bool isOwnedPrivateFile(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    // S_IWOTH rejects a world-writable file, and st_nlink == 1 rejects a file with a hard link
    // that could sit in a folder other users control.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid() && (status.st_mode & S_IWOTH) == 0 &&
           status.st_nlink == 1;
}

bool writeAll(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write may move fewer bytes than asked, so the loop advances by what was written; e.g.
        // 10000 bytes written as 6000 and then 4000 take two passes.
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

}  // namespace

LinuxFileManager::LinuxFileManager(QString home) : home_(std::move(home)) {}

QString LinuxFileManager::homeDirectory() const
{
    QString home = home_.isEmpty() ? QDir::homePath() : home_;
    // Trailing slashes are dropped so callers can append "/name"; e.g. "/home/u//" becomes
    // "/home/u", while "/" stays as it is because the size check stops at one character.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/'))) {
        home.chop(1);
    }
    return home;
}

bool LinuxFileManager::fileExists(const QString& path) const
{
    struct stat status {};
    // lstat examines a symbolic link itself, so a dangling link counts as existing.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

bool LinuxFileManager::removeFile(const QString& path)
{
    // unlink removes a symbolic link itself, never its target.
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

std::optional<QByteArray> LinuxFileManager::readOwnedFile(const QString& path, qint64 maxBytes) const
{
    const UniqueFd fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || !isOwnedPrivateFile(fd.get())) {
        return std::nullopt;
    }
    QByteArray content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (got == 0) {
            return content;
        }
        // The cap is checked before appending, so an oversized file fails as a whole instead of
        // being cut short; with maxBytes 16384, a 16384-byte file passes and a 16385-byte file
        // fails on the second read.
        if (content.size() + got > maxBytes) {
            return std::nullopt;
        }
        content.append(buffer, got);
    }
}

AppendResult LinuxFileManager::appendToOwnedFile(const QString& path, const QByteArray& bytes)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid() || !isOwnedPrivateFile(fd.get())) {
        return {AppendOutcome::notOpened, {}};
    }
    if (!writeAll(fd.get(), bytes)) {
        // errno still holds the failing write's error here, because writeAll returns right after
        // that write.
        return {AppendOutcome::writeFailed, QString::fromLocal8Bit(std::strerror(errno))};
    }
    return {AppendOutcome::appended, {}};
}

bool LinuxFileManager::createFile(const QString& path, const QByteArray& bytes)
{
    const UniqueFd fd(::open(QFile::encodeName(path).constData(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644));
    return fd.valid() && writeAll(fd.get(), bytes);
}

}  // namespace varnel::uninstaller
