/*
 * Reads the result file the main application writes after its maintenance launch, keeping defaults
 * wherever a value has the wrong type.
 */
#include "RemovalReceipt.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace varnel::uninstaller {

std::optional<RemovalReceipt> RemovalReceipt::parse(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    RemovalReceipt receipt;
    // The list is taken only if every element is text: ["a", 1] yields no failures at all, not
    // just "a".
    if (const QJsonValue failures = object.value(QStringLiteral("failures")); failures.isArray()) {
        QStringList lines;
        bool allText = true;
        for (const QJsonValue& line : failures.toArray()) {
            if (!line.isString()) {
                allText = false;
                break;
            }
            lines.append(line.toString());
        }
        if (allText) {
            receipt.failures = lines;
        }
    }
    // A missing or non-Boolean value leaves restartRequired false.
    if (const QJsonValue restart = object.value(QStringLiteral("restartRequired")); restart.isBool()) {
        receipt.restartRequired = restart.toBool();
    }
    return receipt;
}

}  // namespace varnel::uninstaller
