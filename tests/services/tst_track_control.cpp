/*
 * Checks, as a table, the decision made for each track status: a pending action plus the new
 * light, the light before it and the race phase give the next pending action, a move for the race
 * and signals for the caller. Every row builds one event, passes it to TrackControl::next and
 * compares the resulting step member by member. No clock, link or event loop takes part, so the
 * rows do not depend on their order.
 */
#include "services/race_store/track_control.h"

#include <QTest>

using namespace korvelin;

using State = TrackControl::State;
using Step = TrackControl::Step;
using Move = TrackControl::RaceMove;
using Phase = std::optional<RacePhase>;

// Test data columns store their values by metatype, so these types are declared at global scope
// before transition_data uses them.
Q_DECLARE_METATYPE(State)
Q_DECLARE_METATYPE(Phase)
Q_DECLARE_METATYPE(Step)

namespace {

// A name not listed here gives nullopt, which a row may use for the previous light to mean that
// there was none. A new kind of light needs a branch here before a row can name it.
std::optional<CarreraLight> lightNamed(const QString& name)
{
    if (name == u"ready")
        return CarreraLight(LightReady {});
    if (name == u"stopped")
        return CarreraLight(LightStopped {});
    if (name == u"countdown")
        return CarreraLight(LightCountdown {2});
    if (name == u"running")
        return CarreraLight(LightRunning {});
    if (name == u"falseStart")
        return CarreraLight(LightFalseStart {});
    return std::nullopt;
}

// Whatever is not a parameter keeps the default of Step until with() changes it.
Step step(State next, Move race = Move::none, bool notify = true)
{
    Step step;
    step.next = next;
    step.race = race;
    step.notify = notify;
    return step;
}

// change is a plain function pointer, so the lambdas in the rows must not capture; step is a copy,
// so nothing is shared between rows.
Step with(Step step, void (*change)(Step&))
{
    change(step);
    return step;
}

} // namespace

