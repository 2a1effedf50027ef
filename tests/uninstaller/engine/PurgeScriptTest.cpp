/*
 * Tests how the uninstaller builds its removal command. removalPaths lists what to delete,
 * purgeScript turns that list into a shell script, and appleScriptStringLiteral and
 * appleScriptSource wrap the script to run with administrator privileges. The tests feed one fixed
 * home folder, application path and uninstaller path through that chain and check the script byte
 * for byte. They also decode the AppleScript literal back to prove the round trip loses nothing.
 */
#include "engine/PurgeScript.h"

#include <gtest/gtest.h>

using namespace varnel::uninstaller;

namespace {

const QString home = QStringLiteral("/Users/ana");
const QString application = QStringLiteral("/Applications/Varnel.app");
// Sits inside the application bundle, so removalPaths adds no entry of its own for it.
const QString insideUninstaller = QStringLiteral("/Applications/Varnel.app/Contents/Resources/Varnel Uninstaller.app");

// Reads an AppleScript string literal back into its text.
QString decodeAppleScriptLiteral(const QString& literal)
{
    EXPECT_TRUE(literal.startsWith(QLatin1Char('"')) && literal.endsWith(QLatin1Char('"')));
    QString text;
    // Walks the characters between the outer quotes. A backslash makes the next character plain,
    // except n, which becomes a line break, so backslash-backslash gives one backslash and
    // backslash-quote gives a quote.
    for (qsizetype index = 1; index + 1 < literal.size(); ++index) {
        QChar c = literal[index];
        if (c == QLatin1Char('\\')) {
            const QChar next = literal[++index];
            text += next == QLatin1Char('n') ? QChar(QLatin1Char('\n')) : next;
        } else {
            // A bare quote here would have ended the literal early, so the encoder has to escape
            // every quote.
            EXPECT_NE(c, QLatin1Char('"')) << "unescaped quote inside the literal";
            text += c;
        }
    }
    return text;
}

}  // namespace

// Single-quote shell quoting: the text goes between single quotes, and each quote inside becomes
// quote, backslash-quote, quote, which closes, adds an escaped quote and reopens. Inside single
// quotes, $, backticks and double quotes have no meaning, so the command substitution case stays
// plain text. Empty text still makes one empty word.
TEST(PurgeScriptTest, ShellQuotingMakesOneWordOfAnyText)
{
    const struct {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"/Users/ana", "'/Users/ana'"},
        {"/Users/O'Brien/Library", "'/Users/O'\\''Brien/Library'"},
        {"", "''"},
        {"$(rm -rf ~) \"x\" `y`", "'$(rm -rf ~) \"x\" `y`'"},
        {"''", "''\\'''\\'''"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shellQuoted(QString::fromUtf8(c.text)).toStdString(), c.quoted);
    }
}

