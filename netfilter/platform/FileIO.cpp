#include "platform/FileIO.h"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace varnel {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release()
    {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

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

}  // namespace

ReadResult readWholeFile(const std::filesystem::path& path)
{
    ReadResult result;
    // O_NONBLOCK so that a FIFO put where a file belongs cannot hang the
    // caller; it has no effect on reading a regular file.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    return result;
}

bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode)
{
    std::string leaf = ".";
    leaf += path.filename().string();
    leaf += ".XXXXXX";
    const std::string pattern = (path.parent_path() / leaf).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    FileDescriptor fd(::mkstemp(name.data()));
    if (fd.get() < 0) {
        return false;
    }
    const char* temporary = name.data();
    bool ok = writeAll(fd.get(), bytes) && ::fsync(fd.get()) == 0;
    // The mode is set before the rename so that readers never see the file
    // with mkstemp's private 0600.
    ::fchmod(fd.get(), mode);
    if (::close(fd.release()) != 0) {
        ok = false;
    }
    if (!ok || ::rename(temporary, path.c_str()) != 0) {
        ::unlink(temporary);
        return false;
    }
    // Set the mode by path as well: it is what the file must end with.
    ::chmod(path.c_str(), mode);
    return true;
}

bool createDirectories(const std::filesystem::path& directory, mode_t mode)
{
    struct stat status {};
    if (::stat(directory.c_str(), &status) == 0) {
        return S_ISDIR(status.st_mode);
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
