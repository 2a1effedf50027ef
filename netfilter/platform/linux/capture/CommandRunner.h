#pragma once

#include <string>
#include <vector>

namespace varnel::linux_platform {

struct CommandResult {
    // The exit code, or -1 when the program could not be started or did not
    // exit normally.
    int exitStatus = -1;
    // Standard output and standard error together, in the order written.
    std::string output;
};

// Runs argv[0] (an absolute path) with the given arguments and waits for it.
// No shell is involved: every element reaches the program as one argument.
// Standard input is /dev/null; the environment holds only a fixed PATH and
// LC_ALL=C, so the caller's environment cannot change what the tool does and
// its messages stay in one language. Safe to call while other threads run.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace varnel::linux_platform
