#pragma once
// The service's records of online rooms: the seats a host asks for when it creates a
// room, the room as its host sees it, what a guest sees of its seats and of the live
// board, and what the line-up editor looks up. Every list is owned by its record;
// nothing refers back to the client.

#include "core/models/models.h"
#include "core/race/race.h"
#include "core/sorell_json/json_fwd.h"
#include "core/wire/live_snapshot.h"

#include <QList>
#include <QMap>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvelin {

// The race controls a guest may ask the host for, in the order they are offered.
enum class DriverControl { start, resetFalseStart, rematch };

inline constexpr std::array<std::string_view, 3> driverControlNames {"start", "resetFalseStart", "rematch"};
inline constexpr std::array<DriverControl, 3> allDriverControls {DriverControl::start, DriverControl::resetFalseStart,
                                                                 DriverControl::rematch};

// The wire name of the control.
std::string_view nameOf(DriverControl control);
// The control with that wire name; none for any other text.
std::optional<DriverControl> driverControlNamed(std::string_view name);

// A registered player placed by the host when the room is created.
class StartAssignment {
public:
    QString owner; // account id
    QString car;   // id of the player's car
    std::int64_t channel = 0;

    Json toJson() const; // literal writer: owner, car, channel
};

// A driver without an account, placed by the host; takes either a garage car or an
// article number, not both.
class GuestAssignment {
public:
    QString name;
    std::optional<QString> car; // a car of the host's garage
    std::int64_t channel = 0;
    std::optional<QString> article; // a car picked from the catalogue

    Json toJson() const; // builder writer: name, car, channel, article
};

// One seat of a hosted room.
class RoomSeat {
public:
    QString id;    // becomes the race entry's id
    QString owner; // the driver's account id
    // As the service sent it: check the range before using it as an index.
    std::int64_t channel = 0;
    std::optional<Car> car;
    QString alias;                  // the name shown for the driver
    bool guest = false;             // made from a GuestAssignment
    bool catalogueGuestCar = false; // the guest's car came from the catalogue

    static RoomSeat fromJson(const Json& json);
};

// The online room as its host sees it; its id is the race's id.
class HostedRoom {
public:
    QString id;
    QString invitation; // the join token of the invite link
    std::optional<QString> shortCode;
    bool locked = false;
    std::optional<QString> publicUsername; // set for a public room
    QList<RoomSeat> seats;

    // Also checks "name" (text or absent), which it does not keep.
    static HostedRoom fromJson(const Json& json);
};

// The signed-in account's seat in a room, as a guest sees it.
class MySeat {
public:
    QString id; // the room's id, equal to the race's id
    QString name;
    Car car {QString(), QString(), QString(), QString(), std::nullopt, QList<Setup>()};
    std::optional<RacePhase> phase;
    bool assigned = false; // placed by the host

    // Running, finishing or paused.
    bool isActive() const;
    bool canOpenFromJoinTab() const;

    // Also checks "channel" (a number), which it does not keep.
    static MySeat fromJson(const Json& json);
};

// A room the service suggests to the signed-in account.
class RaceInvitation {
public:
    QString id; // the room's id
    QString name;
    QString alias; // the host's
    QString invitation;

    static RaceInvitation fromJson(const Json& json);
};

// The answer to a join-token check.
class JoinChoices {
public:
    QList<std::int64_t> channels; // free controllers in the service's order
    std::optional<MySeat> existing;

    static JoinChoices fromJson(const Json& json);
};

// The live board a guest polls.
class RemoteBoard {
public:
    LiveSnapshot snapshot;
    std::optional<QString> entry; // the guest's own row
    // Offered to the guest; each at most once, in the enum's order.
    QList<DriverControl> controls;

    // Names that are no control are skipped.
    static RemoteBoard fromJson(const Json& json);
};

// The race choices remembered for a player. The empty record stands for no defaults.
class RaceDefaults {
public:
    std::optional<QString> car;
    std::optional<std::int64_t> channel;
    std::optional<QString> track;
    std::optional<QMap<RaceMode, std::int64_t>> targets; // laps, or seconds for a timed race
    std::optional<bool> isPublic;                        // the member "public"

    bool isEmpty() const;

    // Keys of "targets" that are no race mode are skipped.
    static RaceDefaults fromJson(const Json& json);
};

// A registered driver found by the driver search.
class RoomPlayer {
public:
    QString id; // account id
    QString alias;
    QString username;
    QList<Car> cars;
    std::optional<RaceDefaults> lastChoice; // only from an object

    static RoomPlayer fromJson(const Json& json);
};

// A driver the host has raced with before.
class KnownDriver {
public:
    QString id; // account id
    QString alias;

    // Also checks "channel" (a number), which it does not keep.
    static KnownDriver fromJson(const Json& json);
};

} // namespace korvelin
