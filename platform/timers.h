#pragma once
// Timers every service takes from an injectable source, so tests move time by hand.
// A timer lives as long as its handle: dropping or cancelling the handle stops it.
// Callbacks never throw into the event loop: an exception is written to the debug
// log and the other timers go on.

#include "platform/clock.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvelin::platform {

namespace detail {

// Shared by a handle and the source running its timer, so a handle stays valid after
// its timer fired, when it is cancelled from its own callback, and after the source is gone.
struct TimerState {
    bool active = true;
    std::function<void()> callback;
    std::function<void()> release; // frees what the source holds for this timer; runs once

    // Stops the timer for good.
    void stop();
};

// Runs the callback of a still active timer (a single-shot one stops first) and
// writes an exception it throws to the debug log. Keeps the state alive meanwhile.
void fire(std::shared_ptr<TimerState> state, bool periodic);

} // namespace detail

class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state);
    TimerHandle(TimerHandle&& other) noexcept;
    TimerHandle& operator=(TimerHandle&& other) noexcept; // cancels the timer it held
    TimerHandle(const TimerHandle&) = delete;
    TimerHandle& operator=(const TimerHandle&) = delete;
    ~TimerHandle();

    // Stops the timer; harmless when empty, already fired or already cancelled.
    void cancel();
    // True while the timer will still fire.
    bool isActive() const;

private:
    std::shared_ptr<detail::TimerState> m_state;
};

class TimerSource {
public:
    virtual ~TimerSource();
    // A negative delay counts as zero. A zero delay fires on the next event loop pass, never at once.
    [[nodiscard]] virtual TimerHandle singleShot(std::chrono::microseconds delay, std::function<void()> callback) = 0;
    // The interval must be positive (else std::invalid_argument).
    [[nodiscard]] virtual TimerHandle periodic(std::chrono::microseconds interval, std::function<void()> callback) = 0;
    // Resumes the awaiting coroutine after the delay. Only the first step uses the
    // source; a dropped task still resumes and ends its coroutine.
    QCoro::Task<> sleep(std::chrono::microseconds delay);
};

// QTimer with Qt::PreciseTimer; delays are rounded up to whole milliseconds.
class QtTimerSource final : public TimerSource {
public:
    [[nodiscard]] TimerHandle singleShot(std::chrono::microseconds delay, std::function<void()> callback) override;
    [[nodiscard]] TimerHandle periodic(std::chrono::microseconds interval, std::function<void()> callback) override;

private:
    static TimerHandle start(std::chrono::microseconds interval, bool periodic, std::function<void()> callback);
};

// Time only moves when a test says so. Due times are on the clock's monotonic scale.
class ManualTimerSource final : public TimerSource {
public:
    explicit ManualTimerSource(ManualClock& clock);

    [[nodiscard]] TimerHandle singleShot(std::chrono::microseconds delay, std::function<void()> callback) override;
    [[nodiscard]] TimerHandle periodic(std::chrono::microseconds interval, std::function<void()> callback) override;

    // Moves the clock forward by d (not negative), firing every timer due in that span in
    // order of due time, then of scheduling (a periodic timer's rescheduling counts as
    // scheduling). While a callback runs the clock reads its timer's due time. Timers that
    // callbacks schedule fire in the same call when they fall due within the span; a
    // periodic timer is rescheduled at its due time plus its interval.
    void advance(std::chrono::microseconds d);
    // Fires what is due now without moving the clock (zero-delay timers).
    void runDue();

    std::size_t pendingCount() const;
    // The earliest due time, read on the wall clock as it stands now.
    std::optional<Instant> nextDue() const;

private:
    struct Entry {
        std::chrono::microseconds due;
        std::uint64_t order;
        std::chrono::microseconds interval; // zero for a single-shot timer
        std::shared_ptr<detail::TimerState> state;
    };

    TimerHandle schedule(std::chrono::microseconds delay, std::chrono::microseconds interval,
                         std::function<void()> callback);
    void fireUntil(std::chrono::microseconds target);
    // The active entry due first (ties: scheduled first), if any.
    std::optional<std::size_t> earliest() const;

    ManualClock& m_clock;
    std::vector<Entry> m_entries;
    std::uint64_t m_nextOrder = 0;
};

} // namespace korvelin::platform
