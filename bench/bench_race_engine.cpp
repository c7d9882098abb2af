// The race engine on a 24-hour race: six entries lapping in about 5 s make more than
// 100,000 laps. One crossing plus the live board must cost the same early in the race
// and at its end. And the archive statistics over a growing number of races.

#include "core/race/race.h"
#include "core/wire/live_snapshot.h"
#include "core/wire/statistics.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace korvelin;

namespace {

constexpr int entryCount = 6;
constexpr std::int64_t dayMillis = 24LL * 3600 * 1000;

const Instant t0 = Instant(std::chrono::seconds(1'700'000'000));

QString benchId(int tail)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(tail, 12, 10, QChar('0'));
}

Track benchTrack()
{
    return Track(QStringLiteral("Langstrecke"), 18.6, benchId(1));
}

// The same drivers in the same cars in every race.
QList<RaceEntry> benchEntries()
{
    static const QList<Car> cars = [] {
        QList<Car> list;
        for (int channel = 1; channel <= entryCount; ++channel)
            list.append(Car(QStringLiteral("Wagen %1").arg(channel), QStringLiteral("3037%1").arg(channel),
                            QStringLiteral("1:32"), benchId(300 + channel)));
        return list;
    }();
    QList<RaceEntry> entries;
    for (int channel = 1; channel <= entryCount; ++channel)
        entries.append(RaceEntry(channel, Driver(benchId(100 + channel), QStringLiteral("Fahrer %1").arg(channel), 0),
                                 cars.at(channel - 1)));
    return entries;
}

// Round-robin crossings: crossing k is lap k / 6 of channel k % 6 + 1, whose laps take
// 5 s plus a few ms per channel, timestamped on the race clock.
class Endurance {
public:
    Endurance()
        : race(QStringLiteral("24 Stunden"), benchTrack(), RaceMode::timed, dayMillis / 1000, TimingSource::controlUnit,
               benchEntries(), t0)
    {
        race.start(t0);
    }

    void cross()
    {
        const int channel = static_cast<int>(m_crossings % entryCount) + 1;
        const std::int64_t lap = m_crossings / entryCount;
        const std::int64_t timestamp = lap * (5000 + 7 * channel);
        benchmark::DoNotOptimize(race.crossing(channel, timestamp, t0 + std::chrono::milliseconds(timestamp)));
        ++m_crossings;
    }

    Instant now() const { return t0 + std::chrono::milliseconds(m_crossings / entryCount * 5000); }

    Race race;

private:
    std::int64_t m_crossings = 0;
};

qsizetype lapCount(const Race& race)
{
    qsizetype laps = 0;
    for (const RaceEntry& entry : race.entries)
        laps += entry.laps.size();
    return laps;
}

// Crossing plus board at a given number of laps already driven. Each repetition drives
// its own race; 300 measured crossings add few laps to it.
void BM_CrossingAndLiveBoard(benchmark::State& state)
{
    Endurance endurance;
    const auto laps = state.range(0);
    while (lapCount(endurance.race) < laps)
        endurance.cross();
    for (auto _ : state) {
        endurance.cross();
        benchmark::DoNotOptimize(LiveSnapshot::of(endurance.race, endurance.now()));
    }
    state.counters["laps"] = static_cast<double>(lapCount(endurance.race));
    if (endurance.race.phase != RacePhase::running)
        state.SkipWithError("race left the running phase");
}
BENCHMARK(BM_CrossingAndLiveBoard)
    ->Arg(1000)
    ->Arg(100'000)
    ->Iterations(300)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// Archived Control Unit races on one track: six entries of 60 laps, some of a driver who
// changed setups.
QList<Race> archive(int count)
{
    QList<Race> races;
    races.reserve(count);
    for (int r = 0; r < count; ++r) {
        Race race(QStringLiteral("Lauf %1").arg(r), benchTrack(), RaceMode::laps, 60, TimingSource::controlUnit,
                  benchEntries(), t0 + std::chrono::hours(r));
        for (RaceEntry& entry : race.entries) {
            for (int lap = 0; lap < 60; ++lap) {
                const std::int64_t millis = 5000 + (r * 37 + lap * 11 + entry.channel * 5) % 900;
                entry.laps.append(Lap(std::int64_t {lap + 1} * 5500, millis, race.created, entry.carID, entry.carName,
                                      std::nullopt, std::nullopt,
                                      lap % 5 == 0 ? std::nullopt : std::optional<QString>(entry.setup.value().id),
                                      lap % 17 != 0));
            }
        }
        race.phase = RacePhase::finished;
        races.append(race);
    }
    return races;
}

// The statistics screen computes once per change of the archive, so every call starts
// with the archive out of the processor caches, as 200 races would otherwise fit in them.
std::vector<char> cacheSweep(std::size_t {128} * 1024 * 1024);

void evictCaches(benchmark::State& state)
{
    std::vector<char>& buffer = cacheSweep;
    state.PauseTiming();
    for (std::size_t i = 0; i < buffer.size(); i += 64)
        buffer[i] = static_cast<char>(buffer[i] + 1);
    benchmark::ClobberMemory();
    state.ResumeTiming();
}

void BM_TrackRecords(benchmark::State& state)
{
    const QList<Race> races = archive(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        evictCaches(state);
        benchmark::DoNotOptimize(Statistics::trackRecords(races, benchId(1)));
    }
}
BENCHMARK(BM_TrackRecords)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_SetupRecords(benchmark::State& state)
{
    const QList<Race> races = archive(static_cast<int>(state.range(0)));
    const RaceEntry& entry = races.first().entries.first();
    const QList<Setup> garage {Setup(benchId(900), t0), Setup(benchId(901), t0 + std::chrono::hours(500))};
    for (auto _ : state) {
        evictCaches(state);
        benchmark::DoNotOptimize(
            Statistics::setupRecords(races, benchId(1), entry.carID.value(), entry.driver.id, garage));
    }
}
BENCHMARK(BM_SetupRecords)
    ->Arg(200)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
