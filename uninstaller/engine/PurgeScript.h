#pragma once

#include "platform/SystemLayout.h"

#include <QString>
#include <QStringList>

namespace varnel::uninstaller {

// `text` as one POSIX shell word: in single quotes, each single quote inside
// written as '\''.
QString shellQuoted(const QString& text);

// Everything the purge deletes with `rm`, without duplicates, in first-seen
// order: the product's system-wide and per-user files, the application
// bundle, and the uninstaller's own bundle when it lies outside the
// application. `home` has no trailing slash.
QStringList removalPaths(const QString& home, const QString& applicationPath, const QString& uninstallerPath,
                         const SystemLayout& layout);

// The thirteen lines of the purge script, joined by line feeds, no line feed
// after the last. With a moved system root, the crash-report folder is looked
// for under that root too.
QString purgeScript(const QString& home, const QString& applicationPath, const QStringList& paths,
                    const SystemLayout& layout);

// The script as an AppleScript string literal: backslashes doubled, then
// double quotes escaped, then line feeds written as \n, all in double quotes.
QString appleScriptStringLiteral(const QString& script);

// The AppleScript source that runs the script with administrator rights.
QString appleScriptSource(const QString& script);

}  // namespace varnel::uninstaller