// Thirteen lines joined by line breaks, with none after the last: stop the helper service, end two
// processes, unregister the application, one rm of all 26 paths, a five-line loop deleting marker
// files directly inside four home folders, the crash-report find, and two package-receipt forgets.
// Every command except the rm line and the loop ends in || true, so a missing service, process or
// receipt does not fail the script.
TEST(PurgeScriptTest, ScriptHasItsThirteenLinesByteForByte)
{
    const QStringList paths = removalPaths(home, application, insideUninstaller, SystemLayout{});
    const std::string expected =
        "/bin/launchctl bootout system/com.tevanor.varnel.helper 2>/dev/null || true\n"
        "/usr/bin/pkill -x VarnelHelper 2>/dev/null || true\n"
        "/usr/bin/pkill -x Varnel 2>/dev/null || true\n"
        "/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/LaunchServices.framework/Versions/A/"
        "Support/lsregister -u '/Applications/Varnel.app' 2>/dev/null || true\n"
        "/bin/rm -rf -- '/Library/Application Support/com.tevanor.varnel' "
        "'/Library/LaunchDaemons/com.tevanor.varnel.helper.plist' "
        "'/Library/PrivilegedHelperTools/com.tevanor.varnel.helper' "
        "'/Users/ana/Library/Application Support/com.tevanor.varnel' "
        "'/Users/ana/Library/Application Support/Varnel' "
        "'/Users/ana/Library/Logs/Varnel' "
        "'/Users/ana/Library/Caches/com.tevanor.varnel' "
        "'/Users/ana/Library/Caches/com.tevanor.varnel.findersync' "
        "'/Users/ana/Library/Caches/com.tevanor.varnel.uninstaller' "
        "'/Users/ana/Library/WebKit/com.tevanor.varnel' "
        "'/Users/ana/Library/HTTPStorages/com.tevanor.varnel' "
        "'/Users/ana/Library/HTTPStorages/com.tevanor.varnel.binarycookies' "
        "'/Users/ana/Library/Cookies/com.tevanor.varnel.binarycookies' "
        "'/Users/ana/Library/Preferences/com.tevanor.varnel.plist' "
        "'/Users/ana/Library/Preferences/com.tevanor.varnel.findersync.plist' "
        "'/Users/ana/Library/Preferences/com.tevanor.varnel.uninstaller.plist' "
        "'/Users/ana/Library/Saved Application State/com.tevanor.varnel.savedState' "
        "'/Users/ana/Library/Saved Application State/com.tevanor.varnel.uninstaller.savedState' "
        "'/Users/ana/Library/Group Containers/group.com.tevanor.varnel' "
        "'/Users/ana/Library/Containers/com.tevanor.varnel' "
        "'/Users/ana/Library/Containers/com.tevanor.varnel.findersync' "
        "'/Users/ana/Library/Application Scripts/com.tevanor.varnel' "
        "'/Users/ana/Library/Application Scripts/com.tevanor.varnel.findersync' "
        "'/Users/ana/Library/Application Scripts/group.com.tevanor.varnel' "
        "'/Users/ana/Library/LaunchAgents/com.tevanor.varnel.plist' "
        "'/Applications/Varnel.app'\n"
        "for root in '/Users/ana/Desktop' '/Users/ana/Documents' '/Users/ana/Downloads' '/Users/ana/Pictures'; do\n"
        "  if [ -d \"$root\" ]; then\n"
        "    /usr/bin/find \"$root\" -maxdepth 1 -type f -name '.~varnel_canary_*.tmp' -delete\n"
        "  fi\n"
        "done\n"
        "/usr/bin/find /Library/Logs/DiagnosticReports -type f \\( -name 'Varnel-*.ips' -o -name "
        "'VarnelExtension-*.ips' -o -name 'VarnelNetFilter-*.ips' -o -name 'com.tevanor.varnel.*.ips' \\) -delete "
        "2>/dev/null || true\n"
        "/usr/sbin/pkgutil --forget com.tevanor.varnel >/dev/null 2>&1 || true\n"
        "/usr/sbin/pkgutil --forget com.tevanor.varnel.uninstaller >/dev/null 2>&1 || true";
    // The default SystemLayout puts the system-wide paths and the crash-report folder under
    // /Library.
    EXPECT_EQ(purgeScript(home, application, paths, SystemLayout{}).toStdString(), expected);
}

// A quote in the home folder must not split a path in the rm line or in the for loop's folder
// list, so it is closed, escaped and reopened in both places.
TEST(PurgeScriptTest, HomeFolderWithAQuoteStaysOneShellWord)
{
    const QString obrien = QStringLiteral("/Users/O'Brien");
    const QStringList paths = removalPaths(obrien, application, insideUninstaller, SystemLayout{});
    const QString script = purgeScript(obrien, application, paths, SystemLayout{});
    EXPECT_TRUE(script.contains(QStringLiteral(" '/Users/O'\\''Brien/Library/Logs/Varnel' ")));
    EXPECT_TRUE(script.contains(QStringLiteral("for root in '/Users/O'\\''Brien/Desktop' ")));
}

