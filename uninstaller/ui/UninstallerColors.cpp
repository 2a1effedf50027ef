/*
 * Maps each Tint to its name and its colour, and derives the window's three backgrounds from a
 * QPalette. isDark judges the theme by the Window colour's lightness. Green, red and the footer
 * bar use it to pick a lighter or darker variant, while the other colours come straight from
 * palette roles.
 */
#include "UninstallerColors.h"

namespace varnel::uninstaller {

QString tintName(Tint tint)
{
    switch (tint) {
    case Tint::accent: return QStringLiteral("accent");
    case Tint::secondary: return QStringLiteral("secondary");
    case Tint::green: return QStringLiteral("green");
    case Tint::red: return QStringLiteral("red");
    }
    // Empty for a value outside the enumerators.
    return {};
}

bool isDark(const QPalette& palette)
{
    // Below half lightness counts as dark. For example, a Window of (48, 48, 48) has a lightness
    // of about 0.19, so it is dark.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor tintColor(Tint tint, const QPalette& palette)
{
    switch (tint) {
    case Tint::accent: return palette.color(QPalette::Highlight);
    case Tint::secondary: {
        QColor text = palette.color(QPalette::WindowText);
        // Secondary text is the palette's own text colour at 55% opacity, so it follows both light
        // and dark themes.
        text.setAlphaF(0.55f);
        return text;
    }
    case Tint::green: return isDark(palette) ? QColor(48, 209, 88) : QColor(40, 167, 69);
    case Tint::red: return isDark(palette) ? QColor(255, 69, 58) : QColor(215, 38, 30);
    }
    return {};
}

QColor windowBackground(const QPalette& palette)
{
    return palette.color(QPalette::Window);
}

QColor controlBackground(const QPalette& palette)
{
    return palette.color(QPalette::Base);
}

QColor barBackground(const QPalette& palette)
{
    const QColor window = palette.color(QPalette::Window);
    // The bar is set slightly apart from the window: 15% lighter on a dark theme, 4% darker on a
    // light one.
    return isDark(palette) ? window.lighter(115) : window.darker(104);
}

}  // namespace varnel::uninstaller
