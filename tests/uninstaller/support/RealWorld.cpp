/*
 * Builds the real Linux platform over a test world and reads back what a run leaves in the world's
 * temporary folder. The constructor puts the uninstaller's executable path inside the world's
 * application bundle and hands it, with the world's root and home, to the Linux platform.
 * platform() passes the scaled sleeper, recording terminator and buffer output to it, and swaps in
 * a test's file manager when one is set. Receipt and trace names carry the current user id.
 */
#include "RealWorld.h"

#include <QFile>
#include <unistd.h>

namespace varnel::uninstaller::test {

namespace {

// Creates only the executable's folder, not the file, and returns the executable's path inside the
// world's application.
QString uninstallerInside(const World& world)
{
    const auto macos = world.application / "Contents/Resources/Varnel Uninstaller.app/Contents/MacOS";
    std::filesystem::create_directories(macos);
    return QString::fromStdString((macos / "varnel-uninstaller").string());
}

}  // namespace

// `world` is declared before `linuxPlatform`, so it is constructed before this initializer uses
// it; reordering those fields would hand an unbuilt world to uninstallerInside.
RealWorld::RealWorld(int scale)
    : linuxPlatform({uninstallerInside(world), world.qroot(), true, world.qhome()}), sleeper(scale)
{
}

UninstallPlatform RealWorld::platform()
{
    UninstallPlatform real = linuxPlatform.platform(sleeper, terminator, output);
    // With no replacement the real platform goes back unchanged; otherwise only the file manager
    // differs.
    if (fileManager == nullptr) {
        return real;
    }
    return UninstallPlatform{*fileManager,    real.bundles,      real.registry, real.launcher, real.runningApplications,
                             real.processes,  real.scriptRunner, real.sleeper,  real.clock,    real.output,
                             real.terminator, real.layout};
}

QString RealWorld::receiptPath() const
{
    return QString::fromStdString(world.temporary.string()) + QStringLiteral("/com.tevanor.varnel.uninstall-result-") +
           QString::number(::getuid()) + QStringLiteral(".json");
}

QString RealWorld::tracePath() const
{
    return QString::fromStdString(world.temporary.string()) + QStringLiteral("/com.tevanor.varnel.uninstall-trace-") +
           QString::number(::getuid()) + QStringLiteral(".log");
}

QStringList RealWorld::traceMessages() const
{
    QFile file(tracePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList messages;
    const QString prefix = QStringLiteral(" [Uninstaller] ");
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const qsizetype at = line.indexOf(prefix);
        // A line without the tag is kept whole; otherwise only the text after it stays, so "x
        // [Uninstaller] done" gives "done".
        messages.append(at < 0 ? line : line.mid(at + prefix.size()));
    }
    return messages;
}

}  // namespace varnel::uninstaller::test
