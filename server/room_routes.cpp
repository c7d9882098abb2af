/*
 * Serves the rooms in which a host gathers drivers for a race, from the line-up to the live board.
 * Each handler authenticates the caller and resolves the room through hostedRoom, seatedRoom or
 * roomOfCode, which decide who may see it. Most line-up changes of the host run through
 * changeLineUp: one transaction that loads the room, refuses a locked one, applies the change and
 * then answers the stored state. While racing, the host publishes boards to the relay and the
 * guests poll them and queue requests there; rooms, seats and the phase live in the store.
 */
#include "core/models/models.h"
#include "core/wire/live_snapshot.h"
#include "server/routes.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace korvelin::server {

namespace {

constexpr std::array<std::string_view, 3> kModes {"laps", "timed", "practice"};
// Both directions use this list: publish drops names that are not in it, whereas guestRequest
// refuses them.
constexpr std::array<std::string_view, 3> kControls {"start", "resetFalseStart", "rematch"};
// Laps per entry a guest gets of its own row.
constexpr std::size_t kPublishedLaps = 12;
// roomOfCode accepts numeric codes of 4 to 8 digits, so this length has to stay within that range
// or the code could not be used to join.
constexpr int kShortCodeDigits = 6;
// Counted in UTF-16 units, as QString::left does, not in visible characters.
constexpr int kMaxNameLength = 200;
// The longest race the app sets up: 99:59:59 in seconds.
constexpr qint64 kMaxTarget = 359'999;
// Rooms older than this are no longer suggested.
constexpr qint64 kSuggestedSeconds = qint64(24) * 60 * 60;
constexpr int kMaxListed = 50;
constexpr int kMaxSuggested = 20;
constexpr qsizetype kMinQueryLength = 2;
// A create that lost a race for a unique key (another instance made the same
// short code) is tried again this often.
constexpr int kCreateAttempts = 3;

template <std::size_t N>
bool isOneOf(const std::array<std::string_view, N>& names, const QString& text)
{
    // Compares the whole text exactly, with case: "Laps" is not "laps".
    return std::find(names.begin(), names.end(), text.toStdString()) != names.end();
}

// Stands for a member of nothing.
const Json kNothing;

// Being noreturn, it lets callers use an optional or a seat pointer right after the check, without
// an else branch.
[[noreturn]] void notFound()
{
    throw ApiError(Status::NotFound, "not_found");
}

qint64 channelOf(const Json& object)
{
    // Both bounds are valid channels themselves. Handlers read a client's channel through here, so
    // later code can rely on the range.
    const qint64 channel = readRequired(object, "channel", asInt);
    if (channel < kFirstChannel || channel > kLastChannel)
        invalidRequest();
    return channel;
}

Json hostView(Accounts& accounts, const Room& room)
{
    JsonObject json;
    json.put("id", toJson(room.id));
    json.put("name", toJson(room.name));
    json.put("invitation", toJson(room.invitation));
    json.put("shortCode", toJson(room.shortCode));
    json.put("locked", room.locked);
    // The host's username leaves the service only for a public room, and only when the account has
    // one; a private room omits the field.
    if (room.isPublic) {
        const auto host = accounts.find(room.hostId);
        if (host && host->username)
            json.put("publicUsername", toJson(*host->username));
    }
    Json seats = Json::array();
    for (const RoomSeat& seat : room.seats)
        seats.push_back(seat.toJson());
    json.put("seats", std::move(seats));
    // Returning a member of a local object would copy it; the explicit move avoids that for the
    // whole seat list.
    return std::move(json.map);
}

// The guest's view of their own seat.
Json seatView(const Room& room, const RoomSeat& seat)
{
    JsonObject json;
    json.put("id", toJson(room.id));
    json.put("name", toJson(room.name));
    json.put("channel", seat.channel);
    // A seat can be without a car, as with a guest added by name alone; the field is then an empty
    // object. mySeats and joinChoices leave such seats out before they call this.
    json.put("car", seat.car.value_or(Json::object()));
    json.put("phase", toJson(room.phase));
    json.put("assigned", seat.assigned);
    return std::move(json.map);
}

// The room of the path when the caller hosts it; anyone else learns nothing of it.
Room hostedRoom(RoomContext& r, const Call& call, const Session& session)
{
    auto room = loadRoom(r.accounts.accounts.store(), uuidArgument(call, 0));
    // A missing room and a room of another host give the same answer, so an id can't be probed for
    // existence.
    if (!room || room->hostId != session.accountId)
        notFound();
    return std::move(*room);
}

// The room of the path and the caller's seat in it.
std::pair<Room, RoomSeat> seatedRoom(RoomContext& r, const Call& call, const Session& session)
{
    auto room = loadRoom(r.accounts.accounts.store(), uuidArgument(call, 0));
    if (!room)
        notFound();
    // As in hostedRoom, a caller without a seat gets the answer of a missing room.
    const RoomSeat* seat = room->seatOf(session.accountId);
    if (!seat)
        notFound();
    // The seat is copied before the room is moved into the result, so the pair holds two
    // independent values and no pointer into the seat list.
    RoomSeat own = *seat;
    return {std::move(*room), std::move(own)};
}

// A seat write that lost a race to another writer for the same controller
// (maybe on another instance) tells what the key kept from happening.
template <class Write>
auto seatWrite(Write&& write) -> decltype(write())
{
    // Callers put the whole transaction inside write, so a conflict has already left it when it is
    // translated here. Other exceptions, such as an ApiError thrown by a check, pass through
    // unchanged.
    try {
        return write();
    } catch (const StoreConflict&) {
        throw ApiError(Status::Conflict, "channel_taken");
    }
}

void requireUnlocked(const Room& room)
{
    if (room.locked)
        throw ApiError(Status::Conflict, "room_locked");
}

void requireFreeChannel(const Room& room, qint64 channel, const QString& exceptSeat = {})
{
    // exceptSeat names the seat being changed, so that its own channel doesn't count as taken and
    // a player can send the channel they already hold. This check sees only the loaded room; a
    // competing write that comes later is caught by seatWrite.
    if (room.channelTaken(channel, exceptSeat))
        throw ApiError(Status::Conflict, "channel_taken");
}

Json requireCar(Store& store, const QString& owner, const QString& carId, qint64 now)
{
    // The car is looked up under the given owner, and what comes back is its JSON. Seats store
    // that JSON itself instead of a link to the garage.
    auto car = garageCar(store, owner, carId, now);
    if (!car)
        throw ApiError(Status::Conflict, "car_unavailable");
    return std::move(*car);
}

// A registered player's seat with a car of their garage.
RoomSeat playerSeat(RoomContext& r, const QString& owner, const QString& carId, qint64 channel, bool assigned)
{
    Accounts& accounts = r.accounts.accounts;
    // Only builds the seat in memory. The caller has to check the channel and write the row, and
    // nothing is stored if the account or the car is missing.
    const auto account = accounts.find(owner);
    if (!account)
        notFound();
    RoomSeat seat;
    // A fresh id on each call. When assignPlayer or joinRoom updates an existing seat, they take
    // just the car from this object and the row keeps its old id, which clients already know.
    seat.id = newId();
    seat.owner = owner;
    seat.channel = channel;
    seat.car = requireCar(accounts.store(), owner, carId, accounts.now());
    seat.alias = account->alias();
    seat.assigned = assigned;
    return seat;
}

// A driver without an account: a car of the host's garage or one from the
// catalogue by article number.
RoomSeat guestSeat(RoomContext& r, const QString& hostId, const Json& guest)
{
    Accounts& accounts = r.accounts.accounts;
    const auto name = validName(readRequired(guest, "name", asText));
    if (!name)
        invalidRequest();
    RoomSeat seat;
    seat.id = newId();
    // A guest has no account, so the owner is a made-up id that belongs to nobody; the guest flag
    // is what tells such seats apart in the queries.
    seat.owner = newId();
    seat.channel = channelOf(guest);
    seat.alias = *name;
    seat.guest = true;
    seat.assigned = true;
    // An article number wins when a car is sent as well. With neither, the guest gets a seat
    // without a car, which the host can fill later through changeCar.
    if (const auto article = readOptional(guest, "article", asText)) {
        const auto key = Catalog::lookupKey(*article);
        // Text that yields no lookup key is a bad request; a proper key without a catalogue entry
        // is a "not found" with its own code.
        if (!key)
            throw ApiError(Status::BadRequest, "invalid_article");
        const CatalogItem* item = r.catalog.find(*key);
        if (!item)
            throw ApiError(Status::NotFound, "catalogue_no_match");
        seat.car = Car(item->designation, item->article, item->scale).toJson();
        // Marks a car that is in nobody's garage. changeCar clears the mark when a garage car
        // takes its place.
        seat.catalogueCar = true;
    } else if (const auto car = readOptional(guest, "car", decodeId)) {
        seat.car = requireCar(accounts.store(), hostId, *car, accounts.now());
    }
    return seat;
}

Reply roomReply(RoomContext& r, const QString& roomId)
{
    // Loads the room again after the change has been committed, so the answer shows the stored
    // seats, including those another request wrote in the meantime. A room deleted in between
    // gives not_found.
    const auto room = loadRoom(r.accounts.accounts.store(), roomId);
    if (!room)
        notFound();
    return Reply {hostView(r.accounts.accounts, *room)};
}

// ---- hosting --------------------------------------------------------------

// The room a create asks for, without its seats and codes yet.
Room requestedRoom(const Session& session, const Json& body)
{
    Room room;
    // The client chooses the id. That is what lets createRoom recognise a repeated request as the
    // same room.
    room.id = readRequired(body, "id", decodeId);
    room.hostId = session.accountId;
    // Trimming comes before the cut, so leading blanks don't use up the 200 units. An empty result
    // is not refused.
    room.name = visibleName(readRequired(body, "name", asText)).trimmed().left(kMaxNameLength);
    room.mode = readRequired(body, "mode", asText);
    room.target = readRequired(body, "target", asInt);
    room.isPublic = readOptional(body, "public", asBool).value_or(false);
    // Both ends are allowed: 0 and 359999 pass, 360000 and -1 are refused. The same limit holds
    // for each mode, whatever the target counts there.
    if (!isOneOf(kModes, room.mode) || room.target < 0 || room.target > kMaxTarget)
        invalidRequest();
    const Json& assignments = member(body, "assignments");
    const Json& guests = member(body, "guests");
    // An absent list and an explicit null both read as "no seats"; another type, such as an object
    // or a string, is refused.
    if ((!assignments.is_null() && !assignments.is_array()) || (!guests.is_null() && !guests.is_array()))
        invalidRequest();
    const auto countOf = [](const Json& list) { return list.is_array() ? list.size() : 0; };
    // Each seat needs a channel of its own, so more seats than the highest channel number can't
    // fit. Checking the sum here refuses an oversized request before a single account or car is
    // looked up.
    if (countOf(assignments) + countOf(guests) > static_cast<std::size_t>(kLastChannel))
        throw ApiError(Status::Conflict, "channel_taken");
    return room;
}

// The seats of a create: the players the host placed, then the guests.
void addRequestedSeats(RoomContext& r, Room& room, const Json& body)
{
    const Json& assignments = member(body, "assignments");
    // The conditional yields a temporary array that the loop keeps alive; a null list becomes an
    // empty one and the loop is skipped.
    for (const Json& assignment : assignments.is_array() ? assignments : Json::array()) {
        requireObject(assignment, "assignments");
        const QString owner = readRequired(assignment, "owner", decodeId);
        const qint64 channel = channelOf(assignment);
        // The room's seat list grows with each round, so these checks also see the seats added
        // earlier in the same request. The same owner twice is an invalid request; a guest on
        // channel 1 after a player on channel 1 gives "channel_taken".
        if (room.seatOf(owner))
            invalidRequest();
        requireFreeChannel(room, channel);
        room.seats.push_back(playerSeat(r, owner, readRequired(assignment, "car", decodeId), channel, true));
    }
    const Json& guests = member(body, "guests");
    for (const Json& guest : guests.is_array() ? guests : Json::array()) {
        requireObject(guest, "guests");
        // The guest's channel is parsed within guestSeat, so the check for a free one can only
        // follow it.
        RoomSeat seat = guestSeat(r, room.hostId, guest);
        requireFreeChannel(room, seat.channel);
        room.seats.push_back(std::move(seat));
    }
}

void insertRoom(Store& store, const Room& room, qint64 now)
{
    // A null QString is bound as SQL NULL. The name is therefore turned into an empty text,
    // whereas a missing short code is meant to be stored as NULL. The room goes in before its
    // seats, whose rows refer to its id.
    store.exec(QStringLiteral("INSERT INTO rooms (id, host_id, name, mode, target, public, invitation, short_code, "
                              "locked, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?)"),
               {room.id, room.hostId, room.name.isNull() ? QStringLiteral("") : room.name, room.mode, room.target,
                room.isPublic ? 1 : 0, room.invitation, room.shortCode.value_or(QString()), now});
    for (const RoomSeat& seat : room.seats)
        insertSeat(store, room.id, seat);
}

void rememberHostChoices(Store& store, const Room& room)
{
    rememberDefaults(store, room.hostId, [&](Json& defaults) {
        // Targets are kept per mode: a new one for "laps" leaves that for "timed" alone. A stored
        // value that is not an object is replaced first, because it could not be indexed by mode.
        if (!defaults.contains("targets") || !defaults["targets"].is_object())
            defaults["targets"] = Json::object();
        defaults["targets"][room.mode.toStdString()] = room.target;
        defaults["public"] = room.isPublic;
        // A host who only organises, or has no car on their seat, keeps the car and channel
        // remembered from before.
        if (const RoomSeat* own = room.seatOf(room.hostId); own && own->car) {
            defaults["car"] = member(*own->car, "id");
            defaults["channel"] = own->channel;
        }
    });
}

Reply createRoom(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const Json body = call.object();
    // Parsed once, outside the transaction, so malformed input is refused before the store is
    // touched and each attempt starts from the same request.
    const Room requested = requestedRoom(session, body);
    const auto replayOf = readOptional(body, "replayOf", decodeId);
    Store& store = accounts.store();
    for (int attempt = 1;; ++attempt) {
        try {
            Json answer = store.transaction([&] {
                // A retry of a create that timed out on the client answers the room it made.
                if (const auto existing = loadRoom(store, requested.id)) {
                    // Ids come from clients, so one may already belong to another host's room.
                    // That is refused rather than answered with the foreign room.
                    if (existing->hostId != session.accountId)
                        throw ApiError(Status::Conflict, "room_taken");
                    return hostView(accounts, *existing);
                }
                // A new copy for each attempt. Otherwise the seats added by a failed attempt would
                // still be in the list and the next one would refuse them as duplicates.
                Room room = requested;
                addRequestedSeats(r, room, body);
                // Both codes are drawn anew on each attempt, so a retry doesn't run into the same
                // collision again.
                room.invitation = newInvitation();
                room.shortCode = freeShortCode(store, kShortCodeDigits);
                insertRoom(store, room, accounts.now());
                // From then on poll sends guests of the earlier room to this one, and mySeats and
                // suggestedRooms leave the earlier room out. A room naming itself is skipped, as
                // it would become its own successor and lose its code. The host condition in the
                // statement means that another host's room id changes nothing.
                if (replayOf && *replayOf != room.id)
                    // The guests of the earlier room follow to this one; its code is free again.
                    store.exec(QStringLiteral("UPDATE rooms SET next_room = ?, short_code = NULL WHERE id = ? AND "
                                              "host_id = ?"),
                               {room.id, *replayOf, session.accountId});
                rememberHostChoices(store, room);
                return hostView(accounts, room);
            });
            return Reply {std::move(answer)};
        } catch (const StoreConflict&) {
            // With three attempts, conflicts on the first and second lead to another round, and
            // one on the third goes to the caller. The loop needs no condition, since it ends by
            // return or throw.
            if (attempt >= kCreateAttempts)
                throw;
        }
    }
}

Reply fetchRoom(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    return Reply {hostView(r.accounts.accounts, hostedRoom(r, call, session))};
}

Reply lockRoom(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    Room room = hostedRoom(r, call, session);
    // Locking fixes the line-up, so there has to be at least one seat.
    if (room.seats.isEmpty())
        throw ApiError(Status::Conflict, "room_empty");
    // Locking a locked room writes nothing and gives the same answer, so the call can be repeated.
    // The local copy is updated too, because the answer is built from it.
    if (!room.locked) {
        r.accounts.accounts.store().exec(QStringLiteral("UPDATE rooms SET locked = 1 WHERE id = ?"), {room.id});
        room.locked = true;
    }
    return Reply {hostView(r.accounts.accounts, room)};
}

// Runs a line-up change of the host's unlocked room in one transaction and
// answers the room as it is then.
template <class Change>
Reply changeLineUp(RoomContext& r, const Call& call, Change&& change)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const Json body = call.object();
    Store& store = accounts.store();
    // The room is loaded inside the transaction, so the lock check and the change work on the same
    // state. change gets the room as it was before its own writes; if it throws, the transaction
    // is given up. Only the id comes out, because roomReply reads the new state afterwards.
    const QString roomId = seatWrite([&] {
        return store.transaction([&] {
            const Room room = hostedRoom(r, call, session);
            requireUnlocked(room);
            change(store, room, body);
            return room.id;
        });
    });
    return roomReply(r, roomId);
}

