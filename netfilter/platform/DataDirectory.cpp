/*
 * Keeps one process-wide data directory path behind a mutex. Readers get a copy taken under the
 * lock, and setting the path replaces it.
 */
#include "platform/DataDirectory.h"

#include <mutex>

namespace varnel {

namespace {

std::mutex directoryMutex;

std::filesystem::path& directorySlot()
{
    // Seeded from the compiled-in default on first use, under the lock of whichever caller gets
    // there first.
    static std::filesystem::path directory = defaultDataDirectory();
    return directory;
}

}  // namespace

std::filesystem::path defaultDataDirectory()
{
    return VARNEL_DATA_DIR;
}

std::filesystem::path processDataDirectory()
{
    std::lock_guard guard(directoryMutex);
    return directorySlot();
}

void setProcessDataDirectory(std::filesystem::path directory)
{
    std::lock_guard guard(directoryMutex);
    directorySlot() = std::move(directory);
}

}  // namespace varnel
