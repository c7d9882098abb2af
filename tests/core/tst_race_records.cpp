/*
 * Checks that race records survive reading from JSON, writing back, copying and comparing, and
 * that the figures derived from their laps stay right. Fixed JSON texts go through parse(), a
 * record's fromJson(), toJson() and text(), and the results are compared as strings, so member
 * order and number format count too. Two sets of rules are kept apart: constructors clamp and
 * filter their input, while the reader keeps stored values as they are. Copies are held against a
 * full JSON round trip, for fixed races and for seeded random ones, and LapList is held against a
 * recount. Each test builds its own objects; the shared texts and sample values are constant.
 */
#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"

#include <QDebug>
#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include <functional>
#include <limits>

using namespace korvelin;
using namespace std::chrono;

namespace {

// Ids named by their last digits.
QString uuid(const char* tail)
{
    // The tail is padded on the left with zeros to the twelve characters of the last group: "E1"
    // gets ten zeros and gives the id ending in 0000000000E1. A tail may have at most twelve
    // characters, or the result no longer has the form of an id.
    const QString end = QString::fromLatin1(tail);
    return QStringLiteral("00000000-0000-4000-8000-") + QString(12 - end.size(), QChar('0')) + end;
}

QString text(const Json& json)
{
    // Most comparisons go through this text instead of comparing Json values, so a changed member
    // order or 10 in place of 10.0 shows up as a difference.
    return QString::fromStdString(encodeJson(json));
}

Json parse(const QString& json)
{
    return parseJson(json.toStdString());
}

// A race with every member present, in writing order, as the writer prints it.
const QString fullRace = QStringLiteral(R"json({
"id":"00000000-0000-4000-8000-0000000000A1","name":"Großer Preis",
"track":{"id":"00000000-0000-4000-8000-0000000000B1","name":"Küchenring","meters":18.6,
 "plan":{"pieces":[{"id":"00000000-0000-4000-8000-0000000000C1","kind":"straight","size":0.345,"degrees":0,"article":"20030371"},
                   {"id":"00000000-0000-4000-8000-0000000000C2","kind":"curve","size":0.3,"degrees":-60,"article":""}],
         "measuredCheckLaneMeters":4.2,"image":"AAEC","contours":[[{"x":1.5,"y":-2.0}],[]]}},
"mode":"laps","target":20,"source":"controlUnit",
"entries":[
 {"id":"00000000-0000-4000-8000-0000000000E1","channel":1,
  "driver":{"id":"00000000-0000-4000-8000-0000000000D1","name":"Anna","color":2},
  "carName":"Ferrari 512","carID":"00000000-0000-4000-8000-000000000CA1",
  "setup":{"id":"00000000-0000-4000-8000-0000000005E2","createdAt":700000000.25,"motor":"","gearing":"9:27","frontTires":"","rearTires":"Moosgummi","bearings":"","chassis":"","magnets":"ohne","ballast":"","decoder":"","guide":"","notes":""},
  "previousSetups":[{"id":"00000000-0000-4000-8000-0000000005E1","createdAt":699999999.5,"motor":"","gearing":"","frontTires":"","rearTires":"","bearings":"","chassis":"","magnets":"","ballast":"","decoder":"","guide":"","notes":"trocken"}],
  "laps":[{"id":"00000000-0000-4000-8000-0000000001A1","millis":5000,"elapsed":5000,"valid":true,
           "sectors":[{"segment":1,"millis":1200},{"segment":2,"millis":2300},{"segment":3,"millis":1500}],
           "carID":"00000000-0000-4000-8000-000000000CA1","carName":"Ferrari 512",
           "setupID":"00000000-0000-4000-8000-0000000005E1","recordedAt":700000005.000001},
          {"id":"00000000-0000-4000-8000-0000000001A2","millis":7000,"elapsed":12000,"valid":false}],
  "fuel":80,"inPit":false,"sectorTimestamps":{"3":1800,"2":1000},"penaltyMillis":5000,
  "finished":true,"checkLaneSpeed":12.5,"previousCrossing":98000,"lapStartedAt":12000},
 {"id":"00000000-0000-4000-8000-0000000000E2","channel":2,
  "driver":{"id":"00000000-0000-4000-8000-0000000000D2","name":"Ben","color":0},
  "carName":"","laps":[],"penaltyMillis":0,"finished":false}],
"departedEntries":[
 {"id":"00000000-0000-4000-8000-0000000000E3","channel":7,
  "driver":{"id":"00000000-0000-4000-8000-0000000000D3","name":"Cleo","color":5},
  "carName":"","laps":[],"fuel":0,"inPit":true,"penaltyMillis":10000,"finished":false}],
"ghostCars":[{"id":"00000000-0000-4000-8000-000000000CA2","designation":"Porsche 917","article":"30371","scale":"1:32","photo":"/9j/",
 "setups":[{"id":"00000000-0000-4000-8000-0000000005E3","createdAt":-1.5,"motor":"","gearing":"","frontTires":"","rearTires":"","bearings":"","chassis":"","magnets":"","ballast":"","decoder":"","guide":"","notes":""}]}],
"ghostCrossings":7,"lastGhostTimestamp":123456,"ghostLapCount":5,"ghostLastLap":4100,"ghostBestLap":3900,
"qualifyingDuration":300,"serverRoom":true,"serverPublic":false,"serverHost":"host-account","registeredTrack":true,
"phase":"paused","created":700000000.5,"revision":42,
"incidents":[
 {"id":"00000000-0000-4000-8000-0000000001C1","entry":"00000000-0000-4000-8000-0000000000E1","at":700000100.25,"message":"Abflug in Kurve 3","resolved":true,"chaosBy":"Anna"},
 {"id":"00000000-0000-4000-8000-0000000001C2","at":700000200.0,"message":"Aufzeichnung nach unerwartetem Ende prüfen","resolved":false}],
"accumulated":61000,"activeSince":700000300.000001,"pauseToken":"00000000-0000-4000-8000-0000000001F1",
"closingElapsed":60000,"resumePhase":"finishing","lastObservation":700000301.75,
"bluetoothTrace":"12:00:00.000 -> ?\n12:00:00.045 <- ?:1234"
})json");

// Holds just the ten members that readerRejects_data() lists as required for a race; taking one
// out makes the read fail. The numbers for meters and created are written as integers, and
// readerDefaults() expects them back as 10.0 and 0.0.
const QString minimalRace =
    QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000000A2","name":"Training",)"
                   R"("track":{"id":"00000000-0000-4000-8000-0000000000B2","name":"T","meters":10},)"
                   R"("mode":"practice","target":5,"source":"simulation","entries":[],"phase":"staging",)"
                   R"("created":0,"revision":0})");

// Has to end with the entry's closing brace: the row "Race.lap deep inside" cuts off the last
// character to add laps to this entry.
const QString minimalEntry =
    QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000000E4","channel":1,)"
                   R"("driver":{"id":"00000000-0000-4000-8000-0000000000D4","name":"Dora","color":1}})");
const QString minimalLap =
    QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000001A3","millis":5000,"elapsed":9000})");
const QString minimalSplit = QStringLiteral(R"({"segment":1,"millis":1200})");
const QString minimalIncident =
    QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000001C3","at":0,"message":"Frühstart"})");

// Reads the JSON with the named record's reader and writes the record again.
template <class Record>
QString rewrite(const Json& json)
{
    // Record needs a static fromJson() and a toJson() that can be called without arguments. For a
    // race that leaves out the bluetooth trace, because the trace is written only on request.
    return text(Record::fromJson(json).toJson());
}

// Lets data rows name a record type by text, since a test column cannot hold a type. The name must
// be one of the keys below: for another one value() returns an empty function, and calling that
// throws std::bad_function_call.
QString readAndWrite(const QString& record, const Json& json)
{
    static const QHash<QString, std::function<QString(const Json&)>> readers {
        {"Race", rewrite<Race>},
        {"RaceEntry", rewrite<RaceEntry>},
        {"Lap", rewrite<Lap>},
        {"SectorSplit", rewrite<SectorSplit>},
        {"RaceIncident", rewrite<RaceIncident>},
    };
    return readers.value(record)(json);
}

