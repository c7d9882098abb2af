#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/timers.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"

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

const QString account = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

class SilentSignals final : public RaceSignals {
public:
    void play(const QString&) override {}
    void keepDisplayOn(bool) override {}
};

class TestStore final : public RaceStore {
public:
    using RaceStore::RaceStore;
    using RaceStore::_bluetoothTrace;
    using RaceStore::_raceTime;
    using RaceStore::_setRace;
};

Race newRace(TimingSource source = TimingSource::controlUnit)
{
    return Race(QStringLiteral("Abendrennen"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 12, source,
                {RaceEntry(1, Driver(newId(), QStringLiteral("Mara"), 0)),
                 RaceEntry(2, Driver(newId(), QStringLiteral("Leo"), 1))});
}

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList linesOf(const QString& trace)
{
    return trace.split(u'\n');
}

} // namespace

class TstRaceStoreTrace : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<ManualTimerSource> m_timers;
    std::unique_ptr<FakeBleCentral> m_central;
    std::unique_ptr<MemoryAsyncPreferences> m_preferences;
    std::unique_ptr<SilentSignals> m_signals;
    std::unique_ptr<LibraryStorage> m_storage;
    std::unique_ptr<TestStore> m_store;

    QString libraryFile() const
    {
        return m_dir->path() + QStringLiteral("/Korvelin/accounts/") + account.toLower()
               + QStringLiteral("/garage.json");
    }
    Library stored() const { return Library::fromJson(parseJson(bytesOf(libraryFile()).toStdString())); }
    const Race& current() const { return *m_store->library().current; }

    void selectWithRace(Race race)
    {
        m_store->selectAccount(account);
        QVERIFY(m_store->_setRace(std::move(race)));
    }

    // The frame as the link reports it.
    void frame(const QByteArray& bytes = QByteArrayLiteral("?"), const QString& direction = QStringLiteral("TX"))
    {
        m_store->link().onFrame(direction, bytes);
    }

    // An empty ring leaves nothing after the header's line feed.
    qsizetype tracedLines() const
    {
        const QString lines = m_store->_bluetoothTrace().section(u'\n', 1);
        return lines.isEmpty() ? 0 : lines.count(u'\n') + 1;
    }

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_clock = std::make_unique<ManualClock>();
        m_timers = std::make_unique<ManualTimerSource>(*m_clock);
        m_central = std::make_unique<FakeBleCentral>(*m_timers);
        m_preferences = std::make_unique<MemoryAsyncPreferences>();
        m_signals = std::make_unique<SilentSignals>();
        m_storage = std::make_unique<LibraryStorage>(m_dir->path() + QStringLiteral("/Korvelin"));
        m_store = std::make_unique<TestStore>(
            RaceStore::Platform{*m_storage, *m_central, *m_clock, *m_timers, *m_preferences, *m_signals});
    }

    void cleanup()
    {
        m_store.reset();
        m_central.reset();
    }

    void lineShowsTimeDirectionAndBytes_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("request") << QStringLiteral("TX") << QByteArrayLiteral("?") << QStringLiteral("3f");
        QTest::newRow("lower-case digits")
            << QStringLiteral("RX") << QByteArray::fromHex("00ab0aff") << QStringLiteral("00 ab 0a ff");
        QByteArray full(64, '\x5a');
        QString fullHex = QStringLiteral("5a");
        for (int i = 1; i < 64; ++i)
            fullHex += QStringLiteral(" 5a");
        QTest::newRow("64 bytes whole") << QStringLiteral("RX") << full << fullHex;
        QTest::newRow("65 bytes cut")
            << QStringLiteral("RX") << full + QByteArrayLiteral("\x01") << fullHex + QStringLiteral(" …");
    }

    void lineShowsTimeDirectionAndBytes()
    {
        QFETCH(QString, direction);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        QVERIFY(m_store->_setRace(newRace()));
        // Race time to the whole millisecond below; steps of the wall clock do not count.
        m_clock->advance(1'234'999us);
        m_clock->setNow(m_clock->now() + 1h);
        frame(bytes, direction);

        const std::int64_t millis =
            std::chrono::floor<std::chrono::milliseconds>(ManualClock::defaultStart).time_since_epoch().count()
            + 1234;
        QCOMPARE(m_store->_bluetoothTrace(),
                 RaceStore::traceHeader + QStringLiteral("0\n") + QString::number(millis) + u' ' + direction + u' '
                     + text);
    }

    void ringDropsTheOldestLines()
    {
        QVERIFY(m_store->_setRace(newRace()));
        for (int i = 0; i <= RaceStore::traceCapacity + 1; ++i)
            frame(QByteArray::number(i), QStringLiteral("RX"));

        const QStringList lines = linesOf(m_store->_bluetoothTrace());
        QCOMPARE(lines.size(), RaceStore::traceCapacity + 1);
        QCOMPARE(lines.first(), RaceStore::traceHeader + QStringLiteral("2"));
        QVERIFY(lines.at(1).endsWith(QStringLiteral(" RX ") + QString::fromLatin1(QByteArray("2").toHex())));
        QVERIFY(lines.last().endsWith(QString::fromLatin1(QByteArray::number(RaceStore::traceCapacity + 1).toHex(' '))));
    }

    void onlyControlUnitRacesUnderWayAreTraced_data()
    {
        QTest::addColumn<bool>("controlUnit");
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("traced");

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
            const Instant at = m_store->_raceTime();
            Race race = newRace(controlUnit ? TimingSource::controlUnit : TimingSource::simulation);
            if (phase != u"staging")
                QVERIFY(race.start(at));
            if (phase == u"paused")
                QVERIFY(race.pause(at));
            if (phase == u"finished" || phase == u"cancelled")
                race.finish(at, phase == u"cancelled");
            QVERIFY(m_store->_setRace(race));
        }
        frame();
        frame(QByteArrayLiteral("?:1234"), QStringLiteral("RX"));
        QCOMPARE(tracedLines(), traced ? 2 : 0);
    }

    void traceIsCommittedEveryTenSecondsOfFrames()
    {
        selectWithRace(newRace());
        const std::int64_t revision = current().revision;
        frame();
        m_clock->advance(RaceStore::checkpointInterval - 1ms);
        frame();
        QVERIFY(!current().bluetoothTrace);

        m_clock->advance(1ms);
        frame();
        QCOMPARE(current().revision, revision + 1);
        QCOMPARE(current().bluetoothTrace, m_store->_bluetoothTrace());
        QCOMPARE(stored().current->bluetoothTrace, m_store->_bluetoothTrace());

        // The next commit counts from this one.
        m_clock->advance(RaceStore::checkpointInterval - 1ms);
        frame();
        QCOMPARE(current().revision, revision + 1);
        m_clock->advance(1ms);
        frame();
        QCOMPARE(current().revision, revision + 2);
        QCOMPARE(linesOf(*current().bluetoothTrace).size(), 6);
    }

    void failedCommitIsRetriedWithTheNextFrame()
    {
        selectWithRace(newRace());
        frame();
        // A folder where the file goes makes every write fail.
        QFile::remove(libraryFile());
        QVERIFY(QDir().mkpath(libraryFile()));
        m_clock->advance(RaceStore::checkpointInterval);
        frame();
        QVERIFY(!current().bluetoothTrace);
        QVERIFY(m_store->alert());

        QVERIFY(QDir(libraryFile()).removeRecursively());
        m_clock->advance(1ms);
        frame();
        QCOMPARE(current().bluetoothTrace, m_store->_bluetoothTrace());
        QCOMPARE(linesOf(*current().bluetoothTrace).size(), 4);
        QCOMPARE(stored().current->bluetoothTrace, m_store->_bluetoothTrace());
    }
};

QTEST_GUILESS_MAIN(TstRaceStoreTrace)
#include "tst_race_store_trace.moc"
