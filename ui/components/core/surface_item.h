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
    Q_PROPERTY(double radius MEMBER radius_ NOTIFY changed)
    Q_PROPERTY(QColor fill MEMBER fill_ NOTIFY changed)
    // When valid, the fill is a gradient from `fill` to `fillEnd` along `gradient`.
    Q_PROPERTY(QColor fillEnd MEMBER fillEnd_ NOTIFY changed)
    Q_PROPERTY(Direction gradient MEMBER gradient_ NOTIFY changed)
    // A 1 px stroke on the inner edge; transparent for none.
    Q_PROPERTY(QColor stroke MEMBER stroke_ NOTIFY changed)
    // Stripes over the fill, clipped to the rounded shape; transparent for none.
    Q_PROPERTY(QColor stripes MEMBER stripes_ NOTIFY changed)
public:
    enum Direction { Vertical, Horizontal, Diagonal };
    Q_ENUM(Direction)

    explicit SurfaceItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    double radius_ = 0;
    QColor fill_ = Qt::transparent;
    QColor fillEnd_;
    Direction gradient_ = Vertical;
    QColor stroke_ = Qt::transparent;
    QColor stripes_ = Qt::transparent;
};

// A blurred rounded rectangle behind a card; the item is the card's rectangle
// grown by the blur on every side, offset in QML.
class ShadowItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double radius MEMBER radius_ NOTIFY changed)
    Q_PROPERTY(double blur MEMBER blur_ NOTIFY changed)
    Q_PROPERTY(QColor color MEMBER color_ NOTIFY changed)
public:
    explicit ShadowItem(QQuickItem* parent = nullptr);
    void paint(QPainter* painter) override;

signals:
    void changed();

private:
    double radius_ = 0;
    double blur_ = 0;
    QColor color_ = QColor(0, 0, 0, 128);
    QImage cache_;
};

} // namespace korvelin