Reply removeSeat(RoomContext& r, const Call& call)
{
    return changeLineUp(r, call, [&](Store& store, const Room& room, const Json& body) {
        // The id is looked up among this room's seats, so the id of a seat in another room ends in
        // not_found instead of a deletion.
        const RoomSeat* seat = room.seat(readRequired(body, "id", decodeId));
        if (!seat)
            notFound();
        store.exec(QStringLiteral("DELETE FROM room_seats WHERE room_id = ? AND seat_id = ?"), {room.id, seat->id});
    });
}

Reply changeCar(RoomContext& r, const Call& call)
{
    return changeLineUp(r, call, [&](Store& store, const Room& room, const Json& body) {
        const RoomSeat* seat = room.seat(readRequired(body, "id", decodeId));
        if (!seat)
            notFound();
        const QString carId = readRequired(body, "car", decodeId);
        // A guest drives a car of the host's garage; a player one of their own.
        const Json car = requireCar(store, seat->guest ? room.hostId : seat->owner, carId, r.accounts.accounts.now());
        // The car now comes from a garage, so the catalogue mark of an earlier choice has to go
        // with it.
        store.exec(QStringLiteral("UPDATE room_seats SET car = ?, catalogue_car = 0 WHERE room_id = ? AND seat_id = ?"),
                   {storedBytes(car), room.id, seat->id});
    });
}

