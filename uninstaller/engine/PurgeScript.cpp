/*
 * Builds the text of the shell script that removes the product, and the AppleScript that runs it
 * with administrator rights. removalPaths gathers the system-wide files under the layout, the
 * per-user files under home, the application and, when it lies outside, the uninstaller.
 * purgeScript turns that list into a single rm line, placed among lines that stop processes,
 * unregister the app, delete canary files and crash reports and drop package receipts. Every path
 * passes through shellQuoted, and the finished script passes through appleScriptStringLiteral, so
 * a quote inside a path stays part of that path in both languages.
 */
#include "PurgeScript.h"

namespace varnel::uninstaller {

namespace {

// Written as real-system paths and passed through layout.systemPath before use.
const char* const systemWidePaths[] = {
    "/Library/Application Support/com.tevanor.varnel",
    "/Library/LaunchDaemons/com.tevanor.varnel.helper.plist",
    "/Library/PrivilegedHelperTools/com.tevanor.varnel.helper",
};

// Each begins with a slash and is appended to home as is, which is why home must come without a
// trailing slash.
const char* const homePaths[] = {
    "/Library/Application Support/com.tevanor.varnel",
    "/Library/Application Support/Varnel",
    "/Library/Logs/Varnel",
    "/Library/Caches/com.tevanor.varnel",
    "/Library/Caches/com.tevanor.varnel.findersync",
    "/Library/Caches/com.tevanor.varnel.uninstaller",
    "/Library/WebKit/com.tevanor.varnel",
    "/Library/HTTPStorages/com.tevanor.varnel",
    "/Library/HTTPStorages/com.tevanor.varnel.binarycookies",
    "/Library/Cookies/com.tevanor.varnel.binarycookies",
    "/Library/Preferences/com.tevanor.varnel.plist",
    "/Library/Preferences/com.tevanor.varnel.findersync.plist",
    "/Library/Preferences/com.tevanor.varnel.uninstaller.plist",
    "/Library/Saved Application State/com.tevanor.varnel.savedState",
    "/Library/Saved Application State/com.tevanor.varnel.uninstaller.savedState",
    "/Library/Group Containers/group.com.tevanor.varnel",
    "/Library/Containers/com.tevanor.varnel",
    "/Library/Containers/com.tevanor.varnel.findersync",
    "/Library/Application Scripts/com.tevanor.varnel",
    "/Library/Application Scripts/com.tevanor.varnel.findersync",
    "/Library/Application Scripts/group.com.tevanor.varnel",
    "/Library/LaunchAgents/com.tevanor.varnel.plist",
};

// Folders directly under home that the script searches for leftover canary files.
const char* const canaryRootNames[] = {"Desktop", "Documents", "Downloads", "Pictures"};

const QString diagnosticReports = QStringLiteral("/Library/Logs/DiagnosticReports");

// {"a b", "c"} becomes 'a b' 'c', one shell word per entry.
QString quotedWords(const QStringList& words)
{
    QStringList quoted;
    quoted.reserve(words.size());
    for (const QString& word : words) {
        quoted.append(shellQuoted(word));
    }
    return quoted.join(QLatin1Char(' '));
}

}  // namespace

// it's becomes 'it'\''s': close the quote, add an escaped quote, then reopen.
QString shellQuoted(const QString& text)
{
    QString body = text;
    body.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + body + QLatin1Char('\'');
}

QStringList removalPaths(const QString& home, const QString& applicationPath, const QString& uninstallerPath,
                         const SystemLayout& layout)
{
    QStringList paths;
    // A linear search keeps the first position of each path, so a path listed twice is removed
    // once.
    const auto add = [&paths](const QString& path) {
        if (!paths.contains(path)) {
            paths.append(path);
        }
    };
    for (const char* path : systemWidePaths) {
        // The system-wide files come first, then the per-user files, then the bundles.
        add(layout.systemPath(QString::fromUtf8(path)));
    }
    for (const char* path : homePaths) {
        add(home + QString::fromUtf8(path));
    }
    add(applicationPath);
    // An uninstaller shipped inside the application goes with it; a copy
    // elsewhere has to be named on its own.
    if (!uninstallerPath.startsWith(applicationPath + QLatin1Char('/'))) {
        // The appended slash keeps a sibling such as /Apps/X.app-old/U.app from counting as inside
        // /Apps/X.app.
        add(uninstallerPath);
    }
    return paths;
}

QString purgeScript(const QString& home, const QString& applicationPath, const QStringList& paths,
                    const SystemLayout& layout)
{
    QStringList canaryRoots;
    for (const char* name : canaryRootNames) {
        canaryRoots.append(home + QLatin1Char('/') + QString::fromUtf8(name));
    }
    // The real root keeps the literal command; a moved root needs its path quoted.
    const QString reports =
        layout.systemRoot.isEmpty() ? diagnosticReports : shellQuoted(layout.systemPath(diagnosticReports));
    // The helper and both processes are stopped and the application is unregistered before the rm
    // line; commands that may have nothing to act on send their errors to /dev/null and end in ||
    // true.
    const QStringList lines = {
        QStringLiteral("/bin/launchctl bootout system/com.tevanor.varnel.helper 2>/dev/null || true"),
        QStringLiteral("/usr/bin/pkill -x VarnelHelper 2>/dev/null || true"),
        QStringLiteral("/usr/bin/pkill -x Varnel 2>/dev/null || true"),
        QStringLiteral("/System/Library/Frameworks/CoreServices.framework/Versions/A/Frameworks/"
                       "LaunchServices.framework/Versions/A/Support/lsregister -u ") +
            shellQuoted(applicationPath) + QStringLiteral(" 2>/dev/null || true"),
        QStringLiteral("/bin/rm -rf -- ") + quotedWords(paths),
        QStringLiteral("for root in ") + quotedWords(canaryRoots) + QStringLiteral("; do"),
        QStringLiteral("  if [ -d \"$root\" ]; then"),
        QStringLiteral("    /usr/bin/find \"$root\" -maxdepth 1 -type f -name '.~varnel_canary_*.tmp' -delete"),
        QStringLiteral("  fi"),
        QStringLiteral("done"),
        QStringLiteral("/usr/bin/find ") + reports +
            QStringLiteral(" -type f \\( -name 'Varnel-*.ips' -o -name 'VarnelExtension-*.ips'"
                           " -o -name 'VarnelNetFilter-*.ips' -o -name 'com.tevanor.varnel.*.ips' \\)"
                           " -delete 2>/dev/null || true"),
        QStringLiteral("/usr/sbin/pkgutil --forget com.tevanor.varnel >/dev/null 2>&1 || true"),
        QStringLiteral("/usr/sbin/pkgutil --forget com.tevanor.varnel.uninstaller >/dev/null 2>&1 || true"),
    };
    return lines.join(QLatin1Char('\n'));
}

// Backslashes are doubled before quotes are escaped, or the backslashes added for quotes would be
// doubled too; a"b\c becomes "a\"b\\c".
QString appleScriptStringLiteral(const QString& script)
{
    QString escaped = script;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('"'), QStringLiteral("\\\""));
    escaped.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Wraps the literal in a shell-script command that asks for administrator rights.
QString appleScriptSource(const QString& script)
{
    return QStringLiteral("do shell script ") + appleScriptStringLiteral(script) +
           QStringLiteral(" with administrator privileges");
}

}  // namespace varnel::uninstaller
