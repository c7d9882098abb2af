/*
 * Paints two kinds of item: a rounded surface with fill, stripes and border, and a soft shadow for
 * a card. The surface is drawn from its properties on every paint, in that order, so the border
 * lies on top. The shadow is costly to blur, so it is built once as an image and reused until the
 * size or a property changes.
 */
#include "ui/components/core/surface_item.h"

#include "ui/components/geometry.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace korvelin {

SurfaceItem::SurfaceItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &SurfaceItem::changed, this, [this] { update(); });
}

void SurfaceItem::paint(QPainter* painter)
{
    const QRectF box(0, 0, width(), height());
    if (box.isEmpty())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // Half the shorter side is the largest radius, so 30 in a box of 40 by 20 becomes 10; a NaN or
    // infinite radius becomes 0.
    const double radius =
        std::clamp(std::isfinite(m_radius) ? m_radius : 0.0, 0.0, std::min(box.width(), box.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);

    // A valid end colour selects the gradient, even if the start colour is fully transparent.
    if (m_fillEnd.isValid()) {
        const QPointF end = m_gradient == Vertical ? box.bottomLeft()
            : m_gradient == Horizontal             ? box.topRight()
                                                   : box.bottomRight();
        QLinearGradient gradient(m_gradient == Vertical ? QPointF(box.center().x(), 0) : box.topLeft(),
                                 m_gradient == Vertical ? QPointF(box.center().x(), box.bottom()) : end);
        gradient.setColorAt(0, m_fill);
        gradient.setColorAt(1, m_fillEnd);
        painter->fillPath(shape, gradient);
    } else if (m_fill.alpha() > 0) {
        painter->fillPath(shape, m_fill);
    }

    if (m_stripes.alpha() > 0) {
        // The save and restore pair keeps the clip from reaching the border.
        painter->save();
        painter->setClipPath(shape);
        QPen pen(m_stripes, 4);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->drawLines(stripeSegments(box.size()));
        painter->restore();
    }

    if (m_stroke.alpha() > 0) {
        // A pen of width 1 covers half a unit on each side of its path, so the inset of 0.5 keeps
        // the border inside the box. The radius shrinks by the same amount to keep the corners
        // parallel.
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        const double innerRadius = std::max(0.0, radius - 0.5);
        painter->setPen(QPen(m_stroke, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(inner, innerRadius, innerRadius);
    }
}

ShadowItem::ShadowItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &ShadowItem::changed, this, [this] {
        // paint compares only the size, so a new colour, blur or radius shows up only if the old
        // image is dropped here.
        m_cache = {};
        update();
    });
}

namespace {
// One box blur of the given radius over a line of values, written back through put.
template <class Put>
void boxBlur(const QList<int>& line, int radius, Put put)
{
    const auto length = static_cast<int>(line.size());
    int sum = 0;
    for (int i = -radius; i <= radius; ++i)
        sum += (i >= 0 && i < length) ? line[i] : 0;
    for (int i = 0; i < length; ++i) {
        put(i, static_cast<uchar>(sum / (2 * radius + 1)));
        const int out = i - radius;
        const int in = i + radius + 1;
        sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
    }
}

// A box blur over every row (horizontal) or every column of an alpha image.
void blurPass(QImage& image, int radius, bool horizontal, QList<int>& line)
{
    const int length = horizontal ? image.width() : image.height();
    const int lines = horizontal ? image.height() : image.width();
    line.resize(length);
    for (int l = 0; l < lines; ++l) {
        const auto at = [&](int i) -> uchar& { return horizontal ? image.scanLine(l)[i] : image.scanLine(i)[l]; };
        // The line is copied first because the blur writes into the image while it still needs the
        // old values.
        for (int i = 0; i < length; ++i)
            line[i] = at(i);
        boxBlur(line, radius, [&](int i, uchar value) { at(i) = value; });
    }
}

// Three box blurs approximate a Gaussian; only the alpha channel matters.
void blurAlpha(QImage& image, int radius)
{
    if (radius <= 0)
        return;
    QList<int> line;
    for (int i = 0; i < 3; ++i) {
        blurPass(image, radius, true, line);
        blurPass(image, radius, false, line);
    }
}
} // namespace

void ShadowItem::paint(QPainter* painter)
{
    const QSize size(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
    if (size.isEmpty())
        return;
    if (m_cache.size() != size) {
        QImage mask(size, QImage::Format_Alpha8);
        mask.fill(0);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        // The inset leaves room for the blur: at blur 24 it is 12, and three passes of radius 4
        // spread the edge by 12 pixels.
        const double inset = std::max(0.0, m_blur / 2);
        const QRectF card = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(card, m_radius, m_radius);
        p.end();
        blurAlpha(mask, static_cast<int>(std::lround(std::max(0.0, m_blur) / 6)));
        m_cache = QImage(size, QImage::Format_ARGB32_Premultiplied);
        m_cache.fill(m_color);
        QPainter tint(&m_cache);
        // DestinationIn keeps the colour and multiplies its opacity by the mask, which gives the
        // tint the blurred shape.
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    painter->drawImage(0, 0, m_cache);
}

} // namespace korvelin