// Counted from the zero of Instant, not from the zero of the stored dates, which lies 978,307,200
// seconds later (see fullRaceWritesBackUnchanged). In JSON this instant is therefore negative:
// 700,000,000 - 978,307,200 = -278,307,200 seconds.
const Instant sampleCreated = Instant(std::chrono::seconds(700'000'000));

Track sampleTrack()
{
    return Track(QStringLiteral("Küchenring"), 18.6, uuid("B1"));
}

// The entry has no car, and its driver is the same on each call, so entries differ only by channel
// and id tail.
RaceEntry entryOn(std::int64_t channel, const char* idTail)
{
    return RaceEntry(channel, Driver(uuid("D1"), QStringLiteral("Anna"), 0), std::nullopt, uuid(idTail));
}

// The lap time goes in as the second argument. No id is given, so each call makes a lap with a
// fresh one, and two laps of equal time are still unequal, as equalityFollowsJson() checks.
Lap lap(std::int64_t millis, bool valid = true)
{
    return Lap(0, millis, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, valid);
}

// What the written form of the JSON round trip of a race is, trace included.
QString roundTripText(const Race& race)
{
    // Both writes ask for the trace. Without the flag on the first one the trace would be lost
    // before the second read, and a copy that keeps it would seem to differ.
    const Race back = Race::fromJson(parse(text(race.toJson(true))));
    return text(back.toJson(true));
}

// Marks "no value" in the columns for last and best lap. Zero or -1 would not do as a marker,
// because the rows with odd lap times expect figures such as 0 and -5000.
constexpr qint64 none = std::numeric_limits<qint64>::min();

// ---- random races, built through the constructors -----------------------------------

class RandomRaces {
public:
    // The seed fixes the numbers drawn, so a failing race can be met again under the same index.
    // The ids come from newId(), which does not draw from m_random, and so differ from run to run.
    // An extra draw anywhere in this class changes the races that follow it.
    explicit RandomRaces(quint32 seed)
        : m_random(seed)
    { }

    // Starts from what the constructor accepts and then sets fields directly, so the races also
    // include states that only a reader or a later change can produce.
    Race race()
    {
        QList<RaceEntry> entries;
        // Gives 0 to 7 entries. Their channels run from -1 to 8, so repeated channels and channels
        // outside 1 to 6 are common.
        const int entryCount = m_random.bounded(8);
        for (int i = 0; i < entryCount; ++i)
            entries.append(entry());
        // The constructor clamps the target and drops entries here. The bounds of 3 for mode and
        // source, like the 6 for phases below, cover the values 0 to 2 and 0 to 5; an enumerator
        // beyond them would not be drawn.
        Race race(someText(), track(), RaceMode(m_random.bounded(3)), someInt(), TimingSource(m_random.bounded(3)),
                  entries, sampleCreated);
        // Puts back the unfiltered entries and a target of any size in about half of the races.
        // The reader keeps such values, so copy() has to keep them as well.
        if (flip()) {
            race.entries = entries; // as the roster merge may leave them
            race.target = someInt();
        }
        if (flip())
            race.departedEntries = QList<RaceEntry> {entry()};
        if (flip())
            race.ghostCars = QList<Car> {car()};
        race.ghost.crossings = maybeInt();
        race.lastGhostTimestamp = maybeInt();
        race.ghost.lapCount = maybeInt();
        race.ghost.lastLap = maybeInt();
        race.ghost.bestLap = maybeInt();
        race.qualifyingDuration = maybeInt();
        race.serverRoom = maybeBool();
        race.serverPublic = maybeBool();
        if (flip())
            race.serverHost = someText();
        race.registeredTrack = maybeBool();
        if (flip())
            race.bluetoothTrace = someText();
        race.phase = RacePhase(m_random.bounded(6));
        // Replaces the fixed sampleCreated from the constructor call, so far past and far future
        // dates are covered for this member too.
        race.created = instant();
        race.revision = someInt();
        // The bound is drawn once, before the loop, and gives 0 to 2 incidents. The entry id is a
        // new one that matches no entry of the race; reading and copying do not depend on such a
        // match.
        for (int i = m_random.bounded(3); i > 0; --i)
            race.incidents.append(RaceIncident(newId(), flip() ? std::optional(newId()) : std::nullopt, instant(),
                                               someText(), flip(), flip() ? std::optional(someText()) : std::nullopt));
        race.accumulated = someInt();
        if (flip())
            race.activeSince = instant();
        if (flip())
            race.pauseToken = newId();
        race.closingElapsed = maybeInt();
        // Drawn without regard to phase, so pairs that a running race may not reach are copied
        // too.
        race.resumePhase = RacePhase(m_random.bounded(6));
        if (flip())
            race.lastObservation = instant();
        return race;
    }

private:
    bool flip() { return m_random.bounded(2) == 1; }

    std::int64_t someInt()
    {
        // Three of the four cases aim at the edges: the three lowest 64-bit values, the three
        // highest, and -10 to 9, as the upper bound of bounded() is exclusive. The last case takes
        // any 64 bits, read as a signed number.
        switch (m_random.bounded(4)) {
        case 0:
            return std::numeric_limits<std::int64_t>::min() + m_random.bounded(3);
        case 1:
            return std::numeric_limits<std::int64_t>::max() - m_random.bounded(3);
        case 2:
            return m_random.bounded(-10, 10);
        default:
            return std::int64_t(m_random.generate64());
        }
    }

    std::optional<std::int64_t> maybeInt() { return flip() ? std::optional(someInt()) : std::nullopt; }
    // The first flip decides whether there is a value, the second which one: absent in half of the
    // cases, true and false in a quarter each. Absent and false must stay distinct through a copy.
    std::optional<bool> maybeBool() { return flip() ? std::optional(flip()) : std::nullopt; }

    double someDouble()
    {
        // Values whose text form is easily spoilt: -0.0 has to keep its sign, 1.0 its fraction,
        // and 1e-300 and 1e300 their exponents. The bound in the next line must match the number
        // of samples.
        static const double samples[] = {0.0, -0.0, 1.0, 0.1, 12.5, 1e-300, 1e300, -3.75};
        return flip() ? samples[m_random.bounded(8)] : m_random.generateDouble() * 1000.0;
    }

    QString someText()
    {
        // Covers umlauts, the characters JSON has to escape, and a character that takes two UTF-16
        // units. A number is added to each sample, so the text is never empty, even with the first
        // one.
        static const QString samples[] = {QString(), QStringLiteral("Größe"), QStringLiteral("\"\\\n"),
                                          QStringLiteral("🏁 Zielflagge")};
        return samples[m_random.bounded(4)] + QString::number(m_random.generate());
    }

