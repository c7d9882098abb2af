/*
 * Paints a turning wheel and the smoke behind it for one phase. paintTire() first maps the design
 * box onto the painted size and draws what stands still or drifts, then moves the origin to the
 * hub so that the wheel's parts can be drawn around (0, 0) and turned together. Nothing is kept
 * between calls.
 */
#include "ui/pit_stop_loader/tire_drawing.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <numbers>

namespace korvelin::loader {

namespace {

constexpr double pi = std::numbers::pi;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

QPen roundPen(const QColor& color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

void circleOutline(QPainter& painter, double radius, const QPen& pen)
{
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(0, 0), radius, radius);
}

void disc(QPainter& painter, QPointF centre, double radius, const QColor& color)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(centre, radius, radius);
}

} // namespace

SmokePuff smokePuff(int index, double t)
{
    // The puffs are spaced evenly over one cycle and wrap at 1. Index 2 at t = 0.5 gives m = 0.25
    // + 0.5 = 0.75: x is 44.5, y about 65.8, the radius 9.75 and the alpha about 0.23. The alpha
    // falls to 0 at both ends of the cycle, which hides the jump from x = 22 back to 112.
    const double m = std::fmod(static_cast<double>(index) / puffCount + t, 1.0);
    const double rise = index % 2 == 1 ? 17 : 27;
    return {QPointF(112 - 90 * m, 81 - rise * m * m), 3 + 9 * m, std::sin(m * pi) * 0.32};
}

QColor tireAccent(AppearanceProfile profile)
{
    return appTheme(profile).scheme.primary;
}

QColor tireInk(AppearanceProfile profile)
{
    return appTheme(profile).scheme.onSurface;
}

void paintTire(QPainter& painter, QSizeF size, double t, const QColor& accent, const QColor& ink)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The axes scale separately: 440 x 200 doubles both, while a size of another ratio stretches
    // the wheel into an ellipse.
    painter.scale(size.width() / designWidth, size.height() / designHeight);

    for (int i = 0; i < puffCount; ++i) {
        const SmokePuff puff = smokePuff(i, t);
        disc(painter, puff.centre, puff.radius, withAlpha(ink, puff.alpha));
    }
    painter.setPen(roundPen(withAlpha(ink, 0.28), 2));
    painter.drawLine(QPointF(61, 86), QPointF(177, 86));

    // The hub. A radius of 32 puts the tyre's lowest point at y = 85, the upper edge of the 2 wide
    // ground line at 86.
    painter.translate(131, 53);
    // QPainter turns clockwise on screen for positive degrees, as the drawing means.
    painter.rotate(t * 360);
    disc(painter, QPointF(0, 0), 32, QColor(0x14, 0x19, 0x22));
    const QPen sidewall = roundPen(QColor(0x85, 0x90, 0x9C), 1.5);
    circleOutline(painter, 31, sidewall);
    painter.setPen(sidewall);
    for (int i = 0; i < 24; ++i) {
        // The turns add up: 24 steps of 15 degrees make a full circle, so the spokes below start
        // from the phase's angle again.
        painter.rotate(360.0 / 24);
        painter.drawLine(QPointF(0, -30), QPointF(2, -27));
    }
    const QColor rim(0xC7, 0xD0, 0xD7);
    circleOutline(painter, 22, roundPen(rim, 2));
    painter.setPen(roundPen(rim, 4));
    for (int i = 0; i < 5; ++i) {
        painter.rotate(360.0 / 5);
        painter.drawLine(QPointF(0, -5), QPointF(5, -20));
    }
    // The arc starts at -1.4 rad and sweeps 0.7 rad clockwise (y down); QPainterPath
    // counts degrees counter-clockwise, hence the signs.
    QPainterPath arc;
    const QRectF ring(-25, -25, 50, 50);
    // Moves to the arc's start without drawing; otherwise arcTo() would add a line from the path's
    // origin, the hub.
    arc.arcMoveTo(ring, 1.4 * 180 / pi);
    arc.arcTo(ring, 1.4 * 180 / pi, -0.7 * 180 / pi);
    painter.setPen(roundPen(accent, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arc);
    disc(painter, QPointF(0, 0), 5, accent);
    painter.restore();
}

} // namespace korvelin::loader
