/*
 * Turns an account's drivers and tracks, and a numbered revision of them, into JSON and back. A
 * revision nests the preferences' own JSON, so its reading and writing pass through theirs.
 * Equality is decided on that JSON too, so a field left out of toJson would also drop out of
 * comparisons.
 */
#include "core/wire/preferences.h"
#include "core/sorell_json/sorell_json.h"

#include <utility>

namespace korvelin {

AccountPreferences::AccountPreferences(QList<Driver> drivers, QList<Track> tracks)
    : drivers(std::move(drivers))
    , tracks(std::move(tracks))
{ }

Json AccountPreferences::toJson() const
{
    Json json = Json::object();
    json["drivers"] = toJsonList(drivers);
    json["tracks"] = toJsonList(tracks);
    return json;
}

AccountPreferences AccountPreferences::fromJson(const Json& json)
{
    requireObject(json, "AccountPreferences");
    auto drivers = readOptional(json, "drivers", [](const Json& value) { return decodeList(value, Driver::fromJson); });
    auto tracks = readOptional(json, "tracks", [](const Json& value) { return decodeList(value, Track::fromJson); });
    // A missing list becomes an empty one, so an object with neither key still decodes. Calling
    // value_or on the moved optional moves the list out instead of copying it.
    return AccountPreferences(std::move(drivers).value_or(QList<Driver>()), std::move(tracks).value_or(QList<Track>()));
}

bool operator==(const AccountPreferences& a, const AccountPreferences& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

size_t qHash(const AccountPreferences& preferences, size_t seed) noexcept
{
    // Equal preferences have equally long lists, so they hash alike. With seed 0, three drivers
    // and two tracks give 3 ^ 2 = 1, as do two and three.
    return static_cast<size_t>(preferences.drivers.size()) ^ static_cast<size_t>(preferences.tracks.size()) ^ seed;
}

PreferenceRevision::PreferenceRevision(std::int64_t version, AccountPreferences preferences)
    : version(version)
    , preferences(std::move(preferences))
{ }

Json PreferenceRevision::toJson() const
{
    Json json = Json::object();
    json["version"] = version;
    json["preferences"] = preferences.toJson();
    return json;
}

PreferenceRevision PreferenceRevision::fromJson(const Json& json)
{
    const std::int64_t version = readRequired(json, "version", asInt);
    AccountPreferences preferences = readRequired(json, "preferences", AccountPreferences::fromJson);
    return PreferenceRevision(version, std::move(preferences));
}

bool operator==(const PreferenceRevision& a, const PreferenceRevision& b)
{
    return jsonEquals(a.toJson(), b.toJson());
}

size_t qHash(const PreferenceRevision& revision, size_t seed) noexcept
{
    return static_cast<size_t>(revision.version) ^ seed;
}

} // namespace korvelin
