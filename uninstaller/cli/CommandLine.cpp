/*
 * Turns the program's arguments into a CommandLine and supplies the help text. Parsing walks the
 * arguments once, sets a flag for each known option and stops at the first argument it cannot use.
 */
#include "CommandLine.h"

#include <QDir>

namespace varnel::uninstaller {

CommandLine CommandLine::parse(const std::vector<std::string>& arguments)
{
    // With no arguments every field keeps its default, which opens the window.
    CommandLine line;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        // A repeated flag just sets the same field again, so "--yes --yes" is accepted.
        if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--headless") {
            line.headless = true;
        } else if (argument == "--yes") {
            line.yes = true;
        } else if (argument == "--no-elevation") {
            line.withoutElevation = true;
        } else if (argument == "--system-root") {
            // "--system-root" as the last argument has no value to take, so parsing stops with an
            // error.
            if (index + 1 == arguments.size()) {
                line.error = QStringLiteral("--system-root needs a folder");
                return line;
            }
            // Consumes the next argument as the folder; when the option is repeated, the last
            // folder wins.
            line.systemRoot = QString::fromStdString(arguments[++index]);
            // A relative folder is refused: ["--system-root", "demo"] ends with this error.
            if (!QDir::isAbsolutePath(line.systemRoot)) {
                line.error = QStringLiteral("--system-root needs an absolute path");
                return line;
            }
        } else {
            // Any other argument, including a stray positional one, stops the parse; flags read
            // before it stay set, but the error tells the caller not to use them.
            line.error = QStringLiteral("unknown option %1").arg(QString::fromStdString(argument));
            return line;
        }
    }
    return line;
}

QString CommandLine::usage()
{
    // Fixed text; it lists the same options parse accepts.
    return QStringLiteral(
        "Usage: varnel-uninstaller [--headless --yes] [--system-root DIR] [--no-elevation]\n"
        "\n"
        "Removes Varnel and all of its data from this computer. Without options it\n"
        "opens its window and changes nothing until you confirm the removal there.\n"
        "\n"
        "  --headless          Remove Varnel without a window (over a remote shell, or\n"
        "                      from a management tool). Every step is written to\n"
        "                      standard output. Exit status 0: Varnel was removed.\n"
        "                      Exit status 1: the removal stopped; the reason and the\n"
        "                      debug trace are written to standard error.\n"
        "  --yes               Confirm the removal. --headless does nothing without it,\n"
        "                      because nobody else is asked.\n"
        "  --system-root DIR   Act on a demo or test world in DIR instead of the real\n"
        "                      system: system-wide paths, /Applications and /tmp are\n"
        "                      taken under DIR, and only processes started from inside\n"
        "                      DIR are ended.\n"
        "  --no-elevation      Delete as the current user instead of asking for an\n"
        "                      administrator's approval.\n"
        "  --help              Show this text.\n");
}

}  // namespace varnel::uninstaller
