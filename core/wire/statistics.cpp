#include "core/wire/statistics.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace korvelin {

namespace {

bool takesPart(const Race& race, const QString& trackId)
{
    return race.phase == RacePhase::finished && race.track.id == trackId && race.source != TimingSource::simulation;
}

template <class Visit>
void forEachEntry(const Race& race, Visit&& visit)
{
    for (const RaceEntry& entry : race.entries)
        visit(entry);
    if (race.departedEntries) {
        for (const RaceEntry& entry : *race.departedEntries)
            visit(entry);
    }
}

// Whether a lap was driven with the car: its own, else the entry's when nothing names
// another.
bool drivenWith(const Lap& lap, const RaceEntry& entry, const QString& carId)
{
    if (lap.carID)
        return *lap.carID == carId;
    return (!lap.carName || *lap.carName == entry.carName) && entry.carID == carId;
}

// Newest first; laps without setup last.
std::int64_t newestKey(const std::optional<Setup>& setup)
{
    if (!setup)
        return -1;
    return std::chrono::floor<std::chrono::milliseconds>(setup->createdAt.time_since_epoch()).count();
}

struct SetupGroup {
    std::optional<Setup> setup;
    QList<std::int64_t> millis; // of the counted laps
    std::int64_t garageLaps = 0;
    QSet<QString> raceIds;
    const Race* lastRace = nullptr; // saves hashing the race id for every lap
};

// The figures of lap times of at least 1 ms; none for no times. Linear: the two middle
// values are selected rather than sorted into place, as archives hold many laps.
std::optional<PaceSummary> summaryOf(QList<std::int64_t> millis)
{
    if (millis.isEmpty())
        return std::nullopt;
    const qsizetype n = millis.size();
    const auto lowerMiddle = millis.begin() + (n - 1) / 2;
    std::nth_element(millis.begin(), lowerMiddle, millis.end());
    const std::int64_t upper = n % 2 == 0 ? *std::min_element(lowerMiddle + 1, millis.end()) : *lowerMiddle;

    PaceSummary summary;
    summary.count = n;
    summary.best = *std::min_element(millis.cbegin(), millis.cend());
    summary.median = (static_cast<double>(*lowerMiddle) + static_cast<double>(upper)) / 2;
    double sum = 0;
    for (std::int64_t value : std::as_const(millis))
        sum += static_cast<double>(value);
    summary.mean = sum / static_cast<double>(n);
    double squares = 0;
    for (std::int64_t value : std::as_const(millis)) {
        const double deviation = static_cast<double>(value) - summary.mean;
        squares += deviation * deviation;
    }
    summary.spread = std::sqrt(squares / static_cast<double>(n));
    return summary;
}

} // namespace

std::optional<PaceSummary> PaceSummary::of(const QList<Lap>& laps)
{
    QList<std::int64_t> millis;
    for (const Lap& lap : laps) {
        if (lap.valid && lap.millis >= 1)
            millis.append(lap.millis);
    }
    return summaryOf(std::move(millis));
}

QList<RaceEntry> Statistics::entriesOf(const Race& race)
{
    QList<RaceEntry> entries = race.entries;
    if (race.departedEntries)
        entries.append(*race.departedEntries);
    return entries;
}

QList<TrackRecord> Statistics::trackRecords(const QList<Race>& races, const QString& trackId)
{
    QList<const Race*> taking;
    for (const Race& race : races) {
        if (takesPart(race, trackId))
            taking.append(&race);
    }
    // Races created at the same time keep their given order.
    std::stable_sort(taking.begin(), taking.end(),
                     [](const Race* a, const Race* b) { return a->created < b->created; });

    QList<TrackRecord> records;
    QHash<QString, qsizetype> recordOfDriver;
    for (const Race* race : std::as_const(taking)) {
        forEachEntry(*race, [&](const RaceEntry& entry) {
            const auto stored = recordOfDriver.constFind(entry.driver.id);
            const bool hasRecord = stored != recordOfDriver.cend();
            // The cached best lap is the summary's best whenever it is at least 1 ms: most
            // entries are ruled out without reading their laps.
            const auto cachedBest = entry.best();
            if (!cachedBest || (*cachedBest >= 1 && hasRecord && *cachedBest >= records.at(*stored).summary.best))
                return;
            const auto summary = PaceSummary::of(entry.laps.list());
            if (!summary || (hasRecord && summary->best >= records.at(*stored).summary.best))
                return;
            const auto bestLap = std::find_if(entry.laps.begin(), entry.laps.end(),
                                              [&](const Lap& lap) { return lap.valid && lap.millis == summary->best; });
            TrackRecord record {entry.driver, bestLap->carName.value_or(entry.carName), race->created, *summary};
            if (hasRecord) {
                records[*stored] = std::move(record);
            } else {
                recordOfDriver.insert(entry.driver.id, records.size());
                records.append(std::move(record));
            }
        });
    }
    // Equal times on the same date keep the order in which the drivers first set one.
    std::stable_sort(records.begin(), records.end(), [](const TrackRecord& a, const TrackRecord& b) {
        if (a.summary.best != b.summary.best)
            return a.summary.best < b.summary.best;
        return a.date < b.date;
    });
    return records;
}

