#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace varnel {

enum class ReadFailure { missing, unreadable };

struct ReadResult {
    std::optional<std::string> bytes;   // set on success
    ReadFailure failure = ReadFailure::missing;  // meaningful only without bytes
};

// Reads a whole regular file. A file that does not exist reports `missing`;
// any other failure (a directory, no permission, an I/O error) `unreadable`.
ReadResult readWholeFile(const std::filesystem::path& path);

// Replaces `path` with `bytes` in one step: the bytes go to a new temporary
// file in the same directory, are flushed to disk, and the temporary file is
// renamed over `path`. The result is then given `mode`, whatever the umask.
// On failure the old file is untouched and the temporary file is removed.
// Returns false on failure of the write or the rename; a failure to set the
// mode is not a failure of the write.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Creates `directory` and missing parents with `mode` (before the umask is
// applied, as mkdir does; then set exactly on each directory created here).
// An existing directory is success.
bool createDirectories(const std::filesystem::path& directory, mode_t mode);

}  // namespace varnel
