/*
 * Checks how a race store takes in what a simulated Control Unit reports and turns it into race
 * state, stored race, sounds and texts. A test scripts the unit through unit(), lets time pass
 * with m_rig->run() so that polls carry the change over, and then compares the current race, often
 * with the stored one as well. Most tests begin with linkedWithRunningRace(), which ends by
 * emptying the list of played sounds, so later comparisons cover the whole list. Crossings go in
 * through cross(), and connection attempts are counted from the recorded link texts. The rig is
 * built anew for each test, because its store, unit and clock carry state from one step to the
 * next.
 */
#include "core/models/models.h"
#include "core/race/race.h"
#include "core/wire/carrera.h"
#include "services/race_store/race_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/support/race_store_rig.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

const QString hintFuelModeOff = QStringLiteral("Tankfunktion an der Control Unit auf ON oder REAL stellen.");
const QString hintNoAdapter = QStringLiteral("Kein Tankwert: Die Control Unit erkennt keinen Pit-Stop-Adapter.");
const QString linkLostIncident = QStringLiteral("Bahnverbindung verloren. Halte die Autos vor Ort an.");
const QString linkGoneText = QStringLiteral("Verbindung zur Bahn verloren · bitte erneut verbinden");
const QString connectingText = QStringLiteral("Verbindung wird aufgebaut");

// The third value is the sensor: 1 is the finish line, while the check lanes in the sector tests
// use 2 and 3. The time is a 32-bit millisecond reading, so it wraps past 0xFFFFFFFF.
CarreraCrossing finishLine(int address, std::uint32_t time)
{
    return {address, time, 1};
}

QList<qint64> lapTimes(const RaceEntry& entry)
{
    QList<qint64> millis;
    for (const Lap& lap : entry.laps)
        millis.append(lap.millis);
    return millis;
}

} // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data fills the table for the
// slot without that ending, which then runs once per row and reads its columns with QFETCH.
class TstRaceStoreReceive : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::ControlUnitRig> m_rig;
    QStringList m_linkTexts; // every change of the link's text

    RaceStore& store() { return *m_rig->store; }
    SimulatedControlUnit& unit() { return *m_rig->unit; }
    const Race& current() const { return m_rig->current(); }
    // Returned as a mutable reference so that linkedWithRunningRace() can empty it.
    QStringList& played() { return m_rig->raceSignals->played; }

    // Links the track with a Control Unit race that runs from now on; the first statuses
    // have brought the tank levels, and no signal has been played so far.
    void linkedWithRunningRace(Race race = testing::newRace(TimingSource::controlUnit))
    {
        // The race is already running when the store receives it, so these tests do not go through
        // the start lights. The start uses the store's own race time, the clock that later steps
        // are measured against.
        QVERIFY(race.start(m_rig->internals().raceTime()));
        m_rig->linkedWithRace(std::move(race));
        m_rig->run(500ms);
        // Waiting for the level matters: without it, the first tank report would still be due and
        // could change the race's revision in the middle of a test.
        QCOMPARE(current().entries.at(0).fuel, std::optional<std::int64_t>(100));
        // Has to stay the last step, since tests compare the complete list of sounds from here on.
        played().clear();
    }

    // The Control Unit reports the crossings, one per poll.
    void cross(const QList<CarreraCrossing>& crossings)
    {
        for (const CarreraCrossing& crossing : crossings)
            unit().queueCrossing(crossing);
        // Allows 100 ms per crossing and 100 ms to spare, so three crossings run for 400 ms. With
        // a shorter run, the last crossings could still be queued when the caller checks the race.
        m_rig->run(std::chrono::milliseconds(100 * (crossings.size() + 1)));
    }

    // Reconnection attempts since the link's text list had the given length.
    qsizetype attemptsSince(qsizetype from) const { return m_linkTexts.mid(from).count(connectingText); }

