/*
 * Checks the figures drawn from finished races: the pace summary of a list of laps, the best
 * result of each driver on a track, and how one driver did with each setup of a car. Small
 * builders make laps, entries and races whose ids come from plain numbers and whose times count
 * from t0. The record slots flatten each result into a short string and compare the whole list, so
 * the order of records is tested along with their content. Most of the input exists to be left
 * out, with times chosen so that counting it by mistake changes the result.
 */
#include "core/wire/statistics.h"

#include <QTest>

#include <cmath>

using namespace korvelin;
using namespace std::chrono;

namespace {

// A finished race: one driver's best lap, on a track, created at a second.
struct ArchivedRace {
    int driver = 0;
    qint64 best = 0;
    qint64 createdSecond = 0;
    // From here on the defaults describe a race that counts, so a row spells out only what
    // differs.
    int track = 1;
    RacePhase phase = RacePhase::finished;
    TimingSource source = TimingSource::controlUnit;
};

} // namespace

// The macro has to stand at global scope, which is why the unnamed namespace is closed and opened
// again around it.
Q_DECLARE_METATYPE(ArchivedRace)

namespace {

// Pads the number with zeros to 12 decimal digits, so uuid(301) ends in 000000000301 and the same
// number gives the same id again.
QString uuid(qint64 tail)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(tail, 12, 10, QChar('0'));
}

const Instant t0 = Instant(seconds(800'000'000));

Instant at(qint64 second)
{
    return t0 + seconds(second);
}

Lap lap(qint64 millis, bool valid = true)
{
    return Lap(0, millis, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, valid);
}

// The tracks share name and length and differ only in their id, so races can be told apart by
// nothing else about the track.
Race raceOn(int track, qint64 createdSecond, const QList<RaceEntry>& entries, RacePhase phase = RacePhase::finished,
            TimingSource source = TimingSource::controlUnit)
{
    Race race(QStringLiteral("Lauf"), Track(QStringLiteral("Ring"), 10, uuid(track)), RaceMode::laps, 10, source, {},
              at(createdSecond));
    race.entries = entries;
    race.phase = phase;
    return race;
}

// Driver ids start at 101, so driver 1 is uuid(101). The last digit is the driver's number for 1
// to 9, which trackRecords() relies on.
RaceEntry driverEntry(int driver, const QString& carName = QStringLiteral("Wagen"),
                      std::optional<QString> carID = std::nullopt)
{
    RaceEntry entry(1, Driver(uuid(100 + driver), QStringLiteral("Fahrer %1").arg(driver), 0));
    entry.carName = carName;
    entry.carID = std::move(carID);
    return entry;
}

// The parameters are ordered by how often the tests set them, not as in the Lap constructor: the
// setup comes before the time and the car's name here but goes in after them.
Lap carLap(qint64 millis, std::optional<QString> carID, std::optional<QString> setupID,
           std::optional<Instant> recordedAt = std::nullopt, std::optional<QString> carName = std::nullopt,
           bool valid = true)
{
    return Lap(0, millis, recordedAt, std::move(carID), std::move(carName), std::nullopt, std::nullopt,
               std::move(setupID), valid);
}

} // namespace

class TestStatistics : public QObject {
    Q_OBJECT

private slots:
    void paceSummary_data();
    void paceSummary();
    void entriesOf();
    void trackRecords_data();
    void trackRecords();
    void trackRecordCarName();
    void setupRecords_data();
    void setupRecords();
};

