/*
 * Loads an image from a path and paints it over the whole item through a rounded clip path; a new
 * source or radius schedules a repaint.
 */
#include "ui/app_update_prompt/rounded_image.h"

#include <QPainter>
#include <QPainterPath>

namespace korvelin {

RoundedImage::RoundedImage(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void RoundedImage::setSource(const QString& source)
{
    if (source == m_source)
        return;
    m_source = source;
    // Loaded here once and not on each paint; a path that cannot be read gives a null image, which
    // paint() skips.
    m_image = QImage(source);
    emit sourceChanged();
    update();
}

void RoundedImage::setRadius(double radius)
{
    if (radius == m_radius)
        return;
    m_radius = radius;
    emit radiusChanged();
    update();
}

void RoundedImage::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    const QRectF box(QPointF(0, 0), size());
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    painter->setClipPath(clip);
    painter->drawImage(box, m_image);
}

} // namespace korvelin
