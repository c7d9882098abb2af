/*
 * Checks the live board that LiveSnapshot::of makes from a Race at a given instant, and the
 * board's JSON form. Tests build a race with raceWith, adjust fields by hand and compare the
 * resulting rows and figures. The tables write an absent value as none, which opt and values
 * convert between plain numbers and std::optional. The JSON round trip compares encoded text, so
 * member order and number form count as well as the values. Race and snapshot times are derived
 * from the fixed t0, which keeps the results independent of the system clock.
 */
#include "core/sorell_json/sorell_json.h"
#include "core/wire/live_snapshot.h"

#include <QTest>

#include <limits>

using namespace korvelin;
using namespace std::chrono;

// QTest handles column types through Qt's metatype system, and these two enums are used as
// columns. The macro has to stand outside any namespace and take the qualified name.
Q_DECLARE_METATYPE(korvelin::RaceMode)
Q_DECLARE_METATYPE(korvelin::RacePhase)

namespace {

// Marks "no value" in the tables. It must differ from 0, because a gap of 0 means level with the
// leader while none means there is no gap to show.
constexpr qint64 none = std::numeric_limits<qint64>::min();

std::optional<qint64> opt(qint64 value)
{
    return value == none ? std::nullopt : std::optional<qint64>(value);
}

// Turns absent values into none, so a whole column of rows can be compared with its table list in
// one step.
QList<qint64> values(const QList<std::optional<std::int64_t>>& list)
{
    QList<qint64> result;
    for (const auto& value : list)
        result.append(value.value_or(none));
    return result;
}

// The tail is padded to twelve decimal digits, so uuid(2) ends in 000000000002. raceWith uses 1
// for the track, 2 for the race, 100 upward for drivers and 200 upward for entries; ids a test
// adds should stay clear of these.
QString uuid(qint64 tail)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(tail, 12, 10, QChar('0'));
}

const Instant t0 = Instant(seconds(800'000'000));

QString text(const Json& json)
{
    return QString::fromStdString(encodeJson(json));
}

// A race on a 10 m track whose entries on channels 1, 2, ... have the given number of
// valid laps of the given ms each, the last one ending at the given race time.
Race raceWith(RaceMode mode, const QList<qint64>& counts, const QList<qint64>& lastElapsed, const QList<qint64>& millis,
              const QList<qint64>& penalties, double meters = 10)
{
    // The other lists are indexed by the position in counts, so each needs at least as many values
    // as counts has.
    QList<RaceEntry> entries;
    for (qsizetype i = 0; i < counts.size(); ++i) {
        RaceEntry entry(i + 1, Driver(uuid(100 + i), QStringLiteral("Fahrer %1").arg(i + 1), 0), std::nullopt,
                        uuid(200 + i));
        entry.carName = QStringLiteral("Wagen %1").arg(i + 1);
        // Laps are appended oldest first by counting n down. Three laps of 5000 ending at 15'000
        // get the elapsed times 5000, 10'000 and 15'000; a count of 0 adds no lap.
        for (qint64 n = counts[i]; n > 0; --n)
            entry.laps.append(Lap(lastElapsed[i] - (n - 1) * millis[i], millis[i], std::nullopt));
        entry.penaltyMillis = penalties[i];
        entries.append(entry);
    }
    return Race(QStringLiteral("Abendrennen"), Track(QStringLiteral("Ring"), meters, uuid(1)), mode, 10,
                TimingSource::controlUnit, entries, t0, uuid(2));
}

} // namespace

class TestLiveSnapshot : public QObject {
    Q_OBJECT

private slots:
    void raceFields();
    void gapsAndLapsDown_data();
    void gapsAndLapsDown();
    void speeds_data();
    void speeds();
    void lapStartedAt_data();
    void lapStartedAt();
    void lapTarget_data();
    void lapTarget();
    void ghostFigures();
    void jsonRoundTrip();
    void jsonDefaults();
    void jsonErrors_data();
    void jsonErrors();
};

