#pragma once
// The service's records of the garage, the catalogue and sharing: the account's cars
// (own and shared with it), catalogue hits, the accounts an item is shared with, and
// tracks shared by or with the account.

#include "core/instant.h"
#include "core/models/models.h"
#include "core/sorell_json/json_fwd.h"
#include "services/api_models/archive_records.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace korvelin {

// A car of the online garage.
class GarageVehicle {
public:
    Car car {QString(), QString(), QString(), QString(), std::nullopt, QList<Setup>()};
    bool visible = true;               // a missing or null "visible" reads as true
    std::optional<QString> sharedBy;   // the account that shared the car; none for an own car
    std::optional<QString> ownerAlias; // that account's display name

    // The body of a save: the car and its flag. Who shared it is never sent.
    Json toJson() const;
    static GarageVehicle fromJson(const Json& json);
};

// A hit of the catalogue search.
class VehicleSuggestion {
public:
    QString article;
    QString designation; // the empty text when the service names none
    QString scale;       // such as "1:32"; may be empty
    // Only an http or https address with a host: the screens load it as a picture, so
    // a local file or resource address is never taken.
    std::optional<QUrl> image;

    Json toJson() const; // builder writer
    static VehicleSuggestion fromJson(const Json& json);
};

// An account an item is shared with.
class ShareRecipient {
public:
    QString id; // upper case
    QString alias;
    std::optional<QString> username;
    std::optional<Instant> expires; // whole seconds; shown in local time

    Json toJson() const; // builder writer; "expires" in Unix seconds
    static ShareRecipient fromJson(const Json& json);
};

// A track shared by or with the signed-in account.
class TrackSharing {
public:
    Track track {QString(), 0, QString()};
    QString owner; // account id, upper case
    QString alias; // the owner's display name
    std::optional<PersonalTrackRecord> best;
    std::optional<QString> driver; // who drove the best lap; the member "driver" of "best"

    Json toJson() const; // builder writer; "driver" inside "best"
    static TrackSharing fromJson(const Json& json);
};

} // namespace korvelin
