#pragma once
// Hosting an online room: creating it for a new race, turning its seats into race
// entries, locking the line-up at the start, the rematch, closing the race, the
// line-up edits and lookups, and the relay loop that publishes the live board and
// carries out what the guests ask for. Part of the service client: requests go
// through its transport and session, texts for users into its message.

#include "core/models/models.h"
#include "core/race/race.h"
#include "services/api_models/room_records.h"
#include "services/tasks/tasks.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

class Cloud;
class RaceStore;

// A guest's stop as the service relays it.
struct RelayAlarm {
    QString id;   // the request id; becomes the incident's id
    QString seat; // the entry of the guest who pressed stop
};

// A guest's resume, with the pause token the guest saw.
struct RelayResume {
    QString id;
    QString pause;
};

// What the guests asked for since the host's last publish.
struct RelayReply {
    QList<RelayAlarm> alarms;
    QList<RelayResume> resumes;
    QMap<DriverControl, QString> controls; // request id by control; the last one named wins

    // Requests whose ids are no UUIDs are left out and logged: such an id must never
    // become a record id, and the rest of the answer still counts.
    static RelayReply fromJson(const Json& json);
};

// The colour index of the driver on a controller: channel 1 is 0, and any channel the
// service sends falls inside the six colours.
std::int64_t driverColorForChannel(std::int64_t channel);

class CloudRooms : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool replaying READ replaying NOTIFY changed)
    Q_PROPERTY(bool starting READ starting NOTIFY changed)

public:
    static constexpr std::chrono::milliseconds passInterval {260};
    static constexpr std::chrono::seconds finishedInterval {1};
    static constexpr std::chrono::seconds roomFetchInterval {1};
    static constexpr qsizetype publishedLaps = 12;
    static constexpr int falseStartFirmware = 5330;
    static inline const QString previousRaceText = QStringLiteral("Das vorherige Rennen ist gerade nicht verfügbar.");
    static inline const QString closePublishFailedText =
        QStringLiteral("Das Rennen ist auf diesem Gerät beendet. Die Live-Ansicht konnte gerade nicht aktualisiert "
                       "werden.");

    explicit CloudRooms(Cloud& cloud);

    // ---- state ------------------------------------------------------------------
    // The room of the race this device hosts, as last received.
    const std::optional<HostedRoom>& room() const { return m_room; }
    // A rematch is being set up.
    bool replaying() const { return m_replaying; }
    // A room race is being locked and started.
    bool starting() const { return m_starting; }

    // ---- hosting ----------------------------------------------------------------
    // Creates the race's room with its first seats; failures reach the caller.
    QCoro::Task<HostedRoom> createRoom(Race race, QList<StartAssignment> assignments, QList<GuestAssignment> guests,
                                       bool isPublic, std::optional<QString> replayOf = std::nullopt);
    // One entry per seat, in the room's order. The own seat and guest seats take the
    // last setup of the garage car with the seat's car id.
    QList<RaceEntry> raceEntries(const QList<RoomSeat>& seats) const;
    // Locks the room, takes its final line-up into the race and starts it. A race that
    // is no room race, or that the store cannot start from here, goes straight to the
    // store. Failures become the store's alert.
    QCoro::Task<> startOnlineRace(RaceStore& store);
    // Sets up the same race again: a new room for the seats of the ended race.
    QCoro::Task<> replayOnlineRace(Race race, RaceStore& store);
    // Ends and clears the current race; a hosted room race's final board goes out in
    // the background.
    void closeRace(RaceStore& store);

    // ---- line-up ----------------------------------------------------------------
    // Each answers with the whole room, which replaces the held one of the same id.
    // Failures show as the message.
    QCoro::Task<> removeSeat(QString roomId, QString seatId);
    QCoro::Task<bool> changeSeatCar(QString roomId, QString seatId, QString carId);
    QCoro::Task<> assignPlayer(QString roomId, QString accountId, QString carId, std::int64_t channel);
    QCoro::Task<> recallDriver(QString roomId, QString accountId);
    QCoro::Task<bool> addManualDriver(QString roomId, QString name, std::optional<QString> carId, std::int64_t channel,
                                      std::optional<QString> article);

    // ---- lookups (an empty result on any failure) -------------------------------------
    QCoro::Task<QList<Car>> carsForSeat(QString roomId, QString seatId);
    // Photos by seat id as the service keys them.
    QCoro::Task<QMap<QString, QByteArray>> driverPhotos(QString roomId);
    QCoro::Task<QList<KnownDriver>> knownDrivers(QString roomId);
    QCoro::Task<RaceDefaults> raceDefaults();
    QCoro::Task<std::optional<QByteArray>> rosterCarPhoto(QString accountId, QString carId);
    // Failures, the cancel included, reach the caller.
    QCoro::Task<QList<RoomPlayer>> searchDrivers(QString query, CancelTokenPtr cancel);

    // ---- the relay ----------------------------------------------------------------
    // While the store's current race is a room race hosted by the signed-in account:
    // fetches the room (at most once a second), publishes the board every passInterval
    // plus the time of the requests, at once after a handled guest request, and once a
    // second after the end; carries out the guests' stops, resumes and controls and
    // confirms each once it has taken effect. Ends when the token is cancelled or the
    // current race changes; never fails.
    QCoro::Task<> maintainRoom(RaceStore& store, CancelTokenPtr cancel);
    // One publish of the race's board with the ids to confirm and the controls on offer.
    // The board is taken at the instant given, else at the client's present time; the
    // relay, the rematch and the close take the race store's clock, so that the guests
    // see the race time the host sees.
    QCoro::Task<RelayReply> publishLive(Race race, QList<QString> confirmed, QList<DriverControl> controls,
                                        CancelTokenPtr cancel = nullptr, std::optional<Instant> at = std::nullopt);
    // The body of that publish at the instant.
    static Json liveBody(const Race& race, Instant now, const QList<QString>& confirmed,
                         const QList<DriverControl>& controls);

    // Whether the race is a room race of the account (ids compare ignoring case).
    static bool hostedBy(const Race& race, const std::optional<QString>& accountId);

