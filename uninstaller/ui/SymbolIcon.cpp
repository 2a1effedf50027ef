/*
 * Produces one-colour symbol pixmaps for the window. symbolPixmap first tries the icon-theme names
 * that themeNames lists for the symbol, and recolours the first usable themed pixmap with tinted.
 * If no theme icon is found, it paints the shape itself with QPainter at the requested physical
 * size. Every drawing helper measures in fractions of the side length s, so one shape scales to
 * any size. symbolName gives the string form that callers attach to labels.
 */
#include "SymbolIcon.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace varnel::uninstaller {

namespace {

// Theme names to try in order, most specific first. circle and circleFill return an empty list, so
// symbolPixmap's loop never runs for them and they are always drawn here.
QStringList themeNames(Symbol symbol)
{
    switch (symbol) {
    case Symbol::trash: return {QStringLiteral("user-trash-symbolic"), QStringLiteral("user-trash")};
    case Symbol::checkmarkCircleFill:
        return {QStringLiteral("emblem-ok-symbolic"), QStringLiteral("emblem-default-symbolic")};
    case Symbol::shieldFill: return {QStringLiteral("security-high-symbolic"), QStringLiteral("security-high")};
    case Symbol::circleFill:
    case Symbol::circle: return {};
    }
    // Reached only for a value outside the enumerators, which then gets no theme lookup.
    return {};
}

// Keeps the shape of `source` and paints it all in `color`.
QPixmap tinted(QPixmap source, const QColor& color)
{
    QPainter painter(&source);
    // With SourceIn, each pixel takes the fill colour but keeps the pixmap's own alpha.
    // Transparent pixels stay transparent, and antialiased edges keep their partial coverage.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(source.rect(), color);
    return source;
}

void drawTrash(QPainter& p, qreal s, const QColor& color)
{
    // Stroke width is 8% of the side, so a 32 px pixmap gets a 2.56 px pen. Round caps and joins
    // soften the line ends at small sizes.
    QPen pen(color, s * 0.08, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    // The lid is a line across at 24% height. The handle is a rounded box from 10% down to that
    // lid line.
    p.drawLine(QPointF(s * 0.16, s * 0.24), QPointF(s * 0.84, s * 0.24));
    p.drawRoundedRect(QRectF(s * 0.38, s * 0.1, s * 0.24, s * 0.14), s * 0.04, s * 0.04);
    QPainterPath can;
    // The body is left open at the top, where the lid line already closes it. It tapers from
    // 0.24–0.76 at the lid to 0.3–0.7 at the bottom.
    can.moveTo(s * 0.24, s * 0.24);
    can.lineTo(s * 0.3, s * 0.88);
    can.lineTo(s * 0.7, s * 0.88);
    can.lineTo(s * 0.76, s * 0.24);
    p.drawPath(can);
    // Three evenly spaced ribs at 41%, 50% and 59% of the width.
    for (const qreal x : {0.41, 0.5, 0.59}) {
        p.drawLine(QPointF(s * x, s * 0.38), QPointF(s * x, s * 0.76));
    }
}

void drawShield(QPainter& p, qreal s, const QColor& color)
{
    QPainterPath shield;
    // Four cubic curves run from the top centre: out to the right shoulder, down to the point at
    // 95%, up the left side and back. The path is filled with no pen.
    shield.moveTo(s * 0.5, s * 0.06);
    shield.cubicTo(s * 0.64, s * 0.16, s * 0.78, s * 0.18, s * 0.88, s * 0.18);
    shield.cubicTo(s * 0.88, s * 0.58, s * 0.76, s * 0.8, s * 0.5, s * 0.95);
    shield.cubicTo(s * 0.24, s * 0.8, s * 0.12, s * 0.58, s * 0.12, s * 0.18);
    shield.cubicTo(s * 0.22, s * 0.18, s * 0.36, s * 0.16, s * 0.5, s * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(shield);
}

void drawCheckmarkCircle(QPainter& p, qreal s, const QColor& color)
{
    QPainterPath disc;
    disc.addEllipse(QRectF(s * 0.06, s * 0.06, s * 0.88, s * 0.88));
    QPainterPath tick;
    tick.moveTo(s * 0.28, s * 0.52);
    tick.lineTo(s * 0.44, s * 0.68);
    tick.lineTo(s * 0.73, s * 0.36);
    // The stroker turns the tick line into an outline 11% of the side wide. Subtracting it from
    // the disc leaves the tick as a transparent cut-out, so the whole symbol stays one colour.
    QPainterPathStroker stroker;
    stroker.setWidth(s * 0.11);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    p.drawPath(disc.subtracted(stroker.createStroke(tick)));
}

}  // namespace

QString symbolName(Symbol symbol)
{
    switch (symbol) {
    case Symbol::trash: return QStringLiteral("trash");
    case Symbol::checkmarkCircleFill: return QStringLiteral("checkmark.circle.fill");
    case Symbol::circleFill: return QStringLiteral("circle.fill");
    case Symbol::circle: return QStringLiteral("circle");
    case Symbol::shieldFill: return QStringLiteral("shield.fill");
    }
    // Empty for a value outside the enumerators.
    return {};
}

QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio)
{
    // Size in physical pixels. For example, 16 at ratio 1.5 gives 24, and 42 at 1.25 gives
    // qRound(52.5) = 53.
    const int pixels = qRound(size * devicePixelRatio);
    for (const QString& name : themeNames(symbol)) {
        const QIcon icon = QIcon::fromTheme(name);
        if (!icon.isNull()) {
            QPixmap themed = icon.pixmap(QSize(pixels, pixels));
            if (!themed.isNull()) {
                // Marking the ratio makes the label lay out the physical-size pixmap at `size`
                // logical pixels.
                themed.setDevicePixelRatio(devicePixelRatio);
                return tinted(themed, color);
            }
        }
    }
    QPixmap drawn(pixels, pixels);
    // A new QPixmap has undefined contents, so it is cleared before the shape is drawn on it.
    drawn.fill(Qt::transparent);
    QPainter painter(&drawn);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal s = pixels;
    switch (symbol) {
    case Symbol::trash: drawTrash(painter, s, color); break;
    case Symbol::shieldFill: drawShield(painter, s, color); break;
    case Symbol::checkmarkCircleFill: drawCheckmarkCircle(painter, s, color); break;
    case Symbol::circleFill:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QRectF(s * 0.08, s * 0.08, s * 0.84, s * 0.84));
        break;
    case Symbol::circle:
        painter.setPen(QPen(color, s * 0.08));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
        break;
    }
    // The painter must finish before the pixmap is changed and returned. The shapes above were
    // drawn in physical pixels; the ratio set next makes the pixmap show at `size` logical pixels.
    painter.end();
    drawn.setDevicePixelRatio(devicePixelRatio);
    return drawn;
}

}  // namespace varnel::uninstaller
