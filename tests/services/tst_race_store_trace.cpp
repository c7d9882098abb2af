/*
 * Checks the text trace that the race store keeps of frames on the Bluetooth link. Tests put a
 * race into the rig, push frames straight into the store's link handler and read the trace back,
 * from the ring in memory and, for commits, also from the current race and the stored library.
 * Time moves by hand through the rig's clock, so a test advances it before the frame that should
 * carry the new time or trigger a commit.
 */
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/timers.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "tests/support/race_store_rig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <optional>

using namespace korvelin;
using namespace korvelin::platform;
using namespace std::chrono_literals;

namespace {

// Element 0 is the header with the dropped-line count, so a trace of n frames splits into n + 1
// elements.
QStringList linesOf(const QString& trace)
{
    return trace.split(u'\n');
}

} // namespace

class TstRaceStoreTrace : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::RaceStoreRig> m_rig;

    const Race& current() const { return m_rig->current(); }
    void selectWithRace(Race race) { m_rig->selectWithRace(std::move(race)); }

    // The frame as the link reports it.
    void frame(const QByteArray& bytes = QByteArrayLiteral("?"), const QString& direction = QStringLiteral("TX"))
    {
        m_rig->store->link().onFrame(direction, bytes);
    }

    // An empty ring leaves nothing after the header's line feed.
    qsizetype tracedLines() const
    {
        // The last line has no line feed, so two frames give one separator and 1 + 1 = 2. Without
        // the empty check, an empty ring would count as one line.
        const QString lines = m_rig->internals().bluetoothTrace().section(u'\n', 1);
        return lines.isEmpty() ? 0 : lines.count(u'\n') + 1;
    }

