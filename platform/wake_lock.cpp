/*
 * Chooses the wake lock at compile time and hands it out behind the WakeLock interface: the
 * thread's execution state on Windows, the D-Bus session bus on Linux, and a lock that does
 * nothing elsewhere.
 */
#include "platform/wake_lock.h"

#include <QtGlobal>

#if defined(Q_OS_WIN)
#include "platform/debug_log.h"

#include <windows.h>
#elif defined(Q_OS_LINUX)
#include "platform/dbus_wake_lock.h"
#endif

namespace korvelin::platform {

WakeLock::~WakeLock() = default;

namespace {

#if defined(Q_OS_WIN)
class WindowsWakeLock final : public WakeLock {
public:
    void keepDisplayOn(bool on) override
    {
        // ES_CONTINUOUS makes the state last until the next such call, so given alone it clears
        // the display request. Windows keeps the state per thread: on and off must come from the
        // same one.
        const EXECUTION_STATE state = on ? ES_CONTINUOUS | ES_DISPLAY_REQUIRED : ES_CONTINUOUS;
        if (SetThreadExecutionState(state) == 0)
            qCDebug(lcPlatform).noquote()
                << QStringLiteral("Display-Ruhezustand konnte nicht gesetzt werden: SetThreadExecutionState abgelehnt");
    }
};
#elif !defined(Q_OS_LINUX)
class NoWakeLock final : public WakeLock {
public:
    void keepDisplayOn(bool) override { }
};
#endif

} // namespace

std::unique_ptr<WakeLock> createWakeLock()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WindowsWakeLock>();
#elif defined(Q_OS_LINUX)
    return std::make_unique<DBusWakeLock>(QDBusConnection::sessionBus());
#else
    return std::make_unique<NoWakeLock>();
#endif
}

} // namespace korvelin::platform
