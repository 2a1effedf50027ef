#include "platform/FileIO.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/FileDescriptor.h"

namespace varnel {

namespace {


bool writeAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

constexpr std::string_view kTemporarySuffix = ".XXXXXX";

// ".<name>." : what every temporary of a file named <name> starts with.
std::string temporaryPrefix(const std::filesystem::path& target)
{
    // Built step by step: g++ 12 warns falsely about "." + string.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += '.';
    return prefix;
}

// mkstemp replaces the six X by letters and digits.
bool isTemporaryName(std::string_view name, std::string_view prefix)
{
    if (name.size() != prefix.size() + kTemporarySuffix.size() - 1 || !name.starts_with(prefix)) {
        return false;
    }
    for (char c : name.substr(prefix.size())) {
        const bool alphanumeric = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alphanumeric) {
            return false;
        }
    }
    return true;
}

// The directory of `path`, open for locking and for *at() calls.
int openDirectoryOf(const std::filesystem::path& path)
{
    const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
    return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// Moves `from` to `to` unless something is at `to` already.
bool renameWithoutReplacing(const char* from, const char* to)
{
    if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    // A filesystem without the flag: a second name, made only where there is
    // none, then the first one removed.
    if (::link(from, to) != 0) {
        return false;
    }
    ::unlink(from);
    return true;
}

}  // namespace

ReadResult readWholeFile(const std::filesystem::path& path, Links links)
{
    ReadResult result;
    // O_NONBLOCK so that a FIFO put where a file belongs cannot hang the
    // caller; it has no effect on reading a regular file.
    const int noFollow = links == Links::refuse ? O_NOFOLLOW : 0;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | noFollow));
    if (fd.get() < 0) {
        result.failure = errno == ENOENT ? ReadFailure::missing : ReadFailure::unreadable;
        return result;
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        result.failure = ReadFailure::unreadable;
        return result;
    }
    // One byte more than the file's size, so that the read which finds the
    // end needs no larger buffer (and no copy) unless the file grew.
    std::string bytes;
    try {
        bytes.resize(static_cast<std::size_t>(status.st_size) + 1);
    } catch (const std::exception&) {
        // Larger than memory allows: as good as unreadable.
        result.failure = ReadFailure::unreadable;
        return result;
    }
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            try {
                bytes.resize(bytes.size() * 2);
            } catch (const std::exception&) {
                result.failure = ReadFailure::unreadable;
                return result;
            }
        }
        ssize_t count = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            result.failure = ReadFailure::unreadable;
            return result;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    bytes.resize(filled);
    result.bytes = std::move(bytes);
    result.permissions = status.st_mode & 07777;
    result.owner = status.st_uid;
    result.group = status.st_gid;
    return result;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    return writeFileAtomically(path, bytes, mode, AtomicWriteOptions{});
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         const AtomicWriteOptions& options)
{
    // Held from the temporary's creation to its rename, so that a writer
    // starting meanwhile does not take the temporary for a stale one. Without
    // it (no directory, no lock support) the write goes ahead unprotected.
    FileDescriptor directory(openDirectoryOf(path));
    if (directory.get() >= 0) {
        while (::flock(directory.get(), LOCK_SH) != 0 && errno == EINTR) {
        }
    }
    const std::filesystem::path& namedAfter = options.temporaryFor.empty() ? path : options.temporaryFor;
    std::string leaf = temporaryPrefix(namedAfter);
    leaf += kTemporarySuffix.substr(1);
    const std::string pattern = (path.parent_path() / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkstemp(name.data()));
    if (fd.get() < 0) {
        return false;
    }
    const char* temporary = name.data();
    int error = 0;
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0) {
        error = errno;
    }
    // The mode is set before the rename so that readers never see the file
    // with mkstemp's private 0600.
    ::fchmod(fd.get(), mode);
    if (::close(fd.release()) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0) {
        const bool renamed = options.replaceExisting ? ::rename(temporary, path.c_str()) == 0
                                                     : renameWithoutReplacing(temporary, path.c_str());
        if (!renamed) {
            error = errno;
        }
    }
    if (error != 0) {
        ::unlink(temporary);
        // Callers report why the write failed.
        errno = error;
        return false;
    }
    // Set the mode by path as well: it is what the file must end with.
    ::chmod(path.c_str(), mode);
    return true;
}

std::size_t removeStaleTemporaries(const std::filesystem::path& target, double now)
{
    FileDescriptor directory(openDirectoryOf(target));
    if (directory.get() < 0) {
        return 0;
    }
    // With the lock, no write of this directory is under way, so every
    // temporary left is stale. Without it (a write under way) the young ones
    // are spared; the lock is never waited for.
    const bool noWriteUnderway = ::flock(directory.get(), LOCK_EX | LOCK_NB) == 0;
    // readdir needs a descriptor of its own, which closedir closes.
    const int listing = ::dup(directory.get());
    if (listing < 0) {
        return 0;
    }
    DIR* entries = ::fdopendir(listing);
    if (entries == nullptr) {
        ::close(listing);
        return 0;
    }
    const std::string prefix = temporaryPrefix(target);
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        struct stat status {};
        if (!isTemporaryName(name, prefix) ||
            ::fstatat(directory.get(), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const double modified = static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec * 1e-9;
        if (noWriteUnderway || now - modified >= kStaleTemporaryAge) {
            stale.emplace_back(name);
        }
    }
    ::closedir(entries);
    std::size_t removed = 0;
    for (const auto& name : stale) {
        if (::unlinkat(directory.get(), name.c_str(), 0) == 0) {
            ++removed;
        }
    }
    return removed;
}

bool createDirectories(const std::filesystem::path& directory, mode_t mode)
{
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) {
        if (!S_ISDIR(status.st_mode)) {
            errno = ENOTDIR;  // for the caller's report
            return false;
        }
        return true;
    }
    if (directory.has_parent_path() && directory.parent_path() != directory) {
        if (!createDirectories(directory.parent_path(), mode)) {
            return false;
        }
    }
    if (::mkdir(directory.c_str(), mode) != 0) {
        return errno == EEXIST && ::stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    ::chmod(directory.c_str(), mode);
    return true;
}

}  // namespace varnel
