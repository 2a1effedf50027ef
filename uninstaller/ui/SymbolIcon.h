#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace varnel::uninstaller {

// The five symbols of the window, drawn in one colour like the platform's
// symbol images: from the desktop's icon theme where it has a matching icon
// (tinted), otherwise drawn here, so a bare system shows the same window.
enum class Symbol { trash, checkmarkCircleFill, circleFill, circle, shieldFill };

// The symbol's name ("trash", "checkmark.circle.fill", ...).
QString symbolName(Symbol symbol);

// The symbol at `size` logical pixels in `color`.
QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio);

}  // namespace varnel::uninstaller
