#pragma once

#include <QByteArray>
#include <QStringList>
#include <optional>

namespace varnel::uninstaller {

// What the main application reports after its maintenance launch: the
// protection components it could not switch off, and whether the computer
// must restart to finish removing its system extensions.
struct RemovalReceipt {
    QStringList failures;
    bool restartRequired = false;

    // Nothing unless `bytes` is a JSON document whose top level is an object.
    // A "failures" value that is not an array of strings counts as no
    // failures; a "restartRequired" value that is not a Boolean as false.
    static std::optional<RemovalReceipt> parse(const QByteArray& bytes);
};

}  // namespace varnel::uninstaller