Reply assignPlayer(RoomContext& r, const Call& call)
{
    return changeLineUp(r, call, [&](Store& store, const Room& room, const Json& body) {
        const QString owner = readRequired(body, "owner", decodeId);
        const qint64 channel = channelOf(body);
        // A player who already sits in the room is moved, not added twice: with a seat on channel
        // 2 and a request for 3, the row changes to 3 and only other seats can block it. The row
        // also becomes assigned, even if the player had joined on their own.
        const RoomSeat* existing = room.seatOf(owner);
        requireFreeChannel(room, channel, existing ? existing->id : QString());
        const RoomSeat seat = playerSeat(r, owner, readRequired(body, "car", decodeId), channel, true);
        if (existing)
            store.exec(QStringLiteral("UPDATE room_seats SET car = ?, channel = ?, assigned = 1 WHERE room_id = ? AND "
                                      "seat_id = ?"),
                       {storedBytes(*seat.car), channel, room.id, existing->id});
        else
            insertSeat(store, room.id, seat);
    });
}

// A player of the host's earlier rooms, newest first: their seat then.
struct EarlierSeat {
    QString owner;
    qint64 channel = 0;
    // Empty when the seat had no car stored.
    std::optional<Json> car;
};

QList<EarlierSeat> earlierPlayers(Store& store, const QString& hostId, const QString& roomId)
{
    // Reads the seats in this host's other rooms, without guests and without the host. The limit
    // counts seat rows, not players: ten rooms with the same six drivers use up 60 rows and yield
    // six players.
    QSqlQuery query = store.exec(
        QStringLiteral("SELECT s.owner_id, s.channel, s.car FROM room_seats s JOIN rooms o ON o.id = s.room_id WHERE "
                       "o.host_id = ? AND o.id <> ? AND s.guest = 0 AND s.owner_id <> ? ORDER BY o.created DESC, "
                       "s.position LIMIT 500"),
        {hostId, roomId, hostId});
    QList<EarlierSeat> players;
    QSet<QString> seen;
    while (query.next()) {
        const QString owner = query.value(0).toString();
        // Rows come newest room first, so the first one for an owner is their latest seat, and the
        // older ones are skipped.
        if (seen.contains(owner))
            continue;
        seen.insert(owner);
        players.push_back(
            EarlierSeat {owner, query.value(1).toLongLong(),
                         query.value(2).isNull() ? std::nullopt : std::optional(storedJson(query.value(2)))});
    }
    return players;
}

