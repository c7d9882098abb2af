/*
 * Tests clocks, a stopwatch and timer sources, mostly on simulated time. ManualClock keeps wall
 * time and monotonic time apart, and a ManualTimerSource built on it fires callbacks when runDue()
 * or advance() is called, so order and times can be checked exactly. Callbacks write into locals
 * of the test, captured by reference. A timer lives as long as its TimerHandle, which is why the
 * handles are kept in named variables even where a test does not read them.
 */
#include "platform/clock.h"
#include "platform/timers.h"

#include <QtTest>

#include <QCoro/QCoroTask>

#include <stdexcept>

using namespace korvelin;
using namespace korvelin::platform;
using namespace std::chrono_literals;
using std::chrono::microseconds;

namespace {

// A timer's name and the monotonic time at which it fired.
using Firing = std::pair<QString, microseconds>;

// The coroutine frame holds references and a pointer, not copies, so the timers, the clock and the
// target must outlive it. It runs at once up to the sleep, so its timer is pending when the call
// returns.
QCoro::Task<> sleepThenMark(TimerSource& timers, const Clock& clock, microseconds delay,
                            std::optional<microseconds>* resumedAt)
{
    // The target stays empty until the sleep ends, which lets a test tell "not yet resumed" from
    // "resumed at 0".
    co_await timers.sleep(delay);
    *resumedAt = clock.monotonic();
}

} // namespace

class TestClockTimers : public QObject {
    Q_OBJECT

private slots:
    // advance() moves wall and monotonic time together, while setNow() steps the wall time and
    // leaves the monotonic time at 1500 us.
    void manualClockStepsWallAlone()
    {
        ManualClock clock;
        QCOMPARE(clock.now(), ManualClock::defaultStart);
        clock.advance(1500us);
        QCOMPARE(clock.now(), ManualClock::defaultStart + 1500us);
        QCOMPARE(clock.monotonic(), 1500us);

        clock.setNow(ManualClock::defaultStart - 1h);
        QCOMPARE(clock.now(), ManualClock::defaultStart - 1h);
        QCOMPARE(clock.monotonic(), 1500us);
        // Monotonic time may not run backwards, so a negative step is refused.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, clock.advance(-1us));
    }

    void stopwatchFollowsMonotonicTime()
    {
        ManualClock clock;
        // Starts the stopwatch at a clock reading other than 0, so a watch that forgot to subtract
        // its start would show 5 s.
        clock.advance(5s);
        Stopwatch watch(clock);
        QCOMPARE(watch.elapsed(), 0us);
        clock.advance(250ms);
        // A wall clock step of about a day must not show up in the elapsed time.
        clock.setNow(ManualClock::defaultStart + 24h);
        QCOMPARE(watch.elapsed(), 250ms);
        watch.restart();
        clock.advance(1us);
        QCOMPARE(watch.elapsed(), 1us);
    }

    void systemClockIsFlooredAndMonotonic()
    {
        SystemClock clock;
        // Floored like now() itself. Unfloored, a start at 10.7 us could seem later than a reading
        // of 10 us taken after it.
        const Instant before = std::chrono::floor<microseconds>(std::chrono::system_clock::now());
        const Instant now = clock.now();
        QVERIFY(now >= before);
        const microseconds first = clock.monotonic();
        // Two readings can fall into the same microsecond, so equality is allowed.
        QVERIFY(clock.monotonic() >= first);
    }

    // Due time first, then scheduling order; a periodic timer's rescheduling is a
    // scheduling, so it comes after a timer scheduled earlier for the same time.
    void firesInDueThenSchedulingOrder()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        QList<Firing> fired;
        // Builds a callback with its own copy of the name, because the parameter is gone by the
        // time the timer fires.
        const auto mark = [&](const QString& name) {
            return [&fired, &clock, name] { fired.append({name, clock.monotonic()}); };
        };
        // P is scheduled first and so leads at 10 ms. Its next run is scheduled only then, after
        // S1, so at 20 ms S1 goes first.
        const TimerHandle p = timers.periodic(10ms, mark("P"));
        const TimerHandle s1 = timers.singleShot(20ms, mark("S1"));
        const TimerHandle s2 = timers.singleShot(10ms, mark("S2"));
        const TimerHandle s3 = timers.singleShot(10ms, mark("S3"));
        QCOMPARE(timers.pendingCount(), 4u);
        QCOMPARE(timers.nextDue(), ManualClock::defaultStart + 10ms);

        // The clock stops at each due time on the way, so callbacks read 10, 20 and 30 ms rather
        // than 35.
        timers.advance(35ms);

