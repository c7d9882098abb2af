#pragma once
// The single owner of race and library state: the library of the selected account,
// the link to the Control Unit and what the race-day screens show about the track.
// Every change of the current race goes through one commit path that writes the
// account's library file before the change counts and undoes it when the write fails.

#include "core/models/models.h"
#include "core/race/race.h"
#include "core/race/race_signal.h"
#include "core/wire/carrera.h"
#include "core/wire/counter_clock.h"
#include "core/wire/preferences.h"
#include "platform/ble_central.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "platform/signal_player.h"
#include "platform/timers.h"
#include "platform/wake_lock.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/bluetooth_trace.h"
#include "services/race_store/library.h"
#include "services/race_store/library_document.h"
#include "services/race_store/race_simulator.h"
#include "services/race_store/track_control.h"
#include "services/track_link/track_link.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>

namespace korvelin {

// The cue for one tank going from one level to another (0..100): full, empty, low or
// none; a missing level on either side gives none.
std::optional<RaceSignal> fuelCue(std::optional<std::int64_t> before, std::optional<std::int64_t> after);
// The cue for a whole step of a race: the entries of the new race in order, each against
// the entry with its id in the old race; the first empty tank wins, else the first cue.
std::optional<RaceSignal> fuelCue(const Race& before, const Race& after);

class RaceStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString alert READ alertText WRITE setAlertText NOTIFY alertChanged)
    Q_PROPERTY(bool muted READ muted WRITE setMuted NOTIFY changed)
    Q_PROPERTY(bool automaticTrackControl READ automaticTrackControl WRITE setAutomaticTrackControl NOTIFY linkChanged)
    Q_PROPERTY(bool linked READ linked NOTIFY linkChanged)
    Q_PROPERTY(QString trackControlText READ trackControlText NOTIFY linkChanged)
    Q_PROPERTY(bool canStartFromApp READ canStartFromApp NOTIFY changed)
    Q_PROPERTY(bool needsFalseStartReset READ needsFalseStartReset NOTIFY changed)
    Q_PROPERTY(QString cuStatusText READ cuStatusText NOTIFY linkChanged)