    // Instants near the present as the clock gives them, or anywhere the date form can
    // carry, far past and far future included, as the reader gives them.
    Instant instant()
    {
        // 4e15 microseconds are about 127 years to either side of zero. Doubles of that many
        // seconds lie less than a microsecond apart, so the stored number can still tell
        // neighbouring microseconds from each other.
        if (flip()) {
            const qint64 micros = m_random.bounded(qint64(4'000'000'000'000'000));
            return Instant(microseconds(flip() ? micros : -micros));
        }
        // Up to 8e18 microseconds, which still fits into 64 bits. A double near 8e12 seconds moves
        // in steps of about a millisecond, so a raw instant could change on its first write. Going
        // through encodeDate() and decodeDate() first yields an instant the stored form can hold;
        // without that, copy and round trip could differ with nothing wrong in copy().
        const qint64 micros = m_random.bounded(qint64(8'000'000'000'000'000'000));
        return decodeDate(Json(encodeDate(Instant(microseconds(flip() ? micros : -micros)))));
    }

    Setup setup()
    {
        Setup setup(newId(), instant());
        setup.gearing = someText();
        setup.notes = someText();
        return setup;
    }

    Car car()
    {
        // Leaving the list unset is a different input from an empty one, so the optional is passed
        // on as it is instead of being replaced by an empty list.
        std::optional<QList<Setup>> setups;
        if (flip())
            setups = QList<Setup> {setup(), setup()};
        // The photo's length is given explicitly because its first byte is zero; taken as a C
        // string it would end at once and be empty.
        return Car(someText(), someText(), someText(), std::nullopt,
                   flip() ? std::optional(QByteArray("\x00\xff\x10", 3)) : std::nullopt, setups);
    }

    Track track()
    {
        std::optional<TrackPlan> plan;
        // A plan has one piece and one contour of one point. A track without a plan is as
        // frequent, so both the absent and the present member are written.
        if (flip()) {
            plan = TrackPlan();
            plan->pieces.append(TrackPiece(TrackPieceKind(m_random.bounded(6))));
            plan->contours.append(QList<TrackPoint> {{someDouble(), someDouble()}});
            if (flip())
                plan->measuredCheckLaneMeters = someDouble();
        }
        // The length may be zero or negative here. Nothing in these races asks for a speed; the
        // length only has to come through unchanged.
        return Track(someText(), someDouble(), std::nullopt, plan);
    }

    Lap randomLap()
    {
        std::optional<QList<SectorSplit>> sectors;
        if (flip())
            sectors = QList<SectorSplit> {{1, someInt()}, {2, someInt()}};
        // Each optional argument is decided by its own flip, so laps with any mixture of present
        // and absent members turn up.
        return Lap(someInt(), someInt(), flip() ? std::optional(instant()) : std::nullopt,
                   flip() ? std::optional(newId()) : std::nullopt, flip() ? std::optional(someText()) : std::nullopt,
                   std::nullopt, sectors, flip() ? std::optional(newId()) : std::nullopt, flip());
    }

    RaceEntry entry()
    {
        // The channel lies between -1 and 8. The entry itself accepts this; the race constructor
        // is what drops channels outside 1 to 6.
        RaceEntry entry(m_random.bounded(-1, 9), Driver(newId(), someText(), someInt()),
                        flip() ? std::optional(car()) : std::nullopt);
        if (flip())
            entry.previousSetups = QList<Setup> {setup()};
        for (int i = m_random.bounded(5); i > 0; --i)
            entry.laps.append(randomLap());
        entry.fuel = maybeInt();
        entry.inPit = maybeBool();
        // Sensor 3 stands before -2, so a copy that sorted the sensors would no longer match the
        // written order.
        if (flip())
            entry.sectorTimestamps = SectorTimestamps {{3, someInt()}, {-2, someInt()}};
        entry.penaltyMillis = someInt();
        entry.finished = flip();
        entry.previousCrossing = maybeInt();
        entry.lapStartedAt = maybeInt();
        if (flip())
            entry.checkLaneSpeed = someDouble();
        return entry;
    }

    QRandomGenerator m_random;
};

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs before its
// namesake and supplies the rows; the test then runs once per row and reads the columns by name
// with QFETCH. Column names and types have to agree between the two.
class TestRaceRecords : public QObject {
    Q_OBJECT

private slots:
    void enumerations_data();
    void enumerations();

    void fullRaceWritesBackUnchanged();
    void readerDefaults();
    void readerIgnoresUnknownMembers();
    void readerRejects_data();
    void readerRejects();

    void targetClampedOnlyWhenBuilt_data();
    void targetClampedOnlyWhenBuilt();
    void channelsFilteredOnlyWhenBuilt_data();
    void channelsFilteredOnlyWhenBuilt();
    void entryConstructorTakesTheCar();
    void softwareFuel_data();
    void softwareFuel();

    void bluetoothTraceOnRequest();
    void sectorTimestampsKeepOrder();
    void sectorKeys_data();
    void sectorKeys();

    void copyEqualsJsonRoundTrip_data();
    void copyEqualsJsonRoundTrip();
    void randomRacesCopyLikeTheirJson();
    void copiesAreIndependent();
    void equalityFollowsJson();

    void derivedFigures_data();
    void derivedFigures();
    void lapListFollowsChanges();
    void lapListMatchesRecount();
};

// ---- enumerations -------------------------------------------------------------------

void TestRaceRecords::enumerations_data()
{
    // The phase travels as an int and is cast back in the test. A new phase needs a row here,
    // since nothing else checks its name and its label.
    QTest::addColumn<int>("phase");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");

    QTest::newRow("staging") << int(RacePhase::staging) << "staging"
                             << "Startaufstellung";
    QTest::newRow("running") << int(RacePhase::running) << "running"
                             << "Läuft";
    QTest::newRow("paused") << int(RacePhase::paused) << "paused"
                            << "Pausiert";
    QTest::newRow("finishing") << int(RacePhase::finishing) << "finishing"
                               << "Letzte Runde";
    QTest::newRow("finished") << int(RacePhase::finished) << "finished"
                              << "Beendet";
    QTest::newRow("cancelled") << int(RacePhase::cancelled) << "cancelled"
                               << "Abgebrochen";
}

void TestRaceRecords::enumerations()
{
    QFETCH(int, phase);
    QFETCH(QString, name);
    QFETCH(QString, label);
    const auto value = RacePhase(phase);
    QCOMPARE(QString::fromLatin1(nameOf(value)), name);
    QCOMPARE(korvelin::label(value), label);
    QCOMPARE(debugText(value), "RacePhase." + name);
    QString logged;
    // The temporary QDebug has written all its text once the statement ends. It puts a space after
    // the value, which is why the comparison below trims the text.
    QDebug(&logged) << value;
    QCOMPARE(logged.trimmed(), "RacePhase." + name);

    // The same phase read back from a stored race.
    Json json = parse(minimalRace);
    // The minimal race has a phase but no resumePhase, so the first assignment replaces a member
    // and the second adds one. Using the same name in both shows that both members accept the full
    // set of phases.
    json["phase"] = name.toStdString();
    json["resumePhase"] = name.toStdString();
    const Race race = Race::fromJson(json);
    QCOMPARE(race.phase, value);
    QCOMPARE(race.resumePhase, value);

    // The test runs once per phase; tying these checks to one phase keeps them from being repeated
    // for each of the others.
    if (value == RacePhase::staging) { // the other two enumerations, once
        QCOMPARE(debugText(RaceMode::practice), QStringLiteral("RaceMode.practice"));
        QCOMPARE(debugText(TimingSource::controlUnit), QStringLiteral("TimingSource.controlUnit"));
        QCOMPARE(QString::fromLatin1(nameOf(TimingSource::manual)), QStringLiteral("manual"));
        QCOMPARE(QString::fromLatin1(nameOf(RaceMode::timed)), QStringLiteral("timed"));
    }
}

// ---- reading and writing ---------------------------------------------------------------

void TestRaceRecords::fullRaceWritesBackUnchanged()
{
    const Json json = parse(fullRace);
    const Race race = Race::fromJson(json);
    // The trace has to be requested because fullRace contains one. Parsing the original and
    // writing it again removes its line breaks and indentation, so only members, order and values
    // are left to differ.
    QCOMPARE(text(race.toJson(true)), text(json));

    // Spot checks that the members landed in their fields.
    QCOMPARE(race.entries.size(), 2);
    const RaceEntry& anna = race.entries.at(0);
    QCOMPARE(anna.setup->gearing, QStringLiteral("9:27"));
    // Lists count from zero, so this is the split of segment 2 with its 2300 ms.
    QCOMPARE(anna.laps.at(0).sectors->at(1).millis, 2300);
    // Shows the offset between the two time counts: the stored 700000005.000001 seconds plus
    // 978,307,200 seconds gives the Instant. The last digit is one microsecond and must not be
    // lost in the conversion.
    QCOMPARE(anna.laps.at(0).recordedAt, Instant(microseconds(978'307'200'000'000 + 700'000'005'000'001)));
    // Sensor 3 comes first, as in the stored text; the timestamps are compared as an ordered
    // sequence, not as a sorted map.
    QCOMPARE(anna.sectorTimestamps, (SectorTimestamps {{3, 1800}, {2, 1000}}));
    QCOMPARE(anna.checkLaneSpeed, 12.5);
    QCOMPARE(race.departedEntries->at(0).channel, 7);
    QCOMPARE(race.ghostCars->at(0).photo, QByteArray("\xff\xd8\xff"));
    QCOMPARE(race.incidents.at(0).chaosBy, QStringLiteral("Anna"));
    QCOMPARE(race.resumePhase, RacePhase::finishing);
    QCOMPARE(race.pauseToken, uuid("1F1"));
    QCOMPARE(race.bluetoothTrace, QStringLiteral("12:00:00.000 -> ?\n12:00:00.045 <- ?:1234"));
}

void TestRaceRecords::readerDefaults()
{
    const Race race = Race::fromJson(parse(minimalRace));
    QVERIFY(race.incidents.isEmpty());
    QCOMPARE(race.accumulated, 0);
    QCOMPARE(race.resumePhase, RacePhase::running);
    // These members stay without a value instead of getting a default, unlike incidents,
    // accumulated and resumePhase above. That is why they are also missing from the text expected
    // below.
    QVERIFY(!race.departedEntries && !race.ghostCars && !race.ghost.crossings && !race.serverRoom
            && !race.bluetoothTrace && !race.activeSince && !race.pauseToken && !race.closingElapsed
            && !race.lastObservation);
    // The written form fills in the defaults and prints the numbers in their own types.
    QCOMPARE(text(race.toJson()),
             QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000000A2","name":"Training",)"
                            R"("track":{"id":"00000000-0000-4000-8000-0000000000B2","name":"T","meters":10.0},)"
                            R"("mode":"practice","target":5,"source":"simulation","entries":[],"phase":"staging",)"
                            R"("created":0.0,"revision":0,"incidents":[],"accumulated":0,"resumePhase":"running"})"));

    // The written entry gains an empty car name, an empty lap list, a penalty of 0 and finished as
    // false. Fuel, pit state and the other optional members stay out.
    QCOMPARE(readAndWrite("RaceEntry", parse(minimalEntry)),
             QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000000E4","channel":1,)"
                            R"("driver":{"id":"00000000-0000-4000-8000-0000000000D4","name":"Dora","color":1},)"
                            R"("carName":"","laps":[],"penaltyMillis":0,"finished":false})"));
    QCOMPARE(
        readAndWrite("Lap", parse(minimalLap)),
        QStringLiteral(R"({"id":"00000000-0000-4000-8000-0000000001A3","millis":5000,"elapsed":9000,"valid":true})"));
    QCOMPARE(readAndWrite("RaceIncident", parse(minimalIncident)),
             QStringLiteral(
                 R"({"id":"00000000-0000-4000-8000-0000000001C3","at":0.0,"message":"Frühstart","resolved":false})"));

