#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace varnel {

enum class ReadFailure { missing, unreadable };

struct ReadResult {
    std::optional<std::string> bytes;            // set on success
    ReadFailure failure = ReadFailure::missing;  // meaningful only without bytes
    // Of the file read, set with `bytes`: who may read those bytes.
    mode_t permissions = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// Whether the last component of a path may be a symbolic link.
enum class Links { follow, refuse };

// Reads a whole regular file. A file that does not exist reports `missing`;
// any other failure (a directory, no permission, an I/O error, and with
// `Links::refuse` a symbolic link, even one to a regular file) `unreadable`.
ReadResult readWholeFile(const std::filesystem::path& path, Links links = Links::follow);

// Replaces `path` with `bytes` in one step: the bytes go to a new temporary
// file in the same directory, are flushed to disk, and the temporary file is
// renamed over `path`. The result is then given `mode`, whatever the umask.
// On failure the old file is untouched and the temporary file is removed.
// Returns false on failure of the write or the rename; a failure to set the
// mode is not a failure of the write.
// The temporary file is named ".<name>.XXXXXX" after the file it replaces.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

struct AtomicWriteOptions {
    // False: fail instead of replacing anything already at the path.
    bool replaceExisting = true;
    // The file whose temporaries the write uses (same directory); empty: the
    // path itself. A writer that keeps side files beside its main file names
    // the main file, so that one cleanup covers every temporary it makes.
    std::filesystem::path temporaryFor;
};
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode,
                         const AtomicWriteOptions& options);

// Temporaries younger than this may belong to a write still in progress.
inline constexpr double kStaleTemporaryAge = 60;

// Removes the temporaries of `target` that a writer killed between creating
// and renaming them left behind: the regular files of the target's
// directory named ".<target name>.XXXXXX" as the writes above name them;
// links are removed as links and nothing else is touched. Every writer of a
// replaced file calls this for its file when it starts. A write in progress
// in another process keeps its temporary: the writes above hold a shared
// lock on the directory, and while one does, only temporaries older than
// kStaleTemporaryAge before `now` (seconds since 1970) are removed. Returns
// how many were removed.
std::size_t removeStaleTemporaries(const std::filesystem::path& target, double now);

// Creates `directory` and missing parents with `mode` (before the umask is
// applied, as mkdir does; then set exactly on each directory created here).
// An existing directory is success.
bool createDirectories(const std::filesystem::path& directory, mode_t mode);

}  // namespace varnel
