/*
 * Builds every platform service once, in member declaration order, and wires each to the shared
 * bundle reader and to a system layout derived from the settings. platform() then hands out
 * references to these members together with the caller's sleeper, terminator and output, so the
 * value it returns is usable only while this object lives.
 */
#include "LinuxUninstallPlatform.h"

#include <QDir>
#include <unistd.h>

namespace varnel::uninstaller {

namespace {

SystemLayout layoutFor(const QString& systemRoot)
{
    SystemLayout layout;
    const QString root = QDir::cleanPath(systemRoot);
    // A root that cleans to "/" counts as the real system and leaves the layout's defaults; e.g.
    // "/srv/demo/" gives systemRoot "/srv/demo" and temporaryDirectory "/srv/demo/tmp".
    if (!systemRoot.isEmpty() && root != QStringLiteral("/")) {
        layout.systemRoot = root;
        layout.temporaryDirectory = layout.systemRoot + QStringLiteral("/tmp");
    }
    layout.userId = ::getuid();
    return layout;
}

}  // namespace

// The order of initialization follows declaration order. registry_ reads layout_ and files_,
// running_ reads layout_, and all three take bundles_, each declared before them.
LinuxUninstallPlatform::LinuxUninstallPlatform(LinuxPlatformSettings settings)
    : layout_(layoutFor(settings.systemRoot)),
      files_(settings.home),
      bundles_(settings.executablePath),
      registry_(bundles_, {layout_.systemPath(QStringLiteral("/Applications")),
                           files_.homeDirectory() + QStringLiteral("/Applications")}),
      launcher_(bundles_),
      running_(bundles_, layout_.systemRoot),
      scripts_(settings.withoutElevation ? ShellScriptRunner::Elevation::none
                                         : ShellScriptRunner::Elevation::administrator)
{
}

UninstallPlatform LinuxUninstallPlatform::platform(Sleeper& sleeper, ApplicationTerminator& terminator,
                                                   TextOutput& output)
{
    return UninstallPlatform{files_,   bundles_, registry_, launcher_, running_,   processes_,
                             scripts_, sleeper,  clock_,    output,    terminator, layout_};
}

}  // namespace varnel::uninstaller
