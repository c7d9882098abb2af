/*
 * Runs the online rooms of the race held by the store: it creates rooms, edits their line-up,
 * locks them for a start, replays them and relays between the host and the service. maintainRoom
 * loops over relayPass, which refreshes the room when due, publishes the live state and then acts
 * on the driver requests that come back in the same answer. m_room holds the last known room,
 * m_starting and m_replaying block overlapping actions, and a Relay remembers which requests were
 * acted on and which ids still have to be confirmed. Every co_await may outlast the race, the
 * session or this object, so race ids and the object guard are checked again before state is
 * touched.
 */
#include "services/cloud/cloud_rooms.h"
#include "core/sorell_json/record_fields.h"
#include "core/sorell_json/sorell_json.h"
#include "core/wire/live_snapshot.h"
#include "platform/debug_log.h"
#include "services/cloud/area_support.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/race_store/race_store.h"

#include <algorithm>
#include <string>
#include <utility>

namespace korvelin {

namespace {

using std::chrono::microseconds;

// Callers take this id before a co_await and compare it afterwards to notice that the host has
// moved to another race.
std::optional<QString> currentRaceId(const RaceStore& store)
{
    const std::optional<Race>& race = store.library().current;
    return race ? std::optional(race->id) : std::nullopt;
}

// An unknown firmware counts as 0 in the comparison. It decides both whether the reset is offered
// to drivers and whether a request for it is carried out.
bool falseStartResettable(const RaceStore& store)
{
    return store.needsFalseStartReset() && store.linked()
        && store.firmware().value_or(0) >= CloudRooms::falseStartFirmware;
}

// The control's request id in the reply unless it is the one acted on last.
std::optional<QString> newRequest(const RelayReply& reply, DriverControl control, const std::optional<QString>& last)
{
    if (!reply.controls.contains(control))
        return std::nullopt;
    QString id = reply.controls.value(control);
    // With nothing acted on yet, last is empty and never equals an id, so the first request always
    // counts as new.
    if (id == last)
        return std::nullopt;
    return id;
}

struct Assignments {
    QList<StartAssignment> starts;
    QList<GuestAssignment> guests;
};

// The seats of a room again: registered players with their cars, and guests with the
// garage car or the catalogue article they drove.
Assignments rematchAssignments(const QList<RoomSeat>& seats)
{
    Assignments assignments;
    for (const RoomSeat& seat : seats) {
        if (seat.guest) {
            const bool fromCatalogue = seat.catalogueGuestCar && seat.car;
            const bool fromGarage = !seat.catalogueGuestCar && seat.car;
            // At most one of garage id and article is filled: a catalogue guest gives {alias,
            // none, channel, article}, a garage guest {alias, id, channel, none}. A guest without
            // a car is kept with neither, while a registered player without a car is left out
            // below.
            assignments.guests.append({seat.alias, fromGarage ? std::optional(seat.car->id) : std::nullopt,
                                       seat.channel, fromCatalogue ? std::optional(seat.car->article) : std::nullopt});
        } else if (seat.car) {
            assignments.starts.append({seat.owner, seat.car->id, seat.channel});
        }
    }
    return assignments;
}

// The text of a request member as a UUID in upper case; none (and a log line) for
// anything else, so that the request is left out.
std::optional<QString> requestId(const Json& element, std::string_view key, std::string_view kind)
{
    const Json& value = member(element, key);
    if (value.is_string()) {
        const QString text = asText(value);
        // One fixed case lets later code compare these ids with a plain ==, whatever case the
        // service sent.
        if (isUuid(text))
            return text.toUpper();
    }
    qCWarning(lcCloud).noquote() << "Relay: a" << QString::fromLatin1(kind) << "request with a malformed"
                                 << QString::fromLatin1(key) << "was left out";
    return std::nullopt;
}

// A null list counts as empty. Any other non-list, or a single element that is not an object,
// throws and so rejects the whole answer.
QList<Json> requestElements(const Json& json, std::string_view key)
{
    const Json& list = member(json, key);
    if (list.is_null())
        return {};
    if (!list.is_array())
        throw JsonTypeError(std::string(key) + ": Liste erwartet, " + jsonTypeName(list) + " gefunden");
    QList<Json> elements;
    for (const Json& element : list) {
        if (!element.is_object())
            throw JsonTypeError(std::string(key) + ": Objekt erwartet, " + jsonTypeName(element) + " gefunden");
        elements.append(element);
    }
    return elements;
}

} // namespace

// ---- the publish answer -----------------------------------------------------------------

RelayReply RelayReply::fromJson(const Json& json)
{
    // Strictness differs by part: alarms and resumes reject the answer over an element of the
    // wrong type, whereas controls skip such elements and unknown action names. A malformed id
    // drops just its own request in all three.
    requireObject(json, "Antwort");
    RelayReply reply;
    for (const Json& element : requestElements(json, "alarms")) {
        const auto id = requestId(element, "id", "stop");
        const auto seat = requestId(element, "seat", "stop");
        // Both ids are read before this test, so a request with two malformed ids logs both.
        if (id && seat)
            reply.alarms.append({*id, *seat});
    }
    for (const Json& element : requestElements(json, "resumes")) {
        const auto id = requestId(element, "id", "resume");
        const auto pause = requestId(element, "pause", "resume");
        if (id && pause)
            reply.resumes.append({*id, *pause});
    }
    const Json& controls = member(json, "controls");
    if (controls.is_null())
        return reply;
    if (!controls.is_array())
        throw JsonTypeError("controls: Liste erwartet, " + jsonTypeName(controls) + " gefunden");
    for (const Json& element : controls) {
        if (!element.is_object())
            continue;
        const Json& action = member(element, "action");
        if (!action.is_string())
            continue;
        const std::optional<DriverControl> control = driverControlNamed(action.get_ref<const std::string&>());
        if (!control)
            continue;
        // The map holds one id per control, so a later element for the same control replaces an
        // earlier one.
        if (const auto id = requestId(element, "id", nameOf(*control)))
            reply.controls.insert(*control, *id);
    }
    return reply;
}

// Six colours repeat over the channels: channel 1 gives 0, channel 6 gives 5, channel 7 gives 0
// again. Anything below 1 also gives 0 and so avoids a negative remainder.
std::int64_t driverColorForChannel(std::int64_t channel)
{
    return channel < 1 ? 0 : (channel - 1) % 6;
}

// ---- the client's rooms ------------------------------------------------------------------

CloudRooms::CloudRooms(Cloud& cloud)
    : QObject(&cloud)
    , m_cloud(cloud)
{
    whenSignedOut(cloud, this, &CloudRooms::signedOut);
}

void CloudRooms::signedOut()
{
    setRoom(std::nullopt);
}

void CloudRooms::setRoom(std::optional<HostedRoom> room)
{
    // Going from no room to no room stays silent, so repeated clearing does not trigger listeners.
    // Setting a room always signals, even when it equals the old one.
    if (!room && !m_room)
        return;
    m_room = std::move(room);
    emit changed();
}

std::optional<QString> CloudRooms::accountId() const
{
    const auto& session = m_cloud.session();
    return session ? std::optional(session->id) : std::nullopt;
}

// False unless the race is marked as a server room and both ids are present, so a signed-out
// client hosts nothing.
bool CloudRooms::hostedBy(const Race& race, const std::optional<QString>& accountId)
{
    return race.serverRoom.value_or(false) && race.serverHost && accountId && sameId(*race.serverHost, *accountId);
}

// Ids are only ever appended, and each at most once. relayPass relies on this order when it
// removes the ids it has sent from the front.
void CloudRooms::Relay::confirm(const QString& id)
{
    if (!confirmed.contains(id))
        confirmed.append(id);
}

// Turns a request that was acted on into one to be confirmed with the next publish, and empties
// the slot. Without a held id nothing happens, so it can be called on every pass.
void CloudRooms::Relay::confirmHeld(std::optional<QString>& held)
{
    if (held)
        confirm(*held);
    held.reset();
}

// ---- hosting ----------------------------------------------------------------------------

QCoro::Task<HostedRoom> CloudRooms::createRoom(Race race, QList<StartAssignment> assignments,
                                               QList<GuestAssignment> guests, bool isPublic,
                                               std::optional<QString> replayOf)
{
    Json body = Json::object();
    body["id"] = toJson(race.id);
    body["name"] = toJson(race.name);
    body["assignments"] = toJsonList(assignments);
    body["guests"] = toJsonList(guests);
    body["mode"] = std::string(nameOf(race.mode));
    // A qualifying duration takes the place of the race's own target when there is one.
    body["target"] = race.qualifyingDuration.value_or(race.target);
    body["public"] = isPublic;
    if (replayOf)
        body["replayOf"] = toJson(*replayOf);
    OnlineOptions options {.data = std::move(body), .method = "POST"};
    const Json answer = co_await m_cloud.online(QStringLiteral("v1/rooms"), std::move(options));
    co_return readAnswer([&] { return HostedRoom::fromJson(answer); });
}

QList<RaceEntry> CloudRooms::raceEntries(const QList<RoomSeat>& seats) const
{
    const std::optional<QString> account = accountId();
    const QList<GarageVehicle>& garage = m_cloud.garage().garage();
    QList<RaceEntry> entries;
    entries.reserve(seats.size());
    for (const RoomSeat& seat : seats) {
        RaceEntry entry(seat.channel, Driver(seat.owner, seat.alias, driverColorForChannel(seat.channel)), seat.car,
                        seat.id);
        // Setups are filled only from the local garage, for the account's own seats and for
        // guests. Other players' entries stay without one, even if the garage happens to hold a
        // car with the same id.
        entry.setup.reset();
        const bool ownSeat = account && sameId(seat.owner, *account);
        if ((ownSeat || seat.guest) && seat.car) {
            const auto vehicle = std::find_if(garage.cbegin(), garage.cend(), [&](const GarageVehicle& candidate) {
                return candidate.car.id == seat.car->id;
            });
            // The last setup in the car's list is used, as a copy, so that the entry does not
            // share it with the garage.
            if (vehicle != garage.cend() && !vehicle->car.setups.isEmpty())
                entry.setup = vehicle->car.setups.last().copy();
        }
        entries.append(std::move(entry));
    }
    return entries;
}

QCoro::Task<> CloudRooms::startOnlineRace(RaceStore& store)
{
    const std::optional<Race>& current = store.library().current;
    // m_starting keeps a second call out while the lock request is still in flight; without it,
    // one race could be locked and started twice.
    if (!current || m_starting || current->phase != RacePhase::staging)
        co_return;
    // Local races, and those the app may not start itself, go straight to the store without
    // locking a room.
    if (!current->serverRoom.value_or(false) || !store.canStartFromApp()) {
        store.start();
        co_return;
    }
    const ObjectGuard alive(this);
    // Copied because current refers into the store, whose race may be replaced during the request.
    const QString raceId = current->id;
    m_starting = true;
    emit changed();
    try {
        OnlineOptions options {.method = "POST", .raw = QByteArray("{}")};
        const Json answer = co_await m_cloud.online(roomPath(raceId, QStringLiteral("lock")), std::move(options));
        alive.check();
        HostedRoom room = readAnswer([&] { return HostedRoom::fromJson(answer); });
        // If the host switched races while the lock was under way, the answer is dropped and the
        // new race is left alone.
        if (currentRaceId(store) == raceId) {
            // The id and the entries are taken before the room is moved into m_room in the next
            // step.
            const QString roomId = room.id;
            const QList<RaceEntry> entries = raceEntries(room.seats);
            setRoom(std::move(room));
            // The race is compared once more because setRoom signals listeners and the roster
            // changes the store. The start needs both an accepted roster and the same race.
            if (store.applyOnlineRoster(entries, roomId) && currentRaceId(store) == raceId)
                store.start();
        }
    } catch (const CancelledError&) {
        // The session changed or the client went away: the answer concerns nobody.
    } catch (const std::exception& error) {
        store.setAlert(QString::fromUtf8(error.what()));
    }
    // Both catch branches lead here, also when this object is gone, so no member may be touched
    // before this test.
    if (!alive.alive())
        co_return;
    m_starting = false;
    emit changed();
}

QCoro::Task<> CloudRooms::replayOnlineRace(Race race, RaceStore& store)
{
    // Only the store's current race, once ended, can be replayed. m_replaying stops a second
    // replay from creating another room during the requests.
    if (!hasEnded(race.phase) || currentRaceId(store) != race.id || m_replaying)
        co_return;
    if (!race.serverRoom.value_or(false)) {
        store.replay(race);
        co_return;
    }
    // The seats come from m_room, so a replay is possible only while it still holds the room of
    // this very race.
    if (!m_room || m_room->id != race.id) {
        m_cloud.showMessage(previousRaceText);
        co_return;
    }
    const ObjectGuard alive(this);
    // Kept to decide later whether a failure still concerns the session that asked for the replay.
    const std::shared_ptr<CloudSession> session = m_cloud.session();
    const bool qualifying = race.mode == RaceMode::practice && race.qualifyingDuration;
    // A practice race with a qualifying duration is followed by one with target 5; any other race
    // keeps its own target. The qualifying duration itself is not carried over here, and the
    // entries start empty until the new room's seats are known.
    Race next(race.name, race.track, race.mode, qualifying ? 5 : race.target, race.source, {}, m_cloud.clock().now());
    next.serverRoom = true;
    next.serverPublic = m_room->publicUsername.has_value();
    next.serverHost = accountId();
    next.registeredTrack = race.registeredTrack;
    next.ghostCars = race.ghostCars;

    // Built before the first co_await, since m_room can be cleared or replaced while the requests
    // run.
    auto [starts, guests] = rematchAssignments(m_room->seats);

    m_replaying = true;
    emit changed();
    try {
        // The ended state of the old race goes out first, with no confirmations and no controls
        // offered. If this fails, the exception skips createRoom and no new room is made.
        co_await publishLive(race, {}, {}, nullptr, store.raceTime());
        alive.check();
        const HostedRoom room =
            co_await createRoom(next, std::move(starts), std::move(guests), next.serverPublic.value_or(false), race.id);
        alive.check();
        // The host may have moved on meanwhile; then the new room waits unused.
        if (currentRaceId(store) == race.id) {
            // The entries come from the seats in the service's answer, so they carry the new
            // room's seat ids. m_room is not set here; as its id differs from the new race,
            // fetchRoomWhenDue loads the new room when a relay runs for it.
            next.replaceStagingEntries(raceEntries(room.seats));
            store.prepare(std::move(next));
        }
    } catch (const CancelledError&) {
        // Dropped with the session or the client.
    } catch (const std::exception& error) {
        if (alive.alive() && failureWanted(m_cloud, session, nullptr))
            m_cloud.showMessage(QString::fromUtf8(error.what()));
    }
    if (!alive.alive())
        co_return;
    m_replaying = false;
    emit changed();
}

void CloudRooms::closeRace(RaceStore& store)
{
    const std::optional<Race>& current = store.library().current;
    if (!current)
        return;
    const QString raceId = current->id;
    // The flag is true only for a race that is still in staging; a race that has already ended is
    // not stopped again.
    if (!hasEnded(current->phase))
        store.stop(current->phase == RacePhase::staging);
    // Read again because stop may have removed or replaced the race; in that case there is nothing
    // left to dismiss or publish.
    const std::optional<Race>& after = store.library().current;
    if (!after || after->id != raceId)
        return;
    // The copy outlives the dismissal below and is what the detached publish sends.
    const Race race = *after;
    if (hasEnded(race.phase))
        store.dismissFinishedRace();
    // Closing does not wait for the network: the publish runs on its own with the race and its
    // time passed by value, and reports its own failure.
    if (hostedBy(race, accountId()))
        runDetached(publishFinal(race, store.raceTime()), QStringLiteral("final live board"));
}

QCoro::Task<> CloudRooms::publishFinal(Race race, Instant at)
{
    const ObjectGuard alive(this);
    try {
        co_await publishLive(race, {}, {}, nullptr, at);
    } catch (const CancelledError&) {
        co_return;
    } catch (const std::exception& error) {
        qCDebug(lcCloud) << "Final live board not published:" << errorTypeName(error);
        // The message appears only while the signed-in account is still the host of this race, not
        // after a sign-out or a change of account.
        if (alive.alive() && hostedBy(race, accountId()))
            m_cloud.showMessage(closePublishFailedText);
    }
}

// ---- line-up ----------------------------------------------------------------------------

QCoro::Task<bool> CloudRooms::editLineUp(QString path, Json body)
{
    // Shared by all line-up changes: each posts its body to a room path and gets the whole room
    // back. A failed request yields no room and has already been shown, so callers only pass the
    // result on.
    OnlineOptions options {.data = std::move(body), .method = "POST"};
    std::optional<HostedRoom> room =
        co_await requestShowingFailure(m_cloud, this, std::move(path), std::move(options), HostedRoom::fromJson);
    if (!room)
        co_return false;
    // An answer for a room other than the held one does not replace it. The member is assigned
    // directly because the signal follows in either case.
    if (m_room && m_room->id == room->id)
        m_room = std::move(*room);
    emit changed();
    co_return true;
}

QCoro::Task<> CloudRooms::removeSeat(QString roomId, QString seatId)
{
    try {
        Json body {{"id", toJson(seatId)}};
        co_await editLineUp(roomPath(roomId, QStringLiteral("remove")), std::move(body));
    } catch (const CloudError& error) { // a path that cannot be sent
        m_cloud.showMessage(QString::fromUtf8(error.what()));
    }
}

// False covers both a request that failed and a path that could not be built; the user has been
// told in both cases.
QCoro::Task<bool> CloudRooms::changeSeatCar(QString roomId, QString seatId, QString carId)
{
    try {
        Json body {{"id", toJson(seatId)}, {"car", toJson(carId)}};
        co_return co_await editLineUp(roomPath(roomId, QStringLiteral("car")), std::move(body));
    } catch (const CloudError& error) {
        m_cloud.showMessage(QString::fromUtf8(error.what()));
        co_return false;
    }
}

QCoro::Task<> CloudRooms::assignPlayer(QString roomId, QString accountId, QString carId, std::int64_t channel)
{
    try {
        const StartAssignment assignment {std::move(accountId), std::move(carId), channel};
        co_await editLineUp(roomPath(roomId, QStringLiteral("assign")), assignment.toJson());
    } catch (const CloudError& error) {
        m_cloud.showMessage(QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> CloudRooms::recallDriver(QString roomId, QString accountId)
{
    try {
        Json body {{"owner", toJson(accountId)}};
        co_await editLineUp(roomPath(roomId, QStringLiteral("recall")), std::move(body));
    } catch (const CloudError& error) {
        m_cloud.showMessage(QString::fromUtf8(error.what()));
    }
}

// Garage car and catalogue article are passed on as given, with no check here that only one of
// them is set.
QCoro::Task<bool> CloudRooms::addManualDriver(QString roomId, QString name, std::optional<QString> carId,
                                              std::int64_t channel, std::optional<QString> article)
{
    try {
        const GuestAssignment guest {std::move(name), std::move(carId), channel, std::move(article)};
        co_return co_await editLineUp(roomPath(roomId, QStringLiteral("guest")), guest.toJson());
    } catch (const CloudError& error) {
        m_cloud.showMessage(QString::fromUtf8(error.what()));
        co_return false;
    }
}

// ---- lookups ----------------------------------------------------------------------------

QCoro::Task<QList<Car>> CloudRooms::carsForSeat(QString roomId, QString seatId)
{
    // Every failure, a cancel included, becomes an empty list, so callers cannot tell it from a
    // seat without cars. The other lookups that catch errors likewise fall back to an empty or
    // default value.
    try {
        OnlineOptions options {.data = Json {{"id", toJson(seatId)}}, .method = "POST"};
        const Json answer = co_await m_cloud.online(roomPath(roomId, QStringLiteral("cars")), std::move(options));
        co_return decodeList(answer, Car::fromJson);
    } catch (const std::exception&) {
        co_return QList<Car>();
    }
}

QCoro::Task<QMap<QString, QByteArray>> CloudRooms::driverPhotos(QString roomId)
{
    try {
        const Json answer = co_await m_cloud.online(roomPath(roomId, QStringLiteral("photos")));
        requireObject(answer, "Fotos");
        QMap<QString, QByteArray> photos;
        for (const auto& [seat, photo] : answer.items()) {
            // One value that is not text discards all photos, while text that cannot be decoded
            // keeps its seat in the map with empty data.
            if (!photo.is_string())
                co_return QMap<QString, QByteArray>();
            photos.insert(QString::fromStdString(seat), decodeData(photo).value_or(QByteArray()));
        }
        co_return photos;
    } catch (const std::exception&) {
        co_return QMap<QString, QByteArray>();
    }
}

QCoro::Task<QList<KnownDriver>> CloudRooms::knownDrivers(QString roomId)
{
    try {
        const Json answer = co_await m_cloud.online(roomPath(roomId, QStringLiteral("known")));
        co_return decodeList(answer, KnownDriver::fromJson);
    } catch (const std::exception&) {
        co_return QList<KnownDriver>();
    }
}

QCoro::Task<RaceDefaults> CloudRooms::raceDefaults()
{
    try {
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/me/race-defaults"));
        co_return RaceDefaults::fromJson(answer);
    } catch (const std::exception&) {
        co_return RaceDefaults();
    }
}

QCoro::Task<std::optional<QByteArray>> CloudRooms::rosterCarPhoto(QString accountId, QString carId)
{
    try {
        OnlineOptions options {.data = Json {{"owner", toJson(accountId)}, {"car", toJson(carId)}}, .method = "POST"};
        const Json answer = co_await m_cloud.online(QStringLiteral("v1/drivers/car-photo"), std::move(options));
        requireObject(answer, "Foto");
        // An undecodable photo gives none, the same as a failed request.
        co_return decodeData(member(answer, "photo"));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<RoomPlayer>> CloudRooms::searchDrivers(QString query, CancelTokenPtr cancel)
{
    // Unlike the lookups above, errors and cancels reach the caller here, which can thus tell a
    // failed search from one without hits.
    OnlineOptions options {.cancel = std::move(cancel), .data = Json {{"query", toJson(query)}}, .method = "POST"};
    const Json answer = co_await m_cloud.online(QStringLiteral("v1/drivers/search"), std::move(options));
    co_return readAnswer([&] { return decodeList(answer, RoomPlayer::fromJson); });
}

// ---- the relay --------------------------------------------------------------------------

Json CloudRooms::liveBody(const Race& race, Instant now, const QList<QString>& confirmed,
                          const QList<DriverControl>& controls)
{
    Json laps = Json::object();
    for (const RaceEntry& entry : race.entries) {
        Json list = Json::array();
        // Only the newest laps are sent, oldest of them first. Were publishedLaps 10, an entry
        // with 12 laps would send indexes 2 to 11, and one with 4 laps would start at max(0, -6) =
        // 0 and send all.
        for (qsizetype index = std::max<qsizetype>(0, entry.laps.size() - publishedLaps); index < entry.laps.size();
             ++index)
            list.push_back(entry.laps.at(index).toJson());
        laps[entry.id.toLower().toStdString()] = std::move(list);
    }
    Json body = Json::object();
    body["snapshot"] = LiveSnapshot::of(race, now).toJson();
    body["laps"] = std::move(laps);
    body["confirmed"] = codec::Texts::write(confirmed);
    Json names = Json::array();
    // Walking the fixed list gives the names a stable order and names each control once, even if
    // the caller listed it twice.
    for (const DriverControl control : allDriverControls) {
        if (controls.contains(control))
            names.push_back(std::string(nameOf(control)));
    }
    body["controls"] = std::move(names);
    return body;
}

QCoro::Task<RelayReply> CloudRooms::publishLive(Race race, QList<QString> confirmed, QList<DriverControl> controls,
                                                CancelTokenPtr cancel, std::optional<Instant> at)
{
    // Without a given time the clock's current one is used. The body is complete before the
    // request is awaited, so later changes to the race do not reach it.
    OnlineOptions options {.cancel = std::move(cancel),
                           .data = liveBody(race, at.value_or(m_cloud.clock().now()), confirmed, controls),
                           .method = "PUT"};
    const Json answer = co_await m_cloud.online(roomPath(race.id, QStringLiteral("live")), std::move(options));
    co_return readAnswer([&] { return RelayReply::fromJson(answer); });
}

QCoro::Task<> CloudRooms::maintainRoom(RaceStore& store, CancelTokenPtr cancel)
{
    const std::optional<Race>& current = store.library().current;
    // A race that is not hosted by the signed-in account has no room to maintain, so a room left
    // from an earlier race is cleared too.
    if (!current || !m_cloud.signedIn() || !hostedBy(*current, accountId())) {
        setRoom(std::nullopt);
        co_return;
    }
    const ObjectGuard alive(this);
    // Lives as long as this call: a new call starts with no requests remembered and nothing to
    // confirm.
    Relay relay;
    relay.raceId = current->id;
    while (!(cancel && cancel->cancelled()) && currentRaceId(store) == relay.raceId) {
        // Taken anew for each pass, so that a failure is shown only if it belongs to the session
        // the pass began with.
        const std::shared_ptr<CloudSession> session = m_cloud.session();
        microseconds wait = passInterval;
        try {
            wait = co_await relayPass(store, relay, cancel);
        } catch (const CancelledError&) {
            co_return;
        } catch (const std::exception& error) {
            if (!alive.alive())
                co_return;
            if (failureWanted(m_cloud, session, cancel))
                m_cloud.showMessage(QString::fromUtf8(error.what()));
            // A failed pass does not end the loop; it is repeated after the usual interval, with
            // the ids not yet sent still in the relay.
            wait = passInterval;
        }
        if (!alive.alive() || relay.ended)
            co_return;
        // A zero wait starts the next pass at once, so that the effect of an action is published
        // without delay.
        if (wait > microseconds::zero()) {
            co_await m_cloud.timers().sleep(wait);
            if (!alive.alive())
                co_return;
        }
    }
}

// True means m_room is the room of the relay's race. False means the relay was cancelled or the
// store has another race, and the caller must end. A failed request throws instead, which skips
// publishing in that pass.
QCoro::Task<bool> CloudRooms::fetchRoomWhenDue(RaceStore& store, Relay& relay, CancelTokenPtr cancel)
{
    if (m_room && m_room->id == relay.raceId && m_cloud.clock().monotonic() < relay.nextRoomFetch)
        co_return true;
    const ObjectGuard alive(this);
    OnlineOptions options {.cancel = cancel};
    const Json answer = co_await m_cloud.online(roomPath(relay.raceId), std::move(options));
    alive.check();
    HostedRoom room = readAnswer([&] { return HostedRoom::fromJson(answer); });
    if ((cancel && cancel->cancelled()) || currentRaceId(store) != relay.raceId)
        co_return false;
    const QList<RaceEntry> entries = raceEntries(room.seats);
    setRoom(std::move(room));
    store.applyOnlineRoster(entries, relay.raceId);
    // Moved on only after a successful fetch, so a failed one is due again on the next pass. The
    // monotonic clock keeps the interval independent of changes to the wall clock.
    relay.nextRoomFetch = m_cloud.clock().monotonic() + roomFetchInterval;
    co_return true;
}

// Runs before each publish, so that confirmations settled here go out in the same request as the
// controls the host can carry out at this moment.
QList<DriverControl> CloudRooms::settleAndOffer(const RaceStore& store, Relay& relay, const Race& race)
{
    // What has taken effect is confirmed: a start or resume once the race runs, a reset
    // once the light no longer shows the false start.
    if (isLive(race.phase)) {
        relay.confirmHeld(relay.lastResume);
        relay.confirmHeld(relay.lastStart);
    }
    const std::optional<CarreraLight>& light = store.light();
    if (store.linked() && light && (light->is<LightStopped>() || light->is<LightReady>()))
        relay.confirmHeld(relay.lastReset);

    QList<DriverControl> controls;
    if (store.canStartFromApp())
        controls.append(DriverControl::start);
    if (falseStartResettable(store))
        controls.append(DriverControl::resetFalseStart);
    if (hasEnded(race.phase))
        controls.append(DriverControl::rematch);
    return controls;
}

QCoro::Task<microseconds> CloudRooms::relayPass(RaceStore& store, Relay& relay, CancelTokenPtr cancel)
{
    const ObjectGuard alive(this);
    if (!co_await fetchRoomWhenDue(store, relay, cancel)) {
        relay.ended = true;
        co_return microseconds::zero();
    }
    alive.check();
    // Comes before the race is copied, so that whatever it changes in the race is part of this
    // pass's snapshot.
    store.restorePauseToken();
    const std::optional<Race>& current = store.library().current;
    if (!current || current->id != relay.raceId) {
        relay.ended = true;
        co_return microseconds::zero();
    }
    // A copy, because the store's race can change during the publish; the decision on a rematch
    // below uses the same state that was sent.
    const Race race = *current;
    const QList<DriverControl> controls = settleAndOffer(store, relay, race);

    // What was confirmed is dropped only once the service has it.
    const QList<QString> sent = relay.confirmed;
    const RelayReply reply = co_await publishLive(race, sent, controls, cancel, store.raceTime());
    alive.check();
    // Since confirm only appends, the ids sent are the first ones in the list, and exactly these
    // are removed. If publishLive throws, this line is not reached and the same ids go out again.
    relay.confirmed.remove(0, std::min(sent.size(), relay.confirmed.size()));
    if ((cancel && cancel->cancelled()) || currentRaceId(store) != relay.raceId) {
        relay.ended = true;
        co_return microseconds::zero();
    }

    // An ended race only takes a rematch.
    if (hasEnded(race.phase)) {
        const std::optional<QString> rematch = newRequest(reply, DriverControl::rematch, relay.lastRematch);
        // While another replay is running the request is not remembered, so it still counts as new
        // on a later pass. Once remembered it is not tried again by this relay, even if the replay
        // fails.
        if (rematch && !m_replaying) {
            relay.lastRematch = rematch;
            co_await replayOnlineRace(race, store);
            alive.check();
        }
        co_return finishedInterval;
    }

    // Order matters: stops come before the reset, the start and the resume, so a stop reported now
    // ends the pass before anything can set the cars going.
    if (const auto wait = actOnStopsAndReset(store, relay, reply))
        co_return *wait;

    // A start is carried out to the end before the next pass.
    if (const auto start = newRequest(reply, DriverControl::start, relay.lastStart); start && store.canStartFromApp()) {
        // Noted before the start, so the same request is not acted on twice. settleAndOffer
        // confirms it only when the race is live; if the start fails, it stays held and
        // unconfirmed.
        relay.lastStart = start;
        co_await startOnlineRace(store);
        alive.check();
        co_return microseconds::zero();
    }

    co_return actOnResume(store, relay, reply) ? microseconds::zero() : microseconds(passInterval);
}

// Gives the wait until the next pass if something was done, or none if the pass should go on to
// start and resume.
std::optional<microseconds> CloudRooms::actOnStopsAndReset(RaceStore& store, Relay& relay, const RelayReply& reply)
{
    // Stops: one already recorded is only confirmed again.
    bool reported = false;
    for (const RelayAlarm& alarm : reply.alarms) {
        // Read anew for each alarm, because reportAlarm can change the race and its incidents.
        const std::optional<Race>& race = store.library().current;
        const bool recorded =
            race && std::any_of(race->incidents.cbegin(), race->incidents.cend(), [&](const RaceIncident& incident) {
                return incident.id == alarm.id && incident.entry == alarm.seat;
            });
        if (recorded) {
            // Repeats the confirmation for a stop the service still lists. This alone does not
            // count as reported, so the pass continues.
            relay.confirm(alarm.id);
        } else if (store.reportAlarm(alarm.seat, std::nullopt, alarm.id)) {
            relay.confirm(alarm.id);
            reported = true;
        }
    }
    if (reported) {
        relay.lastResume.reset(); // the stop overrides it; it is never confirmed
        return microseconds::zero();
    }

    // Reset of a false start.
    if (const auto reset = newRequest(reply, DriverControl::resetFalseStart, relay.lastReset);
        reset && falseStartResettable(store) && !store.pendingAction()) {
        store.resetFalseStart();
        // The request is remembered only if the store really took up the reset; otherwise it stays
        // new and can be tried on a later pass.
        if (store.pendingAction() == TrackAction::resetFalseStart) {
            relay.lastReset = reset;
            return microseconds::zero();
        }
    }

    return std::nullopt;
}

bool CloudRooms::actOnResume(RaceStore& store, Relay& relay, const RelayReply& reply)
{
    // Resume with the race's own pause token.
    const std::optional<Race>& race = store.library().current;
    if (!race || !race->pauseToken)
        return false;
    // A resume must name the token of the present pause, so one meant for an earlier pause finds
    // no match and is ignored.
    const auto resume = std::find_if(reply.resumes.cbegin(), reply.resumes.cend(), [&](const RelayResume& candidate) {
        return candidate.pause == *race->pauseToken;
    });
    // Nothing is resumed while another track action is pending or a false start still needs its
    // reset. An id equal to lastResume was acted on already.
    if (resume != reply.resumes.cend() && race->phase == RacePhase::paused && !store.pendingAction()
        && !store.needsFalseStartReset() && resume->id != relay.lastResume) {
        relay.lastResume = resume->id;
        store.resume();
        // The race is read again, since resume need not have made it live. Only a live race gives
        // true, and the immediate next pass then confirms the request.
        const std::optional<Race>& resumed = store.library().current;
        return resumed && isLive(resumed->phase);
    }
    return false;
}

} // namespace korvelin
