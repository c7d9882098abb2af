#pragma once
// The live board: a race as spectators and remote drivers see it, one row per entry in
// ranking order. Its JSON is the wire form between host, online service and guests.

#include "core/instant.h"
#include "core/race/race.h"
#include "core/sorell_json/json_fwd.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin {

class LiveRow {
public:
    QString id;                // the entry's id
    std::int64_t position = 0; // from 1
    std::int64_t channel = 0;
    QString driver;
    std::optional<QString> car;
    std::int64_t laps = 0; // valid laps
    std::optional<std::int64_t> last;
    std::optional<std::int64_t> best;
    std::optional<std::int64_t> lapStartedAt; // race time, ms, while the lap runs
    std::optional<std::int64_t> fuel;
    std::optional<double> speed;    // km/h over all valid laps
    std::optional<double> lapSpeed; // km/h of the last valid lap
    std::optional<double> checkLaneSpeed;
    std::optional<bool> inPit;
    std::optional<std::int64_t> gapMillis; // behind the first row
    std::optional<std::int64_t> lapsDown;

    Json toJson() const; // builder writer
    static LiveRow fromJson(const Json& json);

    friend bool operator==(const LiveRow& a, const LiveRow& b);
};
size_t qHash(const LiveRow& row, size_t seed = 0) noexcept;

class LiveSnapshot {
public:
    QString id; // the race's id
    std::int64_t revision = 0;
    QString name;
    QString track; // the track's name
    std::optional<QString> trackID;
    RacePhase phase = RacePhase::staging;
    std::optional<QString> pauseToken;
    TimingSource source = TimingSource::simulation;
    std::int64_t elapsed = 0;
    std::int64_t incidentCount = 0; // not yet resolved
    QList<LiveRow> rows;
    std::optional<QList<Lap>> participantLaps; // only in boards the service hands to a guest
    std::optional<std::int64_t> lapTarget;
    std::optional<std::int64_t> ghostCount;
    std::optional<QList<QString>> ghostCarNames;
    std::optional<QList<QString>> ghostCarArticles;
    GhostFigures ghost;

    // Costs the same at any race length: it reads only the entries' cached lap figures.
    static LiveSnapshot of(const Race& race, Instant now);

    Json toJson() const; // builder writer
    static LiveSnapshot fromJson(const Json& json);
};

} // namespace korvelin
