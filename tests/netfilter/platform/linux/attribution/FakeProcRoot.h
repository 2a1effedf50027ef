#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/TestSupport.h"

namespace varnel::test {

// A directory laid out like /proc for the files the attribution code reads:
// PID/stat, PID/status, PID/exe (a symbolic link), PID/root/ and PID/fd/.
class FakeProcRoot {
public:
    const std::filesystem::path& path() const { return directory_.path(); }

    void addProcess(std::uint32_t pid, std::uint64_t startTime, std::string_view executable, std::uint32_t uid = 0);
    void setFlatpakInfo(std::uint32_t pid, std::string_view content);
    std::filesystem::path processPath(std::uint32_t pid) const { return path() / std::to_string(pid); }

    // A /proc/PID/stat line whose field 22 is the start time, with a command
    // name that holds the characters that trip naive parsers.
    static std::string statLine(std::uint32_t pid, std::string_view command, std::uint64_t startTime);

private:
    TemporaryDirectory directory_;
};

}  // namespace varnel::test
