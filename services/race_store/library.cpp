/*
 * Converts the library to and from JSON and filters its archive for display. toJson and fromJson
 * mirror each other key by key, so a key renamed in one must change in the other, or its data is
 * lost on the next load. OrderedIdSet carries the hidden races and excluded best laps, and keeps
 * their order stable from load to save.
 */
#include "services/race_store/library.h"

#include <utility>

namespace korvelin {

namespace {

template <class Record>
QList<Record> readRecords(const Json& json, std::string_view key)
{
    return readOptional(json, key, [](const Json& value) { return decodeList(value, Record::fromJson); })
        .value_or(QList<Record>());
}

OrderedIdSet readIds(const Json& json, std::string_view key)
{
    return readOptional(json, key, OrderedIdSet::fromJson).value_or(OrderedIdSet());
}

Json racesWithTrace(const QList<Race>& races)
{
    Json list = Json::array();
    for (const Race& race : races)
        list.push_back(race.toJson(true));
    return list;
}

} // namespace

// ---- OrderedIdSet -----------------------------------------------------------------

bool OrderedIdSet::insert(const QString& id)
{
    // The lookup answers membership and the list keeps the order, so both change together.
    // Inserting A, B, A returns true, true, false and leaves A, B.
    if (m_lookup.contains(id))
        return false;
    m_lookup.insert(id);
    m_order.append(id);
    return true;
}

Json OrderedIdSet::toJson() const
{
    Json list = Json::array();
    // Qualified because the member toJson hides the free function of that name.
    for (const QString& id : m_order)
        list.push_back(korvelin::toJson(id));
    return list;
}

OrderedIdSet OrderedIdSet::fromJson(const Json& json)
{
    if (!json.is_array())
        throw JsonTypeError("Liste erwartet, " + jsonTypeName(json) + " gefunden");
    OrderedIdSet ids;
    // Going through insert drops duplicates, keeping the first position.
    for (const Json& element : json)
        ids.insert(decodeId(element));
    return ids;
}

// ---- Library ----------------------------------------------------------------------

Json Library::toJson() const
{
    JsonObject json;
    json.put("drivers", toJsonList(drivers));
    json.put("cars", toJsonList(cars));
    json.put("tracks", toJsonList(tracks));
    json.put("archive", racesWithTrace(archive));
    json.put("hiddenRaces", hiddenRaces.toJson());
    json.put("excludedBestLaps", excludedBestLaps.toJson());
    json.put("current", current, [](const Race& race) { return race.toJson(true); });
    json.put("preferenceBackup", preferenceBackup,
             [](const PreferenceRevision& revision) { return revision.toJson(); });
    // A member of a local is not moved implicitly, so without std::move the whole map would be
    // copied.
    return std::move(json.map);
}

Library Library::fromJson(const Json& json)
{
    // Checked first, so that another JSON type fails here instead of reading as an empty library.
    requireObject(json, "Bibliothek");
    Library library;
    library.drivers = readRecords<Driver>(json, "drivers");
    library.cars = readRecords<Car>(json, "cars");
    library.tracks = readRecords<Track>(json, "tracks");
    library.archive = readRecords<Race>(json, "archive");
    library.hiddenRaces = readIds(json, "hiddenRaces");
    library.excludedBestLaps = readIds(json, "excludedBestLaps");
    library.current = readOptional(json, "current", Race::fromJson);
    library.preferenceBackup = readOptional(json, "preferenceBackup", PreferenceRevision::fromJson);
    return library;
}

QList<Race> Library::visibleArchive() const
{
    QList<Race> races;
    for (const Race& race : archive) {
        // Hiding leaves the race in the archive. With races 1, 2, 3 and 2 hidden, the result is 1,
        // 3.
        if (!hiddenRaces.contains(race.id))
            races.append(race);
    }
    return races;
}

} // namespace korvelin
