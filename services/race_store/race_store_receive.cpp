// What the Control Unit reports: crossings become laps, sectors and ghost laps, statuses
// carry fuel, pit flags and the start light, and a lost link pauses the race.
#include "services/race_store/race_store.h"

#include <algorithm>

namespace korvelin {

namespace {

// Crossings with this address go to the ghost cars and need no entry of their own.
constexpr int ghostAddress = 7;

std::optional<QList<std::optional<std::int64_t>>> tankLevels(const CarreraStatus& status)
{
    // An empty result means that the status carried no tank values at all, which differs from a
    // list whose single levels are missing.
    if (!status.fuel)
        return std::nullopt;
    QList<std::optional<std::int64_t>> levels;
    // A missing level keeps its place as an empty element. Levels 7, none, 4 stay a list of three,
    // so the positions still match those of the status.
    for (const std::optional<int>& level : *status.fuel)
        levels.append(level ? std::optional<std::int64_t>(*level) : std::nullopt);
    return levels;
}

std::optional<std::int64_t> pitMaskOf(const CarreraStatus& status)
{
    // A mask of 0 stays a reported value of 0; only a missing mask becomes empty.
    return status.pitMask ? std::optional<std::int64_t>(*status.pitMask) : std::nullopt;
}

const RaceEntry* entryOn(const Race& race, std::int64_t channel)
{
    // The first entry on the channel wins. The pointer leads into the entries of the given race
    // and must not be used once that list has changed.
    const auto found = std::find_if(race.entries.cbegin(), race.entries.cend(),
                                    [&](const RaceEntry& entry) { return entry.channel == channel; });
    return found == race.entries.cend() ? nullptr : &*found;
}

} // namespace

void RaceStore::receive(const CarreraPacket& packet)
{
    if (const CarreraStatus* status = packet.status())
        receiveStatus(*status);
    else if (const CarreraCrossing* crossing = packet.crossing())
        receiveCrossing(*crossing);
}

void RaceStore::receiveStatus(const CarreraStatus& status)
{
    // The hint is worked out anew for each status, so it disappears by itself once the cause is
    // gone. A switched-off fuel mode is named first, since missing values say little about the
    // adapter in that case.
    std::optional<QString> hint;
    if (!status.fuelMode)
        hint = QStringLiteral("Tankfunktion an der Control Unit auf ON oder REAL stellen.");
    else if (!status.fuel && !status.pitMask)
        hint = QStringLiteral("Kein Tankwert: Die Control Unit erkennt keinen Pit-Stop-Adapter.");
    // Compared before the move below, which overwrites the old hint. Without this check each
    // status would notify, even with nothing new to show.
    const bool hintChanged = hint != m_fuelHint;
    m_fuelHint = std::move(hint);

    // The light is handled before the fuel, because it can start, resume or pause the race. The
    // fuel readings below are then compared with the race in its new state.
    observeTrack(status);
    if (hintChanged)
        notify(Concern::link);

    const std::optional<Race>& race = m_document.library.current;
    if (!race || race->source != TimingSource::controlUnit || hasEnded(race->phase))
        return;
    struct Reading {
        std::int64_t channel;
        std::optional<std::int64_t> level;
        std::optional<bool> inPit;
    };
    // Only entries whose fuel or pit state differs from the stored one are collected. A status
    // that repeats the same values ends without an update.
    QList<Reading> readings;
    for (const RaceEntry& entry : race->entries) {
        Reading reading {entry.channel, std::nullopt, std::nullopt};
        // Channels outside 1..8 (a stored race may hold any) get no reading.
        if (entry.channel >= 1 && entry.channel <= 8) {
            const int channel = static_cast<int>(entry.channel);
            if (const std::optional<int> level = status.fuelLevel(channel))
                reading.level = *level;
            reading.inPit = status.inPit(channel);
        }
        if (reading.level != entry.fuel || reading.inPit != entry.inPit)
            readings.append(reading);
    }
    if (readings.isEmpty())
        return;
    // The changes of all channels go into one update. An empty level or pit state is passed on
    // too, so a value the unit no longer reports is cleared.
    update([&](Race& current) {
        for (const Reading& reading : readings)
            current.updateFuel(reading.channel, reading.level, reading.inPit);
    });
}

void RaceStore::receiveCrossing(const CarreraCrossing& crossing)
{
    const std::optional<Race>& race = m_document.library.current;
    if (!race || race->source != TimingSource::controlUnit || !isLive(race->phase))
        return;
    const int address = crossing.address;
    const RaceEntry* entry = entryOn(*race, address);
    // The ghost address is checked first and needs a race with ghost cars. Any other address must
    // belong to an entry that has not finished.
    if (address == ghostAddress) {
        if (!race->ghostCars || race->ghostCars->isEmpty())
            return;
    } else if (!entry || entry->finished) {
        return;
    }
    const Instant now = raceTime();

    // Sensor 1 closes and opens laps. Crossings from other sensors fall through to receiveSector.
    if (crossing.sensor == 1) {
        // The lookup creates a clock if the address has none, which is how timing begins again
        // after m_clocks was cleared or a channel was erased.
        CounterClock& clock = m_clocks[address];
        const std::optional<std::int64_t> timestamp = clock.time(crossing.time);
        if (timestamp) {
            if (address == ghostAddress)
                update([&](Race& current) { current.recordGhostCrossing(*timestamp); });
            else
                record(address, *timestamp, now);
            return;
        }
        // A crossing without a usable timestamp is dropped. Backward counts of 1 and 2 are
        // tolerated as single bad readings; at 3 the race is paused.
        if (clock.backwardCount() < 3)
            return;
        // A timer that keeps running backwards cannot be timed against: stop and check.
        m_clocks.clear();
        // Clearing the map has destroyed the object behind clock, so it must not be used from here
        // on. The incident is added only if the pause took effect.
        update([&](Race& current) {
            if (current.pause(now))
                current.incident(now,
                                 QStringLiteral("Die Bahn meldete einen früheren Zeitstempel. "
                                                "Prüfe die Bahn und setze das Rennen fort."));
        });
        brakeTrackIfEnabled(true);
        return;
    }

    // No update has run on this path, so the race reference and the entry pointer still match the
    // stored race.
    receiveSector(crossing, *race, entry);
}

void RaceStore::receiveSector(const CarreraCrossing& crossing, const Race& race, const RaceEntry* entry)
{
    const int address = crossing.address;
    if (crossing.sensor != 2 && crossing.sensor != 3)
        return;
    // Without a first crossing at the start line there is no lap start to measure the sector from.
    if (address == ghostAddress || !entry || !entry->previousCrossing)
        return;
    const qsizetype checkLanes = race.track.plan ? race.track.plan->checkLanes().size() : 0;
    // Sensor 2 needs one check lane and sensor 3 needs two. With one lane the limit is 2 and
    // sensor 3 is ignored; without a track plan it is 1 and both are ignored.
    if (crossing.sensor > checkLanes + 1)
        return;
    // The check lanes report the same 32-bit timer; it is read relative to the lap's start.
    const std::int64_t previous = *entry->previousCrossing;
    // Unsigned subtraction survives the wrap of the timer. With the lap started at 0xFFFFFF00 and
    // a reading of 0x00000100, the difference is 0x200, or 512.
    const std::uint32_t difference = crossing.time - static_cast<std::uint32_t>(previous);
    // Zero means no time has passed since the lap began. A difference in the upper half of the
    // range is taken as a reading from before the lap's start and dropped.
    if (difference < 1 || difference > 0x7fff'ffffU)
        return;
    // Puts the reading on the 64-bit scale of the lap: 4294967040 plus 512 gives 4294967552,
    // beyond what the 32-bit timer can show. At the limit the sum stays at the maximum instead of
    // overflowing.
    const std::int64_t timestamp = saturatingAdd(previous, difference);
    const int sensor = crossing.sensor;
    update([&](Race& current) { current.sector(address, sensor, timestamp); });
}

void RaceStore::record(std::int64_t channel, std::int64_t timestamp, Instant now)
{
    if (!m_document.library.current)
        return;
    std::optional<std::int64_t> best;
    // The best lap of the whole field is found before the crossing is recorded; afterwards the new
    // lap would be compared with itself.
    for (const RaceEntry& entry : m_document.library.current->entries) {
        if (const std::optional<std::int64_t> own = entry.best(); own && (!best || *own < *best))
            best = own;
    }
    std::optional<Lap> lap;
    const bool committed = update([&](Race& race) { lap = race.crossing(channel, timestamp, now); });
    // With a best of 8200, a lap of 8100 gives the signal and another 8200 does not. The first lap
    // of a race counts as best. A crossing that yields no lap, fails to be stored or ends the race
    // stays silent.
    if (committed && lap && m_document.library.current && !hasEnded(m_document.library.current->phase)
        && (!best || lap->millis < *best))
        playSignal(RaceSignal::best);
}

void RaceStore::observeTrack(const CarreraStatus& status)
{
    const CarreraLight light = CarreraLight::raw(status.light);
    // Copied before m_light is overwritten, because the transition needs both the old and the new
    // light.
    const std::optional<CarreraLight> previous = m_light;
    const Instant now = raceTime();
    m_lastStatusAt = now;
    // The text follows the light only when it changes. Otherwise each status would wipe out
    // messages set by a track action.
    if (previous != light) {
        m_light = light;
        m_trackControlText = QStringLiteral("CU · ") + light.label();
    }
    holdAfterLinkLoss(light);
    // While an alarm hold meets a released track, the status goes no further. The transition below
    // could otherwise take the released light as leave to resume the race.
    if (holdAfterAlarm(light)) {
        notify(Concern::link);
        return;
    }
    const std::optional<Race>& race = m_document.library.current;
    const TrackControl::Event event {
        .light = light,
        .previous = previous,
        .phase = race ? std::optional(race->phase) : std::nullopt,
        .controlUnitRace = race && race->source == TimingSource::controlUnit,
        .confirmed = m_track.confirmedBy(status),
    };
    // next() receives just the pending action and the event; the step it returns is carried out by
    // applyTrackStep.
    applyTrackStep(TrackControl::next(m_track.pending(), event), status, now);
}

void RaceStore::holdAfterLinkLoss(const CarreraLight& light)
{
    // After a link loss the cars may still be released: stop them as soon as we can.
    const std::optional<Race>& race = m_document.library.current;
    // The firmware version may arrive later than the first statuses. Until app control is there
    // the hold simply stays set and is tried again with the next status.
    if (!m_track.holdAfterLinkLoss() || !race || race->phase != RacePhase::paused || !appControl())
        return;
    if (light.is<LightStopped>()) {
        m_track.setHoldAfterLinkLoss(false);
    } else if (carsMayDrive(light)) {
        brakeTrackIfEnabled(true);
        // The hold ends only when a stop is really pending. If braking was not possible, the next
        // status tries again.
        if (m_track.pending() == TrackAction::stop)
            m_track.setHoldAfterLinkLoss(false);
    }
}

bool RaceStore::holdAfterAlarm(const CarreraLight& light)
{
    // An alarm cancelled a resume: the track stays stopped until a stop is under way.
    if (!m_track.holdAfterAlarm() || !carsMayDrive(light))
        return false;
    // Another pending action is not overridden; the hold stays set until a later status finds the
    // way free for a stop.
    if (!m_track.pending())
        brakeTrackIfEnabled(true);
    if (m_track.pending() == TrackAction::stop)
        m_track.setHoldAfterAlarm(false);
    return true;
}

void RaceStore::applyTrackStep(const TrackControl::Step& step, const CarreraStatus& status, Instant now)
{
    if (step.beep)
        playSignal(RaceSignal::beep);
    // Dropped before the text is set, so the message of the step is the one that remains.
    if (m_track.pending() && !step.next)
        dropTrackAction();
    if (step.text)
        m_trackControlText = *step.text;
    if (step.falseStart)
        playSignal(RaceSignal::falseStart);
    // The transition asks to go on only in a staging race, on the light just stored.
    if (step.continueStart && m_document.library.current && m_light) {
        // A copy, because continuing the start may change the stored race while this one is still
        // being read.
        const Race race = *m_document.library.current;
        continueNewStart(race, status, *m_light);
    }
    if (step.requestStart)
        requestTrack(TrackAction::start);

    switch (step.race) {
    case TrackControl::RaceMove::none:
        break;
    case TrackControl::RaceMove::startedAtUnit:
        // The race was started at the unit itself, so an app countdown still running must not
        // start it once more. The rest is the same as for a start from the app.
        m_countdownEnd.reset();
        [[fallthrough]];
    case TrackControl::RaceMove::start:
        // Timer values from before the start must not count, so the first crossing of each car
        // meets a new clock.
        m_clocks.clear();
        update([&](Race& race) { race.start(now, tankLevels(status), pitMaskOf(status)); });
        break;
    case TrackControl::RaceMove::resume:
        m_clocks.clear();
        update([&](Race& race) { race.resume(now); });
        break;
    case TrackControl::RaceMove::pause:
        // The incident is tied to a pause that took effect, so a race that was not running gets no
        // entry about a stopped track.
        update([&](Race& race) {
            if (race.pause(now))
                race.incident(now, QStringLiteral("Control Unit hat die Bahn angehalten"));
        });
        if (m_document.library.current && m_document.library.current->phase == RacePhase::paused)
            playSignal(RaceSignal::pause);
        break;
    }
    const bool moved = step.race == TrackControl::RaceMove::startedAtUnit || step.race == TrackControl::RaceMove::start
        || step.race == TrackControl::RaceMove::resume;
    if (moved && m_document.library.current && isLive(m_document.library.current->phase))
        playSignal(RaceSignal::go);
    if (step.notify)
        notify(Concern::link);
}

void RaceStore::trackStatus(const QString& text, bool linked)
{
    // Kept before it is overwritten. Only the change from linked to unlinked pauses the race, so
    // repeated reports of a missing link do not add further incidents.
    const bool wasLinked = m_linked;
    m_linkText = text;
    m_linked = linked;
    if (!linked) {
        // What the unit had reported no longer holds. With firmware and light emptied, app control
        // stays off until a new link reports them again.
        m_clocks.clear();
        m_firmware.reset();
        m_light.reset();
        m_lastStatusAt.reset();
        m_fuelHint.reset();
        dropTrackAction();
        m_automaticTrackControl = false;
        m_trackControlText = QStringLiteral("Bahnbetrieb vor Ort");
    } else {
        // A new link makes reconnect attempts with an older generation number end by themselves.
        m_track.nextGeneration();
    }

    const std::optional<Race>& race = m_document.library.current;
    if (wasLinked && !linked && race && race->source == TimingSource::controlUnit && isLive(race->phase)) {
        // The app can no longer stop the cars at this moment, so the wish is kept and
        // holdAfterLinkLoss carries it out after the link returns.
        m_track.setHoldAfterLinkLoss(true);
        m_countdownEnd.reset();
        const Instant now = raceTime();
        const Instant wallClock = m_platform.clock.now();
        // Tank and pit values are emptied because they would go stale without the link. Together
        // with pause and incident they form one update.
        update([&](Race& current) {
            for (std::int64_t channel = 1; channel <= 6; ++channel)
                current.updateFuel(channel, std::nullopt, std::nullopt);
            if (current.pause(now))
                current.incident(wallClock, QStringLiteral("Bahnverbindung verloren. Halte die Autos vor Ort an."));
        });
        // The number ties the coming attempts to this loss; a later link or loss raises it and
        // leaves them without effect.
        const std::int64_t generation = m_track.nextGeneration();
        // Not from inside the link's own callback: the first attempt follows at once.
        m_reconnectTimer = m_platform.timers.singleShot(std::chrono::microseconds(0),
                                                        [this, generation] { reconnect(generation, 0); });
    }
    notify(Concern::link);
}

void RaceStore::reconnect(std::int64_t generation, int attempt)
{
    // Attempts count from 0. With a limit of 3 the link is tried at 0, 1 and 2, and the call with
    // 3 gives up. Giving up also needs the current generation, so an old chain cannot cancel the
    // recovery of a newer one.
    if (attempt >= reconnectAttempts) {
        if (m_track.generation() != generation)
            return;
        m_link->cancelRecovery();
        m_trackControlText = QStringLiteral("Verbindung zur Bahn verloren · bitte erneut verbinden");
        notify(Concern::link);
        return;
    }
    // The attempts serve a paused race only. They end once it is resumed, stopped or dismissed, or
    // the link is back.
    if (m_track.generation() != generation || !m_document.library.current
        || m_document.library.current->phase != RacePhase::paused || m_linked)
        return;
    m_link->reconnectLast();
    // The next attempt is planned without waiting for the outcome of this one; if the link came
    // back meanwhile, the checks above end the chain.
    m_reconnectTimer = m_platform.timers.singleShot(
        reconnectSpacing, [this, generation, attempt] { reconnect(generation, attempt + 1); });
}

} // namespace korvelin
