/*
 * Turns a race into the rows that stand beside its upload in three tables. indexResult clears what
 * those tables hold for the race, then writes its index row, its entries and the laps picked by
 * lapsThatCanBeBest. Instants are kept in microseconds, lap times in milliseconds.
 */
#include "server/archive.h"

#include "core/sorell_json/sorell_json.h"

#include <QtNumeric>

#include <algorithm>
#include <limits>
#include <ranges>

namespace korvelin::server {

QVariant plainText(const QString& text)
{
    return text.isNull() ? QVariant(QStringLiteral("")) : QVariant(text);
}

std::int64_t microsOf(Instant instant)
{
    return instant.time_since_epoch().count();
}

namespace {

// When a lap was driven: its own instant, else the race's start plus its race time.
std::int64_t recordedMicros(const Race& race, const Lap& lap)
{
    if (lap.recordedAt)
        return microsOf(*lap.recordedAt);
    std::int64_t elapsed = 0;
    // The race time is in milliseconds: 1500 becomes 1500000 microseconds. If the product does not
    // fit, the end of the range with the same sign stands in for it.
    if (qMulOverflow<std::int64_t>(lap.elapsed, 1000, &elapsed))
        elapsed = lap.elapsed < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return saturatingAdd(microsOf(race.created), elapsed);
}

} // namespace

QList<KeptLap> lapsThatCanBeBest(const Race& race)
{
    QList<KeptLap> valid;
    // A lap time of zero or less is dropped like an invalid lap, as it would beat every real one.
    const auto collect = [&](const QList<RaceEntry>& entries) {
        for (const RaceEntry& entry : entries)
            for (const Lap& lap : entry.laps)
                if (lap.valid && lap.millis > 0)
                    valid.push_back(KeptLap {lap.millis, recordedMicros(race, lap), lap.carName.value_or(entry.carName),
                                             entry.driver.name});
    };
    collect(race.entries);
    collect(race.departedEntries.value_or(QList<RaceEntry>()));
    // The backward walk below needs the laps in time order. Laps of the same instant stay in the
    // order they were collected.
    std::stable_sort(valid.begin(), valid.end(),
                     [](const KeptLap& a, const KeptLap& b) { return a.recorded < b.recorded; });
    // From the last lap backwards: a lap matters only when it beats all later ones.
    QList<KeptLap> kept;
    // Times of 90, 85, 88 and 87 in driving order keep 87 and then 85: 88 loses to the later 87,
    // and 90 to 85. Of equal times only the later lap stays.
    for (const KeptLap& lap : std::views::reverse(valid))
        if (kept.isEmpty() || lap.millis < kept.back().millis)
            kept.push_back(lap);
    return kept;
}

void indexResult(Store& store, const QString& accountId, const Race& race)
{
    // Clearing first lets a race be indexed again without leftovers. The table name is put in as
    // text because a placeholder can stand only for a value.
    for (const char* table : {"result_index", "result_entries", "result_laps"})
        store.exec(QStringLiteral("DELETE FROM %1 WHERE account_id = ? AND race_id = ?").arg(QLatin1String(table)),
                   {accountId, race.id});
    store.exec(QStringLiteral("INSERT INTO result_index (account_id, race_id, name, track_id, track, registered, "
                              "created) VALUES (?, ?, ?, ?, ?, ?, ?)"),
               {accountId, race.id, plainText(race.name), race.track.id,
                QByteArray::fromStdString(encodeJson(race.track.toJson())), race.registeredTrack.value_or(true) ? 1 : 0,
                static_cast<qint64>(microsOf(race.created))});
    const auto addEntries = [&](const QList<RaceEntry>& entries) {
        // An entry id that comes up twice keeps its first row. Driver ids are stored in upper
        // case, so spellings that differ only in case count as one driver.
        for (const RaceEntry& entry : entries)
            store.exec(QStringLiteral("INSERT INTO result_entries (account_id, race_id, entry_id, driver_id) VALUES "
                                      "(?, ?, ?, ?) ON CONFLICT (account_id, race_id, entry_id) DO NOTHING"),
                       {accountId, race.id, entry.id, entry.driver.id.toUpper()});
    };
    addEntries(race.entries);
    addEntries(race.departedEntries.value_or(QList<RaceEntry>()));
    for (const KeptLap& lap : lapsThatCanBeBest(race))
        store.exec(QStringLiteral("INSERT INTO result_laps (account_id, race_id, track_id, millis, recorded, car_name, "
                                  "driver_name) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                   {accountId, race.id, race.track.id, static_cast<qint64>(lap.millis),
                    static_cast<qint64>(lap.recorded), plainText(lap.carName), plainText(lap.driverName)});
}

} // namespace korvelin::server
