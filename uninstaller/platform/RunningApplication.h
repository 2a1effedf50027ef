#pragma once

#include <memory>
#include <vector>
#include <sys/types.h>

namespace varnel::uninstaller {

// One running instance of an application. The handle stays bound to the
// process it was made for: requests to a process that has ended (even when
// its process id has been given to another process since) do nothing.
class RunningApplication {
public:
    virtual ~RunningApplication() = default;

    virtual pid_t processIdentifier() const = 0;
    virtual bool isTerminated() const = 0;
    // A polite quit request the application may answer in its own time.
    virtual void terminate() = 0;
    virtual void forceTerminate() = 0;
};

using RunningApplicationList = std::vector<std::unique_ptr<RunningApplication>>;

}  // namespace varnel::uninstaller
