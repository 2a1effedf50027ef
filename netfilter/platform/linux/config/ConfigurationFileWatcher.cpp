/*
 * Keeps an in-memory snapshot of the vendor configuration file and refreshes it from a background
 * thread. The constructor reads the file once; start() opens an inotify watch on the parent
 * directory and an eventfd, rereads the file, and launches watch(). watch() polls both descriptors
 * and calls reload() when an event names the file or the inotify queue overflowed. readAndApply()
 * swaps current_ under mutex_, so vendorConfiguration() hands out a snapshot that stays valid
 * after later swaps. stop() signals the eventfd, joins the thread and only then closes both
 * descriptors.
 */
#include "platform/linux/config/ConfigurationFileWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/FileIO.h"

namespace varnel::linux_platform {

ConfigurationFileWatcher::ConfigurationFileWatcher(std::filesystem::path file, std::shared_ptr<LogSink> logSink)
    : file_(std::move(file)), logger_(kNetFilterLogSubsystem, "Configuration", std::move(logSink))
{
    reload();
}

ConfigurationFileWatcher::~ConfigurationFileWatcher()
{
    stop();
}

std::shared_ptr<const VendorConfiguration> ConfigurationFileWatcher::vendorConfiguration() const
{
    std::lock_guard guard(mutex_);
    // Returns a copy of the shared pointer, so a caller keeps its snapshot alive even if a reload
    // replaces current_ right after.
    return current_;
}

void ConfigurationFileWatcher::reload()
{
    readAndApply();
    // The count rises whether or not the read succeeded: a failed or unparsable read still counts
    // as a reload.
    reloads_.fetch_add(1);
}

void ConfigurationFileWatcher::readAndApply()
{
    const ReadResult read = readWholeFile(file_);
    if (!read.bytes) {
        // A missing file clears the configuration; every other read failure keeps the previous
        // snapshot.
        if (read.failure == ReadFailure::missing) {
            std::lock_guard guard(mutex_);
            current_ = nullptr;
            return;
        }
        logger_.error("VarnelNetFilter: could not read the configuration file %s; the last good configuration stays",
                      {LogArgument::privateString(file_.string())});
        return;
    }
    auto parsed = parseVendorConfiguration(*read.bytes);
    if (!parsed) {
        logger_.error(
            "VarnelNetFilter: the configuration file %s is not a JSON object; the last good configuration stays",
            {LogArgument::privateString(file_.string())});
        return;
    }
    // The snapshot is built before the lock is taken, so the lock covers only the pointer swap.
    auto snapshot = std::make_shared<const VendorConfiguration>(std::move(*parsed));
    std::lock_guard guard(mutex_);
    current_ = std::move(snapshot);
}

bool ConfigurationFileWatcher::start()
{
    // A joinable thread means start() already succeeded, so a second call does nothing.
    if (thread_.joinable()) {
        return true;
    }
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stopEvent_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const std::filesystem::path directory = file_.has_parent_path() ? file_.parent_path() : ".";
    // Replacements arrive as a rename into the directory; editors and hand
    // copies write in place. Both are seen only through the directory.
    if (inotify_ < 0 || stopEvent_ < 0 ||
        ::inotify_add_watch(inotify_, directory.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) <
            0) {
        logger_.error("VarnelNetFilter: cannot watch the configuration file's folder; changes apply at the next start");
        // Closes whichever of the two descriptors did open; no thread exists yet, so there is
        // nothing to join.
        stop();
        return false;
    }
    // A replacement between the first read and the watch would go unseen.
    reload();
    thread_ = std::thread([this] { watch(); });
    return true;
}

void ConfigurationFileWatcher::stop()
{
    if (stopEvent_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(stopEvent_, &one, sizeof one);
    }
    // The thread is joined before the descriptors close, so watch() never polls or reads a closed
    // or reused descriptor.
    if (thread_.joinable()) {
        thread_.join();
    }
    for (int* fd : {&inotify_, &stopEvent_}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

void ConfigurationFileWatcher::watch()
{
    const std::string name = file_.filename().string();
    alignas(inotify_event) std::array<char, 8192> buffer{};
    for (;;) {
        std::array<pollfd, 2> fds{{{inotify_, POLLIN, 0}, {stopEvent_, POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        bool ours = false;
        // The descriptor is non-blocking, so this drains every queued event until read returns -1,
        // and one reload covers the whole batch.
        for (;;) {
            const ssize_t length = ::read(inotify_, buffer.data(), buffer.size());
            if (length <= 0) {
                break;
            }
            for (ssize_t offset = 0; offset < length;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                // An overflow means events were lost, so a reload is forced. Otherwise the event's
                // name must equal the file name exactly, and events for other files in the
                // directory are skipped.
                if ((event->mask & IN_Q_OVERFLOW) != 0 ||
                    (event->len > 0 && std::strncmp(event->name, name.c_str(), event->len) == 0 &&
                     std::strlen(event->name) == name.size())) {
                    ours = true;
                }
                // Each record is the fixed header followed by len bytes of NUL-padded name: a name
                // field of 16 advances the offset by sizeof(inotify_event) + 16.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (ours) {
            reload();
        }
    }
}

}  // namespace varnel::linux_platform
