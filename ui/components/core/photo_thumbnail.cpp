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
    watcher_.waitForFinished();
}

void PhotoThumbnail::setPhoto(const QByteArray& photo)
{
    if (photo == photo_)
        return;
    photo_ = photo;
    emit photoChanged();
    decode();
}

void PhotoThumbnail::decode()
{
    const quint64 generation = ++generation_;
    if (photo_.isEmpty()) {
        image_ = {};
        emit imageChanged();
        update();
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSize box = (size() * ratio).toSize().expandedTo(QSize(58, 36));
    const QByteArray bytes = photo_;
    // A newer photo replaces the watched future; the result of an older one is dropped.
    watcher_.disconnect(this);
    connect(&watcher_, &QFutureWatcher<QImage>::finished, this, [this, generation] {
        if (generation != generation_)
            return;
        image_ = watcher_.result();
        emit imageChanged();
        update();
    });
    watcher_.setFuture(QtConcurrent::run([bytes, box] { return decodeThumbnail(bytes, box); }));
    emit imageChanged();
}

void PhotoThumbnail::paint(QPainter* painter)
{
    if (image_.isNull())
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF box(0, 0, width(), height());
    QPainterPath clip;
    clip.addRoundedRect(box, radius_, radius_);
    painter->setClipPath(clip);
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    const QSizeF natural = QSizeF(image_.size()) / ratio;
    // Scaled down to fit, never enlarged.
    const QSizeF drawn = natural.width() > box.width() || natural.height() > box.height()
        ? natural.scaled(box.size(), Qt::KeepAspectRatio)
        : natural;
    painter->drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), image_);
}

} // namespace korvelin
