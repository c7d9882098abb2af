/*
 * Feeds a CounterClock fixed series of 32-bit readings and checks how it widens them into 64-bit
 * times. A table row holds three parallel lists: the readings, the time expected for each and the
 * expected count of backward readings. One clock serves a whole row, so an expected value depends
 * on the readings before it, and inserting or reordering readings changes what the later ones
 * mean.
 */
#include "core/wire/counter_clock.h"

#include <QTest>

using namespace korvelin;

class TestCounterClock : public QObject {
    Q_OBJECT

private slots:
    void sequence_data();
    void sequence();
};

// Raw readings fed in order, the widened time each gives (-1: dropped) and
// backwardCount after each.
void TestCounterClock::sequence_data()
{
    QTest::addColumn<QList<quint32>>("raws");
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<int>>("backwardCounts");

    QTest::newRow("first reading at the top")
        << QList<quint32> {4'294'967'295u} << QList<qint64> {4'294'967'295} << QList<int> {0};
    QTest::newRow("repeat") << QList<quint32> {1000, 1000} << QList<qint64> {1000, -1} << QList<int> {0, 0};
    // Passing the top adds 2^32 to the later reading: 500 + 4'294'967'296 = 4'294'967'796.
    QTest::newRow("wrap") << QList<quint32> {4'294'967'000u, 500} << QList<qint64> {4'294'967'000, 4'294'967'796}
                          << QList<int> {0, 0};
    // Every step stays below 2'147'483'648, since a larger one would count as behind. The last
    // time is 1000 + 2 * 4'294'967'296.
    QTest::newRow("two wraps") << QList<quint32> {4'294'967'000u, 500, 2'000'000'000u, 4'000'000'000u, 1000}
                               << QList<qint64> {4'294'967'000, 4'294'967'796, 6'294'967'296, 8'294'967'296,
                                                 8'589'935'592}
                               << QList<int> {0, 0, 0, 0, 0};
    // The old raw value is recognised as a repeat, so it is dropped without raising the count.
    QTest::newRow("repeat from before the wrap")
        << QList<quint32> {4'294'967'000u, 500, 4'294'967'000u} << QList<qint64> {4'294'967'000, 4'294'967'796, -1}
        << QList<int> {0, 0, 0};
    QTest::newRow("half the range ahead counts as behind")
        << QList<quint32> {0, 2'147'483'648u} << QList<qint64> {0, -1} << QList<int> {0, 1};
    QTest::newRow("just under half the range ahead")
        << QList<quint32> {0, 2'147'483'647u} << QList<qint64> {0, 2'147'483'647} << QList<int> {0, 0};
    // While readings are refused, one later than the last refused raises the count and an equal
    // one leaves it alone. An accepted reading sets it back to 0.
    QTest::newRow("backward, later, same as refused, later again, then forward")
        << QList<quint32> {10'000, 9000, 9500, 9500, 9800, 10'100} << QList<qint64> {10'000, -1, -1, -1, -1, 10'100}
        << QList<int> {0, 1, 2, 2, 3, 0};
    // 8000 lies before the refused 9000, so the count stays at 1; 8500 then follows 8000 and makes
    // it 2.
    QTest::newRow("backward, then earlier still")
        << QList<quint32> {10'000, 9000, 8000, 8500} << QList<qint64> {10'000, -1, -1, -1} << QList<int> {0, 1, 1, 2};
    QTest::newRow("backward across the wrap point")
        << QList<quint32> {500, 4'294'967'000u} << QList<qint64> {500, -1} << QList<int> {0, 1};
    // Acceptance forgets the refused value, so the same reading is judged afresh.
    QTest::newRow("refused value again after an accepted one")
        << QList<quint32> {10'000, 9000, 11'000, 9000} << QList<qint64> {10'000, -1, 11'000, -1}
        << QList<int> {0, 1, 0, 1};
    // Only the last eight accepted readings count as repeats: 100 has left the
    // window and is refused as a backward jump, 200 is still in it.
    QTest::newRow("recent window of eight")
        << QList<quint32> {100, 200, 300, 400, 500, 600, 700, 800, 900, 100, 200, 1000}
        << QList<qint64> {100, 200, 300, 400, 500, 600, 700, 800, 900, -1, -1, 1000}
        << QList<int> {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0};
}

void TestCounterClock::sequence()
{
    QFETCH(QList<quint32>, raws);
    QFETCH(QList<qint64>, times);
    QFETCH(QList<int>, backwardCounts);
    // The loop indexes all three lists by the position in raws, so a shorter list would be read
    // past its end.
    QCOMPARE(times.size(), raws.size());
    QCOMPARE(backwardCounts.size(), raws.size());

    CounterClock clock;
    for (qsizetype i = 0; i < raws.size(); ++i) {
        const auto time = clock.time(raws.at(i));
        // A dropped reading gives no value; -1 can stand for that because the expected times of
        // accepted readings are not negative.
        QCOMPARE(time.value_or(-1), times.at(i));
        QCOMPARE(clock.backwardCount(), backwardCounts.at(i));
        QVERIFY(clock.recent().size() <= 8);
    }
}

QTEST_GUILESS_MAIN(TestCounterClock)
#include "tst_counter_clock.moc"
