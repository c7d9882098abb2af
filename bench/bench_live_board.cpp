// The live timing board's rows on every change of a long race: six cars of 3,000 laps each.
// One update builds the board of the race and applies it to the rows by difference; it runs
// on the UI thread at each committed lap, so it must stay far below a frame. The race flips
// between two versions, so every measured update changes rows: a lap of the leader (every
// row's gap moves), and two rows trading places (a move). The view's work on the signals is
// not part of it. On the development machine (Release, loaded): about 20 µs per update of
// either kind, of which the board itself 1.6 µs; formatting the rows' texts is the rest.

#include "bench/bench_support.h"
#include "core/wire/live_snapshot.h"
#include "ui/host_screen/live_board_model.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

using namespace korvelin;

namespace {

constexpr int laps = 3000;

const Instant started = Instant(std::chrono::seconds(1'700'000'000));

const Race& longRace()
{
    static const Race race = bench::staggeredRace(laps, started, TimingSource::controlUnit);
    return race;
}

Instant later()
{
    return started + std::chrono::milliseconds(std::int64_t {laps + 1} * bench::lapMillis);
}

// The race after the leader's next lap.
Race withLeaderLap()
{
    Race race = longRace();
    const QString leader = race.standings().first().id;
    for (RaceEntry& entry : race.entries) {
        if (entry.id != leader)
            continue;
        const std::int64_t elapsed = entry.laps.back().elapsed + bench::lapMillis;
        entry.laps.append(Lap(elapsed, bench::lapMillis, later(), entry.carID, entry.carName));
    }
    ++race.revision;
    return race;
}

// The race with its second and third placed cars swapped by a penalty on the second.
Race withSwap()
{
    Race race = longRace();
    const QList<RaceEntry> standings = race.standings();
    const std::int64_t behind = standings.at(2).laps.lastValid()->elapsed - standings.at(1).laps.lastValid()->elapsed;
    for (RaceEntry& entry : race.entries) {
        if (entry.id == standings.at(1).id)
            entry.penaltyMillis = behind + 1;
    }
    ++race.revision;
    return race;
}

// Counts what the rows report, to check that each update did what it is meant to.
struct Signals {
    int moves = 0;
    int changes = 0;
    int resets = 0;

    explicit Signals(const LiveBoardModel& model)
    {
        QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model, [this] { ++moves; });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model, [this] { ++changes; });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, [this] { ++resets; });
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, [this] { ++resets; });
    }
};

void updateBetween(benchmark::State& state, const std::array<Race, 2>& races, bool moves)
{
    LiveBoardModel model;
    model.showRace(&races.at(0), later());
    const Signals counted(model);
    std::size_t next = 1;
    for (auto _ : state) {
        model.showRace(&races.at(next), later());
        next ^= 1U;
    }
    const auto updates = static_cast<int>(state.iterations());
    if (model.rowCount() != bench::entryCount || counted.resets != 0 || counted.changes < updates
        || (moves ? counted.moves != updates : counted.moves != 0))
        state.SkipWithError("the rows did not follow the race by difference");
    state.counters["laps_per_car"] = laps;
    state.counters["row_changes_per_update"] = static_cast<double>(counted.changes) / updates;
}

// A lap of the leader: no move, every row's gap changes, the leader's laps and times.
void BM_BoardUpdateNewLap(benchmark::State& state)
{
    updateBetween(state, {longRace(), withLeaderLap()}, false);
}
BENCHMARK(BM_BoardUpdateNewLap)->Unit(benchmark::kMicrosecond);

// Two rows trade places: one move and the changed roles of both.
void BM_BoardUpdateSwap(benchmark::State& state)
{
    updateBetween(state, {longRace(), withSwap()}, true);
}
BENCHMARK(BM_BoardUpdateSwap)->Unit(benchmark::kMicrosecond);

// The board alone, for comparison: what every update costs before the rows are compared.
void BM_BoardSnapshotOnly(benchmark::State& state)
{
    const Race& race = longRace();
    for (auto _ : state)
        benchmark::DoNotOptimize(LiveSnapshot::of(race, later()));
    state.counters["laps_per_car"] = laps;
}
BENCHMARK(BM_BoardSnapshotOnly)->Unit(benchmark::kMicrosecond);

} // namespace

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
