// The last local choice of a driver, asked on every pick of the new-race sheet's drivers
// stage: it filters and sorts the whole archive, newest first, then looks for the driver's
// last entry with a car. With 2,000 archived races of six drivers and 40 laps each, a pick
// must stay under 5 ms; the races are sorted by reference, never copied. The driver is
// found in the newest race (the sort dominates), in the oldest (every race is looked at),
// or nowhere. On the development machine (loaded): about 65 µs when found in the newest race
// and 210 µs for a whole scan with the rule built optimised (-O2), 0.6 and 1.3 ms in the
// Debug build of the dev preset.

#include "bench/bench_support.h"
#include "ui/new_race_screen/line_up_rules.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace korvelin;

namespace {

constexpr int raceCount = 2000;
constexpr int lapsPerEntry = 40;

const Instant origin = Instant(std::chrono::seconds(1'700'000'000));

const QString wanted = QStringLiteral("5B0E9C2A-7D31-4F6E-9A8B-1C2D3E4F5A6B");

// The archive in the store's order, newest first, with creation dates shuffled a little so
// the sort has work; every tenth race hidden, every seventh simulated. The wanted driver
// drives only in the race at the given index (none: in no race).
Library archiveWith(int wantedAt)
{
    Library library;
    library.archive.reserve(raceCount);
    for (int index = 0; index < raceCount; ++index) {
        QList<RaceEntry> entries;
        for (int channel = 1; channel <= bench::entryCount; ++channel) {
            Driver driver = bench::garage().drivers.at(channel - 1);
            if (index == wantedAt && channel == 3)
                driver.id = wanted;
            RaceEntry entry(channel, driver, bench::garage().cars.at(channel - 1));
            std::int64_t elapsed = 0;
            for (int lap = 1; lap <= lapsPerEntry; ++lap) {
                elapsed += bench::lapMillis;
                entry.laps.append(Lap(elapsed, bench::lapMillis, origin + std::chrono::milliseconds(elapsed),
                                      entry.carID, entry.carName));
            }
            entries.append(entry);
        }
        const auto age = std::chrono::hours(index) + std::chrono::minutes((index * 37) % 150);
        const TimingSource source = index % 7 == 6 ? TimingSource::simulation : TimingSource::controlUnit;
        Race race(QStringLiteral("Rennen %1").arg(index), bench::garage().track, RaceMode::laps, lapsPerEntry, source,
                  entries, origin - age);
        race.phase = RacePhase::finished;
        if (index % 10 == 9)
            library.hiddenRaces.insert(race.id);
        library.archive.append(race);
    }
    return library;
}

void pickWith(benchmark::State& state, int wantedAt, bool found)
{
    const Library library = archiveWith(wantedAt);
    for (auto _ : state) {
        auto choice = line_up::localChoice(library, wanted);
        benchmark::DoNotOptimize(choice);
        if (choice.has_value() != found) {
            state.SkipWithError("the driver's choice was not where it was put");
            break;
        }
    }
    state.counters["races"] = raceCount;
}

void BM_LocalChoiceNewest(benchmark::State& state)
{
    pickWith(state, 0, true);
}
BENCHMARK(BM_LocalChoiceNewest)->Unit(benchmark::kMicrosecond);

void BM_LocalChoiceOldest(benchmark::State& state)
{
    pickWith(state, raceCount - 2, true); // the last race is hidden
}
BENCHMARK(BM_LocalChoiceOldest)->Unit(benchmark::kMicrosecond);

void BM_LocalChoiceNowhere(benchmark::State& state)
{
    pickWith(state, -1, false);
}
BENCHMARK(BM_LocalChoiceNowhere)->Unit(benchmark::kMicrosecond);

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
