#pragma once
// The clock every service reads: an interface so tests can move time by hand.

#include "core/instant.h"

#include <QElapsedTimer>

#include <chrono>

namespace korvelin::platform {

class Clock {
public:
    virtual ~Clock();
    // UTC wall clock, floored to the microsecond. May step (the user or NTP sets it).
    virtual Instant now() const = 0;
    // Time since an arbitrary origin; never goes back and ignores wall-clock steps.
    virtual std::chrono::microseconds monotonic() const = 0;
};

class SystemClock final : public Clock {
public:
    SystemClock();
    Instant now() const override;
    std::chrono::microseconds monotonic() const override;

private:
    QElapsedTimer m_origin;
};

// Time stands still until a test moves it.
class ManualClock final : public Clock {
public:
    static constexpr Instant defaultStart {std::chrono::sys_days {std::chrono::year {2026} / 1 / 1}};

    explicit ManualClock(Instant start = defaultStart);
    Instant now() const override;
    std::chrono::microseconds monotonic() const override;

    // Moves wall and monotonic time forward together; a negative step throws std::invalid_argument.
    void advance(std::chrono::microseconds d);
    // Steps the wall clock only, as a clock adjustment would; monotonic time stays.
    void setNow(Instant wall);

private:
    Instant m_wall;
    std::chrono::microseconds m_monotonic {0};
};

// Measures elapsed monotonic time on any clock; runs from construction.
class Stopwatch {
public:
    explicit Stopwatch(const Clock& clock);
    std::chrono::microseconds elapsed() const;
    void restart();

private:
    const Clock* m_clock;
    std::chrono::microseconds m_start;
};

} // namespace korvelin::platform