signals:
    void changed();

private:
    friend class CloudRoomsTestAccess;

    // What one relay loop keeps from pass to pass.
    struct Relay {
        QString raceId;
        QList<QString> confirmed; // in the order added, each once
        std::chrono::microseconds nextRoomFetch {0};
        std::optional<QString> lastRematch;
        std::optional<QString> lastReset;
        std::optional<QString> lastStart;
        std::optional<QString> lastResume;
        bool ended = false;

        void confirm(const QString& id);
        // Confirms the held request, if any, and forgets it.
        void confirmHeld(std::optional<QString>& held);
    };

    // Reloads the room when it is not held or a second has passed; false when the loop
    // is to end (cancelled, or the race changed meanwhile).
    QCoro::Task<bool> fetchRoomWhenDue(RaceStore& store, Relay& relay, CancelTokenPtr cancel);
    // Confirms what has taken effect and gives the controls on offer.
    static QList<DriverControl> settleAndOffer(const RaceStore& store, Relay& relay, const Race& race);
    // One pass; gives the wait before the next (zero: at once) or sets ended.
    QCoro::Task<std::chrono::microseconds> relayPass(RaceStore& store, Relay& relay, CancelTokenPtr cancel);
    // Acts on the guests' stops and false-start reset for a race that is not over; zero
    // when one was handled, so the next pass follows at once.
    std::optional<std::chrono::microseconds> actOnStopsAndReset(RaceStore& store, Relay& relay,
                                                                const RelayReply& reply);
    // Resumes the race for the request with its pause token; true when it runs again.
    bool actOnResume(RaceStore& store, Relay& relay, const RelayReply& reply);
    // Publishes the race's final board; a failure shows while the account still hosts it.
    QCoro::Task<> publishFinal(Race race, Instant at);
    // Sends a line-up edit; true when the answer read.
    QCoro::Task<bool> editLineUp(QString path, Json body);
    std::optional<QString> accountId() const;
    void setRoom(std::optional<HostedRoom> room);
    // Empties what belongs to the signed-out account.
    void signedOut();

    Cloud& m_cloud;
    std::optional<HostedRoom> m_room;
    bool m_replaying = false;
    bool m_starting = false;
};

} // namespace korvelin
