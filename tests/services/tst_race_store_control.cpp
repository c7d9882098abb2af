/*
 * Drives a race store through its commands and through simulated time, and checks what becomes of
 * the current race. Most tests select the account with a prepared race, call a store command or
 * advance the rig's timers, and then compare the race in memory with the copy read back from
 * storage. The recorded race signals and the alert text serve as further evidence, and blocking
 * the library file shows what a failed write leaves behind. Races can be started directly on the
 * race object or through the store's countdown, and only the second way produces beeps.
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
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>
#include <optional>

using namespace korvelin;
using namespace korvelin::platform;
using namespace std::chrono_literals;

class TstRaceStoreControl : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::RaceStoreRig> m_rig;

    // This is a reference to the store's race, so tests that compare against an earlier state
    // first take a copy, as the alarm and dismiss tests do.
    const Race& current() const { return m_rig->current(); }

    // Selects the account with the race current; a started race runs from now on.
    void selectWithRace(Race race)
    {
        m_rig->selectWithRace(std::move(race));
        // Tests compare the whole list of played signals, so it has to be empty once the race is
        // in place. Anything recorded during the selection would otherwise shift every expected
        // list.
        m_rig->raceSignals->played.clear();
    }
    // The race is started on the object before the store sees it, so there is no countdown and no
    // "go" in the recorded signals. Its start is the current race time, which puts elapsed time at
    // 0 when the test begins.
    void selectWithRunningRace(TimingSource source = TimingSource::simulation)
    {
        Race race = testing::newRace(source);
        race.start(m_rig->internals().raceTime());
        selectWithRace(race);
    }

private slots:
    // Qt Test calls init and cleanup around every data row as well as every plain test, so each
    // row gets its own rig and no race, alert or signal carries over from the row before.
    void init() { m_rig = std::make_unique<testing::RaceStoreRig>(); }
    void cleanup() { m_rig.reset(); }

    // ---- prepare ------------------------------------------------------------------------

    void prepareReplacesOnlyRacesThatDoNotRun_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("staging") << RacePhase::staging << true;
        QTest::newRow("running") << RacePhase::running << false;
        QTest::newRow("paused") << RacePhase::paused << false;
        QTest::newRow("finishing") << RacePhase::finishing << false;
        QTest::newRow("finished") << RacePhase::finished << true;
        QTest::newRow("cancelled") << RacePhase::cancelled << true;
    }
    // Takes the old race to the wanted phase on the object itself and then offers the store a new
    // one. A race that is running, paused or finishing must stay and raise the alert; one that is
    // staging or ended gives way.
    void prepareReplacesOnlyRacesThatDoNotRun()
    {
        QFETCH(RacePhase, phase);
        QFETCH(bool, replaced);
        Race old = testing::newRace(TimingSource::simulation, RaceMode::laps, 1);
        const Instant t = m_rig->internals().raceTime();
        if (phase != RacePhase::staging)
            old.start(t);
        // Running needs no branch of its own, since the start above already leads there. Paused,
        // finishing and the two ended phases build on that same start.
        if (phase == RacePhase::paused)
            old.pause(t + 1s);
        if (phase == RacePhase::finishing) {
            // The target is one lap. The first crossing only opens it and the second, 5000 ms
            // later, completes it, so both are needed to reach the finishing phase.
            old.crossing(1, 0, t);
            old.crossing(1, 5000, t + 5s); // the lap target is reached
        }
        if (phase == RacePhase::finished || phase == RacePhase::cancelled)
            old.finish(t + 1s, phase == RacePhase::cancelled);
        // Checks the setup before the store is involved. If the race had ended up in another
        // phase, the row's expected result would be tested against the wrong case.
        QCOMPARE(old.phase, phase);
        selectWithRace(old);

        const Race next = testing::newRace();
        m_rig->store->prepare(next);
        QCOMPARE(current().id, replaced ? next.id : old.id);
        QCOMPARE(m_rig->stored().current->id, current().id);
        QCOMPARE(m_rig->store->alertText(),
                 replaced ? QString() : QStringLiteral("Beende zuerst das laufende Rennen."));
        // Only ended races are archived; a dropped staging race leaves no trace.
        QCOMPARE(m_rig->store->library().archive.size(), hasEnded(phase) ? 1 : 0);
    }

    // The 5 s advance is longer than the 3 s countdown. Had the countdown survived the new race,
    // there would be further beeps and a running race, instead of the single beep from start().
    void prepareDropsARunningCountdown()
    {
        selectWithRace(testing::newRace());
        m_rig->store->start();
        QVERIFY(m_rig->store->countdownEnd());
        const Race next = testing::newRace();
        m_rig->store->prepare(next);
        QVERIFY(!m_rig->store->countdownEnd());
        m_rig->timers->advance(5s);
        QCOMPARE(current().phase, RacePhase::staging);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"beep"}));
    }

    void demoPreparesASimulatedRaceWithFourCars()
    {
        m_rig->store->selectAccount(testing::testAccount);
        m_rig->store->demo();
        const Race& race = current();
        QCOMPARE(race.name, QStringLiteral("Abendrennen"));
        QCOMPARE(race.mode, RaceMode::laps);
        QCOMPARE(race.target, 12);
        QCOMPARE(race.source, TimingSource::simulation);
        QCOMPARE(race.phase, RacePhase::staging);
        QCOMPARE(race.track.name, QStringLiteral("Boxenring"));
        QCOMPARE(race.track.meters, 18.6);
        const QStringList drivers {"Mara", "Leo", "Niko", "Jules"};
        const QStringList cars {"Porsche 911 RSR", "BMW M4 GT3", "Audi R8 LMS", "Mercedes-AMG GT3"};
        QCOMPARE(race.entries.size(), 4);
        for (qsizetype i = 0; i < race.entries.size(); ++i) {
            const RaceEntry& entry = race.entries.at(i);
            // Channels count from 1 while the list counts from 0, so the entry at index 0 drives
            // on channel 1. The driver's colour uses the list index unchanged.
            QCOMPARE(entry.channel, i + 1);
            QCOMPARE(entry.driver.name, drivers.at(i));
            QCOMPARE(entry.driver.color, i);
            QCOMPARE(entry.carName, cars.at(i));
            QVERIFY(entry.carID);
            QVERIFY(entry.setup);
        }
        QVERIFY(race.entries.at(0).driver.id != race.entries.at(1).driver.id);
        QCOMPARE(m_rig->stored().current->id, race.id);
    }

    void replayCopiesTheRosterIntoANewRace_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<bool>("qualifying");
        QTest::addColumn<std::int64_t>("target");
        QTest::newRow("laps") << RaceMode::laps << false << std::int64_t(12);
        QTest::newRow("practice") << RaceMode::practice << false << std::int64_t(12);
        // Practice with a qualifying duration is the one row whose target changes: 300 comes back
        // as 5, which fits 300 / 60, and the new race has no qualifying duration left. The other
        // rows keep 12.
        QTest::newRow("practice with qualifying") << RaceMode::practice << true << std::int64_t(5);
    }
    // A replay keeps what describes the race and its roster, and drops what happened in it. Race
    // and entry ids must be new, while channel, driver, car and setup match the old entries.
    void replayCopiesTheRosterIntoANewRace()
    {
        QFETCH(RaceMode, mode);
        QFETCH(bool, qualifying);
        QFETCH(std::int64_t, target);
        Race old = testing::newRace(TimingSource::manual, mode);
        old.entries[0].carName = QStringLiteral("BMW M4 GT3");
        old.entries[0].carID = newId();
        old.entries[0].setup = Setup(m_rig->clock->now());
        if (qualifying)
            old.qualifyingDuration = 300;
        const Instant t = m_rig->internals().raceTime();
        old.start(t);
        old.crossing(1, 0, t);
        old.crossing(1, 5000, t + 5s);
        // The crossings and this penalty give the old race laps and penalty time. Without them the
        // later checks for empty laps and zero penalty would pass even if the entries were copied
        // whole.
        old.penalize(old.entries.at(0).id);
        old.finish(t + 10s);
        selectWithRace(old);

        m_rig->store->replay(old);
        const Race& race = current();
        QVERIFY(race.id != old.id);
        QCOMPARE(race.phase, RacePhase::staging);
        QCOMPARE(race.name, old.name);
        QCOMPARE(race.mode, mode);
        QCOMPARE(race.source, TimingSource::manual);
        QVERIFY(jsonEquals(race.track.toJson(), old.track.toJson()));
        QCOMPARE(race.target, target);
        QVERIFY(!race.qualifyingDuration);
        QCOMPARE(race.entries.size(), old.entries.size());
        for (qsizetype i = 0; i < race.entries.size(); ++i) {
            const RaceEntry& entry = race.entries.at(i);
            const RaceEntry& before = old.entries.at(i);
            QVERIFY(entry.id != before.id);
            QCOMPARE(entry.channel, before.channel);
            QVERIFY(jsonEquals(entry.driver.toJson(), before.driver.toJson()));
            QCOMPARE(entry.carName, before.carName);
            QCOMPARE(entry.carID, before.carID);
            QCOMPARE(entry.setup, before.setup);
            QVERIFY(entry.laps.isEmpty());
            QCOMPARE(entry.penaltyMillis, 0);
        }
    }

    // ---- incidents and penalties --------------------------------------------------------

    void penaltiesInvalidLapsAndResolvedIncidentsAreCommitted()
    {
        Race race = testing::newRace();
        const Instant t = m_rig->internals().raceTime();
        race.start(t);
        race.crossing(1, 0, t);
        // The crossing yields a lap only when it completes one, so the result of the second
        // crossing can be dereferenced. The copy supplies the lap id that is invalidated below.
        const Lap lap = *race.crossing(1, 5000, t + 5s);
        race.incident(t + 6s, QStringLiteral("Abflug"));
        selectWithRace(race);
        const QString entryId = race.entries.at(0).id;
        const QString incidentId = race.incidents.at(0).id;

        m_rig->store->penalize(entryId);
        m_rig->store->invalidate(lap.id, entryId);
        m_rig->store->resolve(incidentId);
        const Race saved = *m_rig->stored().current;
        QCOMPARE(saved.entries.at(0).penaltyMillis, Race::penaltyStepMillis);
        QVERIFY(!saved.entries.at(0).laps.at(0).valid);
        QVERIFY(saved.incidents.at(0).resolved);
        // Penalty, invalidation and resolution each count as one change, so three commands raise
        // the revision by exactly three.
        QCOMPARE(saved.revision, race.revision + 3);

        // Ids that match nothing change and write nothing.
        QVERIFY(QFile::remove(m_rig->libraryFile()));
        m_rig->store->penalize(newId());
        m_rig->store->invalidate(newId(), entryId);
        m_rig->store->resolve(newId());
        QCOMPARE(current().revision, race.revision + 3);
        // The library file was removed before these three calls. A write to it would have created
        // it again, so its absence shows that ids without a match cost no library write, and the
        // revision stays at three above the start.
        QVERIFY(!QFile::exists(m_rig->libraryFile()));
    }

    void alarmNamesItsRaiser_data()
    {
        QTest::addColumn<bool>("byEntry");
        QTest::addColumn<std::optional<QString>>("hostName");
        QTest::addColumn<QString>("raiser");
        QTest::newRow("entry") << true << std::optional<QString>(QStringLiteral("Gast")) << QStringLiteral("Leo");
        QTest::newRow("host") << false << std::optional<QString>(QStringLiteral("Gast")) << QStringLiteral("Gast");
        QTest::newRow("nobody") << false << std::optional<QString>() << QStringLiteral("Rennleitung");
    }
    // The name is chosen in order: the driver of the given entry, then the host's name, then the
    // fixed "Rennleitung". The entry row passes "Gast" as well, which shows that the entry wins
    // over the host.
    void alarmNamesItsRaiser()
    {
        QFETCH(bool, byEntry);
        QFETCH(std::optional<QString>, hostName);
        QFETCH(QString, raiser);
        selectWithRunningRace();
        const std::optional<QString> entry = byEntry ? std::optional(current().entries.at(1).id) : std::nullopt;
        QVERIFY(m_rig->store->reportAlarm(entry, hostName));
        const Library saved = m_rig->stored();
        const RaceIncident& incident = saved.current->incidents.at(0);
        QCOMPARE(incident.message, QStringLiteral("Chaos ausgelöst"));
        QCOMPARE(incident.chaosBy, std::optional(raiser));
        QCOMPARE(incident.entry, entry);
        QCOMPARE(current().phase, RacePhase::paused);
        // The alarm pauses the running race by itself, yet only "alarm" is recorded, without the
        // "pause" that the pause command gives.
        QCOMPARE(m_rig->raceSignals->played, QStringList({"alarm"}));
    }

    void alarmOnAPausedRaceRenewsItsTokenOnce()
    {
        selectWithRunningRace();
        m_rig->store->pause();
        const std::optional<QString> token = current().pauseToken;
        QVERIFY(token);
        const QString id = newId();
        // The caller supplies the incident's id. That makes a repeated report recognisable: the
        // same id is refused further down, while this first report on a paused race is accepted
        // and replaces the pause token.
        QVERIFY(m_rig->store->reportAlarm(std::nullopt, std::nullopt, id));
        QCOMPARE(current().incidents.at(0).id, id);
        QVERIFY(current().pauseToken);
        QVERIFY(current().pauseToken != token);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"pause", "alarm"}));

        // The same alarm again, an unknown entry and a failed write are refused.
        const Race before = current();
        QVERIFY(!m_rig->store->reportAlarm(std::nullopt, std::nullopt, id));
        QVERIFY(!m_rig->store->reportAlarm(newId()));
        m_rig->blockLibraryFile();
        QVERIFY(!m_rig->store->reportAlarm());
        // After the three refusals the race must equal the copy taken before them. For the blocked
        // write this means that the incident and the new token do not stay in memory when they
        // could not be saved.
        QCOMPARE(current(), before);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"pause", "alarm"}));
    }

    // Covers two states without a race under way: no account selected at all, and a race still in
    // staging. Neither may gain an incident or sound the alarm.
    void alarmNeedsARaceUnderWay()
    {
        QVERIFY(!m_rig->store->reportAlarm());
        selectWithRace(testing::newRace());
        QVERIFY(!m_rig->store->reportAlarm());
        QVERIFY(current().incidents.isEmpty());
        QVERIFY(m_rig->raceSignals->played.isEmpty());
    }

    void lostPauseTokenIsRestored()
    {
        selectWithRunningRace();
        m_rig->store->restorePauseToken(); // running: nothing
        QVERIFY(!current().pauseToken);
        m_rig->store->pause();
        // pause() sets a token, so a paused race without one has to be made by hand: a copy loses
        // its token and is put back through the store's internals.
        Race race = current();
        race.pauseToken.reset();
        ++race.revision;
        QVERIFY(m_rig->internals().setRace(race));
        m_rig->store->restorePauseToken();
        QVERIFY(current().pauseToken);
        QCOMPARE(m_rig->stored().current->pauseToken, current().pauseToken);
        QCOMPARE(current().phase, RacePhase::paused);
        // A race that has its token keeps it.
        const std::optional<QString> token = current().pauseToken;
        m_rig->store->restorePauseToken();
        QCOMPARE(current().pauseToken, token);
    }

    // ---- resume, stop, dismiss ----------------------------------------------------------

    void resumeContinuesAPausedRace()
    {
        selectWithRunningRace();
        m_rig->store->resume(); // running: nothing
        // The race runs for 2 s and then rests for 5 s. Of the 7 s that pass, elapsed time must
        // count only the first 2000 ms. The early resume() on the running race leaves no "go", so
        // the list at the end holds just one.
        m_rig->timers->advance(2s);
        m_rig->store->pause();
        m_rig->timers->advance(5s);
        m_rig->store->resume();
        QCOMPARE(current().phase, RacePhase::running);
        QCOMPARE(m_rig->stored().current->phase, RacePhase::running);
        QVERIFY(!current().pauseToken);
        // The pause does not count as race time.
        QCOMPARE(current().elapsed(m_rig->internals().raceTime()), 2000);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"pause", "go"}));
    }

    // No Control Unit is linked in this test, so the resume command is refused with an alert and
    // the race stays paused. The same command resumes a simulated race in the test above.
    void controlUnitRaceResumesOnlyFromTheTrack()
    {
        selectWithRunningRace(TimingSource::controlUnit);
        m_rig->store->pause();
        m_rig->store->resume();
        QCOMPARE(m_rig->store->alertText(), QStringLiteral("Die Bahn ist noch getrennt."));
        QCOMPARE(current().phase, RacePhase::paused);
    }

    void stopEndsTheRace_data()
    {
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<RacePhase>("phase");
        QTest::newRow("staging kept") << false << false << RacePhase::staging;
        QTest::newRow("staging cancelled") << false << true << RacePhase::cancelled;
        QTest::newRow("running finished") << true << false << RacePhase::finished;
        QTest::newRow("running cancelled") << true << true << RacePhase::cancelled;
    }
    void stopEndsTheRace()
    {
        QFETCH(bool, started);
        QFETCH(bool, cancelled);
        QFETCH(RacePhase, phase);
        if (started) {
            selectWithRunningRace();
        } else {
            selectWithRace(testing::newRace());
            // The unstarted rows stop a race in the middle of its countdown. Without cancelling,
            // only the countdown goes and the race stays in staging; with cancelling, the race
            // ends and is archived. The 4 s advance at the end outlasts the 3 s countdown and
            // would expose one still running.
            m_rig->store->start();
            // Removes the countdown's first beep, so that all rows can expect either "finish"
            // alone or no signal.
            m_rig->raceSignals->played.clear();
        }
        m_rig->store->stop(cancelled);
        QVERIFY(!m_rig->store->countdownEnd());
        QCOMPARE(current().phase, phase);
        QCOMPARE(m_rig->stored().current->phase, phase);
        const bool ended = hasEnded(phase);
        QCOMPARE(m_rig->stored().archive.size(), ended ? 1 : 0);
        QCOMPARE(m_rig->raceSignals->played, ended ? QStringList({"finish"}) : QStringList());

        // A countdown stopped without cancelling never starts the race.
        m_rig->timers->advance(4s);
        QCOMPARE(current().phase, phase);
    }

    void dismissClearsOnlyAnEndedRace()
    {
        selectWithRunningRace();
        m_rig->store->dismissFinishedRace();
        QVERIFY(m_rig->store->library().current);

        m_rig->store->stop(false);
        const Race finished = current();
        // With the library file blocked, the dismissal cannot be saved, and the finished race must
        // then remain current instead of vanishing from memory only.
        m_rig->blockLibraryFile();
        m_rig->store->dismissFinishedRace();
        QCOMPARE(current(), finished);

        QVERIFY(m_rig->unblockLibraryFile());
        // The spy is created after the refused and the failed dismissal, so its count of one
        // belongs to the successful one. The archive still holds the race afterwards, since
        // dismissing clears only the current one.
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        m_rig->store->dismissFinishedRace();
        QVERIFY(!m_rig->store->library().current);
        QCOMPARE(spy.count(), 1);
        QVERIFY(!m_rig->stored().current);
        QCOMPARE(m_rig->stored().archive.size(), 1);
    }

    // ---- start and the heartbeat --------------------------------------------------------

    void countdownBeepsThenStartsWithinAHeartbeat_data()
    {
        QTest::addColumn<std::chrono::milliseconds>("offset");
        QTest::newRow("on a heartbeat") << 0ms;
        QTest::newRow("between heartbeats") << 100ms;
    }
    // The countdown is checked on heartbeats, so its steps can come late by less than one
    // interval. The two rows start it exactly on a heartbeat and halfway between two.
    void countdownBeepsThenStartsWithinAHeartbeat()
    {
        QFETCH(std::chrono::milliseconds, offset);
        selectWithRace(testing::newRace());
        m_rig->timers->advance(offset);
        m_rig->store->start();
        const Instant startAt = m_rig->internals().raceTime();
        QCOMPARE(m_rig->store->countdownEnd(), std::optional(startAt + 3s));
        QCOMPARE(m_rig->store->now(), startAt);
        m_rig->store->start(); // a second start changes nothing
        QCOMPARE(m_rig->raceSignals->played, QStringList({"beep"}));

        // Each second is announced by the first heartbeat that sees it.
        const std::chrono::milliseconds lag = offset > 0ms ? RaceStore::heartbeatInterval - offset : 0ms;
        // With heartbeats every 200 ms and an offset of 100 ms, the countdown begins at 100 and
        // its first second is over at 1100, seen by the heartbeat at 1200; hence the lag of 100.
        // The next advance stops at 3199, and the last millisecond reaches the heartbeat at 3200,
        // which starts the race 3.1 s after start(). With offset 0 the same steps fall on 1000,
        // 2999 and 3000.
        m_rig->timers->advance(1s + lag);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"beep", "beep"}));
        m_rig->timers->advance(2s - 1ms);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"beep", "beep", "beep"}));
        QCOMPARE(current().phase, RacePhase::staging);
        m_rig->timers->advance(1ms);
        QCOMPARE(m_rig->raceSignals->played, QStringList({"beep", "beep", "beep", "go"}));
        QCOMPARE(current().phase, RacePhase::running);
        QCOMPARE(m_rig->stored().current->phase, RacePhase::running);
        // The race counts from the heartbeat that started it, not from the planned end of the
        // countdown, so a late heartbeat costs no race time.
        QCOMPARE(*current().activeSince, m_rig->store->now());
        QVERIFY(m_rig->store->now() - startAt < 3s + RaceStore::heartbeatInterval);
        QVERIFY(!m_rig->store->countdownEnd());
    }

    void simulatedCarsLapAtTheirPace()
    {
        selectWithRace(testing::newRace()); // simulation, channels 1 and 2, 12 laps
        m_rig->store->start();
        m_rig->timers->advance(3s);
        QCOMPARE(current().phase, RacePhase::running);
        const Instant startedAt = *current().activeSince;
        // The first crossings are planned at elapsed 0 and only start the first laps.
        m_rig->timers->advance(1s);
        // The heartbeat at 1000 ms has passed channel 1's crossing planned for 990 but not channel
        // 2's at 1180, which the heartbeat at 1200 picks up. The stored values are the planned
        // times, not the heartbeat's.
        QCOMPARE(current().entries.at(0).previousCrossing, std::optional<std::int64_t>(990));
        QVERIFY(!current().entries.at(1).previousCrossing);
        m_rig->timers->advance(200ms);
        QCOMPARE(current().entries.at(1).previousCrossing, std::optional<std::int64_t>(1180));
        QVERIFY(current().entries.at(0).laps.isEmpty());

        // Ample time for the distance: channel 2 needs at most 4390 + 1250 = 5640 ms a lap, so
        // twelve laps take less than 70 s.
        m_rig->timers->advance(120s);
        QCOMPARE(current().phase, RacePhase::finished);
        for (const RaceEntry& entry : current().entries) {
            QCOMPARE(entry.laps.size(), 12);
            std::int64_t shortest = std::numeric_limits<std::int64_t>::max();
            std::int64_t longest = 0;
            for (const Lap& lap : entry.laps) {
                shortest = std::min(shortest, lap.millis);
                longest = std::max(longest, lap.millis);
            }
            // Each channel has its own base pace plus a random share of up to 1250 ms. Channel 1
            // therefore laps between 4295 and 5545 ms, and channel 2 between 4390 and 5640 ms.
            const std::int64_t base = 4200 + 95 * entry.channel;
            QVERIFY2(shortest >= base && longest <= base + 1250, qPrintable(QString::number(entry.channel)));
            QVERIFY(shortest < longest); // drawn afresh for every lap
        }
        QVERIFY(m_rig->raceSignals->played.contains("finish"));
        QVERIFY(*current().lastObservation > startedAt);
    }

    void demoRaceRunsFromPrepareToTheArchive()
    {
        m_rig->store->selectAccount(testing::testAccount);
        m_rig->store->demo();
        QCOMPARE(current().entries.size(), 4);
        m_rig->store->start();
        // The first 3 s are the countdown. The 20 s after it are enough for channel 1 to complete
        // a lap at its slowest pace, and too few for the twelve laps of the demo race.
        m_rig->timers->advance(3s + 20s);
        QCOMPARE(current().phase, RacePhase::running);
        QVERIFY(!current().entries.at(0).laps.isEmpty());
        m_rig->store->pause();
        m_rig->timers->advance(10s);
        m_rig->store->resume();
        m_rig->timers->advance(120s);

        QCOMPARE(current().phase, RacePhase::finished);
        QCOMPARE(m_rig->stored().archive.size(), 1);
        QCOMPARE(m_rig->stored().archive.first().id, current().id);
        QCOMPARE(current().standings().first().validLaps().size(), 12);
        // The countdown and the start, lap and tank signals while it runs, the pause, the end.
        const QString signalsInOrder = m_rig->raceSignals->played.join(u' ');
        // The pattern is anchored at both ends, so an extra beep, a second "finish" or a signal
        // after the end fails. Lap and fuel signals depend on random lap times and may occur any
        // number of times, even none, which is why "best" is required separately below.
        static const QRegularExpression expected(
            QStringLiteral("^beep beep beep go( best| fuel_\\w+)* pause go( best| fuel_\\w+)* finish$"));
        QVERIFY2(expected.match(signalsInOrder).hasMatch(), qPrintable(signalsInOrder));
        QVERIFY(m_rig->raceSignals->played.contains("best"));
    }

    void resumedSimulationPlansItsCrossingsAfresh()
    {
        selectWithRunningRace();
        m_rig->timers->advance(2s);
        const std::optional<std::int64_t> first = current().entries.at(0).previousCrossing;
        QVERIFY(first);
        m_rig->store->pause();
        m_rig->timers->advance(30s);
        m_rig->store->resume();
        // Planned from the elapsed time at the resume, not from before the pause.
        const std::int64_t resumedAt = current().elapsed(m_rig->internals().raceTime());
        // The race stood at 2000 ms when it was paused, so channel 1's new crossing is due at 2000
        // + 990 = 2990, within the limit of 3190. A plan kept from before the pause would put the
        // next crossing no earlier than 990 + 4295 = 5285, and this advance ends at 3200.
        m_rig->timers->advance(1200ms);
        const std::optional<std::int64_t> next = current().entries.at(0).previousCrossing;
        QVERIFY(next && *next > *first);
        QVERIFY(*next <= resumedAt + 990 + 200);
    }

    void onlineRosterGoesIntoItsRoomRace()
    {
        Race race = testing::newRace();
        race.serverRoom = true;
        selectWithRace(race);
        // A copy of the list, so the edits below reach the store's race only through
        // applyOnlineRoster.
        QList<RaceEntry> roster = current().entries;

        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        // A roster equal to the present one counts as success but must not notify. The race id has
        // to match too: the same roster with a foreign id is refused.
        QVERIFY(m_rig->store->applyOnlineRoster(roster, current().id)); // the same roster
        QCOMPARE(spy.count(), 0);
        QVERIFY(!m_rig->store->applyOnlineRoster(roster, newId()));

        roster.append(RaceEntry(3, Driver(newId(), QStringLiteral("Niko"), 2)));
        QVERIFY(m_rig->store->applyOnlineRoster(roster, current().id));
        QCOMPARE(current().entries.size(), 3);
        QCOMPARE(m_rig->stored().current->entries.size(), 3);

        roster.removeLast();
        m_rig->blockLibraryFile();
        // The entry is removed from the roster but the write fails, so the call reports failure
        // and the race keeps its three entries.
        QVERIFY(!m_rig->store->applyOnlineRoster(roster, current().id));
        QCOMPARE(current().entries.size(), 3);
    }

    // The same added entry is accepted in the test above, where the race is marked as a server
    // room race. Here the mark is not set and the roster must stay at two.
    void onlineRosterNeedsARoomRace()
    {
        selectWithRace(testing::newRace());
        QList<RaceEntry> roster = current().entries;
        roster.append(RaceEntry(3, Driver(newId(), QStringLiteral("Niko"), 2)));
        QVERIFY(!m_rig->store->applyOnlineRoster(roster, current().id));
        QCOMPARE(current().entries.size(), 2);
    }

    // Walks one store through the states in order: no account, a race without entries, a race that
    // is ready, a countdown, a running race and a Control Unit race without a link. Only the ready
    // one may be started from the app.
    void appStartNeedsAStagingRaceWithEntriesAndNoCountdown()
    {
        QVERIFY(!m_rig->store->canStartFromApp());
        m_rig->store->selectAccount(testing::testAccount);
        Race empty = testing::newRace();
        empty.entries.clear();
        m_rig->store->prepare(empty);
        QVERIFY(!m_rig->store->canStartFromApp());
        m_rig->store->prepare(testing::newRace());
        QVERIFY(m_rig->store->canStartFromApp());
        m_rig->store->start();
        QVERIFY(!m_rig->store->canStartFromApp());
        m_rig->timers->advance(3s);
        QVERIFY(!m_rig->store->canStartFromApp());
        // A Control Unit race needs a linked track.
        m_rig->store->stop(false);
        // The stop just before is required, because prepare() does not replace a running race and
        // the check would otherwise look at the old one.
        m_rig->store->prepare(testing::newRace(TimingSource::controlUnit));
        QVERIFY(!m_rig->store->canStartFromApp());
        QVERIFY(!m_rig->store->needsFalseStartReset());
    }

    void cancelledCountdownStartsNothing()
    {
        selectWithRace(testing::newRace());
        m_rig->store->start();
        m_rig->timers->advance(1s);
        m_rig->store->cancelCountdown();
        m_rig->timers->advance(5s);
        QCOMPARE(current().phase, RacePhase::staging);
        // One beep comes from start() and one from the first full second. The 5 s after the
        // cancellation would have brought a third beep and the "go".
        QCOMPARE(m_rig->raceSignals->played, QStringList({"beep", "beep"}));
        QCOMPARE(m_rig->store->trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
        // Started afresh, the countdown runs its full length.
        m_rig->store->start();
        // By now 6 s have passed since the race was selected, a whole number of heartbeats, so the
        // new countdown ends exactly on one and 3 s suffice without any lag.
        m_rig->timers->advance(3s);
        QCOMPARE(current().phase, RacePhase::running);
    }

    void controlUnitRaceNeedsTheLinkToStart()
    {
        selectWithRace(testing::newRace(TimingSource::controlUnit));
        m_rig->store->start();
        QCOMPARE(m_rig->store->alertText(), QStringLiteral("Verbinde zuerst eine Carrera Control Unit."));
        QVERIFY(!m_rig->store->countdownEnd());
        // Longer than the 3 s countdown, so a countdown begun in spite of the alert would show up
        // as a started race or as beeps.
        m_rig->timers->advance(4s);
        QCOMPARE(current().phase, RacePhase::staging);
        QVERIFY(m_rig->raceSignals->played.isEmpty());
    }

    void idleHeartbeatNotifiesNothing()
    {
        selectWithRace(testing::newRace());
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        // Ten heartbeats pass in these 2 s. A staging race without a countdown has nothing to
        // update, so listeners must not be woken by them.
        m_rig->timers->advance(2s);
        QCOMPARE(spy.count(), 0);
    }

    void runningRaceIsCheckpointedEveryTenSeconds()
    {
        selectWithRunningRace(TimingSource::manual); // no simulated crossings in between
        QSignalSpy spy(m_rig->store.get(), &RaceStore::changed);
        const Instant begin = m_rig->internals().raceTime();
        // The first heartbeat of the running race writes a checkpoint at 200 ms, and the next one
        // is due 10 s later.
        m_rig->timers->advance(200ms);
        QCOMPARE(m_rig->stored().current->lastObservation, std::optional(begin + 200ms));
        QVERIFY(spy.count() >= 1);
        m_rig->timers->advance(10s - 200ms);
        QCOMPARE(m_rig->stored().current->lastObservation, std::optional(begin + 200ms));
        // At 10 000 ms the stored observation is still the one from 200 ms; this heartbeat at 10
        // 200 ms completes the ten seconds and writes again. Up to here there have been 10 200 /
        // 200 = 51 heartbeats, and the count below adds 2 to them, as many as there were
        // checkpoints.
        m_rig->timers->advance(200ms);
        QCOMPARE(m_rig->stored().current->lastObservation, std::optional(begin + 10s + 200ms));
        QCOMPARE(m_rig->store->now(), begin + 10s + 200ms);
        // Every heartbeat of a running race notifies.
        QCOMPARE(spy.count(), 51 + 2);
    }

    // A timed race with target 2 moves to finishing after 2 s of running, without any crossing to
    // trigger it. The stored race shows the new phase at once, long before ten seconds of running
    // have passed.
    void heartbeatTicksTheRaceToItsTime()
    {
        selectWithRace(testing::newRace(TimingSource::manual, RaceMode::timed, 2));
        m_rig->store->start();
        m_rig->timers->advance(3s);
        QCOMPARE(current().phase, RacePhase::running);
        m_rig->timers->advance(2s);
        QCOMPARE(current().phase, RacePhase::finishing);
        QCOMPARE(m_rig->stored().current->phase, RacePhase::finishing);
    }
};

// Runs the tests with a core application and no GUI. The moc output included after it is needed
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstRaceStoreControl)
#include "tst_race_store_control.moc"