void TestLiveSnapshot::raceFields()
{
    Race race = raceWith(RaceMode::laps, {}, {}, {}, {});
    race.replaceStagingEntries({RaceEntry(1, Driver(uuid(3), "Anna", 0))});
    race.start(t0);
    race.incident(t0, "eins");
    // This incident gets a known id so that resolve can name it. Three incidents less the resolved
    // one leave the count of 2 expected below.
    race.incident(t0, "zwei", std::nullopt, uuid(9));
    race.incident(t0, "drei");
    race.resolve(uuid(9));
    race.pause(t0 + milliseconds(12'345));
    race.entries.clear(); // a board without entries still carries the race

    // The board is taken an hour after the start, yet elapsed must stay at the 12'345 ms reached
    // when the race was paused.
    const LiveSnapshot snapshot = LiveSnapshot::of(race, t0 + hours(1));
    QCOMPARE(snapshot.id, uuid(2));
    QCOMPARE(snapshot.revision, race.revision);
    QCOMPARE(snapshot.name, QStringLiteral("Abendrennen"));
    QCOMPARE(snapshot.track, QStringLiteral("Ring"));
    QCOMPARE(snapshot.trackID, uuid(1));
    QCOMPARE(snapshot.phase, RacePhase::paused);
    QCOMPARE(snapshot.pauseToken, race.pauseToken);
    QCOMPARE(snapshot.source, TimingSource::controlUnit);
    QCOMPARE(snapshot.elapsed, 12'345);
    QCOMPARE(snapshot.incidentCount, 2);
    QVERIFY(snapshot.rows.isEmpty());
    QVERIFY(!snapshot.participantLaps);
}

void TestLiveSnapshot::gapsAndLapsDown_data()
{
    QTest::addColumn<RaceMode>("mode");
    QTest::addColumn<QList<qint64>>("counts"); // per channel 1, 2, 3
    QTest::addColumn<QList<qint64>>("lastElapsed");
    QTest::addColumn<QList<qint64>>("millis");
    QTest::addColumn<QList<qint64>>("penalties");
    QTest::addColumn<QList<qint64>>("channels"); // expected, in row order
    QTest::addColumn<QList<qint64>>("lapsDown");
    QTest::addColumn<QList<qint64>>("gaps");

    const auto laps = RaceMode::laps;
    const auto practice = RaceMode::practice;
    // An entry gets a gap only on the leader's lap count. Channel 2 has 61'000 - 60'000 = 1000;
    // channel 3 has one lap fewer, so it gets lapsDown 1 and no gap.
    QTest::newRow("on the lead lap and a lap down")
        << laps << QList<qint64> {10, 10, 9} << QList<qint64> {60'000, 61'000, 55'000}
        << QList<qint64> {5000, 5000, 5000} << QList<qint64> {0, 0, 0} << QList<qint64> {1, 2, 3}
        << QList<qint64> {0, 0, 1} << QList<qint64> {none, 1000, none};
    // With equal laps, times and penalties, channel 1 stays in front and the second row has a gap
    // of 0, not an absent one.
    QTest::newRow("level") << laps << QList<qint64> {10, 10} << QList<qint64> {60'000, 60'000}
                           << QList<qint64> {5000, 5000} << QList<qint64> {0, 0} << QList<qint64> {1, 2}
                           << QList<qint64> {0, 0} << QList<qint64> {none, 0};
    // The penalty is counted on top of the race time: 60'000 + 5000 - 60'000 = 5000.
    QTest::newRow("penalty adds to the gap")
        << laps << QList<qint64> {10, 10} << QList<qint64> {60'000, 60'000} << QList<qint64> {5000, 5000}
        << QList<qint64> {0, 5000} << QList<qint64> {1, 2} << QList<qint64> {0, 0} << QList<qint64> {none, 5000};
    // An entry with no lap is down by the leader's full count, 3 - 0 = 3, and has no gap.
    QTest::newRow("without laps") << RaceMode::timed << QList<qint64> {3, 0} << QList<qint64> {15'000, 0}
                                  << QList<qint64> {5000, 5000} << QList<qint64> {0, 0} << QList<qint64> {1, 2}
                                  << QList<qint64> {0, 3} << QList<qint64> {none, none};
    // An equal count of 0 laps means nobody is down, but without a lap there is no time to form a
    // gap from.
    QTest::newRow("nobody has laps") << laps << QList<qint64> {0, 0} << QList<qint64> {0, 0}
                                     << QList<qint64> {5000, 5000} << QList<qint64> {0, 0} << QList<qint64> {1, 2}
                                     << QList<qint64> {0, 0} << QList<qint64> {none, none};
    // Practice ranks by best lap, so channel 2's five laps do not help it: 5500 - 5000 = 500
    // behind. Laps down have no meaning here and stay absent.
    QTest::newRow("practice: best lap") << practice << QList<qint64> {3, 5} << QList<qint64> {15'000, 27'500}
                                        << QList<qint64> {5000, 5500} << QList<qint64> {0, 0} << QList<qint64> {1, 2}
                                        << QList<qint64> {none, none} << QList<qint64> {none, 500};
    // The penalty is added to the best lap before ranking. Channel 1 comes to 5000 + 1000 = 6000
    // and falls 500 behind channel 2 with 5500.
    QTest::newRow("practice: best lap plus penalty")
        << practice << QList<qint64> {3, 5} << QList<qint64> {15'000, 27'500} << QList<qint64> {5000, 5500}
        << QList<qint64> {1000, 0} << QList<qint64> {2, 1} << QList<qint64> {none, none} << QList<qint64> {none, 500};
    // An entry without a valid lap has no best lap to rank by, so it goes last and has no gap.
    QTest::newRow("practice: no valid lap")
        << practice << QList<qint64> {3, 0} << QList<qint64> {15'000, 0} << QList<qint64> {5000, 5000}
        << QList<qint64> {0, 0} << QList<qint64> {1, 2} << QList<qint64> {none, none} << QList<qint64> {none, none};
    QTest::newRow("practice: leader without laps")
        << practice << QList<qint64> {0, 0} << QList<qint64> {0, 0} << QList<qint64> {5000, 5000}
        << QList<qint64> {0, 0} << QList<qint64> {1, 2} << QList<qint64> {none, none} << QList<qint64> {none, none};
}

void TestLiveSnapshot::gapsAndLapsDown()
{
    QFETCH(RaceMode, mode);
    QFETCH(QList<qint64>, counts);
    QFETCH(QList<qint64>, lastElapsed);
    QFETCH(QList<qint64>, millis);
    QFETCH(QList<qint64>, penalties);
    QFETCH(QList<qint64>, channels);
    QFETCH(QList<qint64>, lapsDown);
    QFETCH(QList<qint64>, gaps);

    const LiveSnapshot snapshot = LiveSnapshot::of(raceWith(mode, counts, lastElapsed, millis, penalties), t0);
    QList<qint64> rowChannels;
    QList<std::optional<std::int64_t>> rowLapsDown;
    QList<std::optional<std::int64_t>> rowGaps;
    for (qsizetype i = 0; i < snapshot.rows.size(); ++i) {
        const LiveRow& row = snapshot.rows.at(i);
        // Positions start at 1 and must follow the row order without holes, also for entries that
        // are level.
        QCOMPARE(row.position, i + 1);
        rowChannels.append(row.channel);
        rowLapsDown.append(row.lapsDown);
        rowGaps.append(row.gapMillis);
    }
    QCOMPARE(rowChannels, channels);
    QCOMPARE(values(rowLapsDown), lapsDown);
    QCOMPARE(values(rowGaps), gaps);
}

void TestLiveSnapshot::speeds_data()
{
    QTest::addColumn<double>("meters");
    QTest::addColumn<bool>("withSpeeds");

    QTest::newRow("track with length") << 18.6 << true;
    // A length of 0 must leave both speeds absent rather than showing a speed of 0.
    QTest::newRow("track without length") << 0.0 << false;
}

void TestLiveSnapshot::speeds()
{
    QFETCH(double, meters);
    QFETCH(bool, withSpeeds);

    Race race = raceWith(RaceMode::laps, {0}, {0}, {0}, {0}, meters);
    RaceEntry& entry = race.entries[0];
    entry.laps.append(Lap(5000, 5000, std::nullopt));
    entry.laps.append(Lap(12'000, 7000, std::nullopt));
    // The trailing false makes this lap invalid. It must not count anywhere: the row keeps 2 laps,
    // 7000 as the last and 5000 as the best, although this one is both later and faster.
    entry.laps.append(
        Lap(13'000, 1000, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false));
    entry.fuel = 55;
    entry.inPit = true;
    entry.checkLaneSpeed = 9.5;

    const LiveRow row = LiveSnapshot::of(race, t0).rows.at(0);
    QCOMPARE(row.driver, QStringLiteral("Fahrer 1"));
    QCOMPARE(row.car, QStringLiteral("Wagen 1"));
    QCOMPARE(row.laps, 2);
    QCOMPARE(row.last, 7000);
    QCOMPARE(row.best, 5000);
    QCOMPARE(row.fuel, 55);
    QCOMPARE(row.inPit, true);
    QCOMPARE(row.checkLaneSpeed, 9.5);
    QCOMPARE(row.speed.has_value(), withSpeeds);
    QCOMPARE(row.lapSpeed.has_value(), withSpeeds);
    if (withSpeeds) {
        // Metres per millisecond times 3600 gives km/h. Two valid laps make 37.2 m in 12'000 ms,
        // so 11.16; the time is the elapsed time of the last valid lap.
        QCOMPARE(*row.speed, 2 * 18.6 * 3600 / 12'000);
        // The lap speed uses the last valid lap alone: 18.6 m in 7000 ms, about 9.57 km/h.
        QCOMPARE(*row.lapSpeed, 18.6 * 3600 / 7000);
    }
}

void TestLiveSnapshot::lapStartedAt_data()
{
    QTest::addColumn<RacePhase>("phase");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<bool>("shown");

    QTest::newRow("running") << RacePhase::running << false << true;
    QTest::newRow("finishing") << RacePhase::finishing << false << true;
    // The race is still finishing, but this entry has already finished, so its lap clock is no
    // longer shown.
    QTest::newRow("flagged") << RacePhase::finishing << true << false;
    QTest::newRow("paused") << RacePhase::paused << false << false;
    QTest::newRow("staging") << RacePhase::staging << false << false;
    // The entry itself is not marked finished here, so the phase alone has to hide the start of
    // the lap.
    QTest::newRow("finished") << RacePhase::finished << false << false;
}

void TestLiveSnapshot::lapStartedAt()
{
    QFETCH(RacePhase, phase);
    QFETCH(bool, finished);
    QFETCH(bool, shown);

    Race race = raceWith(RaceMode::laps, {1}, {5000}, {5000}, {0});
    // The phase is set directly instead of through start or pause, so each row tests one
    // combination of phase and finished flag with everything else equal.
    race.phase = phase;
    race.entries[0].lapStartedAt = 5000;
    race.entries[0].finished = finished;
    QCOMPARE(LiveSnapshot::of(race, t0).rows.at(0).lapStartedAt.has_value(), shown);
}

void TestLiveSnapshot::lapTarget_data()
{
    QTest::addColumn<RaceMode>("mode");
    QTest::addColumn<qint64>("qualifying");
    QTest::addColumn<qint64>("lapTarget");

    QTest::newRow("laps") << RaceMode::laps << none << qint64(10);
    QTest::newRow("timed") << RaceMode::timed << none << none;
    // Practice keeps the target of 10 that raceWith sets, unless a qualifying duration is given;
    // then the session has no lap target.
    QTest::newRow("free practice") << RaceMode::practice << none << qint64(10);
    QTest::newRow("qualifying") << RaceMode::practice << qint64(300) << none;
}

void TestLiveSnapshot::lapTarget()
{
    QFETCH(RaceMode, mode);
    QFETCH(qint64, qualifying);
    QFETCH(qint64, lapTarget);

    Race race = raceWith(mode, {}, {}, {}, {});
    race.qualifyingDuration = opt(qualifying);
    QCOMPARE(LiveSnapshot::of(race, t0).lapTarget, opt(lapTarget));
}

void TestLiveSnapshot::ghostFigures()
{
    Race race = raceWith(RaceMode::laps, {}, {}, {}, {});
    const Json plain = LiveSnapshot::of(race, t0).toJson();
    // Without ghost cars these members are left out of the JSON altogether, not written as 0 or as
    // empty lists.
    for (const char* key : {"ghostCount", "ghostCarNames", "ghostCarArticles", "ghostLapCount"})
        QVERIFY2(!plain.contains(key), key);

    // The second car has no article. Its empty text must still keep its place, so that names and
    // articles go on matching by index.
    race.ghostCars = QList<Car> {Car("Porsche 917", "30371", "1:32"), Car("Mini", "", "1:32")};
    race.ghost.crossings = 4;
    race.ghost.lapCount = 2;
    race.ghost.lastLap = 4100;
    race.ghost.bestLap = 3900;
    const LiveSnapshot snapshot = LiveSnapshot::of(race, t0);
    // The count comes from the list of ghost cars, while the crossings and lap figures come from
    // race.ghost.
    QCOMPARE(snapshot.ghostCount, 2);
    QCOMPARE(snapshot.ghostCarNames, (QList<QString> {"Porsche 917", "Mini"}));
    QCOMPARE(snapshot.ghostCarArticles, (QList<QString> {"30371", ""}));
    QCOMPARE(snapshot.ghost.crossings, 4);
    QCOMPARE(snapshot.ghost.lapCount, 2);
    QCOMPARE(snapshot.ghost.lastLap, 4100);
    QCOMPARE(snapshot.ghost.bestLap, 3900);
}

void TestLiveSnapshot::jsonRoundTrip()
{
    // Every member, in writing order.
    const QString full =
        QStringLiteral(R"({"id":"00000000-0000-4000-8000-000000000002","revision":17,"name":"Abendrennen",)"
                       R"("track":"Ring","trackID":"00000000-0000-4000-8000-000000000001","phase":"paused",)"
                       R"("pauseToken":"00000000-0000-4000-8000-000000000009","source":"controlUnit",)"
                       R"("elapsed":61000,"incidentCount":1,"rows":[)"
                       R"({"id":"00000000-0000-4000-8000-000000000201","position":1,"channel":1,)"
                       R"("driver":"Anna","car":"Ferrari","laps":10,"last":5100,"best":4900,)"
                       R"("lapStartedAt":60000,"fuel":80,"speed":12.5,"lapSpeed":13.25,"checkLaneSpeed":9.5,)"
                       R"("inPit":false,"gapMillis":0,"lapsDown":0},)"
                       R"({"id":"00000000-0000-4000-8000-000000000202","position":2,"channel":2,)"
                       R"("driver":"Ben","laps":0}],)"
                       R"("participantLaps":[{"id":"00000000-0000-4000-8000-000000000301","millis":5000,)"
                       R"("elapsed":5000,"valid":true}],"lapTarget":10,"ghostCount":1,)"
                       R"("ghostCarNames":["Porsche 917"],"ghostCarArticles":["30371"],"ghostLapCount":2,)"
                       R"("ghostLastLap":4100,"ghostBestLap":3900,"ghostCrossings":3})");
    const LiveSnapshot snapshot = LiveSnapshot::fromJson(parseJson(full.toStdString()));
    QCOMPARE(snapshot.rows.size(), 2);
    QCOMPARE(snapshot.rows[1].car, QString()); // no car member reads as ""
    QCOMPARE(snapshot.participantLaps->size(), 1);

    // A row read back without a car member writes one, empty.
    LiveSnapshot written = snapshot;
    // The reader gave this row an empty car, which would be written as a member that full does not
    // have. Resetting it leaves the member out again.
    written.rows[1].car.reset();
    QCOMPARE(text(written.toJson()), full);

    // A board made from a race reads back to equal rows.
    Race race = raceWith(RaceMode::laps, {3, 2}, {15'000, 11'000}, {5000, 5500}, {0, 0});
    // Covers the border between an empty car name and an absent one, which the reader treats
    // alike.
    race.entries[1].carName.clear();
    const LiveSnapshot made = LiveSnapshot::of(race, t0);
    const LiveSnapshot back = LiveSnapshot::fromJson(made.toJson());
    QCOMPARE(back.rows, made.rows);
    QCOMPARE(text(back.toJson()), text(made.toJson()));
    // A row hashes by its id alone, so rows that differ only in their figures share a hash.
    QCOMPARE(qHash(made.rows[0]), qHash(made.rows[0].id));
}

void TestLiveSnapshot::jsonDefaults()
{
    // Holds just the members a board cannot do without, plus a lower-case id that the reader must
    // turn into upper case. Missing lists come back empty, the missing incident count as 0, and
    // missing optional members without a value.
    const LiveSnapshot snapshot =
        LiveSnapshot::fromJson(parseJson(R"({"id":"00000000-0000-4000-8000-00000000000a","revision":1,"name":"N",)"
                                         R"("phase":"paused","source":"simulation","elapsed":0})"));
    QCOMPARE(snapshot.id, QStringLiteral("00000000-0000-4000-8000-00000000000A"));
    QCOMPARE(snapshot.track, QString());
    QCOMPARE(snapshot.phase, RacePhase::paused);
    QCOMPARE(snapshot.incidentCount, 0);
    QVERIFY(snapshot.rows.isEmpty());
    QVERIFY(!snapshot.participantLaps && !snapshot.lapTarget && !snapshot.ghostCarNames);
}

void TestLiveSnapshot::jsonErrors_data()
{
    QTest::addColumn<QString>("json");

    // Opens an object that each row below completes, so a row differs from a readable board by the
    // one fault its tag names.
    const QString head = QStringLiteral(R"({"id":"00000000-0000-4000-8000-00000000000A","revision":1,"name":"N",)");
    QTest::newRow("unknown phase") << head + R"("phase":"waiting","source":"manual","elapsed":0})";
    QTest::newRow("unknown source") << head + R"("phase":"running","source":"radio","elapsed":0})";
    QTest::newRow("no elapsed") << head + R"("phase":"running","source":"manual"})";
    QTest::newRow("row without driver") << head
            + R"("phase":"running","source":"manual","elapsed":0,"rows":[)"
              R"({"id":"00000000-0000-4000-8000-00000000000B","position":1,"channel":1,"laps":0}]})";
    // A list of the right kind is not enough; its elements are checked too.
    QTest::newRow("name list with a number")
        << head + R"("phase":"running","source":"manual","elapsed":0,"ghostCarNames":[1]})";
}

void TestLiveSnapshot::jsonErrors()
{
    QFETCH(QString, json);
    // parseJson runs inside the checked expression as well, so the rows must be well-formed JSON
    // for the failure to come from the reader. A type derived from JsonError is accepted too.
    QVERIFY_THROWS_EXCEPTION(JsonError, LiveSnapshot::fromJson(parseJson(json.toStdString())));
}

QTEST_GUILESS_MAIN(TestLiveSnapshot)
#include "tst_live_snapshot.moc"
