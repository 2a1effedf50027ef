// varnel-uninstaller --headless, the real program against a test world.
#include "support/TestWorld.h"

#include <QString>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace varnel::uninstaller::test;

namespace {

// A world with the product installed: the application with the uninstaller
// inside it, product files system-wide and in the home folder, and files of
// other programs beside them.
struct InstalledWorld {
    World world;
    // Declared after world, and members are initialized in declaration order, so world.application
    // already holds its value here; the binary sits inside the application bundle, so
    // expectRemoved's check that the application is gone also covers the uninstaller itself.
    std::filesystem::path uninstaller =
        world.application / "Contents/Resources/Varnel Uninstaller.app/Contents/MacOS/varnel-uninstaller";
    // Product files in both places the uninstaller cleans: one under the system root and three in
    // the home folder, including a canary temporary file in Downloads; expectRemoved requires
    // every one to be gone.
    std::vector<std::filesystem::path> product = {
        world.root / "Library/Application Support/com.tevanor.varnel/network-block-events.json",
        world.home / "Library/Application Support/Varnel/quarantine/item",
        world.home / "Library/Preferences/com.tevanor.varnel.plist",
        world.home / "Downloads/.~varnel_canary_7.tmp",
    };
    // Files of other programs placed beside the product files; expectRemoved requires each to
    // survive with its content still "other".
    std::vector<std::filesystem::path> others = {
        world.root / "Library/Application Support/com.example.other/data",
        world.home / "Library/Preferences/com.example.other.plist",
        world.home / "Downloads/report.pdf",
    };

    InstalledWorld()
    {
        std::filesystem::create_directories(uninstaller.parent_path());
        // The copied binary is the one the run method executes, so each test runs the real
        // uninstaller from inside its test world.
        std::filesystem::copy_file(VARNEL_UNINSTALLER_BINARY, uninstaller);
        for (const auto& path : product) {
            writeFile(path, "product");
        }
        for (const auto& path : others) {
            writeFile(path, "other");
        }
    }

