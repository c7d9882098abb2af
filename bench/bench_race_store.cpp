// The race store's commit path on a real disk. A committed step of the current race writes
// only that race into the companion file beside the library (temporary file, fsync, rename,
// folder flush), on the UI thread; other changes rewrite the whole library file, archived
// races and their Bluetooth traces included. A commit that takes longer than the link's
// silence limit pauses the race, so these figures decide how large an archive may be.
//
// The files live in a QTemporaryDir (TMPDIR): the figures depend on that disk and its flush
// cost. Each archive size is loaded once and shared by all benchmarks; every benchmark puts
// a new running Control Unit race in place first.

#include "bench/bench_support.h"
#include "platform/clock.h"
#include "platform/fake_ble_central.h"
#include "platform/preferences.h"
#include "platform/signal_player.h"
#include "platform/timers.h"
#include "platform/wake_lock.h"
#include "services/library_storage_io/library_storage.h"
#include "services/race_store/race_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/support/race_store_test_access.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include <unistd.h>

using namespace korvelin;

namespace {

using bench::archivedLaps;
using bench::controlUnitRace;
using bench::entryCount;
using bench::garage;
using bench::lapMillis;

constexpr int maxArchived = 300;

const QString account = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");

// The file of an account with that many archived races.
QString libraryText(int archived)
{
    static const QList<Race> archive = [] {
        QList<Race> races;
        for (int i = 0; i < maxArchived; ++i) {
            const Instant started = platform::ManualClock::defaultStart - std::chrono::hours(i + 1);
            Race race = controlUnitRace(archivedLaps, started);
            race.finish(started + std::chrono::minutes(6));
            races.append(race);
        }
        return races;
    }();
    Library library;
    library.drivers = garage().drivers;
    library.cars = garage().cars;
    library.tracks.append(garage().track);
    library.archive = archive.mid(0, archived);
    return QString::fromStdString(encodeJson(library.toJson()));
}

// A store on fakes with a real library folder; destroyed in reverse order, the store first.
struct Rig {
    QTemporaryDir dir;
    platform::ManualClock clock;
    platform::ManualTimerSource timers {clock};
    platform::FakeBleCentral central {timers};
    platform::MemoryAsyncPreferences preferences;
    bench::SilentSignals raceSignals;
    LibraryStorage storage {dir.path() + QStringLiteral("/Korvelin")};
    RaceStore store {RaceStore::Platform {storage, central, clock, timers, preferences, raceSignals, raceSignals, 7}};
    // The Control Unit's lap timer at the latest crossing. It never goes back across races
    // either: the store widens it per address and would refuse readings behind it.
    std::uint32_t unitTime = 0;
    std::uint32_t raceBase = 0;

    explicit Rig(int archived)
    {
        storage.write(account, libraryText(archived));
        store.selectAccount(account);
    }

    // A new running race with that many laps per entry; the first commit encodes the
    // archive, which later commits reuse, so it is not measured.
    bool startRace(int laps)
    {
        raceBase = unitTime + lapMillis;
        Race race = controlUnitRace(laps, clock.now());
        for (RaceEntry& entry : race.entries)
            entry.previousCrossing = raceBase + entry.channel * 7;
        return RaceStoreTestAccess(store).setRace(race);
    }

    // Crossing number k of the race: cars in turn, each lapping in 5 s. Only the Control
    // Unit's timer moves; the race clock stands still, so no heartbeat runs in between.
    void cross(std::int64_t k)
    {
        const int address = static_cast<int>(k % entryCount) + 1;
        const auto time =
            static_cast<std::uint32_t>(raceBase + (k / entryCount + 1) * lapMillis + std::int64_t {address} * 7);
        unitTime = std::max(unitTime, time);
        store.link().onPacket(CarreraPacket(CarreraCrossing {address, time, 1}));
    }

    const Race& race() const { return *store.library().current; }

    QString folder() const { return dir.path() + QStringLiteral("/Korvelin/accounts/") + account.toLower(); }
    // The bytes of the running race's companion file, 0 when there is none.
    double companionBytes() const
    {
        return static_cast<double>(QFileInfo(folder() + u'/' + LibraryStorage::companionName).size());
    }

