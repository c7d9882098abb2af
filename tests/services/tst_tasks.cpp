/*
 * Checks how background coroutines are started, cancelled, delayed, bounded in time and shared
 * between awaiters. The TaskEffect tests hand over a task that counts its runs and keeps its
 * cancel tokens, then turn the event loop by hand, since setting a value queues the start instead
 * of running it. The sleep and time-limit tests run on a manual clock, so seconds pass at once and
 * limits can be met to the millisecond.
 */
#include "platform/clock.h"
#include "platform/timers.h"
#include "services/tasks/task_effect.h"
#include "services/tasks/tasks.h"
#include "tests/support/fake_tasks.h"

#include <QCoreApplication>
#include <QtTest>

#include <memory>

using namespace korvelin;
using korvelin::testing::finished;
using namespace std::chrono_literals;

namespace {

// Outlives the effect under test: the tasks share it by shared_ptr, so run counts and tokens can
// still be read after the effect is destroyed.
struct Started {
    int count = 0;
    QList<CancelTokenPtr> tokens;
};

TaskEffect::Task recording(const std::shared_ptr<Started>& started)
{
    // The coroutine reaches started through the lambda object, not through its own frame, so the
    // lambda must live as long as the body runs. With no co_await inside, the body ends within the
    // call.
    return [started](CancelTokenPtr token) -> QCoro::Task<> {
        ++started->count;
        started->tokens.append(token);
        co_return;
    };
}

// One pass over the event queue is enough for a queued start, because the recorded tasks finish
// without suspending.
void runQueued()
{
    QCoreApplication::processEvents();
}

QVariantList list(std::initializer_list<QVariant> items)
{
    return QVariantList(items);
}

} // namespace

