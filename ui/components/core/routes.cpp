#include "ui/components/core/routes.h"

#include <QQuickWindow>

namespace korvelin {

void Routes::prune()
{
    routes_.removeIf([](const QPointer<QObject>& route) { return route.isNull(); });
}

int Routes::depth() const
{
    return static_cast<int>(std::count_if(routes_.begin(), routes_.end(), [](const auto& r) { return !r.isNull(); }));
}

QObject* Routes::top() const
{
    for (auto it = routes_.rbegin(); it != routes_.rend(); ++it)
        if (!it->isNull())
            return it->data();
    return nullptr;
}

void Routes::push(QObject* route)
{
    if (!route)
        return;
    prune();
    routes_.append(route);
    // A route destroyed without being removed must not stay on top.
    connect(route, &QObject::destroyed, this, [this] {
        prune();
        emit changed();
    });
    emit changed();
}

bool Routes::remove(QObject* route)
{
    prune();
    const qsizetype index = routes_.indexOf(route);
    if (!route || index < 0)
        return false;
    routes_.removeAt(index);
    disconnect(route, &QObject::destroyed, this, nullptr);
    emit changed();
    return true;
}

bool Routes::closeTop(const QVariant& value)
{
    QObject* route = top();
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