    // Null reads like absent; integers accept doubles (truncated), reals accept integers.
    Json entry = parse(minimalEntry);
    entry["carName"] = nullptr;
    entry["laps"] = nullptr;
    // 79.9 tells cutting off from rounding, which would give 80.
    entry["fuel"] = 79.9;
    entry["checkLaneSpeed"] = 12;
    const RaceEntry read = RaceEntry::fromJson(entry);
    QCOMPARE(read.carName, QString());
    QCOMPARE(read.laps.size(), 0);
    QCOMPARE(read.fuel, 79);
    QCOMPARE(text(read.toJson()["checkLaneSpeed"]), QStringLiteral("12.0"));
}

void TestRaceRecords::readerIgnoresUnknownMembers()
{
    // One stranger is placed on each level: race, entry, lap, sector split and incident. They do
    // not disturb the read, but nothing keeps them either, so writing the race again drops them.
    Json json = parse(fullRace);
    json["weather"] = "Regen";
    json["entries"][0]["tyreWear"] = Json::array({1, 2});
    json["entries"][0]["laps"][0]["pitted"] = true;
    json["entries"][0]["laps"][0]["sectors"][0]["speed"] = 3.5;
    json["incidents"][0]["severity"] = nullptr;
    QCOMPARE(text(Race::fromJson(json).toJson(true)), text(parse(fullRace)));
}

void TestRaceRecords::readerRejects_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("value"); // JSON text; empty: the member is removed
    QTest::addColumn<QString>("error"); // "type" or the exact format-error text

    // The mistyped column is JSON text, so R"("20")" is the string "20" and shows that a number in
    // quotes is not taken for an integer. Each of the 21 members gives three rows, 63 in all. A
    // new required member belongs here and in the minimal text of its record.
    const struct {
        const char* record;
        const char* member;
        const char* mistyped;
    } requiredMembers[] = {
        {"Race", "id", "5"},
        {"Race", "name", "7"},
        {"Race", "track", R"("Küchenring")"},
        {"Race", "mode", "0"},
        {"Race", "target", R"("20")"},
        {"Race", "source", "true"},
        {"Race", "entries", "{}"},
        {"Race", "phase", "[]"},
        {"Race", "created", R"("gestern")"},
        {"Race", "revision", R"("1")"},
        {"RaceEntry", "id", "1"},
        {"RaceEntry", "channel", R"("1")"},
        {"RaceEntry", "driver", "[]"},
        {"Lap", "id", "{}"},
        {"Lap", "millis", R"("5000")"},
        {"Lap", "elapsed", "false"},
        {"SectorSplit", "segment", R"("1")"},
        {"SectorSplit", "millis", "[1200]"},
        {"RaceIncident", "id", "3"},
        {"RaceIncident", "at", R"("heute")"},
        {"RaceIncident", "message", "42"},
    };
    // An empty value stands for a removed member, "null" for a JSON null. Null reads like absent,
    // so for a required member both end in the same type error as a wrong type.
    for (const auto& row : requiredMembers) {
        QTest::addRow("%s.%s missing", row.record, row.member) << row.record << row.member << ""
                                                               << "type";
        QTest::addRow("%s.%s null", row.record, row.member) << row.record << row.member << "null"
                                                            << "type";
        QTest::addRow("%s.%s mistyped", row.record, row.member) << row.record << row.member << row.mistyped << "type";
    }

    // Optional members fail the read when they hold the wrong type.
    QTest::newRow("Race.incidents object") << "Race"
                                           << "incidents"
                                           << "{}"
                                           << "type";
    QTest::newRow("Race.ghostCars element") << "Race"
                                            << "ghostCars"
                                            << "[1]"
                                            << "type";
    QTest::newRow("Race.serverRoom number") << "Race"
                                            << "serverRoom"
                                            << "1"
                                            << "type";
    QTest::newRow("Race.accumulated text") << "Race"
                                           << "accumulated"
                                           << R"("0")"
                                           << "type";
    // This is the highest 64-bit signed value, 9223372036854775807, plus one. It has to be
    // refused, not wrapped round to a negative target.
    QTest::newRow("Race.target beyond int64") << "Race"
                                              << "target"
                                              << "9223372036854775808"
                                              << "type";
    // Doubles are accepted for integers and cut off, but only if the result fits; this one is far
    // beyond 64 bits.
    QTest::newRow("Race.target huge double") << "Race"
                                             << "target"
                                             << "1e300"
                                             << "type";
    // Removes the closing brace of the minimal entry, adds a lap whose time is text, and closes
    // lap, list, entry and entries again. The error has to pass from the lap through entry and
    // race to the caller.
    QTest::newRow("Race.lap deep inside")
        << "Race"
        << "entries"
        << QString("[" + minimalEntry.chopped(1)
                   + R"(,"laps":[{"id":"00000000-0000-4000-8000-000000000001","millis":"x","elapsed":1}]}])")
        << "type";
    QTest::newRow("RaceEntry.fuel text") << "RaceEntry"
                                         << "fuel"
                                         << R"("voll")"
                                         << "type";
    QTest::newRow("RaceEntry.inPit number") << "RaceEntry"
                                            << "inPit"
                                            << "0"
                                            << "type";
    QTest::newRow("RaceEntry.sectorTimestamps list") << "RaceEntry"
                                                     << "sectorTimestamps"
                                                     << "[1000]"
                                                     << "type";
    QTest::newRow("RaceEntry.checkLaneSpeed text") << "RaceEntry"
                                                   << "checkLaneSpeed"
                                                   << R"("12")"
                                                   << "type";
    QTest::newRow("Lap.valid text") << "Lap"
                                    << "valid"
                                    << R"("ja")"
                                    << "type";
    QTest::newRow("Lap.sectors object") << "Lap"
                                        << "sectors"
                                        << "{}"
                                        << "type";
    QTest::newRow("Lap.recordedAt text") << "Lap"
                                         << "recordedAt"
                                         << R"("jetzt")"
                                         << "type";
    QTest::newRow("RaceIncident.resolved number") << "RaceIncident"
                                                  << "resolved"
                                                  << "1"
                                                  << "type";

    // Unknown enumeration names.
    QTest::newRow("Race.mode unknown") << "Race"
                                       << "mode"
                                       << R"("endurance")"
                                       << "Unbekannter Wert für RaceMode: endurance";
    // Differs from the valid name controlUnit only in its first letter, so names are matched with
    // regard to case.
    QTest::newRow("Race.source unknown") << "Race"
                                         << "source"
                                         << R"("ControlUnit")"
                                         << "Unbekannter Wert für TimingSource: ControlUnit";
    QTest::newRow("Race.phase unknown") << "Race"
                                        << "phase"
                                        << R"("done")"
                                        << "Unbekannter Wert für RacePhase: done";
    // An empty name is not treated like an absent member, which would give the default "running".
    // The message therefore ends right after the colon and its space.
    QTest::newRow("Race.resumePhase unknown") << "Race"
                                              << "resumePhase"
                                              << R"("")"
                                              << "Unbekannter Wert für RacePhase: ";

    // Malformed ids, quoted unchanged.
    const struct {
        const char* record;
        const char* member;
    } idMembers[] = {
        {"Race", "id"},   {"Race", "pauseToken"}, {"RaceEntry", "id"},    {"RaceEntry", "carID"},    {"Lap", "id"},
        {"Lap", "carID"}, {"Lap", "setupID"},     {"RaceIncident", "id"}, {"RaceIncident", "entry"},
    };
    // Only the leading blank makes this id invalid. It is not trimmed, and the message repeats it,
    // hence the two spaces after the colon. Optional ids such as pauseToken and setupID are held
    // to the same form as required ones.
    for (const auto& row : idMembers)
        QTest::addRow("%s.%s malformed id", row.record, row.member)
            << row.record << row.member << R"(" 0f8fad5b-d9cb-469f-a165-70867728950e")"
            << "Ungültige UUID:  0f8fad5b-d9cb-469f-a165-70867728950e";
}