    double fileMegabytes() const
    {
        return double(QFileInfo(dir.path() + QStringLiteral("/Korvelin/accounts/") + account.toLower()
                                + QStringLiteral("/garage.json"))
                          .size())
            / 1e6;
    }
};

Rig& rig(int archived)
{
    static std::map<int, std::unique_ptr<Rig>> rigs;
    std::unique_ptr<Rig>& slot = rigs[archived];
    if (!slot)
        slot = std::make_unique<Rig>(archived);
    return *slot;
}

// Sets up the race; false (with the benchmark marked failed) when the store refused it.
bool prepare(benchmark::State& state, Rig& rig, int laps)
{
    if (rig.store.library().archive.size() != state.range(0)) {
        state.SkipWithError("library did not load");
        return false;
    }
    if (!rig.startRace(laps)) {
        state.SkipWithError("race could not be committed");
        return false;
    }
    return true;
}

qsizetype lapCount(const Race& race)
{
    qsizetype laps = 0;
    for (const RaceEntry& entry : race.entries)
        laps += entry.laps.size();
    return laps;
}

// One crossing as the link hands it over: race copy, lap, library encoding, file write.
// Args: archived races, laps per entry already driven.
void BM_LapCrossing(benchmark::State& state)
{
    Rig& rig = ::rig(static_cast<int>(state.range(0)));
    if (!prepare(state, rig, static_cast<int>(state.range(1))))
        return;
    const std::int64_t revision = rig.race().revision;
    std::int64_t crossings = 0;
    for (auto _ : state)
        rig.cross(crossings++);
    if (rig.race().revision - revision != crossings || rig.store.alert())
        state.SkipWithError("a crossing was not committed");
    state.SetBytesProcessed(static_cast<std::int64_t>(rig.fileMegabytes() * 1e6) * state.iterations());
    state.counters["file_MB"] = rig.fileMegabytes();
    state.counters["race_laps"] = static_cast<double>(lapCount(rig.race()));
    state.counters["written_KB_per_commit"] = rig.companionBytes() / 1e3;
}
BENCHMARK(BM_LapCrossing)
    ->Args({0, archivedLaps})
    ->Args({100, archivedLaps})
    ->Args({maxArchived, archivedLaps})
    ->Args({0, 3000})
    ->Args({maxArchived, 3000})
    ->MinTime(5) // a few commits even with the largest archive
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One simulated hour of racing: six cars, a lap each every 5 s (4,320 lap commits), plus a
// checkpoint and a trace commit every 10 s (720 more, each about the size of a lap commit).
// Reports the bytes the commits write now, and what they wrote when every commit rewrote the
// whole library with the race inside. Args: archived races.
void BM_HourWriteVolume(benchmark::State& state)
{
    constexpr std::int64_t lapCommits = std::int64_t {6} * 720;
    constexpr double otherCommits = 720;
    Rig& rig = ::rig(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!prepare(state, rig, 0))
            return;
        double written = 0;
        double wholeLibrary = 0;
        const double libraryBytes = rig.fileMegabytes() * 1e6;
        for (std::int64_t k = 0; k < lapCommits; ++k) {
            rig.cross(k);
            written += rig.companionBytes();
            wholeLibrary += libraryBytes + rig.companionBytes();
        }
        const double perCommit = written / static_cast<double>(lapCommits);
        const double wholePerCommit = wholeLibrary / static_cast<double>(lapCommits);
        state.counters["hour_GB_now"] = (written + otherCommits * perCommit) / 1e9;
        state.counters["hour_GB_whole_library"] = (wholeLibrary + otherCommits * wholePerCommit) / 1e9;
        state.counters["race_KB_at_end"] = rig.companionBytes() / 1e3;
    }
    if (rig.store.alert())
        state.SkipWithError("a commit failed");
}
BENCHMARK(BM_HourWriteVolume)
    ->Arg(0)
    ->Arg(100)
    ->Arg(maxArchived)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// The yardstick for a lap commit: the same number of bytes, already encoded, written to a new