public:
    // What a notification concerns beyond the current race and the alert, which are compared.
    enum class Concern : unsigned { library = 1U << 0U, link = 1U << 1U, heartbeat = 1U << 2U };
    Q_DECLARE_FLAGS(Concerns, Concern)

    // What the store reaches outside itself; all of it outlives the store.
    struct Platform {
        LibraryStorage& storage;
        platform::BleCentral& central;
        const platform::Clock& clock;
        platform::TimerSource& timers;
        platform::AsyncPreferences& preferences;
        platform::SignalPlayer& player;
        platform::WakeLock& wakeLock;
        // Seeds the simulated lap times; none: a random seed.
        std::optional<std::uint32_t> randomSeed = std::nullopt;
    };

    static constexpr std::chrono::milliseconds heartbeatInterval {200};
    static constexpr std::chrono::seconds countdownLength {3};
    static constexpr std::chrono::seconds checkpointInterval {10};
    static constexpr qsizetype traceCapacity = BluetoothTrace::capacity;
    // A track action is sent only on a status younger than this.
    static constexpr std::chrono::milliseconds statusFreshness {1500};
    static constexpr int reconnectAttempts = 15;
    static constexpr std::chrono::seconds reconnectSpacing {2};
    static inline const QString mutedKey = QStringLiteral("Korvelin.Muted");
    static inline const QString traceHeader = BluetoothTrace::header;

    static inline const QString unreadableText = LibraryDocument::unreadableText;
    static inline const QString setAsideText = LibraryDocument::setAsideText;
    static inline const QString writeFailurePrefix = LibraryDocument::writeFailurePrefix;
    static inline const QString companionSetAsideText = LibraryDocument::companionSetAsideText;
    static inline const QString companionUnsafeText = LibraryDocument::companionUnsafeText;
    static inline const QString secondInstanceText = LibraryDocument::secondInstanceText;

    // Creates the link with its callbacks, starts the heartbeat and asks for the muted flag.
    explicit RaceStore(Platform platform, QObject* parent = nullptr);
    ~RaceStore() override;

    // ---- state ----------------------------------------------------------------------
    const Library& library() const { return m_document.library; }
    Instant now() const { return m_now; }
    // The race clock at this moment: the wall clock at construction plus monotonic time,
    // so a step of the wall clock does not move race times.
    Instant raceTime() const;
    const QString& linkText() const { return m_linkText; }
    bool linked() const { return m_linked; }
    std::optional<int> firmware() const { return m_firmware; }
    const QString& trackControlText() const { return m_trackControlText; }
    std::optional<TrackAction> pendingAction() const { return m_track.pending(); }
    const QList<TrackCandidate>& candidates() const { return m_candidates; }
    TrackLink& link() { return *m_link; }
    const std::optional<CarreraLight>& light() const { return m_light; }
    const std::optional<QString>& fuelHint() const { return m_fuelHint; }
    // The link's status text, with the start light's label once a status reported it.
    QString cuStatusText() const;
    // The signal last started.
    std::optional<RaceSignal> lastSignal() const { return m_lastSignal; }
    const std::optional<QString>& accountId() const { return m_accountId; }
    const std::optional<QString>& alert() const { return m_alert; }
    bool muted() const { return m_muted; }
    bool automaticTrackControl() const { return m_automaticTrackControl; }
    // The end of the start countdown of a race without Control Unit while it runs.
    std::optional<Instant> countdownEnd() const { return m_countdownEnd; }

    // The alert for views: empty for none.
    QString alertText() const { return m_alert.value_or(QString()); }

    // ---- setters (each notifies) ----------------------------------------------------
    void setAlert(std::optional<QString> alert);
    void setAlertText(const QString& alert);
    // Also stored under mutedKey, in the background; a failure there is ignored.
    void setMuted(bool muted);
    void setAutomaticTrackControl(bool on);

    // ---- account and library --------------------------------------------------------
    // Switches to another account's library (none: an empty one kept in memory only).
    void selectAccount(const std::optional<QString>& id);

    // Replace the record with the same id in place, else append; saved, notified. A failed
    // write keeps the edit in memory and leaves its text in the alert.
    void addDriver(const Driver& driver);
    void addCar(const Car& car);
    void addTrack(const Track& track);
    // Remove every record with that id; saved, notified.
    void deleteDriver(const QString& id);
    void deleteCar(const QString& id);
    void deleteTrack(const QString& id);

    // Copies of the library's drivers and tracks.
    AccountPreferences preferences() const;
    // Keeps the revision as the agreed backup and, when apply is set, takes its drivers
    // and tracks; saved, notified.
    void applyPreferences(const PreferenceRevision& revision, bool apply);
    // Puts a finished or cancelled result into the archive unless the archive holds the
    // same race or a newer revision of it. True when the archive holds the result after.
    bool importResult(const Race& race);
    // Hides races and excludes laps; saves and notifies only when either set grew.
    void applyHistoryExclusions(const QList<QString>& raceIds, const QList<QString>& laps = {});

    QCoro::Task<bool> hasWelcomeConsent(QString accountId) const;
    QCoro::Task<> saveWelcomeConsent(QString accountId) const;
    void enteringBackground() { }

    // ---- race control ---------------------------------------------------------------
    // A staging race with entries that the app can start now: no action pending, no
    // countdown, and for a Control Unit race a track that takes commands and stands ready.
    bool canStartFromApp() const;
    // The Control Unit waits for its false start to be cleared before the race goes on.
    bool needsFalseStartReset() const;
    // Makes a new race current unless another one is running, paused or finishing;
    // the run state of the previous race is dropped.
    void prepare(Race race);
    // Prepares a new staging race with the drivers, cars, setups and settings of the given one.
    void replay(const Race& race);
    // Prepares a simulated race with four cars.
    void demo();
    // Starts a staging race: a race without Control Unit after a countdown of 3 s, a
    // Control Unit race through its start lights (timer reset, tanks, lights).
    void start();
    // Pauses a running or finishing race, stops the track and plays "pause".
    void pause();
    // Resumes a paused race and plays "go".
    void resume();
    // Ends the race: a staging race only when cancelled.
    void stop(bool cancelled);
    void cancelCountdown();
    // Clears a finished or cancelled race (it stays in the archive).
    void dismissFinishedRace();
    // Records the alarm "Chaos ausgelöst" raised by the entry's driver, hostName or the race
    // control, pauses the race (a paused race gets a new pause token), stops the track and
    // plays "alarm". False when the race refuses it or the write fails.
    bool reportAlarm(const std::optional<QString>& entry = std::nullopt,
                     const std::optional<QString>& hostName = std::nullopt,
                     const std::optional<QString>& id = std::nullopt);
    // Gives a paused race without pause token a new one.
    void restorePauseToken();
    // Asks the Control Unit to clear its false start; true when the request is pending.
    bool resetFalseStart();
    // Takes an online room's roster into the current room race with that id; a channel
    // with another driver starts its lap afresh. False when the race does not match or
    // the write fails.
    bool applyOnlineRoster(const QList<RaceEntry>& entries, const QString& raceId);

    // ---- signals --------------------------------------------------------------------
    // Plays a race signal unless muted; a warning about the tank or an alarm that still
    // plays is not cut short by a less urgent one. Also plays the guest's fuel signals.
    void playSignal(RaceSignal signal);
    void invalidate(const QString& lapId, const QString& entryId);
    void penalize(const QString& entryId);
    void resolve(const QString& incidentId);

