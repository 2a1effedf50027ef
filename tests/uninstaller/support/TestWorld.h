#pragma once

#include "QtPrinters.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <string>
#include <sys/types.h>
#include <vector>

namespace varnel::uninstaller::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes away.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    QString qpath() const { return QString::fromStdString(path_.string()); }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
unsigned permissionsOf(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// An XML Info.plist with the given keys (an empty value leaves the key out).
std::string infoPlist(const std::string& identifier, const std::string& executable);

// Makes NAME.app at `bundle` with an Info.plist, and copies the fixture main
// application into Contents/MacOS/<executable> when `withFixture` is set.
void makeBundle(const std::filesystem::path& bundle, const std::string& identifier,
                const std::string& executable = "VarnelFixture", bool withFixture = true);

// The instructions file the fixture reads (see VarnelFixture.cpp).
void setFixtureBehaviour(const std::filesystem::path& bundle, const std::vector<std::string>& lines);
std::string fixtureLog(const std::filesystem::path& bundle);

// A demo or test world: a root with tmp/ (sticky, like /tmp),
// Applications/Varnel.app (the fixture) and a home folder.
struct World {
    TemporaryFolder folder;
    std::filesystem::path root;
    std::filesystem::path home;
    std::filesystem::path application;
    std::filesystem::path temporary;

    World();
    QString qroot() const { return QString::fromStdString(root.string()); }
    QString qhome() const { return QString::fromStdString(home.string()); }
    QString qapplication() const { return QString::fromStdString(application.string()); }
};

struct ProgramResult {
    int exitStatus = -1;
    std::string out;
    std::string err;
};

// Runs a program to completion, capturing its output; `environment` entries
// ("NAME=value") are added to this process's environment.
ProgramResult runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Starts a program in the background; its pid. The caller reaps it.
pid_t startProgram(const std::vector<std::string>& argv);

// Whether the process `pid` (a child of ours) has ended; reaps it if so.
bool childHasEnded(pid_t pid);

// Serves the event loop until `condition` holds or 30 seconds have passed;
// whether it holds.
template <typename Condition>
bool serveEventsUntil(Condition condition);

}  // namespace varnel::uninstaller::test

#include <QEventLoop>
#include <QTimer>

template <typename Condition>
bool varnel::uninstaller::test::serveEventsUntil(Condition condition)
{
    if (condition()) {
        return true;
    }
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (condition()) {
            loop.quit();
        }
    });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return condition();
}