// The car a recalled driver chose last (on joining, or in the earlier room)
// while they still have it, else their first car.
QString recalledCar(Store& store, const EarlierSeat& earlier, qint64 now)
{
    const Json defaults = raceDefaults(store, earlier.owner);
    // Tries the remembered default first, then the car of the earlier seat. A candidate counts
    // only if it is a text id and still found in the driver's garage: with the default gone but
    // the earlier car present, the earlier car is used. kNothing fills the second place when that
    // seat had no car, and is no string, so it is passed over.
    for (const Json* candidate : {&member(defaults, "car"), earlier.car ? &member(*earlier.car, "id") : &kNothing})
        if (candidate->is_string() && garageCar(store, earlier.owner, asText(*candidate), now))
            return asText(*candidate);
    // Neither choice is left, so the first garage car is taken; an empty garage means the driver
    // can't be seated.
    const QList<Json> cars = garageCars(store, earlier.owner, now);
    if (cars.isEmpty())
        throw ApiError(Status::Conflict, "car_unavailable");
    return asText(member(cars.front(), "id"));
}

// The controller a recalled driver had when it is free, else the first free one.
qint64 recalledChannel(const Room& room, qint64 earlier)
{
    if (!room.channelTaken(earlier))
        return earlier;
    // Searches upwards, so the lowest free channel wins. A driver who had 3 gets 2 when 3 is taken
    // and 2 is the lowest one free.
    for (qint64 channel = kFirstChannel; channel <= kLastChannel; ++channel)
        if (!room.channelTaken(channel))
            return channel;
    // Reached only when the whole range is occupied.
    throw ApiError(Status::Conflict, "channel_taken");
}

// Brings a driver of an earlier room back: with the car and controller they
// chose last when those are still free, else their first car and the first
// free controller.
Reply recallDriver(RoomContext& r, const Call& call)
{
    return changeLineUp(r, call, [&](Store& store, const Room& room, const Json& body) {
        const QString owner = readRequired(body, "owner", decodeId);
        const qint64 now = r.accounts.accounts.now();
        const QList<EarlierSeat> players = earlierPlayers(store, room.hostId, room.id);
        const auto earlier =
            std::find_if(players.begin(), players.end(), [&](const EarlierSeat& seat) { return seat.owner == owner; });
        // Recall is limited to drivers who appear in the host's earlier rooms; for others the
        // owner id is treated as unknown.
        if (earlier == players.end())
            notFound();
        // Leaves only the change, not the request: a driver who is already seated keeps car and
        // channel, and the host gets the current room, so a repeated recall does no harm.
        if (room.seatOf(owner))
            return;
        const QString carId = recalledCar(store, *earlier, now);
        const qint64 channel = recalledChannel(room, earlier->channel);
        insertSeat(store, room.id, playerSeat(r, owner, carId, channel, true));
    });
}