void TestRaceRecords::readerRejects()
{
    QFETCH(QString, record);
    QFETCH(QString, member);
    QFETCH(QString, value);
    QFETCH(QString, error);

    // The minimal texts serve as bases so that the one changed member is the only possible cause
    // of an error.
    static const QHash<QString, QString> bases {
        {"Race", minimalRace},         {"RaceEntry", minimalEntry},       {"Lap", minimalLap},
        {"SectorSplit", minimalSplit}, {"RaceIncident", minimalIncident},
    };
    Json json = parse(bases.value(record));
    // Without this check a base that had become unreadable would make the rows pass for the wrong
    // reason.
    QVERIFY(!readAndWrite(record, json).isEmpty()); // the base itself reads
    // Tests the column for being empty, not the JSON value: an empty JSON string arrives here as
    // two quotation marks and goes to the other branch.
    if (value.isEmpty())
        json.erase(member.toStdString());
    else
        json[member.toStdString()] = parse(value);

    try {
        readAndWrite(record, json);
        QFAIL("read without error");
    } catch (const JsonTypeError&) {
        // A type error counts only in rows that expect "type". In a row with a message text this
        // comparison fails, so the two kinds of error cannot stand in for each other.
        QCOMPARE(QStringLiteral("type"), error);
    } catch (const JsonFormatError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

// ---- constructor rules against stored races -----------------------------------------------

void TestRaceRecords::targetClampedOnlyWhenBuilt_data()
{
    // The target is the value passed in, built the one the constructor makes of it. The permitted
    // range is 1 to 359,999; the rows lie on both limits, just outside them and far away.
    QTest::addColumn<qint64>("target");
    QTest::addColumn<qint64>("built");

    QTest::newRow("zero") << qint64(0) << qint64(1);
    QTest::newRow("negative") << qint64(-5) << qint64(1);
    QTest::newRow("lowest") << qint64(1) << qint64(1);
    QTest::newRow("highest") << qint64(359'999) << qint64(359'999);
    QTest::newRow("above") << qint64(360'000) << qint64(359'999);
    QTest::newRow("int64 max") << std::numeric_limits<qint64>::max() << qint64(359'999);
}

void TestRaceRecords::targetClampedOnlyWhenBuilt()
{
    QFETCH(qint64, target);
    QFETCH(qint64, built);
    const Race race(QStringLiteral("R"), sampleTrack(), RaceMode::laps, target, TimingSource::simulation, {},
                    sampleCreated);
    QCOMPARE(race.target, built);

    // The written race already contains the clamped target, so the original is put back before
    // reading. With -5 the constructor gives 1, while the race read from JSON keeps -5.
    Json json = race.toJson();
    json["target"] = target;
    QCOMPARE(Race::fromJson(json).target, target);
}

void TestRaceRecords::channelsFilteredOnlyWhenBuilt_data()
{
    QTest::addColumn<QList<qint64>>("channels");
    QTest::addColumn<QList<int>>("kept"); // indexes of the given entries

    // The second 3 repeats a channel and 7 lies outside the range, so only index 0 is left.
    QTest::newRow("first of a channel wins") << QList<qint64> {3, 3, 7} << QList<int> {0};
    QTest::newRow("outside 1..6") << QList<qint64> {0, -1, 8, 99, 6} << QList<int> {4};
    QTest::newRow("all six") << QList<qint64> {6, 5, 4, 3, 2, 1} << QList<int> {0, 1, 2, 3, 4, 5};
    // Dropping the two repeats must not disturb the order of the others: indexes 0, 1 and 4
    // remain, with channels 1, 2 and 3.
    QTest::newRow("repeats later") << QList<qint64> {1, 2, 1, 2, 3} << QList<int> {0, 1, 4};
    // The large values must be judged in full. Cut to its lowest five bits 33 would look like
    // channel 1, and the 64-bit maximum cut to 32 bits would be -1.
    QTest::newRow("huge") << QList<qint64> {std::numeric_limits<qint64>::max(), 64, 33, 2} << QList<int> {3};
}

void TestRaceRecords::channelsFilteredOnlyWhenBuilt()
{
    QFETCH(QList<qint64>, channels);
    QFETCH(QList<int>, kept);
    QList<RaceEntry> entries;
    // Each entry gets an id of its own. The comparisons below rely on that, since entries on the
    // same channel could not be told apart by channel.
    for (qint64 channel : channels)
        entries.append(RaceEntry(channel, Driver(newId(), QStringLiteral("D"), 0)));

    const Race race(QStringLiteral("R"), sampleTrack(), RaceMode::laps, 10, TimingSource::controlUnit, entries,
                    sampleCreated);
    QCOMPARE(race.entries.size(), kept.size());
    for (qsizetype i = 0; i < kept.size(); ++i)
        QCOMPARE(race.entries.at(i).id, entries.at(kept.at(i)).id);

    // Stored races keep every entry, in order.
    Json json = race.toJson();
    // The race holds only the filtered entries, so the complete list is written over them before
    // reading.
    json["entries"] = toJsonList(entries);
    const Race stored = Race::fromJson(json);
    QCOMPARE(stored.entries.size(), entries.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QCOMPARE(stored.entries.at(i).id, entries.at(i).id);
        QCOMPARE(stored.entries.at(i).channel, channels.at(i));
    }
}

void TestRaceRecords::entryConstructorTakesTheCar()
{
    // The current setup is both the last in the car's list and the later one by date. The entry is
    // expected to take this one along with the car's name and id.
    Setup older(uuid("5E1"), Instant(seconds(1)));
    Setup current(uuid("5E2"), Instant(seconds(2)));
    current.gearing = QStringLiteral("9:27");
    const Car car(QStringLiteral("Ferrari 512"), QStringLiteral("30371"), QStringLiteral("1:32"), uuid("CA1"),
                  std::nullopt, QList<Setup> {older, current});
    const Driver anna(uuid("D1"), QStringLiteral("Anna"), 2);

    // The entry does not check its channel. The limits of 1 to 6 apply only when the entry is
    // handed to the constructor of a race.
    const RaceEntry withCar(9, anna, car);
    QCOMPARE(withCar.channel, 9); // any channel
    QCOMPARE(withCar.carName, car.designation);
    QCOMPARE(withCar.carID, car.id);
    QVERIFY(withCar.setup.has_value());
    QCOMPARE(*withCar.setup, current);
    QVERIFY(isUuid(withCar.id));
    QCOMPARE(withCar.penaltyMillis, 0);
    QVERIFY(!withCar.finished && withCar.laps.isEmpty() && !withCar.fuel);

    // The list of setups is given but empty, so there is nothing for the entry to take over and
    // its setup stays without a value.
    const Car bare(QStringLiteral("Leer"), QString(), QString(), std::nullopt, std::nullopt, QList<Setup> {});
    const RaceEntry withoutSetups(1, anna, bare, uuid("E1"));
    QCOMPARE(withoutSetups.id, uuid("E1"));
    QVERIFY(!withoutSetups.setup);

    const RaceEntry withoutCar(1, anna);
    QCOMPARE(withoutCar.carName, QString());
    QVERIFY(!withoutCar.carID && !withoutCar.setup);
}

void TestRaceRecords::softwareFuel_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<QString>("softwareFuel"); // JSON text
    QTest::addColumn<bool>("cleared");

    // The fuel is cleared in the four phases in which a race is still open. Finished and cancelled
    // races keep their stored fuel, and so does each race whose softwareFuel is anything but the
    // JSON value true.
    QTest::newRow("running, true") << "running"
                                   << "true" << true;
    QTest::newRow("staging, true") << "staging"
                                   << "true" << true;
    QTest::newRow("paused, true") << "paused"
                                  << "true" << true;
    QTest::newRow("finishing, true") << "finishing"
                                     << "true" << true;
    QTest::newRow("finished, true") << "finished"
                                    << "true" << false;
    QTest::newRow("cancelled, true") << "cancelled"
                                     << "true" << false;
    QTest::newRow("running, false") << "running"
                                    << "false" << false;
    QTest::newRow("running, 1") << "running"
                                << "1" << false;
    QTest::newRow("running, text") << "running"
                                   << R"("true")" << false;
    QTest::newRow("running, null") << "running"
                                   << "null" << false;
}

void TestRaceRecords::softwareFuel()
{
    QFETCH(QString, phase);
    QFETCH(QString, softwareFuel);
    QFETCH(bool, cleared);

    Json json = parse(fullRace);
    json["phase"] = phase.toStdString();
    json["softwareFuel"] = parse(softwareFuel);
    // The second entry has no fuel in fullRace. It gets 40 here to show that the rule reaches each
    // entry and not just the first.
    json["entries"][1]["fuel"] = 40;
    const Race race = Race::fromJson(json);
    QCOMPARE(race.entries.at(0).fuel, cleared ? std::nullopt : std::optional<std::int64_t>(80));
    QCOMPARE(race.entries.at(1).fuel, cleared ? std::nullopt : std::optional<std::int64_t>(40));
    QCOMPARE(race.departedEntries->at(0).fuel, 0); // only the entries of the race proper
    // The marker acts while reading and is not kept, so a race that is written and read again is
    // not cleared a second time.
    QVERIFY(!race.toJson().contains("softwareFuel"));
}

// ---- trace and sector timestamps ---------------------------------------------------------

void TestRaceRecords::bluetoothTraceOnRequest()
{
    Race race(QStringLiteral("R"), sampleTrack(), RaceMode::timed, 60, TimingSource::controlUnit, {}, sampleCreated);
    race.bluetoothTrace = QStringLiteral("-> ?\n<- 0123");

    // The trace is set, yet toJson() without an argument leaves it out. Code that needs it in the
    // stored form has to pass true.
    const Json plain = race.toJson();
    QVERIFY(!plain.contains("bluetoothTrace"));
    const Json traced = race.toJson(true);
    // One step back from the end gives the last member: the trace is written after all the others.
    QCOMPARE(QString::fromStdString((--traced.end()).key()), QStringLiteral("bluetoothTrace"));
    QCOMPARE(text(traced.back()), QStringLiteral(R"("-> ?\n<- 0123")"));

    // A copy keeps the trace without being asked, whereas a trip through JSON keeps it only if it
    // was written with the flag.
    QCOMPARE(race.copy().bluetoothTrace, race.bluetoothTrace);
    QCOMPARE(Race::fromJson(traced).bluetoothTrace, race.bluetoothTrace);
    QVERIFY(!Race::fromJson(plain).bluetoothTrace);

    Race other = race.copy();
    other.bluetoothTrace = QStringLiteral("anders");
    // The trace takes no part in comparing, whether it differs or is missing. Tests that care
    // about it therefore compare the texts from toJson(true).
    QVERIFY(other == race);
    other.bluetoothTrace.reset();
    QVERIFY(other == race);
}

void TestRaceRecords::sectorTimestampsKeepOrder()
{
    RaceEntry entry = entryOn(2, "E1");
    entry.sectorTimestamps = SectorTimestamps {{2, 1000}, {3, 1800}};
    QCOMPARE(text(entry.toJson()["sectorTimestamps"]), QStringLiteral(R"({"2":1000,"3":1800})"));
    QCOMPARE(RaceEntry::fromJson(entry.toJson()).sectorTimestamps, entry.sectorTimestamps);

    // The same two sensors in the opposite order. The written members have to follow the list, so
    // neither direction may be sorted.
    entry.sectorTimestamps = SectorTimestamps {{3, 1800}, {2, 1000}};
    QCOMPARE(text(entry.toJson()["sectorTimestamps"]), QStringLiteral(R"({"3":1800,"2":1000})"));
    QCOMPARE(RaceEntry::fromJson(entry.toJson()).sectorTimestamps, entry.sectorTimestamps);

    // An empty list is still a value: it is written as {} and comes back as an empty list, not as
    // a missing member.
    entry.sectorTimestamps = SectorTimestamps {};
    QCOMPARE(text(entry.toJson()["sectorTimestamps"]), QStringLiteral("{}"));
    QCOMPARE(RaceEntry::fromJson(entry.toJson()).sectorTimestamps, SectorTimestamps {});
}

void TestRaceRecords::sectorKeys_data()
{
    QTest::addColumn<QString>("timestamps"); // JSON object text
    QTest::addColumn<QString>("error");      // empty: reads; "type"; else the format error
    QTest::addColumn<SectorTimestamps>("expected");

    QTest::newRow("sensors") << R"({"2":1000,"3":1800.9})"
                             << "" << SectorTimestamps {{2, 1000}, {3, 1800}};
    QTest::newRow("negative sensor") << R"({"-4":5})"
                                     << "" << SectorTimestamps {{-4, 5}};
    // "2" and "02" name the same sensor. The later value 1100 replaces 1000, but the sensor keeps
    // its first place, ahead of 3.
    QTest::newRow("same sensor twice") << R"({"2":1000,"3":1800,"02":1100})"
                                       << "" << SectorTimestamps {{2, 1100}, {3, 1800}};
    QTest::newRow("letters") << R"({"zwei":1000})"
                             << "Sensornummer ist keine Dezimalzahl: zwei" << SectorTimestamps {};
    QTest::newRow("empty") << R"({"":1000})"
                           << "Sensornummer ist keine Dezimalzahl: " << SectorTimestamps {};
    QTest::newRow("fraction") << R"({"2.0":1000})"
                              << "Sensornummer ist keine Dezimalzahl: 2.0" << SectorTimestamps {};
    // Neither blanks nor a plus sign are skipped, although many number readers would accept them.
    // A minus sign is allowed, as the row with sensor -4 shows.
    QTest::newRow("blank") << R"({" 2":1000})"
                           << "Sensornummer ist keine Dezimalzahl:  2" << SectorTimestamps {};
    QTest::newRow("plus") << R"({"+2":1000})"
                          << "Sensornummer ist keine Dezimalzahl: +2" << SectorTimestamps {};
    QTest::newRow("hex") << R"({"0x2":1000})"
                         << "Sensornummer ist keine Dezimalzahl: 0x2" << SectorTimestamps {};
    // The key consists of digits only, so its form is fine; it fails because the number does not
    // fit into 64 bits. That is reported as a type error, not as a format error.
    QTest::newRow("too large") << R"({"99999999999999999999":1000})"
                               << "type" << SectorTimestamps {};
    QTest::newRow("text value") << R"({"2":"1000"})"
                                << "type" << SectorTimestamps {};
    QTest::newRow("value beyond int64") << R"({"2":1e19})"
                                        << "type" << SectorTimestamps {};
}

void TestRaceRecords::sectorKeys()
{
    QFETCH(QString, timestamps);
    QFETCH(QString, error);
    QFETCH(SectorTimestamps, expected);

    Json json = parse(minimalEntry);
    json["sectorTimestamps"] = parse(timestamps);
    try {
        const RaceEntry entry = RaceEntry::fromJson(json);
        // Reached only if the read did not throw. In the rows with an error it makes the test
        // fail, so their empty expected lists are never compared.
        QVERIFY2(error.isEmpty(), "read without error");
        QCOMPARE(entry.sectorTimestamps, expected);
    } catch (const JsonTypeError&) {
        QCOMPARE(QStringLiteral("type"), error);
    } catch (const JsonFormatError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

// ---- copies and equality ----------------------------------------------------------------

void TestRaceRecords::copyEqualsJsonRoundTrip_data()
{
    QTest::addColumn<QString>("json");

    QTest::newRow("every member") << fullRace;
    QTest::newRow("defaults") << minimalRace;

    // Stored forms that the reader normalises.
    Json json = parse(fullRace);
    // Changes the parsed text member by member. The race is read from this form once; copy and
    // round trip both start from that race, so what the reader changes is the same for both.
    json["id"] = "00000000-0000-4000-8000-0000000000a1"; // lower case
    json["target"] = 3.9;                                // a double
    // "03" and "3" are one sensor, for which the later 2 wins, and "-0" is sensor 0. After
    // reading, two timestamps are left: sensor 3 with 2 and sensor 0 with 3.
    json["entries"][0]["sectorTimestamps"] = parse(R"({"03":1,"3":2,"-0":3})");
    json["entries"][0]["checkLaneSpeed"] = -0.0;
    json["entries"][0]["laps"][0]["sectors"] = Json::array();
    json["track"]["meters"] = -3;
    json["ghostCars"][0].erase("setups"); // gets a fresh setup
    json["softwareFuel"] = true;
    // With the offset of 978,307,200 seconds this is about 8.501e18 microseconds, still below the
    // 64-bit limit of about 9.223e18.
    json["created"] = 8.5e12; // far future
    // Carries 49 nanoseconds beyond a whole microsecond, finer than the microsecond steps in which
    // the other instants here are given.
    json["activeSince"] = -7.000000049;
    QTest::newRow("normalised") << text(json);
}

void TestRaceRecords::copyEqualsJsonRoundTrip()
{
    QFETCH(QString, json);
    const Race race = Race::fromJson(parse(json));
    const Race copy = race.copy();
    // The texts are compared in addition to the operator below, because equality ignores the trace
    // and would miss a copy that lost it.
    QCOMPARE(text(copy.toJson(true)), roundTripText(race));
    QVERIFY(copy == race);
    QCOMPARE(qHash(copy), qHash(race));
    // Entries have a copy() of their own, which can be used without the race, so it is checked
    // separately.
    for (const RaceEntry& entry : race.entries)
        QCOMPARE(text(entry.copy().toJson()), text(RaceEntry::fromJson(entry.toJson()).toJson()));
}

void TestRaceRecords::randomRacesCopyLikeTheirJson()
{
    RandomRaces random(20240611);
    for (int i = 0; i < 300; ++i) {
        const Race race = random.race();
        const QString copied = text(race.copy().toJson(true));
        const QString roundTrip = roundTripText(race);
        // Compared by hand so that the message can give the race's index, with which it can be
        // drawn again. The two texts are filled in by one call of arg(), so a percent sign with a
        // digit in the first is not taken for a place to fill.
        if (copied != roundTrip)
            QFAIL(qPrintable(QStringLiteral("race %1 differs:\n%2\n%3").arg(i).arg(copied, roundTrip)));
    }
}

void TestRaceRecords::copiesAreIndependent()
{
    Race race = Race::fromJson(parse(fullRace));
    const QString before = text(race.toJson(true));
    Race copy = race.copy();
    // In the copy this leaves the new lap of 4000 ms as the only valid one. The original keeps its
    // valid lap of 5000 ms next to the invalid one of 7000 ms. Both count one lap, so it is the
    // best time that tells them apart.
    copy.entries[0].laps.setValid(0, false);
    copy.entries[0].laps.append(lap(4000));
    copy.entries[1].fuel = 5;
    copy.track.name = QStringLiteral("anders");
    copy.incidents.clear();
    QCOMPARE(text(race.toJson(true)), before);
    QCOMPARE(race.entries.at(0).count(), 1);
    QCOMPARE(race.entries.at(0).best(), 5000);
    QCOMPARE(copy.entries.at(0).count(), 1);
    QCOMPARE(copy.entries.at(0).best(), 4000);
}

void TestRaceRecords::equalityFollowsJson()
{
    const Race race = Race::fromJson(parse(fullRace));
    Race other = Race::fromJson(parse(fullRace));
    QVERIFY(race == other);
    QCOMPARE(qHash(race), qHash(other));
    // The second lap is stored as invalid, so a change of this one flag must make the races
    // unequal.
    other.entries[0].laps.setValid(1, true);
    QVERIFY(race != other);
    other = race.copy();
    // Reals are compared by their exact written value, without a tolerance.
    other.entries[0].checkLaneSpeed = 12.5000001;
    QVERIFY(race != other);

    // The smaller records compare by their JSON too.
    const RaceEntry& entry = race.entries.at(0);
    QVERIFY(entry == RaceEntry::fromJson(entry.toJson()));
    RaceEntry moved = entry;
    moved.penaltyMillis += 1;
    QVERIFY(entry != moved);

    const Lap& first = entry.laps.at(0);
    QVERIFY(first == Lap::fromJson(first.toJson()));
    Lap renamed = first;
    renamed.carName.reset();
    QVERIFY(first != renamed);
    QVERIFY(lap(5000) != lap(5000)); // fresh ids

    QVERIFY((SectorSplit {1, 1200}) == (SectorSplit {1, 1200}));
    QVERIFY((SectorSplit {1, 1200}) != (SectorSplit {2, 1200}));

    const RaceIncident& incident = race.incidents.at(0);
    QVERIFY(incident == RaceIncident::fromJson(incident.toJson()));
    RaceIncident resolved = race.incidents.at(1);
    resolved.resolved = true;
    QVERIFY(resolved != race.incidents.at(1));
}

// ---- derived figures ----------------------------------------------------------------------

void TestRaceRecords::derivedFigures_data()
{
    // The lists millis and valid describe the same laps and must have the same length, because the
    // test reads both by one index.
    QTest::addColumn<QList<qint64>>("millis");
    QTest::addColumn<QList<bool>>("valid");
    QTest::addColumn<double>("meters");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("last");  // none: no value
    QTest::addColumn<qint64>("best");  // none: no value
    QTest::addColumn<double>("speed"); // -1: no value

    QTest::newRow("no laps") << QList<qint64> {} << QList<bool> {} << 18.6 << qint64(0) << none << none << -1.0;
    QTest::newRow("only invalid laps") << QList<qint64> {4000, 5000} << QList<bool> {false, false} << 18.6 << qint64(0)
                                       << none << none << -1.0;
    // The two laps take 12,000 ms together, 6 s on average. 18.6 m in 6 s are 3.1 m/s, times 3.6
    // gives 11.16 km/h.
    QTest::newRow("two valid laps") << QList<qint64> {5000, 7000} << QList<bool> {true, true} << 18.6 << qint64(2)
                                    << qint64(7000) << qint64(5000) << 11.16;
    // The invalid laps include the fastest of all and the last one. The figures have to equal
    // those of the row above, so these laps count neither for best and last nor for the speed.
    QTest::newRow("invalid laps take no part")
        << QList<qint64> {3000, 5000, 1000, 7000, 2000} << QList<bool> {false, true, false, true, false} << 18.6
        << qint64(2) << qint64(7000) << qint64(5000) << 11.16;
    QTest::newRow("no length") << QList<qint64> {5000} << QList<bool> {true} << 0.0 << qint64(1) << qint64(5000)
                               << qint64(5000) << -1.0;
    QTest::newRow("negative length") << QList<qint64> {5000} << QList<bool> {true} << -2.0 << qint64(1) << qint64(5000)
                                     << qint64(5000) << -1.0;
    // The times add up to -2000 ms, which gives no speed. The negative lap still counts and is the
    // best one, as best is simply the smallest valid time.
    QTest::newRow("time not positive") << QList<qint64> {-5000, 3000} << QList<bool> {true, true} << 18.6 << qint64(2)
                                       << qint64(3000) << qint64(-5000) << -1.0;
    // A total of zero would mean dividing by zero, so no speed is given, while last and best are
    // present and 0.
    QTest::newRow("time zero") << QList<qint64> {0} << QList<bool> {true} << 18.6 << qint64(1) << qint64(0) << qint64(0)
                               << -1.0;
}

void TestRaceRecords::derivedFigures()
{
    QFETCH(QList<qint64>, millis);
    QFETCH(QList<bool>, valid);
    QFETCH(double, meters);
    QFETCH(qint64, count);
    QFETCH(qint64, last);
    QFETCH(qint64, best);
    QFETCH(double, speed);

    RaceEntry entry = entryOn(1, "E1");
    for (qsizetype i = 0; i < millis.size(); ++i)
        entry.laps.append(lap(millis.at(i), valid.at(i)));
    // The same figures whether the laps were appended or read.
    for (const RaceEntry& e : {entry, RaceEntry::fromJson(entry.toJson())}) {
        QCOMPARE(e.count(), count);
        QCOMPARE(e.validLaps().size(), count);
        for (const Lap& l : e.validLaps())
            QVERIFY(l.valid);
        QCOMPARE(e.last(), last == none ? std::nullopt : std::optional<std::int64_t>(last));
        QCOMPARE(e.best(), best == none ? std::nullopt : std::optional<std::int64_t>(best));
        const auto average = e.averageSpeed(meters);
        QCOMPARE(average.has_value(), speed >= 0);
        // QCOMPARE allows doubles a tiny relative difference, so 11.16 need not be met to the last
        // bit.
        if (average)
            QCOMPARE(*average, speed);
    }
}

void TestRaceRecords::lapListFollowsChanges()
{
    // Sets up the figures to follow: 5000 + 4000 + 6000 = 15,000 from three valid laps. The fourth
    // lap is the fastest but invalid and changes nothing yet.
    LapList laps;
    laps.append(lap(5000));
    laps.append(lap(4000));
    laps.append(lap(6000));
    laps.append(lap(3000, false));
    QCOMPARE(laps.validCount(), 3);
    QCOMPARE(laps.validMillisSum(), 15000);
    QCOMPARE(laps.bestValidMillis(), 4000);
    QCOMPARE(laps.lastValid()->millis, 6000);

    // Taking away the best lap forces a search for the next best: 5000 of the remaining 5000 and
    // 6000, with a sum of 11,000.
    laps.setValid(1, false); // the best lap
    QCOMPARE(laps.validCount(), 2);
    QCOMPARE(laps.validMillisSum(), 11000);
    QCOMPARE(laps.bestValidMillis(), 5000);
    QCOMPARE(laps.lastValid()->millis, 6000);

    // The last valid lap now has to be looked for further back, past two invalid ones, and is the
    // first in the list.
    laps.setValid(2, false); // the last valid lap
    QCOMPARE(laps.bestValidMillis(), 5000);
    QCOMPARE(laps.lastValid()->millis, 5000);

    laps.setValid(3, true);
    QCOMPARE(laps.bestValidMillis(), 3000);
    // Compares addresses: lastValid() points to the lap inside the list and not to a copy.
    QCOMPARE(laps.lastValid(), &laps.at(3));

    // Replacing a lap by one with the same time and validity must leave the count at 2; adding the
    // new lap without taking out the old one would give 3.
    Lap renamed = laps.at(0);
    renamed.carName = QStringLiteral("Porsche 917");
    laps.replace(0, renamed);
    QCOMPARE(laps.validCount(), 2);
    QCOMPARE(laps.at(0).carName, QStringLiteral("Porsche 917"));
    // Replaces the best lap of 3000 by a slower one. The best goes back to 5000, and the sum is
    // 5000 + 8000 = 13,000.
    laps.replace(3, lap(8000));
    QCOMPARE(laps.bestValidMillis(), 5000);
    QCOMPARE(laps.validMillisSum(), 13000);

    // Four laps have the indexes 0 to 3, so 4 is the first one past the end. A negative index is
    // refused with the same exception.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, laps.at(4));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, laps.setValid(-1, true));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, laps.replace(4, lap(1)));

    laps.clear();
    QVERIFY(laps.isEmpty());
    QCOMPARE(laps.validCount(), 0);
    QCOMPARE(laps.validMillisSum(), 0);
    QVERIFY(!laps.bestValidMillis() && !laps.lastValid());
}

void TestRaceRecords::lapListMatchesRecount()
{
    // A fixed seed repeats the same sequence of changes and times in each run.
    QRandomGenerator random(7);
    LapList laps;
    for (int step = 0; step < 3000; ++step) {
        const auto choice = random.bounded(10);
        // Four out of five times lie between 3000 and 3009, so many laps share the best time. If
        // one of them becomes invalid, the best must stay as long as another has the same time.
        // The rest are any 64-bit values, negative ones included.
        const std::int64_t millis =
            random.bounded(5) == 0 ? std::int64_t(random.generate64()) : random.bounded(3000, 3010);
        // Half of the steps append, three in ten change validity and one in ten replaces a lap.
        // The last tenth clears the list only once in 50 times, so that it can grow long, and
        // otherwise changes nothing. An empty list always gets a lap first, as the other steps
        // need an index to pick.
        if (choice < 5 || laps.isEmpty())
            laps.append(lap(millis, random.bounded(4) != 0));
        else if (choice < 8)
            laps.setValid(random.bounded(laps.size()), random.bounded(2) == 1);
        else if (choice < 9)
            laps.replace(random.bounded(laps.size()), lap(millis, random.bounded(2) == 1));
        else if (random.bounded(50) == 0)
            laps.clear();

        // A recount from scratch gives the same figures.
        const LapList recount(laps.list());
        // The figures are compared after each step, so a failure appears at the change that caused
        // it and not only at the end.
        QCOMPARE(laps.validCount(), recount.validCount());
        QCOMPARE(laps.validMillisSum(), recount.validMillisSum());
        QCOMPARE(laps.bestValidMillis(), recount.bestValidMillis());
        // The two lists hold separate laps at different addresses, so the ids are compared. An
        // empty text stands for "no valid lap" on either side.
        QCOMPARE(laps.lastValid() ? laps.lastValid()->id : QString(),
                 recount.lastValid() ? recount.lastValid()->id : QString());
    }
}

// Supplies main() with a QCoreApplication, so no display is needed. The include after it brings in
// the code moc generates for the Q_OBJECT class defined here; without it the program would not
// link.
QTEST_GUILESS_MAIN(TestRaceRecords)
#include "tst_race_records.moc"
