/*
 * Shows one child at a time, chosen by implicit width. Child changes and resizes only request a
 * polish, so several of them before a frame lead to one relayout, which picks the child, sizes it
 * and derives the view's own implicit size.
 */
#include "ui/layout/view_that_fits.h"

#include "ui/layout/fit_rules.h"

#include <limits>

namespace korvelin {

ViewThatFits::ViewThatFits(QQuickItem* parent)
    : QQuickItem(parent)
{ }

void ViewThatFits::itemChange(ItemChange change, const ItemChangeData& data)
{
    if (change == ItemChildAddedChange && data.item) {
        connect(data.item, &QQuickItem::implicitWidthChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::implicitHeightChanged, this, &QQuickItem::polish);
        connect(data.item, &QQuickItem::baselineOffsetChanged, this, &QQuickItem::polish);
    }
    if (change == ItemChildAddedChange || change == ItemChildRemovedChange) {
        // A removed child may live on under another parent and must no longer trigger this view.
        if (change == ItemChildRemovedChange && data.item)
            disconnect(data.item, nullptr, this, nullptr);
        polish();
    }
    QQuickItem::itemChange(change, data);
}

void ViewThatFits::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        polish();
}

void ViewThatFits::updatePolish()
{
    relayout();
}

void ViewThatFits::relayout()
{
    const QList<QQuickItem*> children = childItems();
    QList<double> widths;
    for (QQuickItem* child : children)
        widths.append(child->implicitWidth());
    // Without a width given by its parent or layout the view is unbounded.
    const double available = widthValid() ? width() : std::numeric_limits<double>::infinity();
    const int pick = static_cast<int>(pickFitting(widths, available));
    for (int i = 0; i < children.size(); ++i) {
        QQuickItem* child = children.at(i);
        const bool shown = i == pick;
        child->setVisible(shown);
        child->setPosition(QPointF(0, 0));
        if (shown) {
            child->setSize(QSizeF(width(), heightValid() ? height() : child->implicitHeight()));
        } else {
            // Hiding and shrinking leave the choice unaffected, since it reads implicit widths and
            // not actual ones.
            child->setSize(QSizeF(0, 0));
        }
    }
    // The width asked for is the first child's, whichever is shown. Asking for the picked child's
    // width could hold the view at a narrow alternative even when there is room for the first.
    setImplicitWidth(children.isEmpty() ? 0 : children.front()->implicitWidth());
    setImplicitHeight(pick >= 0 ? children.at(pick)->implicitHeight() : 0);
    setBaselineOffset(pick >= 0 ? children.at(pick)->baselineOffset() : 0);
    if (pick != m_shown) {
        m_shown = pick;
        emit shownIndexChanged();
    }
}

} // namespace korvelin