Reply addGuest(RoomContext& r, const Call& call)
{
    return changeLineUp(r, call, [&](Store& store, const Room& room, const Json& body) {
        const RoomSeat seat = guestSeat(r, room.hostId, body);
        requireFreeChannel(room, seat.channel);
        insertSeat(store, room.id, seat);
    });
}

Reply carsForSeat(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const Room room = hostedRoom(r, call, session);
    const RoomSeat* seat = room.seat(readRequired(call.object(), "id", decodeId));
    if (!seat)
        notFound();
    // Lists the same garage that changeCar draws from: the host's for a guest, otherwise the
    // player's own. The two choices have to stay alike, or the host would be offered cars that are
    // then refused.
    Json list = Json::array();
    for (Json& car :
         garageCars(r.accounts.accounts.store(), seat->guest ? room.hostId : seat->owner, r.accounts.accounts.now()))
        list.push_back(std::move(car));
    return Reply {std::move(list)};
}

Reply seatPhotos(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const Room room = hostedRoom(r, call, session);
    Json photos = Json::object();
    for (const RoomSeat& seat : room.seats) {
        // Both branches are existing objects, so this binds a reference and copies no picture.
        const Json& photo = seat.car ? member(*seat.car, "photo") : kNothing;
        // Seats without a photo are left out instead of being listed as empty. Keys are the seat
        // ids in lower case.
        if (photo.is_string() && !photo.get_ref<const std::string&>().empty())
            photos[seat.id.toLower().toStdString()] = photo;
    }
    return Reply {std::move(photos)};
}

Reply knownDrivers(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const Room room = hostedRoom(r, call, session);
    Store& store = r.accounts.accounts.store();
    Json list = Json::array();
    for (const EarlierSeat& player : earlierPlayers(store, room.hostId, room.id)) {
        // Leaves out drivers who already sit in this room and those who hide from hosts.
        if (room.seatOf(player.owner) || isHiddenFromHosts(store, player.owner))
            continue;
        const auto account = r.accounts.accounts.find(player.owner);
        if (!account)
            continue;
        // The channel is the one from the driver's latest earlier seat, which recallDriver also
        // tries first.
        list.push_back(
            Json {{"id", toJson(player.owner)}, {"alias", toJson(account->alias())}, {"channel", player.channel}});
        // Counted after the filters, so skipped drivers don't use up places in the list.
        if (list.size() >= static_cast<std::size_t>(kMaxListed))
            break;
    }
    return Reply {std::move(list)};
}

// A car as others see it in a list: without its photo, which they fetch one
// by one when they show it.
Json withoutPhoto(Json car)
{
    if (car.is_object())
        car.erase("photo");
    return car;
}

QString likePattern(const QString& text)
{
    QString escaped = text;
    // The backslash has to be first: done later, it would double the ones just added for % and _.
    // For example, 50%_a becomes 50\%\_a. The result works only in a LIKE with ESCAPE '\', as in
    // searchDrivers.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return escaped;
}

Reply searchDrivers(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const QString query = readRequired(call.object(), "query", asText).trimmed();
    Json list = Json::array();
    // A query of fewer than two characters after trimming gives an empty list, not an error, so a
    // client can search while the user is still typing.
    if (query.size() < kMinQueryLength)
        return Reply {std::move(list)};
    Store& store = accounts.store();
    // The username has to start with the query, while the full name may contain it anywhere; first
    // and last name are joined by a blank, so a query can span both. An account without an
    // availability row counts as visible.
    QSqlQuery found = store.exec(
        QStringLiteral("SELECT a.id FROM accounts a LEFT JOIN room_availability v ON v.account_id = a.id WHERE a.id "
                       "<> ? AND COALESCE(v.hidden, 0) = 0 AND (a.username_key LIKE ? ESCAPE '\\' OR "
                       "LOWER(a.first_name || ' ' || a.last_name) LIKE ? ESCAPE '\\') ORDER BY a.username_key, "
                       "a.first_name, a.last_name, a.id LIMIT 20"),
        {session.accountId, likePattern(usernameKey(query)) + QLatin1Char('%'),
         QLatin1Char('%') + likePattern(query.toLower()) + QLatin1Char('%')});
    // The ids are collected and the query is finished first, because the loop below runs further
    // statements on the same store for each account.
    QStringList ids;
    while (found.next())
        ids << found.value(0).toString();
    found.finish();
    for (const QString& id : ids) {
        const auto account = accounts.find(id);
        if (!account)
            continue;
        JsonObject player;
        player.put("id", toJson(id));
        player.put("alias", toJson(account->alias()));
        player.put("username", toJson(account->username));
        Json cars = Json::array();
        for (Json& car : garageCars(store, id, accounts.now()))
            cars.push_back(withoutPhoto(std::move(car)));
        player.put("cars", std::move(cars));
        const Json defaults = raceDefaults(store, id);
        // Players without remembered choices get no "lastChoice" field at all.
        if (!defaults.empty())
            player.put("lastChoice", defaults);
        list.push_back(std::move(player.map));
    }
    return Reply {std::move(list)};
}

Reply ownRaceDefaults(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    return Reply {raceDefaults(r.accounts.accounts.store(), session.accountId)};
}

