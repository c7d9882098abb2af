#pragma once
// Painted surfaces the scene graph's rectangles cannot draw under the software
// renderer: rounded boxes with diagonal or vertical gradients, an inner stroke
// that takes no layout space, stripes clipped to the corners, and soft shadows.

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class SurfaceItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY changed)
    Q_PROPERTY(QColor fill MEMBER m_fill NOTIFY changed)
    // When valid, the fill is a gradient from `fill` to `fillEnd` along `gradient`.
    Q_PROPERTY(QColor fillEnd MEMBER m_fillEnd NOTIFY changed)
    Q_PROPERTY(Direction gradient MEMBER m_gradient NOTIFY changed)
    // A 1 px stroke on the inner edge; transparent for none.
    Q_PROPERTY(QColor stroke MEMBER m_stroke NOTIFY changed)
    // Stripes over the fill, clipped to the rounded shape; transparent for none.
    Q_PROPERTY(QColor stripes MEMBER m_stripes NOTIFY changed)
public:
    enum Direction { Vertical, Horizontal, Diagonal };
    Q_ENUM(Direction)

    explicit SurfaceItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    double m_radius = 0;
    QColor m_fill = Qt::transparent;
    QColor m_fillEnd;
    Direction m_gradient = Vertical;
    QColor m_stroke = Qt::transparent;
    QColor m_stripes = Qt::transparent;
};

// A blurred rounded rectangle behind a card; the item is the card's rectangle
// grown by the blur on every side, offset in QML.
class ShadowItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius MEMBER m_radius NOTIFY changed)
    Q_PROPERTY(double blur MEMBER m_blur NOTIFY changed)
    Q_PROPERTY(QColor color MEMBER m_color NOTIFY changed)
public:
    explicit ShadowItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    double m_radius = 0;
    double m_blur = 0;
    QColor m_color = QColor(0, 0, 0, 128);
    QImage m_cache;
};

} // namespace korvelin
