/*
 * Holds the behaviour of the race records: a Race owns its entries, an entry its LapList, a lap
 * its sector splits, and they convert to JSON and back from the inside out. LapList keeps count,
 * sum, best time and last valid position up to date with every change, so that an entry's last lap
 * and average speed need no walk over the laps. Creating a Race clamps the target and filters the
 * entries, whereas reading one puts the stored values back untouched. Equality compares the
 * written JSON, so a member that toJson leaves out does not count.
 */
#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"

#include <QDebug>
#include <QHash>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <string>
#include <system_error>

namespace korvelin {

namespace {

// The index of the name is cast straight to the enumerator, so each names array must list the
// names in the order of its enumeration, counted from 0 without gaps.
template <class Enum, std::size_t N>
Enum readEnum(const Json& value, const std::array<std::string_view, N>& names, std::string_view enumName)
{
    return static_cast<Enum>(decodeEnumIndex(value, names, enumName));
}

// Serves both phase and resumePhase, which therefore accept the same names.
RacePhase readPhase(const Json& value)
{
    return readEnum<RacePhase>(value, racePhaseNames, "RacePhase");
}

// Joins type and value with a dot, as in RacePhase.running. The lengths are passed along because a
// string_view need not end in a null character.
template <class Enum, std::size_t N>
QString enumDebugText(std::string_view enumName, const std::array<std::string_view, N>& names, Enum value)
{
    const std::string_view name = names.at(static_cast<std::size_t>(value));
    return QString::fromLatin1(enumName.data(), static_cast<qsizetype>(enumName.size())) + QLatin1Char('.')
        + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// An unset list becomes a null value and an empty list an empty array, so the two stay distinct.
template <class T>
Json listJson(const std::optional<QList<T>>& list)
{
    return list ? toJsonList(*list) : Json();
}

// Member names are sensor numbers in strict decimal (as std::from_chars reads them:
// an optional minus, digits, nothing else).
std::int64_t readSensor(const std::string& key)
{
    std::int64_t sensor = 0;
    const char* const end = key.data() + key.size();
    const auto [stop, error] = std::from_chars(key.data(), end, sensor);
    // The range test has to come first, because the next one would also catch this error and
    // report it as a format error. 99999999999999999999 does not fit into 64 bits and is a type
    // error; an empty name or "+2" is a format error.
    if (error == std::errc::result_out_of_range)
        throw JsonTypeError("Sensornummer außerhalb des gültigen Bereichs: " + key);
    // from_chars stops at the first character it cannot use and still reports success, so "2a"
    // would pass as 2 without the comparison with end.
    if (error != std::errc() || stop != end)
        throw JsonFormatError("Sensornummer ist keine Dezimalzahl: " + key);
    return sensor;
}

SectorTimestamps readSectorTimestamps(const Json& value)
{
    if (!value.is_object())
        throw JsonTypeError("Objekt erwartet, " + jsonTypeName(value) + " gefunden");
    SectorTimestamps timestamps;
    // A bad name or value in a single member throws and gives up the whole object; no partial list
    // is returned.
    for (auto it = value.begin(); it != value.end(); ++it) {
        const std::int64_t sensor = readSensor(it.key());
        const std::int64_t timestamp = asInt(it.value());
        // "2" and "02" name the same sensor: like a map, the later value wins and the
        // first position stays.
        const auto same =
            std::find_if(timestamps.begin(), timestamps.end(), [&](const auto& pair) { return pair.first == sensor; });
        // Members "2": 100, "3": 180 and "02": 250, met in this order, give the pairs (2, 250) and
        // (3, 180).
        if (same != timestamps.end())
            same->second = timestamp;
        else
            timestamps.append({sensor, timestamp});
    }
    return timestamps;
}

// Names are written as plain decimals, so a sensor read as "02" goes out as "2". Sensors must be
// unique in the list, as readSectorTimestamps ensures; of two equal ones only the later timestamp
// would be written.
Json sectorTimestampsJson(const SectorTimestamps& timestamps)
{
    Json object = Json::object();
    for (const auto& [sensor, timestamp] : timestamps)
        object[std::to_string(sensor)] = timestamp;
    return object;
}

// Wraps decodeList for one record type, so that it can be handed to readRequired and readOptional
// as a decoder.
template <class Record>
auto readList(const Json& value) -> QList<Record>
{
    return decodeList(value, Record::fromJson);
}

} // namespace

// ---- enumerations ----------------------------------------------------------------

std::string_view nameOf(RacePhase phase)
{
    // at() throws std::out_of_range for a value without a name; the two overloads below behave the
    // same way.
    return racePhaseNames.at(static_cast<std::size_t>(phase));
}

std::string_view nameOf(RaceMode mode)
{
    return raceModeNames.at(static_cast<std::size_t>(mode));
}

std::string_view nameOf(TimingSource source)
{
    return timingSourceNames.at(static_cast<std::size_t>(source));
}

// German text for display. toJson writes nameOf instead, so a new wording here does not touch
// stored races.
QString label(RacePhase phase)
{
    switch (phase) {
    case RacePhase::staging:
        return QStringLiteral("Startaufstellung");
    case RacePhase::running:
        return QStringLiteral("Läuft");
    case RacePhase::paused:
        return QStringLiteral("Pausiert");
    case RacePhase::finishing:
        return QStringLiteral("Letzte Runde");
    case RacePhase::finished:
        return QStringLiteral("Beendet");
    case RacePhase::cancelled:
        return QStringLiteral("Abgebrochen");
    }
    // Reached only with a value that matches none of the cases above, which then shows as empty
    // text.
    return QString();
}

QString debugText(RacePhase phase)
{
    return enumDebugText("RacePhase", racePhaseNames, phase);
}

QString debugText(RaceMode mode)
{
    return enumDebugText("RaceMode", raceModeNames, mode);
}

QString debugText(TimingSource source)
{
    return enumDebugText("TimingSource", timingSourceNames, source);
}

namespace {
template <class Enum>
QDebug logEnum(QDebug debug, Enum value)
{
    // Puts the stream's settings back at the end of the scope. The text needs noquote(), as QDebug
    // would otherwise print a QString in quotation marks, and without the saver that setting would
    // stay on for whatever is logged next.
    QDebugStateSaver saver(debug);
    debug.noquote() << debugText(value);
    return debug;
}
} // namespace

QDebug operator<<(QDebug debug, RacePhase phase)
{
    return logEnum(std::move(debug), phase);
}

QDebug operator<<(QDebug debug, RaceMode mode)
{
    return logEnum(std::move(debug), mode);
}

QDebug operator<<(QDebug debug, TimingSource source)
{
    return logEnum(std::move(debug), source);
}

// ---- SectorSplit -------------------------------------------------------------------

Json SectorSplit::toJson() const
{
    JsonObject json;
    json.put("segment", segment);
    json.put("millis", millis);
    return std::move(json.map);
}

SectorSplit SectorSplit::fromJson(const Json& json)
{
    SectorSplit split;
    split.segment = readRequired(json, "segment", asInt);
    split.millis = readRequired(json, "millis", asInt);
    return split;
}

bool operator==(const SectorSplit& a, const SectorSplit& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

// ---- Lap ---------------------------------------------------------------------------

Lap::Lap(std::int64_t elapsed, std::int64_t millis, std::optional<Instant> recordedAt, std::optional<QString> carID,
         std::optional<QString> carName, std::optional<QString> id, std::optional<QList<SectorSplit>> sectors,
         std::optional<QString> setupID, bool valid)
    : id(id ? std::move(*id) : newId())
    , millis(millis)
    , elapsed(elapsed)
    , valid(valid)
    , sectors(std::move(sectors))
    , carID(std::move(carID))
    , carName(std::move(carName))
    , setupID(std::move(setupID))
    , recordedAt(recordedAt)
{ }

Json Lap::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("millis", millis);
    json.put("elapsed", elapsed);
    json.put("valid", valid);
    json.put("sectors", listJson(sectors));
    json.put("carID", korvelin::toJson(carID));
    json.put("carName", korvelin::toJson(carName));
    json.put("setupID", korvelin::toJson(setupID));
    json.put("recordedAt", recordedAt, encodeDate);
    return std::move(json.map);
}

Lap Lap::fromJson(const Json& json)
{
    QString id = readRequired(json, "id", decodeId);
    const std::int64_t millis = readRequired(json, "millis", asInt);
    const std::int64_t elapsed = readRequired(json, "elapsed", asInt);
    // A lap without this member counts as valid.
    const bool valid = readOptional(json, "valid", asBool).value_or(true);
    auto sectors = readOptional(json, "sectors", readList<SectorSplit>);
    auto carID = readOptional(json, "carID", decodeId);
    auto carName = readOptional(json, "carName", asText);
    auto setupID = readOptional(json, "setupID", decodeId);
    const auto recordedAt = readOptional(json, "recordedAt", decodeDate);
    // elapsed goes before millis, the reverse of the order in the JSON; both are 64-bit integers,
    // so a swapped pair would compile unnoticed.
    return Lap(elapsed, millis, recordedAt, std::move(carID), std::move(carName), std::move(id), std::move(sectors),
               std::move(setupID), valid);
}

bool operator==(const Lap& a, const Lap& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

// ---- LapList -----------------------------------------------------------------------

LapList::LapList(QList<Lap> laps)
    : m_laps(std::move(laps))
{
    // Builds the same figures that append would have built lap by lap. Invalid laps stay in the
    // list but enter none of the figures: 9000, an invalid 8500 and 9200 give a count of 2, a sum
    // of 18200, a best time of 9000 and 2 as the last valid index.
    for (qsizetype i = 0; i < m_laps.size(); ++i) {
        const Lap& lap = m_laps.at(i);
        if (!lap.valid)
            continue;
        ++m_validCount;
        // Unsigned arithmetic wraps instead of overflowing, so the subtraction in replace cancels
        // this addition exactly, even for a negative millis.
        m_validSum += static_cast<std::uint64_t>(lap.millis);
        if (!m_best || lap.millis < *m_best)
            m_best = lap.millis;
        m_lastValid = i;
    }
}

// The reference holds only until the list is next changed.
const Lap& LapList::at(qsizetype index) const
{
    // QList::at merely asserts its index, and not in release builds; this check applies in every
    // build, and replace and setValid rely on it.
    if (index < 0 || index >= m_laps.size())
        throw std::out_of_range("Rundenindex außerhalb der Liste");
    return m_laps.at(index);
}

void LapList::append(Lap lap)
{
    if (lap.valid) {
        ++m_validCount;
        m_validSum += static_cast<std::uint64_t>(lap.millis);
        if (!m_best || lap.millis < *m_best)
            m_best = lap.millis;
        // The size before appending is the index the new lap is about to get, so this has to come
        // before the append. The append also moves from lap, after which its fields should no
        // longer be read.
        m_lastValid = m_laps.size();
    }
    m_laps.append(std::move(lap));
}

void LapList::replace(qsizetype index, Lap lap)
{
    // A bad index throws here, before any figure has changed. old refers to the slot in m_laps, so
    // everything needed from it must be read before that slot is overwritten.
    const Lap& old = at(index);
    // Only losing the best time or the last valid lap needs a search.
    const bool bestLost = old.valid && m_best && old.millis == *m_best && !(lap.valid && lap.millis <= old.millis);
    // Making the last valid lap invalid is the one case in which the position has to move
    // backwards.
    const bool lastLost = index == m_lastValid && !lap.valid;
    // The old lap's share is taken out and the new one's put in separately, which covers all four
    // combinations of valid and invalid without a case for each.
    if (old.valid) {
        --m_validCount;
        m_validSum -= static_cast<std::uint64_t>(old.millis);
    }
    if (lap.valid) {
        ++m_validCount;
        m_validSum += static_cast<std::uint64_t>(lap.millis);
    }
    // Kept aside because lap is moved into the list on the way to the comparisons below.
    const bool valid = lap.valid;
    const std::int64_t millis = lap.millis;
    m_laps[index] = std::move(lap);

    // Has to follow the assignment, since the search walks the list as it now stands. Suppose the
    // best time is 8500 and that lap is replaced: a valid 8400 is no loss and simply becomes the
    // new best, while 8700 or an invalid lap starts the search. If a second valid lap also took
    // 8500, the search finds that time again.
    if (bestLost)
        recomputeBest();
    else if (valid && (!m_best || millis < *m_best))
        m_best = millis;

    if (lastLost) {
        // Laps after index are all invalid, or index would not have been the last valid one, so
        // the walk only goes back. It ends at -1 when no valid lap is left.
        m_lastValid = index - 1;
        while (m_lastValid >= 0 && !m_laps.at(m_lastValid).valid)
            --m_lastValid;
    } else if (valid && index > m_lastValid) {
        // A lap behind the last valid one has become valid: with 2 as the last valid index,
        // setValid(4, true) moves it to 4.
        m_lastValid = index;
    }
}

// Changes a copy and hands it to replace, so the figures follow the flag. Setting the value the
// lap already has leaves them as they were.
void LapList::setValid(qsizetype index, bool valid)
{
    Lap lap = at(index);
    lap.valid = valid;
    replace(index, std::move(lap));
}

// Assigning a fresh list resets the laps and their figures together, so none can be forgotten.
void LapList::clear()
{
    *this = LapList();
}

// Walks the whole list, which is why replace calls it only when the best time is lost. Without a
// valid lap m_best stays empty.
void LapList::recomputeBest()
{
    m_best.reset();
    for (const Lap& lap : m_laps) {
        if (lap.valid && (!m_best || lap.millis < *m_best))
            m_best = lap.millis;
    }
}

// ---- RaceIncident -------------------------------------------------------------------

RaceIncident::RaceIncident(QString id, std::optional<QString> entry, Instant at, QString message, bool resolved,
                           std::optional<QString> chaosBy)
    : id(std::move(id))
    , entry(std::move(entry))
    , at(at)
    , message(std::move(message))
    , resolved(resolved)
    , chaosBy(std::move(chaosBy))
{ }

Json RaceIncident::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("entry", korvelin::toJson(entry));
    json.put("at", encodeDate(at));
    json.put("message", korvelin::toJson(message));
    json.put("resolved", resolved);
    json.put("chaosBy", korvelin::toJson(chaosBy));
    return std::move(json.map);
}

RaceIncident RaceIncident::fromJson(const Json& json)
{
    QString id = readRequired(json, "id", decodeId);
    const Instant at = readRequired(json, "at", decodeDate);
    QString message = readRequired(json, "message", asText);
    auto entry = readOptional(json, "entry", decodeId);
    // An incident stored without this member counts as unresolved.
    const bool resolved = readOptional(json, "resolved", asBool).value_or(false);
    // Read as plain text, whereas entry is decoded as an id.
    auto chaosBy = readOptional(json, "chaosBy", asText);
    return RaceIncident(std::move(id), std::move(entry), at, std::move(message), resolved, std::move(chaosBy));
}

bool operator==(const RaceIncident& a, const RaceIncident& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

// ---- RaceEntry ----------------------------------------------------------------------

RaceEntry::RaceEntry(std::int64_t channel, Driver driver, const std::optional<Car>& car, std::optional<QString> id)
    : id(id ? std::move(*id) : newId())
    , channel(channel)
    , driver(std::move(driver))
    , carName(car ? car->designation : QString())
    , carID(car ? std::optional<QString>(car->id) : std::nullopt)
{
    // The entry holds its own copy, so later changes to the car's setups do not reach it. A car
    // with an empty list leaves setup unset, where Car::setup() would make up a fresh one.
    if (car && !car->setups.isEmpty())
        setup = car->setups.last().copy();
}

Json RaceEntry::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("channel", channel);
    json.put("driver", driver.toJson());
    json.put("carName", korvelin::toJson(carName));
    json.put("carID", korvelin::toJson(carID));
    json.put("setup", setup, [](const Setup& value) { return value.toJson(); });
    json.put("previousSetups", listJson(previousSetups));
    // Only the laps themselves are written; the LapList constructor works out count, sum and best
    // time again when they are read.
    json.put("laps", toJsonList(laps));
    json.put("fuel", fuel, asIs);
    json.put("inPit", inPit, asIs);
    json.put("sectorTimestamps", sectorTimestamps, sectorTimestampsJson);
    json.put("penaltyMillis", penaltyMillis);
    json.put("finished", finished);
    json.put("checkLaneSpeed", checkLaneSpeed, asIs);
    json.put("previousCrossing", previousCrossing, asIs);
    json.put("lapStartedAt", lapStartedAt, asIs);
    return std::move(json.map);
}

RaceEntry RaceEntry::fromJson(const Json& json)
{
    QString id = readRequired(json, "id", decodeId);
    const std::int64_t channel = readRequired(json, "channel", asInt);
    Driver driver = readRequired(json, "driver", Driver::fromJson);
    // No car is passed, since carName, carID and setup are set below from what the entry stored
    // about it.
    RaceEntry entry(channel, std::move(driver), std::nullopt, std::move(id));
    entry.carName = optionalText(json, "carName");
    entry.carID = readOptional(json, "carID", decodeId);
    entry.setup = readOptional(json, "setup", Setup::fromJson);
    entry.previousSetups = readOptional(json, "previousSetups", readList<Setup>);
    entry.laps = LapList(readOptional(json, "laps", readList<Lap>).value_or(QList<Lap>()));
    entry.fuel = readOptional(json, "fuel", asInt);
    entry.inPit = readOptional(json, "inPit", asBool);
    entry.sectorTimestamps = readOptional(json, "sectorTimestamps", readSectorTimestamps);
    // Without stored values an entry has no penalty and is not finished, whereas fuel, inPit and
    // the other optional fields stay unset.
    entry.penaltyMillis = readOptional(json, "penaltyMillis", asInt).value_or(0);
    entry.finished = readOptional(json, "finished", asBool).value_or(false);
    entry.checkLaneSpeed = readOptional(json, "checkLaneSpeed", asDouble);
    entry.previousCrossing = readOptional(json, "previousCrossing", asInt);
    entry.lapStartedAt = readOptional(json, "lapStartedAt", asInt);
    return entry;
}

QList<Lap> RaceEntry::validLaps() const
{
    QList<Lap> result;
    // LapList's count is exactly the number of laps that will be appended, so the result does not
    // have to grow on the way.
    result.reserve(laps.validCount());
    for (const Lap& lap : laps) {
        if (lap.valid)
            result.append(lap);
    }
    return result;
}

// Milliseconds of the newest valid lap, passing over invalid ones behind it: 9000, 9200 and an
// invalid 8000 give 9200. Empty when no lap is valid.
std::optional<std::int64_t> RaceEntry::last() const
{
    const Lap* lap = laps.lastValid();
    return lap ? std::optional<std::int64_t>(lap->millis) : std::nullopt;
}

std::optional<double> RaceEntry::averageSpeed(double meters) const
{
    const std::int64_t sum = laps.validMillisSum();
    // Written as a negation so that NaN is refused along with zero and negative lengths. The test
    // of the sum covers an entry without valid laps and prevents a division by zero.
    if (!(meters > 0) || sum <= 0)
        return std::nullopt;
    // Metres per millisecond times 3600 is km/h: 10 laps of 12 m in 60000 ms are 10 * 12 * 3600 /
    // 60000 = 7.2 km/h.
    return static_cast<double>(laps.validCount()) * meters * 3600.0 / static_cast<double>(sum);
}

bool operator==(const RaceEntry& a, const RaceEntry& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

// ---- Race ---------------------------------------------------------------------------

Race::Race(QString name, Track track, RaceMode mode, std::int64_t target, TimingSource source,
           const QList<RaceEntry>& entries, Instant created, std::optional<QString> id)
    : id(id ? std::move(*id) : newId())
    , name(std::move(name))
    , track(std::move(track))
    , mode(mode)
    , target(std::clamp(target, minTarget, maxTarget))
    , source(source)
    , created(created)
{
    // The first entry on a channel wins: entries on channels 3, 7, 3 and 1 leave the first 3 and
    // the 1, in the given order.
    unsigned taken = 0; // bit n: channel n has its entry
    for (const RaceEntry& entry : entries) {
        // Must come before the shift, which is undefined for a negative count or one as wide as
        // the type.
        if (entry.channel < 1 || entry.channel > 6)
            continue;
        const unsigned bit = 1u << entry.channel;
        if (taken & bit)
            continue;
        taken |= bit;
        // Plain entries would name the constructor's parameter, which is const and hides the
        // field.
        this->entries.append(entry);
    }
}

Json Race::toJson(bool includeBluetoothTrace) const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("name", korvelin::toJson(name));
    json.put("track", track.toJson());
    json.put("mode", enumJson(nameOf(mode)));
    json.put("target", target);
    json.put("source", enumJson(nameOf(source)));
    json.put("entries", toJsonList(entries));
    json.put("departedEntries", listJson(departedEntries));
    json.put("ghostCars", listJson(ghostCars));
    // The crossings, lap count, last lap and best lap live in the ghost member but are written
    // flat into the race under names of their own; fromJson must use the same names to put them
    // back.
    json.put("ghostCrossings", ghost.crossings, asIs);
    json.put("lastGhostTimestamp", lastGhostTimestamp, asIs);
    json.put("ghostLapCount", ghost.lapCount, asIs);
    json.put("ghostLastLap", ghost.lastLap, asIs);
    json.put("ghostBestLap", ghost.bestLap, asIs);
    json.put("qualifyingDuration", qualifyingDuration, asIs);
    json.put("serverRoom", serverRoom, asIs);
    json.put("serverPublic", serverPublic, asIs);
    json.put("serverHost", korvelin::toJson(serverHost));
    json.put("registeredTrack", registeredTrack, asIs);
    json.put("phase", enumJson(nameOf(phase)));
    json.put("created", encodeDate(created));
    json.put("revision", revision);
    json.put("incidents", toJsonList(incidents));
    json.put("accumulated", accumulated);
    json.put("activeSince", activeSince, encodeDate);
    json.put("pauseToken", korvelin::toJson(pauseToken));
    json.put("closingElapsed", closingElapsed, asIs);
    json.put("resumePhase", enumJson(nameOf(resumePhase)));
    json.put("lastObservation", lastObservation, encodeDate);
    // The trace is the only member a caller can leave out. A race read back from such JSON has
    // bluetoothTrace unset.
    if (includeBluetoothTrace)
        json.put("bluetoothTrace", korvelin::toJson(bluetoothTrace));
    return std::move(json.map);
}

Race Race::fromJson(const Json& json)
{
    // The required members are read into locals first, so a record that lacks one fails before a
    // Race exists.
    QString id = readRequired(json, "id", decodeId);
    QString name = readRequired(json, "name", asText);
    Track track = readRequired(json, "track", Track::fromJson);
    const auto mode = readRequired(
        json, "mode", [](const Json& value) { return readEnum<RaceMode>(value, raceModeNames, "RaceMode"); });
    const std::int64_t target = readRequired(json, "target", asInt);
    const auto source = readRequired(json, "source", [](const Json& value) {
        return readEnum<TimingSource>(value, timingSourceNames, "TimingSource");
    });
    QList<RaceEntry> entries = readRequired(json, "entries", readList<RaceEntry>);
    const RacePhase phase = readRequired(json, "phase", readPhase);
    const Instant created = readRequired(json, "created", decodeDate);
    const std::int64_t revision = readRequired(json, "revision", asInt);

    // The entries are left out here and assigned below, which takes them past the constructor's
    // filter.
    Race race(std::move(name), std::move(track), mode, target, source, {}, created, std::move(id));
    // Stored races keep what they hold: no clamp, no channel filter.
    race.target = target;
    race.entries = std::move(entries);
    race.phase = phase;
    race.revision = revision;

    race.departedEntries = readOptional(json, "departedEntries", readList<RaceEntry>);
    race.ghostCars = readOptional(json, "ghostCars", readList<Car>);
    race.ghost.crossings = readOptional(json, "ghostCrossings", asInt);
    race.lastGhostTimestamp = readOptional(json, "lastGhostTimestamp", asInt);
    race.ghost.lapCount = readOptional(json, "ghostLapCount", asInt);
    race.ghost.lastLap = readOptional(json, "ghostLastLap", asInt);
    race.ghost.bestLap = readOptional(json, "ghostBestLap", asInt);
    race.qualifyingDuration = readOptional(json, "qualifyingDuration", asInt);
    race.serverRoom = readOptional(json, "serverRoom", asBool);
    race.serverPublic = readOptional(json, "serverPublic", asBool);
    race.serverHost = readOptional(json, "serverHost", asText);
    race.registeredTrack = readOptional(json, "registeredTrack", asBool);
    race.bluetoothTrace = readOptional(json, "bluetoothTrace", asText);
    race.incidents = readOptional(json, "incidents", readList<RaceIncident>).value_or(QList<RaceIncident>());
    race.accumulated = readOptional(json, "accumulated", asInt).value_or(0);
    race.activeSince = readOptional(json, "activeSince", decodeDate);
    race.pauseToken = readOptional(json, "pauseToken", decodeId);
    race.closingElapsed = readOptional(json, "closingElapsed", asInt);
    // Where no phase to resume in was stored, running is assumed.
    race.resumePhase = readOptional(json, "resumePhase", readPhase).value_or(RacePhase::running);
    race.lastObservation = readOptional(json, "lastObservation", decodeDate);

    // Legacy member: only the JSON value true clears the stored tank levels, and only
    // in a race that is still under way.
    const Json& softwareFuel = member(json, "softwareFuel");
    // is_boolean() has to come first, because get<bool>() throws on other types; the text "true"
    // or the number 1 thus leaves the levels alone.
    if (softwareFuel.is_boolean() && softwareFuel.get<bool>() && phase != RacePhase::finished
        && phase != RacePhase::cancelled) {
        // Only the current entries lose their level; departedEntries keep what was stored.
        for (RaceEntry& entry : race.entries)
            entry.fuel.reset();
    }
    return race;
}

bool operator==(const Race& a, const Race& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

// Both values are part of the JSON that operator== compares, so equal races hash alike without
// writing out the whole race. Races that share id and revision but differ elsewhere land on the
// same hash and are told apart by operator==. Neither value may change while the race is a key in
// a hash container.
size_t qHash(const Race& race, size_t seed) noexcept
{
    return qHashMulti(seed, race.id, race.revision);
}

} // namespace korvelin
