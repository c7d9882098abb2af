#pragma once
// Lap-time comparisons over archived races: each driver's best on a track, and how a
// driver's car went with each of its setups. Display records only; no JSON.

#include "core/models/models.h"
#include "core/race/race.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin {

// Figures of a set of laps: only valid laps of at least 1 ms count.
class PaceSummary {
public:
    std::int64_t count = 0;
    std::int64_t best = 0; // ms
    double median = 0;
    double spread = 0; // population standard deviation, ms
    double mean = 0;

    // None when no lap counts.
    static std::optional<PaceSummary> of(const QList<Lap>& laps);
};

class SetupRecord {
public:
    std::optional<Setup> setup; // none: laps without any known setup
    std::int64_t raceCount = 0;
    PaceSummary summary;
    std::int64_t garageLapCount = 0; // laps placed through the garage's setup history
};

class TrackRecord {
public:
    Driver driver;
    std::optional<QString> carName;
    Instant date; // when the race was created
    PaceSummary summary;
};

// Races take part when they finished (not cancelled) on the given track with real timing.
class Statistics {
public:
    // The entries followed by the departed ones.
    static QList<RaceEntry> entriesOf(const Race& race);
    // Each driver's fastest race on the track, fastest first; an equal time keeps the
    // older race.
    static QList<TrackRecord> trackRecords(const QList<Race>& races, const QString& trackId);
    // The driver's laps with the car, grouped by setup, newest setup first.
    static QList<SetupRecord> setupRecords(const QList<Race>& races, const QString& trackId, const QString& carId,
                                           const QString& driverId, const QList<Setup>& garageSetups);
};

} // namespace korvelin
