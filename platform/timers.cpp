/*
 * Runs callbacks after a delay or at an interval, driven by QTimer or by a ManualClock moved by
 * hand. Both sources create a TimerState and return a handle that owns it; the Qt source keeps a
 * weak pointer to it, the manual one shares it through its entry list. When a timer is due,
 * detail::fire() runs the callback if the state is still active. Cancelling clears that flag and
 * calls the release function, if the source set one. sleep() builds on singleShot() and keeps the
 * handle in its awaiter.
 */
#include "platform/timers.h"

#include "platform/debug_log.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <coroutine>
#include <exception>
#include <stdexcept>
#include <utility>

namespace korvelin::platform {

using std::chrono::microseconds;

namespace detail {

// The release function is taken out before it is called, so a second stop(), such as the handle's
// destructor after a single shot has fired, frees nothing twice. Manual timers set none: clearing
// the flag is enough, since fireUntil() erases inactive entries.
void TimerState::stop()
{
    active = false;
    if (auto free = std::exchange(release, nullptr))
        free();
}

// By value: the callback may drop the last other reference to its own timer.
void fire(std::shared_ptr<TimerState> state, bool periodic) // NOLINT(performance-unnecessary-value-param)
{
    if (!state->active)
        return;
    // Stopped before the callback runs, so isActive() is already false inside it and cancelling
    // there does nothing more.
    if (!periodic)
        state->stop();
    try {
        state->callback();
    } catch (const std::exception& error) {
        qCDebug(lcTasks).noquote() << QStringLiteral("Timer-Rückruf fehlgeschlagen: ")
                + QString::fromUtf8(error.what());
    } catch (...) {
        qCDebug(lcTasks).noquote() << QStringLiteral("Timer-Rückruf fehlgeschlagen: unbekannter Fehler");
    }
}

} // namespace detail

namespace {

std::shared_ptr<detail::TimerState> newState(std::function<void()> callback)
{
    auto state = std::make_shared<detail::TimerState>();
    state->callback = std::move(callback);
    return state;
}

// Called before any state is created. In a manual entry an interval of zero marks a single shot,
// so it cannot stand for a periodic timer.
void requirePositive(microseconds interval)
{
    if (interval <= microseconds::zero())
        throw std::invalid_argument("periodic timer: the interval must be positive");
}

// Holds the timer in the awaiting coroutine's frame, so a frame that goes away
// takes its timer with it and nothing resumes a destroyed coroutine.
class SleepAwaiter {
public:
    SleepAwaiter(TimerSource& source, microseconds delay)
        : m_source(source)
        , m_delay(delay)
    { }