        const QList<Firing> expected {{"P", 10ms}, {"S2", 10ms}, {"S3", 10ms}, {"S1", 20ms}, {"P", 20ms}, {"P", 30ms}};
        QCOMPARE(fired, expected);
        QCOMPARE(clock.monotonic(), 35ms);
        QCOMPARE(timers.pendingCount(), 1u);
        // nextDue() gives a wall clock instant; P last fired at 30 ms and is due again at 40.
        QCOMPARE(timers.nextDue(), ManualClock::defaultStart + 40ms);
        QVERIFY(p.isActive());
        QVERIFY(!s1.isActive());
    }

    void dueTimesIgnoreWallClockSteps()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        int fired = 0;
        const TimerHandle timer = timers.singleShot(10ms, [&] { ++fired; });
        // Moves the wall time far past the original due instant, while monotonic time stays at 0
        // and the timer is not yet due.
        clock.setNow(ManualClock::defaultStart + 1h);
        timers.runDue();
        QCOMPARE(fired, 0);
        // The remaining 10 ms are added to the new wall time, so the reported instant moves with
        // the step.
        QCOMPARE(timers.nextDue(), ManualClock::defaultStart + 1h + 10ms);
        timers.advance(10ms);
        QCOMPARE(fired, 1);
        QCOMPARE(timers.nextDue(), std::nullopt);
    }

    void zeroDelayWaitsForRunDue()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        int fired = 0;
        // A negative delay counts as due now, yet the callback must not run inside singleShot():
        // the caller does not hold the handle yet.
        const TimerHandle late = timers.singleShot(-5ms, [&] { ++fired; });
        QCOMPARE(fired, 0);
        timers.runDue();
        QCOMPARE(fired, 1);
        // runDue() fires what is due without moving the clock.
        QCOMPARE(clock.monotonic(), 0us);
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, timers.advance(-1us));
    }

    void callbacksCancelTimers()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        int ticks = 0;
        int victimFired = 0;
        // Declared before the timer exists so that the callback can capture the handle by
        // reference and cancel it later.
        TimerHandle periodic;
        periodic = timers.periodic(10ms, [&] {
            if (++ticks == 3)
                periodic.cancel(); // its own handle, from inside its callback
        });
        TimerHandle victim = timers.singleShot(30ms, [&] { ++victimFired; });
        TimerHandle killer = timers.singleShot(30ms, [&] { victim.cancel(); });
        TimerHandle self;
        // Assigning an empty handle drops the timer in the middle of its own callback, so the
        // source has to keep the callback alive until it returns.
        self = timers.singleShot(5ms, [&] { self = TimerHandle(); }); // dropped while it runs

        timers.advance(100ms);

        // Fires at 10, 20 and 30 ms; the cancel in the third call prevents the run at 40 ms.
        QCOMPARE(ticks, 3);
        QVERIFY(!periodic.isActive());
        // The victim was scheduled first, so it fires before the killer at the same time.
        QCOMPARE(victimFired, 1);
        QCOMPARE(timers.pendingCount(), 0u);
        // Cancelling a timer that has already fired or been cancelled has no effect.
        periodic.cancel();
        victim.cancel();
    }

    void cancelledBeforeItsTurnDoesNotFire()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        int fired = 0;
        TimerHandle victim;
        // Scheduled before the victim, so it runs first at 10 ms. The source must notice the
        // cancel even though the victim is already due.
        const TimerHandle killer = timers.singleShot(10ms, [&] { victim.cancel(); });
        victim = timers.singleShot(10ms, [&] { ++fired; });
        timers.advance(10ms);
        QCOMPARE(fired, 0);
    }

    void timersScheduledByCallbacksFireInTheSameSpan()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        QList<Firing> fired;
        // The handles live outside the callback; as locals inside it they would cancel their
        // timers when it returns.
        TimerHandle now;
        TimerHandle soon;
        TimerHandle later;
        // Runs at 10 ms, so the new timers are due at 10, 15 and 25 ms. The span ends at 20, which
        // leaves the last one pending.
        const TimerHandle first = timers.singleShot(10ms, [&] {
            now = timers.singleShot(0us, [&] { fired.append({"now", clock.monotonic()}); });
            soon = timers.singleShot(5ms, [&] { fired.append({"soon", clock.monotonic()}); });
            later = timers.singleShot(15ms, [&] { fired.append({"later", clock.monotonic()}); });
        });
        timers.advance(20ms);
        const QList<Firing> expected {{"now", 10ms}, {"soon", 15ms}};
        QCOMPARE(fired, expected);
        QVERIFY(later.isActive());
        QCOMPARE(timers.pendingCount(), 1u);
    }

    void droppingTheHandleCancels()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        int fired = 0;
        {
            const TimerHandle scoped = timers.singleShot(1ms, [&] { ++fired; });
        }
        TimerHandle replaced = timers.periodic(1ms, [&] { ++fired; });
        replaced = timers.singleShot(2ms, [&] { fired += 10; }); // the periodic one stops
        // Moving passes the timer on without cancelling it, and the old handle becomes inactive.
        TimerHandle moved = std::move(replaced);
        QVERIFY(!replaced.isActive()); // NOLINT(bugprone-use-after-move): a moved-from handle is inactive
        QVERIFY(moved.isActive());
        QVERIFY(!TimerHandle().isActive());
        timers.advance(5ms);
        // Only the last timer adds 10. Had the scoped or the replaced one fired, the total would
        // be higher.
        QCOMPARE(fired, 10);
        QVERIFY(!moved.isActive());
    }

    void throwingCallbackDoesNotStopTheOthers()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        int ticks = 0;
        int after = 0;
        // One expected message per throw: two from the periodic timer at 10 and 20 ms, one from
        // the thrown int. QTest fails the test if an expected message does not arrive.
        QTest::ignoreMessage(QtDebugMsg, "Timer-Rückruf fehlgeschlagen: boom");
        QTest::ignoreMessage(QtDebugMsg, "Timer-Rückruf fehlgeschlagen: boom");
        QTest::ignoreMessage(QtDebugMsg, "Timer-Rückruf fehlgeschlagen: unbekannter Fehler");
        const TimerHandle thrower = timers.periodic(10ms, [&] {
            ++ticks;
            throw std::runtime_error("boom");
        });
        // An int has no what(), so this reaches the handling for unknown errors.
        const TimerHandle odd = timers.singleShot(10ms, [] { throw 42; });
        const TimerHandle next = timers.singleShot(10ms, [&] { ++after; });
        timers.advance(20ms);
        QCOMPARE(ticks, 2);
        QCOMPARE(after, 1);
        QVERIFY(thrower.isActive());
    }

    void periodicNeedsAPositiveInterval()
    {
        ManualClock clock;
        ManualTimerSource manual(clock);
        QtTimerSource qt;
        // An interval of 0 would make the timer due again at the same instant, and advancing could
        // never get past it.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)manual.periodic(0us, [] {}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, (void)qt.periodic(-1ms, [] {}));
    }

    void sleepResumesAtItsTime()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        std::optional<microseconds> resumedAt;
        const QCoro::Task<> task = sleepThenMark(timers, clock, 30ms, &resumedAt);
        timers.advance(29ms);
        QCOMPARE(resumedAt, std::nullopt);
        // Advances to 34 ms, but the coroutine resumes on the way and so reads its due time of 30
        // ms.
        timers.advance(5ms);
        QCOMPARE(resumedAt, 30ms);
        QVERIFY(task.isReady());
        QCOMPARE(timers.pendingCount(), 0u);
    }

    // A dropped task leaves its coroutine running: it still wakes up and ends cleanly.
    void sleepSurvivesADroppedTask()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        std::optional<microseconds> resumedAt;
        // The returned task is destroyed at the end of this statement, while the coroutine is
        // still suspended in its sleep.
        sleepThenMark(timers, clock, 10ms, &resumedAt);
        QCOMPARE(timers.pendingCount(), 1u);
        timers.advance(10ms);
        QCOMPARE(resumedAt, 10ms);
        QCOMPARE(timers.pendingCount(), 0u);
    }

    void sleepOfZeroResumesOnRunDue()
    {
        ManualClock clock;
        ManualTimerSource timers(clock);
        std::optional<microseconds> resumedAt;
        const QCoro::Task<> task = sleepThenMark(timers, clock, 0us, &resumedAt);
        // Even a sleep of 0 suspends; the coroutine continues from runDue(), not within the call.
        QCOMPARE(resumedAt, std::nullopt);
        timers.runDue();
        QCOMPARE(resumedAt, 0us);
    }

    // The only test on real time: a few milliseconds in the event loop.
    void qtTimerSourceFiresAndCancels()
    {
        QtTimerSource timers;
        int single = 0;
        int ticks = 0;
        int cancelled = 0;
        QTest::ignoreMessage(QtDebugMsg, "Timer-Rückruf fehlgeschlagen: boom");
        const TimerHandle thrower = timers.singleShot(1ms, [&] {
            ++single;
            throw std::runtime_error("boom");
        });
        TimerHandle dropped = timers.singleShot(1ms, [&] { ++cancelled; });
        // Cancelled before the event loop runs, so the callback has had no chance to fire.
        dropped.cancel();
        TimerHandle periodic;
        periodic = timers.periodic(2ms, [&] {
            if (++ticks == 3)
                periodic.cancel();
        });
        // Spins the event loop until both conditions hold or 5 s have passed. The ticks stay at 3
        // because the third call cancels the timer.
        QTRY_VERIFY_WITH_TIMEOUT(single == 1 && ticks == 3, 5000);
        QVERIFY(!thrower.isActive());
        QVERIFY(!periodic.isActive());
        QCOMPARE(cancelled, 0);

        QElapsedTimer waited;
        waited.start();
        QCoro::waitFor(timers.sleep(2ms));
        // Checks the lower bound only, since a busy machine can delay the wake-up.
        QVERIFY(waited.elapsed() >= 2);
    }
};

QTEST_GUILESS_MAIN(TestClockTimers)
#include "tst_clock_timers.moc"