Reply carPhoto(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const Json body = call.object();
    const QString owner = readRequired(body, "owner", decodeId);
    const QString carId = readRequired(body, "car", decodeId);
    Store& store = accounts.store();
    // Callers can always fetch their own pictures. For a hidden owner the answer equals that for
    // an unknown car, so it doesn't reveal that the owner hides.
    if (owner != session.accountId && isHiddenFromHosts(store, owner))
        notFound();
    const auto car = garageCar(store, owner, carId, accounts.now());
    if (!car)
        notFound();
    // A car without a photo is no error: the answer is an empty object.
    Json answer = Json::object();
    const Json& photo = member(*car, "photo");
    if (photo.is_string())
        answer["photo"] = photo;
    return Reply {std::move(answer)};
}

// ---- the live relay ---------------------------------------------------------

// A list of plain values; absent reads as empty.
template <class Reader>
auto valuesOf(const Json& object, std::string_view key, Reader&& read) -> QList<decltype(read(object))>
{
    // In the return type, read(object) only names the element type and is never run. A value that
    // is neither null nor a list is refused, and read itself has to reject unsuitable elements.
    const Json& list = member(object, key);
    QList<decltype(read(object))> values;
    if (list.is_null())
        return values;
    if (!list.is_array())
        invalidRequest();
    for (const Json& value : list)
        values.push_back(read(value));
    return values;
}

Reply publish(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    Json body = call.object();
    const Room room = hostedRoom(r, call, session);
    Json snapshot = required(body, "snapshot");
    requireObject(snapshot, "snapshot");
    // Guests read it with the same reader; what they could not read is refused here.
    const LiveSnapshot board = LiveSnapshot::fromJson(snapshot);
    // The board carries the room's id as well; one made for another room must not be published
    // under this path.
    if (board.id != room.id)
        invalidRequest();
    Json laps = Json::object();
    const Json& sent = member(body, "laps");
    if (!sent.is_null()) {
        requireObject(sent, "laps");
        for (const auto& [key, list] : sent.items()) {
            const QString entry = QString::fromStdString(key);
            if (!isUuid(entry) || !list.is_array())
                invalidRequest();
            // Only the last laps: what a guest's own row needs.
            Json kept = Json::array();
            // With 15 laps, skip is 3 and the elements 3 to 14 remain; with 12 or fewer it is 0.
            // Comparing first matters, because the sizes are unsigned and a negative difference
            // would wrap to a huge number.
            const std::size_t skip = list.size() > kPublishedLaps ? list.size() - kPublishedLaps : 0;
            for (std::size_t i = skip; i < list.size(); ++i)
                kept.push_back(list[i]);
            // The guest reads them as laps, like the board.
            decodeList(kept, Lap::fromJson);
            // poll looks laps up by the seat id in lower case, so the key is stored that way
            // whatever case the host sent.
            laps[entry.toLower().toStdString()] = std::move(kept);
        }
    }
    Json controls = Json::array();
    // Unknown names are dropped without an error, so a host that offers further controls can still
    // publish.
    for (const QString& name : valuesOf(body, "controls", asText))
        if (isOneOf(kControls, name))
            controls.push_back(toJson(name));
    const QList<QString> confirmed = valuesOf(body, "confirmed", decodeId);

    // The JSON parts are moved into the relay here and must not be read afterwards. The steps
    // below use the parsed board, which is a separate value.
    RoomRelay::Published published = r.relay.publish(
        room.id, LiveBoard {std::move(snapshot), std::move(laps), std::move(controls)}, confirmed, accounts.now());
    Store& store = accounts.store();
    // The guests' seat lists show the phase; written only when it changes.
    const QString phase = QString::fromUtf8(nameOf(board.phase));
    // Boards arrive far more often than the phase changes, so comparing with the loaded room saves
    // a write on most of them.
    if (room.phase != phase)
        store.exec(QStringLiteral("UPDATE rooms SET phase = ? WHERE id = ?"), {phase, room.id});
    // The track becomes the host's default just on the publish that the relay reports as the
    // first, and only if the board names one.
    if (published.first && board.trackID)
        rememberDefaults(store, session.accountId, [&](Json& defaults) { defaults["track"] = toJson(*board.trackID); });
    return Reply {std::move(published.answer)};
}

Reply poll(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const auto [room, seat] = seatedRoom(r, call, session);
    // Checked before the board: a guest has to move on to the next room even while the old one
    // still has a live board. The answer then holds nothing but that id.
    if (room.nextRoom)
        return Reply {Json {{"nextRoom", toJson(*room.nextRoom)}}};
    std::optional<LiveBoard> live = r.relay.board(room.id);
    // Not "not_found": that tells the guest their seat is gone.
    if (!live)
        throw ApiError(Status::Conflict, "room_not_live");
    Json snapshot = std::move(live->snapshot);
    // Of the laps, only the list of the caller's own seat is added to the board. Without one, the
    // field is left out.
    const Json& laps = member(live->laps, seat.id.toLower().toStdString());
    if (laps.is_array())
        snapshot["participantLaps"] = laps;
    return Reply {
        Json {{"snapshot", std::move(snapshot)}, {"entry", toJson(seat.id)}, {"controls", std::move(live->controls)}}};
}

Reply guestRequest(RoomContext& r, const Call& call, RequestKind kind)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const Json body = call.object();
    const auto [room, seat] = seatedRoom(r, call, session);
    GuestRequest request;
    request.id = readRequired(body, "id", decodeId);
    request.kind = kind;
    // What the value holds depends on the kind: the seat for an alarm, the pause for a resume, the
    // name of the action for a control.
    switch (kind) {
    case RequestKind::alarm:
        // Taken from the seat found for the caller and not from the body, so guests can raise an
        // alarm only in their own name.
        request.value = seat.id;
        break;
    case RequestKind::resume:
        request.value = readRequired(body, "pause", decodeId);
        break;
    case RequestKind::control:
        request.value = readRequired(body, "action", asText);
        if (!isOneOf(kControls, request.value))
            invalidRequest();
        // The host never confirms a rematch; its next room is the answer.
        if (request.value == QLatin1String("rematch") && room.nextRoom)
            return Reply {Json {{"accepted", true}}};
        break;
    }
    // A request that is still pending is answered normally with accepted set to false. Only a full
    // queue leaves the switch and ends in the error below.
    switch (r.relay.request(room.id, request, accounts.now())) {
    case RoomRelay::Queued::accepted:
        return Reply {Json {{"accepted", true}}};
    case RoomRelay::Queued::pending:
        return Reply {Json {{"accepted", false}}};
    case RoomRelay::Queued::full:
        break;
    }
    throw ApiError(Status::TooManyRequests, "too_many_requests");
}