void TestStatistics::paceSummary_data()
{
    QTest::addColumn<QList<qint64>>("millis"); // negative: the lap is invalid
    QTest::addColumn<qint64>("count");         // 0: no summary
    QTest::addColumn<qint64>("best");
    QTest::addColumn<double>("median");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("spread");

    // The invalid 20'000 would be the best lap if it counted. The other three lie 0, 1000 and 1000
    // from their mean of 31'000, so the spread is the square root of 2/3 times 1000, about 816.5.
    QTest::newRow("three laps and an invalid one")
        << QList<qint64> {31'000, -20'000, 32'000, 30'000} << qint64(3) << qint64(30'000) << 31'000.0 << 31'000.0
        << std::sqrt(2.0 / 3.0) * 1000;
    // The spread divides by the number of laps: both lie 500 from the mean, giving 500. Dividing
    // by one less would give about 707.
    QTest::newRow("two laps") << QList<qint64> {31'000, 30'000} << qint64(2) << qint64(30'000) << 30'500.0 << 30'500.0
                              << 500.0;
    // Sorted, the middle laps are 31'000 and 32'000, so the median is 31'500, while the slow lap
    // pulls the mean to 32'000. The squared distances 9, 4, 0 and 1 average 3.5.
    QTest::newRow("four laps") << QList<qint64> {35'000, 30'000, 32'000, 31'000} << qint64(4) << qint64(30'000)
                               << 31'500.0 << 32'000.0 << std::sqrt(3.5) * 1000;
    QTest::newRow("one lap") << QList<qint64> {30'000} << qint64(1) << qint64(30'000) << 30'000.0 << 30'000.0 << 0.0;
    QTest::newRow("invalid and empty laps")
        << QList<qint64> {-30'000, 0} << qint64(0) << qint64(0) << 0.0 << 0.0 << 0.0;
    QTest::newRow("no laps") << QList<qint64> {} << qint64(0) << qint64(0) << 0.0 << 0.0 << 0.0;
}

void TestStatistics::paceSummary()
{
    QFETCH(QList<qint64>, millis);
    QFETCH(qint64, count);
    QFETCH(qint64, best);
    QFETCH(double, median);
    QFETCH(double, mean);
    QFETCH(double, spread);

    QList<Lap> laps;
    // A value of 0 is passed on as a valid lap, so it is its time that keeps it out of the
    // summary.
    for (qint64 value : millis)
        laps.append(lap(std::abs(value), value >= 0));
    const auto summary = PaceSummary::of(laps);
    // Without a lap that counts there is no summary at all, rather than one full of zeros.
    QCOMPARE(summary.has_value(), count > 0);
    if (!summary)
        return;
    QCOMPARE(summary->count, count);
    QCOMPARE(summary->best, best);
    QCOMPARE(summary->median, median);
    QCOMPARE(summary->mean, mean);
    // An absolute tolerance absorbs rounding in the square root and also works where the expected
    // spread is 0.
    QVERIFY(std::abs(summary->spread - spread) < 1e-9);
}

void TestStatistics::entriesOf()
{
    Race race = raceOn(1, 0, {driverEntry(1), driverEntry(2)});
    QCOMPARE(Statistics::entriesOf(race), race.entries);
    race.departedEntries = QList<RaceEntry> {driverEntry(3)};
    // Departed entries follow the present ones.
    QCOMPARE(Statistics::entriesOf(race), race.entries + *race.departedEntries);
}

void TestStatistics::trackRecords_data()
{
    QTest::addColumn<QList<ArchivedRace>>("races");
    QTest::addColumn<QStringList>("records"); // "driver:best:created second", in order

    QTest::newRow("faster race wins") << QList<ArchivedRace> {{1, 5200, 10}, {1, 5100, 20}, {1, 5300, 30}}
                                      << QStringList {"1:5100:20"};
    // The race from second 10 wins although it comes later in the list.
    QTest::newRow("equal time keeps the older race, whatever the list order")
        << QList<ArchivedRace> {{1, 5100, 20}, {1, 5100, 10}} << QStringList {"1:5100:10"};
    // The four other races are all faster at 4000 and drop out for one reason each: cancelled,
    // simulated, on track 2, still running.
    QTest::newRow("races that do not count")
        << QList<ArchivedRace> {{1, 5200, 10},
                                {1, 4000, 11, 1, RacePhase::cancelled},
                                {1, 4000, 12, 1, RacePhase::finished, TimingSource::simulation},
                                {1, 4000, 13, 2},
                                {1, 4000, 14, 1, RacePhase::running}}
        << QStringList {"1:5200:10"};
    // 5000 leads; the two drivers at 5200 are ordered by date, second 10 before second 30.
    QTest::newRow("fastest first, ties by date") << QList<ArchivedRace> {{1, 5200, 30}, {2, 5000, 20}, {3, 5200, 10}}
                                                 << QStringList {"2:5000:20", "3:5200:10", "1:5200:30"};
    QTest::newRow("no races") << QList<ArchivedRace> {} << QStringList {};
}

void TestStatistics::trackRecords()
{
    QFETCH(QList<ArchivedRace>, races);
    QFETCH(QStringList, records);

    QList<Race> list;
    for (const ArchivedRace& archived : races) {
        RaceEntry entry = driverEntry(archived.driver);
        // Two valid laps surround an invalid one that would be fastest. For 5200 these are 5900,
        // 5200 and the invalid 4200, hence the count of 2 checked below.
        entry.laps.append(lap(archived.best + 700));
        entry.laps.append(lap(archived.best));
        entry.laps.append(lap(archived.best - 1000, false)); // invalid laps never count
        list.append(raceOn(archived.track, archived.createdSecond, {entry}, archived.phase, archived.source));
    }
    QStringList found;
    for (const TrackRecord& record : Statistics::trackRecords(list, uuid(1))) {
        QCOMPARE(record.summary.count, 2);
        found.append(QStringLiteral("%1:%2:%3")
                         .arg(record.driver.id.right(1))
                         .arg(record.summary.best)
                         .arg(duration_cast<seconds>(record.date - t0).count()));
    }
    QCOMPARE(found, records);
}

void TestStatistics::trackRecordCarName()
{
    RaceEntry changedCars = driverEntry(1, QStringLiteral("Neuer Wagen"));
    // The driver changed cars after this lap, so the name stored with the lap must win over the
    // entry's current one.
    changedCars.laps.append(carLap(5000, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Alter Wagen")));
    RaceEntry departed = driverEntry(2, QStringLiteral("Mini"));
    departed.laps.append(lap(4000));
    Race race = raceOn(1, 0, {changedCars});
    race.departedEntries = QList<RaceEntry> {departed};

    const QList<TrackRecord> records = Statistics::trackRecords({race}, uuid(1));
    // The departed driver gets a record too and comes first with 4000 against 5000.
    QCOMPARE(records.size(), 2);
    QCOMPARE(records[0].carName, QStringLiteral("Mini")); // the lap names none: the entry's
    QCOMPARE(records[1].carName, QStringLiteral("Alter Wagen"));
}

void TestStatistics::setupRecords_data()
{
    QTest::addColumn<bool>("withGarage");
    QTest::addColumn<QStringList>("records"); // "setup:laps:races:garage laps", in order

    // The newest setup comes first and laps without a known one come last. G1 takes the laps at
    // 150 and at the race's creation, second 200, since it dates from 100; the lap at 20 falls to
    // G0, from 10.
    QTest::newRow("with garage setups") << true
                                        << QStringList {"G1:2:1:2", "G0:1:1:1", "S2:2:1:0", "S1:1:1:0", "-:1:1:0"};
    // Without the garage, the three laps that G0 and G1 would take join the one with an unknown
    // setup: 4 laps from 2 races.
    QTest::newRow("without garage setups") << false << QStringList {"S2:2:1:0", "S1:1:1:0", "-:4:2:0"};
}

void TestStatistics::setupRecords()
{
    QFETCH(bool, withGarage);
    QFETCH(QStringList, records);

    const QString carA = uuid(501);
    const QString carB = uuid(502);
    // S3 is listed although no record should contain it, so that it would show up by name if it
    // did.
    const QHash<QString, QString> names {
        {uuid(301), "S1"}, {uuid(302), "S2"}, {uuid(303), "S3"}, {uuid(310), "G0"}, {uuid(311), "G1"}};
    const Setup s1(uuid(301), at(1));
    const Setup s2(uuid(302), at(2));
    const Setup s3(uuid(303), at(3));
    const QList<Setup> garage {Setup(uuid(310), at(10)), Setup(uuid(311), at(100))};

    // Driven with car A: a setup driven earlier, the current one, one no longer listed.
    RaceEntry first = driverEntry(1, QStringLiteral("Wagen A"), carA);
    first.setup = s2;
    first.previousSetups = QList<Setup> {s1};
    first.laps.append(carLap(5000, carA, s1.id));
    first.laps.append(carLap(5100, carA, s2.id));
    // This id belongs to none of the setups. The lap goes to the record without a setup, even when
    // the garage had one at the time.
    first.laps.append(carLap(5200, carA, uuid(399)));
    // Faster than the laps in car A, but driven in car B.
    first.laps.append(carLap(4000, carB, std::nullopt));
    first.laps.append(carLap(5300, std::nullopt, std::nullopt)); // the entry's car and setup
    first.laps.append(carLap(3000, carA, s1.id, std::nullopt, std::nullopt, false));
    first.laps.append(carLap(0, carA, s1.id));

    // Now in car B; the laps in car A carry no setup.
    RaceEntry second = driverEntry(1, QStringLiteral("Wagen B"), carB);
    // s3 belongs to the entry in car B, so the laps in car A must not inherit it.
    second.setup = s3;
    second.laps.append(carLap(6000, carA, std::nullopt, at(150)));
    second.laps.append(carLap(6100, carA, std::nullopt, at(20)));
    second.laps.append(carLap(6200, carA, std::nullopt)); // taken as of the race's creation
    second.laps.append(carLap(6300, carB, std::nullopt, at(150)));
    second.laps.append(carLap(6400, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("Anderer Wagen")));

    RaceEntry someoneElse = driverEntry(2, QStringLiteral("Wagen A"), carA);
    someoneElse.laps.append(carLap(1000, carA, s1.id));

    // Only the first two races count. The others repeat the same entry, so including either would
    // raise the lap and race counts of S1 and S2.
    const QList<Race> races {
        raceOn(1, 50, {first, someoneElse}),
        raceOn(1, 200, {second}),
        raceOn(1, 300, {first}, RacePhase::cancelled),
        raceOn(2, 300, {first}),
    };
    QStringList found;
    // Track, car and driver are all plain QString ids, so the compiler would not notice if two of
    // them were swapped.
    for (const SetupRecord& record :
         Statistics::setupRecords(races, uuid(1), carA, uuid(101), withGarage ? garage : QList<Setup> {})) {
        found.append(QStringLiteral("%1:%2:%3:%4")
                         .arg(record.setup ? names.value(record.setup->id) : QStringLiteral("-"))
                         .arg(record.summary.count)
                         .arg(record.raceCount)
                         .arg(record.garageLapCount));
    }
    QCOMPARE(found, records);
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
