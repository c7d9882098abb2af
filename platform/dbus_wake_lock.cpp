/*
 * Asks the screen saver service for an inhibition and gives it back with the cookie that came with
 * the grant. Calls are asynchronous, so m_wanted keeps the latest request, m_asking covers the
 * time until the answer, and m_cookie is set once a grant is kept. The answer handler compares the
 * grant with m_wanted and either stores the cookie or releases it.
 */
#include "platform/dbus_wake_lock.h"

#include "platform/debug_log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QPointer>

namespace korvelin::platform {

namespace {

void reportFailure(const QDBusError& error)
{
    qCDebug(lcPlatform).noquote() << QStringLiteral("Display-Ruhezustand konnte nicht gesetzt werden: ")
            + error.message();
}

// `done` gets the answer; at once when there is no bus to send to. The watcher deletes
// itself once `done` has run.
template <typename Done>
void callScreenSaver(const QDBusConnection& bus, const QString& method, const QVariantList& arguments, Done done)
{
    if (!bus.isConnected()) {
        // Qt would hand back a call that never finishes.
        const QDBusError error = bus.lastError();
        // lastError() may hold no error although the bus is down; the substitute makes sure `done`
        // sees a failed call.
        done(QDBusPendingCall::fromError(
            error.isValid() ? error
                            : QDBusError(QDBusError::Disconnected, QStringLiteral("keine Verbindung zum D-Bus"))));
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.ScreenSaver"),
                                                          QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                          QStringLiteral("org.freedesktop.ScreenSaver"), method);
    message.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, done = std::move(done)] {
        // Deleted later, not here: the watcher is still emitting finished, and `done` reads the
        // reply from it.
        watcher->deleteLater();
        done(*watcher);
    });
}

void release(const QDBusConnection& bus, uint cookie)
{
    callScreenSaver(bus, QStringLiteral("UnInhibit"), {cookie}, [](const QDBusPendingCall& call) {
        if (call.isError())
            reportFailure(call.error());
    });
}

} // namespace

DBusWakeLock::DBusWakeLock(const QDBusConnection& bus)
    : m_bus(bus)
{ }

DBusWakeLock::~DBusWakeLock()
{
    if (m_cookie)
        release(m_bus, *m_cookie);
}

void DBusWakeLock::keepDisplayOn(bool on)
{
    // Stored first because a pending answer reads it. On, then off before the answer: there is no
    // cookie to release yet, and the handler gives the grant back.
    m_wanted = on;
    if (!on) {
        if (m_cookie)
            release(m_bus, *m_cookie);
        m_cookie.reset();
        return;
    }
    if (m_cookie || m_asking)
        return;
    // Set before the call: without a bus the handler runs inside callScreenSaver(), and its reset
    // must come last or no later request would be sent.
    m_asking = true;
    const QVariantList arguments {QStringLiteral("Korvelin"), QStringLiteral("Rennen läuft")};
    callScreenSaver(m_bus, QStringLiteral("Inhibit"), arguments,
                    [self = QPointer(this), bus = m_bus](const QDBusPendingCall& call) {
                        if (self)
                            self->m_asking = false;
                        const QDBusPendingReply<uint> reply = call;
                        if (reply.isError()) {
                            reportFailure(reply.error());
                            return;
                        }
                        // Granted after the lock was let go (or was destroyed): give it back at once.
                        if (!self || !self->m_wanted)
                            release(bus, reply.value());
                        else
                            self->m_cookie = reply.value();
                    });
}

} // namespace korvelin::platform
