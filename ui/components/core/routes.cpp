/*
 * Keeps the open routes as a stack of weak pointers, the last one pushed on top. The list doesn't
 * own its routes: one that is destroyed turns null, is skipped by the reads and is taken out by
 * the next prune.
 */
#include "ui/components/core/routes.h"

#include <QQuickWindow>

#include <ranges>

namespace korvelin {

void Routes::prune()
{
    m_routes.removeIf([](const QPointer<QObject>& route) { return route.isNull(); });
}

int Routes::depth() const
{
    return static_cast<int>(std::count_if(m_routes.begin(), m_routes.end(), [](const auto& r) { return !r.isNull(); }));
}

QObject* Routes::top() const
{
    for (const auto& route : std::views::reverse(m_routes)) {
        if (!route.isNull())
            return route.data();
    }
    return nullptr;
}

void Routes::push(QObject* route)
{
    if (!route)
        return;
    prune();
    m_routes.append(route);
    // A route destroyed without being removed must not stay on top.
    connect(route, &QObject::destroyed, this, [this] {
        // QPointers are already null when destroyed is emitted, so this prune drops the route.
        prune();
        emit changed();
    });
    emit changed();
}

bool Routes::remove(QObject* route)
{
    prune();
    const qsizetype index = m_routes.indexOf(route);
    if (!route || index < 0)
        return false;
    m_routes.removeAt(index);
    // Without this, destroying the route later would emit changed once more.
    disconnect(route, &QObject::destroyed, this, nullptr);
    emit changed();
    return true;
}

bool Routes::closeTop(const QVariant& value)
{
    QObject* route = top();
    // Invokes finish and leaves the list alone; false when no route is open or it has no such
    // method.
    return route && QMetaObject::invokeMethod(route, "finish", Q_ARG(QVariant, value));
}

QQuickItem* Routes::host(QQuickItem* context) const
{
    return context && context->window() ? context->window()->contentItem() : nullptr;
}

bool Routes::onScreen(QQuickItem* item) const
{
    return item && item->window() && item->isVisible();
}

} // namespace korvelin
