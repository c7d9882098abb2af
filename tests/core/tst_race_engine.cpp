/*
 * Drives a Race through its public operations with made-up clock times and checks phase, timing,
 * standings, fuel and revision after them. The helpers build a race in staging or already started
 * at the fixed instant t0, and at() turns milliseconds of race time into an instant, so no test
 * waits for a real clock. Crossings carry two times: a sensor timestamp, which gives the lap time,
 * and an instant, which moves the race clock. Most tests are tables whose rows hold the input and
 * the expected state, with a sentinel for missing values. One large table pins by how much an
 * operation raises the revision and that a refused operation leaves the race as it was.
 */
#include "core/race/race.h"

#include <QTest>

#include <functional>
#include <limits>

using namespace korvelin;
using namespace std::chrono;

using Step = std::function<void(Race&)>;
using Steps = QList<std::pair<qint64, qint64>>;    // (channel, seconds) crossings
using Passages = QList<std::pair<qint64, qint64>>; // (sensor, ms after the line)
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(korvelin::RaceMode)
Q_DECLARE_METATYPE(korvelin::RacePhase)
Q_DECLARE_METATYPE(korvelin::TimingSource)

namespace {

// Stands for a missing value in the test tables, whose columns hold plain qint64. The smallest
// possible value is used because 0 and negative numbers are real inputs in some rows.
constexpr qint64 none = std::numeric_limits<qint64>::min();

// Turns a table value back into an optional, so rows written with none compare equal to an empty
// field of the race.
std::optional<qint64> opt(qint64 value)
{
    return value == none ? std::nullopt : std::optional<qint64>(value);
}

QString uuid(qint64 tail)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(tail, 12, 10, QChar('0'));
}

// Race time origin: every instant in these tests is this plus some milliseconds.
const Instant t0 = Instant(seconds(800'000'000));

Instant at(qint64 millis)
{
    return t0 + milliseconds(millis);
}

// The ids follow from the channel: channel 1 has driver uuid(101) and entry uuid(201). Tests rely
// on this when they address an entry by id without looking it up.
RaceEntry entryOn(qint64 channel)
{
    return RaceEntry(channel, Driver(uuid(100 + channel), QStringLiteral("Fahrer %1").arg(channel), 0), std::nullopt,
                     uuid(200 + channel));
}

// Leaves the race in staging, so a test can still change mode, track, ghost cars or entries before
// start(). The target counts laps in a laps race and seconds in a timed race.
Race raceOf(RaceMode mode, qint64 target, TimingSource source = TimingSource::controlUnit,
            const QList<qint64>& channels = {1, 2})
{
    QList<RaceEntry> entries;
    for (qint64 channel : channels)
        entries.append(entryOn(channel));
    return Race(QStringLiteral("Test"), Track(QStringLiteral("Ring"), 10.0, uuid(1)), mode, target, source, entries, t0,
                uuid(2));
}

// A race started at t0.
Race running(RaceMode mode = RaceMode::laps, qint64 target = 10, TimingSource source = TimingSource::controlUnit)
{
    Race race = raceOf(mode, target, source);
    race.start(t0);
    return race;
}

// Valid laps on an entry, each of the given ms, completed at the given race times.
void addLaps(RaceEntry& entry, const QList<qint64>& elapsedList, qint64 millis = 5000)
{
    // Writes to the entry directly and bypasses crossing(), so neither the revision nor the phase
    // of the race reacts to these laps.
    for (qint64 elapsed : elapsedList)
        entry.laps.append(Lap(elapsed, millis, std::nullopt));
}

// Crossings of a channel at the given seconds of timestamp and race time.
void drive(Race& race, const Steps& steps)
{
    // Timestamp and race time advance together here. A channel without an entry records no lap but
    // still moves the clock, which the finish tests use to let time pass.
    for (const auto& [channel, second] : steps)
        race.crossing(channel, second * 1000, at(second * 1000));
}

QList<qint64> channelsOf(const QList<RaceEntry>& entries)
{
    QList<qint64> channels;
    for (const RaceEntry& entry : entries)
        channels.append(entry.channel);
    return channels;
}

// Lists laps in stored order and does not filter out invalid ones.
QList<qint64> lapMillis(const RaceEntry& entry)
{
    QList<qint64> millis;
    for (const Lap& lap : entry.laps)
        millis.append(lap.millis);
    return millis;
}

// A Control Unit race on a track whose check lanes lie 5 m apart.
Race withCheckLanes()
{
    // The same check lane article stands on both sides of a plain straight, and the measured
    // distance between the two is set to 5 m. The speed expected in sectors() is computed from
    // this figure.
    TrackPlan plan;
    TrackPiece lane(TrackPieceKind::straight);
    lane.article = QStringLiteral("30371");
    plan.pieces = {lane, TrackPiece(TrackPieceKind::straight), lane};
    plan.measuredCheckLaneMeters = 5.0;
    Race race = raceOf(RaceMode::laps, 10);
    race.track.plan = plan;
    race.start(t0);
    return race;
}

Race withGhosts(int count)
{
    Race race = raceOf(RaceMode::laps, 10);
    // The list of ghost cars is optional, so it has to be created before cars are appended. With a
    // count of 0 it would exist but be empty.
    race.ghostCars = QList<Car>();
    for (int i = 0; i < count; ++i)
        race.ghostCars->append(Car(QStringLiteral("Geist"), QStringLiteral("30371"), "1:32"));
    race.start(t0);
    return race;
}

} // namespace

// Qt Test runs the function ending in _data first and then calls the test of the same name once
// per row. The columns are found by name and type, so a QFETCH must match its addColumn exactly.
class TestRaceEngine : public QObject {
    Q_OBJECT

private slots:
    void revisionContract_data();
    void revisionContract();
    void elapsed_data();
    void elapsed();
    void start_data();
    void start();
    void timeLimit_data();
    void timeLimit();
    void pauseAndResume_data();
    void pauseAndResume();
    void recover();
    void standings_data();
    void standings();
    void lapWindow_data();
    void lapWindow();
    void sectors_data();
    void sectors();
    void finishRules_data();
    void finishRules();
    void simulationFuel();
    void updateFuel_data();
    void updateFuel();
    void ghostLaps_data();
    void ghostLaps();
    void mergeRosterCarChange();
    void mergeRosterChannelAndSetup_data();
    void mergeRosterChannelAndSetup();
};

