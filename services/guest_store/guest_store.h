#pragma once
// The guest side of an online room: follows one room's live board by polling
// the service, keeps the status and command texts of the guest screen, sends
// the guest's stop, resume and race-control requests to the host with retries,
// and plays the fuel signals of the guest's own car through the device's own
// race store. One instance lives for the whole run, on the UI thread.

#include "core/instant.h"
#include "core/race/race_signal.h"
#include "platform/clock.h"
#include "platform/timers.h"
#include "services/api_models/room_records.h"
#include "services/tasks/tasks.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace korvelin {

class Cloud;
class RaceStore;

class GuestStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool live READ live NOTIFY boardChanged)
    Q_PROPERTY(bool waiting READ waiting NOTIFY boardChanged)
    Q_PROPERTY(bool hasBoard READ hasBoard NOTIFY boardChanged)
    Q_PROPERTY(QString status READ status NOTIFY boardChanged)
    Q_PROPERTY(QString roomCode READ roomCodeText NOTIFY boardChanged)
    Q_PROPERTY(QString commandText READ commandText NOTIFY commandChanged)
    Q_PROPERTY(bool sendingStop READ sendingStop NOTIFY commandChanged)
    Q_PROPERTY(bool sendingResume READ sendingResume NOTIFY commandChanged)
    Q_PROPERTY(QString pendingControl READ pendingControlName NOTIFY commandChanged)

public:
    static constexpr std::chrono::milliseconds pollInterval {400};
    static constexpr int commandTries = 14;
    static constexpr std::chrono::milliseconds commandInterval {350};
    // A Control Unit race resumes only once the track's start lights have run, which the
    // host gives up to 12 s; the host confirms in its next publish after that. The resume's
    // tries span that window, else a resume that works is reported unconfirmed.
    static constexpr int trackResumeTries = 40;
    static constexpr int controlTries = 30;
    static constexpr std::chrono::milliseconds controlInterval {400};
    // After a failed rematch: the host's rematch replaces the room, and the poll
    // moves on.
    static constexpr std::chrono::seconds rematchSettle {1};

    static inline const QString waitingText = QStringLiteral("Warte auf die Rennleitung …");
    static inline const QString interruptedText = QStringLiteral("Verbindung unterbrochen · letzter Stand");
    static inline const QString seatGoneText = QStringLiteral("Dein Startplatz ist nicht mehr verfügbar.");
    static inline const QString sendingStopText = QStringLiteral("Stopp wird gesendet …");
    static inline const QString sendingResumeText = QStringLiteral("Rennen wird freigegeben …");
    static inline const QString pausedText = QStringLiteral("Rennen pausiert");
    static inline const QString runningText = QStringLiteral("Rennen läuft");
    static inline const QString stopUnconfirmedText = QStringLiteral("Stopp nicht bestätigt");
    static inline const QString resumeUnconfirmedText = QStringLiteral("Freigabe nicht bestätigt");
    static inline const QString falseStartClearedText = QStringLiteral("Frühstart zurückgesetzt");
    static inline const QString controlUnconfirmedText = QStringLiteral("Anfrage nicht bestätigt");

    // Both outlive the store: the clock dates the boards, the timers pace every
    // wait.
    GuestStore(const platform::Clock& clock, platform::TimerSource& timers, QObject* parent = nullptr);
    ~GuestStore() override;

    // ---- state
    // ------------------------------------------------------------------ The last
    // board received; none while no room is followed or before its first board.
    const std::optional<RemoteBoard>& board() const { return m_board; }
    bool hasBoard() const { return m_board.has_value(); }
    // The last poll succeeded.
    bool live() const { return m_live; }
    // A room is followed and no poll has answered yet.
    bool waiting() const { return m_waiting; }
    const QString& status() const { return m_status; }
    const QString& commandText() const { return m_commandText; }
    const std::optional<Instant>& lastUpdate() const { return m_lastUpdate; }
    // The followed room's id (the race id).
    const std::optional<QString>& roomCode() const { return m_roomCode; }
    QString roomCodeText() const { return m_roomCode.value_or(QString()); }
    bool sendingStop() const { return m_sendingStop; }
    bool sendingResume() const { return m_sendingResume; }
    const std::optional<DriverControl>& pendingControl() const { return m_pendingControl; }
    QString pendingControlName() const;
    // The device's own race store, which plays the fuel signals; null when none
    // is bound.
    RaceStore* companion() const { return m_companion; }

    // ---- operations -----------------------------------------------------------
    // Follows the room through the client (which outlives the store); returns at
    // once.
    void join(const QString& room, Cloud& cloud);
    // Stops following; the seat on the service stays.
    void leave();
    // A stop (no pause token) or a resume of the race paused under the token,
    // tried under one request id until the host carried it out. True when it did;
    // false when refused up front, not confirmed, or the room changed meanwhile.
    QCoro::Task<bool> sendCommand(std::optional<QString> pauseToken);
    QCoro::Task<bool> sendCommand(std::optional<QString> pauseToken, QString requestId);
    // Asks the host for a control its board offers; the outcome shows as the
    // command text.
    QCoro::Task<> sendRaceControl(DriverControl control);
    // The race store whose sound routine plays the guest's fuel signals.
    void bindCompanionHost(RaceStore& store);
    void unbindCompanionHost();

    // The guest's own row on the board, when the board names one and holds it.
    std::optional<LiveRow> ownRow() const;
    // The fuel signal for the guest's own car going from old to new percent, if
    // any.
    static std::optional<RaceSignal> fuelSignal(std::int64_t oldFuel, std::int64_t newFuel);

signals:
    // The board, live and waiting flags, the status, the followed room.
    void boardChanged();
    // The command text, the sending flags, the pending control.
    void commandChanged();
    // Any of the above: emitted once after them.
    void changed();

private:
    enum Concern : unsigned { boardConcern = 1, commandConcern = 2 };
    void notify(unsigned concerns);

    QCoro::Task<> pollLoop(CancelTokenPtr token);
    // One poll; false when the loop ends.
    QCoro::Task<bool> poll(const CancelTokenPtr& token);
    void playFuelSignals(const RemoteBoard& next) const;
    // Whether a stop (no token) or a resume under the token may be sent now.
    bool mayCommand(const std::optional<QString>& pauseToken) const;
    bool follows(const QString& room) const { return m_roomCode == room; }

    const platform::Clock& m_clock;
    platform::TimerSource& m_timers;
    std::optional<RemoteBoard> m_board;
    bool m_live = false;
    bool m_waiting = false;
    QString m_status;
    QString m_commandText;
    std::optional<Instant> m_lastUpdate;
    std::optional<QString> m_roomCode;
    QPointer<Cloud> m_cloud;
    CancelTokenPtr m_pollToken;
    bool m_sendingStop = false;
    bool m_sendingResume = false;
    std::optional<DriverControl> m_pendingControl;
    QPointer<RaceStore> m_companion;
};

} // namespace korvelin
