#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/ConfigurationSource.h"
#include "platform/Logger.h"

namespace varnel::linux_platform {

// The vendor configuration as the main application leaves it in a file that
// it replaces atomically. The file is read once at start and again whenever
// inotify reports it replaced, written, or removed: the flow path only ever
// takes the snapshot in memory. A missing file is no configuration; a file
// that is not one JSON object is logged once and the last good configuration
// stays in force.
class ConfigurationFileWatcher final : public ConfigurationSource {
public:
    // Reads the file at once. Call start() to follow its replacements.
    ConfigurationFileWatcher(std::filesystem::path file, std::shared_ptr<LogSink> logSink = nullptr);
    ~ConfigurationFileWatcher() override;
    ConfigurationFileWatcher(const ConfigurationFileWatcher&) = delete;
    ConfigurationFileWatcher& operator=(const ConfigurationFileWatcher&) = delete;

    std::shared_ptr<const VendorConfiguration> vendorConfiguration() const override;

    // Watches the file's directory on a thread of its own. False when inotify
    // cannot watch it (the directory is missing, say): the configuration read
    // at start then stays as it is.
    bool start();
    void stop();

    // How many times the file has been read (at start and after changes).
    std::uint64_t reloadCount() const { return reloads_.load(); }

private:
    void reload();
    void readAndApply();
    void watch();

    const std::filesystem::path file_;
    const Logger logger_;
    mutable std::mutex mutex_;
    std::shared_ptr<const VendorConfiguration> current_;
    std::atomic<std::uint64_t> reloads_{0};
    int inotify_ = -1;
    int stopEvent_ = -1;
    std::thread thread_;
};

}  // namespace varnel::linux_platform
