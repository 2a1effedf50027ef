/*
 * Draws twelve spokes around the widget's centre in the window text colour, moving the brightest
 * one on every 80 ms tick while the widget is visible. The timer runs only between showEvent and
 * hideEvent, and each tick calls update() so paintEvent redraws with the new step.
 */
#include "BusyIndicator.h"

#include <QPainter>

namespace varnel::uninstaller {

namespace {
constexpr int spokes = 12;
}

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent)
{
    setFixedSize(sizeHint());
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = palette().color(QPalette::WindowText);
    const qreal radius = std::min(width(), height()) / 2.0;
    for (int spoke = 0; spoke < spokes; ++spoke) {
        QColor color = base;
        // The newest spoke is darkest; the others fade behind it.
        color.setAlphaF(static_cast<float>(0.15 + 0.7 * ((spoke - step_ + spokes) % spokes) / (spokes - 1)));
        painter.setPen(QPen(color, radius * 0.2, Qt::SolidLine, Qt::RoundCap));
        // Each spoke runs from 45% to 90% of the radius; at the 20-pixel size, that is 4.5 to 9
        // pixels from the centre, with a 2-pixel pen.
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.9));
        // The rotations add up, 30 degrees per spoke, to a full turn over the twelve spokes.
        painter.rotate(360.0 / spokes);
    }
}

void BusyIndicator::showEvent(QShowEvent* event)
{
    timer_.start();
    QWidget::showEvent(event);
}

void BusyIndicator::hideEvent(QHideEvent* event)
{
    timer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace varnel::uninstaller
