// Names in the shared temporary folder are predictable: whatever another user
// plants there must not be followed, read, shown or extended.
#include "support/RealWorld.h"

#include <QFile>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

const std::string canaryText = "canary-secret\n";

enum class Target { receipt, trace };

struct Case {
    const char* name;
    Target target;
    std::function<void(const std::filesystem::path& at, const std::filesystem::path& canary)> plant;
    bool needsRoot = false;
};

}  // namespace

TEST(UnsafeTemporaryFilesTest, PlantedFilesAreNeitherFollowedNorShown)
{
    const Case cases[] = {
        {"link to a canary at the receipt", Target::receipt,
         [](const auto& at, const auto& canary) { std::filesystem::create_symlink(canary, at); }},
        {"link to a canary at the trace", Target::trace,
         [](const auto& at, const auto& canary) { std::filesystem::create_symlink(canary, at); }},
        {"hard link to a canary at the receipt", Target::receipt,
         [](const auto& at, const auto& canary) { std::filesystem::create_hard_link(canary, at); }},
        {"hard link to a canary at the trace", Target::trace,
         [](const auto& at, const auto& canary) { std::filesystem::create_hard_link(canary, at); }},
        {"fifo at the receipt", Target::receipt, [](const auto& at, const auto&) { ::mkfifo(at.c_str(), 0666); }},
        {"fifo at the trace", Target::trace, [](const auto& at, const auto&) { ::mkfifo(at.c_str(), 0666); }},
        {"oversized receipt", Target::receipt,
         [](const auto& at, const auto&) { writeFile(at, "{" + std::string(2 << 20, ' ') + "}"); }},
        {"another user's receipt", Target::receipt,
         [](const auto& at, const auto&) {
             writeFile(at, R"({"failures":[]})");
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         true},
        {"another user's trace", Target::trace,
         [](const auto& at, const auto&) {
             writeFile(at, canaryText);
             ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && ::geteuid() != 0) {
            continue;  // only root can hand a file to another user
        }
        RealWorld real;
        // The fixture exits without a receipt: anything seen at the receipt
        // name is the planted file.
        setFixtureBehaviour(real.world.application, {"exit-early"});
        const auto canary = real.world.folder.path() / "canary";
        writeFile(canary, canaryText);
        const QString target = c.target == Target::receipt ? real.receiptPath() : real.tracePath();
        // Planted right after the uninstaller removed the name: the race an
        // attacker would have to win.
        LinuxFileManager files(real.world.qhome());
        PlantingFileManager planting(files, target, [&] { c.plant(target.toStdString(), canary); });
        real.fileManager = &planting;
        auto model = real.makeModel();

        model->startUninstall();
        ASSERT_TRUE(serveEventsUntil([&] { return !model->isRunning(); }));

        ASSERT_TRUE(model->failure());
        EXPECT_TRUE(model->failure()->startsWith(
            QStringLiteral("Varnel could not safely prepare for removal:\nVarnel did not return a removal result.")));
        EXPECT_FALSE(model->failure()->contains(QStringLiteral("canary-secret")));
        EXPECT_EQ(readFile(canary), canaryText);
        if (c.target == Target::trace) {
            // A trace that is not ours is not shown at all.
            EXPECT_FALSE(model->failure()->contains(QStringLiteral("Debug trace:")));
        } else {
            EXPECT_TRUE(model->failure()->contains(QStringLiteral("Debug trace:")));
            EXPECT_FALSE(QFile::exists(real.receiptPath()));
        }
    }
}
