/*
 * Runs the race store against a simulated Control Unit and checks how app requests, track commands
 * and race phases follow each other. A request such as a start is either refused with an alert or
 * becomes the pending action, which ends when the track confirms it, when it is cancelled or when
 * its time limit passes. The rig's run() lets time pass so that the unit can answer, while the rig
 * records actions, track texts and sounds. Tests prepare the unit, link it with a race, make a
 * request, and then compare these records with the race and the light. Requests depend on a recent
 * track status, so a silent unit changes the outcome.
 */
#include "services/race_store/race_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/support/race_store_rig.h"

#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <optional>

using namespace korvelin;
using namespace std::chrono_literals;

namespace {

// Light values as given to setLight() and read back from light(). The tests also use bare numbers:
// 3 and 4 for a countdown, 12 for a value the store does not know.
constexpr int ready = 0;
constexpr int stopped = 1;
constexpr int released = 7;
constexpr int falseStart = 8;

const QString waitForLights = QStringLiteral("Warte auf Startampel der Bahn");
const QString unavailable = QStringLiteral("Bahnsteuerung gerade nicht verfügbar. Bediene die Control Unit vor Ort.");

} // namespace

class TstRaceStoreTrack : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::ControlUnitRig> m_rig;

    RaceStore& store() { return *m_rig->store; }
    const Race& current() const { return m_rig->current(); }
    SimulatedControlUnit& unit() { return *m_rig->unit; }
    QStringList& played() { return m_rig->raceSignals->played; }

    // A linked track showing the light, with a Control Unit race current.
    void linkedWithRace(int light, Race race = testing::newRace(TimingSource::controlUnit))
    {
        // The light is set before linking so that the first status already shows it. The 100 ms
        // let that status arrive, and the records are cleared afterwards, so what a test finds in
        // them comes from its own steps. A test that needs a certain firmware, tank or pit mask
        // from the first status on sets it before this call.
        unit().setLight(light);
        m_rig->linkedWithRace(std::move(race));
        m_rig->run(100ms);
        m_rig->actions.clear();
        m_rig->trackTexts.clear();
        played().clear();
    }
    // The same with the race running (and then paused when asked).
    void linkedWithRunningRace(int light, bool paused = false)
    {
        Race race = testing::newRace(TimingSource::controlUnit);
        // The times come from the store's own race time, so the race fits the clock on which the
        // store carries it on. A pause needs a started race, hence the order.
        race.start(m_rig->internals().raceTime());
        if (paused)
            race.pause(m_rig->internals().raceTime());
        linkedWithRace(light, std::move(race));
    }