class TestTrackControl : public QObject {
    Q_OBJECT

private slots:
    // What one status does to the pending action and the race.
    void transition_data()
    {
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("previous");
        QTest::addColumn<QString>("light");
        QTest::addColumn<Phase>("phase");
        QTest::addColumn<bool>("controlUnit");
        QTest::addColumn<bool>("confirmed");
        QTest::addColumn<Step>("expected");

        const State idle;
        const Phase staging = RacePhase::staging;
        const Phase running = RacePhase::running;
        const Phase paused = RacePhase::paused;

        // No action is pending, so the unit itself was operated. A change to running counts as
        // Move::start or Move::resume when that action is pending, as in the confirmed rows below.
        QTest::newRow("started at the unit")
            << idle << "ready"
            << "running" << staging << true << false << step(idle, Move::startedAtUnit);
        QTest::newRow("no start without a light before") << idle << ""
                                                         << "running" << staging << true << false << step(idle);
        QTest::newRow("stopped at the unit") << idle << "running"
                                             << "stopped" << running << true << false << step(idle, Move::pause);
        // The light is unchanged, yet the race is still asked to pause: the pause follows from a
        // stopped light in a running phase, not from the change. Only notify drops to false.
        QTest::newRow("same light, nothing to tell")
            << idle << "stopped"
            << "stopped" << running << true << false << step(idle, Move::pause, false);
        QTest::newRow("simulated race ignores the light") << idle << "running"
                                                          << "stopped" << running << false << false << step(idle);
        QTest::newRow("armed, then the start is asked")
            << State(TrackAction::arm) << "ready"
            << "stopped" << staging << true << false << with(step(idle), [](Step& s) { s.requestStart = true; });
        QTest::newRow("armed in a paused race") << State(TrackAction::arm) << "ready"
                                                << "stopped" << paused << true << false << step(idle);
        QTest::newRow("start confirmed") << State(TrackAction::start) << "countdown"
                                         << "running" << staging << true << false << step(idle, Move::start);
        QTest::newRow("resume confirmed") << State(TrackAction::resume) << "countdown"
                                          << "running" << paused << true << false << step(idle, Move::resume);
        QTest::newRow("resume counts down") << State(TrackAction::resume) << "stopped"
                                            << "countdown" << paused << true << false
                                            << with(step(TrackAction::resume), [](Step& s) { s.beep = true; });
        // notify does not simply mean a new light: it stays true here though running follows
        // running, and it is false in the full tank row though the light changes.
        QTest::newRow("stop still waits") << State(TrackAction::stop) << "running"
                                          << "running" << running << true << false << step(TrackAction::stop);
        // The pending stop takes the light as its confirmation, so no Move::pause comes back,
        // unlike the idle row above with the same lights.
        QTest::newRow("stop confirmed") << State(TrackAction::stop) << "running"
                                        << "stopped" << running << true << false << step(idle);
        QTest::newRow("timer reset not yet seen")
            << State(TrackAction::resetTimer) << "stopped"
            << "stopped" << staging << true << false << step(TrackAction::resetTimer, Move::none, false);
        QTest::newRow("timer reset goes on with the start")
            << State(TrackAction::resetTimer) << "stopped"
            << "stopped" << staging << true << true
            << with(step(idle, Move::none, false), [](Step& s) { s.continueStart = true; });
        // confirmed is true as in the timer row above, but the countdown light keeps the action
        // pending and holds back continueStart; the countdown still beeps.
        QTest::newRow("full tank, but the lights cannot run")
            << State(TrackAction::resetFuel) << "stopped"
            << "countdown" << staging << true << true
            << with(step(TrackAction::resetFuel, Move::none, false), [](Step& s) { s.beep = true; });
        // Clears the pending action. Text and falseStart are set on the change of light; the next
        // row, with the light already on falseStart, expects neither.
        QTest::newRow("false start drops the action")
            << State(TrackAction::resetFuel) << "countdown"
            << "falseStart" << staging << true << false << with(step(idle), [](Step& s) {
                   s.text = QStringLiteral("Frühstart · CU wartet auf Rücksetzung");
                   s.falseStart = true;
               });
        QTest::newRow("false start told once") << idle << "falseStart"
                                               << "falseStart" << paused << true << false << step(idle);
        QTest::newRow("false start cleared")
            << State(TrackAction::resetFalseStart) << "falseStart"
            << "ready" << paused << true << false
            << with(step(idle), [](Step& s) { s.text = QStringLiteral("Frühstart zurückgesetzt"); });
        QTest::newRow("false start not yet cleared")
            << State(TrackAction::resetFalseStart) << "falseStart"
            << "falseStart" << paused << true << false << step(TrackAction::resetFalseStart);
    }

    void transition()
    {
        QFETCH(State, state);
        QFETCH(QString, previous);
        QFETCH(QString, light);
        QFETCH(Phase, phase);
        QFETCH(bool, controlUnit);
        QFETCH(bool, confirmed);
        QFETCH(Step, expected);

        // The light column must name a known light, since the result is dereferenced; previous may
        // stay nullopt.
        const TrackControl::Event event {
            .light = *lightNamed(light),
            .previous = lightNamed(previous),
            .phase = phase,
            .controlUnitRace = controlUnit,
            .confirmed = confirmed,
        };
        const Step actual = TrackControl::next(state, event);
        // Compared one by one, so a failure names the member that differs; a new member of Step
        // needs its own line here.
        QCOMPARE(actual.next, expected.next);
        QCOMPARE(actual.race, expected.race);
        QCOMPARE(actual.text, expected.text);
        QCOMPARE(actual.beep, expected.beep);
        QCOMPARE(actual.falseStart, expected.falseStart);
        QCOMPARE(actual.continueStart, expected.continueStart);
        QCOMPARE(actual.requestStart, expected.requestStart);
        QCOMPARE(actual.notify, expected.notify);
    }
};

QTEST_GUILESS_MAIN(TestTrackControl)
#include "tst_track_control.moc"
