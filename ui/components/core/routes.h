#pragma once
// The one registry of modal routes (alerts, menus, sheets): it knows what is on
// top, and a route leaves it before the action that closed it runs.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace korvelin {

class Routes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int depth READ depth NOTIFY changed)
    Q_PROPERTY(QObject* top READ top NOTIFY changed)
public:
    using QObject::QObject;

    int depth() const;
    QObject* top() const;

    Q_INVOKABLE void push(QObject* route);
    // False when the route was not open (already closed).
    Q_INVOKABLE bool remove(QObject* route);
    // Closes the top route with a value through its finish(value) function.
    Q_INVOKABLE bool closeTop(const QVariant& value = {});
    // The item routes are placed on: the window's content item of `context`.
    Q_INVOKABLE QQuickItem* host(QQuickItem* context) const;
    // Whether an anchor is still on screen.
    Q_INVOKABLE bool onScreen(QQuickItem* item) const;

signals:
    void changed();

private:
    void prune();
    QList<QPointer<QObject>> m_routes;
};

} // namespace korvelin
