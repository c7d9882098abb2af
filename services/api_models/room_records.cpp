/*
 * Reads the records of online rooms from JSON and writes the two assignments a host sends. Field
 * tables drive readFields and writeFields, while the local codecs Phase, Ints, Controls and
 * Targets handle the shapes particular to these records. Controls and Targets walk the known names
 * and look each one up in the input, which is how unknown names drop out. The name lookups rest on
 * arrays that must stay in the order of their enums. MySeat and RaceDefaults also answer questions
 * about their own state, built on which optionals are set.
 */
#include "services/api_models/room_records.h"
#include "core/sorell_json/record_fields.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace korvelin {

namespace {

struct Phase {
    // The decoded index is cast straight to the enum, so racePhaseNames must list its names in the
    // order of RacePhase.
    static RacePhase read(const Json& value)
    {
        return static_cast<RacePhase>(decodeEnumIndex(value, racePhaseNames, "RacePhase"));
    }
};

struct Ints {
    // Keeps the service's order and any duplicates, and does not check the range of the numbers.
    static QList<std::int64_t> read(const Json& value)
    {
        if (!value.is_array())
            throw JsonTypeError("Liste erwartet, " + jsonTypeName(value) + " gefunden");
        QList<std::int64_t> numbers;
        numbers.reserve(static_cast<qsizetype>(value.size()));
        for (const Json& number : value)
            numbers.append(asInt(number));
        return numbers;
    }
};

// The named controls in the enum's order; a name that is no control is skipped.
struct Controls {
    // Looping over the controls and not over the received names fixes the order and removes
    // duplicates: "rematch", "other", "start", "start" gives start, rematch.
    static QList<DriverControl> read(const Json& value)
    {
        const QList<QString> names = codec::Texts::read(value);
        QList<DriverControl> controls;
        for (const DriverControl control : allDriverControls) {
            const QString name = QString::fromLatin1(nameOf(control));
            if (names.contains(name))
                controls.append(control);
        }
        return controls;
    }
};

// Race mode name to target; other keys are skipped.
struct Targets {
    // An empty object gives an empty map, which RaceDefaults::isEmpty still counts as targets
    // being set.
    static QMap<RaceMode, std::int64_t> read(const Json& value)
    {
        requireObject(value, "Objekt");
        QMap<RaceMode, std::int64_t> targets;
        // The index becomes the RaceMode, so raceModeNames must follow the order of that enum.
        for (std::size_t index = 0; index < raceModeNames.size(); ++index) {
            const Json& target = member(value, raceModeNames.at(index));
            // A null target adds no entry, while a target of 0 is kept like any other number.
            if (!target.is_null())
                targets.insert(static_cast<RaceMode>(index), asInt(target));
        }
        return targets;
    }
};

constexpr auto startAssignmentFields = std::tuple {
    field<codec::Id>("owner", &StartAssignment::owner),
    field<codec::Id>("car", &StartAssignment::car),
    field<codec::Int>("channel", &StartAssignment::channel),
};

// Keeping "car" and "article" exclusive is up to whoever fills the record; the table handles the
// two independently.
constexpr auto guestAssignmentFields = std::tuple {
    field<codec::Text>("name", &GuestAssignment::name),
    field<codec::Id>("car", &GuestAssignment::car, optional),
    field<codec::Int>("channel", &GuestAssignment::channel),
    field<codec::Text>("article", &GuestAssignment::article, optional),
};

constexpr auto seatFields = std::tuple {
    field<codec::Id>("id", &RoomSeat::id),
    field<codec::Id>("owner", &RoomSeat::owner),
    field<codec::Int>("channel", &RoomSeat::channel),
    field<codec::Nested<Car>>("car", &RoomSeat::car, optional),
    field<codec::Text>("alias", &RoomSeat::alias, optional),
    field<codec::Bool>("guest", &RoomSeat::guest, optional),
    field<codec::Bool>("catalogueGuestCar", &RoomSeat::catalogueGuestCar, optional),
};

constexpr auto roomFields = std::tuple {
    field<codec::Id>("id", &HostedRoom::id),
    field<codec::Text>("invitation", &HostedRoom::invitation),
    field<codec::Text>("shortCode", &HostedRoom::shortCode, optional),
    field<codec::Bool>("locked", &HostedRoom::locked, optional),
    field<codec::Text>("publicUsername", &HostedRoom::publicUsername, optional),
    field<codec::ListOf<RoomSeat>>("seats", &HostedRoom::seats, optional),
};

constexpr auto mySeatFields = std::tuple {
    field<codec::Id>("id", &MySeat::id),
    field<codec::Text>("name", &MySeat::name, optional),
    field<codec::Nested<Car>>("car", &MySeat::car),
    field<Phase>("phase", &MySeat::phase, optional),
    field<codec::Bool>("assigned", &MySeat::assigned, optional),
};

constexpr auto invitationFields = std::tuple {
    field<codec::Id>("id", &RaceInvitation::id),
    field<codec::Text>("name", &RaceInvitation::name, optional),
    field<codec::Text>("alias", &RaceInvitation::alias, optional),
    field<codec::Text>("invitation", &RaceInvitation::invitation),
};

constexpr auto joinChoicesFields = std::tuple {
    field<Ints>("channels", &JoinChoices::channels, optional),
    field<codec::Nested<MySeat>>("existing", &JoinChoices::existing, optional),
};

constexpr auto boardFields = std::tuple {
    field<codec::Nested<LiveSnapshot>>("snapshot", &RemoteBoard::snapshot),
    field<codec::Id>("entry", &RemoteBoard::entry, optional),
    field<Controls>("controls", &RemoteBoard::controls, optional),
};

// The data member is called isPublic because "public" is a C++ keyword; only the JSON name is
// "public".
constexpr auto defaultsFields = std::tuple {
    field<codec::Id>("car", &RaceDefaults::car, optional),
    field<codec::Int>("channel", &RaceDefaults::channel, optional),
    field<codec::Id>("track", &RaceDefaults::track, optional),
    field<Targets>("targets", &RaceDefaults::targets, optional),
    field<codec::Bool>("public", &RaceDefaults::isPublic, optional),
};

constexpr auto playerFields = std::tuple {
    field<codec::Id>("id", &RoomPlayer::id),
    field<codec::Text>("alias", &RoomPlayer::alias, optional),
    field<codec::Text>("username", &RoomPlayer::username, optional),
    field<codec::ListOf<Car>>("cars", &RoomPlayer::cars, optional),
};

constexpr auto knownDriverFields = std::tuple {
    field<codec::Id>("id", &KnownDriver::id),
    field<codec::Text>("alias", &KnownDriver::alias, optional),
};

} // namespace

