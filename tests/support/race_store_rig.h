#pragma once
// A race store on fakes only: a temporary library folder, manual clock and timers, the
// fake Bluetooth central, in-memory preferences and recorded race signals.

#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/timers.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/support/race_store_test_access.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

namespace korvelin::testing {

inline const QString testAccount = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

// Records what the store asks to be played and whether the display should stay on.
class RecordingSignals final
    : public platform::SignalPlayer
    , public platform::WakeLock {
public:
    QStringList played;
    QList<double> volumes;
    QList<bool> display;
    bool playing = false; // what the player reports; tests set it

    void play(const QString& name, double volume) override
    {
        played.append(name);
        volumes.append(volume);
    }
    bool isPlaying() const override { return playing; }
    void keepDisplayOn(bool on) override { display.append(on); }
};

inline Race newRace(TimingSource source = TimingSource::simulation, RaceMode mode = RaceMode::laps,
                    std::int64_t target = 12, Instant created = platform::ManualClock().now())
{
    return Race(QStringLiteral("Abendrennen"), Track(QStringLiteral("Boxenring"), 18.6), mode, target, source,
                {RaceEntry(1, Driver(newId(), QStringLiteral("Mara"), 0)),
                 RaceEntry(2, Driver(newId(), QStringLiteral("Leo"), 1))},
                created);
}

// A plan with the given number of check lanes between plain pieces; none below zero.
inline std::optional<TrackPlan> planWithCheckLanes(int lanes)
{
    if (lanes < 0)
        return std::nullopt;
    TrackPlan plan;
    TrackPiece lane(TrackPieceKind::straight);
    lane.article = QStringLiteral("30371");
    plan.pieces = {TrackPiece(TrackPieceKind::controlUnit), TrackPiece(TrackPieceKind::curve)};
    for (int i = 0; i < lanes; ++i)
        plan.pieces += {lane, TrackPiece(TrackPieceKind::straight)};
    return plan;
}

inline QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class RaceStoreRig {
public:
    std::unique_ptr<QTemporaryDir> dir = std::make_unique<QTemporaryDir>();
    std::unique_ptr<platform::ManualClock> clock = std::make_unique<platform::ManualClock>();
    std::unique_ptr<platform::ManualTimerSource> timers = std::make_unique<platform::ManualTimerSource>(*clock);
    std::unique_ptr<platform::FakeBleCentral> central = std::make_unique<platform::FakeBleCentral>(*timers);
    std::unique_ptr<platform::MemoryAsyncPreferences> preferences =
        std::make_unique<platform::MemoryAsyncPreferences>();
    std::unique_ptr<RecordingSignals> raceSignals = std::make_unique<RecordingSignals>();
    std::unique_ptr<LibraryStorage> storage = std::make_unique<LibraryStorage>(root());
    std::unique_ptr<RaceStore> store;
    std::uint32_t seed = 7; // simulated lap times repeat from run to run

    RaceStoreRig() { makeStore(); }
    RaceStoreRig(const RaceStoreRig&) = delete;
    RaceStoreRig& operator=(const RaceStoreRig&) = delete;
    ~RaceStoreRig()
    {
        // The store lets go of the link before the central goes.
        store.reset();
        central.reset();
    }

    // A new store on the same folder, preferences and link, as after a restart.
    void makeStore()
    {
        store.reset();
        store = std::make_unique<RaceStore>(
            RaceStore::Platform {*storage, *central, *clock, *timers, *preferences, *raceSignals, *raceSignals, seed});
    }

    RaceStoreTestAccess internals() const { return RaceStoreTestAccess(*store); }

    QString root() const { return dir->path() + QStringLiteral("/Korvelin"); }
    QString folder() const { return root() + QStringLiteral("/accounts/") + testAccount.toLower(); }
    QString libraryFile() const { return folder() + QStringLiteral("/garage.json"); }
    QString companionFile() const { return folder() + u'/' + LibraryStorage::companionName; }
    // What a new start finds: the library file with a newer companion's race in its place.
    Library stored() const
    {
        Library library = Library::fromJson(parseJson(bytesOf(libraryFile()).toStdString()));
        const QByteArray companion = bytesOf(companionFile());
        if (!companion.isEmpty()) {
            Race race = Race::fromJson(parseJson(companion.toStdString()));
            if (library.current && library.current->id == race.id && library.current->revision < race.revision)
                library.current = std::move(race);
        }
        return library;
    }
    const Race& current() const { return *store->library().current; }

    // Selects the test account with the race current.
    void selectWithRace(Race race)
    {
        store->selectAccount(testAccount);
        QVERIFY(internals().setRace(std::move(race)));
    }

    // Puts folders where the library file and its companion must go: every later write fails.
    void blockLibraryFile() const
    {
        QFile::remove(libraryFile());
        QVERIFY(QDir().mkpath(libraryFile()));
        QFile::remove(companionFile());
        QVERIFY(QDir().mkpath(companionFile()));
    }
    // Takes the folders away again: space is back.
    bool unblockLibraryFile() const
    {
        return QDir(libraryFile()).removeRecursively() && QDir(companionFile()).removeRecursively();
    }
};

// The names of the track actions, "-" for none, for readable comparisons.
inline QString actionName(std::optional<TrackAction> action)
{
    static const QStringList names {"resetTimer", "resetFuel", "arm", "start", "resume", "stop", "resetFalseStart"};
    return action ? names.value(static_cast<int>(*action)) : QStringLiteral("-");
}

// A race store linked to the simulated Control Unit through the fake central.
class ControlUnitRig : public RaceStoreRig {
public:
    std::unique_ptr<SimulatedControlUnit> unit;
    QStringList actions;    // every change of the pending action, "-" for none
    QStringList trackTexts; // every change of the track control text
    QString lastAction = QStringLiteral("-");
    QString lastTrackText;

    ControlUnitRig()
    {
        using namespace std::chrono_literals;
        central->setLatency(5ms);
        unit = std::make_unique<SimulatedControlUnit>(*central, *clock, *timers);
        watch();
    }
    ~ControlUnitRig()
    {
        store.reset();
        unit.reset();
    }

    void watch()
    {
        QObject::connect(store.get(), &RaceStore::changed, store.get(), [this] {
            if (const QString action = actionName(store->pendingAction()); action != lastAction) {
                actions.append(action);
                lastAction = action;
            }
            if (store->trackControlText() != lastTrackText) {
                trackTexts.append(store->trackControlText());
                lastTrackText = store->trackControlText();
            }
        });
    }

    // Scans, connects and waits for the firmware; polling runs afterwards.
    void connect()
    {
        using namespace std::chrono_literals;
        static_cast<void>(store->link().scan());
        timers->advance(5ms);
        static_cast<void>(store->link().connect(unit->id()));
        timers->advance(300ms);
        QVERIFY(store->linked());
    }

    void run(std::chrono::microseconds duration) { timers->advance(duration); }

    // Selects the test account, connects and makes a Control Unit race current.
    void linkedWithRace(Race race)
    {
        store->selectAccount(testAccount);
        connect();
        QVERIFY(internals().setRace(std::move(race)));
    }
};

} // namespace korvelin::testing
