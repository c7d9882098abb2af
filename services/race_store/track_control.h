#pragma once
// The track side of the race store: the one track action that may be pending, its
// confirmation and deadline, the hold after a link loss or an alarm, and the generation
// that ends a reconnection loop. What a status of the Control Unit means for a pending
// action is one pure transition, so that it can be read (and tested) as a table.

#include "core/instant.h"
#include "core/race/race.h"
#include "core/wire/carrera.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

// What the store asks of the Control Unit; at most one is pending. The order is part of the type.
enum class TrackAction { resetTimer, resetFuel, arm, start, resume, stop, resetFalseStart };

// The start light lets the cars drive: the track is released or ready.
inline bool carsMayDrive(const std::optional<CarreraLight>& light)
{
    return light && (light->is<LightRunning>() || light->is<LightReady>());
}

// A start light from which the lights can be run for a start: stopped, ready or released.
inline bool startLightsCanRun(const std::optional<CarreraLight>& light)
{
    return carsMayDrive(light) || (light && light->is<LightStopped>());
}

class TrackControl {
public:
    // The state of the transition: no action pending, or the action that waits for its effect.
    using State = std::optional<TrackAction>;

    // A status as the transition sees it, with the current race.
    struct Event {
        CarreraLight light;
        std::optional<CarreraLight> previous;
        // The phase of the current race, none without one.
        std::optional<RacePhase> phase;
        bool controlUnitRace = false;
        // The pending timer reset or tank fill has shown its effect.
        bool confirmed = false;
    };

    // What the race does on a status.
    enum class RaceMove {
        none,
        start,
        startedAtUnit, // started at the Control Unit itself
        pause,         // stopped at the Control Unit
        resume,
    };

    struct Step {
        State next;
        RaceMove race = RaceMove::none;
        std::optional<QString> text;
        bool beep = false;
        bool falseStart = false;
        // Go on with a start: the next tank to fill, else the lights.
        bool continueStart = false;
        // The track stands armed: release it.
        bool requestStart = false;
        bool notify = false;

        bool operator==(const Step&) const = default;
    };

    // The next state and what to do: pure.
    static Step next(const State& state, const Event& event);

    State pending() const { return m_pending; }
    std::optional<int> fuelChannel() const { return m_fuelChannel; }
    // The action is sent: pending until a status shows its effect or the time runs out.
    void begin(TrackAction action, std::optional<int> fuelChannel, Instant now);
    // No action pending any more, and so no deadline.
    void drop();
    // Forgets everything of the previous race.
    void reset();
    // Whether the pending action's deadline has passed.
    bool expired(Instant now) const { return m_deadline && now >= *m_deadline; }
    // What the screens show while the action waits, and once it ran out.
    QString waitingText() const;
    QString expiryText() const;

    // The Control Unit reported a timer reset.
    void timerReset();
    // Whether the pending timer reset or tank fill has shown its effect in that status.
    bool confirmedBy(const CarreraStatus& status) const;

    // After a link loss in a race: stop the track once it shows released or ready.
    bool holdAfterLinkLoss() const { return m_holdAfterLinkLoss; }
    void setHoldAfterLinkLoss(bool on) { m_holdAfterLinkLoss = on; }
    // An alarm cancelled a pending resume: keep the track stopped.
    bool holdAfterAlarm() const { return m_holdAfterAlarm; }
    void setHoldAfterAlarm(bool on) { m_holdAfterAlarm = on; }

    // A reconnection loop runs while its generation is the current one.
    std::int64_t generation() const { return m_generation; }
    std::int64_t nextGeneration() { return ++m_generation; }

private:
    State m_pending;
    std::optional<Instant> m_deadline;
    std::optional<int> m_fuelChannel;
    bool m_timerResetConfirmed = false;
    bool m_holdAfterLinkLoss = false;
    bool m_holdAfterAlarm = false;
    std::int64_t m_generation = 0;
};

} // namespace korvelin
