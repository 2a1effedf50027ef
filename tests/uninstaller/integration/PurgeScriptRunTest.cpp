// The real purge script, run as the current user against a test world.
#include "engine/PurgeScript.h"
#include "platform/linux/ShellScriptRunner.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

TEST(PurgeScriptRunTest, DeletesEveryListedPathThatExistsAndNothingElse)
{
    World world;
    SystemLayout layout;
    layout.systemRoot = world.qroot();
    const auto uninstaller = world.application / "Contents/Resources/Varnel Uninstaller.app";
    std::filesystem::create_directories(uninstaller / "Contents/MacOS");
    const QStringList paths =
        removalPaths(world.qhome(), world.qapplication(), QString::fromStdString(uninstaller.string()), layout);
    // Every other listed path exists, as a folder with content or as a file.
    for (qsizetype index = 0; index < paths.size() - 1; index += 2) {
        const std::filesystem::path path = paths[index].toStdString();
        // Paths ending in .plist or cookies become files. All others become folders with nested
        // content, so the script has to remove folders that are not empty.
        if (paths[index].endsWith(QStringLiteral(".plist")) || paths[index].endsWith(QStringLiteral("cookies"))) {
            writeFile(path, "x");
        } else {
            writeFile(path / "inner" / "data", "x");
        }
    }
    // Lookalikes that must survive: a canary with an extra suffix, a canary one folder deeper, a
    // .crash report, a VarnelOld log, and files of other products.
    const std::vector<std::filesystem::path> kept = {
        world.home / "Library/Application Support/Other/data",
        world.home / "Library/Preferences/com.example.other.plist",
        world.home / "Library/Logs/VarnelOld/log",
        world.root / "Library/Application Support/com.example.other/data",
        world.home / "Desktop/.~varnel_canary_1.tmp.keep",
        world.home / "Desktop/notes.txt",
        world.home / "Desktop/folder/.~varnel_canary_2.tmp",
        world.root / "Library/Logs/DiagnosticReports/Other-1.ips",
        world.root / "Library/Logs/DiagnosticReports/Varnel-1.crash",
        world.root / "Applications/Other.app/Contents/Info.plist",
    };
    // Files that are not on the path list but that the script must still delete: canary files
    // straight under a home folder, including one with no number, and diagnostic reports for
    // Varnel, its network filter and its helper, one of them in a subfolder.
    const std::vector<std::filesystem::path> removedExtras = {
        world.home / "Documents/.~varnel_canary_3.tmp",
        world.home / "Pictures/.~varnel_canary_.tmp",
        world.root / "Library/Logs/DiagnosticReports/Varnel-2026-01-01.ips",
        world.root / "Library/Logs/DiagnosticReports/sub/VarnelNetFilter-1.ips",
        world.root / "Library/Logs/DiagnosticReports/com.tevanor.varnel.helper-1.ips",
    };
    for (const auto& path : kept) {
        writeFile(path, "keep");
    }
    for (const auto& path : removedExtras) {
        writeFile(path, "remove");
    }

    // Elevation::none runs the script as the current user, which works because the whole test
    // world belongs to that user.
    ShellScriptRunner runner(ShellScriptRunner::Elevation::none);
    const ScriptRunResult result = runner.runScript(purgeScript(world.qhome(), world.qapplication(), paths, layout));

    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 0);
    for (const QString& path : paths) {
        // symlink_status checks the listed path itself, so a dangling link left behind would still
        // fail the test.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path.toStdString())))
            << path.toStdString();
    }
    EXPECT_FALSE(std::filesystem::exists(world.application));
    for (const auto& path : removedExtras) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    }
    for (const auto& path : kept) {
        EXPECT_EQ(readFile(path), "keep") << path;
    }
    // Parent folders that are shared with other programs must remain after the purge.
    EXPECT_TRUE(std::filesystem::is_directory(world.home / "Library/Application Support"));
    EXPECT_TRUE(std::filesystem::is_directory(world.temporary));
}
