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
    const double radius =
        std::clamp(std::isfinite(radius_) ? radius_ : 0.0, 0.0, std::min(box.width(), box.height()) / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);

    if (fillEnd_.isValid()) {
        const QPointF end = gradient_ == Vertical ? box.bottomLeft()
            : gradient_ == Horizontal             ? box.topRight()
                                                  : box.bottomRight();
        QLinearGradient gradient(gradient_ == Vertical ? QPointF(box.center().x(), 0) : box.topLeft(),
                                 gradient_ == Vertical ? QPointF(box.center().x(), box.bottom()) : end);
        gradient.setColorAt(0, fill_);
        gradient.setColorAt(1, fillEnd_);
        painter->fillPath(shape, gradient);
    } else if (fill_.alpha() > 0) {
        painter->fillPath(shape, fill_);
    }

    if (stripes_.alpha() > 0) {
        painter->save();
        painter->setClipPath(shape);
        QPen pen(stripes_, 4);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        painter->setPen(pen);
        painter->drawLines(stripeSegments(box.size()));
        painter->restore();
    }

    if (stroke_.alpha() > 0) {
        const QRectF inner = box.adjusted(0.5, 0.5, -0.5, -0.5);
        const double innerRadius = std::max(0.0, radius - 0.5);
        painter->setPen(QPen(stroke_, 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(inner, innerRadius, innerRadius);
    }
}

ShadowItem::ShadowItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &ShadowItem::changed, this, [this] {
        cache_ = {};
        update();
    });
}

namespace {
// Three box blurs approximate a Gaussian; only the alpha channel matters.
void blurAlpha(QImage& image, int radius)
{
    if (radius <= 0)
        return;
    const int w = image.width();
    const int h = image.height();
    QList<int> line;
    const auto pass = [&](bool horizontal) {
        const int length = horizontal ? w : h;
        const int lines = horizontal ? h : w;
        line.resize(length);
        for (int l = 0; l < lines; ++l) {
            const auto at = [&](int i) -> uchar& { return horizontal ? image.scanLine(l)[i] : image.scanLine(i)[l]; };
            for (int i = 0; i < length; ++i)
                line[i] = at(i);
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += (i >= 0 && i < length) ? line[i] : 0;
            for (int i = 0; i < length; ++i) {
                at(i) = static_cast<uchar>(sum / (2 * radius + 1));
                const int out = i - radius;
                const int in = i + radius + 1;
                sum += (in < length ? line[in] : 0) - (out >= 0 ? line[out] : 0);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}
} // namespace

void ShadowItem::paint(QPainter* painter)
{
    const QSize size(static_cast<int>(std::ceil(width())), static_cast<int>(std::ceil(height())));
    if (size.isEmpty())
        return;
    if (cache_.size() != size) {
        QImage mask(size, QImage::Format_Alpha8);
        mask.fill(0);
        QPainter p(&mask);
        p.setRenderHint(QPainter::Antialiasing);
        const double inset = std::max(0.0, blur_ / 2);
        const QRectF card = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawRoundedRect(card, radius_, radius_);
        p.end();
        blurAlpha(mask, static_cast<int>(std::lround(std::max(0.0, blur_) / 6)));
        cache_ = QImage(size, QImage::Format_ARGB32_Premultiplied);
        cache_.fill(color_);
        QPainter tint(&cache_);
        tint.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        tint.drawImage(0, 0, mask);
    }
    painter->drawImage(0, 0, cache_);
}

} // namespace korvelin