class TstTasks : public QObject {
    Q_OBJECT

private slots:
    void sameComparesListsByContent_data()
    {
        QTest::addColumn<QVariant>("a");
        QTest::addColumn<QVariant>("b");
        QTest::addColumn<bool>("same");
        QTest::newRow("equal lists") << QVariant(list({"push", "A"})) << QVariant(list({"push", "A"})) << true;
        QTest::newRow("changed element") << QVariant(list({"push", "A"})) << QVariant(list({"push", "B"})) << false;
        QTest::newRow("other length") << QVariant(list({"push"})) << QVariant(list({"push", "A"})) << false;
        QTest::newRow("nested equal") << QVariant(list({"a", list({1, 2})})) << QVariant(list({"a", list({1, 2})}))
                                      << true;
        // The comparison has to go into inner lists: {1, 2} against {1, 3} differs only one level
        // down.
        QTest::newRow("nested changed") << QVariant(list({"a", list({1, 2})})) << QVariant(list({"a", list({1, 3})}))
                                        << false;
        QTest::newRow("list against text") << QVariant(list({"a"})) << QVariant(QStringLiteral("a")) << false;
        QTest::newRow("equal texts") << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("x")) << true;
        QTest::newRow("other texts") << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("y")) << false;
    }
    void sameComparesListsByContent()
    {
        QFETCH(QVariant, a);
        QFETCH(QVariant, b);
        QFETCH(bool, same);
        QCOMPARE(TaskEffect::same(a, b), same);
    }

    void effectRestartsOnlyOnAChangedValue()
    {
        auto started = std::make_shared<Started>();
        TaskEffect effect(recording(started));
        effect.setValue(list({"push", "A"}));
        QCOMPARE(started->count, 0); // runs after the current event
        runQueued();
        QCOMPARE(started->count, 1);

        // The same content in a freshly built list: no restart, and the first token stays
        // uncancelled.
        effect.setValue(list({"push", "A"}));
        runQueued();
        QCOMPARE(started->count, 1);
        QVERIFY(!started->tokens[0]->cancelled());

        effect.setValue(list({"push", "B"}));
        // The old token is cancelled inside setValue, before the new start leaves the queue.
        QVERIFY(started->tokens[0]->cancelled());
        runQueued();
        QCOMPARE(started->count, 2);
        QVERIFY(!started->tokens[1]->cancelled());
    }

    void twoChangesBeforeTheRunStartOnce()
    {
        auto started = std::make_shared<Started>();
        TaskEffect effect(recording(started));
        effect.setValue(1);
        effect.setValue(2);
        runQueued();
        QCOMPARE(started->count, 1);
    }

    void newTaskWithTheSameValueDoesNotRestart()
    {
        auto first = std::make_shared<Started>();
        auto second = std::make_shared<Started>();
        TaskEffect effect(recording(first));
        effect.setValue(1);
        runQueued();
        // Swapping the task neither starts the new one nor cancels the old run; the new one is
        // used from the next changed value on, here 2.
        effect.setTask(recording(second));
        effect.setValue(1);
        runQueued();
        QCOMPARE(first->count, 1);
        QCOMPARE(second->count, 0);
        QVERIFY(!first->tokens[0]->cancelled());
        effect.setValue(2);
        runQueued();
        QCOMPARE(second->count, 1);
    }

    void endingTheEffectCancels()
    {
        auto started = std::make_shared<Started>();
        auto effect = std::make_unique<TaskEffect>(recording(started));
        effect->setValue(1);
        runQueued();
        effect.reset();
        QVERIFY(started->tokens[0]->cancelled());
    }

    void failedTaskIsLoggedAndCancelledOneIsSilent()
    {
        TaskEffect failing([](CancelTokenPtr) -> QCoro::Task<> {
            // The co_return is not reached, but it makes the lambda a coroutine, so the exception
            // is stored in the returned task instead of escaping from the call.
            throw std::runtime_error("kaputt");
            co_return;
        });
        // Must be set up before the run; the test also fails if this message does not come.
        QTest::ignoreMessage(QtDebugMsg, "Hintergrundaufgabe fehlgeschlagen: kaputt");
        failing.setValue(1);
        runQueued();

        TaskEffect cancelled([](CancelTokenPtr) -> QCoro::Task<> {
            throw CancelledError();
            co_return;
        });
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        cancelled.setValue(1);
        runQueued();
    }

    void sleepWaitsItsFullTimeThenReportsTheCancel()
    {
        platform::ManualClock clock;
        platform::ManualTimerSource timers(clock);
        CancelToken token;
        QCoro::Task<> sleeping = token.sleep(timers, 15s);
        timers.advance(1s);
        token.cancel();
        // 1 s + 13.999 s is 1 ms short of 15 s: the cancel does not shorten the sleep, it decides
        // how the sleep ends.
        timers.advance(13'999ms);
        QVERIFY(!sleeping.isReady());
        timers.advance(1ms);
        QVERIFY(sleeping.isReady());
        QVERIFY_THROWS_EXCEPTION(CancelledError, finished(sleeping));

        CancelToken kept;
        QCoro::Task<> plain = kept.sleep(timers, 2s);
        timers.advance(2s);
        QVERIFY(plain.isReady());
        finished(plain); // completes without an error
    }

    void timeLimitPassesAResultOrRunsOut()
    {
        platform::ManualClock clock;
        platform::ManualTimerSource timers(clock);
        auto slow = [&timers](std::chrono::seconds delay) -> QCoro::Task<int> {
            co_await timers.sleep(delay);
            co_return 7;
        };

        QCoro::Task<int> quick = withTimeLimit(timers, 5s, slow(4s));
        timers.advance(4s);
        QVERIFY(quick.isReady());
        QCOMPARE(finished(quick), 7);

        // The clock stands at 4 s, so the limit falls at 9 s and the slow result at 10 s.
        QCoro::Task<int> late = withTimeLimit(timers, 5s, slow(6s));
        timers.advance(5s);
        QVERIFY(late.isReady());
        QVERIFY_THROWS_EXCEPTION(TimeLimitError, finished(late));
        timers.advance(1s); // the late outcome is dropped
    }

    void asyncResultServesEveryAwaiter()
    {
        auto result = std::make_shared<AsyncResult<int>>();
        // Each coroutine starts at the call and takes the shared_ptr by value, so its frame keeps
        // the result alive and both are waiting before resolve.
        auto wait = [](std::shared_ptr<AsyncResult<int>> r) -> QCoro::Task<int> { co_return co_await r->wait(); };
        QCoro::Task<int> first = wait(result);
        QCoro::Task<int> second = wait(result);
        QVERIFY(!first.isReady());
        result->resolve(3);
        result->resolve(4); // ignored
        QCOMPARE(finished(first), 3);
        QCOMPARE(finished(second), 3);
    }
};

QTEST_GUILESS_MAIN(TstTasks)
#include "tst_tasks.moc"
