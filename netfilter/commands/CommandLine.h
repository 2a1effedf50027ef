#pragma once

namespace varnel {

// Reads the command and its options from the process's arguments, runs it
// and returns the process's exit status: 0 on success, 2 for a usage error,
// otherwise what the command reports.
int runCommandLine(int argc, char** argv);

}  // namespace varnel