signals:
    // Everything at once: emitted after each of the narrower signals below, and on its own
    // for what none of them covers (the muted flag, the countdown).
    void changed();
    // The current race has a new revision, or another race (or none) became current.
    void raceChanged(qint64 revision);
    // The archive, the garage, drivers, tracks or preferences changed, or another account's library.
    void libraryChanged();
    // The link, its candidates, the start light, a pending action or the track control text.
    void linkChanged();
    void alertChanged();
    // The heartbeat's clock moved while a race, a countdown or a track action is under way.
    void tick();

private:
    friend class RaceStoreTestAccess;

    // The commit path.
    // Writes the library for the selected account, then removes the companion file; false
    // (with the alert set) on failure.
    bool save() { return m_document.save(m_alert); }
    // Runs the mutation on a copy of the current race and commits it when its revision
    // moved; true when a change was committed.
    bool update(const std::function<void(Race&)>& mutation);
    // Makes the race current (archiving it once it has ended); rolled back when the write fails.
    bool setRace(Race race);
    // The trace text: the header with the count of dropped lines, then the ring oldest first.
    QString bluetoothTrace() const;

    // Emits the signals of the concerns, raceChanged and alertChanged when those moved since
    // the last notification, and then changed().
    void notify(Concerns concerns = {});

    // Opens the account's files, then ends a race the app left running or finished.
    void loadLibrary();
    // The track takes commands from the app: linked, with a firmware that allows it.
    bool appControl() const;
    void updateSleepPrevention(bool on);
    // Stops a released or ready track of a Control Unit race: always with force, else
    // only with automaticTrackControl.
    void brakeTrackIfEnabled(bool force = false);
    // Sends the action's command; pending until a status shows its effect or it times out.
    bool requestTrack(TrackAction action, std::optional<int> fuelChannel = std::nullopt);
    // The next step of a Control Unit start: fill the first tank below 100, else the lights.
    void continueNewStart(const Race& race, const CarreraStatus& status, const CarreraLight& light);
    // No action pending any more, and so no deadline.
    void dropTrackAction() { m_track.drop(); }
    // Gives up a pending action whose deadline has passed.
    void expireTrackAction();
    // Plans and records the simulated cars' crossings up to the race's elapsed time.
    void simulate(const Race& race);
    // A finish-line crossing of a car; plays "best" for a new race best.
    void record(std::int64_t channel, std::int64_t timestamp, Instant now);

    // The link's callbacks.
    void trackStatus(const QString& text, bool linked);
    void receive(const CarreraPacket& packet);
    void receiveStatus(const CarreraStatus& status);
    void receiveCrossing(const CarreraCrossing& crossing);
    // A check-lane passage of a car whose lap has started.
    void receiveSector(const CarreraCrossing& crossing, const Race& race, const RaceEntry* entry);
    // What the start light says about pending actions and starts or stops at the Control Unit.
    void observeTrack(const CarreraStatus& status);
    // Brakes a released track while a hold after a link loss waits for it to stop.
    void holdAfterLinkLoss(const CarreraLight& light);
    // Keeps the track stopped after an alarm; true when the status is dealt with.
    bool holdAfterAlarm(const CarreraLight& light);
    // Carries out what the transition decided on a status.
    void applyTrackStep(const TrackControl::Step& step, const CarreraStatus& status, Instant now);
    // One reconnection attempt after a link loss; the loop ends when the generation moves.
    void reconnect(std::int64_t generation, int attempt);
    // Traces a frame of a Control Unit race that has not ended and commits the trace
    // into the race once checkpointInterval has passed since it was last stored.
    void logBluetoothFrame(const QString& direction, const QByteArray& frame);
    void heartbeat();
    // Announces the remaining seconds and starts the race when the countdown ends.
    void runCountdown();
    // Ticks a running race, writes its checkpoint and drives the simulated cars.
    void runRace();
    // Writes the race's last observation once checkpointInterval has passed.
    void checkpoint();

    void restoreBluetoothTrace(const std::optional<QString>& text);

    QCoro::Task<> readMuted();
    QCoro::Task<> storeMuted(bool muted);
    template <class Record>
    void put(QList<Record>& records, const Record& record);
    template <class Record>
    void remove(QList<Record>& records, const QString& id);

    Platform m_platform;
    Instant m_clockBase;
    platform::Stopwatch m_clockWatch;

    LibraryDocument m_document;
    Instant m_now;
    QString m_linkText = QStringLiteral("AppConnect getrennt");
    bool m_linked = false;
    std::optional<int> m_firmware;
    QString m_trackControlText = QStringLiteral("Bahnbetrieb vor Ort");
    TrackControl m_track;
    std::optional<Instant> m_lastStatusAt;
    std::optional<QString> m_fuelHint;
    // The Control Unit's 32-bit lap timer widened per address.
    std::map<int, CounterClock> m_clocks;
    bool m_automaticTrackControl = false;
    QList<TrackCandidate> m_candidates;
    bool m_muted = false;
    std::optional<QString> m_alert;
    // What the last notification reported of the current race (id, revision) and the alert.
    std::optional<std::pair<QString, std::int64_t>> m_notifiedRace;
    std::optional<QString> m_notifiedAlert;
    std::optional<CarreraLight> m_light;
    std::optional<QString> m_accountId;
    std::optional<Instant> m_countdownEnd;
    std::int64_t m_countdownSeconds = 0; // the whole seconds last announced
    std::optional<Instant> m_lastCheckpointAt;
    RaceSimulator m_simulator;
    std::optional<RaceSignal> m_lastSignal;

    BluetoothTrace m_trace;

    platform::TimerHandle m_heartbeat;
    platform::TimerHandle m_reconnectTimer;
    std::unique_ptr<TrackLink> m_link; // last: it goes first, while the rest still stands
};

Q_DECLARE_OPERATORS_FOR_FLAGS(RaceStore::Concerns)

// The store's current race; nullptr without a store or a race.
inline const Race* currentRace(const RaceStore* store)
{
    if (!store)
        return nullptr;
    const std::optional<Race>& current = store->library().current;
    return current ? &*current : nullptr;
}

} // namespace korvelin
