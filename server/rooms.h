#pragma once
// Online rooms: a hosted race's room with its seats, kept in the store, and
// the live relay between the host and the room's guests, kept in memory
// because it is transient (a board that is a few hundred milliseconds old is
// replaced by the next publish).

#include "core/sorell_json/sorell_json.h"
#include "server/store.h"

#include <QHash>
#include <QList>
#include <QString>

#include <deque>
#include <functional>
#include <optional>

namespace korvelin::server {

// Controllers a room offers.
constexpr int kFirstChannel = 1;
constexpr int kLastChannel = 6;

struct RoomSeat {
    QString id;    // becomes the race entry's id
    QString owner; // the player's account id; a fresh id for a guest seat
    qint64 channel = 0;
    std::optional<Json> car;
    QString alias;
    bool guest = false;
    bool catalogueCar = false;
    bool assigned = false; // placed by the host rather than joined

    // The seat as its host sees it.
    Json toJson() const;
};

struct Room {
    QString id; // the race's id
    QString hostId;
    QString name;
    QString mode;
    qint64 target = 0;
    bool isPublic = false;
    QString invitation;
    std::optional<QString> shortCode;
    bool locked = false;
    std::optional<QString> phase; // of the last published board
    std::optional<QString> nextRoom;
    QList<RoomSeat> seats; // in seat order

    // The seat of a registered player; null without one.
    const RoomSeat* seatOf(const QString& owner) const;
    const RoomSeat* seat(const QString& seatId) const;
    bool channelTaken(qint64 channel, const QString& exceptSeat = {}) const;
    // The race has ended on the host's side.
    bool isOver() const;
};

// A stored JSON value, as the store holds it.
Json storedJson(const QVariant& bytes);
QByteArray storedBytes(const Json& value);

// ---- the store side -----------------------------------------------------

std::optional<Room> loadRoom(Store& store, const QString& id);
// An open room by its invitation token or short code.
std::optional<Room> roomByCode(Store& store, const QString& code);

// A fresh invitation token: 32 characters of [A-Za-z0-9_-], 192 random bits.
QString newInvitation();
// A short code of `digits` digits, not used by another open room now.
QString freeShortCode(Store& store, int digits);

void insertSeat(Store& store, const QString& roomId, const RoomSeat& seat);

// A car of `owner`'s garage, their own or one shared with them; none when
// they have no such car.
std::optional<Json> garageCar(Store& store, const QString& owner, const QString& carId, qint64 now);
QList<Json> garageCars(Store& store, const QString& owner, qint64 now);

// The remembered race choices of an account ({} when none), and changing them.
Json raceDefaults(Store& store, const QString& accountId);
void rememberDefaults(Store& store, const QString& accountId, const std::function<void(Json&)>& change);

bool isHiddenFromHosts(Store& store, const QString& accountId);

// ---- the live relay -----------------------------------------------------

enum class RequestKind { alarm, resume, control };

// A guest's stop, resume or race-control request, kept until the host confirms it.
struct GuestRequest {
    QString id;
    RequestKind kind = RequestKind::alarm;
    QString value; // the seat of an alarm, the pause token of a resume, the action of a control
};

// The host's last publish.
struct LiveBoard {
    Json snapshot;
    Json laps; // lower-case entry id -> laps
    Json controls;
};

// The relay between a room's host and its guests. It lives in the store like
// the rooms, so that the host and the guests may reach different instances.
class RoomRelay {
public:
    explicit RoomRelay(Store& store);

    // Requests of all guests of a room that may wait for the host at once.
    static constexpr qint64 kMaxPending = 32;

    // Stores the host's board and confirmations; answers the requests still
    // pending. `first` tells the room's first publish.
    struct Published {
        Json answer;
        bool first = false;
    };
    Published publish(const QString& roomId, const LiveBoard& board, const QList<QString>& confirmed, qint64 now);

    std::optional<LiveBoard> board(const QString& roomId);

    enum class Queued { accepted, pending, full };
    Queued request(const QString& roomId, const GuestRequest& guestRequest, qint64 now);

    // Forgets boards and requests that nobody touched since `before` (Unix seconds).
    void forgetIdle(qint64 before);

private:
    Store& m_store;
};

} // namespace korvelin::server