private slots:
    // Qt Test calls this before each test function and before each row of a data-driven one, so
    // rows do not share a rig.
    void init()
    {
        m_rig = std::make_unique<testing::ControlUnitRig>();
        // The test object outlives the single test, so texts from the previous rig would otherwise
        // be counted too.
        m_linkTexts.clear();
        connect(m_rig->store.get(), &RaceStore::changed, this, [this] {
            // The store's signal also fires for other changes, so a text is added only if it
            // differs from the last one. One connection attempt thus leaves one entry however many
            // notifications arrive while it lasts, which is what attemptsSince() relies on.
            if (m_linkTexts.isEmpty() || m_linkTexts.last() != m_rig->store->linkText())
                m_linkTexts.append(m_rig->store->linkText());
        });
    }
    // Destroying the store also drops the connection made in init(), so handlers do not pile up on
    // the test object.
    void cleanup() { m_rig.reset(); }

    // ---- start lights ------------------------------------------------------------------

    void startGivenAtTheControlUnit()
    {
        // The unit's light value 7 means released and 1 means stopped. The values in between
        // belong to the lamp sequence.
        unit().setLight(7);
        unit().setTank(2, 7);
        // Bit 0 belongs to channel 1, so 0b10 puts channel 2, the second entry, into the pit lane.
        unit().setPitMask(0b10);
        store().selectAccount(testing::testAccount);
        QVERIFY(m_rig->internals().setRace(testing::newRace(TimingSource::controlUnit)));
        m_rig->connect();
        m_rig->run(1s);
        // Already released when the link came up: nothing says a start was given.
        QCOMPARE(store().light(), std::optional<CarreraLight>(LightRunning {}));
        QCOMPARE(current().phase, RacePhase::staging);
        QVERIFY(played().isEmpty());

        // The race as committed by the start, and the race time then.
        std::optional<Race> started;
        std::optional<Instant> startedAt;
        QObject watcher;
        // The copy is taken inside the first notification that shows the race running. Reading the
        // race after the run would not tell whether the start itself carried fuel and pit flags or
        // a later status added them. The watcher is declared after the variables the handler
        // captures, so it is destroyed first and the connection ends before they do.
        connect(&store(), &RaceStore::changed, &watcher, [&] {
            if (!started && current().phase == RacePhase::running) {
                started = current();
                startedAt = m_rig->internals().raceTime();
            }
        });
        unit().pressStartButton(); // released: stops
        m_rig->run(500ms);
        QCOMPARE(store().light(), std::optional<CarreraLight>(LightStopped {}));
        QCOMPARE(current().phase, RacePhase::staging);
        unit().pressStartButton(); // stopped: the lamps light one a second, then released
        // The first lamp lights at once and the others follow a second apart, at about 0, 1, 2, 3
        // and 4 s. After 4.5 s all five beeps are out but the release at about 5 s is still to
        // come, so the race has to be staging.
        m_rig->run(4500ms);
        QCOMPARE(current().phase, RacePhase::staging);
        QCOMPARE(played(), QStringList(5, QStringLiteral("beep")));
        m_rig->run(1s);

        QCOMPARE(current().phase, RacePhase::running);
        QCOMPARE(m_rig->stored().current->phase, RacePhase::running);
        QCOMPARE(played(), QStringList(5, QStringLiteral("beep")) << QStringLiteral("go"));
        QCOMPARE(store().trackControlText(), QStringLiteral("CU · Freigegeben"));
        QVERIFY(started);
        // Both values must be the same instant: the race counts from the moment of the commit, not
        // from the button press five seconds earlier.
        QCOMPARE(started->activeSince, startedAt);
        QCOMPARE(started->entries.at(0).fuel, std::optional<std::int64_t>(100));
        // The raw tank reading 7 set above arrives as a level of 50.
        QCOMPARE(started->entries.at(1).fuel, std::optional<std::int64_t>(50));
        QCOMPARE(started->entries.at(0).inPit, std::optional(false));
        QCOMPARE(started->entries.at(1).inPit, std::optional(true));
    }

    void stopAtTheControlUnitPausesTheRace()
    {
        linkedWithRunningRace();
        unit().pressStartButton(); // ready: stops
        m_rig->run(500ms);
        QCOMPARE(current().phase, RacePhase::paused);
        // The unit repeats its stopped light in every status during these 500 ms, yet the stop is
        // recorded once.
        QCOMPARE(current().incidents.size(), 1);
        QCOMPARE(current().incidents.at(0).message, QStringLiteral("Control Unit hat die Bahn angehalten"));
        QCOMPARE(m_rig->stored().current->incidents.size(), 1);
        QCOMPARE(played(), QStringList({"pause"}));

        // Released again at the Control Unit, the race waits for the user.
        unit().pressStartButton();
        // Six seconds cover the whole lamp sequence, which ends at light 7. The sounds compared
        // below stay at the single "pause": lamps and release play nothing while the race is
        // paused.
        m_rig->run(6s);
        QCOMPARE(unit().light(), 7);
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(current().incidents.size(), 1);
        QCOMPARE(played(), QStringList({"pause"}));
    }

    void falseStartIsReportedOnce()
    {
        m_rig->linkedWithRace(testing::newRace(TimingSource::controlUnit));
        // Stopped first, so that the button starts the lamp sequence. On a released track it would
        // stop instead.
        unit().setLight(1);
        m_rig->run(200ms);
        unit().pressStartButton();
        // Lamps at about 0, 1 and 2 s give three beeps, and the fourth is still half a second
        // away.
        m_rig->run(2500ms);
        QCOMPARE(played(), QStringList(3, QStringLiteral("beep")));
        unit().falseStart();
        m_rig->run(2s); // the Control Unit repeats its false start in every status
        QCOMPARE(played(), QStringList(3, QStringLiteral("beep")) << QStringLiteral("false_start"));
        QCOMPARE(store().trackControlText(), QStringLiteral("Frühstart · CU wartet auf Rücksetzung"));
        QCOMPARE(m_rig->trackTexts.count(QStringLiteral("Frühstart · CU wartet auf Rücksetzung")), 1);
        QCOMPARE(current().phase, RacePhase::staging);
        QVERIFY(store().needsFalseStartReset());
    }

    // ---- crossings ---------------------------------------------------------------------

    void finishLineCrossingsMakeLaps_data()
    {
        // The target is the number of laps to drive. An entry's first crossing only starts its
        // clock, so n accepted crossings give n - 1 laps: 10000 and 15000 make one lap of 5000.
        QTest::addColumn<qint64>("target");
        QTest::addColumn<QList<CarreraCrossing>>("crossings");
        QTest::addColumn<QList<qint64>>("laps1");
        QTest::addColumn<QList<qint64>>("laps2");
        QTest::addColumn<QStringList>("sounds");

        const QList<qint64> none;
        QTest::newRow("first lap") << qint64(12) << QList {finishLine(1, 10000), finishLine(1, 15000)}
                                   << QList<qint64> {5000} << none << QStringList {"best"};
        // The second 15000 would otherwise count as a lap of 0 ms, which would also be a new best.
        QTest::newRow("repeated reading")
            << qint64(12) << QList {finishLine(1, 10000), finishLine(1, 15000), finishLine(1, 15000)}
            << QList<qint64> {5000} << none << QStringList {"best"};
        QTest::newRow("slower lap") << qint64(12)
                                    << QList {finishLine(1, 10000), finishLine(1, 15000), finishLine(1, 21000)}
                                    << QList<qint64> {5000, 6000} << none << QStringList {"best"};
        // Car 2 needs 14500 - 10500 = 4000 and beats the 5000. Its reading arrives after car 1's
        // 15000 although its time is earlier, so each entry must be timed from its own previous
        // crossing.
        QTest::newRow("new race best by another car")
            << qint64(12)
            << QList {finishLine(1, 10000), finishLine(2, 10500), finishLine(1, 15000), finishLine(2, 14500)}
            << QList<qint64> {5000} << QList<qint64> {4000} << QStringList {"best", "best"};
        // 15500 - 10500 equals the best of 5000. Only a strictly faster lap plays "best" again.
        QTest::newRow("equal to the race best")
            << qint64(12)
            << QList {finishLine(1, 10000), finishLine(2, 10500), finishLine(1, 15000), finishLine(2, 15500)}
            << QList<qint64> {5000} << QList<qint64> {5000} << QStringList {"best"};
        // Entry 1 is done after one lap, so the crossing at 20000 adds none. The second entry has
        // not finished yet, hence no "finish" sound.
        QTest::newRow("finished entry") << qint64(1)
                                        << QList {finishLine(1, 10000), finishLine(1, 15000), finishLine(1, 20000)}
                                        << QList<qint64> {5000} << none << QStringList {"best"};
        // Car 2's lap of 4000 is a new best and also the last one missing. "finish" is then played
        // in place of a second "best".
        QTest::newRow("lap that ends the race")
            << qint64(1)
            << QList {finishLine(1, 10000), finishLine(2, 10500), finishLine(1, 15000), finishLine(2, 14500)}
            << QList<qint64> {5000} << QList<qint64> {4000} << QStringList {"best", "finish"};
        QTest::newRow("address without entry")
            << qint64(12) << QList {finishLine(3, 10000), finishLine(3, 15000), finishLine(8, 20000)} << none << none
            << QStringList();
    }
    void finishLineCrossingsMakeLaps()
    {
        QFETCH(qint64, target);
        QFETCH(QList<CarreraCrossing>, crossings);
        QFETCH(QList<qint64>, laps1);
        QFETCH(QList<qint64>, laps2);
        QFETCH(QStringList, sounds);
        linkedWithRunningRace(testing::newRace(TimingSource::controlUnit, RaceMode::laps, target));
        cross(crossings);
        QCOMPARE(lapTimes(current().entries.at(0)), laps1);
        QCOMPARE(lapTimes(current().entries.at(1)), laps2);
        // The lap must have reached the stored race as well, not only the one in memory.
        QCOMPARE(lapTimes(m_rig->stored().current->entries.at(0)), laps1);
        QCOMPARE(played(), sounds);
    }

    void crossingsOutsideARunningRaceAreIgnored_data()
    {
        QTest::addColumn<bool>("started");
        QTest::newRow("staging") << false;
        QTest::newRow("paused") << true;
    }
    void crossingsOutsideARunningRaceAreIgnored()
    {
        QFETCH(bool, started);
        if (started) {
            linkedWithRunningRace();
            cross({finishLine(1, 10000)});
            // Proves that the clock was running before the pause; otherwise the check for an empty
            // previous crossing below would hold for the wrong reason.
            QCOMPARE(current().entries.at(0).previousCrossing, std::optional<std::int64_t>(10000));
            store().pause();
            m_rig->run(500ms);
        } else {
            m_rig->linkedWithRace(testing::newRace(TimingSource::controlUnit));
            m_rig->run(500ms);
        }
        const Race before = current();
        // In a running race, car 2's pair would make a lap of 5000. The last crossing comes from
        // sensor 2, so check-lane readings are covered too.
        cross({finishLine(1, 15000), finishLine(2, 15000), finishLine(2, 20000), {1, 16000, 2}});
        QCOMPARE(current(), before);
        // Pausing forgets the previous crossing, so a lap is not timed across the pause: 10000
        // before it and 15000 during it must not give 5000.
        QVERIFY(!current().entries.at(0).previousCrossing);
        QVERIFY(lapTimes(current().entries.at(1)).isEmpty());
    }

    void timerRunningBackwardPausesTheRace_data()
    {
        QTest::addColumn<QList<std::uint32_t>>("readings");
        QTest::addColumn<bool>("paused");
        // All readings lie behind the accepted crossing at 100000. It takes three of them in a
        // row, each later than the one before, to pause the race. 50000, 40000, 45000 are three as
        // well, but the second falls back, so only two of them rise.
        QTest::newRow("two behind") << QList<std::uint32_t> {50000, 60000} << false;
        QTest::newRow("three behind, not rising") << QList<std::uint32_t> {50000, 40000, 45000} << false;
        QTest::newRow("three behind") << QList<std::uint32_t> {50000, 60000, 70000} << true;
        // The extra reading comes when the third has already paused the race, and must not add a
        // second incident.
        QTest::newRow("four behind") << QList<std::uint32_t> {50000, 60000, 70000, 80000} << true;
    }
    void timerRunningBackwardPausesTheRace()
    {
        QFETCH(QList<std::uint32_t>, readings);
        QFETCH(bool, paused);
        linkedWithRunningRace();
        cross({finishLine(1, 100000)});
        QList<CarreraCrossing> behind;
        for (const std::uint32_t time : readings)
            behind.append(finishLine(1, time));
        cross(behind);
        m_rig->run(1s);

        if (!paused) {
            QCOMPARE(current().phase, RacePhase::running);
            QVERIFY(current().incidents.isEmpty());
            QVERIFY(!m_rig->actions.contains(QStringLiteral("stop")));
            // The clock kept its place: the next reading completes the lap.
            cross({finishLine(1, 105000)});
            // Measured from 100000, so the readings in between did not replace the previous
            // crossing.
            QCOMPARE(lapTimes(current().entries.at(0)), QList<qint64> {5000});
            return;
        }
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(current().incidents.size(), 1);
        QCOMPARE(current().incidents.at(0).message,
                 QStringLiteral("Die Bahn meldete einen früheren Zeitstempel. "
                                "Prüfe die Bahn und setze das Rennen fort."));
        QCOMPARE(m_rig->stored().current->phase, RacePhase::paused);
        // The released track was asked to stop, and it did.
        QCOMPARE(m_rig->actions, QStringList({"stop", "-"}));
        QCOMPARE(unit().light(), 1);
        QCOMPARE(store().light(), std::optional<CarreraLight>(LightStopped {}));
    }

    void checkLaneReadingsGiveSectors_data()
    {
        QTest::addColumn<int>("lanes"); // below zero: a track without plan
        QTest::addColumn<bool>("lapStarted");
        QTest::addColumn<std::uint32_t>("start");
        QTest::addColumn<int>("sensor");
        QTest::addColumn<std::uint32_t>("time");
        QTest::addColumn<qint64>("sector"); // the sector's timestamp; below zero: none

        // A plan with one check lane accepts sensor 2, and one with two lanes accepts sensor 3 as
        // well. Without lanes or without a plan, no check-lane sensor gives a sector.
        QTest::newRow("one lane, sensor 2") << 1 << true << 10000u << 2 << 12000u << qint64(12000);
        QTest::newRow("one lane, sensor 3") << 1 << true << 10000u << 3 << 12000u << qint64(-1);
        QTest::newRow("two lanes, sensor 3") << 2 << true << 10000u << 3 << 12000u << qint64(12000);
        QTest::newRow("no lanes, sensor 2") << 0 << true << 10000u << 2 << 12000u << qint64(-1);
        QTest::newRow("no plan, sensor 2") << -1 << true << 10000u << 2 << 12000u << qint64(-1);
        QTest::newRow("no plan, sensor 3") << -1 << true << 10000u << 3 << 12000u << qint64(-1);
        QTest::newRow("before the first crossing") << 1 << false << 0u << 2 << 12000u << qint64(-1);
        // A sector time must be strictly later than the start of the lap: with a start at 10000,
        // both 9000 and 10000 are dropped.
        QTest::newRow("behind the lap's start") << 1 << true << 10000u << 2 << 9000u << qint64(-1);
        QTest::newRow("at the lap's start") << 1 << true << 10000u << 2 << 10000u << qint64(-1);
        // From 0xFFFFF000 the timer runs 0x1000 ms to its wrap and another 0x100 after it, 0x1100
        // in all. The sector is therefore kept as 4294967552, beyond 32 bits, and stays later than
        // the lap's start although the raw reading is smaller.
        QTest::newRow("across the timer's wrap")
            << 1 << true << 0xFFFF'F000u << 2 << 0x100u << qint64(0xFFFF'F000) + 0x1100;
    }
    void checkLaneReadingsGiveSectors()
    {
        QFETCH(int, lanes);
        QFETCH(bool, lapStarted);
        QFETCH(std::uint32_t, start);
        QFETCH(int, sensor);
        QFETCH(std::uint32_t, time);
        QFETCH(qint64, sector);
        Race race = testing::newRace(TimingSource::controlUnit);
        race.track.plan = testing::planWithCheckLanes(lanes);
        linkedWithRunningRace(race);
        if (lapStarted)
            cross({finishLine(1, start)});
        // Taken after the starting crossing, which itself may change the race, so that only the
        // check-lane reading is measured.
        const std::int64_t revision = current().revision;
        cross({{1, time, sensor}});

        const RaceEntry& entry = current().entries.at(0);
        if (sector < 0) {
            QVERIFY(!entry.sectorTimestamps);
            // A rejected reading must not cause a commit at all, not even one that leaves the
            // sectors empty.
            QCOMPARE(current().revision, revision);
        } else {
            QCOMPARE(entry.sectorTimestamps, std::optional(SectorTimestamps {{sensor, sector}}));
            QCOMPARE(m_rig->stored().current->entries.at(0).sectorTimestamps, entry.sectorTimestamps);
        }
        // A check-lane reading leaves the finish-line clock alone.
        if (lapStarted) {
            // With a start at 10000 and a sensor reading at 12000, a clock moved by the sensor
            // would give 3000 here. In the wrap row, start + 5000 overflows to 904 and the lap
            // still has to be 5000.
            cross({finishLine(1, start + 5000)});
            QCOMPARE(lapTimes(current().entries.at(0)), QList<qint64> {5000});
        }
    }

    void ghostCrossingsNeedGhostCars_data()
    {
        // Ghost cars report under address 7. An empty list counts as no ghost cars.
        QTest::addColumn<int>("ghosts"); // below zero: no list
        QTest::addColumn<std::optional<std::int64_t>>("crossings");
        QTest::addColumn<std::optional<std::int64_t>>("lap");
        QTest::newRow("no ghost cars") << -1 << std::optional<std::int64_t>() << std::optional<std::int64_t>();
        QTest::newRow("empty list") << 0 << std::optional<std::int64_t>() << std::optional<std::int64_t>();
        // Two crossings are counted, but they enclose one lap: 15000 - 10000 = 5000.
        QTest::newRow("one ghost car") << 1 << std::optional<std::int64_t>(2) << std::optional<std::int64_t>(5000);
    }
    void ghostCrossingsNeedGhostCars()
    {
        QFETCH(int, ghosts);
        QFETCH(std::optional<std::int64_t>, crossings);
        QFETCH(std::optional<std::int64_t>, lap);
        Race race = testing::newRace(TimingSource::controlUnit);
        if (ghosts >= 0)
            race.ghostCars = QList<Car>(ghosts, Car(QStringLiteral("Geist"), QString(), QStringLiteral("1:32")));
        linkedWithRunningRace(race);
        cross({finishLine(7, 10000), finishLine(7, 15000)});
        QCOMPARE(current().ghost.crossings, crossings);
        QCOMPARE(current().ghost.lastLap, lap);
        for (const RaceEntry& entry : current().entries)
            QVERIFY(entry.laps.isEmpty());
        // A ghost lap plays no "best", although it would be the first lap time of the race.
        QVERIFY(played().isEmpty());
    }

    // ---- fuel and pit lane -------------------------------------------------------------

    void statusCarriesTanksAndPitFlags_data()
    {
        QTest::addColumn<TimingSource>("source");
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("taken");
        QTest::newRow("staging") << TimingSource::controlUnit << RacePhase::staging << true;
        QTest::newRow("running") << TimingSource::controlUnit << RacePhase::running << true;
        QTest::newRow("paused") << TimingSource::controlUnit << RacePhase::paused << true;
        // A finished race keeps the values it ended with, and a simulated race takes none from the
        // unit even while the link is up.
        QTest::newRow("finished") << TimingSource::controlUnit << RacePhase::finished << false;
        QTest::newRow("simulated") << TimingSource::simulation << RacePhase::running << false;
    }
    void statusCarriesTanksAndPitFlags()
    {
        QFETCH(TimingSource, source);
        QFETCH(RacePhase, phase);
        QFETCH(bool, taken);
        Race race = testing::newRace(source);
        // The phase is set on the race before the store gets it. Pausing and finishing both build
        // on a started race, so the start comes first.
        const Instant t = m_rig->internals().raceTime();
        if (phase != RacePhase::staging)
            QVERIFY(race.start(t));
        if (phase == RacePhase::paused)
            QVERIFY(race.pause(t));
        if (phase == RacePhase::finished)
            race.finish(t);
        m_rig->linkedWithRace(race);
        m_rig->run(1s);
        const Race before = current();
        if (taken) {
            // The levels known from the first statuses.
            QCOMPARE(before.entries.at(1).fuel, std::optional<std::int64_t>(100));
            QCOMPARE(before.entries.at(1).inPit, std::optional(false));
        }

        // What the screens see after each notification: fuel of channel 1, pit flag of channel 2.
        QList<std::pair<std::optional<std::int64_t>, std::optional<bool>>> seen;
        QObject watcher;
        connect(&store(), &RaceStore::changed, &watcher, [&] {
            const auto state = std::pair(current().entries.at(0).fuel, current().entries.at(1).inPit);
            // Equal states in a row are kept once, since notifications also come for other
            // reasons.
            if (seen.isEmpty() || seen.last() != state)
                seen.append(state);
        });
        // Both changes are made before time passes again, so the next status carries them
        // together.
        unit().setTank(1, 7);
        unit().setPitMask(0b10);
        m_rig->run(1s);
        const RaceEntry& first = current().entries.at(0);
        const RaceEntry& second = current().entries.at(1);
        if (!taken) {
            QCOMPARE(first.fuel, before.entries.at(0).fuel);
            QCOMPARE(second.inPit, before.entries.at(1).inPit);
            return;
        }
        QCOMPARE(first.fuel, std::optional<std::int64_t>(50));
        QCOMPARE(first.inPit, std::optional(false));
        QCOMPARE(second.fuel, std::optional<std::int64_t>(100));
        QCOMPARE(second.inPit, std::optional(true));
        QCOMPARE(m_rig->stored().current->revision, current().revision);
        QCOMPARE(m_rig->stored().current->entries.at(1).inPit, std::optional(true));
        // Both channels changed in one commit: no state in between was ever shown.
        QCOMPARE(seen.last(), std::pair(std::optional<std::int64_t>(50), std::optional(true)));
        // Either pair would mean that fuel and pit flag were committed one after the other: 50
        // with the old flag, or the old 100 with the new flag.
        QVERIFY(!seen.contains(std::pair(std::optional<std::int64_t>(50), std::optional(false))));
        QVERIFY(!seen.contains(std::pair(std::optional<std::int64_t>(100), std::optional(true))));
        // Statuses without a change write nothing.
        const std::int64_t revision = current().revision;
        m_rig->run(1s);
        // A write per status would raise the revision many times within this second.
        QCOMPARE(current().revision, revision);
    }

    void entryOutsideTheControllersGetsNoReading()
    {
        // A stored race may hold any channel; only 1..8 have a tank and a pit bit.
        Json json = testing::newRace(TimingSource::controlUnit).toJson();
        json["entries"][0]["channel"] = 9;
        json["entries"][1]["channel"] = 0;
        m_rig->linkedWithRace(Race::fromJson(json));
        // With all eight bits set, a channel wrongly mapped onto some bit would show up as being
        // in the pit lane.
        unit().setPitMask(0xFF);
        m_rig->run(500ms);
        for (const RaceEntry& entry : current().entries) {
            QVERIFY(!entry.fuel);
            QVERIFY(!entry.inPit);
        }
    }

    void fuelHintTellsWhyNoLevelsCome_data()
    {
        QTest::addColumn<bool>("fuelMode");
        QTest::addColumn<bool>("adapter");
        QTest::addColumn<bool>("levels");
        QTest::addColumn<std::optional<QString>>("hint");
        // A disabled tank function takes precedence over a missing adapter. The missing adapter is
        // reported only if no levels come either.
        QTest::newRow("tank function off") << false << true << true << std::optional(hintFuelModeOff);
        QTest::newRow("tank function off, no adapter") << false << false << false << std::optional(hintFuelModeOff);
        QTest::newRow("no adapter, no levels") << true << false << false << std::optional(hintNoAdapter);
        QTest::newRow("no adapter, levels") << true << false << true << std::optional<QString>();
        // With an adapter, zeros are taken as truly empty tanks and need no explanation.
        QTest::newRow("adapter, empty tanks") << true << true << false << std::optional<QString>();
    }
    void fuelHintTellsWhyNoLevelsCome()
    {
        QFETCH(bool, fuelMode);
        QFETCH(bool, adapter);
        QFETCH(bool, levels);
        QFETCH(std::optional<QString>, hint);
        store().selectAccount(testing::testAccount);
        m_rig->connect();
        m_rig->run(500ms);
        // Starting without a hint makes the count below exact: the first notification after this
        // can only announce a new one.
        QVERIFY(!store().fuelHint());

        QSignalSpy spy(&store(), &RaceStore::changed);
        unit().setFuelMode(fuelMode);
        unit().setPitLaneAdapter(adapter);
        if (!levels) {
            for (int address = 1; address <= 8; ++address)
                unit().setTank(address, 0);
        }
        m_rig->run(1s); // some twenty identical statuses
        QCOMPARE(store().fuelHint(), hint);
        // The store notifies when the hint changes, not with each status. No race is set here, so
        // emptying the tanks alone notifies nobody.
        QCOMPARE(spy.count(), hint ? 1 : 0);

        // Back to a working tank function: the hint goes with one more notification.
        unit().setFuelMode(true);
        unit().setPitLaneAdapter(true);
        m_rig->run(1s);
        QVERIFY(!store().fuelHint());
        // The tanks emptied above stay at zero, yet the hint goes, because the adapter is back.
        QCOMPARE(spy.count(), hint ? 2 : 0);
    }

    // ---- link loss ---------------------------------------------------------------------

    void linkLossWhilePausedChangesOnlyTheLink()
    {
        linkedWithRunningRace();
        store().pause();
        m_rig->run(1s);
        // Pausing in the app also stops the track, so the light has left the released state before
        // the link is cut.
        QCOMPARE(unit().light(), 1);
        const Race before = current();
        const qsizetype texts = m_linkTexts.size();

        unit().dropLink(10min);
        m_rig->run(10ms);
        QVERIFY(!store().linked());
        QCOMPARE(store().linkText(), QStringLiteral("Verbindung zur Bahn verloren"));
        QVERIFY(!store().light());
        QCOMPARE(store().trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
        m_rig->run(1min);
        // The race is compared as a whole, so an added incident or a cleared tank level would
        // show.
        QCOMPARE(current(), before);
        // Attempts to reconnect belong to a race that was running when the link broke. A paused
        // one stays unlinked for the whole minute.
        QCOMPARE(attemptsSince(texts), 0);
        QCOMPARE(store().linkText(), QStringLiteral("Verbindung zur Bahn verloren"));
        QCOMPARE(played(), QStringList({"pause"}));
    }

    void linkLossPausesARunningRaceAndRetries_data()
    {
        QTest::addColumn<bool>("stopMeanwhile");
        QTest::newRow("track stays away") << false;
        QTest::newRow("race stopped meanwhile") << true;
    }
    void linkLossPausesARunningRaceAndRetries()
    {
        QFETCH(bool, stopMeanwhile);
        linkedWithRunningRace();
        // Gives the first entry a set pit flag, so that its removal after the loss can be seen.
        unit().setPitMask(0b01);
        m_rig->run(200ms);
        QCOMPARE(current().entries.at(0).inPit, std::optional(true));
        // The incident carries the wall-clock time, which a clock adjustment moved.
        m_rig->clock->setNow(m_rig->clock->now() + 1h);
        const Instant wallAtLoss = m_rig->clock->now();
        const qsizetype texts = m_linkTexts.size();

        unit().dropLink(10min);
        m_rig->run(1ms);
        QVERIFY(!store().linked());
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(current().incidents.size(), 1);
        QCOMPARE(current().incidents.at(0).message, linkLostIncident);
        // The loss falls into a run of 1 ms, so the incident must lie within that millisecond. A
        // time from before the one-hour adjustment would miss the window.
        QVERIFY(current().incidents.at(0).at >= wallAtLoss);
        QVERIFY(current().incidents.at(0).at <= wallAtLoss + 1ms);
        // Without a link the levels and flags are unknown, so they are emptied rather than left at
        // their last values.
        for (const RaceEntry& entry : current().entries) {
            QVERIFY(!entry.fuel);
            QVERIFY(!entry.inPit);
        }
        QCOMPARE(m_rig->stored().current->phase, RacePhase::paused);

        if (stopMeanwhile) {
            m_rig->run(5s);
            // Attempts start at about 0, 2 and 4 s. Without the stop, the next would follow at 6
            // s, well within the minute below.
            QCOMPARE(attemptsSince(texts), 3);
            store().stop(false);
            m_rig->run(1min);
            QCOMPARE(attemptsSince(texts), 3);
            QVERIFY(store().trackControlText() != linkGoneText);
            return;
        }
        // Fifteen attempts two seconds apart; the last one gets its two seconds as well.
        m_rig->run(30s - 10ms);
        // Attempts start at 0, 2, up to 28 s, which makes fifteen. At 29.991 s the last one is
        // still waiting, and the next 20 ms cross the 30 s mark where the store gives up.
        QCOMPARE(attemptsSince(texts), 15);
        QVERIFY(store().trackControlText() != linkGoneText);
        m_rig->run(20ms);
        QCOMPARE(store().trackControlText(), linkGoneText);
        m_rig->run(1min);
        QCOMPARE(attemptsSince(texts), 15);
        QCOMPARE(store().trackControlText(), linkGoneText);
        QVERIFY(!store().linked());
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(current().incidents.size(), 1);
        // Unlike a pause by the user or a stop at the Control Unit, the pause after a lost link
        // plays no sound.
        QCOMPARE(played(), QStringList());
    }

    void reconnectionEndsTheRetriesAndStopsTheTrack()
    {
        linkedWithRunningRace();
        const qsizetype texts = m_linkTexts.size();
        const qsizetype actions = m_rig->actions.size();
        // The attempts at 0 and 2 s fall into the outage, and the one at 4 s comes after it, which
        // is why the run below ends at 4.1 s.
        unit().dropLink(3s); // the first two attempts fail, the third gets through
        m_rig->run(4100ms);
        QVERIFY(store().linked());
        QCOMPARE(current().phase, RacePhase::paused);

        // The track still shows released: once the firmware is known again it is stopped.
        m_rig->run(2s);
        QCOMPARE(unit().light(), 1);
        QCOMPARE(store().light(), std::optional<CarreraLight>(LightStopped {}));
        // Only actions after the loss count, hence the list from the remembered length on.
        QVERIFY(m_rig->actions.mid(actions).contains(QStringLiteral("stop")));
        QCOMPARE(m_rig->actions.last(), QStringLiteral("-"));
        m_rig->run(1min);
        // The minute is longer than the 30 s in which the store gives up, so retries that went on
        // after the reconnection would show as further attempts or as the final text.
        QCOMPARE(attemptsSince(texts), 3);
        QVERIFY(!m_rig->trackTexts.contains(linkGoneText));
        QVERIFY(store().linked());
        QCOMPARE(current().phase, RacePhase::paused);
        // The stop sent after reconnecting adds no incident of its own; the lost link remains the
        // only one.
        QCOMPARE(current().incidents.size(), 1);
        QCOMPARE(current().incidents.at(0).message, linkLostIncident);
        QCOMPARE(unit().light(), 1);
    }

    // ---- status line -------------------------------------------------------------------

    void statusTextAddsTheLightOnceReported()
    {
        QCOMPARE(store().cuStatusText(), QStringLiteral("AppConnect getrennt"));
        m_rig->connect();
        m_rig->run(200ms);
        QCOMPARE(store().cuStatusText(), QStringLiteral("Bahn verbunden · Bereit"));
        unit().setLight(3);
        m_rig->run(200ms);
        // The light value is one above the number of lamps shown, so 3 reads as 2 of 5.
        QCOMPARE(store().cuStatusText(), QStringLiteral("Bahn verbunden · Startampel 2/5"));
        unit().dropLink(10min);
        m_rig->run(10ms);
        // The light is forgotten with the link, so its part of the text goes as well.
        QCOMPARE(store().cuStatusText(), QStringLiteral("Verbindung zur Bahn verloren"));
    }
};

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the class with Q_OBJECT is defined in a source file.
QTEST_GUILESS_MAIN(TstRaceStoreReceive)
#include "tst_race_store_receive.moc"
