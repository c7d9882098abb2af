#pragma once
// An image from the resources with rounded corners, clipped by QPainter so the
// software scene graph draws it (a shader mask would not render there).

#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A resource path such as ":/korvelin/assets/icon.png".
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit RoundedImage(QQuickItem* parent = nullptr);

    const QString& source() const { return m_source; }
    void setSource(const QString& source);
    double radius() const { return m_radius; }
    void setRadius(double radius);

    void paint(QPainter* painter) override;

signals:
    void sourceChanged();
    void radiusChanged();

private:
    QString m_source;
    QImage m_image;
    double m_radius = 0;
};

} // namespace korvelin
