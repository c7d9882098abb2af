#pragma once
// Online rooms: a hosted race's room with its seats, kept in the store, and
// the live relay between the host and the room's guests, kept in memory
// because it is transient (a board that is a few hundred milliseconds old is
// replaced by the next publish).

#include "core/sorell_json/sorell_json.h"
#include "server/store.h"

#include <QHash>
#include <QList>
#include <QSet>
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

struct LiveRoom {
    bool published = false;
    Json snapshot;
    Json laps = Json::object(); // lower-case entry id -> laps
    Json controls = Json::array();
    qint64 lastActive = 0;
    std::deque<GuestRequest> pending;
    // Recently confirmed ids, oldest first, so that a retry still hears "accepted".
    std::deque<QString> confirmedOrder;
    QSet<QString> confirmed;
};

class RoomRelay {
public:
    // Requests of all guests of a room that may wait for the host at once.
    static constexpr std::size_t kMaxPending = 32;
    // Confirmed ids remembered per room.
    static constexpr std::size_t kRememberedConfirmations = 256;

    // Stores the host's board and confirmations; answers the requests still
    // pending. `first` tells the room's first publish.
    struct Published {
        Json answer;
        bool first = false;
    };
    Published publish(const QString& roomId, Json snapshot, Json laps, Json controls, const QList<QString>& confirmed,
                      qint64 now);

    const LiveRoom* find(const QString& roomId) const;

    enum class Queued { accepted, pending, full };
    Queued request(const QString& roomId, const GuestRequest& guestRequest, qint64 now);
    // Whether `requestId` was confirmed by the host.
    bool isConfirmed(const QString& roomId, const QString& requestId) const;

    void forget(const QString& roomId);
    // Forgets rooms that nobody used since `before` (Unix seconds).
    void forgetIdle(qint64 before);
    qsizetype size() const { return m_rooms.size(); }

private:
    QHash<QString, LiveRoom> m_rooms;
};

} // namespace korvelin::server
