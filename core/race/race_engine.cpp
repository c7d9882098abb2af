// The race engine: phases, race clock, standings, and the laps made from what the track
// reports. Stored races and online rosters may hold any numbers, so every sum and
// difference of stored values saturates instead of overflowing.

#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"

#include <QHash>
#include <QSet>
#include <QtNumeric>

#include <algorithm>
#include <limits>

namespace korvelin {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int64Min = std::numeric_limits<std::int64_t>::min();
// Bounds the open period in elapsed(): a clock that jumped far ahead adds at most this much, and
// the 500 added there for rounding cannot overflow.
constexpr std::int64_t maxRunMicros = 31'536'000LL * 1'000'000; // one year

// An overflow takes the end of the range that matches the sign, so a huge stored time limit stays
// out of reach instead of wrapping to a negative one that tick() would see as passed.
std::int64_t millisOfSeconds(std::int64_t seconds)
{
    std::int64_t result = 0;
    if (qMulOverflow(seconds, std::int64_t {1000}, &result))
        return seconds > 0 ? int64Max : int64Min;
    return result;
}

// These four values describe one unfinished lap and go together. With previousCrossing empty, the
// next finish-line crossing starts timing and completes no lap.
void clearLapInProgress(RaceEntry& entry)
{
    entry.previousCrossing.reset();
    entry.lapStartedAt.reset();
    entry.sectorTimestamps.reset();
    entry.checkLaneSpeed.reset();
}

// Gives the first item with the id, or end(). Pass a const list for a pure lookup: a non-const
// begin() detaches a QList that shares its data, which copies it.
template <class List>
auto findById(List& list, const QString& id) -> decltype(list.begin())
{
    return std::find_if(list.begin(), list.end(), [&](const auto& item) { return item.id == id; });
}

std::optional<std::int64_t> timestampOf(const SectorTimestamps& timestamps, std::int64_t sensor)
{
    for (const auto& [recorded, timestamp] : timestamps) {
        if (recorded == sensor)
            return timestamp;
    }
    return std::nullopt;
}

// Sector times from the previous crossing over the check lanes to this crossing; none
// unless the check lanes start at sensor 2 and every sector took time.
std::optional<QList<SectorSplit>> sectorsOf(std::int64_t previous, const SectorTimestamps& sorted,
                                            std::int64_t timestamp)
{
    // Sensor 2 alone gives two sectors and a second check lane gives three; a lap that missed
    // sensor 2 gets none.
    if (sorted.isEmpty() || sorted.first().first != 2 || sorted.size() > 2)
        return std::nullopt;
    // Example: previous 1000, sensor 2 at 4000, sensor 3 at 6500 and the crossing at 9000 give
    // sectors of 3000, 2500 and 2500 ms, which add up to the lap of 8000 ms.
    QList<std::int64_t> points {previous};
    for (const auto& pair : sorted)
        points.append(pair.second);
    points.append(timestamp);
    QList<SectorSplit> sectors;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const std::int64_t millis = saturatingSub(points.at(i), points.at(i - 1));
        if (millis <= 0)
            return std::nullopt;
        // The loop starts at 1, so i is both the index of the sector's end point and its position
        // in the lap counted from 1.
        sectors.append(SectorSplit {i, millis});
    }
    return sectors;
}

// Whether two entries write the same JSON. Entries that share their lap list are
// compared without it, so a roster check on a long race does not write every lap.
bool sameEntry(const RaceEntry& a, const RaceEntry& b)
{
    if (!a.laps.list().isSharedWith(b.laps.list()))
        return jsonEquals(a.toJson(), b.toJson());
    // Shared lists hold the same laps, so the rest of the entry decides. The laps are cleared on
    // copies, which leaves a and b untouched.
    RaceEntry withoutLapsA = a;
    RaceEntry withoutLapsB = b;
    withoutLapsA.laps.clear();
    withoutLapsB.laps.clear();
    return jsonEquals(withoutLapsA.toJson(), withoutLapsB.toJson());
}

