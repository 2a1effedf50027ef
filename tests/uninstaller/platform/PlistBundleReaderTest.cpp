/*
 * Tests that bundles are read from Info.plist in XML and binary form, and that plists which are
 * damaged, too large or not a dictionary still give a bundle, only without an identifier. A plain
 * file or a missing path gives no bundle at all. Also tests how the reader finds its own bundle
 * path from an executable path.
 */
#include "platform/linux/PlistBundleReader.h"
#include "support/TestWorld.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <plist/plist.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

namespace {

// Builds a dictionary with libplist and serializes it as binary. The bytes are copied into the
// string before the library's buffer and tree are freed.
std::string binaryPlist(const char* identifier, const char* executable)
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "CFBundleIdentifier", plist_new_string(identifier));
    plist_dict_set_item(root, "CFBundleExecutable", plist_new_string(executable));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string result(bytes, length);
    std::free(bytes);
    plist_free(root);
    return result;
}

}  // namespace

TEST(PlistBundleReaderTest, ReadsIdentifierAndExecutableFromXmlAndBinaryInfoPlists)
{
    TemporaryFolder folder;
    writeFile(folder.path() / "Xml.app/Contents/Info.plist", infoPlist("com.tevanor.varnel", "Varnel"));
    writeFile(folder.path() / "Binary.app/Contents/Info.plist", binaryPlist("com.tevanor.varnel", "Varnel"));
    // An empty identifier must read back as no identifier, while the executable name is still
    // read.
    writeFile(folder.path() / "NoId.app/Contents/Info.plist", infoPlist("", "Varnel"));
    writeFile(folder.path() / "Array.app/Contents/Info.plist",
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>");
    writeFile(folder.path() / "Garbage.app/Contents/Info.plist", "not a property list");
    // Padding by maxInfoPlistBytes pushes even a valid plist over the limit, so the file is
    // rejected whole.
    writeFile(folder.path() / "Huge.app/Contents/Info.plist",
              infoPlist("com.tevanor.varnel", "Varnel") + std::string(PlistBundleReader::maxInfoPlistBytes, ' '));
    // A directory without Info.plist still counts as a bundle.
    std::filesystem::create_directories(folder.path() / "Empty.app");
    writeFile(folder.path() / "file.app", "x");

    const PlistBundleReader reader(QStringLiteral("/usr/bin/varnel-uninstaller"));
    const auto open = [&](const char* name) { return reader.openBundle(folder.qpath() + "/" + name); };
    for (const char* name : {"Xml.app", "Binary.app"}) {
        const auto bundle = open(name);
        ASSERT_TRUE(bundle) << name;
        EXPECT_EQ(bundle->identifier, QStringLiteral("com.tevanor.varnel")) << name;
        EXPECT_EQ(bundle->executableName, QStringLiteral("Varnel")) << name;
    }
    EXPECT_FALSE(open("NoId.app")->identifier);
    EXPECT_EQ(open("NoId.app")->executableName, QStringLiteral("Varnel"));
    // Each of these still opens as a bundle; only the identifier is missing.
    for (const char* name : {"Array.app", "Garbage.app", "Huge.app", "Empty.app"}) {
        const auto bundle = open(name);
        ASSERT_TRUE(bundle) << name;
        EXPECT_FALSE(bundle->identifier) << name;
    }
    // A regular file named like a bundle is not a bundle.
    EXPECT_FALSE(open("file.app"));
    EXPECT_FALSE(open("missing.app"));
}

TEST(PlistBundleReaderTest, OwnBundleIsTheNearestAppAroundTheExecutableOrTheExecutableItself)
{
    TemporaryFolder folder;
    const std::string base = folder.path().string();
    // An uninstaller bundle nested in the application's Resources folder.
    const auto inner = folder.path() / "Varnel.app/Contents/Resources/Varnel Uninstaller.app/Contents/MacOS";
    std::filesystem::create_directories(inner);
    std::filesystem::create_directories(folder.path() / "bin");
    // A file named like a bundle is not a bundle.
    writeFile(folder.path() / "fake.app", "x");

    // The nearest enclosing .app directory wins, so the inner bundle for the first case. ".."
    // segments are resolved first for the second. With no .app directory on the path, the
    // executable path itself comes back.
    const struct {
        std::string executable;
        std::string bundle;
    } cases[] = {
        {inner.string() + "/varnel-uninstaller", base + "/Varnel.app/Contents/Resources/Varnel Uninstaller.app"},
        {base + "/Varnel.app/Contents/MacOS/../MacOS/varnel-uninstaller", base + "/Varnel.app"},
        {base + "/bin/varnel-uninstaller", base + "/bin/varnel-uninstaller"},
        {"/usr/bin/varnel-uninstaller", "/usr/bin/varnel-uninstaller"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PlistBundleReader(QString::fromStdString(c.executable)).mainBundlePath().toStdString(), c.bundle);
    }
}
