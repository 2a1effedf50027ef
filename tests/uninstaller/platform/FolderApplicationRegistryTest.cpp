/*
 * Checks that the registry searches its folders in the order given, matches identifiers exactly,
 * including case, and looks again on every call instead of keeping an earlier answer.
 */
#include "platform/linux/FolderApplicationRegistry.h"
#include "platform/linux/PlistBundleReader.h"
#include "support/TestWorld.h"

#include <gtest/gtest.h>

using namespace varnel::uninstaller;
using namespace varnel::uninstaller::test;

TEST(FolderApplicationRegistryTest, FindsTheFirstBundleWithExactlyThisIdentifierInFolderOrder)
{
    TemporaryFolder folder;
    const auto system = folder.path() / "Applications";
    const auto user = folder.path() / "home/Applications";
    makeBundle(system / "Other.app", "com.example.other", "Other", false);
    // This identifier differs from the wanted one only in case, so it must not match even though
    // its folder is searched first.
    makeBundle(system / "Upper.app", "COM.TEVANOR.VARNEL", "Varnel", false);
    makeBundle(user / "A Varnel.app", "com.tevanor.varnel", "Varnel", false);
    // Both bundles in the user folder match, and the expectation below takes "A Varnel.app" over
    // "B Varnel.app".
    makeBundle(user / "B Varnel.app", "com.tevanor.varnel", "Varnel", false);

    const PlistBundleReader bundles(QStringLiteral("/usr/bin/varnel-uninstaller"));
    const QString systemFolder = QString::fromStdString(system.string());
    const QString userFolder = QString::fromStdString(user.string());
    FolderApplicationRegistry registry(bundles, {systemFolder, userFolder});
    EXPECT_EQ(registry.urlForApplication(QStringLiteral("com.tevanor.varnel")), userFolder + "/A Varnel.app");
    EXPECT_EQ(registry.urlForApplication(QStringLiteral("com.example.other")), systemFolder + "/Other.app");
    EXPECT_FALSE(registry.urlForApplication(QStringLiteral("com.example.none")));

    // A match added to the earlier folder after the first lookup wins at once, so answers are not
    // remembered between calls.
    makeBundle(system / "Varnel.app", "com.tevanor.varnel", "Varnel", false);
    EXPECT_EQ(registry.urlForApplication(QStringLiteral("com.tevanor.varnel")), systemFolder + "/Varnel.app");
    // A folder that does not exist gives no match rather than an error.
    EXPECT_FALSE(FolderApplicationRegistry(bundles, {folder.qpath() + "/missing"})
                     .urlForApplication(QStringLiteral("com.tevanor.varnel")));
}
