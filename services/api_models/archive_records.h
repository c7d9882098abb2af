#pragma once
// The service's records of the account's archive: results, personal track records,
// races driven in other hosts' rooms, and the answers that carry them.

#include "core/models/models.h"
#include "core/race/race.h"
#include "core/sorell_json/json_fwd.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace korvelin {

// A race stored on the service as a result.
class CloudResult {
public:
    QString id; // upper case
    std::int64_t revision = 0;

    Json toJson() const; // builder writer
    // Also checks "name" (text or null) and "saved" (number or null), which it does not keep.
    static CloudResult fromJson(const Json& json);
};

// The best lap of the account on a track.
class PersonalTrackRecord {
public:
    std::int64_t millis = 0;
    QString carName; // the empty text when the service names none

    Json toJson() const; // builder writer
    static PersonalTrackRecord fromJson(const Json& json);
};

// A place in a race's standings as the service ranks it.
class ParticipationRanking {
public:
    std::int64_t position = 0;
    QString name; // the empty text when the service names none
    std::int64_t millis = 0;

    Json toJson() const; // builder writer
    static ParticipationRanking fromJson(const Json& json);
};

// A race of another host in which the account drove.
class Participation {
public:
    QString id; // the race, upper case
    std::optional<QString> seatID;
    QString name;
    // Replaced by the reader; the placeholder takes neither a fresh id nor a setup.
    Car car {QString(), QString(), QString(), QString(), std::nullopt, QList<Setup>()};
    QList<Lap> laps;
    std::optional<QList<ParticipationRanking>> leaders;
    std::optional<ParticipationRanking> personalResult;

    Json toJson() const; // builder writer
    // Also checks "channel" (a number) and "track" (a Track when present), which it does not keep.
    static Participation fromJson(const Json& json);
};

// The answer about the account's personal track records.
class TrackRecordsAnswer {
public:
    std::optional<Track> lastTrack;
    std::optional<PersonalTrackRecord> lastRaceBest;
    QMap<QString, PersonalTrackRecord> records; // by track id, upper case
    QList<Track> drivenTracks;

    Json toJson() const; // builder writer
    static TrackRecordsAnswer fromJson(const Json& json);
};

// The races and laps the account took out of its history.
class HistoryAnswer {
public:
    QList<QString> races; // upper case
    QList<QString> laps;  // upper case

    Json toJson() const; // builder writer
    static HistoryAnswer fromJson(const Json& json);
};

// A list answer of the service; every element must be an object.
QList<CloudResult> readCloudResults(const Json& json);
QList<Participation> readParticipation(const Json& json);

} // namespace korvelin
