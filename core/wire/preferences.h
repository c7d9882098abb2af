#pragma once
// The part of a library that follows the account across devices, and a numbered state
// of it as the online service stores it. Both compare by their JSON text.

#include "core/instant.h"
#include "core/models/models.h"
#include "core/sorell_json/json_fwd.h"

#include <QList>

#include <cstdint>

namespace korvelin {

class AccountPreferences {
public:
    QList<Driver> drivers;
    QList<Track> tracks;

    explicit AccountPreferences(QList<Driver> drivers = {}, QList<Track> tracks = {});

    Json toJson() const; // literal writer
    static AccountPreferences fromJson(const Json& json);

    friend bool operator==(const AccountPreferences& a, const AccountPreferences& b);
};
// The number of drivers XOR the number of tracks.
size_t qHash(const AccountPreferences& preferences, size_t seed = 0) noexcept;

class PreferenceRevision {
public:
    std::int64_t version; // the service's revision number
    AccountPreferences preferences;

    PreferenceRevision(std::int64_t version, AccountPreferences preferences);

    Json toJson() const; // literal writer
    static PreferenceRevision fromJson(const Json& json);

    friend bool operator==(const PreferenceRevision& a, const PreferenceRevision& b);
};
// The version.
size_t qHash(const PreferenceRevision& revision, size_t seed = 0) noexcept;

} // namespace korvelin