private slots:
    void init() { m_rig = std::make_unique<testing::ControlUnitRig>(); }
    void cleanup() { m_rig.reset(); }

    // ---- the start through the Control Unit ------------------------------------------------

    void startRunsTheSequenceToTheLights_data()
    {
        QTest::addColumn<int>("light");
        QTest::addColumn<int>("lowTank"); // controller with a tank below full, 0 for none
        QTest::addColumn<QStringList>("actions");
        // "-" stands for nothing pending and closes the sequence. The timer reset comes first,
        // resetFuel follows when a tank is low, and arm is needed unless the light is already at
        // stopped; even a released track is armed first.
        QTest::newRow("stopped") << stopped << 0 << QStringList {"resetTimer", "start", "-"};
        QTest::newRow("ready") << ready << 0 << QStringList {"resetTimer", "arm", "start", "-"};
        QTest::newRow("released") << released << 0 << QStringList {"resetTimer", "arm", "start", "-"};
        QTest::newRow("stopped, tank 2 low") << stopped << 2 << QStringList {"resetTimer", "resetFuel", "start", "-"};
        QTest::newRow("ready, tank 1 low")
            << ready << 1 << QStringList {"resetTimer", "resetFuel", "arm", "start", "-"};
    }
    void startRunsTheSequenceToTheLights()
    {
        QFETCH(int, light);
        QFETCH(int, lowTank);
        QFETCH(QStringList, actions);
        // 0 leaves the tanks alone. A level of 6 is below full, which is enough to bring resetFuel
        // into the sequence.
        if (lowTank)
            unit().setTank(lowTank, 6);
        // Bit 1 is set and bit 0 is clear, so the second entry is in the pit and the first is not,
        // as checked after the release.
        unit().setPitMask(0b10);
        linkedWithRace(light);
        QVERIFY(store().canStartFromApp());

        store().start();
        // The first action is pending as soon as start() returns, and while it is, a second start
        // is ruled out.
        QCOMPARE(store().pendingAction(), TrackAction::resetTimer);
        QCOMPARE(store().trackControlText(), QStringLiteral("Control Unit wird für das neue Rennen zurückgesetzt"));
        QVERIFY(!store().canStartFromApp());
        m_rig->run(8s); // reset, tank, five lamps of a second each, release

        QCOMPARE(m_rig->actions, actions);
        QCOMPARE(current().phase, RacePhase::running);
        if (lowTank)
            QVERIFY(m_rig->trackTexts.contains(QStringLiteral("Tank von Regler %1 wird aufgefüllt").arg(lowTank)));
        QVERIFY(m_rig->trackTexts.contains(waitForLights));
        // The race takes its tanks and pit flags from the status that showed the release.
        QCOMPARE(current().entries.at(0).fuel, std::optional<std::int64_t>(100));
        // Both entries show 100 in the low-tank rows too, because the refill comes before the
        // release from which the race reads its tanks.
        QCOMPARE(current().entries.at(1).fuel, std::optional<std::int64_t>(100));
        QCOMPARE(current().entries.at(0).inPit, std::optional(false));
        QCOMPARE(current().entries.at(1).inPit, std::optional(true));
        // One beep per lamp, then the start.
        QCOMPARE(played(), QStringList({"beep", "beep", "beep", "beep", "beep", "go"}));
        QVERIFY(store().alertText().isEmpty());
    }

    void appStartDependsOnTheFirmware_data()
    {
        QTest::addColumn<int>("firmware"); // 0: not reported
        QTest::addColumn<QString>("alert");
        // 5329 is refused and 5330 accepted, which pins the limit between them. An empty alert
        // also marks the row as one where the start goes through, and the checks below rely on
        // that.
        QTest::newRow("5329") << 5329
                              << "Diese Control Unit unterstützt den Start aus der App nicht. Starte an der Bahn.";
        QTest::newRow("5330") << 5330 << "";
        QTest::newRow("not reported")
            << 0 << "Die Bahn ist verbunden. Warte auf die Geräteversion oder starte an der Control Unit.";
    }
    void appStartDependsOnTheFirmware()
    {
        QFETCH(int, firmware);
        QFETCH(QString, alert);
        unit().setFirmware(firmware);
        // A Control Unit that misses the firmware request never reports it.
        unit().setIgnoringCommands(firmware == 0);
        unit().setLight(stopped);
        store().selectAccount(testing::testAccount);
        m_rig->connect();
        QVERIFY(m_rig->internals().setRace(testing::newRace(TimingSource::controlUnit)));
        m_rig->run(100ms);
        QCOMPARE(store().firmware().has_value(), firmware != 0);

        // The button state and the result of start() must agree: where the app offers no start,
        // calling it anyway gives the alert and leaves nothing pending.
        QCOMPARE(store().canStartFromApp(), alert.isEmpty());
        store().start();
        QCOMPARE(store().alertText(), alert);
        QCOMPARE(store().pendingAction().has_value(), alert.isEmpty());
    }

    void startNeedsAStandingTrack_data()
    {
        QTest::addColumn<int>("light");
        // These rows use 3, 8 and 12, none of them among the lights 0, 1 and 7 from which a start
        // is accepted above.
        QTest::newRow("countdown") << 3;
        QTest::newRow("false start") << falseStart;
        QTest::newRow("unknown") << 12;
    }
    void startNeedsAStandingTrack()
    {
        QFETCH(int, light);
        linkedWithRace(light);
        QVERIFY(!store().canStartFromApp());
        store().start();
        QCOMPARE(store().alertText(),
                 QStringLiteral("Bringe die Control Unit vor dem Start in den Zustand „Angehalten“."));
        QVERIFY(!store().pendingAction());
    }

    void requestNeedsARecentStatus()
    {
        linkedWithRace(stopped);
        // The last light seen is stopped, which would allow a start, so the refusal comes from the
        // age of the status alone.
        unit().setSilent(true);
        m_rig->run(1500ms); // the last status is now at least 1.5 s old
        store().start();
        QCOMPARE(store().alertText(), unavailable);
        QVERIFY(!store().pendingAction());
    }

    void unconfirmedActionsTimeOut_data()
    {
        QTest::addColumn<int>("lowTank");
        QTest::addColumn<QString>("ignoredAfter"); // the action whose command the unit misses
        QTest::addColumn<std::chrono::milliseconds>("limit");
        QTest::addColumn<QString>("text");
        // "-" makes the unit miss commands from the outset, so the sequence sticks at its first
        // action, resetTimer. The start has the longer limit because its confirmation comes after
        // the lamps have run.
        QTest::newRow("timer reset") << 0 << "-" << 3000ms << "Rücksetzen der Control Unit nicht bestätigt";
        QTest::newRow("tank 3") << 3 << "resetFuel" << 3000ms
                                << "Voller Tank für Regler 3 von der Bahn nicht bestätigt";
        QTest::newRow("start") << 0 << "start" << 12000ms << "Bahnreaktion nicht bestätigt · vor Ort prüfen";
        QTest::newRow("arm") << 0 << "arm" << 3000ms << "Bahnreaktion nicht bestätigt · vor Ort prüfen";
    }
    void unconfirmedActionsTimeOut()
    {
        QFETCH(int, lowTank);
        QFETCH(QString, ignoredAfter);
        QFETCH(std::chrono::milliseconds, limit);
        QFETCH(QString, text);
        Race race = testing::newRace(TimingSource::controlUnit);
        // Gives controller 3 a driver, which the row with the low tank 3 needs.
        race.entries.append(RaceEntry(3, Driver(newId(), QStringLiteral("Niko"), 2)));
        if (lowTank)
            unit().setTank(lowTank, 4);
        // Arm is part of the sequence when the light is ready. From stopped it would be skipped,
        // and its row could not reach the action it wants to time out.
        linkedWithRace(ignoredAfter == u"arm" ? ready : stopped, race);
        // The unit misses every command from the moment the action is pending.
        QObject::connect(&store(), &RaceStore::changed, &store(), [&] {
            // The slot runs directly inside the signal, and the first action is already pending
            // when start() returns, so the connection has to be made before that call.
            if (testing::actionName(store().pendingAction()) == ignoredAfter)
                unit().setIgnoringCommands(true);
        });
        unit().setIgnoringCommands(ignoredAfter == u"-");

        store().start();
        m_rig->run(500ms);
        QCOMPARE(testing::actionName(store().pendingAction()), ignoredAfter == u"-" ? "resetTimer" : ignoredAfter);
        // 500 ms plus the limit less 700 ms ends 200 ms before the limit, and the next 400 ms end
        // 200 ms after it: 2800 ms and 3200 ms for a limit of 3000 ms. The 200 ms at the end also
        // have to cover the steps before the tested action.
        m_rig->run(limit - 700ms);
        QVERIFY(store().pendingAction());
        m_rig->run(400ms); // the heartbeat after the deadline
        QVERIFY(!store().pendingAction());
        QCOMPARE(store().trackControlText(), text);
        QCOMPARE(store().alertText(), text);
        // A timeout gives up the start without touching the race, which is still staging.
        QCOMPARE(current().phase, RacePhase::staging);
    }

    void cancellingTheCountdownDropsTheStart()
    {
        linkedWithRace(stopped);
        // With its commands missed, the timer reset stays pending and would time out after 3 s.
        // The cancel has to drop it, so the 5 s below pass without an alert.
        unit().setIgnoringCommands(true);
        store().start();
        store().cancelCountdown();
        QVERIFY(!store().pendingAction());
        QCOMPARE(store().trackControlText(), QStringLiteral("Startanzeige abgebrochen · Bahn vor Ort prüfen"));
        m_rig->run(5s);
        QVERIFY(store().alertText().isEmpty()); // nothing left to time out
    }

    // ---- stopping the track -------------------------------------------------------------

    void raceEndingOnItsOwnStopsTheTrackOnlyWhenAutomatic_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("automatic") << true;
        QTest::newRow("manual") << false;
    }
    void raceEndingOnItsOwnStopsTheTrackOnlyWhenAutomatic()
    {
        QFETCH(bool, automatic);
        // The 5 is the race length in seconds, matching the first part of the run below. The extra
        // 500 ms give the stop time to reach the unit.
        Race race = testing::newRace(TimingSource::controlUnit, RaceMode::timed, 5);
        race.start(m_rig->internals().raceTime());
        linkedWithRace(released, race);
        store().setAutomaticTrackControl(automatic);
        m_rig->run(5s + 30s + 500ms); // the time, then the closing phase
        QVERIFY(hasEnded(current().phase));
        QCOMPARE(m_rig->actions, automatic ? QStringList({"stop", "-"}) : QStringList());
        // Without automatic control the track stays released although the race has ended, so the
        // cars have to be stopped on site.
        QCOMPARE(unit().light(), automatic ? stopped : released);
    }

    void pauseStopsTheTrack_data()
    {
        QTest::addColumn<int>("light");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<QString>("text");
        // A stop is sent when the track is released. A stopped track needs none, and during a
        // countdown or false start the store sends none and asks for a stop on site. An empty text
        // means that the track text must stay as it was.
        QTest::newRow("released") << released << QStringList {"stop", "-"} << "CU · Angehalten";
        QTest::newRow("stopped") << stopped << QStringList {} << "";
        QTest::newRow("countdown") << 4 << QStringList {} << "Bahnzustand unklar · vor Ort anhalten";
        QTest::newRow("false start") << falseStart << QStringList {} << "Bahnzustand unklar · vor Ort anhalten";
    }
    void pauseStopsTheTrack()
    {
        QFETCH(int, light);
        QFETCH(QStringList, actions);
        QFETCH(QString, text);
        linkedWithRunningRace(light);
        const QString before = store().trackControlText();
        store().pause();
        // The race pauses in every row, whether or not a stop goes out to the track.
        QCOMPARE(current().phase, RacePhase::paused);
        m_rig->run(500ms);
        QCOMPARE(m_rig->actions, actions);
        QCOMPARE(store().trackControlText(), text.isEmpty() ? before : text);
    }

    void stopRequestThatCannotBeSentAsksForTheTrack()
    {
        linkedWithRunningRace(released);
        unit().setSilent(true);
        // After 1.5 s of silence the last status is too old for a request, as with the start. The
        // stop is not sent, and both the status line and the alert send the user to the track.
        m_rig->run(1500ms);
        store().pause();
        QCOMPARE(store().trackControlText(), QStringLiteral("Bahnstopp nicht bestätigt · Autos vor Ort anhalten"));
        QCOMPARE(store().alertText(),
                 QStringLiteral("Bahnstopp nicht bestätigt. Halte die Autos direkt an der Bahn an."));
    }

    // ---- resume -------------------------------------------------------------------------

    void resumeFollowsTheLight_data()
    {
        QTest::addColumn<int>("light");
        QTest::addColumn<bool>("atOnce");
        // Ready is enough to resume at once, although a start from ready is armed first.
        QTest::newRow("ready") << ready << true;
        QTest::newRow("released") << released << true;
        QTest::newRow("stopped") << stopped << false;
    }
    void resumeFollowsTheLight()
    {
        QFETCH(int, light);
        QFETCH(bool, atOnce);
        linkedWithRunningRace(light, true);
        store().resume();
        if (atOnce) {
            QCOMPARE(current().phase, RacePhase::running);
            QCOMPARE(played(), QStringList({"go"}));
            return;
        }
        // From stopped, the resume waits as a pending action. The race stays paused until the
        // release, so it does not run ahead of the lamps.
        QCOMPARE(store().pendingAction(), TrackAction::resume);
        QCOMPARE(current().phase, RacePhase::paused);
        // Five lamps of a second each take 5 s, which leaves 500 ms for the release to be seen.
        m_rig->run(5500ms); // the lamps, then the release
        QCOMPARE(current().phase, RacePhase::running);
        QVERIFY(!store().pendingAction());
        QCOMPARE(played(), QStringList({"beep", "beep", "beep", "beep", "beep", "go"}));
    }

    void resumeWithAStandingTrackWithoutAppControlAsksForTheTrack()
    {
        // This version has no app start, as the firmware test shows, so the store cannot bring a
        // stopped track to its release. It refuses the resume and asks for a release at the unit.
        unit().setFirmware(5329);
        linkedWithRunningRace(stopped, true);
        store().resume();
        QCOMPARE(
            store().alertText(),
            QStringLiteral("Gib die Bahn an der Control Unit frei und tippe anschließend auf „Rennen fortsetzen“."));
        QCOMPARE(current().phase, RacePhase::paused);
    }

    void alarmDuringAPendingResumeHoldsTheTrack()
    {
        linkedWithRunningRace(stopped, true);
        store().resume();
        m_rig->run(1500ms); // the lamps run
        // The alarm withdraws the pending resume. If it stayed, the release a few seconds later
        // would set the race running.
        QVERIFY(store().reportAlarm());
        QVERIFY(!store().pendingAction());
        // The lamps go on to the release; the store stops the track again at once.
        m_rig->run(5s);
        // 6.5 s after the resume the release has come and gone. A stopped light alone could also
        // mean that there was no release, so the recorded stop is checked as well.
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(unit().light(), stopped);
        QVERIFY(m_rig->actions.contains("stop"));
        QVERIFY(!store().pendingAction());
        // The hold ends with that stop: a release at the unit no longer brings a stop.
        m_rig->actions.clear();
        unit().setLight(released);
        m_rig->run(500ms);
        QCOMPARE(m_rig->actions, QStringList());
    }

    // ---- false start ----------------------------------------------------------------------

    void falseStartIsClearedFromTheApp()
    {
        linkedWithRace(falseStart);
        QVERIFY(store().needsFalseStartReset());
        QVERIFY(store().resetFalseStart());
        QCOMPARE(store().pendingAction(), TrackAction::resetFalseStart);
        // A pending false start reset shows the same waiting text as a start. It gives way to the
        // success text once the unit shows stopped.
        QCOMPARE(store().trackControlText(), waitForLights);
        QVERIFY(!store().resetFalseStart()); // one at a time
        m_rig->run(300ms);
        QCOMPARE(unit().light(), stopped);
        QVERIFY(!store().pendingAction());
        QCOMPARE(store().trackControlText(), QStringLiteral("Frühstart zurückgesetzt"));
        QVERIFY(!store().needsFalseStartReset());
    }

    void falseStartResetNeedsAFalseStart()
    {
        // With no false start to clear, the call returns false and must not leave an action
        // waiting for a change that will not come.
        linkedWithRace(stopped);
        QVERIFY(!store().resetFalseStart());
        QVERIFY(!store().pendingAction());
    }

    // ---- a whole race ---------------------------------------------------------------------

    void raceDayWithTheControlUnit()
    {
        // Check lanes are switched on in the unit and planned in the race. Two of them cut a lap
        // into three sectors, which the check on the winner's laps relies on.
        unit().setCheckLanes(true);
        unit().setTank(2, 9); // filled by the app before the start
        Race race = testing::newRace(TimingSource::controlUnit, RaceMode::laps, 20);
        race.track.plan = testing::planWithCheckLanes(2);
        linkedWithRace(stopped, race);
        QCOMPARE(store().firmware(), std::optional(5337));
        // Car 1 gets 3.0 s and car 2 gets 3.2 s, which makes car 1 the expected winner.
        unit().addCar(1, 3000ms);
        unit().addCar(2, 3200ms);

        store().start();
        m_rig->run(8s);
        QCOMPARE(m_rig->actions, QStringList({"resetTimer", "resetFuel", "start", "-"}));
        QCOMPARE(current().phase, RacePhase::running);
        // No fuel sound has played yet, even though tank 2 was refilled, so the fuel_full and
        // fuel_low checked at the end come from the race itself.
        QCOMPARE(played(), QStringList({"beep", "beep", "beep", "beep", "beep", "go"}));

        // Some laps, then the adapter drops out: the race waits, the store reconnects.
        m_rig->run(16s);
        // Compared again after the reconnect: laps must be neither lost nor added while the race
        // waits.
        const qsizetype before = current().entries.at(0).laps.size();
        QVERIFY(before >= 4);
        unit().dropLink(3s);
        m_rig->run(3s);
        // The lost link pauses the race without a call from the app and leaves one incident in it.
        QCOMPARE(current().phase, RacePhase::paused);
        QCOMPARE(current().incidents.size(), 1);
        m_rig->run(5s);
        QVERIFY(store().linked());
        QCOMPARE(unit().light(), stopped); // stopped by the store once the track answered again
        QCOMPARE(current().entries.at(0).laps.size(), before);

        // Resumed from the app: lights, release, and the race runs to its end.
        store().resume();
        QCOMPARE(store().pendingAction(), TrackAction::resume);
        m_rig->run(6s);
        QCOMPARE(current().phase, RacePhase::running);
        // At least 4 of the 20 laps were done before the drop, so at most 16 are left. At 3 s a
        // lap that is about 48 s, well within the 25 s and 60 s given here.
        m_rig->run(25s);
        unit().setTank(1, 15); // a pit stop fills car 1 again
        m_rig->run(60s);

        QCOMPARE(current().phase, RacePhase::finished);
        // The finished race has to be first in the archive both in memory and in the stored
        // library.
        QCOMPARE(store().library().archive.first().id, current().id);
        QCOMPARE(m_rig->stored().archive.first().phase, RacePhase::finished);
        const RaceEntry winner = current().standings().first(); // a copy: the standings are a temporary list
        QCOMPARE(winner.channel, 1);
        QCOMPARE(winner.validLaps().size(), 20);
        for (const Lap& lap : winner.laps) {
            QVERIFY(lap.sectors);
            QCOMPARE(lap.sectors->size(), 3); // split by both check lanes on every lap
        }
        // Tank 2 was filled before the start but gets no refill during the race, unlike tank 1, so
        // it must end below 50.
        QVERIFY(*current().entries.at(1).fuel < 50);
        // These sounds may come in whatever order the race brings them; the finish sound must also
        // be the last one.
        for (const QString signal : {"best", "fuel_full", "fuel_low", "finish"})
            QVERIFY2(played().contains(signal), qPrintable(signal));
        QCOMPARE(played().last(), QStringLiteral("finish"));
    }

    // ---- status line ------------------------------------------------------------------------

    void statusTextShowsTheLightOnceKnown()
    {
        // Before the link there is no light to show, so the status is the link text alone. The
        // disconnect must bring that back and not keep the last light on display.
        QCOMPARE(store().cuStatusText(), store().linkText());
        linkedWithRace(stopped);
        QCOMPARE(store().cuStatusText(), store().linkText() + QStringLiteral(" · Angehalten"));
        store().link().disconnect();
        QCOMPARE(store().cuStatusText(), store().linkText());
        QCOMPARE(store().trackControlText(), QStringLiteral("Bahnbetrieb vor Ort"));
    }
};

// Runs the tests on a core application without a GUI. The .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TstRaceStoreTrack)
#include "tst_race_store_track.moc"