// file in the same folder and forced to the disk, as the commit does (without its rename).
// Args: archived races.
void BM_RawWrite(benchmark::State& state)
{
    Rig& rig = ::rig(static_cast<int>(state.range(0)));
    if (!prepare(state, rig, archivedLaps))
        return;
    const QByteArray bytes(static_cast<qsizetype>(rig.fileMegabytes() * 1e6), 'x');
    const QString path = rig.dir.path() + QStringLiteral("/raw.bin");
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)
            || file.write(bytes) != bytes.size() || ::fsync(file.handle()) != 0) {
            state.SkipWithError("raw write failed");
            break;
        }
    }
    QFile::remove(path);
    state.SetBytesProcessed(bytes.size() * state.iterations());
    state.counters["file_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_RawWrite)->Arg(0)->Arg(100)->Arg(maxArchived)->MinTime(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// A 200 ms heartbeat of a running race with nothing to commit. Every 10 s the heartbeat
// writes a checkpoint instead; those ticks are left out of the time and reported apart.
// Args: archived races, laps per entry already driven.
void BM_IdleHeartbeat(benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    Rig& rig = ::rig(static_cast<int>(state.range(0)));
    if (!prepare(state, rig, static_cast<int>(state.range(1))))
        return;
    // One tick: its duration and whether it committed.
    const auto tick = [&rig] {
        const std::int64_t revision = rig.race().revision;
        const Clock::time_point begin = Clock::now();
        rig.timers.advance(RaceStore::heartbeatInterval);
        return std::pair(Clock::now() - begin, rig.race().revision != revision);
    };
    std::int64_t checkpoints = 0;
    Clock::duration checkpointTime {};
    for (auto _ : state) {
        auto [took, committed] = tick();
        if (committed) {
            ++checkpoints;
            checkpointTime += took;
            std::tie(took, committed) = tick();
        }
        if (committed) {
            state.SkipWithError("a heartbeat committed twice in a row");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(took).count());
    }
    if (!isLive(rig.race().phase) || rig.store.alert())
        state.SkipWithError("the race stopped running");
    state.counters["checkpoints"] = static_cast<double>(checkpoints);
    if (checkpoints > 0)
        state.counters["checkpoint_ms"] =
            std::chrono::duration<double, std::milli>(checkpointTime).count() / static_cast<double>(checkpoints);
}
// Bounded: a checkpoint comes every 50 ticks and costs a whole write, which manual time omits.
BENCHMARK(BM_IdleHeartbeat)
    ->Args({0, 3000})
    ->Args({maxArchived, 3000})
    ->Iterations(245)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Runs the event loop until the condition holds or the time is up; whether it holds.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    QElapsedTimer watch;
    watch.start();
    while (!done() && watch.elapsed() < limit.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// The link's 45 ms poll while lap commits come in a burst: store, link and simulated Control
// Unit on real timers and the event loop, six cars lapping about once a second, so six
// commits a second, far denser than a race. Reports the gaps between status requests.
// Args: archived races.
void BM_PollCadenceDuringCommits(benchmark::State& state)
{
    using namespace std::chrono_literals;
    const QString text = libraryText(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        QTemporaryDir dir;
        platform::SystemClock clock;
        platform::QtTimerSource timers;
        platform::FakeBleCentral central {timers};
        platform::MemoryAsyncPreferences preferences;
        bench::SilentSignals raceSignals;
        LibraryStorage storage {dir.path() + QStringLiteral("/Korvelin")};
        storage.write(account, text);
        SimulatedControlUnit unit(central, clock, timers);
        RaceStore store {
            RaceStore::Platform {storage, central, clock, timers, preferences, raceSignals, raceSignals, 7}};
        store.selectAccount(account);

        static_cast<void>(store.link().scan());
        runUntil([&] { return !store.candidates().isEmpty(); }, 5s);
        static_cast<void>(store.link().connect(unit.id()));
        if (!runUntil([&] { return store.linked() && store.firmware(); }, 10s)) {
            state.SkipWithError("the simulated track did not link");
            return;
        }
        if (!RaceStoreTestAccess(store).setRace(controlUnitRace(archivedLaps, clock.now()))) {
            state.SkipWithError("race could not be committed");
            return;
        }
        for (int address = 1; address <= entryCount; ++address)
            unit.addCar(address, std::chrono::milliseconds(940 + 23 * address));

        QList<std::int64_t> polls; // monotonic µs of each status request
        const auto traced = store.link().onFrame;
        store.link().onFrame = [&](const QString& direction, const QByteArray& frame) {
            if (direction == u"TX" && frame == CarreraCommand::status())
                polls.append(clock.monotonic().count());
            traced(direction, frame);
        };
        const std::int64_t revision = store.library().current->revision;
        runUntil([] { return false; }, 10s);
        store.link().onFrame = traced;

        QList<std::int64_t> gaps;
        for (qsizetype i = 1; i < polls.size(); ++i)
            gaps.append(polls.at(i) - polls.at(i - 1));
        std::sort(gaps.begin(), gaps.end());
        if (gaps.isEmpty() || !store.linked() || !isLive(store.library().current->phase)) {
            state.SkipWithError("the link or the race did not keep running");
            return;
        }
        const auto quantile = [&](double q) {
            return static_cast<double>(gaps.at(static_cast<qsizetype>(q * static_cast<double>(gaps.size() - 1))))
                / 1000.0;
        };
        state.counters["commits"] = static_cast<double>(store.library().current->revision - revision);
        state.counters["polls"] = static_cast<double>(polls.size());
        state.counters["gap_median_ms"] = quantile(0.5);
        state.counters["gap_p99_ms"] = quantile(0.99);
        state.counters["gap_max_ms"] = static_cast<double>(gaps.last()) / 1000.0;
    }
}
BENCHMARK(BM_PollCadenceDuringCommits)
    ->Arg(0)
    ->Arg(100)
    ->Arg(maxArchived)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

} // namespace

// Timers and the simulated track need an application object and its event loop.
int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
