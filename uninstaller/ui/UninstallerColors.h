#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace varnel::uninstaller {

// The named colours of the window, taken from the palette so dark themes
// work. Green and red have no palette role: they follow the palette's
// lightness instead.
enum class Tint { accent, secondary, green, red };

QString tintName(Tint tint);
QColor tintColor(Tint tint, const QPalette& palette);
bool isDark(const QPalette& palette);

// Backgrounds: the window, the sidebar's control background, the footer's bar.
QColor windowBackground(const QPalette& palette);
QColor controlBackground(const QPalette& palette);
QColor barBackground(const QPalette& palette);

}  // namespace varnel::uninstaller