namespace {

// The laps of one driver with one car, grouped by the setup they were driven with.
class SetupGroups {
public:
    SetupGroups(const QList<Setup>& garageSetups, QString carId)
        : m_garage(garageSetups)
        , m_carId(std::move(carId))
    {
        std::stable_sort(m_garage.begin(), m_garage.end(),
                         [](const Setup& a, const Setup& b) { return a.createdAt > b.createdAt; });
    }

    void addEntry(const Race& race, const RaceEntry& entry)
    {
        QHash<QString, const Setup*> setupsById;
        if (entry.previousSetups) {
            for (const Setup& setup : *entry.previousSetups)
                setupsById.insert(setup.id, &setup);
        }
        if (entry.setup)
            setupsById.insert(entry.setup->id, &*entry.setup);

        for (const Lap& lap : entry.laps) {
            if (!lap.valid || lap.millis <= 0 || !drivenWith(lap, entry, m_carId))
                continue;
            const Setup* setup = nullptr;
            bool fromGarage = false;
            if (lap.setupID) {
                setup = setupsById.value(*lap.setupID, nullptr);
            } else if (entry.carID == m_carId && entry.setup) {
                setup = &*entry.setup;
            } else {
                setup = garageSetupAt(lap.recordedAt.value_or(race.created));
                fromGarage = setup != nullptr;
            }
            SetupGroup& group = groupOf(setup);
            group.millis.append(lap.millis);
            group.garageLaps += fromGarage ? 1 : 0;
            if (group.lastRace != &race) {
                group.raceIds.insert(race.id);
                group.lastRace = &race;
            }
        }
    }

    QList<SetupRecord> records() const
    {
        QList<SetupRecord> records;
        records.reserve(m_groups.size());
        for (const SetupGroup& group : m_groups) {
            // Every group holds at least one counted lap, so it has a summary.
            records.append(SetupRecord {group.setup, group.raceIds.size(),
                                        summaryOf(group.millis).value_or(PaceSummary()), group.garageLaps});
        }
        // Setups created in the same millisecond keep the order in which their laps came.
        std::stable_sort(records.begin(), records.end(), [](const SetupRecord& a, const SetupRecord& b) {
            return newestKey(a.setup) > newestKey(b.setup);
        });
        return records;
    }

private:
    // The newest garage setup created by the given instant.
    const Setup* garageSetupAt(Instant instant) const
    {
        const auto it = std::partition_point(m_garage.cbegin(), m_garage.cend(),
                                             [&](const Setup& s) { return s.createdAt > instant; });
        return it == m_garage.cend() ? nullptr : &*it;
    }

    SetupGroup& groupOf(const Setup* setup)
    {
        std::optional<qsizetype> index =
            setup ? std::optional<qsizetype>(m_groupOfSetup.value(setup->id, -1)) : m_groupWithoutSetup;
        if (!index || *index < 0) {
            index = m_groups.size();
            m_groups.append(SetupGroup {setup ? std::optional<Setup>(*setup) : std::nullopt, {}, 0, {}, nullptr});
            if (setup)
                m_groupOfSetup.insert(setup->id, *index);
            else
                m_groupWithoutSetup = index;
        }
        return m_groups[*index];
    }

    QList<Setup> m_garage; // newest first
    QString m_carId;
    QList<SetupGroup> m_groups;
    QHash<QString, qsizetype> m_groupOfSetup;
    std::optional<qsizetype> m_groupWithoutSetup;
};

} // namespace

QList<SetupRecord> Statistics::setupRecords(const QList<Race>& races, const QString& trackId, const QString& carId,
                                            const QString& driverId, const QList<Setup>& garageSetups)
{
    SetupGroups groups(garageSetups, carId);
    for (const Race& race : races) {
        if (!takesPart(race, trackId))
            continue;
        forEachEntry(race, [&](const RaceEntry& entry) {
            if (entry.driver.id == driverId)
                groups.addEntry(race, entry);
        });
    }
    return groups.records();
}

} // namespace korvelin
