#pragma once
// Shows the first child whose implicit width fits the width it is given, else
// the last; the others stay instantiated but hidden.

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class ViewThatFits : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int shownIndex READ shownIndex NOTIFY shownIndexChanged)
public:
    explicit ViewThatFits(QQuickItem* parent = nullptr);
    int shownIndex() const { return m_shown; }

signals:
    void shownIndexChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void updatePolish() override;

private:
    void relayout();

    int m_shown = -1;
};

} // namespace korvelin
