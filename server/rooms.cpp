/*
 * Rooms, their seats, garage cars and race defaults are read from and written to SQL tables here,
 * and a small relay passes live data between a room's publisher and its guests. Loading goes
 * through one query for the room row and a second for its seats, so a Room is a plain snapshot
 * that does not follow later changes. JSON values are stored as encoded bytes and parsed again on
 * reading. The relay keeps its state in the tables: guests queue requests, each publish replaces
 * the board and hands back the requests still unconfirmed, and a later publish confirms them by
 * id.
 */
#include "server/rooms.h"

#include "server/passwords.h"

#include <QRandomGenerator>

#include <algorithm>

namespace korvelin::server {

namespace {

constexpr std::array<std::string_view, 2> kOverPhases {"finished", "cancelled"};

// Keeps SQL NULL apart from an empty string: NULL becomes nullopt, while an empty text stays a
// present value.
std::optional<QString> optionalColumn(const QVariant& value)
{
    return value.isNull() ? std::nullopt : std::optional<QString>(value.toString());
}

QList<RoomSeat> loadSeats(Store& store, const QString& roomId)
{
    // The columns are read by index below, so the SELECT list and the value(n) calls must change
    // together. Ordering by position returns seats in the order insertSeat added them.
    QSqlQuery query =
        store.exec(QStringLiteral("SELECT seat_id, owner_id, channel, car, alias, guest, catalogue_car, assigned FROM "
                                  "room_seats WHERE room_id = ? ORDER BY position"),
                   {roomId});
    QList<RoomSeat> seats;
    while (query.next()) {
        RoomSeat seat;
        seat.id = query.value(0).toString();
        seat.owner = query.value(1).toString();
        seat.channel = query.value(2).toLongLong();
        // A NULL car leaves the optional unset, so no attempt is made to parse missing bytes as
        // JSON.
        if (!query.value(3).isNull())
            seat.car = storedJson(query.value(3));
        seat.alias = query.value(4).toString();
        seat.guest = query.value(5).toLongLong() != 0;
        seat.catalogueCar = query.value(6).toLongLong() != 0;
        seat.assigned = query.value(7).toLongLong() != 0;
        seats.push_back(std::move(seat));
    }
    return seats;
}

// Loads the first room that matches, or nullopt when none does. The condition is pasted into the
// SQL text, so it must be a fixed string from the code; anything that varies belongs in values,
// bound in the order of the question marks.
std::optional<Room> loadWhere(Store& store, const char* condition, const QVariantList& values)
{
    QSqlQuery query = store.exec(QStringLiteral("SELECT id, host_id, name, mode, target, public, invitation, "
                                                "short_code, locked, phase, next_room FROM rooms WHERE %1")
                                     .arg(QLatin1String(condition)),
                                 values);
    if (!query.next())
        return std::nullopt;
    Room room;
    room.id = query.value(0).toString();
    room.hostId = query.value(1).toString();
    room.name = query.value(2).toString();
    room.mode = query.value(3).toString();
    room.target = query.value(4).toLongLong();
    room.isPublic = query.value(5).toLongLong() != 0;
    room.invitation = query.value(6).toString();
    room.shortCode = optionalColumn(query.value(7));
    room.locked = query.value(8).toLongLong() != 0;
    room.phase = optionalColumn(query.value(9));
    room.nextRoom = optionalColumn(query.value(10));
    // Ends the room statement before loadSeats runs its own on the same store.
    query.finish();
    room.seats = loadSeats(store, room.id);
    return room;
}

// Shares that have not run out by the service's clock.
const char* const kLiveShare = "(s.expires IS NULL OR s.expires > ?)";

} // namespace

Json RoomSeat::toJson() const
{
    JsonObject json;
    json.put("id", korvelin::toJson(id));
    json.put("owner", korvelin::toJson(owner));
    json.put("channel", channel);
    json.put("car", car.value_or(Json()));
    json.put("alias", korvelin::toJson(alias));
    if (guest)
        json.put("guest", true);
    if (catalogueCar)
        json.put("catalogueGuestCar", true);
    return std::move(json.map);
}

// Guest seats carry an owner too, so they are skipped here and an owner with only guest seats gets
// nullptr. The pointer leads into the seats list and is valid only while the room lives and that
// list is unchanged; the same holds for seat().
const RoomSeat* Room::seatOf(const QString& owner) const
{
    const auto found = std::find_if(seats.begin(), seats.end(),
                                    [&](const RoomSeat& seat) { return !seat.guest && seat.owner == owner; });
    return found == seats.end() ? nullptr : &*found;
}

const RoomSeat* Room::seat(const QString& seatId) const
{
    const auto found =
        std::find_if(seats.begin(), seats.end(), [&](const RoomSeat& seat) { return seat.id == seatId; });
    return found == seats.end() ? nullptr : &*found;
}

// Guest seats count as well. exceptSeat lets a seat keep its own channel: if s1 holds channel 3,
// asking for 3 with s1 excepted gives false, and with s2 excepted gives true.
bool Room::channelTaken(qint64 channel, const QString& exceptSeat) const
{
    return std::any_of(seats.begin(), seats.end(),
                       [&](const RoomSeat& seat) { return seat.channel == channel && seat.id != exceptSeat; });
}

// A room without a phase is not over. The comparison is exact, so a change to how these phases are
// stored must be repeated in kOverPhases.
bool Room::isOver() const
{
    return phase && std::find(kOverPhases.begin(), kOverPhases.end(), phase->toStdString()) != kOverPhases.end();
}

Json storedJson(const QVariant& bytes)
{
    // The view passed to the parser does not own its bytes, so this local array has to stay alive
    // until parsing ends.
    const QByteArray text = bytes.toByteArray();
    return parseJson(std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
}

QByteArray storedBytes(const Json& value)
{
    return QByteArray::fromStdString(encodeJson(value));
}

std::optional<Room> loadRoom(Store& store, const QString& id)
{
    return loadWhere(store, "id = ?", {id});
}

// One typed code may be either the long invitation or the short code, so it is bound twice. Rooms
// that already have a next_room are left out, which means their codes no longer open them.
std::optional<Room> roomByCode(Store& store, const QString& code)
{
    return loadWhere(store, "(invitation = ? OR short_code = ?) AND next_room IS NULL", {code, code});
}

QString newInvitation()
{
    return QString::fromLatin1(randomSecret(24));
}

// Draws random digits until no room holds the result, and adds a digit after each clash: starting
// at 4, a taken 0421 leads to a 5-digit draw. The code is text because leading zeros count.
// Nothing is reserved here; the caller has to store the code.
QString freeShortCode(Store& store, int digits)
{
    for (;;) {
        QString code;
        for (int i = 0; i < digits; ++i)
            code.append(QChar(u'0' + static_cast<char16_t>(QRandomGenerator::system()->bounded(10))));
        // Looks at all rooms, including those with a next_room that roomByCode would pass over.
        QSqlQuery taken = store.exec(QStringLiteral("SELECT 1 FROM rooms WHERE short_code = ?"), {code});
        if (!taken.next())
            return code;
        // Crowded: longer codes, up to the longest a guest may type.
        digits = std::min(digits + 1, 8);
    }
}

void insertSeat(Store& store, const QString& roomId, const RoomSeat& seat)
{
    QSqlQuery last =
        store.exec(QStringLiteral("SELECT COALESCE(MAX(position), 0) FROM room_seats WHERE room_id = ?"), {roomId});
    // New seats go to the end. An empty room gives 0 from COALESCE, so its first seat gets
    // position 1; with positions 1 and 4 present the next is 5, and gaps are not refilled.
    const qint64 position = (last.next() ? last.value(0).toLongLong() : 0) + 1;
    last.finish();
    // A missing car is bound as a typed null, which loadSeats turns back into an unset optional. A
    // null alias is replaced by an empty string because Qt treats a null QString as SQL NULL.
    store.exec(QStringLiteral("INSERT INTO room_seats (room_id, seat_id, owner_id, channel, car, alias, guest, "
                              "catalogue_car, assigned, position) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               {roomId, seat.id, seat.owner, seat.channel,
                seat.car ? QVariant(storedBytes(*seat.car)) : QVariant(QMetaType(QMetaType::QByteArray)),
                seat.alias.isNull() ? QStringLiteral("") : seat.alias, seat.guest ? 1 : 0, seat.catalogueCar ? 1 : 0,
                seat.assigned ? 1 : 0, position});
}

// The account's own car wins over a shared one with the same id; the shares are searched only when
// it has none. Returns nullopt when neither is found.
std::optional<Json> garageCar(Store& store, const QString& owner, const QString& carId, qint64 now)
{
    QSqlQuery own =
        store.exec(QStringLiteral("SELECT body FROM garage_cars WHERE owner_id = ? AND car_id = ?"), {owner, carId});
    if (own.next())
        return storedJson(own.value(0));
    own.finish();
    // The share only points at the car, so the join reads the sharing owner's current body. The
    // live-share condition brings the last question mark, so now must stay last in the values. A
    // share whose expiry equals now has already run out.
    QSqlQuery shared = store.exec(
        QStringLiteral("SELECT g.body FROM shares s JOIN garage_cars g ON g.owner_id = s.owner_id AND g.car_id = "
                       "s.item_id WHERE s.kind = 'garage' AND s.recipient_id = ? AND s.item_id = ? AND %1")
            .arg(QLatin1String(kLiveShare)),
        {owner, carId, now});
    if (shared.next())
        return storedJson(shared.value(0));
    return std::nullopt;
}

// Lists own cars first, then those shared with the account, each group ordered by update time with
// the car id settling ties. Ids are not compared between the groups, so one id can appear more
// than once.
QList<Json> garageCars(Store& store, const QString& owner, qint64 now)
{
    QList<Json> cars;
    QSqlQuery own =
        store.exec(QStringLiteral("SELECT body FROM garage_cars WHERE owner_id = ? ORDER BY updated, car_id"), {owner});
    while (own.next())
        cars.push_back(storedJson(own.value(0)));
    own.finish();
    QSqlQuery shared = store.exec(
        QStringLiteral("SELECT g.body FROM shares s JOIN garage_cars g ON g.owner_id = s.owner_id AND g.car_id = "
                       "s.item_id WHERE s.kind = 'garage' AND s.recipient_id = ? AND %1 ORDER BY g.updated, g.car_id")
            .arg(QLatin1String(kLiveShare)),
        {owner, now});
    while (shared.next())
        cars.push_back(storedJson(shared.value(0)));
    return cars;
}

// An account with nothing saved gets an empty object, so callers can read or add keys without a
// special case.
Json raceDefaults(Store& store, const QString& accountId)
{
    QSqlQuery query = store.exec(QStringLiteral("SELECT body FROM race_defaults WHERE account_id = ?"), {accountId});
    return query.next() ? storedJson(query.value(0)) : Json::object();
}

// The callback edits the saved object in place, and the whole result replaces the old row. Keys it
// leaves alone therefore survive, while a callback that assigns a new object drops them.
void rememberDefaults(Store& store, const QString& accountId, const std::function<void(Json&)>& change)
{
    Json defaults = raceDefaults(store, accountId);
    change(defaults);
    store.exec(QStringLiteral("INSERT INTO race_defaults (account_id, body) VALUES (?, ?) ON CONFLICT (account_id) "
                              "DO UPDATE SET body = excluded.body"),
               {accountId, storedBytes(defaults)});
}

// No row means not hidden, so an account has to be marked explicitly.
bool isHiddenFromHosts(Store& store, const QString& accountId)
{
    QSqlQuery query =
        store.exec(QStringLiteral("SELECT hidden FROM room_availability WHERE account_id = ?"), {accountId});
    return query.next() && query.value(0).toLongLong() != 0;
}

// ---- the live relay -----------------------------------------------------

namespace {

// Indexed by the numeric value of GuestRequest's kind, so the order must match that enum. publish
// compares against these same spellings and puts whatever is neither alarm nor resume under
// controls.
constexpr std::array<std::string_view, 3> kRequestKinds {"alarm", "resume", "control"};

} // namespace

RoomRelay::RoomRelay(Store& store)
    : m_store(store)
{ }

// Runs as one transaction: store the board, mark the confirmed requests, then collect what is
// left. Because confirming comes before collecting, with a and b waiting, a publish that confirms
// a answers with b alone. An unconfirmed request is returned on each publish until its id comes
// back, so the receiver must cope with repeats.
RoomRelay::Published RoomRelay::publish(const QString& roomId, const LiveBoard& board, const QList<QString>& confirmed,
                                        qint64 now)
{
    return m_store.transaction([&] {
        Published result;
        QSqlQuery before = m_store.exec(QStringLiteral("SELECT 1 FROM room_live WHERE room_id = ?"), {roomId});
        // Must be read before the upsert below, after which the row always exists.
        result.first = !before.next();
        before.finish();
        m_store.exec(QStringLiteral("INSERT INTO room_live (room_id, snapshot, laps, controls, updated) VALUES (?, ?, "
                                    "?, ?, ?) ON CONFLICT (room_id) DO UPDATE SET snapshot = excluded.snapshot, laps = "
                                    "excluded.laps, controls = excluded.controls, updated = excluded.updated"),
                     {roomId, storedBytes(board.snapshot), storedBytes(board.laps), storedBytes(board.controls), now});
        // An id that matches no row in this room changes nothing. Confirming also renews the
        // updated time, which keeps the row longer before forgetIdle removes it.
        for (const QString& id : confirmed)
            m_store.exec(QStringLiteral("UPDATE room_requests SET confirmed = 1, updated = ? WHERE room_id = ? AND "
                                        "request_id = ?"),
                         {now, roomId, id});
        Json alarms = Json::array();
        Json resumes = Json::array();
        Json controls = Json::array();
        QSqlQuery pending = m_store.exec(QStringLiteral("SELECT request_id, kind, value FROM room_requests WHERE "
                                                        "room_id = ? AND confirmed = 0 ORDER BY position, request_id"),
                                         {roomId});
        while (pending.next()) {
            const Json id = toJson(pending.value(0).toString());
            const QString kind = pending.value(1).toString();
            const Json value = toJson(pending.value(2).toString());
            if (kind == QLatin1String("alarm"))
                alarms.push_back(Json {{"id", id}, {"seat", value}});
            else if (kind == QLatin1String("resume"))
                resumes.push_back(Json {{"id", id}, {"pause", value}});
            else
                controls.push_back(Json {{"action", value}, {"id", id}});
        }
        result.answer =
            Json {{"alarms", std::move(alarms)}, {"resumes", std::move(resumes)}, {"controls", std::move(controls)}};
        return result;
    });
}

// Gives nullopt until the room has published, and again after forgetIdle has dropped its row.
std::optional<LiveBoard> RoomRelay::board(const QString& roomId)
{
    QSqlQuery query =
        m_store.exec(QStringLiteral("SELECT snapshot, laps, controls FROM room_live WHERE room_id = ?"), {roomId});
    if (!query.next())
        return std::nullopt;
    return LiveBoard {storedJson(query.value(0)), storedJson(query.value(1)), storedJson(query.value(2))};
}

// Safe to retry with the same id: the first call queues the request, and later ones only report
// whether it is still pending or accepted. A repeat with a different kind or value does not alter
// the stored row.
RoomRelay::Queued RoomRelay::request(const QString& roomId, const GuestRequest& guestRequest, qint64 now)
{
    return m_store.transaction([&] {
        QSqlQuery held =
            m_store.exec(QStringLiteral("SELECT confirmed FROM room_requests WHERE room_id = ? AND request_id = ?"),
                         {roomId, guestRequest.id});
        // Checked before the limit, so a retry of a queued request still gets its real state when
        // the room is full.
        if (held.next())
            return held.value(0).toLongLong() != 0 ? Queued::accepted : Queued::pending;
        held.finish();
        QSqlQuery count = m_store.exec(
            QStringLiteral("SELECT COUNT(*), COALESCE(MAX(position), 0) FROM room_requests WHERE room_id = ?"),
            {roomId});
        count.next();
        // Confirmed rows still count towards the highest position, so a new request sorts after
        // those already there.
        const qint64 position = count.value(1).toLongLong() + 1;
        QSqlQuery waiting = m_store.exec(
            QStringLiteral("SELECT COUNT(*) FROM room_requests WHERE room_id = ? AND confirmed = 0"), {roomId});
        const qint64 pending = waiting.next() ? waiting.value(0).toLongLong() : 0;
        waiting.finish();
        count.finish();
        // Only unconfirmed requests fill the queue, so confirming one makes room for another.
        // Nothing is written when the answer is full.
        if (pending >= kMaxPending)
            return Queued::full;
        // Another instance may queue the same retry at once: one row wins.
        m_store.exec(QStringLiteral("INSERT INTO room_requests (room_id, request_id, kind, value, position, confirmed, "
                                    "updated) VALUES (?, ?, ?, ?, ?, 0, ?) ON CONFLICT (room_id, request_id) DO "
                                    "NOTHING"),
                     {roomId, guestRequest.id,
                      QString::fromUtf8(kRequestKinds[static_cast<std::size_t>(guestRequest.kind)]), guestRequest.value,
                      position, now});
        return Queued::pending;
    });
}

// Drops rows last updated strictly before the given time, including requests nobody confirmed.
// Afterwards the room's next publish reports first again, and a forgotten request id is queued as
// new.
void RoomRelay::forgetIdle(qint64 before)
{
    m_store.exec(QStringLiteral("DELETE FROM room_live WHERE updated < ?"), {before});
    m_store.exec(QStringLiteral("DELETE FROM room_requests WHERE updated < ?"), {before});
}

} // namespace korvelin::server
