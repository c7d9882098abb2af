// The race controls: the whole control table over phases and track states, the footer's
// countdown seconds and timing source, and the view model on a race store with a
// simulated Control Unit and a signed-in fake client, where it follows the store by
// difference and hands taps to the services.
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "ui/host_screen/race_controls.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// The labels in order, a disabled control's with a leading "-".
QStringList shown(const QList<RaceControl>& controls)
{
    // The list keeps the order of the controls, so comparing it with an expected list checks
    // presence, order and enabling in one step.
    QStringList labels;
    for (const RaceControl& control : controls)
        labels.append(control.enabled ? control.label : u'-' + control.label);
    return labels;
}

// The same notation, read back through index() and data() as a view would read it, so the model
// tests cover the roles as well as the list behind them.
QStringList shown(const RaceControlsModel& model)
{
    QStringList labels;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        const QString label = model.data(index, RaceControlsModel::LabelRole).toString();
        labels.append(model.data(index, RaceControlsModel::EnabledRole).toBool() ? label : u'-' + label);
    }
    return labels;
}

// A Control Unit that reports a false start to be reset, on a linked track.
RaceControlInputs falseStart(RacePhase phase, int firmware = 5330)
{
    // Members not named here keep their defaults, so a row that needs a room or a pending action
    // sets it on the returned copy. The default firmware is the lowest one for which the table
    // expects the reset to be enabled.
    return {.phase = phase,
            .controlUnit = true,
            .needsFalseStartReset = true,
            .trackConnected = true,
            .firmware = firmware};
}

// The controls on a race store with a simulated Control Unit, signed in as "Ada".
struct Strip {
    // The order of the members matters. They are destroyed from the last to the first, so the
    // model goes before the store and the client whose pointers it was given.
    CloudRig cloudRig;
    ControlUnitRig rig;
    RaceControlsModel model;
    // Checks the model's signals and indexes on every change and reports an inconsistency as a
    // test failure, so each test with a Strip also tests the row bookkeeping.
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // The account is signed in and selected before the model is attached, so the model meets the
    // store and the client in that state.
    Strip()
    {
        cloudRig.signIn();
        rig.store->selectAccount(testAccount);
        model.setStore(rig.store.get());
        model.setCloud(cloudRig.cloud.get());
    }

    // Puts the race into the store directly, in whatever phase it has, without walking through the
    // earlier phases. A failed QVERIFY leaves only this helper: the failure is recorded, but the
    // calling test goes on.
    void show(Race race) { QVERIFY(rig.internals().setRace(std::move(race))); }
    const Race& race() const { return rig.current(); }
};