// The application stays at index 25 in every case, and an uninstaller outside it is appended after
// it, making 27. A sibling folder that merely shares the application path as a text prefix counts
// as outside. An uninstaller path already in the list is not added a second time.
TEST(PurgeScriptTest, UninstallerOutsideTheApplicationIsRemovedToo)
{
    const struct {
        QString uninstaller;
        qsizetype count;
        qsizetype listed;  // how often the uninstaller's own path is in the list
    } cases[] = {
        {insideUninstaller, 26, 0},
        {QStringLiteral("/Users/ana/Desktop/Varnel Uninstaller.app"), 27, 1},
        {QStringLiteral("/usr/bin/varnel-uninstaller"), 27, 1},
        // A sibling whose name only starts like the application is outside it.
        {QStringLiteral("/Applications/Varnel.app-copy/varnel-uninstaller"), 27, 1},
        // The same path twice is removed once.
        {QStringLiteral("/Users/ana/Library/Logs/Varnel"), 26, 1},
    };
    for (const auto& c : cases) {
        const QStringList paths = removalPaths(home, application, c.uninstaller, SystemLayout{});
        EXPECT_EQ(paths.size(), c.count) << c.uninstaller.toStdString();
        EXPECT_EQ(paths.count(c.uninstaller), c.listed) << c.uninstaller.toStdString();
        EXPECT_EQ(paths.at(25), application);
    }
}

// Moving systemRoot relocates the first three paths and the crash-report folder, which is now
// quoted because the root holds a space; home paths stay where they were. The last check proves
// that no word of the script still starts at /Library/.
TEST(PurgeScriptTest, MovedSystemRootHoldsTheSystemWidePathsAndCrashReports)
{
    SystemLayout layout;
    layout.systemRoot = QStringLiteral("/tmp/demo world");
    const QStringList paths = removalPaths(home, application, insideUninstaller, layout);
    EXPECT_EQ(paths.at(0), QStringLiteral("/tmp/demo world/Library/Application Support/com.tevanor.varnel"));
    EXPECT_EQ(paths.at(1), QStringLiteral("/tmp/demo world/Library/LaunchDaemons/com.tevanor.varnel.helper.plist"));
    EXPECT_EQ(paths.at(2), QStringLiteral("/tmp/demo world/Library/PrivilegedHelperTools/com.tevanor.varnel.helper"));
    EXPECT_EQ(paths.at(3), QStringLiteral("/Users/ana/Library/Application Support/com.tevanor.varnel"));
    const QString script = purgeScript(home, application, paths, layout);
    EXPECT_TRUE(
        script.contains(QStringLiteral("\n/usr/bin/find '/tmp/demo world/Library/Logs/DiagnosticReports' -type f")));
    EXPECT_FALSE(script.contains(QStringLiteral(" /Library/")));
}

// A home folder holding a single quote, double quotes and a trailing backslash exercises every
// escape, and the literal must stay on one line and decode back to the exact script. In the fixed
// example, a backslash becomes two, a double quote becomes backslash-quote and the line break
// becomes backslash-n.
TEST(PurgeScriptTest, AppleScriptLiteralDecodesBackToTheScript)
{
    const QStringList paths =
        removalPaths(QStringLiteral("/Users/O'Brien \"Bob\" \\"), application, insideUninstaller, SystemLayout{});
    const QString script = purgeScript(QStringLiteral("/Users/O'Brien \"Bob\" \\"), application, paths, SystemLayout{});
    const QString literal = appleScriptStringLiteral(script);
    EXPECT_FALSE(literal.contains(QLatin1Char('\n')));
    EXPECT_EQ(decodeAppleScriptLiteral(literal), script);
    EXPECT_EQ(appleScriptStringLiteral(QStringLiteral("a\\\"b\nc")), QStringLiteral("\"a\\\\\\\"b\\nc\""));
    EXPECT_EQ(appleScriptSource(QStringLiteral("x")),
              QStringLiteral("do shell script \"x\" with administrator privileges"));
}