// A row names a preparation, one operation and the rise of the revision expected from that
// operation alone. Whatever the preparation adds to the revision is not counted.
void TestRaceEngine::revisionContract_data()
{
    QTest::addColumn<Step>("prepare");
    QTest::addColumn<Step>("operation");
    QTest::addColumn<int>("delta");

    // An empty step leaves the race in staging, the phase in which raceOf() returns it.
    const Step staging = [](Race&) {};
    const Step live = [](Race& race) { race.start(t0); };
    const Step paused = [](Race& race) {
        race.start(t0);
        race.pause(at(1000));
    };
    const Step ended = [](Race& race) {
        race.start(t0);
        race.finish(at(1000));
    };
    // The first crossing starts the timing and the second completes a lap of 6000 - 1000 = 5000
    // ms. Rows using this step can therefore rely on entries[0] having a lap at index 0 and a last
    // crossing at 6000.
    const Step withLap = [](Race& race) {
        race.start(t0);
        race.crossing(1, 1000, at(1000));
        race.crossing(1, 6000, at(6000));
    };
    // The id entryOn() gives to channel 1, which is 200 plus the channel.
    const QString entry1 = uuid(201);

    QTest::newRow("start") << staging << Step([](Race& r) { r.start(t0); }) << 1;
    // An empty roster cannot start, and the attempt must leave the race in staging with its
    // revision unchanged.
    QTest::newRow("start without entries")
        << Step([](Race& r) { r.replaceStagingEntries({}); }) << Step([](Race& r) { r.start(t0); }) << 0;
    QTest::newRow("start running") << live << Step([](Race& r) { r.start(t0); }) << 0;
    QTest::newRow("finish staging") << staging << Step([](Race& r) { r.finish(t0); }) << 0;
    // With the second argument set, finish() also ends a race that has not started; without it,
    // the row above is refused.
    QTest::newRow("cancel staging") << staging << Step([](Race& r) { r.finish(t0, true); }) << 1;
    QTest::newRow("finish finished") << ended << Step([](Race& r) { r.finish(t0, true); }) << 0;
    QTest::newRow("pause") << live << Step([](Race& r) { r.pause(at(5)); }) << 1;
    QTest::newRow("pause paused") << paused << Step([](Race& r) { r.pause(at(5)); }) << 0;
    // Pausing a paused race does nothing unless renewal is asked for. Renewal replaces the pause
    // token, which counts as a change.
    QTest::newRow("renew pause") << paused << Step([](Race& r) { r.pause(at(5), true); }) << 1;
    QTest::newRow("renew in staging") << staging << Step([](Race& r) { r.pause(at(5), true); }) << 0;
    QTest::newRow("resume") << paused << Step([](Race& r) { r.resume(at(5)); }) << 1;
    QTest::newRow("resume running") << live << Step([](Race& r) { r.resume(at(5)); }) << 0;
    QTest::newRow("checkpoint") << live << Step([](Race& r) { r.checkpoint(at(5)); }) << 1;
    QTest::newRow("checkpoint paused") << paused << Step([](Race& r) { r.checkpoint(at(5)); }) << 0;
    // The Bluetooth trace is accepted even before the start, unlike the timing checkpoint, which
    // is refused while the race is paused.
    QTest::newRow("trace in staging") << staging << Step([](Race& r) { r.checkpointBluetooth(QStringLiteral("x")); })
                                      << 1;
    QTest::newRow("incident") << paused << Step([](Race& r) { r.incident(t0, "m"); }) << 1;
    QTest::newRow("incident in staging") << staging << Step([](Race& r) { r.incident(t0, "m"); }) << 0;
    QTest::newRow("incident after finish") << ended << Step([](Race& r) { r.incident(t0, "m"); }) << 0;
    // A second incident with an id already present is dropped, even though its message differs, so
    // a report delivered twice is recorded once.
    QTest::newRow("incident repeated") << Step([](Race& r) {
        r.start(t0);
        r.incident(t0, "m", std::nullopt, uuid(9));
    }) << Step([](Race& r) { r.incident(t0, "n", std::nullopt, uuid(9)); })
                                       << 0;
    QTest::newRow("incident of unknown entry") << live << Step([](Race& r) { r.incident(t0, "m", uuid(999)); }) << 0;
    QTest::newRow("incident of entry") << live << Step([=](Race& r) { r.incident(t0, "m", entry1); }) << 1;
    QTest::newRow("resolve") << Step([](Race& r) {
        r.start(t0);
        r.incident(t0, "m", std::nullopt, uuid(9));
    }) << Step([](Race& r) { r.resolve(uuid(9)); })
                             << 1;
    QTest::newRow("resolve resolved") << Step([](Race& r) {
        r.start(t0);
        r.incident(t0, "m", std::nullopt, uuid(9));
        r.resolve(uuid(9));
    }) << Step([](Race& r) { r.resolve(uuid(9)); })
                                      << 0;
    QTest::newRow("resolve unknown") << live << Step([](Race& r) { r.resolve(uuid(9)); }) << 0;
    // Penalties can still be given after the race has ended, whereas incidents and fuel readings
    // are refused then.
    QTest::newRow("penalize finished") << ended << Step([=](Race& r) { r.penalize(entry1); }) << 1;
    QTest::newRow("penalize unknown") << live << Step([](Race& r) { r.penalize(uuid(9)); }) << 0;
    QTest::newRow("invalidate") << withLap << Step([=](Race& r) { r.invalidate(r.entries[0].laps.at(0).id, entry1); })
                                << 1;
    QTest::newRow("invalidate invalid") << Step([=](Race& r) {
        withLap(r);
        r.invalidate(r.entries[0].laps.at(0).id, entry1);
    }) << Step([=](Race& r) { r.invalidate(r.entries[0].laps.at(0).id, entry1); })
                                        << 0;
    // The lap belongs to channel 1 but the entry id is that of channel 2. Both ids must fit
    // together, otherwise nothing is invalidated.
    QTest::newRow("invalidate lap of other entry")
        << withLap << Step([](Race& r) { r.invalidate(r.entries[0].laps.at(0).id, uuid(202)); }) << 0;
    // Recovering both pauses the race and files an incident, and the revision rises by two.
    QTest::newRow("recover") << live << Step([](Race& r) { r.recover(at(5)); }) << 2;
    QTest::newRow("recover paused") << paused << Step([](Race& r) { r.recover(at(5)); }) << 0;
    QTest::newRow("tick within limit") << Step([](Race& r) {
        r.mode = RaceMode::timed;
        r.start(t0);
    }) << Step([](Race& r) { r.tick(at(9999)); })
                                       << 0;
    // The target of 10 becomes 10 s in timed mode, so closing runs from 10 s to 40 s. The tick at
    // 45 s passes both borders and makes two phase changes in one call, hence 2.
    QTest::newRow("tick past closing") << Step([](Race& r) {
        r.mode = RaceMode::timed;
        r.start(t0);
    }) << Step([](Race& r) { r.tick(at(45'000)); })
                                       << 2;
    // This crossing completes no lap, but it sets the start of the first one, and that is a change
    // worth a revision.
    QTest::newRow("first crossing") << live << Step([](Race& r) { r.crossing(1, 0, at(0)); }) << 1;
    QTest::newRow("crossing in staging") << staging << Step([](Race& r) { r.crossing(1, 0, at(0)); }) << 0;
    // Only 299 ms have gone by since the crossing at 6000, one less than the shortest accepted lap
    // of 300 ms.
    QTest::newRow("crossing too soon") << withLap << Step([](Race& r) { r.crossing(1, 6299, at(6299)); }) << 0;
    QTest::newRow("crossing of unknown channel") << live << Step([](Race& r) { r.crossing(7, 0, at(0)); }) << 0;
    QTest::newRow("lap") << withLap << Step([](Race& r) { r.crossing(1, 11'000, at(11'000)); }) << 1;
    // With a target of one lap, channel 1 is flagged at 5000 and the race is closing. The crossing
    // of channel 2 then adds its lap and, with everyone flagged, ends the race: two revisions.
    QTest::newRow("last flagged lap ends the race") << Step([](Race& r) {
        r.target = 1;
        r.start(t0);
        r.crossing(1, 0, at(0));
        r.crossing(2, 0, at(0));
        r.crossing(1, 5000, at(5000));
    }) << Step([](Race& r) { r.crossing(2, 6000, at(6000)); })
                                                    << 2;
    QTest::newRow("sector") << withLap << Step([](Race& r) { r.sector(1, 2, 7000); }) << 1;
    // A check lane passage means nothing until a crossing of the line has started the lap, so it
    // is ignored here.
    QTest::newRow("sector before lap") << live << Step([](Race& r) { r.sector(1, 2, 7000); }) << 0;
    QTest::newRow("fuel") << live << Step([](Race& r) { r.updateFuel(1, 50); }) << 1;
    // The reading must be repeated with the same level and the same pit state to count as
    // unchanged.
    QTest::newRow("same fuel") << Step([](Race& r) {
        r.start(t0);
        r.updateFuel(1, 50, true);
    }) << Step([](Race& r) { r.updateFuel(1, 50, true); })
                               << 0;
    QTest::newRow("fuel after finish") << ended << Step([](Race& r) { r.updateFuel(1, 50); }) << 0;
    QTest::newRow("ghost without cars") << live << Step([](Race& r) { r.recordGhostCrossing(100); }) << 0;
    QTest::newRow("roster unchanged") << live << Step([](Race& r) { r.mergeRoster(r.entries); }) << 0;
    // The roster names only the second entry, so the first one leaves. The whole merge counts as
    // one change.
    QTest::newRow("roster changed") << live << Step([](Race& r) { r.mergeRoster({r.entries.at(1)}); }) << 1;
    QTest::newRow("replace in staging") << staging << Step([](Race& r) { r.replaceStagingEntries(r.entries); }) << 1;
    QTest::newRow("replace running") << live << Step([](Race& r) { r.replaceStagingEntries({}); }) << 0;
}

void TestRaceEngine::revisionContract()
{
    QFETCH(Step, prepare);
    QFETCH(Step, operation);
    QFETCH(int, delta);

    Race race = raceOf(RaceMode::laps, 10); // 10 s when a row makes it timed
    prepare(race);
    // Taken after the preparation, so the later comparison covers just the operation under test.
    const Race before = race.copy();
    operation(race);
    QCOMPARE(race.revision - before.revision, delta);
    // An unchanged revision promises an unchanged race. Comparing the whole object catches an
    // operation that alters some field but forgets to raise the revision.
    if (delta == 0)
        QCOMPARE(race, before);
}

// The race already has 7000 ms accumulated, and the rows vary the running stretch that is added to
// it.
void TestRaceEngine::elapsed_data()
{
    QTest::addColumn<qint64>("activeSinceMicros"); // relative to now; none: not running
    QTest::addColumn<qint64>("expected");

    QTest::newRow("not running") << none << qint64(7000);
    // A start later than now adds nothing, so a clock set back cannot make the race time fall
    // below what was accumulated.
    QTest::newRow("starts in the future") << qint64(1'000'000) << qint64(7000);
    // Two years of running time count as 31,536,000,000 ms, which is 365 days: one running stretch
    // is capped there.
    QTest::newRow("two years ago") << qint64(-2LL * 31'536'000'000'000) << qint64(7000 + 31'536'000'000);
    QTest::newRow("rounds down below half") << qint64(-1499) << qint64(7001);
    // Together with the next row this fixes the rounding: 1.5 ms becomes 2 and 2.5 ms becomes 3.
    // Rounding halves to the even number would give 2 for both.
    QTest::newRow("half rounds up") << qint64(-1500) << qint64(7002);
    QTest::newRow("another half") << qint64(-2500) << qint64(7003);
}

void TestRaceEngine::elapsed()
{
    QFETCH(qint64, activeSinceMicros);
    QFETCH(qint64, expected);

    Race race = raceOf(RaceMode::laps, 10);
    race.accumulated = 7000;
    if (activeSinceMicros != none)
        race.activeSince = t0 + microseconds(activeSinceMicros);
    QCOMPARE(race.elapsed(t0), expected);
}

// With the Control Unit, channels 1 to 8 take their tank and pit state from the values passed to
// start(), and other channels get neither. The simulation gives a full tank of 100 regardless of
// the channel.
void TestRaceEngine::start_data()
{
    QTest::addColumn<TimingSource>("source");
    QTest::addColumn<qint64>("channel");
    QTest::addColumn<qint64>("fuel");
    QTest::addColumn<int>("inPit"); // -1: none

    QTest::newRow("first controller") << TimingSource::controlUnit << qint64(1) << qint64(10) << 1;
    QTest::newRow("second controller") << TimingSource::controlUnit << qint64(2) << qint64(20) << 0;
    QTest::newRow("eighth controller") << TimingSource::controlUnit << qint64(8) << qint64(80) << 0;
    QTest::newRow("channel 9") << TimingSource::controlUnit << qint64(9) << none << -1;
    // Channel 0 and negative channels would give a negative position in the tank list, and channel
    // 65 a shift by 64 bits, which C++ leaves undefined. All of them must end without readings.
    QTest::newRow("channel 0") << TimingSource::controlUnit << qint64(0) << none << -1;
    QTest::newRow("negative channel") << TimingSource::controlUnit << qint64(-3) << none << -1;
    QTest::newRow("channel 65") << TimingSource::controlUnit << qint64(65) << none << -1;
    QTest::newRow("simulation") << TimingSource::simulation << qint64(2) << qint64(100) << 0;
    QTest::newRow("simulation, channel 9") << TimingSource::simulation << qint64(9) << qint64(100) << -1;
}

void TestRaceEngine::start()
{
    QFETCH(TimingSource, source);
    QFETCH(qint64, channel);
    QFETCH(qint64, fuel);
    QFETCH(int, inPit);

    Race race = raceOf(RaceMode::laps, 10, source);
    race.replaceStagingEntries({entryOn(channel)});
    // The levels differ from each other, so a mix-up of channels shows at once: channel 2 must
    // read 20 and channel 8 must read 80.
    const QList<std::optional<std::int64_t>> tanks {10, 20, 30, 40, 50, 60, 70, 80};
    // The lowest bit marks channel 1 as in the pit. The highest bit lies beyond the eight
    // controllers and must not reach channel 8, whose own bit is clear.
    QVERIFY(race.start(at(5), tanks, 0b1000'0000'0000'0001));
    QCOMPARE(race.phase, RacePhase::running);
    QCOMPARE(race.activeSince, at(5));
    QCOMPARE(race.lastObservation, at(5));
    QCOMPARE(race.entries[0].fuel, opt(fuel));
    QCOMPARE(race.entries[0].inPit, inPit < 0 ? std::nullopt : std::optional<bool>(inPit == 1));
}

// The limit is 60 s in these rows and the closing phase lasts 30 s more, so 90,000 ms ends the
// race. The delta counts phase changes, not ticks.
void TestRaceEngine::timeLimit_data()
{
    QTest::addColumn<RaceMode>("mode");
    QTest::addColumn<QList<qint64>>("ticks");
    QTest::addColumn<RacePhase>("phase");
    QTest::addColumn<qint64>("closingElapsed");
    QTest::addColumn<int>("delta");

    const auto timed = RaceMode::timed;
    QTest::newRow("before the limit") << timed << QList<qint64> {59'999} << RacePhase::running << none << 0;
    QTest::newRow("at the limit") << timed << QList<qint64> {60'000} << RacePhase::finishing << qint64(60'000) << 1;
    // The closing phase is dated to the limit itself and not to the tick that noticed it. A tick
    // at 61,234 still stores 60,000, so a late tick does not prolong the closing phase.
    QTest::newRow("late tick keeps the limit")
        << timed << QList<qint64> {61'234} << RacePhase::finishing << qint64(60'000) << 1;
    QTest::newRow("closing not over") << timed << QList<qint64> {60'000, 89'999} << RacePhase::finishing
                                      << qint64(60'000) << 1;
    QTest::newRow("closing over") << timed << QList<qint64> {60'000, 90'000} << RacePhase::finished << qint64(60'000)
                                  << 2;
    // No tick fell between limit and end, yet both changes happen in order and the closing time is
    // still recorded as 60,000.
    QTest::newRow("one tick past closing")
        << timed << QList<qint64> {95'000} << RacePhase::finished << qint64(60'000) << 2;
    QTest::newRow("qualifying") << RaceMode::practice << QList<qint64> {60'000} << RacePhase::finishing
                                << qint64(60'000) << 1;
    QTest::newRow("laps race has no limit")
        << RaceMode::laps << QList<qint64> {10'000'000} << RacePhase::running << none << 0;
}

void TestRaceEngine::timeLimit()
{
    QFETCH(RaceMode, mode);
    QFETCH(QList<qint64>, ticks);
    QFETCH(RacePhase, phase);
    QFETCH(qint64, closingElapsed);
    QFETCH(int, delta);

    Race race = raceOf(mode, 60);
    // Practice has a time limit only through the qualifying duration; the target of the race does
    // not limit it.
    if (mode == RaceMode::practice)
        race.qualifyingDuration = 60;
    race.start(t0);
    const qint64 before = race.revision;
    for (qint64 tick : ticks)
        race.tick(at(tick));
    QCOMPARE(race.phase, phase);
    QCOMPARE(race.closingElapsed, opt(closingElapsed));
    QCOMPARE(race.revision - before, delta);
    if (phase == RacePhase::finished) {
        // The final race time is that of the last tick, not the end of closing: a single tick at
        // 95,000 leaves 95,000, not 90,000.
        QCOMPARE(race.accumulated, ticks.last());
        QVERIFY(!race.activeSince);
        QVERIFY(!race.lastObservation);
    }
}

void TestRaceEngine::pauseAndResume_data()
{
    QTest::addColumn<RaceMode>("mode");
    QTest::addColumn<qint64>("pauseAt");
    QTest::addColumn<RacePhase>("resumesTo");

    QTest::newRow("running") << RaceMode::laps << qint64(10'000) << RacePhase::running;
    // At 65 s the timed race is past its limit of 60 s but still within closing, so the pause must
    // remember the finishing phase and not return to running.
    QTest::newRow("finishing") << RaceMode::timed << qint64(65'000) << RacePhase::finishing;
}

void TestRaceEngine::pauseAndResume()
{
    QFETCH(RaceMode, mode);
    QFETCH(qint64, pauseAt);
    QFETCH(RacePhase, resumesTo);

    Race race = raceOf(mode, 60);
    race.start(t0);
    race.crossing(1, 1000, at(1000));
    // Moves the phase forward before the pause. In the timed row this is what brings the race into
    // finishing.
    race.tick(at(pauseAt));
    QVERIFY(race.pause(at(pauseAt)));
    QCOMPARE(race.phase, RacePhase::paused);
    QCOMPARE(race.resumePhase, resumesTo);
    QCOMPARE(race.accumulated, pauseAt);
    QVERIFY(race.pauseToken);
    // The open lap is dropped at the pause, otherwise the standstill would be counted into the
    // next lap time.
    QVERIFY(!race.entries[0].previousCrossing);
    QCOMPARE(race.elapsed(at(pauseAt + 600'000)), pauseAt); // the clock stands still

    // Renewing the pause gives a new token and nothing else.
    const Race paused = race.copy();
    // The token and the revision are then set back to their old values, so the comparison of the
    // whole race proves that nothing else was touched, not even the accumulated time.
    QVERIFY(race.pause(at(pauseAt + 1), true));
    QVERIFY(race.pauseToken != paused.pauseToken);
    race.pauseToken = paused.pauseToken;
    race.revision = paused.revision;
    QCOMPARE(race, paused);

    const qint64 resumeAt = pauseAt + 600'000;
    QVERIFY(race.resume(at(resumeAt)));
    QCOMPARE(race.phase, resumesTo);
    QCOMPARE(race.resumePhase, resumesTo);
    QVERIFY(!race.pauseToken);
    QCOMPARE(race.elapsed(at(resumeAt + 2500)), pauseAt + 2500);

    // The first crossing after the pause starts a lap; the next one completes it.
    QVERIFY(!race.crossing(1, 900'000, at(resumeAt + 1000)));
    // Lap time and race time come from different clocks. The lap is 905,000 - 900,000 = 5000 ms by
    // timestamp, while its place in the race is the time before the pause plus the 6000 ms since
    // resuming.
    const auto lap = race.crossing(1, 905'000, at(resumeAt + 6000));
    QVERIFY(lap);
    QCOMPARE(lap->millis, 5000);
    QCOMPARE(lap->elapsed, pauseAt + 6000);
}

// Stands for a program that ended without pausing. The time between the last checkpoint at 120 s
// and the recovery at 720 s is not counted, because nobody knows whether cars were running.
void TestRaceEngine::recover()
{
    Race race = running();
    race.checkpoint(at(120'000));
    race.recover(at(720'000));
    QCOMPARE(race.phase, RacePhase::paused);
    QCOMPARE(race.accumulated, 120'000);
    QCOMPARE(race.incidents.size(), 1);
    QCOMPARE(race.incidents[0].message, QStringLiteral("Aufzeichnung nach unerwartetem Ende prüfen"));
    // The incident is dated to the recovery, not to the checkpoint, and it belongs to no entry and
    // starts unresolved.
    QCOMPARE(race.incidents[0].at, at(720'000));
    QVERIFY(!race.incidents[0].entry);
    QVERIFY(!race.incidents[0].resolved);
}

// Outside practice, more valid laps rank first, then the smaller sum of last lap time and penalty,
// then the lower channel. Practice ranks by best lap plus penalty.
void TestRaceEngine::standings_data()
{
    QTest::addColumn<RaceMode>("mode");
    QTest::addColumn<QList<qint64>>("lastElapsed"); // per channel 1, 2, 3; none: no laps
    QTest::addColumn<QList<qint64>>("lapCounts");   // per channel
    QTest::addColumn<QList<qint64>>("penalties");   // per channel
    QTest::addColumn<bool>("invalidateLastOfSecond");
    QTest::addColumn<QList<qint64>>("order");

    const auto laps = RaceMode::laps;
    QTest::newRow("earlier finish ranks higher")
        << laps << QList<qint64> {61'000, 60'500, none} << QList<qint64> {5, 5, 0} << QList<qint64> {0, 0, 0} << false
        << QList<qint64> {2, 1, 3};
    // The penalty lifts channel 2 from 60,500 to 65,500, behind the 61,000 of channel 1.
    QTest::newRow("penalty swaps") << laps << QList<qint64> {61'000, 60'500, none} << QList<qint64> {5, 5, 0}
                                   << QList<qint64> {0, 5000, 0} << false << QList<qint64> {1, 2, 3};
    // Here 56,000 + 5000 equals 61,000 exactly, so the channel number has to decide.
    QTest::newRow("equal sums: lower channel")
        << laps << QList<qint64> {61'000, 56'000, none} << QList<qint64> {5, 5, 0} << QList<qint64> {0, 5000, 0}
        << false << QList<qint64> {1, 2, 3};
    QTest::newRow("more laps first") << RaceMode::timed << QList<qint64> {90'000, 60'000, 30'000}
                                     << QList<qint64> {4, 5, 1} << QList<qint64> {0, 0, 0} << false
                                     << QList<qint64> {2, 1, 3};
    // Channel 2 crossed the line earlier but is left with four valid laps against five.
    QTest::newRow("invalid lap leaves the count")
        << laps << QList<qint64> {61'000, 60'500, none} << QList<qint64> {5, 5, 0} << QList<qint64> {0, 0, 0} << true
        << QList<qint64> {1, 2, 3};
    // The best laps come out as 9000, 7000 and 8000 ms for channels 1, 2 and 3, which gives the
    // order 2, 3, 1.
    QTest::newRow("practice: best plus penalty")
        << RaceMode::practice << QList<qint64> {1, 1, 1} << QList<qint64> {1, 3, 2} << QList<qint64> {0, 0, 0} << false
        << QList<qint64> {2, 3, 1};
    // Even a penalty of 50,000,000 ms keeps channel 1 ahead of channel 2, which has no lap time at
    // all.
    QTest::newRow("practice: no laps ranks last")
        << RaceMode::practice << QList<qint64> {1, none, 1} << QList<qint64> {1, 0, 1}
        << QList<qint64> {50'000'000, 0, 0} << false << QList<qint64> {3, 1, 2};
}

void TestRaceEngine::standings()
{
    QFETCH(RaceMode, mode);
    QFETCH(QList<qint64>, lastElapsed);
    QFETCH(QList<qint64>, lapCounts);
    QFETCH(QList<qint64>, penalties);
    QFETCH(bool, invalidateLastOfSecond);
    QFETCH(QList<qint64>, order);

    // The entries are stored as 3, 1, 2 so that neither the stored order nor the channel order can
    // pass for a ranking. It also puts channel 2 at index 2, which the invalidation below relies
    // on.
    Race race = raceOf(mode, 10, TimingSource::controlUnit, {3, 1, 2});
    for (RaceEntry& entry : race.entries) {
        const auto i = entry.channel - 1;
        // Laps counting up to the last elapsed; in practice the best lap is 10 s minus the count.
        for (qint64 n = lapCounts[i]; n > 0; --n) {
            const qint64 millis = mode == RaceMode::practice ? 10'000 - 1000 * lapCounts[i] : 5000;
            // Counts backwards from the last lap, so the laps are stored in rising order: five
            // laps ending at 61,000 lie at 57,000, 58,000 and so on up to 61,000.
            entry.laps.append(Lap(lastElapsed[i] - (n - 1) * 1000, millis, std::nullopt));
        }
        entry.penaltyMillis = penalties[i];
    }
    if (invalidateLastOfSecond)
        race.invalidate(race.entries[2].laps.back().id, race.entries[2].id);
    // The ranking must be a separate list. Sorting the entries in place would break callers that
    // address them by index.
    const QList<qint64> stored = channelsOf(race.entries);
    QCOMPARE(channelsOf(race.standings()), order);
    QCOMPARE(channelsOf(race.entries), stored);
}

// A lap counts from 300 ms up to 3,600,000 ms, both included. In the delta the first accepted
// crossing counts 1, because it starts the timing.
void TestRaceEngine::lapWindow_data()
{
    QTest::addColumn<QList<qint64>>("timestamps");
    QTest::addColumn<QList<qint64>>("laps");
    QTest::addColumn<int>("delta");

    QTest::newRow("below the window") << QList<qint64> {10'000, 10'250} << QList<qint64> {} << 1;
    QTest::newRow("lower bound") << QList<qint64> {10'000, 10'300} << QList<qint64> {300} << 2;
    // The crossing at 10,250 is thrown away and does not become the new start. The lap is
    // therefore 10,300 - 10,000 = 300 ms and not 50 ms.
    QTest::newRow("dropped crossing keeps timing")
        << QList<qint64> {10'000, 10'250, 10'300} << QList<qint64> {300} << 2;
    QTest::newRow("upper bound") << QList<qint64> {10'300, 3'610'300} << QList<qint64> {3'600'000} << 2;
    // At 3,600,001 ms the lap is too long to count, but unlike a crossing that comes too soon,
    // this one starts a new lap. The three revisions are start, restart and the lap of 5000 ms.
    QTest::newRow("above the window restarts")
        << QList<qint64> {10'300, 3'610'301, 3'615'301} << QList<qint64> {5000} << 3;
    QTest::newRow("negative timestamp") << QList<qint64> {-1} << QList<qint64> {} << 0;
}

void TestRaceEngine::lapWindow()
{
    QFETCH(QList<qint64>, timestamps);
    QFETCH(QList<qint64>, laps);
    QFETCH(int, delta);

    Race race = running();
    const qint64 before = race.revision;
    // The clock is held at or after the start, so in the row with timestamp -1 the timestamp is
    // the only reason for refusing the crossing.
    for (qint64 timestamp : timestamps)
        race.crossing(2, timestamp, at(std::max<qint64>(timestamp, 0)));
    QCOMPARE(lapMillis(race.entries[1]), laps);
    QCOMPARE(race.revision - before, delta);
}

// Sensors 2 and 3 are the check lanes, and the offsets count from the start of the lap. Passages
// at 4000 and 9000 in a lap of 12,000 split it into 4000, 9000 - 4000 = 5000 and 12,000 - 9000 =
// 3000.
void TestRaceEngine::sectors_data()
{
    QTest::addColumn<Passages>("passages");
    QTest::addColumn<qint64>("lapMillis");
    QTest::addColumn<QList<qint64>>("sectors");
    QTest::addColumn<bool>("keepsSpeed");

    QTest::newRow("both check lanes") << Passages {{2, 4000}, {3, 9000}} << qint64(12'000)
                                      << QList<qint64> {4000, 5000, 3000} << true;
    // Reports may arrive in the wrong order; the timestamps decide, so the result equals that of
    // the row above.
    QTest::newRow("reverse order") << Passages {{3, 9000}, {2, 4000}} << qint64(12'000)
                                   << QList<qint64> {4000, 5000, 3000} << true;
    // The lap ends at the very moment of the last passage, which would leave a third sector of 0
    // ms. The sectors and the speed are then dropped altogether.
    QTest::newRow("crossing at the last check lane")
        << Passages {{2, 4000}, {3, 9000}} << qint64(9000) << QList<qint64> {} << false;
    QTest::newRow("only check lane 3") << Passages {{3, 9000}} << qint64(12'000) << QList<qint64> {} << false;
    // A missing third sensor still allows two sectors, 4000 and 8000, but the speed needs both
    // check lanes. Without sensor 2, as in the row above, there are no sectors at all.
    QTest::newRow("only check lane 2") << Passages {{2, 4000}} << qint64(12'000) << QList<qint64> {4000, 8000} << false;
    QTest::newRow("first passage counts")
        << Passages {{2, 4000}, {2, 5000}, {3, 9000}} << qint64(12'000) << QList<qint64> {4000, 5000, 3000} << true;
    QTest::newRow("finish line and unknown sensor")
        << Passages {{1, 4000}, {4, 5000}} << qint64(12'000) << QList<qint64> {} << false;
    // An offset of 0 is not later than the start of the lap, so the passage is dropped and the
    // rest behaves like the row with only check lane 3.
    QTest::newRow("passage at the line is ignored")
        << Passages {{2, 0}, {3, 9000}} << qint64(12'000) << QList<qint64> {} << false;
}

void TestRaceEngine::sectors()
{
    QFETCH(Passages, passages);
    QFETCH(qint64, lapMillis);
    QFETCH(QList<qint64>, sectors);
    QFETCH(bool, keepsSpeed);

    Race race = withCheckLanes();
    // The timestamps start far from the race time of 1000 ms, so mixing up the two clocks would
    // show in the splits.
    const qint64 p = 50'000;
    race.crossing(1, p, at(1000));
    for (const auto& [sensor, offset] : passages)
        race.sector(1, sensor, p + offset);
    // The speed is known as soon as both lanes are passed, before the lap ends: 5 m in 5000 ms is
    // 1 m/s, or 3.6 km/h.
    if (keepsSpeed)
        QCOMPARE(race.entries[0].checkLaneSpeed, 5.0 * 3600 / 5000);

    const auto lap = race.crossing(1, p + lapMillis, at(1000 + lapMillis));
    QVERIFY(lap);
    QList<qint64> splits;
    if (lap->sectors) {
        for (qsizetype i = 0; i < lap->sectors->size(); ++i) {
            QCOMPARE(lap->sectors->at(i).segment, i + 1);
            splits.append(lap->sectors->at(i).millis);
        }
        // When there are no splits the field stays empty; a list without elements would be an
        // error.
        QVERIFY(!splits.isEmpty());
    }
    QCOMPARE(splits, sectors);
    QCOMPARE(race.entries[0].checkLaneSpeed.has_value(), keepsSpeed);
    // The passages belong to the finished lap and must be gone, otherwise the next lap would start
    // with old timestamps.
    QVERIFY(!race.entries[0].sectorTimestamps);
}

// Times are in seconds, and the closing phase lasts 30 s from the moment it begins. The first
// crossing of a channel only starts its timing, so three laps need four crossings.
void TestRaceEngine::finishRules_data()
{
    QTest::addColumn<RaceMode>("mode");
    QTest::addColumn<qint64>("qualifying"); // seconds, none: without
    QTest::addColumn<Steps>("steps");       // channel 9 has no entry: only the clock ticks
    QTest::addColumn<RacePhase>("phase");
    QTest::addColumn<QList<qint64>>("flagged");

    // Channel 1 completes laps at 10, 20 and 30 s and so reaches the target of three at 30 s.
    // Channel 2 has a single lap by then.
    const Steps leaderDone {{1, 0}, {2, 0}, {1, 10}, {1, 20}, {2, 25}, {1, 30}};
    QTest::newRow("laps: leader flagged")
        << RaceMode::laps << none << leaderDone << RacePhase::finishing << QList<qint64> {1};
    // Channel 2 has just two laps at 40 s but is flagged all the same: once the leader is done,
    // the next lap ends the race for the others.
    QTest::newRow("laps: next lap flags the rest")
        << RaceMode::laps << none << leaderDone + Steps {{2, 40}} << RacePhase::finished << QList<qint64> {1, 2};
    QTest::newRow("laps: closing ends after 30 s")
        << RaceMode::laps << none << leaderDone + Steps {{9, 59}} << RacePhase::finishing << QList<qint64> {1};
    // Closing began at 30 s, so it is over at 60 s. Channel 2 has not come round again and stays
    // unflagged although the race is finished.
    QTest::newRow("laps: closing over") << RaceMode::laps << none << leaderDone + Steps {{9, 60}} << RacePhase::finished
                                        << QList<qint64> {1};
    QTest::newRow("timed: laps go on until the limit")
        << RaceMode::timed << none << Steps {{1, 0}, {1, 50}, {2, 0}, {2, 55}} << RacePhase::running
        << QList<qint64> {};
    // At 65 s the crossing first takes the race past its limit of 60 s and then completes a lap,
    // which flags channel 1 at once.
    QTest::newRow("timed: lap after the limit flags")
        << RaceMode::timed << none << Steps {{1, 0}, {2, 0}, {1, 50}, {1, 65}} << RacePhase::finishing
        << QList<qint64> {1};
    QTest::newRow("timed: all flagged") << RaceMode::timed << none << Steps {{1, 0}, {2, 0}, {1, 50}, {1, 65}, {2, 70}}
                                        << RacePhase::finished << QList<qint64> {1, 2};
    // Free practice has no closing phase. A driver is flagged alone on reaching the target, the
    // others keep driving, and the race ends when the last one is done.
    QTest::newRow("free practice: one at target")
        << RaceMode::practice << none << Steps {{1, 0}, {1, 10}, {1, 20}, {1, 30}} << RacePhase::running
        << QList<qint64> {1};
    QTest::newRow("free practice: both at target")
        << RaceMode::practice << none << Steps {{1, 0}, {1, 10}, {1, 20}, {1, 30}, {2, 31}, {2, 32}, {2, 33}, {2, 34}}
        << RacePhase::finished << QList<qint64> {1, 2};
    // With a qualifying duration set, the clock alone decides, and three laps no longer end the
    // session for a driver.
    QTest::newRow("qualifying: target does not flag")
        << RaceMode::practice << qint64(60) << Steps {{1, 0}, {1, 10}, {1, 20}, {1, 30}} << RacePhase::running
        << QList<qint64> {};
    // The limit of 60 s starts closing, which is dated to the limit although the first later event
    // comes at 61 s. It therefore still runs at 89 s and is over at 90 s, as the next row shows.
    QTest::newRow("qualifying: after its time")
        << RaceMode::practice << qint64(60) << Steps {{1, 0}, {2, 0}, {1, 61}, {9, 89}} << RacePhase::finishing
        << QList<qint64> {1};
    QTest::newRow("qualifying: closing over")
        << RaceMode::practice << qint64(60) << Steps {{1, 0}, {2, 0}, {1, 61}, {9, 90}} << RacePhase::finished
        << QList<qint64> {1};
}

void TestRaceEngine::finishRules()
{
    QFETCH(RaceMode, mode);
    QFETCH(qint64, qualifying);
    QFETCH(Steps, steps);
    QFETCH(RacePhase, phase);
    QFETCH(QList<qint64>, flagged);

    // Target: 3 laps, or 60 s for the timed race.
    Race race = raceOf(mode, mode == RaceMode::timed ? 60 : 3);
    // Set before start() and left empty in rows with none, which is what separates free practice
    // from qualifying.
    race.qualifyingDuration = opt(qualifying);
    race.start(t0);
    drive(race, steps);
    QCOMPARE(race.phase, phase);
    QList<qint64> finished;
    for (const RaceEntry& entry : race.entries) {
        if (entry.finished)
            finished.append(entry.channel);
    }
    QCOMPARE(finished, flagged);
    // Flagged entries count no more laps.
    if (!flagged.isEmpty() && phase != RacePhase::finished) {
        const qint64 revision = race.revision;
        // The timestamp lies far enough after the last crossing to make a valid lap, so only the
        // flag can refuse it. Race time moves on by just 1 ms, so that the clock causes no phase
        // change that would raise the revision.
        race.crossing(flagged.first(), 200'000, at(steps.last().second * 1000 + 1));
        QCOMPARE(race.revision, revision);
    }
}

// A lap in the simulation uses 8 of 100 units. The target of 100 laps keeps the race from ending
// during the test.
void TestRaceEngine::simulationFuel()
{
    Race race = running(RaceMode::laps, 100, TimingSource::simulation);
    QCOMPARE(race.entries[0].fuel, 100);
    QList<std::optional<qint64>> levels;
    for (int n = 0; n <= 12; ++n) {
        // The crossing with n = 0 only starts the timing, so levels[n] is the tank after n laps.
        race.crossing(1, qint64 {n} * 1000, at(qint64 {n} * 1000));
        levels.append(race.entries[0].fuel);
    }
    QCOMPARE(levels.at(1), 92);
    QCOMPARE(levels.at(11), 12);
    // Eleven laps leave 100 - 88 = 12. The twelfth would leave 4, but the tank is full again
    // instead.
    QCOMPARE(levels.at(12), 100);

    // Invalid laps do not use fuel: the next valid lap continues the count.
    race.invalidate(race.entries[0].laps.back().id, race.entries[0].id);
    // With the last lap invalid, eleven valid laps remain, so this is the twelfth once more and
    // refills the tank. Counting the invalid lap too would make it the thirteenth and give 92.
    race.crossing(1, 13'000, at(13'000));
    QCOMPARE(race.entries[0].fuel, 100);
}

// Levels are held between 0 and 100. With the Control Unit, falling to 0 from a higher or unknown
// level discards the lap in progress; a tank that was already empty does not do so again, and
// manual timing keeps the lap.
void TestRaceEngine::updateFuel_data()
{
    QTest::addColumn<TimingSource>("source");
    QTest::addColumn<qint64>("fuel");
    QTest::addColumn<qint64>("level");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<bool>("lapKept");

    const auto unit = TimingSource::controlUnit;
    QTest::newRow("above the tank") << unit << qint64(40) << qint64(150) << qint64(100) << true;
    // The level is limited before it is judged: -3 becomes 0 and so counts as running dry.
    QTest::newRow("below empty") << unit << qint64(40) << qint64(-3) << qint64(0) << false;
    QTest::newRow("runs dry") << unit << qint64(40) << qint64(0) << qint64(0) << false;
    QTest::newRow("runs dry from no reading") << unit << none << qint64(0) << qint64(0) << false;
    QTest::newRow("already dry") << unit << qint64(0) << qint64(0) << qint64(0) << true;
    // A missing reading replaces the stored level by none, but it is not taken for an empty tank,
    // so the lap goes on.
    QTest::newRow("no reading") << unit << qint64(40) << none << none << true;
    QTest::newRow("manual runs dry") << TimingSource::manual << qint64(40) << qint64(0) << qint64(0) << true;
}

void TestRaceEngine::updateFuel()
{
    QFETCH(TimingSource, source);
    QFETCH(qint64, fuel);
    QFETCH(qint64, level);
    QFETCH(qint64, stored);
    QFETCH(bool, lapKept);

    Race race = running(RaceMode::laps, 10, source);
    race.entries[0].fuel = opt(fuel);
    // Puts the entry into the middle of a lap without a crossing, so the test can see whether the
    // fuel reading discards it.
    race.entries[0].previousCrossing = 1000;
    race.entries[0].lapStartedAt = 1000;
    const qint64 before = race.revision;
    race.updateFuel(1, opt(level), true);
    // Level, pit state and a discarded lap together count as one change. Where the tank was
    // already dry, the pit state is what has changed.
    QCOMPARE(race.revision - before, 1);
    QCOMPARE(race.entries[0].fuel, opt(stored));
    QCOMPARE(race.entries[0].inPit, true);
    QCOMPARE(race.entries[0].previousCrossing.has_value(), lapKept);
}

// Crossings at 1000, 5000 and 8000 give laps of 4000 and 3000 ms. Lap times are taken only with a
// single ghost car; with two, the crossings are counted but the time between them says nothing
// about one car.
void TestRaceEngine::ghostLaps_data()
{
    QTest::addColumn<int>("cars");
    QTest::addColumn<bool>("pauseBeforeLast");
    QTest::addColumn<qint64>("crossings");
    QTest::addColumn<qint64>("laps");
    QTest::addColumn<qint64>("last");
    QTest::addColumn<qint64>("best");

    QTest::newRow("one ghost car") << 1 << false << qint64(3) << qint64(2) << qint64(3000) << qint64(3000);
    QTest::newRow("two ghost cars") << 2 << false << qint64(3) << none << none << none;
    // The pause breaks the lap that began at 5000, so the crossing at 8000 counts but closes no
    // lap, and 4000 remains both last and best.
    QTest::newRow("pause starts a new ghost lap")
        << 1 << true << qint64(3) << qint64(1) << qint64(4000) << qint64(4000);
}

void TestRaceEngine::ghostLaps()
{
    QFETCH(int, cars);
    QFETCH(bool, pauseBeforeLast);
    QFETCH(qint64, crossings);
    QFETCH(qint64, laps);
    QFETCH(qint64, last);
    QFETCH(qint64, best);

    Race race = withGhosts(cars);
    for (qint64 timestamp : {1000, 1000, 5000}) // the repeated report counts once
        race.recordGhostCrossing(timestamp);
    if (pauseBeforeLast) {
        race.pause(at(6000));
        race.resume(at(7000));
    }
    race.recordGhostCrossing(8000);
    QCOMPARE(race.ghost.crossings, opt(crossings));
    QCOMPARE(race.ghost.lapCount, opt(laps));
    QCOMPARE(race.ghost.lastLap, opt(last));
    QCOMPARE(race.ghost.bestLap, opt(best));
    // The timestamp is kept whether or not a lap was timed, so a repeated report can be recognized
    // with two ghost cars as well.
    QCOMPARE(race.lastGhostTimestamp, 8000);
}

// A driver changes cars in a running race while another driver leaves and a third joins. Laps
// already driven must keep the old car and setup, and nothing measured with the old car may carry
// over to the new one.
void TestRaceEngine::mergeRosterCarChange()
{
    const Setup oldSetup(uuid(301), t0);
    const Setup newSetup(uuid(302), at(1000));
    Race race = running();
    RaceEntry& anna = race.entries[0];
    anna.carID = uuid(401);
    anna.carName = QStringLiteral("Alter Wagen");
    anna.setup = oldSetup;
    race.crossing(1, 0, at(0));
    race.crossing(1, 5000, at(5000));
    race.entries[0].laps.append(Lap(6000, 1000, std::nullopt)); // read from an older file
    race.entries[1].laps.append(Lap(6000, 6000, std::nullopt));
    // Gives the entry a tank level and a pit state, so that their removal by the merge can be seen
    // below.
    race.updateFuel(1, 50, false);

    // The copy keeps the entry's id as well as its fuel level and last crossing. The merge must
    // take name, car and setup from it, but not these readings.
    RaceEntry changed = race.entries[0];
    changed.carID = uuid(402);
    changed.carName = QStringLiteral("Neuer Wagen");
    changed.setup = newSetup;
    changed.driver.name = QStringLiteral("Anna B.");
    // A roster need not carry laps. The two laps of the race must survive although the listed
    // entry has none.
    changed.laps.clear();
    const RaceEntry newcomer = entryOn(3);
    const QList<RaceEntry> roster {newcomer, changed};

    const qint64 before = race.revision;
    QVERIFY(race.mergeRoster(roster));
    QCOMPARE(race.revision - before, 1);
    // The entries take the order of the roster, so the newcomer on channel 3 now stands before
    // channel 1.
    QCOMPARE(channelsOf(race.entries), (QList<qint64> {3, 1}));
    const RaceEntry& merged = race.entries[1];
    QCOMPARE(merged.driver.name, QStringLiteral("Anna B."));
    QCOMPARE(merged.carName, QStringLiteral("Neuer Wagen"));
    QCOMPARE(merged.setup, newSetup);
    QCOMPARE(merged.laps.size(), 2);
    // Both laps must name the old car and setup, including the one appended without a car.
    // Otherwise it would later appear under the new car.
    for (const Lap& lap : merged.laps) {
        QCOMPARE(lap.carName, QStringLiteral("Alter Wagen"));
        QCOMPARE(lap.carID, uuid(401));
        QCOMPARE(lap.setupID, uuid(301));
    }
    // The old setup is kept with the entry because the laps still refer to it by id.
    QCOMPARE(merged.previousSetups, (QList<Setup> {oldSetup}));
    // The next crossing of the new car must start a lap and not complete one that the old car
    // began.
    QVERIFY(!merged.previousCrossing);
    QVERIFY(!merged.fuel);
    QVERIFY(!merged.inPit);
    // The driver left out of the roster departs with their laps.
    QVERIFY(race.departedEntries);
    QCOMPARE(channelsOf(*race.departedEntries), QList<qint64> {2});
    QCOMPARE(race.departedEntries->at(0).laps.size(), 1);

    // The same roster again changes nothing.
    const Race merged1 = race.copy();
    // The listed entry still differs from the merged one in its laps, fuel and last crossing. The
    // merge must not see this as a change, or each repeat would raise the revision and drop the
    // readings again.
    QVERIFY(!race.mergeRoster(roster));
    QCOMPARE(race, merged1);
}

// A new setup for the same car replaces the old one as long as the entry has no laps, whether the
// race runs or not. After the first lap the setup stays. Fuel and last crossing belong to the
// channel and are lost when the channel changes.
void TestRaceEngine::mergeRosterChannelAndSetup_data()
{
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("withLaps");
    QTest::addColumn<qint64>("channel");
    QTest::addColumn<bool>("takesSetup");
    QTest::addColumn<bool>("keepsReadings");

    QTest::newRow("staging") << false << false << qint64(1) << true << true;
    QTest::newRow("running without laps") << true << false << qint64(1) << true << true;
    QTest::newRow("running with laps") << true << true << qint64(1) << false << true;
    QTest::newRow("channel changed") << true << true << qint64(4) << false << false;
}

void TestRaceEngine::mergeRosterChannelAndSetup()
{
    QFETCH(bool, started);
    QFETCH(bool, withLaps);
    QFETCH(qint64, channel);
    QFETCH(bool, takesSetup);
    QFETCH(bool, keepsReadings);

    Race race = raceOf(RaceMode::laps, 10);
    race.entries[0].setup = Setup(uuid(301), t0);
    if (started)
        race.start(t0);
    if (withLaps)
        addLaps(race.entries[0], {5000});
    // Set after start(), which assigns fuel itself and could overwrite a value set earlier.
    race.entries[0].fuel = 30;
    race.entries[0].previousCrossing = 5000;

    RaceEntry listed = race.entries[0];
    listed.channel = channel;
    // The car stays the same here, so this is a plain change of setup and not the car change
    // tested above.
    listed.setup = Setup(uuid(302), t0);
    QVERIFY(race.mergeRoster({listed}));
    const RaceEntry& entry = race.entries[0];
    QCOMPARE(entry.channel, channel);
    QCOMPARE(entry.setup->id, takesSetup ? uuid(302) : uuid(301));
    QCOMPARE(entry.fuel.has_value(), keepsReadings);
    QCOMPARE(entry.previousCrossing.has_value(), keepsReadings);
    // In staging an entry missing from the roster simply disappears. Once the race has started it
    // is kept as departed, here even without a lap.
    QCOMPARE(race.departedEntries.has_value(), started); // the second entry left
    QCOMPARE(race.entries.size(), 1);
}

QTEST_GUILESS_MAIN(TestRaceEngine)
#include "tst_race_engine.moc"
