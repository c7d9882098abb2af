#pragma once
// The screen wake lock on Linux: the desktop's screen saver inhibition
// (org.freedesktop.ScreenSaver) over D-Bus.

#include "platform/wake_lock.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

namespace korvelin::platform {

class DBusWakeLock final
    : public QObject
    , public WakeLock {
public:
    // Talks to the screen saver on `bus`: the session bus in the app, a private bus in tests.
    explicit DBusWakeLock(const QDBusConnection& bus);
    // Releases the inhibition it holds; one still being granted is released when it arrives.
    ~DBusWakeLock() override;

    // Holds at most one inhibition, whatever the order of requests and answers.
    void keepDisplayOn(bool on) override;

private:
    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_asking = false; // an inhibition has been asked for and not answered yet
    std::optional<uint> m_cookie;
};

} // namespace korvelin::platform
