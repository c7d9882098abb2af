// Race control: setting up, starting, pausing, resuming and ending the current race,
// its incidents and penalties, and the heartbeat that runs the countdown and the race.
#include "services/race_store/race_store.h"

#include <array>
#include <utility>

namespace korvelin {

// The answer stays no until the unit has reported its firmware version, and turns to no again on a
// lost link, because trackStatus empties m_firmware together with m_linked.
bool RaceStore::appControl() const
{
    return m_linked && m_firmware && *m_firmware >= appControlFirmware;
}

bool RaceStore::canStartFromApp() const
{
    // Answers without side effects. start() makes its own checks, because it also has to choose
    // the alert that explains a refusal.
    const std::optional<Race>& race = m_document.library.current;
    if (!race || race->phase != RacePhase::staging || race->entries.isEmpty() || m_track.pending() || m_countdownEnd)
        return false;
    // Other timing sources need no track, so a staged race with entries is enough for them. Only a
    // Control Unit race also depends on firmware and start lights.
    if (race->source != TimingSource::controlUnit)
        return true;
    return appControl() && startLightsCanRun(m_light);
}

bool RaceStore::needsFalseStartReset() const
{
    // Depends on the last light stored by observeTrack. A lost link empties m_light, so an old
    // false start is not offered for reset after a disconnect.
    const std::optional<Race>& race = m_document.library.current;
    return race && race->source == TimingSource::controlUnit && m_linked && m_light && m_light->is<LightFalseStart>()
        && (race->phase == RacePhase::staging || race->phase == RacePhase::paused);
}

// ---- setting up -------------------------------------------------------------------------

void RaceStore::prepare(Race race)
{
    if (m_document.library.current && isUnderWay(m_document.library.current->phase)) {
        setAlert(QStringLiteral("Beende zuerst das laufende Rennen."));
        return;
    }
    // Whatever still belongs to the previous race goes before the new one is stored; a leftover
    // countdown, for example, would start the new race by itself. Emptying m_lastCheckpointAt lets
    // the first beat of the new race write a checkpoint at once.
    m_simulator.reset();
    m_countdownEnd.reset();
    m_link->cancelQueuedStart();
    m_track.reset();
    m_clocks.clear();
    m_lastCheckpointAt.reset();
    // The argument has been moved from by now, so the trace is read from the stored race, and only
    // if storing it succeeded.
    if (setRace(std::move(race)) && m_document.library.current)
        restoreBluetoothTrace(m_document.library.current->bluetoothTrace);
}

void RaceStore::replay(const Race& race)
{
    QList<RaceEntry> entries;
    // Each entry is rebuilt from channel, driver, car and setup alone. Results and timing state of
    // the old race, such as previousCrossing or finished, are left behind, and the source race is
    // not changed.
    for (const RaceEntry& entry : race.entries) {
        RaceEntry fresh(entry.channel, entry.driver.copy());
        fresh.carName = entry.carName;
        fresh.carID = entry.carID;
        fresh.setup = entry.setup ? std::optional(entry.setup->copy()) : std::nullopt;
        entries.append(std::move(fresh));
    }
    // A practice that opened a qualifying is driven again as a plain practice.
    const std::int64_t target = race.mode == RaceMode::practice && race.qualifyingDuration ? 5 : race.target;
    // prepare() does the refusing while another race is under way, so nothing is checked here. The
    // qualifying duration is not handed on: a practice that had one gets target 5, while a
    // practice without one keeps its own target.
    prepare(Race(race.name, race.track.copy(), race.mode, target, race.source, entries, raceTime()));
}

void RaceStore::demo()
{
    static const std::array<QString, 4> drivers {QStringLiteral("Mara"), QStringLiteral("Leo"), QStringLiteral("Niko"),
                                                 QStringLiteral("Jules")};
    static const std::array<QString, 4> cars {QStringLiteral("Porsche 911 RSR"), QStringLiteral("BMW M4 GT3"),
                                              QStringLiteral("Audi R8 LMS"), QStringLiteral("Mercedes-AMG GT3")};
    QList<RaceEntry> entries;
    for (std::size_t i = 0; i < drivers.size(); ++i) {
        // Drivers and cars are paired by position. The channel is one higher than the index: the
        // first driver gets index 0 on channel 1, the fourth index 3 on channel 4.
        const auto index = static_cast<std::int64_t>(i);
        entries.append(RaceEntry(index + 1, Driver(newId(), drivers.at(i), index),
                                 Car(cars.at(i), QString(), QStringLiteral("1:32"))));
    }
    prepare(Race(QStringLiteral("Abendrennen"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 12,
                 TimingSource::simulation, entries, raceTime()));
}

// ---- running ----------------------------------------------------------------------------

void RaceStore::start()
{
    const std::optional<Race>& race = m_document.library.current;
    // A second call during the countdown or while a track action is pending does nothing, so
    // repeated taps neither restart the countdown nor queue another start.
    if (!race || race->phase != RacePhase::staging || m_countdownEnd || m_track.pending())
        return;
    if (race->source != TimingSource::controlUnit) {
        // The full number is stored and sounded here, because runCountdown beeps only when the
        // number changes. With a length of 3 seconds the beeps come at 3 here, then at 2 and 1
        // from the heartbeat.
        m_countdownSeconds = countdownLength.count();
        m_now = raceTime();
        m_countdownEnd = m_now + countdownLength;
        playSignal(RaceSignal::beep);
        notify();
        return;
    }
    if (!m_linked) {
        setAlert(QStringLiteral("Verbinde zuerst eine Carrera Control Unit."));
        return;
    }
    if (appControl()) {
        // The start sequence: timer reset, tanks, start lights (continued by the statuses).
        if (startLightsCanRun(m_light))
            requestTrack(TrackAction::resetTimer);
        else
            m_alert = QStringLiteral("Bringe die Control Unit vor dem Start in den Zustand „Angehalten“.");
    } else if (!m_firmware) {
        m_alert =
            QStringLiteral("Die Bahn ist verbunden. Warte auf die Geräteversion oder starte an der Control Unit.");
    } else {
        m_alert = QStringLiteral("Diese Control Unit unterstützt den Start aus der App nicht. Starte an der Bahn.");
    }
    // Reached by the start request and by the two refusals above, which only set m_alert and rely
    // on this call to make it known.
    notify(Concern::link);
}

void RaceStore::pause()
{
    if (!m_document.library.current || !isLive(m_document.library.current->phase))
        return;
    const Instant now = raceTime();
    // The time is taken once before the update, so the pause carries the moment of the call and
    // not that of the saving.
    update([&](Race& race) { race.pause(now); });
    brakeTrackIfEnabled(true);
    playSignal(RaceSignal::pause);
}

void RaceStore::resume()
{
    if (!m_document.library.current)
        return;
    const bool controlUnit = m_document.library.current->source == TimingSource::controlUnit;
    if (controlUnit && !m_linked) {
        setAlert(QStringLiteral("Die Bahn ist noch getrennt."));
        return;
    }
    // While an earlier stop or resume is still pending, another resume is ignored; the two would
    // otherwise compete for the same track.
    if (m_track.pending() || m_document.library.current->phase != RacePhase::paused)
        return;
    // Resuming by hand ends the hold left by an alarm. If it stayed set, the next status with a
    // released track would make holdAfterAlarm brake again.
    m_track.setHoldAfterAlarm(false);
    if (controlUnit) {
        if (carsMayDrive(m_light)) {
            // The cars may have crossed meanwhile: each lap clock starts afresh.
            m_clocks.clear();
        } else if (m_light && m_light->is<LightStopped>() && appControl()) {
            // The race resumes once the light shows the track released.
            requestTrack(TrackAction::resume);
            notify(Concern::link);
            return;
        } else {
            setAlert(QStringLiteral(
                "Gib die Bahn an der Control Unit frei und tippe anschließend auf „Rennen fortsetzen“."));
            return;
        }
    }
    const Instant now = raceTime();
    update([&](Race& race) { race.resume(now); });
    if (m_document.library.current && m_document.library.current->source == TimingSource::simulation)
        m_simulator.reset();
    // The phase is read again after the update, so the signal sounds only if the race really went
    // live.
    if (m_document.library.current && isLive(m_document.library.current->phase))
        playSignal(RaceSignal::go);
}

void RaceStore::stop(bool cancelled)
{
    if (!m_document.library.current || hasEnded(m_document.library.current->phase))
        return;
    // Comes before finishing, so that no countdown or queued start can set off a race that has
    // just ended. A pending stop survives this call.
    cancelCountdown();
    const Instant now = raceTime();
    update([&](Race& race) { race.finish(now, cancelled); });
    // The track is braked only once the stored race reads as ended; if the update did not take
    // effect, the cars are left as they were.
    if (m_document.library.current && hasEnded(m_document.library.current->phase))
        brakeTrackIfEnabled(true);
}

void RaceStore::cancelCountdown()
{
    m_countdownEnd.reset();
    // A pending stop is kept, since dropping it would give up halting the cars. Start, resume and
    // the resets are dropped together with any start still queued in the link.
    if (m_track.pending() && m_track.pending() != TrackAction::stop) {
        m_link->cancelQueuedStart();
        dropTrackAction();
        m_trackControlText = QStringLiteral("Startanzeige abgebrochen · Bahn vor Ort prüfen");
    }
    notify(Concern::link);
}

void RaceStore::dismissFinishedRace()
{
    if (!m_document.library.current || !hasEnded(m_document.library.current->phase))
        return;
    // The race is taken out first because save() writes the document as it stands. If writing
    // fails, the race is put back, so memory does not claim a removal that was not stored.
    std::optional<Race> race = std::exchange(m_document.library.current, std::nullopt);
    if (!save())
        m_document.library.current = std::move(race);
    notify();
}

// ---- incidents and penalties ------------------------------------------------------------

bool RaceStore::reportAlarm(const std::optional<QString>& entry, const std::optional<QString>& hostName,
                            const std::optional<QString>& id)
{
    if (!m_document.library.current)
        return false;
    // Incident and pause are applied to a copy and stored in one go. If either the incident or the
    // storing is refused, the current race stays untouched and the caller gets false.
    Race race = m_document.library.current->copy();
    std::optional<QString> raiser;
    // An entry id that matches nobody leaves the raiser empty. The host name, or the general title
    // in its place, is used only when no entry is given.
    if (entry) {
        for (const RaceEntry& candidate : race.entries) {
            if (candidate.id == *entry)
                raiser = candidate.driver.name;
        }
    } else {
        raiser = hostName.value_or(QStringLiteral("Rennleitung"));
    }
    const Instant now = raceTime();
    if (!race.incident(now, QStringLiteral("Chaos ausgelöst"), entry, id, raiser))
        return false;
    // The result tells whether this alarm paused the race. If not, the track is left alone, but
    // the incident is stored, the signal sounds and the caller gets true.
    const bool paused = race.pause(now, true);
    if (!setRace(std::move(race)))
        return false;
    if (paused) {
        // A resume still waiting for its confirmation would work against the alarm. It is dropped
        // and the hold set before braking, so a status that shows the cars released leads to
        // another attempt to stop them.
        if (m_track.pending() == TrackAction::resume) {
            // The track stays stopped until a stop is under way.
            dropTrackAction();
            m_track.setHoldAfterAlarm(true);
        }
        brakeTrackIfEnabled(true);
    }
    playSignal(RaceSignal::alarm);
    return true;
}

void RaceStore::restorePauseToken()
{
    // A paused race that already has a token is left alone, so the existing token is not replaced.
    // Only one without it goes through pause() again.
    if (!m_document.library.current || m_document.library.current->phase != RacePhase::paused
        || m_document.library.current->pauseToken)
        return;
    Race race = m_document.library.current->copy();
    race.pause(raceTime(), true);
    setRace(std::move(race));
}

bool RaceStore::resetFalseStart()
{
    if (!needsFalseStartReset() || !appControl() || m_track.pending())
        return false;
    m_alert.reset();
    return requestTrack(TrackAction::resetFalseStart);
}

bool RaceStore::applyOnlineRoster(const QList<RaceEntry>& entries, const QString& raceId)
{
    const std::optional<Race>& current = m_document.library.current;
    // A roster counts only for the race it names, and only if that race is marked as run in a
    // server room; a missing mark is read as no.
    if (!current || current->id != raceId || !current->serverRoom.value_or(false))
        return false;
    Race race = current->copy();
    // Remembers who held each channel before the merge, because afterwards the old occupant can no
    // longer be told. If two entries share a channel, the first one counts.
    std::map<std::int64_t, QString> occupants;
    for (const RaceEntry& entry : race.entries)
        occupants.try_emplace(entry.channel, entry.id);
    const std::int64_t revision = race.revision;
    race.mergeRoster(entries);
    // An unchanged revision means the merge altered nothing. That is a success without a write,
    // and the running lap clocks are kept.
    if (race.revision == revision)
        return true;
    if (!setRace(std::move(race)))
        return false;
    // A new driver's first crossing only starts a lap.
    for (const RaceEntry& entry : entries) {
        // If channel 3 held entry A and the roster brings B, the timing of channel 3 starts
        // afresh. A channel with the same entry id keeps its clock, so its running lap is not
        // lost.
        const auto occupant = occupants.find(entry.channel);
        if (occupant == occupants.end() || occupant->second != entry.id) {
            m_simulator.resetChannel(entry.channel);
            if (entry.channel >= 1 && entry.channel <= 8)
                m_clocks.erase(static_cast<int>(entry.channel));
        }
    }
    return true;
}

void RaceStore::invalidate(const QString& lapId, const QString& entryId)
{
    update([&](Race& race) { race.invalidate(lapId, entryId); });
}

void RaceStore::penalize(const QString& entryId)
{
    update([&](Race& race) { race.penalize(entryId); });
}

void RaceStore::resolve(const QString& incidentId)
{
    update([&](Race& race) { race.resolve(incidentId); });
}

// ---- the heartbeat ----------------------------------------------------------------------

void RaceStore::heartbeat()
{
    const bool live = m_document.library.current && isLive(m_document.library.current->phase);
    // With no countdown, no pending action and no live race, a beat ends here without notifying
    // anyone.
    if (!m_countdownEnd && !m_track.pending() && !live)
        return;
    // One reading serves the whole beat: countdown, tick and checkpoint use m_now, so they agree
    // on the time.
    m_now = raceTime();
    // An action that runs out changes what the track control shows.
    const Concerns concerns = m_track.pending() ? Concerns(Concern::heartbeat) | Concern::link : Concern::heartbeat;
    // The concerns are settled before this call, because expiry may empty the pending action and
    // the change would then not be announced as one of the link.
    expireTrackAction();
    if (m_countdownEnd)
        runCountdown();
    // Asked again instead of using live, since the countdown may just have started the race; its
    // first tick then falls in the same beat.
    if (m_document.library.current && isLive(m_document.library.current->phase))
        runRace();
    notify(concerns);
}

void RaceStore::runCountdown()
{
    if (!m_countdownEnd)
        return;
    // Rounding up keeps a number until its second is over: 2.1 seconds left gives 3, 0.4 gives 1,
    // and only at zero or below does the start follow.
    const std::int64_t seconds = std::chrono::ceil<std::chrono::seconds>(*m_countdownEnd - m_now).count();
    if (seconds > 0) {
        if (seconds != m_countdownSeconds) {
            m_countdownSeconds = seconds;
            playSignal(RaceSignal::beep);
        }
        return;
    }
    // Cleared before anything can return, so the next beat does not run the same countdown out a
    // second time.
    m_countdownEnd.reset();
    const std::optional<Race>& race = m_document.library.current;
    // A Control Unit race whose link went down during the countdown is not started.
    if (race && race->source == TimingSource::controlUnit && !m_linked)
        return;
    // The race starts at the time of this beat, which may lie slightly after the planned end of
    // the countdown.
    const Instant now = m_now;
    update([&](Race& current) { current.start(now); });
    if (m_document.library.current && isLive(m_document.library.current->phase))
        playSignal(RaceSignal::go);
}

void RaceStore::runRace()
{
    if (!m_document.library.current)
        return;
    const Instant now = m_now;
    // A full copy, because the update below changes the stored race. simulate() works from the
    // state before the tick, even if the tick ended the race.
    const Race before = *m_document.library.current;
    update([&](Race& race) { race.tick(now); });
    if (m_document.library.current && isLive(m_document.library.current->phase))
        checkpoint();
    if (before.source == TimingSource::simulation)
        simulate(before);
}

void RaceStore::checkpoint()
{
    const Instant now = m_now;
    // A running race is written at least every few seconds, so that one interrupted by
    // the end of the app resumes from a recent observation.
    if (m_document.library.current && (!m_lastCheckpointAt || now - *m_lastCheckpointAt >= checkpointInterval)) {
        Race race = m_document.library.current->copy();
        race.checkpoint(now);
        // The time is noted only after a successful write. A failed one is therefore tried again
        // on the next beat instead of after a whole interval.
        if (setRace(std::move(race)))
            m_lastCheckpointAt = now;
    }
}

} // namespace korvelin