// The phase is simply assigned and Race::start() is not called, so this suits tests that need the
// controls of a phase and not a race with a start time.
Race roomRace(RacePhase phase)
{
    Race race = newRace();
    race.serverRoom = true;
    race.phase = phase;
    return race;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot ending in _data supplies the rows for its
// namesake. The first tests call plain functions with made-up inputs. The later ones build their
// own Strip, so no race, countdown or sign-in carries over from one to the next.
class RaceControlsTest : public QObject {
    Q_OBJECT
private slots:
    void controlTable_data()
    {
        // The types streamed into a row must match the column types exactly and come in column
        // order; Qt Test checks this at run time and not when compiling.
        QTest::addColumn<RaceControlInputs>("inputs");
        QTest::addColumn<QStringList>("controls");
        using P = RacePhase;
        // A QString and not a bare literal, because some rows put a '-' in front of it: a char
        // plus a string literal would be pointer arithmetic.
        const QString reset = QStringLiteral("Frühstart zurücksetzen");
        const QString closeLineUp = QStringLiteral("Aufstellung schließen");
        const QString closeResult = QStringLiteral("Ergebnis schließen");

        // Staging, idle.
        QTest::newRow("staging") << RaceControlInputs {.phase = P::staging, .hasEntries = true}
                                 << QStringList {"Start", closeLineUp, "Bahn"};
        // A room nobody has entered has nothing to start, so the invitation takes the place of
        // "Start" at the head of the row.
        QTest::newRow("staging room without entries") << RaceControlInputs {.phase = P::staging, .onlineRoom = true}
                                                      << QStringList {"Fahrer einladen", closeLineUp, "Bahn"};
        // With an entry "Start" is back in front, and the invitation moves to second place under
        // its short label.
        QTest::newRow("staging room with entries")
            << RaceControlInputs {.phase = P::staging, .onlineRoom = true, .hasEntries = true}
            << QStringList {"Start", "Einladen", closeLineUp, "Bahn"};
        // The reset comes first and "Start" stays visible but disabled until the false start is
        // cleared.
        QTest::newRow("staging false start, firmware 5330")
            << falseStart(P::staging) << QStringList {reset, "-Start", closeLineUp, "Bahn"};
        // The other side of the firmware limit: at 5329 the reset is still listed but disabled, at
        // 5330 it is enabled.
        QTest::newRow("staging false start, firmware 5329")
            << falseStart(P::staging, 5329) << QStringList {'-' + reset, "-Start", closeLineUp, "Bahn"};
        // An unknown firmware counts like one that is too old. The row is built by a lambda called
        // on the spot, since falseStart() takes a plain int and cannot leave the firmware empty.
        QTest::newRow("staging false start, no firmware reported") << [] {
            RaceControlInputs inputs = falseStart(P::staging);
            inputs.firmware.reset();
            return inputs;
        }() << QStringList {'-' + reset, "-Start", closeLineUp, "Bahn"};
        // A false start disables whatever leads the line-up, here the invitation and not "Start".
        QTest::newRow("staging false start, room without entries") << [] {
            RaceControlInputs inputs = falseStart(P::staging);
            inputs.onlineRoom = true;
            return inputs;
        }() << QStringList {reset, "-Fahrer einladen", closeLineUp, "Bahn"};

        // Staging while the countdown runs or the track has not confirmed an action.
        QTest::newRow("staging countdown")
            << RaceControlInputs {.phase = P::staging, .onlineRoom = true, .hasEntries = true, .countdownRunning = true}
            << QStringList {"Start abbrechen", "Bahn"};
        // No countdown runs here, yet the controls are those of the countdown: an unconfirmed
        // track action can be cancelled in the same way, and the line-up cannot be closed
        // meanwhile.
        QTest::newRow("staging track action pending") << RaceControlInputs {.phase = P::staging,
                                                                            .controlUnit = true,
                                                                            .trackConnected = true,
                                                                            .firmware = 5337,
                                                                            .trackActionPending = true}
                                                      << QStringList {"Start abbrechen", "Bahn"};
        // With both conditions the pending action wins. The reset is disabled although firmware
        // 5330 would allow it, while cancelling stays possible.
        QTest::newRow("staging pending with a false start") << [] {
            RaceControlInputs inputs = falseStart(P::staging);
            inputs.trackActionPending = true;
            return inputs;
        }() << QStringList {'-' + reset, "Start abbrechen", "Bahn"};

        // Running and finishing.
        QTest::newRow("running") << RaceControlInputs {.phase = P::running} << QStringList {"Chaos", "Rennen beenden"};
        // Drivers can still be invited to a room while the race runs. Compare the finishing row
        // below, where the room no longer adds the invitation.
        QTest::newRow("running room") << RaceControlInputs {.phase = P::running, .onlineRoom = true}
                                      << QStringList {"Chaos", "Fahrer einladen", "Rennen beenden"};
        QTest::newRow("finishing room") << RaceControlInputs {.phase = P::finishing, .onlineRoom = true}
                                        << QStringList {"Chaos", "Rennen beenden"};

        // Paused.
        QTest::newRow("paused") << RaceControlInputs {.phase = P::paused}
                                << QStringList {"Rennen fortsetzen", "Rennen beenden"};
        QTest::newRow("paused room") << RaceControlInputs {.phase = P::paused, .onlineRoom = true}
                                     << QStringList {"Rennen fortsetzen", "Fahrer einladen", "Rennen beenden"};
        // A connected Control Unit changes nothing against the plain paused row. The firmware is
        // left out, so resuming does not depend on it.
        QTest::newRow("paused Control Unit connected")
            << RaceControlInputs {.phase = P::paused, .controlUnit = true, .trackConnected = true}
            << QStringList {"Rennen fortsetzen", "Rennen beenden"};
        // Without the link the resume keeps its place but is disabled, and the reconnection is put
        // right after it.
        QTest::newRow("paused Control Unit disconnected")
            << RaceControlInputs {.phase = P::paused, .controlUnit = true}
            << QStringList {"-Rennen fortsetzen", "Bahn neu verbinden", "Rennen beenden"};
        // Both additions together fix their order: the reconnection comes before the invitation.
        QTest::newRow("paused room, Control Unit disconnected")
            << RaceControlInputs {.phase = P::paused, .onlineRoom = true, .controlUnit = true}
            << QStringList {"-Rennen fortsetzen", "Bahn neu verbinden", "Fahrer einladen", "Rennen beenden"};
        // While the track has not confirmed, the resume turns into a disabled waiting label;
        // ending the race stays possible.
        QTest::newRow("paused waiting for the track") << RaceControlInputs {.phase = P::paused,
                                                                            .controlUnit = true,
                                                                            .trackConnected = true,
                                                                            .firmware = 5337,
                                                                            .trackActionPending = true}
                                                      << QStringList {"-Warte auf die Bahn", "Rennen beenden"};
        // As in staging, the reset leads and the control that would set the cars going is disabled
        // until it is done.
        QTest::newRow("paused false start")
            << falseStart(P::paused) << QStringList {reset, "-Rennen fortsetzen", "Rennen beenden"};

        // Ended.
        QTest::newRow("finished") << RaceControlInputs {.phase = P::finished}
                                  << QStringList {"Revanche", closeResult, "Bahn"};
        // A cancelled race offers the same as a finished one, and a room adds no invitation once
        // the race is over.
        QTest::newRow("cancelled room") << RaceControlInputs {.phase = P::cancelled, .onlineRoom = true}
                                        << QStringList {"Revanche", closeResult, "Bahn"};
    }
    // Runs once for each row of controlTable_data(). It needs no store or client, as
    // raceControls() works from the inputs alone.
    void controlTable()
    {
        QFETCH(RaceControlInputs, inputs);
        QFETCH(QStringList, controls);
        const QList<RaceControl> result = raceControls(inputs);
        QCOMPARE(shown(result), controls);
        // Only the red tile takes the width left over, and no id appears twice.
        QSet<QString> ids;
        // Unique ids matter because activate() is given nothing but an id, so two controls sharing
        // one could not be told apart.
        for (const RaceControl& control : result) {
            // This holds in both directions: the stop control must expand, and in a row without
            // it, such as staging, nothing may.
            QCOMPARE(control.expand, control.id == race_control_id::stop);
            QVERIFY2(!ids.contains(control.id), qPrintable(control.id));
            ids.insert(control.id);
        }
    }

    // How the controls are drawn, gathered over the phases.
    void controlLooks()
    {
        // The symbol is part of the key because "Fahrer einladen" occurs with two looks, "qrcode"
        // in staging and "person.badge.plus" in a running race. Where several inputs yield the
        // same key, the last one replaces the earlier ones.
        QMap<QString, RaceControl> byLabel;
        // The inputs are picked to bring out every look listed below. The paused one is pending
        // and not connected at once, so a single call yields both "Warte auf die Bahn" and "Bahn
        // neu verbinden".
        for (const RaceControlInputs& inputs :
             {falseStart(RacePhase::staging), RaceControlInputs {.phase = RacePhase::staging, .onlineRoom = true},
              RaceControlInputs {.phase = RacePhase::staging, .onlineRoom = true, .hasEntries = true},
              RaceControlInputs {.phase = RacePhase::staging, .countdownRunning = true},
              RaceControlInputs {.phase = RacePhase::running, .onlineRoom = true},
              RaceControlInputs {.phase = RacePhase::paused, .controlUnit = true, .trackActionPending = true},
              RaceControlInputs {.phase = RacePhase::finished}}) {
            for (const RaceControl& control : raceControls(inputs))
                byLabel.insert(control.label + u'/' + control.symbol, control);
        }
        using K = RaceControlKind;
        // The expected drawing of one control; label and symbol find it, the other fields are
        // compared.
        struct Look {
            QString label;
            QString symbol;
            QString id;
            K kind;
            bool prominent;
            int minimumHeight;
        };
        const QString antenna = QStringLiteral("antenna.radiowaves.left.and.right");
        // Each entry needs an input above that produces it. The heights 44 and 52 are the ones the
        // view test measures on the stacked tiles.
        const QList<Look> looks {
            {"Frühstart zurücksetzen", "arrow.counterclockwise", race_control_id::resetFalseStart, K::raceButton, true,
             0},
            {"Start", "play.fill", race_control_id::start, K::raceButton, true, 0},
            {"Fahrer einladen", "qrcode", race_control_id::invite, K::raceButton, true, 0},
            {"Einladen", "qrcode", race_control_id::invite, K::raceButton, false, 0},
            {"Aufstellung schließen", "xmark.circle", race_control_id::closeLineUp, K::raceButton, false, 0},
            {"Start abbrechen", "", race_control_id::cancelCountdown, K::raceButton, false, 0},
            {"Chaos", "exclamationmark.triangle.fill", race_control_id::chaos, K::amberTile, false, 44},
            {"Fahrer einladen", "person.badge.plus", race_control_id::invite, K::raceButton, false, 0},
            {"Rennen beenden", "stop.fill", race_control_id::stop, K::redTile, false, 52},
            {"Warte auf die Bahn", "play.fill", race_control_id::resume, K::raceButton, true, 40},
            {"Bahn neu verbinden", antenna, race_control_id::reconnectTrack, K::raceButton, false, 0},
            {"Revanche", "arrow.counterclockwise", race_control_id::rematch, K::raceButton, true, 0},
            {"Ergebnis schließen", "xmark.circle", race_control_id::closeResult, K::raceButton, false, 0},
            {"Bahn", antenna, race_control_id::track, K::raceButton, false, 0},
        };
        // The loop goes through this list and not through what was gathered, so a new control
        // needs an entry of its own to have its look checked.
        for (const Look& look : looks) {
            const QString key = look.label + u'/' + look.symbol;
            // Checked first because value() returns a default-constructed control for a missing
            // key, and the comparisons after it would then fail without naming the control.
            QVERIFY2(byLabel.contains(key), qPrintable(key));
            // value() returns a copy; binding it to a const reference keeps that copy alive to the
            // end of the loop body.
            const RaceControl& control = byLabel.value(key);
            QCOMPARE(control.id, look.id);
            QCOMPARE(control.kind, look.kind);
            QCOMPARE(control.prominent, look.prominent);
            QCOMPARE(control.minimumHeight, look.minimumHeight);
        }
    }

    // Seconds are rounded up and never fall below 1 while a countdown exists: 2.1 s shows 3,
    // exactly 2 s shows 2, and 0 s or -1.5 s, reached when the start is late, still shows 1.
    void countdownSeconds_data()
    {
        // The rows spell out the optional type because a bare 3s would be streamed as seconds and
        // not match the column.
        QTest::addColumn<std::optional<std::chrono::microseconds>>("left");
        QTest::addColumn<int>("seconds"); // -1: none
        QTest::newRow("no countdown") << std::optional<std::chrono::microseconds>() << -1;
        QTest::newRow("3 s") << std::optional<std::chrono::microseconds>(3s) << 3;
        QTest::newRow("2.1 s") << std::optional<std::chrono::microseconds>(2100ms) << 3;
        QTest::newRow("2 s") << std::optional<std::chrono::microseconds>(2s) << 2;
        QTest::newRow("0.2 s") << std::optional<std::chrono::microseconds>(200ms) << 1;
        QTest::newRow("ended") << std::optional<std::chrono::microseconds>(0s) << 1;
        QTest::newRow("overdue") << std::optional<std::chrono::microseconds>(-1500ms) << 1;
    }
    void countdownSeconds()
    {
        QFETCH(std::optional<std::chrono::microseconds>, left);
        QFETCH(int, seconds);
        // Any instant would do, since only the distance between end and now counts. A manual clock
        // keeps the test independent of the real time.
        const Instant now = platform::ManualClock().now();
        const std::optional<Instant> end = left ? std::optional(now + *left) : std::nullopt;
        // The qualified name is needed: inside the class the slot of the same name hides the
        // function under test. An empty result is mapped to -1 to fit the int column.
        QCOMPARE(korvelin::countdownSeconds(end, now).value_or(-1), seconds);
    }

    void timingSourceTexts()
    {
        QCOMPARE(timingSourceText(TimingSource::simulation), QStringLiteral("Simulation"));
        QCOMPARE(timingSourceText(TimingSource::controlUnit), QStringLiteral("Carrera Control Unit"));
        QCOMPARE(timingSourceText(TimingSource::manual), QStringLiteral("Manuell"));
    }

    // ---- the view model ------------------------------------------------------------------

    void withoutRaceNothingShows()
    {
        // Store and client are attached but no race is set, so these are the values QML sees for
        // "nothing": no rows, -1 for the countdown, an empty name and NoLight.
        Strip strip;
        QCOMPARE(strip.model.rowCount(), 0);
        QCOMPARE(strip.model.countdownSecondsShown(), -1);
        QVERIFY(strip.model.trackName().isEmpty());
        QCOMPARE(strip.model.light(), RaceControlsModel::NoLight);
    }

    // Start through the client, the countdown on the heartbeat, the running race: the
    // list only ever changes by rows, and the heartbeat of a running race moves nothing.
    void startCountdownAndRunByDifference()
    {
        Strip strip;
        strip.show(newRace());
        QCOMPARE(shown(strip.model), (QStringList {"Start", "Aufstellung schließen", "Bahn"}));
        QCOMPARE(strip.model.trackName(), QStringLiteral("Boxenring"));
        QCOMPARE(strip.model.timingSource(), QStringLiteral("Simulation"));
        QCOMPARE(strip.model.light(), RaceControlsModel::NoLight);
        // The spies are created after show(), so what the first race emits is not counted.
        QSignalSpy resets(&strip.model, &QAbstractItemModel::modelReset);
        QSignalSpy removed(&strip.model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy countdown(&strip.model, &RaceControlsModel::countdownChanged);

        strip.model.activate(race_control_id::start);
        QCOMPARE(shown(strip.model), (QStringList {"Start abbrechen", "Bahn"}));
        // The full 3 s are left right after the tap, without waiting for a heartbeat.
        QCOMPARE(strip.model.countdownSecondsShown(), 3);
        // "Start" and "Aufstellung schließen" go in one signal each, while "Bahn" stays in the
        // list and is not removed and inserted again.
        QCOMPARE(removed.count(), 2);

        // After 1.1 s there are 1.9 s left, shown as 2. After 1.8 s more there is 0.1 s left,
        // shown as 1.
        strip.rig.run(1100ms);
        QCOMPARE(strip.model.countdownSecondsShown(), 2);
        strip.rig.run(1800ms);
        QCOMPARE(strip.model.countdownSecondsShown(), 1);
        // One signal for each new number, 3, 2 and 1, and none for the heartbeats that leave the
        // number as it was.
        QCOMPARE(countdown.count(), 3);
        // 3.1 s have now passed since the tap, just beyond the end of the countdown, so the race
        // has started.
        strip.rig.run(200ms);
        QCOMPARE(strip.race().phase, RacePhase::running);
        QCOMPARE(shown(strip.model), (QStringList {"Chaos", "Rennen beenden"}));
        QCOMPARE(strip.model.countdownSecondsShown(), -1);
        QCOMPARE(strip.model.phase(), static_cast<int>(RacePhase::running));

        QSignalSpy changed(&strip.model, &QAbstractItemModel::dataChanged);
        QSignalSpy footer(&strip.model, &RaceControlsModel::footerChanged);
        // The count is taken after the start, so the change from 1 back to -1 does not disturb the
        // comparison below.
        const int countdownSignals = static_cast<int>(countdown.count());
        strip.rig.run(RaceStore::heartbeatInterval * 10);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(footer.count(), 0);
        QCOMPARE(countdown.count(), countdownSignals);
        // This spy has been listening since before the tap, so it covers the countdown and the
        // start as well as the running race.
        QCOMPARE(resets.count(), 0);
    }

    void cancellingTheCountdownOffersTheStartAgain()
    {
        Strip strip;
        strip.show(newRace());
        strip.model.activate(race_control_id::start);
        QVERIFY(strip.rig.store->countdownEnd());
        strip.model.activate(race_control_id::cancelCountdown);
        QVERIFY(!strip.rig.store->countdownEnd());
        QCOMPARE(shown(strip.model), (QStringList {"Start", "Aufstellung schließen", "Bahn"}));
        QCOMPARE(strip.model.countdownSecondsShown(), -1);
        // Longer than the 3 s countdown: a start that was still scheduled after the cancellation
        // would show up here as a running race.
        strip.rig.run(4s);
        QCOMPARE(strip.race().phase, RacePhase::staging);
    }

    void stoppingEndsTheRaceAtOnce()
    {
        Strip strip;
        Race race = newRace();
        // The start is taken from the store's own race time, so the race lies on the time line on
        // which the store goes on to advance it.
        QVERIFY(race.start(strip.rig.store->raceTime()));
        strip.show(race);
        // The phase goes straight to finished, without passing through finishing.
        strip.model.activate(race_control_id::stop);
        QCOMPARE(strip.race().phase, RacePhase::finished);
        QCOMPARE(shown(strip.model), (QStringList {"Revanche", "Ergebnis schließen", "Bahn"}));

        strip.model.activate(race_control_id::closeResult);
        // Closing the result takes the current race out of the library, and the model falls back
        // to the state it has without a race.
        QVERIFY(!strip.rig.store->library().current);
        QCOMPARE(strip.model.rowCount(), 0);
        QVERIFY(strip.model.trackName().isEmpty());
    }

    // The rematch of a race without room goes through the client to the store; closing
    // the new line-up clears it.
    void rematchStagesTheSameRaceAgain()
    {
        Strip strip;
        Race race = newRace();
        QVERIFY(race.start(strip.rig.store->raceTime()));
        strip.show(race);
        strip.model.activate(race_control_id::stop);
        // The id is copied before the rematch, because race() gives the new race afterwards.
        const QString ended = strip.race().id;

        strip.model.activate(race_control_id::rematch);
        // A new id shows that a second race was staged and the ended one was not merely set back.
        QVERIFY(strip.race().id != ended);
        QCOMPARE(strip.race().phase, RacePhase::staging);
        QCOMPARE(strip.race().name, QStringLiteral("Abendrennen"));
        QCOMPARE(shown(strip.model), (QStringList {"Start", "Aufstellung schließen", "Bahn"}));

        strip.model.activate(race_control_id::closeLineUp);
        QVERIFY(!strip.rig.store->library().current);
        QCOMPARE(strip.model.rowCount(), 0);
    }

    void chaosNamesTheSignedInHost()
    {
        Strip strip;
        Race race = newRace();
        QVERIFY(race.start(strip.rig.store->raceTime()));
        strip.show(race);
        strip.model.activate(race_control_id::chaos);
        QCOMPARE(strip.race().phase, RacePhase::paused);
        // The name comes from the account the Strip signed in. The expected value is spelled as an
        // optional because QCOMPARE wants the same type on both sides.
        QCOMPARE(strip.race().incidents.last().chaosBy, std::optional<QString>(QStringLiteral("Ada")));
        QCOMPARE(shown(strip.model), (QStringList {"Rennen fortsetzen", "Rennen beenden"}));
    }

    void sheetsOpenBySignalAndHiddenControlsDoNothing()
    {
        // The model opens no sheet itself: activating one of these controls emits a signal for the
        // view to act on.
        Strip strip;
        strip.show(roomRace(RacePhase::running));
        QSignalSpy invites(&strip.model, &RaceControlsModel::inviteRequested);
        QSignalSpy track(&strip.model, &RaceControlsModel::trackConnectionRequested);
        strip.model.activate(race_control_id::invite);
        QCOMPARE(invites.count(), 1);

        // "Bahn" is not offered while the race runs, nor a start.
        strip.model.activate(race_control_id::track);
        // Staging is over, so the start id is ignored in the same way as an id that does not
        // exist.
        strip.model.activate(race_control_id::start);
        strip.model.activate(QStringLiteral("unknown"));
        QCOMPARE(track.count(), 0);
        QCOMPARE(strip.race().phase, RacePhase::running);
    }

    // A paused Control Unit race follows the link: losing it disables the resume and
    // offers the reconnection, which opens the track sheet.
    void pausedControlUnitRaceFollowsTheLink()
    {
        Strip strip;
        Race race = newRace(TimingSource::controlUnit);
        race.phase = RacePhase::paused;
        // Connected before the race is shown, so the controls start out with the link up and the
        // change tested is the loss alone.
        strip.rig.connect();
        strip.show(race);
        QCOMPARE(shown(strip.model), (QStringList {"Rennen fortsetzen", "Rennen beenden"}));
        QCOMPARE(strip.model.timingSource(), QStringLiteral("Carrera Control Unit"));
        QVERIFY(strip.model.light() != RaceControlsModel::NoLight);

        QSignalSpy resets(&strip.model, &QAbstractItemModel::modelReset);
        strip.rig.store->link().disconnect();
        // The loss is read after the simulated time has moved on a little, not straight after the
        // call.
        strip.rig.run(100ms);
        QCOMPARE(shown(strip.model), (QStringList {"-Rennen fortsetzen", "Bahn neu verbinden", "Rennen beenden"}));
        QCOMPARE(resets.count(), 0);

        // A disabled control is refused by the model itself, even though it is in the list, so the
        // rule does not rest on the view blocking the click.
        strip.model.activate(race_control_id::resume);
        QCOMPARE(strip.race().phase, RacePhase::paused);
        QSignalSpy track(&strip.model, &RaceControlsModel::trackConnectionRequested);
        strip.model.activate(race_control_id::reconnectTrack);
        QCOMPARE(track.count(), 1);
    }
};

// Supplies main(), so this file builds into a test program of its own. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(RaceControlsTest)
#include "tst_race_controls.moc"