// ---- the guest side ---------------------------------------------------------

Reply mySeats(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    Store& store = r.accounts.accounts.store();
    // Leaves out rooms that already have a successor, since the seat that matters is then the one
    // in the next room. Newest rooms come first, up to the list limit.
    QSqlQuery query = store.exec(QStringLiteral("SELECT r.id FROM room_seats s JOIN rooms r ON r.id = s.room_id WHERE "
                                                "s.owner_id = ? AND s.guest = 0 AND r.next_room IS NULL ORDER BY "
                                                "r.created DESC, r.id LIMIT %1")
                                     .arg(kMaxListed),
                                 {session.accountId});
    QStringList ids;
    while (query.next())
        ids << query.value(0).toString();
    query.finish();
    Json list = Json::array();
    for (const QString& id : ids) {
        const auto room = loadRoom(store, id);
        // The room may have been deleted since the ids were read; it is then skipped and the rest
        // of the list still goes out.
        if (!room)
            continue;
        if (const RoomSeat* seat = room->seatOf(session.accountId); seat && seat->car)
            list.push_back(seatView(*room, *seat));
    }
    return Reply {std::move(list)};
}

Reply suggestedRooms(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    Store& store = accounts.store();
    // Goes into the query below as 0 or 1, where 1 switches off the "raced before" half. The
    // placeholders are filled by position: caller, oldest creation time, caller, hidden flag,
    // caller. A change to the conditions has to keep that order.
    const bool hidden = isHiddenFromHosts(store, session.accountId);
    // Rooms whose host placed this account, or (unless it hides from hosts)
    // whose host raced with it before.
    QSqlQuery query = store.exec(
        QStringLiteral(
            "SELECT r.id, r.name, r.host_id, r.invitation FROM rooms r WHERE r.next_room IS NULL AND r.host_id <> ? "
            "AND r.created > ? AND (r.phase IS NULL OR r.phase NOT IN ('finished', 'cancelled')) AND (EXISTS "
            "(SELECT 1 FROM room_seats s WHERE s.room_id = r.id AND s.owner_id = ? AND s.assigned = 1) OR (? = 0 AND "
            "EXISTS (SELECT 1 FROM room_seats s JOIN rooms o ON o.id = s.room_id WHERE o.host_id = r.host_id AND "
            "o.id <> r.id AND s.owner_id = ?))) ORDER BY r.created DESC, r.id LIMIT %1")
            .arg(kMaxSuggested),
        {session.accountId, accounts.now() - kSuggestedSeconds, session.accountId, hidden ? 1 : 0, session.accountId});
    QList<std::array<QString, 4>> rows;
    while (query.next())
        rows.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString(),
                        query.value(3).toString()});
    // Finished before aliasOf looks up the hosts through the same store.
    query.finish();
    Json list = Json::array();
    for (const auto& [id, name, hostId, invitation] : rows)
        list.push_back(Json {{"id", toJson(id)},
                             {"name", toJson(name)},
                             {"alias", toJson(aliasOf(accounts, hostId))},
                             {"invitation", toJson(invitation)}});
    return Reply {std::move(list)};
}

Room roomOfCode(RoomContext& r, const Json& body)
{
    // Two shapes are accepted: 32 characters of the base64url alphabet, or 4 to 8 digits. Others,
    // such as "123", get the answer of an unknown code without a lookup in the store. The pattern
    // is static, so it is compiled once.
    static const QRegularExpression pattern(QStringLiteral("^(?:[A-Za-z0-9_-]{32}|[0-9]{4,8})$"));
    const QString code = readRequired(body, "code", asText);
    if (!pattern.match(code).hasMatch())
        notFound();
    auto room = roomByCode(r.accounts.accounts.store(), code);
    if (!room)
        notFound();
    return std::move(*room);
}

Reply joinChoices(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const Room room = roomOfCode(r, call.object());
    const RoomSeat* own = room.seatOf(session.accountId);
    Json channels = Json::array();
    // The caller's own channel is listed as free, so somebody who already has a seat can keep it
    // when they send their choice to joinRoom.
    for (qint64 channel = kFirstChannel; channel <= kLastChannel; ++channel)
        if (!room.channelTaken(channel, own ? own->id : QString()))
            channels.push_back(channel);
    JsonObject choices;
    choices.put("channels", std::move(channels));
    if (own && own->car)
        choices.put("existing", seatView(room, *own));
    return Reply {std::move(choices.map)};
}

Reply joinRoom(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const Json body = call.object();
    Store& store = accounts.store();
    const QString carId = readRequired(body, "car", decodeId);
    const qint64 channel = channelOf(body);
    const QString roomId = seatWrite([&] {
        return store.transaction([&] {
            // The code is resolved within the transaction, so the lock and the free channel are
            // checked on the state the write is based on.
            const Room room = roomOfCode(r, body);
            requireUnlocked(room);
            const RoomSeat* existing = room.seatOf(session.accountId);
            requireFreeChannel(room, channel, existing ? existing->id : QString());
            // Players who join by themselves are not marked as assigned. For an existing seat the
            // update leaves that mark alone, so someone the host placed stays assigned after
            // choosing another car or channel.
            const RoomSeat seat = playerSeat(r, session.accountId, carId, channel, false);
            if (existing)
                store.exec(
                    QStringLiteral("UPDATE room_seats SET car = ?, channel = ? WHERE room_id = ? AND seat_id = ?"),
                    {storedBytes(*seat.car), channel, room.id, existing->id});
            else
                insertSeat(store, room.id, seat);
            // Part of the same transaction, so the choice is remembered only if the join itself
            // goes through.
            rememberDefaults(store, session.accountId, [&](Json& defaults) {
                defaults["car"] = toJson(carId);
                defaults["channel"] = channel;
            });
            return room.id;
        });
    });
    // Read again after the commit, because an updated row keeps its old id and assigned mark,
    // which the seat built above doesn't have.
    const auto room = loadRoom(store, roomId);
    if (!room)
        notFound();
    const RoomSeat* seat = room->seatOf(session.accountId);
    if (!seat)
        notFound();
    return Reply {seatView(*room, *seat)};
}

