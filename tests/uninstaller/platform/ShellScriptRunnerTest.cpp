/*
 * Tests how the runner builds its command, runs scripts through /bin/sh -c, and reports a failed
 * start, the exit status and a bounded copy of standard error. With administrator elevation,
 * pkexec is put in front only when the effective user is not root.
 */
#include "platform/linux/ShellScriptRunner.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

TEST(ShellScriptRunnerTest, AdministratorRunsGoThroughPkexecUnlessAlreadyRoot)
{
    const QString script = QStringLiteral("echo 'a b'");
    const ShellScriptRunner elevated(ShellScriptRunner::Elevation::administrator);
    const ShellScriptRunner plain(ShellScriptRunner::Elevation::none);
    // The script is passed whole as the one argument after -c, quotes untouched, so the shell
    // parses it.
    const std::vector<std::string> direct = {"/bin/sh", "-c", "echo 'a b'"};
    std::vector<std::string> viaPkexec = direct;
    viaPkexec.insert(viaPkexec.begin(), "/usr/bin/pkexec");

    EXPECT_EQ(elevated.commandFor(script), ::geteuid() == 0 ? direct : viaPkexec);
    EXPECT_EQ(plain.commandFor(script), direct);
}

TEST(ShellScriptRunnerTest, ReportsExitStatusAndErrorStream)
{
    ShellScriptRunner runner(ShellScriptRunner::Elevation::none);
    const ScriptRunResult result =
        runner.runScript(QStringLiteral("echo ignored >/dev/null\necho 'went wrong' >&2\nexit 3"));
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.exitStatus, 3);
    EXPECT_EQ(result.standardError, QByteArray("went wrong\n"));
}

TEST(ShellScriptRunnerTest, ChattyErrorStreamNeitherBlocksNorGrowsWithoutBound)
{
    ShellScriptRunner runner(ShellScriptRunner::Elevation::none);
    // 3000 lines of 41 bytes make 123000 bytes of errors. The run must still finish with status 0,
    // and exactly maxErrorBytes of it are kept.
    const ScriptRunResult result = runner.runScript(QStringLiteral(
        "i=0; while [ $i -lt 3000 ]; do echo 0123456789012345678901234567890123456789 >&2; i=$((i+1)); done"));
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.standardError.size(), ShellScriptRunner::maxErrorBytes);
}

TEST(ShellScriptRunnerTest, RunnerThatCannotStartSaysWhy)
{
    TemporaryFolder folder;
    // The shell path points at a file that does not exist, so the process cannot start.
    ShellScriptRunner runner(ShellScriptRunner::Elevation::none, QStringLiteral("/usr/bin/pkexec"),
                             folder.qpath() + QStringLiteral("/no-shell"));
    const ScriptRunResult result = runner.runScript(QStringLiteral("true"));
    EXPECT_FALSE(result.started);
    EXPECT_EQ(result.startErrorDescription,
              folder.qpath() + QStringLiteral("/no-shell could not be started: No such file or directory"));
}

TEST(ShellScriptRunnerTest, RefusedApprovalComesBackAsExitStatusAndText)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root runs the script without pkexec";
    }
    TemporaryFolder folder;
    const auto fakePkexec = folder.path() / "pkexec";
    // A script at the pkexec path prints a refusal and exits 127. Its status and text must come
    // back unchanged.
    writeFile(fakePkexec, "#!/bin/sh\necho 'Error executing command as another user: Not authorized' >&2\nexit 127\n");
    // owner_all makes the script executable.
    std::filesystem::permissions(fakePkexec, std::filesystem::perms::owner_all);
    ShellScriptRunner runner(ShellScriptRunner::Elevation::administrator, QString::fromStdString(fakePkexec.string()));
    const ScriptRunResult result = runner.runScript(QStringLiteral("true"));
    EXPECT_EQ(result.exitStatus, 127);
    EXPECT_EQ(result.standardError, QByteArray("Error executing command as another user: Not authorized\n"));
}