    // Even a zero delay suspends and waits for the source to fire.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // Relies on singleShot() never firing at once: the coroutine must not resume before the
        // handle is stored in m_timer.
        m_timer = m_source.singleShot(m_delay, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept { }

private:
    TimerSource& m_source;
    microseconds m_delay;
    TimerHandle m_timer;
};

} // namespace

// ---- TimerHandle --------------------------------------------------------------

TimerHandle::TimerHandle(std::shared_ptr<detail::TimerState> state)
    : m_state(std::move(state))
{ }

TimerHandle::TimerHandle(TimerHandle&& other) noexcept
    : m_state(std::move(other.m_state))
{ }

TimerHandle& TimerHandle::operator=(TimerHandle&& other) noexcept
{
    // Without this test, moving a handle onto itself would cancel its own timer.
    if (this != &other) {
        cancel();
        m_state = std::move(other.m_state);
    }
    return *this;
}

TimerHandle::~TimerHandle()
{
    cancel();
}

void TimerHandle::cancel()
{
    if (auto state = std::exchange(m_state, nullptr))
        state->stop();
}

bool TimerHandle::isActive() const
{
    return m_state && m_state->active;
}

// ---- TimerSource --------------------------------------------------------------

TimerSource::~TimerSource() = default;

QCoro::Task<> TimerSource::sleep(microseconds delay)
{
    co_await SleepAwaiter(*this, delay);
}

// ---- QtTimerSource ------------------------------------------------------------

TimerHandle QtTimerSource::singleShot(microseconds delay, std::function<void()> callback)
{
    return start(delay, false, std::move(callback));
}

TimerHandle QtTimerSource::periodic(microseconds interval, std::function<void()> callback)
{
    requirePositive(interval);
    return start(interval, true, std::move(callback));
}

TimerHandle QtTimerSource::start(microseconds interval, bool periodic, std::function<void()> callback)
{
    // Rounded up so a timer never fires before its time.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(std::max(interval, microseconds::zero()));
    auto state = newState(std::move(callback));
    // Has no parent; the release function below is what deletes it.
    auto* timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setSingleShot(!periodic);
    // QTimer counts in int milliseconds, so longer delays are cut to INT_MAX, a little under 25
    // days. A delay of 1500 µs gives 2 ms, a negative one 0.
    timer->setInterval(static_cast<int>(std::min<std::chrono::milliseconds::rep>(ms.count(), INT_MAX)));
    // The timer must not own the state (the handle does), or it would never go.
    QObject::connect(timer, &QTimer::timeout, timer, [weak = std::weak_ptr(state), periodic] {
        // Fails once nothing owns the state any more; otherwise the locked pointer moves into
        // fire() and holds the state through the callback.
        if (auto alive = weak.lock())
            detail::fire(std::move(alive), periodic);
    });
    // Deferred: a timer may be released from inside its own timeout.
    state->release = [timer] {
        // Deletion waits for the event loop, so the timer is stopped now to keep it from timing
        // out again before that.
        timer->stop();
        timer->deleteLater();
    };
    timer->start();
    return TimerHandle(std::move(state));
}

// ---- ManualTimerSource --------------------------------------------------------

ManualTimerSource::ManualTimerSource(ManualClock& clock)
    : m_clock(clock)
{ }

TimerHandle ManualTimerSource::singleShot(microseconds delay, std::function<void()> callback)
{
    // The zero interval marks the entry as a single shot for fireUntil().
    return schedule(std::max(delay, microseconds::zero()), microseconds::zero(), std::move(callback));
}

TimerHandle ManualTimerSource::periodic(microseconds interval, std::function<void()> callback)
{
    requirePositive(interval);
    return schedule(interval, interval, std::move(callback));
}

TimerHandle ManualTimerSource::schedule(microseconds delay, microseconds interval, std::function<void()> callback)
{
    auto state = newState(std::move(callback));
    m_entries.push_back({m_clock.monotonic() + delay, m_nextOrder++, interval, state});
    return TimerHandle(std::move(state));
}

void ManualTimerSource::advance(microseconds d)
{
    if (d < microseconds::zero())
        throw std::invalid_argument("ManualTimerSource::advance: time cannot go back");
    fireUntil(m_clock.monotonic() + d);
}

void ManualTimerSource::runDue()
{
    fireUntil(m_clock.monotonic());
}

void ManualTimerSource::fireUntil(microseconds target)
{
    // One timer per pass: callbacks may schedule or cancel timers, so the order is
    // worked out afresh each time.
    for (;;) {
        // Clears out cancelled timers and single shots that have fired. It must come before
        // earliest(), whose index holds only while the list is unchanged.
        std::erase_if(m_entries, [](const Entry& entry) { return !entry.state->active; });
        const auto index = earliest();
        if (!index || m_entries[*index].due > target)
            break;
        Entry& entry = m_entries[*index];
        // An entry may be overdue if the clock was moved directly; it then fires at the present
        // reading, as the clock is never turned back here.
        if (entry.due > m_clock.monotonic())
            m_clock.advance(entry.due - m_clock.monotonic());
        const bool periodic = entry.interval > microseconds::zero();
        // Rescheduled before the callback, with a new order number that puts it behind timers
        // already due at the same time. With an interval of 10 ms, advancing 25 ms from zero fires
        // at 10 and 20, leaves the next due time at 30 and ends with the clock at 25.
        if (periodic) {
            entry.due += entry.interval;
            entry.order = m_nextOrder++;
        }
        // entry may dangle from here on: the callback can add timers.
        detail::fire(entry.state, periodic);
    }
    // Covers the rest of the span after the last firing, or all of it when nothing was due.
    if (target > m_clock.monotonic())
        m_clock.advance(target - m_clock.monotonic());
}

std::optional<std::size_t> ManualTimerSource::earliest() const
{
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& entry = m_entries[i];
        // nextDue() comes here without the erasing that fireUntil() does, so cancelled entries may
        // still be in the list.
        if (!entry.state->active)
            continue;
        if (!best || std::pair(entry.due, entry.order) < std::pair(m_entries[*best].due, m_entries[*best].order))
            best = i;
    }
    return best;
}

std::size_t ManualTimerSource::pendingCount() const
{
    return static_cast<std::size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) { return entry.state->active; }));
}

std::optional<Instant> ManualTimerSource::nextDue() const
{
    const auto index = earliest();
    if (!index)
        return std::nullopt;
    // Due times are monotonic, so the time left is added to the wall clock: due at 50 ms with the
    // monotonic clock at 30 ms gives now plus 20 ms. An overdue timer gives an instant in the
    // past.
    return m_clock.now() + (m_entries[*index].due - m_clock.monotonic());
}

} // namespace korvelin::platform