Reply leaveRoom(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const auto room = loadRoom(r.accounts.accounts.store(), uuidArgument(call, 0));
    if (!room)
        notFound();
    const RoomSeat* seat = room->seatOf(session.accountId);
    // Without a seat there is nothing to leave, and the call succeeds; repeating it after a lost
    // answer is therefore harmless.
    if (!seat)
        return Reply {};
    // A locked line-up is the race's roster until the race is over.
    if (room->locked && !room->isOver())
        throw ApiError(Status::Conflict, "room_locked");
    r.accounts.accounts.store().exec(QStringLiteral("DELETE FROM room_seats WHERE room_id = ? AND seat_id = ?"),
                                     {room->id, seat->id});
    return Reply {};
}

Reply changeOwnCar(RoomContext& r, const Call& call)
{
    Accounts& accounts = r.accounts.accounts;
    const Session session = accounts.authenticate(call);
    const QString carId = readRequired(call.object(), "car", decodeId);
    const auto [room, seat] = seatedRoom(r, call, session);
    // Once the line-up is locked, guests can't change their car either. The channel is not touched
    // by this call.
    requireUnlocked(room);
    const Json car = requireCar(accounts.store(), session.accountId, carId, accounts.now());
    accounts.store().exec(
        QStringLiteral("UPDATE room_seats SET car = ?, catalogue_car = 0 WHERE room_id = ? AND seat_id = ?"),
        {storedBytes(car), room.id, seat.id});
    return Reply {};
}

Reply availability(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    return Reply {Json {{"hidden", isHiddenFromHosts(r.accounts.accounts.store(), session.accountId)}}};
}

Reply setAvailability(RoomContext& r, const Call& call)
{
    const Session session = r.accounts.accounts.authenticate(call);
    const bool hidden = readRequired(call.object(), "hidden", asBool);
    // One statement covers the first setting and later ones: the insert creates the row, and if
    // the account already has one, its flag is overwritten.
    r.accounts.accounts.store().exec(
        QStringLiteral("INSERT INTO room_availability (account_id, hidden) VALUES (?, ?) ON CONFLICT (account_id) DO "
                       "UPDATE SET hidden = excluded.hidden"),
        {session.accountId, hidden ? 1 : 0});
    return Reply {Json {{"hidden", hidden}}};
}

} // namespace

void addRoomRoutes(Api& api, RoomContext& context)
{
    RoomContext& r = context;
    // Fits handlers that take just the context and the call. The route keeps a copy of the
    // function pointer but only a reference to the context, which therefore has to outlive the
    // Api.
    const auto on = [&](Method method, const char* path, Reply (*handler)(RoomContext&, const Call&),
                        qint64 limit = kSmallBodyBytes) {
        api.route(
            method, path, [&r, handler](const Call& call) { return handler(r, call); }, limit);
    };
    // Fixed paths first: the first route that matches wins.
    on(Method::Get, "/v1/rooms/mine", mySeats);
    on(Method::Get, "/v1/rooms/suggested", suggestedRooms);
    on(Method::Post, "/v1/rooms/channels", joinChoices);
    on(Method::Post, "/v1/rooms/join", joinRoom);
    // A create carries the whole line-up at once, so it may be four times as large as other small
    // bodies.
    on(Method::Post, "/v1/rooms", createRoom, kSmallBodyBytes * 4);
    on(Method::Get, "/v1/rooms/<>", fetchRoom);
    on(Method::Post, "/v1/rooms/<>/lock", lockRoom);
    on(Method::Post, "/v1/rooms/<>/remove", removeSeat);
    on(Method::Post, "/v1/rooms/<>/car", changeCar);
    on(Method::Post, "/v1/rooms/<>/assign", assignPlayer);
    on(Method::Post, "/v1/rooms/<>/recall", recallDriver);
    on(Method::Post, "/v1/rooms/<>/guest", addGuest);
    on(Method::Post, "/v1/rooms/<>/cars", carsForSeat);
    on(Method::Get, "/v1/rooms/<>/photos", seatPhotos);
    on(Method::Get, "/v1/rooms/<>/known", knownDrivers);
    on(Method::Post, "/v1/drivers/search", searchDrivers);
    on(Method::Get, "/v1/me/race-defaults", ownRaceDefaults);
    on(Method::Post, "/v1/drivers/car-photo", carPhoto);
    // The board with every entry's last laps; track plans are not part of it.
    on(Method::Put, "/v1/rooms/<>/live", publish, kGarageBodyBytes);
    on(Method::Get, "/v1/rooms/<>/live", poll);
    // guestRequest takes the kind as a third argument and doesn't fit the helper above, so its
    // three routes are added directly, each with its kind fixed.
    api.route(Method::Post, "/v1/rooms/<>/alarms",
              [&r](const Call& call) { return guestRequest(r, call, RequestKind::alarm); });
    api.route(Method::Post, "/v1/rooms/<>/resume",
              [&r](const Call& call) { return guestRequest(r, call, RequestKind::resume); });
    api.route(Method::Post, "/v1/rooms/<>/control",
              [&r](const Call& call) { return guestRequest(r, call, RequestKind::control); });
    on(Method::Post, "/v1/rooms/<>/leave", leaveRoom);
    on(Method::Post, "/v1/rooms/<>/my-car", changeOwnCar);
    on(Method::Get, "/v1/availability", availability);
    on(Method::Put, "/v1/availability", setAvailability);
}

} // namespace korvelin::server
