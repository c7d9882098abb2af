/*
 * Works out what a Control Unit status means for the pending track action, and keeps that action's
 * deadline and texts. next() is the core: from the pending action and one event it returns a Step
 * with the following state and the effects to carry out, and it changes no member. begin() records
 * an action that was sent, and drop() ends it. A timer reset or tank fill can't be read from the
 * light, so confirmedBy() looks for other evidence, which next() expects in the event's confirmed
 * flag.
 */
#include "services/race_store/track_control.h"

namespace korvelin {

namespace {

// Start and resume are confirmed only by a running light, and a countdown may pass before it, so
// they get more time.
std::chrono::seconds timeout(TrackAction action)
{
    return action == TrackAction::start || action == TrackAction::resume ? std::chrono::seconds(12)
                                                                         : std::chrono::seconds(3);
}

using Step = TrackControl::Step;
using Event = TrackControl::Event;

// Nothing pending: the track is run at the Control Unit, and the race follows its light.
Step local(Step step, const Event& event)
{
    const CarreraLight& light = event.light;
    // A start at the unit needs a known earlier light that was not running. A first status that
    // already shows running therefore leaves a staged race where it is.
    if (event.controlUnitRace && event.phase == RacePhase::staging && event.previous
        && !event.previous->is<LightRunning>() && light.is<LightRunning>())
        step.race = TrackControl::RaceMove::startedAtUnit;
    else if (event.controlUnitRace && event.phase && isLive(*event.phase) && light.is<LightStopped>())
        step.race = TrackControl::RaceMove::pause;
    // An empty previous light differs from every light, so the first status notifies too.
    step.notify = event.previous != light;
    return step;
}

// Arm, start, resume or stop: confirmed by the light that follows from it.
Step awaitingLight(Step step, const Event& event, TrackAction pending)
{
    const CarreraLight& light = event.light;
    // Stop and arm both end at a stopped light, but only arm during staging asks for the release.
    // A light that confirms nothing leaves step.next as it was, and the action goes on waiting.
    if (light.is<LightStopped>() && (pending == TrackAction::stop || pending == TrackAction::arm)) {
        step.next.reset();
        step.requestStart = pending == TrackAction::arm && event.phase == RacePhase::staging;
    } else if (light.is<LightRunning>() && (pending == TrackAction::start || pending == TrackAction::resume)) {
        step.next.reset();
        step.race = pending == TrackAction::start ? TrackControl::RaceMove::start : TrackControl::RaceMove::resume;
    }
    step.notify = true;
    return step;
}

} // namespace

TrackControl::Step TrackControl::next(const State& state, const Event& event)
{
    const CarreraLight& light = event.light;
    Step step;
    step.next = state;
    // The light must have changed, so a repeated status does not beep again.
    step.beep = event.previous != light && light.is<LightCountdown>() && event.controlUnitRace
        && (event.phase == RacePhase::staging || state == TrackAction::resume);

    // Must come before the false start check: the false start light may still show while its reset
    // is pending, and that branch would clear the action.
    if (state == TrackAction::resetFalseStart) {
        if (light.is<LightStopped>() || light.is<LightReady>()) {
            step.next.reset();
            step.text = QStringLiteral("Frühstart zurückgesetzt");
        }
        step.notify = true;
        return step;
    }

    if (light.is<LightFalseStart>() && event.controlUnitRace
        && (event.phase == RacePhase::staging || event.phase == RacePhase::paused)) {
        // Cancels whatever was pending on every such status, while the text and the falseStart
        // flag are set only when the light first appears.
        step.next.reset();
        if (!event.previous || !event.previous->is<LightFalseStart>()) {
            step.text = QStringLiteral("Frühstart · CU wartet auf Rücksetzung");
            step.falseStart = true;
        }
        step.notify = true;
        return step;
    }

    // Confirmation alone is not enough: during a countdown, for example, the action stays pending
    // and the start does not go on.
    if (state == TrackAction::resetTimer || state == TrackAction::resetFuel) {
        // The requests notify, and the heartbeat runs while an action is pending.
        if (event.confirmed && event.phase == RacePhase::staging && startLightsCanRun(light)) {
            step.next.reset();
            step.continueStart = true;
        }
        return step;
    }

    return state ? awaitingLight(step, event, *state) : local(step, event);
}

// Overwrites an action already pending, so callers check pending() first, as requestTrack does.
void TrackControl::begin(TrackAction action, std::optional<int> fuelChannel, Instant now)
{
    m_pending = action;
    m_fuelChannel = action == TrackAction::resetFuel ? fuelChannel : std::nullopt;
    // A reset reported before this request must not confirm it.
    m_timerResetConfirmed = false;
    // An arm begun at second 10 expires from second 13 on, a start from second 22.
    m_deadline = now + timeout(action);
}

// The channel and the reset flag keep their values; begin() sets both again for the next action.
void TrackControl::drop()
{
    m_pending.reset();
    m_deadline.reset();
}

// m_generation is left alone, so this does not end a running reconnection loop.
void TrackControl::reset()
{
    drop();
    m_timerResetConfirmed = false;
    m_holdAfterAlarm = false;
    m_holdAfterLinkLoss = false;
}

QString TrackControl::waitingText() const
{
    switch (m_pending.value_or(TrackAction::arm)) {
    case TrackAction::resetTimer:
        return QStringLiteral("Control Unit wird für das neue Rennen zurückgesetzt");
    case TrackAction::resetFuel:
        return QStringLiteral("Tank von Regler ") + QString::number(m_fuelChannel.value_or(0))
            + QStringLiteral(" wird aufgefüllt");
    case TrackAction::stop:
        return QStringLiteral("Warte auf Anhalten der Bahn");
    case TrackAction::arm:
    case TrackAction::start:
    case TrackAction::resume:
    case TrackAction::resetFalseStart:
        break;
    }
    return QStringLiteral("Warte auf Startampel der Bahn");
}

QString TrackControl::expiryText() const
{
    if (m_pending == TrackAction::resetTimer)
        return QStringLiteral("Rücksetzen der Control Unit nicht bestätigt");
    if (m_pending == TrackAction::resetFuel)
        return QStringLiteral("Voller Tank für Regler ") + QString::number(m_fuelChannel.value_or(0))
            + QStringLiteral(" von der Bahn nicht bestätigt");
    return QStringLiteral("Bahnreaktion nicht bestätigt · vor Ort prüfen");
}

void TrackControl::timerReset()
{
    // A report that arrives while no timer reset is pending is ignored.
    if (m_pending == TrackAction::resetTimer)
        m_timerResetConfirmed = true;
}

// Actions confirmed by the light get false here, since next() judges them itself.
bool TrackControl::confirmedBy(const CarreraStatus& status) const
{
    if (m_pending == TrackAction::resetTimer)
        return m_timerResetConfirmed;
    if (m_pending == TrackAction::resetFuel)
        return m_fuelChannel && status.pitMask && status.fuelLevel(*m_fuelChannel) == 100;
    return false;
}

} // namespace korvelin
