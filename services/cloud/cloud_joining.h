#pragma once
// A guest's way into online rooms: invitation links and typed codes, the account's own
// seats, suggested rooms, joining and leaving, the availability switch, and the three
// calls with which a guest follows a room and sends requests to its host.
// Part of the service client: requests go through its transport and session, texts
// for users into its message.

#include "services/api_models/room_records.h"
#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

namespace korvelin {

class Cloud;

class CloudJoining : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString joinCode READ joinCodeText NOTIFY changed)
    Q_PROPERTY(bool hiddenFromHosts READ hiddenFromHosts NOTIFY changed)

public:
    // What a guest's poll of a room brings: the room that replaced it, or its board.
    struct LiveAnswer {
        std::optional<QString> nextRoom;
        std::optional<RemoteBoard> board; // set exactly when nextRoom is not
    };

    explicit CloudJoining(Cloud& cloud);

    // A join token or short code waiting to be used; while set, the guest screen shows
    // the join view for it.
    const std::optional<QString>& joinCode() const { return m_joinCode; }
    QString joinCodeText() const { return m_joinCode.value_or(QString()); }
    void setJoinCode(std::optional<QString> code);
    // The signed-in account's seats in rooms, as last loaded.
    const QList<MySeat>& mySeats() const { return m_mySeats; }
    // The account asked to be hidden from hosts.
    bool hiddenFromHosts() const { return m_hiddenFromHosts; }

    // The link that invites to the room: korvelin://race/<invitation token>.
    static QUrl roomInvite(const HostedRoom& room);
    // Takes an invitation link, a token or a short code (white space around it ignored)
    // as the pending join code; false, with nothing changed, for anything else.
    bool acceptRoomInvite(const QString& text);
    // The pattern a join code must match in full: an invitation token or a short code.
    static const QRegularExpression& joinCodePattern();

    // Replaces the own seats with the service's list. A failure shows its text as the
    // client's message and keeps the seats; a cancelled load is dropped quietly.
    QCoro::Task<> loadSeats();
    QCoro::Task<> loadSeats(CancelTokenPtr cancel);
    // The rooms the service suggests; empty on any failure, without a message.
    QCoro::Task<QList<RaceInvitation>> raceInvitations();
    // The free controllers of the room the code names, and an own seat there; no
    // controller and no seat on any failure, without a message.
    QCoro::Task<JoinChoices> joinChoices(QString code);
    // Takes a seat with the car on the controller. The seat replaces an own seat in the
    // same room or is added, and the join code is used up. None on failure, with the
    // failure's text as the client's message.
    QCoro::Task<std::optional<MySeat>> joinRoom(QString code, QString car, std::int64_t channel);
    // Gives up the seat in the room, or drives another car there; both reload the own
    // seats. False when the service refused, with its text as the client's message.
    QCoro::Task<bool> leaveRoom(QString room);
    QCoro::Task<bool> changeOwnCar(QString room, QString car);
    // Reads the availability switch; every failure is ignored.
    QCoro::Task<> loadAvailability();
    // Sets it; a failure shows its text as the client's message and keeps the flag.
    QCoro::Task<> setHiddenFromHosts(bool hidden);

    // ---- following a room as a guest; failures reach the caller --------------------
    // The room's board for the guest, or the room that replaced it. The service's code
    // "not_found" means the guest's seat is gone.
    QCoro::Task<LiveAnswer> liveRoom(QString room, CancelTokenPtr cancel);
    // Asks the host to stop the race (no pause token) or to resume the race paused under
    // the token; true once the host carried it out.
    QCoro::Task<bool> relayCommand(QString requestId, QString room, std::optional<QString> pauseToken);
    // Asks the host for a race control; true once the host carried it out.
    QCoro::Task<bool> relayRaceControl(QString requestId, QString room, DriverControl control);

    static inline const QString seatSavedText = QStringLiteral("Startplatz gespeichert.");

signals:
    void changed();

private:
    // Empties what belongs to the signed-out account.
    void signedOut();
    // Posts to the own seat in a room, then reloads the own seats.
    QCoro::Task<bool> editOwnSeat(QString room, QString action, Json body);
    void takeAvailability(bool hidden);

    Cloud& m_cloud;
    std::optional<QString> m_joinCode;
    QList<MySeat> m_mySeats;
    bool m_hiddenFromHosts = false;
};

} // namespace korvelin
