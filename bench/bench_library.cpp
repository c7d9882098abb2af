// Writing and reading a large library document: 500 archived Control Unit races of six
// entries with 200 laps each (with sectors) and a full Bluetooth trace, plus a few cars
// with photos. Also the cost of changing one lap of a long race after a copy, as the
// store does on every crossing.

#include "services/race_store/library.h"

#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <string>

using namespace korvelin;

namespace {

// Together these give 500 × 6 × 200 = 600,000 laps in the archive, so a small change to one of
// them moves the run time and memory a lot.
constexpr int archivedRaces = 500;
constexpr int entriesPerRace = 6;
constexpr int lapsPerEntry = 200;
constexpr int traceLines = 8192;
constexpr int cars = 4;
// Keep this a multiple of four: the photo is filled in whole 32-bit words, and leftover bytes
// would stay uninitialized.
constexpr qsizetype photoBytes = qsizetype {150} * 1024;

const Instant start = Instant(std::chrono::seconds(1'700'000'000));

// The fields come from the line index alone, so the text is the same in every run: index 3661
// gives 12:01:01.661 and channel digit 2.
QString trace()
{
    // About 45 characters a line, as the ring of frames holds them.
    QString text;
    // Reserves more than the loop appends, so the string does not regrow on the way.
    text.reserve(qsizetype {traceLines} * 46);
    for (int i = 0; i < traceLines; ++i)
        text += QStringLiteral("12:%1:%2.%3 <- ?%4:1E2B3C4D5E6F7A8B$\n")
                    .arg(i / 3600 % 60, 2, 10, QChar('0'))
                    .arg(i / 60 % 60, 2, 10, QChar('0'))
                    .arg(i % 1000, 3, 10, QChar('0'))
                    .arg(i % 6 + 1);
    return text;
}

Car carWithPhoto(int index)
{
    // Seeding with the index gives each car its own photo, with the same bytes in every run.
    QByteArray photo(photoBytes, Qt::Uninitialized);
    QRandomGenerator random {quint32(index)};
    random.fillRange(reinterpret_cast<quint32*>(photo.data()), photo.size() / 4);
    return Car(QStringLiteral("Wagen %1").arg(index), QStringLiteral("3037%1").arg(index), QStringLiteral("1:32"),
               std::nullopt, photo);
}

RaceEntry entry(int channel, const Car& car, int laps)
{
    RaceEntry entry(channel, Driver(newId(), QStringLiteral("Fahrer %1").arg(channel), channel - 1), car);
    std::int64_t elapsed = 0;
    for (int i = 0; i < laps; ++i) {
        // Spreads lap times over 5000 to 5899 ms without randomness: channel 1 starts with 5101,
        // then 5138, and wraps to 5015 at i = 22.
        const std::int64_t millis = 5000 + (i * 37 + channel * 101) % 900;
        elapsed += millis;
        entry.laps.append(Lap(elapsed, millis, start + std::chrono::milliseconds(elapsed), entry.carID, entry.carName,
                              std::nullopt,
                              QList<SectorSplit> {{1, millis / 3}, {2, millis / 3}, {3, millis - 2 * (millis / 3)}},
                              entry.setup.value().id, i % 25 != 0));
    }
    entry.fuel = 64;
    entry.inPit = false;
    return entry;
}

// The garage must not be empty, since its size is the divisor that picks the cars. Four cars serve
// channels 1 to 6 as indexes 1, 2, 3, 0, 1, 2; a single car serves them all.
Race archivedRace(const Track& track, const QList<Car>& garage, const QString& bluetoothTrace, int laps)
{
    QList<RaceEntry> entries;
    for (int channel = 1; channel <= entriesPerRace; ++channel)
        entries.append(entry(channel, garage.at(channel % garage.size()), laps));
    Race race(QStringLiteral("Rennen"), track, RaceMode::laps, laps, TimingSource::controlUnit, entries, utcNow());
    race.phase = RacePhase::finished;
    race.revision = std::int64_t {2} * laps * entriesPerRace;
    race.accumulated = 1'100'000;
    race.bluetoothTrace = bluetoothTrace;
    return race;
}

// Built on the first call and kept for the whole run, so the read and write benchmarks work on the
// same data. Cars and tracks have to be in place before the archive, whose races are made from
// them.
const Library& largeLibrary()
{
    static const Library library = [] {
        Library library;
        for (int i = 0; i < cars; ++i)
            library.cars.append(carWithPhoto(i));
        for (int i = 1; i <= entriesPerRace; ++i)
            library.drivers.append(Driver(newId(), QStringLiteral("Fahrer %1").arg(i), i - 1));
        TrackPlan plan;
        for (int i = 0; i < 24; ++i)
            plan.pieces.append(TrackPiece(i % 3 ? TrackPieceKind::curve : TrackPieceKind::straight));
        library.tracks.append(Track(QStringLiteral("Küchenring"), 18.6, std::nullopt, plan));
        const QString bluetoothTrace = trace();
        for (int i = 0; i < archivedRaces; ++i)
            library.archive.append(archivedRace(library.tracks.at(0), library.cars, bluetoothTrace, lapsPerEntry));
        return library;
    }();
    return library;
}

// Encoded once and kept, so reading is timed without the cost of producing its input.
const std::string& largeLibraryText()
{
    static const std::string text = encodeJson(largeLibrary().toJson());
    return text;
}

void libraryWrite(benchmark::State& state)
{
    const Library& library = largeLibrary();
    largeLibraryText(); // one untimed write first: the store writes again and again
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string text = encodeJson(library.toJson());
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["MB"] = double(largeLibraryText().size()) / 1e6;
}
BENCHMARK(libraryWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

void libraryRead(benchmark::State& state)
{
    const std::string& text = largeLibraryText();
    for (auto _ : state) {
        // Parsing the text, building the library and destroying both at the end of the pass are
        // all timed.
        const Library library = Library::fromJson(parseJson(text));
        benchmark::DoNotOptimize(library.archive.size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["MB"] = double(text.size()) / 1e6;
}
BENCHMARK(libraryRead)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(5);

// A 24-hour race: copy it, add a lap to one entry, read the board's figures.
void longRaceCopyAndAppend(benchmark::State& state)
{
    // 17,000 laps of about 5.4 s come to a little over 25 hours, 102,000 laps over six entries.
    const int laps = int(state.range(0));
    const QList<Car> garage {carWithPhoto(0)};
    const Race original = archivedRace(Track(QStringLiteral("T"), 18.6), garage, QString(), laps);
    for (auto _ : state) {
        Race copy = original.copy();
        // A reference, so the lap lands in the copy; the original keeps its length and every pass
        // starts from the same number of laps.
        RaceEntry& first = copy.entries.first();
        first.laps.append(Lap(0, 5000, start));
        benchmark::DoNotOptimize(first.count() + first.best().value() + first.last().value()
                                 + first.laps.validMillisSum());
    }
    state.SetLabel(std::to_string(laps * entriesPerRace) + " laps in the race");
}
BENCHMARK(longRaceCopyAndAppend)->Arg(200)->Arg(17'000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
