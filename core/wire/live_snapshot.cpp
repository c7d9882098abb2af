/*
 * Condenses a race at one instant into a snapshot with a row per entry, and carries snapshots and
 * rows to JSON and back. of() takes the rows in the order of the standings and measures laps and
 * gaps against the first one. Values that are none are left out of the JSON and read back as none,
 * so the keys in each toJson() and fromJson() pair must stay in step. Row equality also goes
 * through toJson().
 */
#include "core/wire/live_snapshot.h"
#include "core/sorell_json/sorell_json.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <string>

namespace korvelin {

namespace {

// The index of the name is cast straight to the enum, so the names must stand in the order of the
// enumerators, counted from 0. The lambda holds the array by reference, so the array must outlive
// it.
template <class Enum, std::size_t N>
auto enumReader(const std::array<std::string_view, N>& names, std::string_view enumName)
{
    return [&names, enumName](const Json& value) { return static_cast<Enum>(decodeEnumIndex(value, names, enumName)); };
}

// decodeList() cannot do this, as it refuses elements that are not objects.
QList<QString> readTexts(const Json& value)
{
    if (!value.is_array())
        throw JsonTypeError("Liste erwartet, " + jsonTypeName(value) + " gefunden");
    QList<QString> texts;
    texts.reserve(static_cast<qsizetype>(value.size()));
    for (const Json& element : value)
        texts.append(asText(element));
    return texts;
}

Json textsJson(const QList<QString>& texts)
{
    // Starts as an array because a default Json is null: an empty list is written as [] and not
    // dropped by put().
    Json list = Json::array();
    for (const QString& text : texts)
        list.push_back(toJson(text));
    return list;
}

// Keeps a gap from going below zero when the entry's total is smaller than the leader's. The
// optional return type lets gapOf() pass the result straight on.
std::optional<std::int64_t> nonNegative(std::int64_t behind)
{
    return std::max<std::int64_t>(behind, 0);
}

// Time behind the leader: best lap plus penalty in practice, else the race time of the
// last valid lap plus penalty among entries on the same lap.
std::optional<std::int64_t> gapOf(const RaceEntry& entry, const RaceEntry& leader, bool practice,
                                  std::optional<std::int64_t> lapsDown)
{
    // A best lap of 9500 with a penalty of 1000 against a leader's 9800 without one gives a gap of
    // 700. An entry without a best lap has no gap.
    if (practice) {
        const auto best = entry.best();
        const auto leaderBest = leader.best();
        if (!best || !leaderBest)
            return std::nullopt;
        return nonNegative(
            saturatingSub(saturatingAdd(*best, entry.penaltyMillis), saturatingAdd(*leaderBest, leader.penaltyMillis)));
    }
    const Lap* last = entry.laps.lastValid();
    const Lap* leaderLast = leader.laps.lastValid();
    // An entry a lap or more down gets no time gap, as the two elapsed times would belong to
    // different laps; its row shows lapsDown instead. This test also guards the two pointers used
    // below.
    if (lapsDown.value_or(0) >= 1 || !last || !leaderLast)
        return std::nullopt;
    return nonNegative(saturatingSub(saturatingAdd(last->elapsed, entry.penaltyMillis),
                                     saturatingAdd(leaderLast->elapsed, leader.penaltyMillis)));
}

} // namespace

// ---- LiveRow ----------------------------------------------------------------------------

Json LiveRow::toJson() const
{
    JsonObject json;
    // The namespace is spelled out because the member toJson() hides the free functions of that
    // name.
    json.put("id", korvelin::toJson(id));
    json.put("position", position);
    json.put("channel", channel);
    json.put("driver", korvelin::toJson(driver));
    json.put("car", korvelin::toJson(car));
    json.put("laps", laps);
    json.put("last", last, asIs);
    json.put("best", best, asIs);
    json.put("lapStartedAt", lapStartedAt, asIs);
    json.put("fuel", fuel, asIs);
    json.put("speed", speed, asIs);
    json.put("lapSpeed", lapSpeed, asIs);
    json.put("checkLaneSpeed", checkLaneSpeed, asIs);
    json.put("inPit", inPit, asIs);
    json.put("gapMillis", gapMillis, asIs);
    json.put("lapsDown", lapsDown, asIs);
    // A member of a local object is not moved on return by itself; without std::move the whole map
    // would be copied.
    return std::move(json.map);
}

// A missing required member raises JsonTypeError with its key. A missing car is read as an empty
// text, while the optional numbers and inPit stay none, so that "not known" differs from 0 or
// false.
LiveRow LiveRow::fromJson(const Json& json)
{
    LiveRow row;
    row.id = readRequired(json, "id", decodeId);
    row.position = readRequired(json, "position", asInt);
    row.channel = readRequired(json, "channel", asInt);
    row.laps = readRequired(json, "laps", asInt);
    row.driver = readRequired(json, "driver", asText);
    row.car = readOptional(json, "car", asText).value_or(QString());
    row.last = readOptional(json, "last", asInt);
    row.best = readOptional(json, "best", asInt);
    row.lapStartedAt = readOptional(json, "lapStartedAt", asInt);
    row.fuel = readOptional(json, "fuel", asInt);
    row.gapMillis = readOptional(json, "gapMillis", asInt);
    row.lapsDown = readOptional(json, "lapsDown", asInt);
    row.speed = readOptional(json, "speed", asDouble);
    row.lapSpeed = readOptional(json, "lapSpeed", asDouble);
    row.checkLaneSpeed = readOptional(json, "checkLaneSpeed", asDouble);
    row.inPit = readOptional(json, "inPit", asBool);
    return row;
}

bool operator==(const LiveRow& a, const LiveRow& b)
{
    // A field counts for equality just when toJson() writes it, so a new field has to be added
    // there too.
    return jsonEquals(a.toJson(), b.toJson());
}

size_t qHash(const LiveRow& row, size_t seed) noexcept
{
    // Rows of the same entry share a hash even when their readings differ; equality then separates
    // them.
    return qHash(row.id, seed);
}

// ---- LiveSnapshot -----------------------------------------------------------------------

LiveSnapshot LiveSnapshot::of(const Race& race, Instant now)
{
    LiveSnapshot snapshot;
    snapshot.id = race.id;
    snapshot.revision = race.revision;
    snapshot.name = race.name;
    snapshot.track = race.track.name;
    snapshot.trackID = race.track.id;
    snapshot.phase = race.phase;
    snapshot.pauseToken = race.pauseToken;
    snapshot.source = race.source;
    snapshot.elapsed = race.elapsed(now);
    // Resolved incidents are not counted.
    snapshot.incidentCount = std::count_if(race.incidents.begin(), race.incidents.end(),
                                           [](const RaceIncident& incident) { return !incident.resolved; });

    const bool practice = race.mode == RaceMode::practice;
    const bool lapRunning = isLive(race.phase);
    const double meters = race.track.meters;
    const QList<RaceEntry> standings = race.standings();
    snapshot.rows.reserve(standings.size());
    for (qsizetype i = 0; i < standings.size(); ++i) {
        const RaceEntry& entry = standings.at(i);
        // Taken inside the loop, so that first() is not called on empty standings.
        const RaceEntry& leader = standings.first();
        LiveRow row;
        // With the leader on 12 laps, an entry on 10 is 2 down and the leader itself 0. Practice
        // leaves this none, since best laps are compared there. It has to be set before gapOf(),
        // which reads it.
        if (!practice)
            row.lapsDown = std::max<std::int64_t>(leader.count() - entry.count(), 0);
        // The leader's gap stays none rather than 0.
        if (i > 0)
            row.gapMillis = gapOf(entry, leader, practice, row.lapsDown);
        row.position = i + 1;
        row.id = entry.id;
        row.channel = entry.channel;
        row.driver = entry.driver.name;
        row.car = entry.carName;
        row.laps = entry.count();
        row.last = entry.last();
        row.best = entry.best();
        // A running lap exists just while the race is live and the entry has not finished;
        // otherwise the start time is left out.
        if (lapRunning && !entry.finished)
            row.lapStartedAt = entry.lapStartedAt;
        row.fuel = entry.fuel;
        row.inPit = entry.inPit;
        row.checkLaneSpeed = entry.checkLaneSpeed;
        row.speed = entry.averageSpeed(meters);
        // Metres per millisecond times 3600 is km/h: 12 m in 6000 ms gives 7.2. The tests rule out
        // a division by zero and an infinite length, whose result encodeJson() would refuse to
        // write.
        if (std::isfinite(meters) && meters > 0 && row.last && *row.last > 0)
            row.lapSpeed = meters * 3600.0 / static_cast<double>(*row.last);
        snapshot.rows.append(std::move(row));
    }

    // A timed race's target is seconds, and a qualifying has a time instead of laps.
    if (race.mode == RaceMode::laps || (practice && !race.qualifyingDuration))
        snapshot.lapTarget = race.target;
    // No ghost car list leaves the count and both text lists none, while an empty one gives 0 and
    // two empty lists.
    if (race.ghostCars) {
        snapshot.ghostCount = race.ghostCars->size();
        // Both optionals must hold a list before the loop appends through them. Names and articles
        // stay paired by index.
        snapshot.ghostCarNames = QList<QString>();
        snapshot.ghostCarArticles = QList<QString>();
        for (const Car& car : *race.ghostCars) {
            snapshot.ghostCarNames->append(car.designation);
            snapshot.ghostCarArticles->append(car.article);
        }
    }
    snapshot.ghost = race.ghost;
    return snapshot;
}

Json LiveSnapshot::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("revision", revision);
    json.put("name", korvelin::toJson(name));
    json.put("track", korvelin::toJson(track));
    json.put("trackID", korvelin::toJson(trackID));
    json.put("phase", enumJson(nameOf(phase)));
    json.put("pauseToken", korvelin::toJson(pauseToken));
    json.put("source", enumJson(nameOf(source)));
    json.put("elapsed", elapsed);
    json.put("incidentCount", incidentCount);
    json.put("rows", toJsonList(rows));
    // The lambda is needed because toJsonList is a template and cannot be passed as a function
    // itself.
    json.put("participantLaps", participantLaps, [](const QList<Lap>& laps) { return toJsonList(laps); });
    json.put("lapTarget", lapTarget, asIs);
    json.put("ghostCount", ghostCount, asIs);
    json.put("ghostCarNames", ghostCarNames, textsJson);
    json.put("ghostCarArticles", ghostCarArticles, textsJson);
    // The ghost's values are written flat into the snapshot's object, each under a key of its own,
    // and fromJson() gathers them again.
    json.put("ghostLapCount", ghost.lapCount, asIs);
    json.put("ghostLastLap", ghost.lastLap, asIs);
    json.put("ghostBestLap", ghost.bestLap, asIs);
    json.put("ghostCrossings", ghost.crossings, asIs);
    return std::move(json.map);
}