// ---- DriverControl ------------------------------------------------------------------

std::string_view nameOf(DriverControl control)
{
    // The enum value is the index, so driverControlNames must keep the order of DriverControl:
    // rematch has the value 2 and finds the third name. A control added without a name makes at()
    // throw std::out_of_range. The returned view points into a string literal and stays valid.
    return driverControlNames.at(static_cast<std::size_t>(control));
}

std::optional<DriverControl> driverControlNamed(std::string_view name)
{
    // The comparison is exact and case-sensitive, so "Rematch" finds nothing.
    const auto found = std::find(driverControlNames.begin(), driverControlNames.end(), name);
    if (found == driverControlNames.end())
        return std::nullopt;
    // The position in the names array is reused in allDriverControls, so both arrays must change
    // together: "resetFalseStart" is found at 1 and gives the control at 1.
    return allDriverControls.at(static_cast<std::size_t>(std::distance(driverControlNames.begin(), found)));
}

// ---- assignments ----------------------------------------------------------------------

Json StartAssignment::toJson() const
{
    return writeFields(*this, startAssignmentFields);
}

Json GuestAssignment::toJson() const
{
    return writeFields(*this, guestAssignmentFields);
}

// ---- the host's view --------------------------------------------------------------------

RoomSeat RoomSeat::fromJson(const Json& json)
{
    return readFields<RoomSeat>(json, seatFields, "Startplatz");
}

HostedRoom HostedRoom::fromJson(const Json& json)
{
    auto room = readFields<HostedRoom>(json, roomFields, "Raum");
    // The room's name is checked and then dropped, as HostedRoom has no member for it.
    checkOptional(json, "name", asText);
    return room;
}

// ---- the guest's view -------------------------------------------------------------------

bool MySeat::isActive() const
{
    // The phase is tested before it is dereferenced; a seat without one counts as not active.
    return phase && isUnderWay(*phase);
}

bool MySeat::canOpenFromJoinTab() const
{
    // Comparing an empty optional with a phase gives false, so a seat without a phase falls
    // through to the next test.
    if (isActive() || phase == RacePhase::staging)
        return true;
    // Reached only when the seat is neither active nor staging. A seat placed by the host then
    // opens unless its phase has ended, and having no phase does not prevent it; a seat the host
    // did not place stays closed.
    return assigned && !(phase && hasEnded(*phase));
}

MySeat MySeat::fromJson(const Json& json)
{
    auto seat = readFields<MySeat>(json, mySeatFields, "Startplatz");
    checkRequired(json, "channel", asInt);
    return seat;
}

RaceInvitation RaceInvitation::fromJson(const Json& json)
{
    return readFields<RaceInvitation>(json, invitationFields, "Einladung");
}

JoinChoices JoinChoices::fromJson(const Json& json)
{
    return readFields<JoinChoices>(json, joinChoicesFields, "Beitrittsauswahl");
}

RemoteBoard RemoteBoard::fromJson(const Json& json)
{
    return readFields<RemoteBoard>(json, boardFields, "Live-Tafel");
}

// ---- the line-up editor ---------------------------------------------------------------

bool RaceDefaults::isEmpty() const
{
    // Asks whether each choice is set, not what it holds: isPublic set to false, or a targets map
    // without entries, already makes the record non-empty.
    return !car && !channel && !track && !targets && !isPublic;
}

RaceDefaults RaceDefaults::fromJson(const Json& json)
{
    return readFields<RaceDefaults>(json, defaultsFields, "Rennvorgaben");
}

RoomPlayer RoomPlayer::fromJson(const Json& json)
{
    auto player = readFields<RoomPlayer>(json, playerFields, "Fahrer");
    // Read outside the table because a "lastChoice" that is not an object is tolerated and leaves
    // the optional empty. An object must still satisfy RaceDefaults::fromJson, and an exception
    // from there ends the reading of the whole player.
    const Json& lastChoice = member(json, "lastChoice");
    if (lastChoice.is_object())
        player.lastChoice = RaceDefaults::fromJson(lastChoice);
    return player;
}

KnownDriver KnownDriver::fromJson(const Json& json)
{
    auto driver = readFields<KnownDriver>(json, knownDriverFields, "Fahrer");
    // Only the check matters here; the value is not stored in KnownDriver.
    checkRequired(json, "channel", asInt);
    return driver;
}

} // namespace korvelin
