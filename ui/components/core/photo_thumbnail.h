#pragma once
// A car photo at thumbnail size with rounded corners, decoded off the UI thread through
// the engine's shared photo provider (or by decodeThumbnail without one); bytes that
// do not decode give no picture.

#include <QByteArray>
#include <QFutureWatcher>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class PhotoThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QByteArray photo READ photo WRITE setPhoto NOTIFY photoChanged)
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY photoChanged)
    // True while a decoded picture is shown; the previous one stays while new bytes decode.
    Q_PROPERTY(bool hasImage READ hasImage NOTIFY imageChanged)
    Q_PROPERTY(bool decoding READ decoding NOTIFY imageChanged)
public:
    explicit PhotoThumbnail(QQuickItem* parent = nullptr);
    ~PhotoThumbnail() override;

    QByteArray photo() const { return m_photo; }
    void setPhoto(const QByteArray& photo);
    bool hasImage() const { return !m_image.isNull(); }
    bool decoding() const { return m_providing || m_watcher.isRunning(); }

    void paint(QPainter* painter) override;

signals:
    void photoChanged();
    void imageChanged();

private:
    void decode();

    QByteArray m_photo;
    QImage m_image;
    double m_radius = 7;
    quint64 m_generation = 0;
    bool m_providing = false; // waiting for the shared provider
    QFutureWatcher<QImage> m_watcher;
};

} // namespace korvelin
