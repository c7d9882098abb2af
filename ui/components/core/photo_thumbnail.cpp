#include "ui/components/core/photo_thumbnail.h"

#include "ui/components/photo_decode.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

namespace korvelin {

PhotoThumbnail::PhotoThumbnail(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

PhotoThumbnail::~PhotoThumbnail()
{
    m_watcher.waitForFinished();
}

void PhotoThumbnail::setPhoto(const QByteArray& photo)
{
    if (photo == m_photo)
        return;
    m_photo = photo;
    emit photoChanged();
    decode();
}

void PhotoThumbnail::decode()
{
    const quint64 generation = ++m_generation;
    if (m_photo.isEmpty()) {
        m_image = {};
        emit imageChanged();
        update();
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize box = (size() * ratio).toSize().expandedTo(QSize(58, 36));
    const QByteArray bytes = m_photo;
    // A newer photo replaces the watched future; the result of an older one is dropped.
    m_watcher.disconnect(this);
    connect(&m_watcher, &QFutureWatcher<QImage>::finished, this, [this, generation] {
        if (generation != m_generation)
            return;
        m_image = m_watcher.result();
        emit imageChanged();
        update();
    });
    m_watcher.setFuture(QtConcurrent::run([bytes, box] { return decodeThumbnail(bytes, box); }));
    emit imageChanged();
}

void PhotoThumbnail::paint(QPainter* painter)
{
    if (m_image.isNull())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(box, m_radius, m_radius);
    painter->setClipPath(clip);
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF natural = QSizeF(m_image.size()) / ratio;
    // Scaled down to fit, never enlarged.
    const QSizeF drawn = natural.width() > box.width() || natural.height() > box.height()
        ? natural.scaled(box.size(), Qt::KeepAspectRatio)
        : natural;
    painter->drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_image);
}

} // namespace korvelin