private slots:
    // Qt Test runs init and cleanup around each data row as well, so clock, ring and library start
    // afresh for every row.
    void init() { m_rig = std::make_unique<testing::RaceStoreRig>(); }
    void cleanup() { m_rig.reset(); }

    void lineShowsTimeDirectionAndBytes_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("request") << QStringLiteral("TX") << QByteArrayLiteral("?") << QStringLiteral("3f");
        QTest::newRow("lower-case digits")
            << QStringLiteral("RX") << QByteArray::fromHex("00ab0aff") << QStringLiteral("00 ab 0a ff");
        // 64 bytes is the longest frame shown whole. The last row adds a 65th byte, 01, which must
        // not appear: the line keeps 64 pairs and ends with an ellipsis.
        QByteArray full(64, '\x5a');
        QString fullHex = QStringLiteral("5a");
        for (int i = 1; i < 64; ++i)
            fullHex += QStringLiteral(" 5a");
        QTest::newRow("64 bytes whole") << QStringLiteral("RX") << full << fullHex;
        QTest::newRow("65 bytes cut") << QStringLiteral("RX") << full + QByteArrayLiteral("\x01")
                                      << fullHex + QStringLiteral(" …");
    }

    void lineShowsTimeDirectionAndBytes()
    {
        QFETCH(QString, direction);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QVERIFY(m_rig->internals().setRace(testing::newRace(TimingSource::controlUnit)));
        // Race time to the whole millisecond below; steps of the wall clock do not count.
        m_rig->clock->advance(1'234'999us);
        m_rig->clock->setNow(m_rig->clock->now() + 1h);
        frame(bytes, direction);

        // 1,234,999 µs floors to 1234 ms, where rounding to nearest would give 1235. The one-hour
        // step of the wall clock is left out of the sum on purpose.
        const std::int64_t millis =
            std::chrono::floor<std::chrono::milliseconds>(ManualClock::defaultStart).time_since_epoch().count() + 1234;
        QCOMPARE(m_rig->internals().bluetoothTrace(),
                 RaceStore::traceHeader + QStringLiteral("0\n") + QString::number(millis) + u' ' + direction + u' '
                     + text);
    }

    void ringDropsTheOldestLines()
    {
        QVERIFY(m_rig->internals().setRace(testing::newRace(TimingSource::controlUnit)));
        // Counting from 0 to traceCapacity + 1 inclusive sends traceCapacity + 2 frames. Frames 0
        // and 1 fall out, so the header ends in 2 and the first line left is frame "2", hex 32.
        for (int i = 0; i <= RaceStore::traceCapacity + 1; ++i)
            frame(QByteArray::number(i), QStringLiteral("RX"));

        const QStringList lines = linesOf(m_rig->internals().bluetoothTrace());
        QCOMPARE(lines.size(), RaceStore::traceCapacity + 1);
        QCOMPARE(lines.first(), RaceStore::traceHeader + QStringLiteral("2"));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" RX ") + QString::fromLatin1(QByteArray("2").toHex())));
        // This number can have several digits, and a trace line puts a space between bytes, hence
        // the separator for toHex().
        QVERIFY(
            lines.last().endsWith(QString::fromLatin1(QByteArray::number(RaceStore::traceCapacity + 1).toHex(' '))));
    }

    void onlyControlUnitRacesUnderWayAreTraced_data()
    {
        QTest::addColumn<bool>("controlUnit");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("traced");

        // An empty phase means that no race is set, so the controlUnit value of this row has no
        // effect.
        QTest::newRow("no race") << true << QString() << false;
        QTest::newRow("staging") << true << QStringLiteral("staging") << true;
        QTest::newRow("running") << true << QStringLiteral("running") << true;
        QTest::newRow("paused") << true << QStringLiteral("paused") << true;
        QTest::newRow("finished") << true << QStringLiteral("finished") << false;
        QTest::newRow("cancelled") << true << QStringLiteral("cancelled") << false;
        QTest::newRow("simulated") << false << QStringLiteral("running") << false;
    }

    void onlyControlUnitRacesUnderWayAreTraced()
    {
        QFETCH(bool, controlUnit);
        QFETCH(QString, phase);
        QFETCH(bool, traced);
        if (!phase.isEmpty()) {
            const Instant at = m_rig->internals().raceTime();
            Race race = testing::newRace(controlUnit ? TimingSource::controlUnit : TimingSource::simulation);
            // The race goes through its transitions before the store gets it, and pausing or
            // finishing comes after a start.
            if (phase != u"staging")
                QVERIFY(race.start(at));
            if (phase == u"paused")
                QVERIFY(race.pause(at));
            if (phase == u"finished" || phase == u"cancelled")
                race.finish(at, phase == u"cancelled");
            QVERIFY(m_rig->internals().setRace(race));
        }
        frame();
        frame(QByteArrayLiteral("?:1234"), QStringLiteral("RX"));
        // One sent and one received frame make two lines, so both directions are covered.
        QCOMPARE(tracedLines(), traced ? 2 : 0);
    }

    void traceIsCommittedEveryTenSecondsOfFrames()
    {
        selectWithRace(testing::newRace(TimingSource::controlUnit));
        const std::int64_t revision = current().revision;
        frame();
        m_rig->clock->advance(RaceStore::checkpointInterval - 1ms);
        frame();
        QVERIFY(!current().bluetoothTrace);

        m_rig->clock->advance(1ms);
        frame();
        // One step in the revision means a single commit, and the equal texts show that it already
        // holds the frame that triggered it.
        QCOMPARE(current().revision, revision + 1);
        QCOMPARE(current().bluetoothTrace, m_rig->internals().bluetoothTrace());
        QCOMPARE(m_rig->stored().current->bluetoothTrace, m_rig->internals().bluetoothTrace());

        // The next commit counts from this one.
        m_rig->clock->advance(RaceStore::checkpointInterval - 1ms);
        frame();
        QCOMPARE(current().revision, revision + 1);
        m_rig->clock->advance(1ms);
        frame();
        QCOMPARE(current().revision, revision + 2);
        // Five frames and the header make six lines: the second commit holds the whole ring, not
        // just the lines added since the first.
        QCOMPARE(linesOf(*current().bluetoothTrace).size(), 6);
    }

    void failedCommitIsRetriedWithTheNextFrame()
    {
        selectWithRace(testing::newRace(TimingSource::controlUnit));
        frame();
        m_rig->blockLibraryFile();
        m_rig->clock->advance(RaceStore::checkpointInterval);
        frame();
        // When the write fails, the current race gets no trace either, so it does not run ahead of
        // the file.
        QVERIFY(!current().bluetoothTrace);
        QVERIFY(m_rig->store->alert());

        QVERIFY(m_rig->unblockLibraryFile());
        // 1 ms is far below the interval, so a failure must not restart the wait. Three frames and
        // the header give four lines: the frame of the failed attempt stayed in the ring.
        m_rig->clock->advance(1ms);
        frame();
        QCOMPARE(current().bluetoothTrace, m_rig->internals().bluetoothTrace());
        QCOMPARE(linesOf(*current().bluetoothTrace).size(), 4);
        QCOMPARE(m_rig->stored().current->bluetoothTrace, m_rig->internals().bluetoothTrace());
    }
};

QTEST_GUILESS_MAIN(TstRaceStoreTrace)
#include "tst_race_store_trace.moc"
