// A guest's board on its way to the race view: the guest store polls the room every
// 400 ms, parses the answer and hands the board to the race view's model and the driver's
// controls, which update their lists by difference. Six cars, the guest's own laps in the
// board (the service sends all of them), one new lap of the guest per board. Measured: from
// the poll's timer to the models having taken the board, on the UI thread; the answer's
// bytes are made beforehand. On the development machine (Release): 0.32 ms per board at 30
// laps, 1.8 ms at 300 and 4.3 ms at 1,000, nearly all of it parsing the answer's JSON (the
// allocations of the laps' objects); the models' updates by difference do not show.

#include "bench/bench_support.h"
#include "core/wire/live_snapshot.h"
#include "services/guest_store/guest_store.h"
#include "tests/support/fake_cloud_rig.h"
#include "ui/guest_screen/driver_race_controls_model.h"
#include "ui/guest_screen/guest_race_view_model.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

const Instant started = Instant(std::chrono::seconds(1'700'000'000));

QString livePath(const QString& room)
{
    return QStringLiteral("/v1/rooms/") + room + QStringLiteral("/live");
}

// The board of the race after the guest's lap `laps`, as the service answers it.
QByteArray boardAt(const Race& race, const RaceEntry& own, int laps)
{
    LiveSnapshot snapshot = LiveSnapshot::of(race, started + std::chrono::milliseconds(laps * bench::lapMillis));
    snapshot.participantLaps = own.laps.list().mid(0, laps);
    const Json board {{"snapshot", snapshot.toJson()}, {"entry", own.id.toStdString()}, {"controls", Json::array()}};
    return QByteArray::fromStdString(board.dump());
}

void guestBoard(benchmark::State& state)
{
    const int laps = static_cast<int>(state.range(0));
    constexpr int boards = 64;
    const Race race = bench::staggeredRace(laps + boards, started, TimingSource::controlUnit);
    const RaceEntry& own = race.entries.at(1);
    QList<QByteArray> answers;
    for (int board = 0; board < boards; ++board)
        answers.append(boardAt(race, own, laps + board));

    CloudRig rig;
    rig.signIn(QStringLiteral("token-1"), QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301"));
    GuestStore guest(rig.clock, rig.timers);
    GuestRaceViewModel view;
    view.setCloud(rig.cloud.get());
    view.setGuest(&guest);
    DriverRaceControlsModel controls;
    controls.setGuest(&guest);
    guest.join(race.id, *rig.cloud);

    const QString poll = livePath(race.id);
    int next = 0;
    for (auto _ : state) {
        rig.timers.advance(GuestStore::pollInterval);
        const auto& calls = rig.transport.calls();
        if (calls.isEmpty() || calls.last()->path() != poll) {
            state.SkipWithError("no poll");
            break;
        }
        calls.last()->finish(200, answers.at(next));
        next = (next + 1) % boards;
        benchmark::DoNotOptimize(view.laps()->rowCount());
    }
    if (!guest.hasBoard())
        state.SkipWithError("no board");
    guest.leave();
    for (const auto& call : rig.transport.calls())
        call->finish(500, "");
}

} // namespace

BENCHMARK(guestBoard)->Arg(30)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
