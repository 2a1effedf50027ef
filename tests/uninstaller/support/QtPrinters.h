#pragma once

#include <QString>
#include <QStringList>
#include <ostream>

// Readable Qt strings in GoogleTest messages. Qt's types live in the global
// namespace, so their printers do too.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QStringList& list, std::ostream* out)
{
    *out << "{";
    for (qsizetype index = 0; index < list.size(); ++index) {
        *out << (index ? ", " : "") << '"' << list[index].toStdString() << '"';
    }
    *out << "}";
}
