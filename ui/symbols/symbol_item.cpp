/*
 * Draws one icon as a filled vector outline, so its stroke weight can vary although the font has a
 * single weight. Name, size and weight changes run through shapeUpdated, which resizes the item
 * and requests a repaint; a colour change only repaints. paint then takes the outline from
 * glyphPath and thickens or thins it by symbolOutlineOffset. The constructor loads the font first,
 * since glyphPath finds it by family name.
 */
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
    if (name == m_name)
        return;
    m_name = name;
    shapeUpdated();
}

void SymbolItem::setSize(double size)
{
    // NaN, infinite and negative sizes become 0, which paints nothing. An unfiltered NaN would
    // never equal m_size, so setting it again would signal a change each time.
    const double checked = std::isfinite(size) && size > 0 ? size : 0;
    if (checked == m_size)
        return;
    m_size = checked;
    shapeUpdated();
}

void SymbolItem::setWeight(int weight)
{
    if (weight == m_weight)
        return;
    m_weight = weight;
    shapeUpdated();
}

void SymbolItem::setColor(const QColor& color)
{
    if (color.rgba() == m_color.rgba())
        return;
    m_color = color;
    emit colorChanged();
    update();
}

int SymbolItem::glyph() const
{
    return static_cast<int>(symbolGlyph(m_name));
}

void SymbolItem::shapeUpdated()
{
    const double box = symbolBox(m_size);
    setImplicitSize(box, box);
    emit shapeChanged();
    update();
}

QPainterPath SymbolItem::glyphPath() const
{
    const double box = symbolBox(m_size);
    if (box <= 0)
        return {};
    QRawFont raw = QRawFont::fromFont(QFont(symbolFontFamily()));
    raw.setPixelSize(box);
    const QList<quint32> indexes =
        raw.glyphIndexesForString(QString::fromUcs4(std::array {symbolGlyph(m_name)}.data(), 1));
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
    const double box = symbolBox(m_size);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->translate((width() - box) / 2, (height() - box) / 2);
    const double offset = symbolOutlineOffset(m_weight, box);
    if (offset < 0) {
        QPainterPathStroker stroker;
        // The stroke straddles the outline, so only its inner half cuts into the glyph and the
        // width is twice the offset. At weight 100 and a 20 pixel box the offset is -0.42 and the
        // width 0.84.
        stroker.setWidth(-2 * offset);
        path = path.subtracted(stroker.createStroke(path));
    }
    painter->fillPath(path, m_color);
    if (offset > 0)
        painter->strokePath(path, QPen(m_color, 2 * offset, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
}

} // namespace korvelin
