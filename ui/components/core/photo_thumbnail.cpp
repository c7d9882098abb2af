/*
 * Shows one photo as a rounded, centred picture that is decoded in the background. Setting new
 * bytes starts a decode, through the engine's photo provider if one is installed or on the thread
 * pool otherwise, and the finished picture is stored and a repaint requested. Each decode takes a
 * new generation number, and a result whose number is no longer current is dropped, so a slow old
 * decode can't replace a newer photo.
 */
#include "ui/components/core/photo_thumbnail.h"

#include "ui/components/core/photo_provider.h"
#include "ui/components/photo_decode.h"

#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QQuickWindow>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace korvelin {

PhotoThumbnail::PhotoThumbnail(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

PhotoThumbnail::~PhotoThumbnail()
{
    // Waits for a decode this item started on the thread pool itself; a request handed to the
    // provider is not waited for.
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
    m_providing = false;
    if (m_photo.isEmpty()) {
        m_image = {};
        emit imageChanged();
        update();
        return;
    }
    const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    // The box is in device pixels and each side has a floor: 100 by 10 at ratio 2 gives 200 by 20,
    // raised to 200 by 36.
    const QSize box = (size() * ratio).toSize().expandedTo(QSize(58, 36));
    // Through the engine's shared photo provider when there is one: the same bytes at the
    // same size are then decoded once for every screen.
    QQmlEngine* engine = qmlEngine(this);
    PhotoLibrary* library = PhotoLibrary::of(engine);
    auto* provider =
        engine ? dynamic_cast<PhotoImageProvider*>(engine->imageProvider(PhotoImageProvider::name)) : nullptr;
    if (library && provider) {
        // urlFor also puts the bytes in the store, where the provider looks the id up, so it must
        // run before the request.
        const QString id = library->urlFor(m_photo).mid(PhotoLibrary::urlPrefix.size());
        QQuickImageResponse* response = provider->requestImageResponse(id, box);
        response->setParent(this);
        m_providing = true;
        connect(response, &QQuickImageResponse::finished, this, [this, generation, response] {
            response->deleteLater();
            if (generation != m_generation)
                return;
            m_providing = false;
            // The caller owns the factory that textureFactory returns. A failed decode leaves the
            // image null, which hasImage reports as false.
            const std::unique_ptr<QQuickTextureFactory> factory(
                response->errorString().isEmpty() ? response->textureFactory() : nullptr);
            m_image = factory ? factory->image() : QImage();
            emit imageChanged();
            update();
        });
        emit imageChanged();
        return;
    }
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
    // Image pixels become item units: 400 by 100 at ratio 2 is 200 by 50, which a 100 by 50 box
    // shrinks to 100 by 25.
    const QSizeF natural = QSizeF(m_image.size()) / ratio;
    // Scaled down to fit, never enlarged.
    const QSizeF drawn = natural.width() > box.width() || natural.height() > box.height()
        ? natural.scaled(box.size(), Qt::KeepAspectRatio)
        : natural;
    painter->drawImage(QRectF(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn), m_image);
}

} // namespace korvelin
