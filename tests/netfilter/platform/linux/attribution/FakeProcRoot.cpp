/*
 * Builds the parts of a /proc/PID directory the attribution code reads: statLine makes the stat
 * text, addProcess creates the directories, stat, status and exe link, and setFlatpakInfo adds a
 * sandbox file under the process's root directory.
 */
#include "FakeProcRoot.h"

namespace varnel::test {

// The pid is repeated as process group and session, and the start time sits in field 22 after the
// fixed fields.
std::string FakeProcRoot::statLine(std::uint32_t pid, std::string_view command, std::uint64_t startTime)
{
    // Fields 3 to 21, then 22 (start time), then a few of the later ones.
    return std::to_string(pid) + " (" + std::string(command) + ") S 1 " + std::to_string(pid) + " " +
           std::to_string(pid) + " 0 -1 4194560 120 0 0 0 3 1 0 0 20 0 1 0 " + std::to_string(startTime) +
           " 4452352 256 18446744073709551615 1 1 0 0 0 0 0 4096 0 0 0 0 17 1 0 0 0 0 0\n";
}

void FakeProcRoot::addProcess(std::uint32_t pid, std::uint64_t startTime, std::string_view executable,
                              std::uint32_t uid)
{
    auto process = processPath(pid);
    std::filesystem::create_directories(process / "root");
    std::filesystem::create_directories(process / "fd");
    // The command "fake) (app" yields "(fake) (app)", so a reader that stops at the first ')'
    // takes the wrong fields.
    writeFile(process / "stat", statLine(pid, "fake) (app", startTime));
    std::string id = std::to_string(uid);
    // The uid is written as all four Uid values (real, effective, saved and filesystem).
    writeFile(process / "status", "Name:\tfake\nUmask:\t0022\nState:\tS (sleeping)\nUid:\t" + id + "\t" + id + "\t" +
                                      id + "\t" + id + "\nGid:\t0\t0\t0\t0\n");
    // The link target need not exist; only the link text is what the code reads.
    std::filesystem::create_symlink(std::string(executable), process / "exe");
}

void FakeProcRoot::setFlatpakInfo(std::uint32_t pid, std::string_view content)
{
    // The file is made by the test runner, so its owner is whoever runs the test.
    writeFile(processPath(pid) / "root" / ".flatpak-info", content);
}

}  // namespace varnel::test