// Members that may be missing fall into two groups: track, incidentCount and rows get an empty or
// zero value, while the others stay none, so that a missing list differs from an empty one.
LiveSnapshot LiveSnapshot::fromJson(const Json& json)
{
    LiveSnapshot snapshot;
    snapshot.id = readRequired(json, "id", decodeId);
    snapshot.revision = readRequired(json, "revision", asInt);
    snapshot.name = readRequired(json, "name", asText);
    snapshot.track = readOptional(json, "track", asText).value_or(QString());
    snapshot.trackID = readOptional(json, "trackID", decodeId);
    snapshot.phase = readRequired(json, "phase", enumReader<RacePhase>(racePhaseNames, "RacePhase"));
    snapshot.pauseToken = readOptional(json, "pauseToken", decodeId);
    snapshot.source = readRequired(json, "source", enumReader<TimingSource>(timingSourceNames, "TimingSource"));
    snapshot.elapsed = readRequired(json, "elapsed", asInt);
    snapshot.incidentCount = readOptional(json, "incidentCount", asInt).value_or(0);
    snapshot.rows = readOptional(json, "rows", [](const Json& value) {
                        // Type errors collect the keys on their way out: a text in a row's
                        // position is reported as "rows: position: ...", without the row's index.
                        // One bad row fails the whole snapshot.
                        return decodeList(value, LiveRow::fromJson);
                    }).value_or(QList<LiveRow>());
    snapshot.participantLaps =
        readOptional(json, "participantLaps", [](const Json& value) { return decodeList(value, Lap::fromJson); });
    snapshot.lapTarget = readOptional(json, "lapTarget", asInt);
    snapshot.ghostCount = readOptional(json, "ghostCount", asInt);
    snapshot.ghostCarNames = readOptional(json, "ghostCarNames", readTexts);
    snapshot.ghostCarArticles = readOptional(json, "ghostCarArticles", readTexts);
    snapshot.ghost.lapCount = readOptional(json, "ghostLapCount", asInt);
    snapshot.ghost.lastLap = readOptional(json, "ghostLastLap", asInt);
    snapshot.ghost.bestLap = readOptional(json, "ghostBestLap", asInt);
    snapshot.ghost.crossings = readOptional(json, "ghostCrossings", asInt);
    return snapshot;
}

} // namespace korvelin
