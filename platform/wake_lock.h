#pragma once
// The screen wake lock: keeps the display on while a race runs.

#include <memory>

namespace korvelin::platform {

class WakeLock {
public:
    virtual ~WakeLock();
    // Asks the platform to keep the display on, or to let it sleep again, without waiting
    // for the answer. Never throws: a failure goes to the debug log as
    // "Display-Ruhezustand konnte nicht gesetzt werden: <error>".
    virtual void keepDisplayOn(bool on) = 0;
};

// The platform's wake lock (the desktop's screen saver inhibition on Linux).
std::unique_ptr<WakeLock> createWakeLock();

} // namespace korvelin::platform
