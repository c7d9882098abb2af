#pragma once
// Draws one symbol glyph of the bundled icon font at 1.15 times its nominal
// size, with the weight emulated by growing or shrinking the outline.

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class SymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY shapeChanged)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY shapeChanged)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int glyph READ glyph NOTIFY shapeChanged)
public:
    explicit SymbolItem(QQuickItem* parent = nullptr);

    QString name() const { return m_name; }
    void setName(const QString& name);
    double size() const { return m_size; }
    void setSize(double size);
    int weight() const { return m_weight; }
    void setWeight(int weight);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    int glyph() const;

    void paint(QPainter* painter) override;

signals:
    void shapeChanged();
    void colorChanged();

private:
    void shapeUpdated();
    QPainterPath glyphPath() const;

    QString m_name;
    double m_size = 17;
    int m_weight = 400;
    QColor m_color = Qt::white;
};

} // namespace korvelin