// Position counts: the same entries in another order are a difference, so a reordered roster is
// taken over as a change.
bool sameEntries(const QList<RaceEntry>& a, const QList<RaceEntry>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (!sameEntry(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// An entry that changed cars keeps on its laps the car and setup they were driven with.
void stampLapsWithCar(RaceEntry& entry)
{
    // Works on a plain list and builds a new LapList from it, because LapList offers no write
    // access to its laps that would bypass its cached figures.
    QList<Lap> laps = entry.laps.list();
    for (Lap& lap : laps) {
        // A lap that already names its car keeps it, so laps from before an earlier car change are
        // not restamped.
        if (!lap.carName) {
            lap.carID = entry.carID;
            lap.carName = entry.carName;
        }
        // The entry's setup belongs to its present car, so laps driven with another car do not get
        // its id.
        if (lap.carID == entry.carID && !lap.setupID && entry.setup)
            lap.setupID = entry.setup->id;
    }
    entry.laps = LapList(std::move(laps));
}

} // namespace

// A sum can overflow only when both numbers have the same sign, so the sign of b tells which end
// was passed.
std::int64_t saturatingAdd(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (qAddOverflow(a, b, &result))
        return b > 0 ? int64Max : int64Min;
    return result;
}

// Subtracting a negative number can only pass the upper end and a positive one only the lower: 0
// minus int64Min gives int64Max.
std::int64_t saturatingSub(std::int64_t a, std::int64_t b)
{
    std::int64_t result = 0;
    if (qSubOverflow(a, b, &result))
        return b < 0 ? int64Max : int64Min;
    return result;
}

// ---- helpers -------------------------------------------------------------------------

void Race::bump()
{
    revision = saturatingAdd(revision, 1);
}

// Called when the clock stops, so that no lap is measured across a pause or the end of the race,
// for the ghost cars as well.
void Race::clearCrossings()
{
    lastGhostTimestamp.reset();
    for (RaceEntry& entry : entries)
        clearLapInProgress(entry);
}

bool Race::allFinished() const
{
    // The empty check matters because all_of is true for an empty list, which would end a free
    // practice as soon as its roster was empty.
    return !entries.isEmpty()
        && std::all_of(entries.begin(), entries.end(), [](const RaceEntry& entry) { return entry.finished; });
}

// Returns the first match if stored entries share a channel. The pointer leads into entries and
// must not be used after the list is replaced or resized.
RaceEntry* Race::entryOnChannel(std::int64_t channel)
{
    const auto it =
        std::find_if(entries.begin(), entries.end(), [&](const RaceEntry& entry) { return entry.channel == channel; });
    return it == entries.end() ? nullptr : &*it;
}

// ---- clock and phases -------------------------------------------------------------------

std::int64_t Race::elapsed(Instant now) const
{
    if (!activeSince)
        return accumulated;
    // Whole microseconds, so the rounding to ms is exact: halves away from zero.
    const std::int64_t micros = std::clamp<std::int64_t>((now - *activeSince).count(), 0, maxRunMicros);
    // The clamp has already turned a clock set back into 0, so adding 500 rounds correctly: 1499
    // microseconds become 1 ms and 1500 become 2 ms.
    return saturatingAdd(accumulated, (micros + 500) / 1000);
}

bool Race::start(Instant now, const std::optional<QList<std::optional<std::int64_t>>>& initialFuel,
                 std::optional<std::int64_t> initialPitMask)
{
    if (phase != RacePhase::staging || entries.isEmpty())
        return false;
    activeSince = now;
    lastObservation = now;
    phase = RacePhase::running;
    for (RaceEntry& entry : entries) {
        // Only the Control Unit's eight controllers have a reading.
        const bool onUnit = entry.channel >= 1 && entry.channel <= 8;
        // Used below only together with onUnit, which keeps the index and the shift within 0..7.
        const auto index = static_cast<qsizetype>(entry.channel - 1);
        if (source == TimingSource::simulation)
            entry.fuel = 100;
        else if (initialFuel && onUnit && index < initialFuel->size())
            entry.fuel = initialFuel->at(index);
        else
            entry.fuel.reset();
        // Bit 0 stands for channel 1: a mask of 5 (binary 101) puts channels 1 and 3 in the pit.
        if (initialPitMask && onUnit)
            entry.inPit = ((*initialPitMask >> index) & 1) != 0;
        else
            entry.inPit.reset();
    }
    bump();
    return true;
}

// Works in two steps, first reaching the time limit and then ending the race. A very late call can
// do both at once.
void Race::tick(Instant now)
{
    if (!isLive(phase))
        return;
    const std::int64_t e = elapsed(now);
    std::optional<std::int64_t> limitSeconds;
    if (mode == RaceMode::timed)
        limitSeconds = target;
    else if (mode == RaceMode::practice)
        limitSeconds = qualifyingDuration;
    // The closing phase counts from the limit, not from the late moment it was noticed. With a
    // target of 60 s and a tick at 60,250 ms, closingElapsed is 60,000 and the race ends from
    // 90,000 ms on.
    if (limitSeconds && phase == RacePhase::running) {
        const std::int64_t limit = millisOfSeconds(*limitSeconds);
        if (e >= limit) {
            phase = RacePhase::finishing;
            closingElapsed = limit;
            bump();
        }
    }
    // crossing() already ends a free practice when its last entry finishes; this also catches a
    // roster change that removed the last unfinished entry.
    const bool freePracticeDone = mode == RaceMode::practice && !qualifyingDuration && allFinished();
    // Both values are race time, so a pause does not use up the 30 seconds.
    const bool closingOver = closingElapsed && saturatingSub(e, *closingElapsed) >= closingMillis;
    if (freePracticeDone || closingOver)
        finish(now);
}

// A race in staging can only be cancelled. A paused race can be finished too, and its time then
// stays as pause() left it.
void Race::finish(Instant now, bool cancelled)
{
    if (hasEnded(phase) || (phase == RacePhase::staging && !cancelled))
        return;
    // Must come before activeSince is reset, since elapsed() would otherwise leave out the open
    // period.
    accumulated = elapsed(now);
    activeSince.reset();
    phase = cancelled ? RacePhase::cancelled : RacePhase::finished;
    lastObservation.reset();
    clearCrossings();
    bump();
}

bool Race::pause(Instant now, bool renew)
{
    // Renewing replaces the token of a pause already in force and leaves race time and resumePhase
    // alone.
    if (phase == RacePhase::paused && renew) {
        pauseToken = newId();
        bump();
        return true;
    }
    if (!isLive(phase))
        return false;
    accumulated = elapsed(now);
    activeSince.reset();
    // Kept before phase is overwritten, so a race paused in its closing phase returns to finishing
    // and not to running.
    resumePhase = phase;
    phase = RacePhase::paused;
    pauseToken = newId();
    clearCrossings();
    bump();
    return true;
}

bool Race::resume(Instant now)
{
    if (phase != RacePhase::paused)
        return false;
    // Opens a new period on top of accumulated, so the time spent paused never enters the race
    // time.
    activeSince = now;
    lastObservation = now;
    phase = resumePhase;
    pauseToken.reset();
    bump();
    return true;
}

void Race::recover(Instant now)
{
    if (!isLive(phase))
        return;
    // Example: a period opened at 12:00, last observed at 12:05 and recovered at 12:20 adds 5
    // minutes, not 20. Without an observation the open period counts as zero.
    pause(lastObservation.value_or(activeSince.value_or(now)));
    // Comes after the pause, which is allowed because incident() accepts a paused race, and
    // carries the time of recovery rather than that of the pause.
    incident(now, QStringLiteral("Aufzeichnung nach unerwartetem Ende prüfen"));
}

void Race::checkpoint(Instant now)
{
    if (!isLive(phase))
        return;
    // Moves forward the instant recover() falls back to; the time since the last observation is
    // what an unexpected end costs.
    lastObservation = now;
    bump();
}

// Has no phase check, so a trace can still be stored after the race has ended.
void Race::checkpointBluetooth(QString trace)
{
    bluetoothTrace = std::move(trace);
    bump();
}

// ---- incidents, penalties, invalid laps -------------------------------------------------

bool Race::incident(Instant at, QString message, std::optional<QString> entry, std::optional<QString> id,
                    std::optional<QString> chaosBy)
{
    // An id from the caller makes repeated reports harmless, since the second one is refused below
    // as already present.
    QString incidentId = id ? std::move(*id) : newId();
    if (!isUnderWay(phase))
        return false;
    if (findById(std::as_const(incidents), incidentId) != incidents.cend())
        return false;
    // An entry that has departed is no longer in entries, so an incident naming it is refused.
    if (entry && findById(std::as_const(entries), *entry) == entries.cend())
        return false;
    incidents.append(
        RaceIncident(std::move(incidentId), std::move(entry), at, std::move(message), false, std::move(chaosBy)));
    bump();
    return true;
}

void Race::resolve(const QString& incidentId)
{
    const auto it = findById(incidents, incidentId);
    if (it == incidents.end() || it->resolved)
        return;
    it->resolved = true;
    bump();
}

// Allowed in every phase, so the ranking can still be corrected after the end. Penalties add up:
// three calls make 15,000 ms.
void Race::penalize(const QString& entryId)
{
    const auto it = findById(entries, entryId);
    if (it == entries.end())
        return;
    it->penaltyMillis = saturatingAdd(it->penaltyMillis, penaltyStepMillis);
    bump();
}

void Race::invalidate(const QString& lapId, const QString& entryId)
{
    const auto entry = findById(entries, entryId);
    if (entry == entries.end())
        return;
    const QList<Lap>& laps = entry->laps.list();
    const auto lap = findById(laps, lapId);
    if (lap == laps.end() || !lap->valid)
        return;
    // The index is worked out before the call, as setValid() may detach the list and leave the
    // iterators stale. Going through LapList also updates the count, sum and best lap that
    // standings() reads.
    entry->laps.setValid(lap - laps.begin(), false);
    bump();
}

// ---- standings ----------------------------------------------------------------------------

QList<RaceEntry> Race::standings() const
{
    // The copy shares its data with entries until the sort, so the race's own order is untouched.
    QList<RaceEntry> ranked = entries;
    const bool practice = mode == RaceMode::practice;
    // Figures the cached lap list holds, so ranking costs the same at any race length.
    const auto key = [practice](const RaceEntry& entry) {
        // Practice ranks by best valid lap plus penalties: a best of 8000 ms with one penalty
        // counts as 13,000 and falls behind a clean 12,000.
        if (practice) {
            const auto best = entry.best();
            return best ? saturatingAdd(*best, entry.penaltyMillis) : noLapsKey;
        }
        // Otherwise the key is the race time at the last valid lap, so of two entries with equal
        // lap counts the one that got there first leads.
        const Lap* last = entry.laps.lastValid();
        return last ? saturatingAdd(last->elapsed, entry.penaltyMillis) : noLapsKey;
    };
    std::stable_sort(ranked.begin(), ranked.end(), [&](const RaceEntry& a, const RaceEntry& b) {
        if (!practice && a.count() != b.count())
            return a.count() > b.count();
        const std::int64_t keyA = key(a);
        const std::int64_t keyB = key(b);
        if (keyA != keyB)
            return keyA < keyB;
        // Settles ties, including entries that both have noLapsKey, so the ranking does not depend
        // on the order of the roster.
        return a.channel < b.channel;
    });
    return ranked;
}

// ---- crossings, sectors, fuel, ghost cars -------------------------------------------------

std::optional<Lap> Race::crossing(std::int64_t channel, std::int64_t timestamp, Instant now)
{
    // Runs first so that a limit already reached puts the race into finishing before this crossing
    // counts; the lap completed here then flags the entry as finished.
    tick(now);
    if (!isLive(phase) || timestamp < 0)
        return std::nullopt;
    RaceEntry* entry = entryOnChannel(channel);
    // Only a known level of 0 blocks the car; an entry without a fuel reading goes on counting
    // laps.
    if (!entry || entry->finished || (source == TimingSource::controlUnit && entry->fuel == 0))
        return std::nullopt;
    const std::int64_t e = elapsed(now);

    // Starts a lap at this crossing without completing one: on the first crossing, and after a gap
    // too long for a lap.
    const auto restartTiming = [&] {
        entry->previousCrossing = timestamp;
        entry->lapStartedAt = e;
        entry->sectorTimestamps.reset();
        lastObservation = now;
        bump();
    };
    if (!entry->previousCrossing) {
        restartTiming();
        return std::nullopt;
    }
    const std::int64_t previous = *entry->previousCrossing;
    const std::int64_t millis = saturatingSub(timestamp, previous);
    // previousCrossing stays as it was, so a double trigger costs nothing: crossings at 10,000,
    // 10,120 and 18,500 give one lap of 8500 ms. A timestamp that runs backwards gives a negative
    // difference and is dropped here too.
    if (millis < minLapMillis)
        return std::nullopt;
    if (millis > maxLapMillis) {
        entry->checkLaneSpeed.reset();
        restartTiming();
        return std::nullopt;
    }

    entry->previousCrossing = timestamp;
    entry->lapStartedAt = e;
    SectorTimestamps sorted = entry->sectorTimestamps.value_or(SectorTimestamps());
    // Passages are stored as they arrive; sectorsOf() and the speed check below expect them by
    // sensor number.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    entry->sectorTimestamps.reset();
    // The speed stays on the entry only if this lap passed sensor 2, sensor 3 and the line in that
    // order; otherwise a value from an earlier lap would live on.
    const bool speedMeasured = !sorted.isEmpty() && sorted.first().first == 2 && sorted.last().first == 3
        && sorted.first().second < sorted.last().second && sorted.last().second < timestamp;
    if (!speedMeasured)
        entry->checkLaneSpeed.reset();

    // The lap length comes from the timing source's timestamps and the race time from the race
    // clock. Car and setup are written into the lap, so a later change of car does not alter it.
    Lap lap(e, millis, now, entry->carID, entry->carName, std::nullopt, sectorsOf(previous, sorted, timestamp),
            entry->setup ? std::optional<QString>(entry->setup->id) : std::nullopt);
    lastObservation = now;
    entry->laps.append(lap);
    const qsizetype validLaps = entry->count();

    // Simulated tank: 92 after the first valid lap, 12 after the eleventh, and 100 again after the
    // twelfth.
    if (source == TimingSource::simulation)
        entry->fuel = 100 - 8 * (validLaps % 12);
    // In free practice the target applies to each entry by itself, and the race runs on for the
    // others.
    if (mode == RaceMode::practice && !qualifyingDuration && validLaps >= target) {
        entry->finished = true;
        if (allFinished())
            finish(now);
    }
    // Must stand before the next block, so that the entry that reached the target is flagged with
    // this same lap. The test for running keeps closingElapsed at the first one to get there.
    if (mode == RaceMode::laps && phase == RacePhase::running && validLaps >= target) {
        phase = RacePhase::finishing;
        closingElapsed = e;
    }
    // While the race is closing, each entry's next completed lap is its last, even if it is short
    // of the target. The returned lap is a copy, so the clearing in finish() does not touch it.
    if (phase == RacePhase::finishing) {
        entry->finished = true;
        if (allFinished())
            finish(now);
    }
    bump();
    return lap;
}

void Race::sector(std::int64_t channel, std::int64_t sensor, std::int64_t timestamp)
{
    if (!isLive(phase) || (sensor != 2 && sensor != 3))
        return;
    RaceEntry* entry = entryOnChannel(channel);
    if (!entry || entry->finished || !entry->previousCrossing)
        return;
    const std::int64_t previous = *entry->previousCrossing;
    // The passage must lie after the last crossing and within the longest lap, otherwise it
    // belongs to no lap in progress.
    if (!(previous < timestamp && saturatingSub(timestamp, previous) < maxLapMillis))
        return;
    SectorTimestamps timestamps = entry->sectorTimestamps.value_or(SectorTimestamps());
    // The first passage of a sensor in a lap counts; later ones are ignored until the next
    // crossing clears the list.
    if (timestampOf(timestamps, sensor))
        return;
    timestamps.append({sensor, timestamp});

    if (source == TimingSource::controlUnit && track.plan) {
        const auto t2 = timestampOf(timestamps, 2);
        const auto t3 = timestampOf(timestamps, 3);
        // Metres per millisecond times 3600 is km/h: 1.5 m in 500 ms gives 10.8. Demanding t2
        // before t3 also rules out a division by zero.
        if (t2 && t3 && *t2 < *t3) {
            if (const auto meters = track.plan->checkLaneDistance())
                entry->checkLaneSpeed = *meters * 3600.0 / static_cast<double>(saturatingSub(*t3, *t2));
        }
    }
    entry->sectorTimestamps = std::move(timestamps);
    bump();
}

void Race::updateFuel(std::int64_t channel, std::optional<std::int64_t> level, std::optional<bool> inPit)
{
    if (hasEnded(phase))
        return;
    RaceEntry* entry = entryOnChannel(channel);
    if (!entry)
        return;
    std::optional<std::int64_t> fuel;
    if (level)
        fuel = std::clamp<std::int64_t>(*level, 0, 100);
    // Compared after clamping, so levels of 100 and 120 are the same reading and add no revision.
    if (fuel == entry->fuel && inPit == entry->inPit)
        return;
    // A car that ran dry starts its next lap afresh.
    if (source == TimingSource::controlUnit && fuel == 0 && entry->fuel != 0)
        clearLapInProgress(*entry);
    // Stored after the test for running dry, which needs the old level to notice the change to 0.
    entry->fuel = fuel;
    // A call without a pit state clears the one held before; it does not mean unchanged.
    entry->inPit = inPit;
    bump();
}

void Race::recordGhostCrossing(std::int64_t timestamp)
{
    // The same timestamp twice in a row is one crossing reported again.
    if (!isLive(phase) || !ghostCars || ghostCars->isEmpty() || lastGhostTimestamp == timestamp)
        return;
    // Ghost cars share one address: laps can only be told apart with a single car.
    if (ghostCars->size() == 1 && lastGhostTimestamp && *lastGhostTimestamp < timestamp) {
        // Example with one car: crossings at 1000, 6000 and 10,500 count as three crossings and
        // two laps, with 4500 ms as both last and best lap.
        const std::int64_t lap = saturatingSub(timestamp, *lastGhostTimestamp);
        ghost.lapCount = saturatingAdd(ghost.lapCount.value_or(0), 1);
        ghost.lastLap = lap;
        ghost.bestLap = ghost.bestLap ? std::min(*ghost.bestLap, lap) : lap;
    }
    // Moved on even when no lap was counted, so the next lap is measured from the latest crossing.
    lastGhostTimestamp = timestamp;
    ghost.crossings = saturatingAdd(ghost.crossings.value_or(0), 1);
    bump();
}

// ---- roster -------------------------------------------------------------------------------

namespace {

// The held entry updated from its line in the roster: a new car keeps the old laps
// stamped with the old car and its setup among the previous ones; a new car or
// channel starts the lap afresh.
RaceEntry mergedEntry(const RaceEntry& held, const RaceEntry& listed, RacePhase phase)
{
    // Starting from the held entry keeps its laps, penalties and finished flag; the roster decides
    // only driver, channel, car and, in part, setup.
    RaceEntry entry = held.copy();
    const bool carChanged = entry.carID != listed.carID;
    if (carChanged) {
        // Must run before the car and setup below are replaced, because it reads the old ones from
        // the entry.
        stampLapsWithCar(entry);
        // A setup is worth keeping only if laps were driven with it, and it is listed once per id.
        if (entry.setup && !entry.laps.isEmpty()) {
            if (!entry.previousSetups)
                entry.previousSetups = QList<Setup>();
            if (findById(*entry.previousSetups, entry.setup->id) == entry.previousSetups->end())
                entry.previousSetups->append(*entry.setup);
        }
        entry.setup = listed.setup ? std::optional<Setup>(listed.setup->copy()) : std::nullopt;
    }
    if (carChanged || entry.channel != listed.channel) {
        clearLapInProgress(entry);
        // The old readings belong to another car or controller, so they stay empty until the next
        // updateFuel().
        entry.fuel.reset();
        entry.inPit.reset();
    }
    entry.driver = listed.driver.copy();
    entry.channel = listed.channel;
    entry.carID = listed.carID;
    entry.carName = listed.carName;
    // With the same car, a new setup is taken only before the start or before the first lap; after
    // that the entry keeps the setup its laps refer to.
    if (!carChanged && (phase == RacePhase::staging || entry.laps.isEmpty()) && listed.setup)
        entry.setup = listed.setup->copy();
    return entry;
}

} // namespace

bool Race::mergeRoster(const QList<RaceEntry>& roster)
{
    QHash<QString, qsizetype> indexById;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (!indexById.contains(entries.at(i).id)) // the first entry of an id counts
            indexById.insert(entries.at(i).id, i);
    }
    QSet<QString> rosterIds;

    QList<RaceEntry> merged;
    merged.reserve(roster.size());
    for (const RaceEntry& listed : roster) {
        rosterIds.insert(listed.id);
        const auto found = indexById.constFind(listed.id);
        // The roster decides order and membership: known ids are merged with what the race holds,
        // unknown ones join as listed.
        merged.append(found == indexById.cend() ? listed.copy() : mergedEntry(entries.at(*found), listed, phase));
    }

    // Nothing in the race has been touched up to here, so an unchanged roster adds no revision.
    if (sameEntries(merged, entries))
        return false;
    // Once the race has left staging, entries missing from the roster are kept with their laps,
    // and csv() lists them after the standings. In staging they are simply dropped.
    if (phase != RacePhase::staging) {
        for (const RaceEntry& entry : std::as_const(entries)) {
            if (rosterIds.contains(entry.id))
                continue;
            if (!departedEntries)
                departedEntries = QList<RaceEntry>();
            departedEntries->append(entry);
        }
    }
    // Must follow the loop above, which still reads the old entries.
    entries = std::move(merged);
    bump();
    return true;
}

// Takes the list as given, without the channel filter of the constructor, and counts as a change
// even if the entries are the same.
void Race::replaceStagingEntries(QList<RaceEntry> newEntries)
{
    if (phase != RacePhase::staging)
        return;
    entries = std::move(newEntries);
    bump();
}

} // namespace korvelin
