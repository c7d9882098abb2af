/*
 * Supplies wall and monotonic time, from the system or set by hand, and stopwatches that measure
 * on the monotonic side only.
 */
#include "platform/clock.h"

#include <stdexcept>

namespace korvelin::platform {

Clock::~Clock() = default;

SystemClock::SystemClock()
{
    m_origin.start();
}

Instant SystemClock::now() const
{
    return utcNow();
}

std::chrono::microseconds SystemClock::monotonic() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(m_origin.nsecsElapsed()));
}

ManualClock::ManualClock(Instant start)
    : m_wall(start)
{ }

Instant ManualClock::now() const
{
    return m_wall;
}

std::chrono::microseconds ManualClock::monotonic() const
{
    return m_monotonic;
}

void ManualClock::advance(std::chrono::microseconds d)
{
    // Checked before either time changes, so a rejected step leaves both as they were.
    if (d < std::chrono::microseconds::zero())
        throw std::invalid_argument("ManualClock::advance: time cannot go back");
    m_wall += d;
    m_monotonic += d;
}

void ManualClock::setNow(Instant wall)
{
    // The monotonic time stays put, so running stopwatches don't notice the jump.
    m_wall = wall;
}

// Keeps a pointer to the clock, which must outlive the stopwatch.
Stopwatch::Stopwatch(const Clock& clock)
    : m_clock(&clock)
    , m_start(clock.monotonic())
{ }

std::chrono::microseconds Stopwatch::elapsed() const
{
    return m_clock->monotonic() - m_start;
}

void Stopwatch::restart()
{
    m_start = m_clock->monotonic();
}

} // namespace korvelin::platform
