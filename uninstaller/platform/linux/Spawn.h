#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace varnel::uninstaller {

struct SpawnRequest {
    std::vector<std::string> argv;  // argv[0] is the program's absolute path
    // Descriptors for the child's standard streams; -1 means the null device.
    int standardInput = -1;
    int standardOutput = -1;
    int standardError = -1;
    // Keep the caller's stream instead of the null device.
    bool inheritStandardOutput = false;
    bool inheritStandardError = false;
};

struct SpawnResult {
    pid_t pid = -1;  // set when the program was started
    int error = 0;   // errno when it was not
};

// Starts a program as a child process with posix_spawn (no path search).
SpawnResult spawnProcess(const SpawnRequest& request);

// Waits for a child to end; its exit status, or -1 when it did not exit
// normally.
int waitForExit(pid_t pid);

}  // namespace varnel::uninstaller
