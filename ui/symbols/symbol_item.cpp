#include "ui/symbols/symbol_item.h"

#include "ui/symbols/symbol_table.h"

#include <QPainter>
#include <QPainterPathStroker>
#include <QRawFont>

#include <cmath>

namespace korvelin {

SymbolItem::SymbolItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    loadSymbolFont();
    setAntialiasing(true);
    shapeUpdated();
}

void SymbolItem::setName(const QString& name)
{
    if (name == name_)
        return;
    name_ = name;
    shapeUpdated();
}

void SymbolItem::setSize(double size)
{
    const double checked = std::isfinite(size) && size > 0 ? size : 0;
    if (checked == size_)
        return;
    size_ = checked;
    shapeUpdated();
}

void SymbolItem::setWeight(int weight)
{
    if (weight == weight_)
        return;
    weight_ = weight;
    shapeUpdated();
}

void SymbolItem::setColor(const QColor& color)
{
    if (color.rgba() == color_.rgba())
        return;
    color_ = color;
    emit colorChanged();
    update();
}

int SymbolItem::glyph() const
{
    return static_cast<int>(symbolGlyph(name_));
}

void SymbolItem::shapeUpdated()
{
    const double box = symbolBox(size_);
    setImplicitSize(box, box);
    emit shapeChanged();
    update();
}

QPainterPath SymbolItem::glyphPath() const
{
    const double box = symbolBox(size_);
    if (box <= 0)
        return {};
    QRawFont raw = QRawFont::fromFont(QFont(symbolFontFamily()));
    raw.setPixelSize(box);
    const QList<quint32> indexes =
        raw.glyphIndexesForString(QString::fromUcs4(std::array {symbolGlyph(name_)}.data(), 1));
    if (indexes.isEmpty())
        return {};
    // The icon font's em box is the symbol square; its baseline sits at the ascent.
    return raw.pathForGlyph(indexes.front()).translated(0, raw.ascent());
}

void SymbolItem::paint(QPainter* painter)
{
    QPainterPath path = glyphPath();
    if (path.isEmpty())
        return;
    const double box = symbolBox(size_);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - box) / 2, (height() - box) / 2);
    const double offset = symbolOutlineOffset(weight_, box);
    if (offset < 0) {
        QPainterPathStroker stroker;
        stroker.setWidth(-2 * offset);
        path = path.subtracted(stroker.createStroke(path));
    }
    painter->fillPath(path, color_);
    if (offset > 0)
        painter->strokePath(path, QPen(color_, 2 * offset, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

} // namespace korvelin