    // Builds the argument list from --headless, --yes and --system-root, then appends extra, for
    // example "--no-elevation". HOME is set to the world's home so that home-folder paths resolve
    // inside the test world.
    ProgramResult run(const std::filesystem::path& program, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> argv = {program.string(), "--headless", "--yes", "--system-root", world.root.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return runProgram(argv, {"HOME=" + world.home.string()});
    }

    std::string traceFile() const
    {
        // The trace file name carries the user id; for uid 501 it is
        // "com.tevanor.varnel.uninstall-trace-501.log" in the world's temporary folder.
        return readFile(world.temporary /
                        ("com.tevanor.varnel.uninstall-trace-" + std::to_string(::getuid()) + ".log"));
    }

    void expectRemoved() const
    {
        EXPECT_FALSE(std::filesystem::exists(world.application));
        for (const auto& path : product) {
            EXPECT_FALSE(std::filesystem::exists(path)) << path;
        }
        for (const auto& path : others) {
            EXPECT_EQ(readFile(path), "other") << path;
        }
        // The removal receipt must also be gone after a successful run.
        EXPECT_FALSE(std::filesystem::exists(
            world.temporary / ("com.tevanor.varnel.uninstall-result-" + std::to_string(::getuid()) + ".json")));
    }
};

// Splits on '\n' and keeps only text that ends in a newline: "a\nb" gives {"a"}, "a\n\n" gives
// {"a", ""}, and "" gives {}.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

void expectSuccessfulEcho(const ProgramResult& result, const InstalledWorld& installed)
{
    const std::string p = "[Varnel Uninstaller] ";
    std::vector<std::string> out = lines(result.out);
    // The stand-in may still be exiting when its receipt is seen; it is then
    // asked to quit, which adds one line.
    std::erase(out, p + "Maintenance process still running after receipt wait; requesting termination");
    ASSERT_EQ(out.size(), 14u) << result.out;
    const std::string receipt = installed.world.temporary.string() + "/com.tevanor.varnel.uninstall-result-" +
                                std::to_string(::getuid()) + ".json";
    EXPECT_EQ(out[0], p + "Uninstall requested");
    EXPECT_EQ(out[1], p + "Located Varnel at " + installed.world.application.string());
    EXPECT_EQ(out[2], p + "Using removal receipt " + receipt);
    EXPECT_EQ(out[3], p + "Found 0 running Varnel process(es)");
    EXPECT_EQ(out[4], p + "Varnel terminated normally");
    // rfind with position 0 acts as a starts-with test, because the process id differs on each
    // run.
    EXPECT_EQ(out[5].rfind(p + "Launched Varnel maintenance process pid ", 0), 0u);
    EXPECT_EQ(out[6], p + "Removal receipt appeared");
    EXPECT_EQ(out[7], p + "Parsed removal receipt with 0 failure(s)");
    EXPECT_EQ(out[8], p + "Varnel returned a successful protection-removal result");
    EXPECT_EQ(out[11], p + "Confirmed Varnel is no longer running");
    EXPECT_EQ(out[12], p + "Authorized purge completed");
    EXPECT_EQ(out[13], p + "Uninstallation complete; closing the uninstaller");
}

}  // namespace

TEST(HeadlessTest, HelpExplainsHeadlessAndYes)
{
    // Runs the built binary directly, with no test world, because --help needs nothing installed.
    const ProgramResult result = runProgram({VARNEL_UNINSTALLER_BINARY, "--help"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("--headless"), std::string::npos);
    EXPECT_NE(result.out.find("--yes"), std::string::npos);
}

TEST(HeadlessTest, WithoutYesItRefusesAndTouchesNothing)
{
    InstalledWorld installed;
    // This is the same command as run() but without --yes.
    const ProgramResult result = runProgram({installed.uninstaller.string(), "--headless", "--system-root",
                                             installed.world.root.string(), "--no-elevation"},
                                            {"HOME=" + installed.world.home.string()});
    // Without --yes the program exits with status 2, names --yes on standard error, and prints
    // nothing on standard output. The empty fixture log shows the main application was never
    // launched, and every product file must still exist.
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.err.find("--yes"), std::string::npos);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(std::filesystem::exists(installed.uninstaller));
    EXPECT_TRUE(fixtureLog(installed.world.application).empty());
    for (const auto& path : installed.product) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
}

TEST(HeadlessTest, RemovesTheProductWithTheUnprivilegedRunner)
{
    InstalledWorld installed;
    // --no-elevation makes the purge run as the current user, so this test needs no root. Success
    // here also means nothing was written to standard error.
    const ProgramResult result = installed.run(installed.uninstaller, {"--no-elevation"});
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    expectSuccessfulEcho(result, installed);
    installed.expectRemoved();
    EXPECT_NE(installed.traceFile().find(" [Uninstaller] Uninstallation complete; closing the uninstaller\n"),
              std::string::npos);
}

TEST(HeadlessTest, AsRootRemovesTheProductWithoutAskingForApproval)
{
    // Without root, running without --no-elevation would need approval, so the test is skipped.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: the purge runs without elevation only for root";
    }
    InstalledWorld installed;
    const ProgramResult result = installed.run(installed.uninstaller);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    expectSuccessfulEcho(result, installed);
    installed.expectRemoved();
}

TEST(HeadlessTest, FailureExitsWithOneAndTheMessageAndTraceOnStandardError)
{
    InstalledWorld installed;
    // The fixture writes a receipt that reports one failure, so preparation stops before anything
    // is removed.
    setFixtureBehaviour(installed.world.application, {"failure Network filter is still active"});
    const ProgramResult result = installed.run(installed.uninstaller, {"--no-elevation"});
    EXPECT_EQ(result.exitStatus, 1);
    const std::string description = "Varnel could not safely prepare for removal:\nNetwork filter is still active";
    std::string trace = installed.traceFile();
    // Trailing newlines are stripped so the expected text ends with exactly one: the description,
    // a blank line, "Debug trace:", the trace and then '\n'.
    while (!trace.empty() && trace.back() == '\n') {
        trace.pop_back();
    }
    EXPECT_EQ(result.err, description + "\n\nDebug trace:\n" + trace + "\n");
    EXPECT_NE(trace.find("Stopped with error: " + description), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(installed.uninstaller));
    for (const auto& path : installed.product) {
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }
}

// A copy run from outside the bundle deletes its own file but leaves its folder and any other tool
// in it.
TEST(HeadlessTest, LooseCopyInABinFolderRemovesItselfButNotTheFolder)
{
    InstalledWorld installed;
    const auto bin = installed.world.root / "bin";
    const auto copy = bin / "varnel-uninstaller";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(VARNEL_UNINSTALLER_BINARY, copy);
    writeFile(bin / "other-tool", "other");

    const ProgramResult result = installed.run(copy, {"--no-elevation"});

    EXPECT_EQ(result.exitStatus, 0) << result.err;
    installed.expectRemoved();
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(std::filesystem::is_directory(bin));
    EXPECT_EQ(readFile(bin / "other-tool"), "other");
}
