#pragma once

#include <QString>
#include <string>
#include <vector>

namespace varnel::uninstaller {

struct CommandLine {
    bool help = false;
    bool headless = false;
    bool yes = false;
    bool withoutElevation = false;
    QString systemRoot;
    // Set when the arguments cannot be used; the text says why.
    QString error;

    // `arguments` without the program name.
    static CommandLine parse(const std::vector<std::string>& arguments);
    static QString usage();
};

}  // namespace varnel::uninstaller
