/*
 * Reads Library documents from JSON, writes them back and checks that nothing is lost and that
 * faulty input makes the whole read fail. One large document passes through parseJson,
 * Library::fromJson and Library::toJson and is compared with itself; small ones cover absent
 * members, the two ordered id sets and wrongly typed members. The last test fills a Library in
 * memory to see which archived races it shows. The tests share only constants and free helpers, so
 * none depends on another having run.
 */
#include "services/race_store/library.h"

#include <QTest>

using namespace korvelin;

namespace {

QString text(const Json& json)
{
    return QString::fromStdString(encodeJson(json));
}

Json parse(const QString& json)
{
    return parseJson(json.toStdString());
}

// Pads the tail with zeros to the 12 digits of a UUID's last group: "A1" becomes ten zeros and A1.
// The tail may have at most 12 characters, and its letter case is kept.
QString uuid(const char* tail)
{
    const QString end = QString::fromLatin1(tail);
    return QStringLiteral("00000000-0000-4000-8000-") + QString(12 - end.size(), QChar('0')) + end;
}

// A document with every record kind, optional members present and absent, written in
// the writers' member order.
const QString document = QStringLiteral(R"json({
"drivers":[{"id":"00000000-0000-4000-8000-0000000000D1","name":"Anna","color":2},
           {"id":"00000000-0000-4000-8000-0000000000D2","name":"Ben","color":0}],
"cars":[
 {"id":"00000000-0000-4000-8000-000000000CA1","designation":"Ferrari 512","article":"30371","scale":"1:32","photo":"/9j/2w==",
  "setups":[{"id":"00000000-0000-4000-8000-0000000005E1","createdAt":699999999.5,"motor":"","gearing":"","frontTires":"","rearTires":"","bearings":"","chassis":"","magnets":"","ballast":"","decoder":"","guide":"","notes":"trocken"},
            {"id":"00000000-0000-4000-8000-0000000005E2","createdAt":700000000.25,"motor":"Evo","gearing":"9:27","frontTires":"a","rearTires":"b","bearings":"c","chassis":"d","magnets":"e","ballast":"f","decoder":"g","guide":"h","notes":"i"}]},
 {"id":"00000000-0000-4000-8000-000000000CA2","designation":"Porsche 917","article":"","scale":"","setups":[]}],
"tracks":[
 {"id":"00000000-0000-4000-8000-0000000000B1","name":"Küchenring","meters":18.6,
  "plan":{"pieces":[{"id":"00000000-0000-4000-8000-0000000000C1","kind":"straight","size":0.345,"degrees":0,"article":"20030371"},
                    {"id":"00000000-0000-4000-8000-0000000000C2","kind":"curve","size":0.3,"degrees":-60,"article":""}],
          "measuredCheckLaneMeters":4.2,"image":"AAEC","contours":[[{"x":1.5,"y":-2.0},{"x":0.0,"y":3.25}]]}},
 {"id":"00000000-0000-4000-8000-0000000000B2","name":"Dachboden","meters":0.0}],
"archive":[
 {"id":"00000000-0000-4000-8000-0000000000A1","name":"Großer Preis",
  "track":{"id":"00000000-0000-4000-8000-0000000000B2","name":"Dachboden","meters":0.0,"plan":{"pieces":[],"contours":[]}},
  "mode":"laps","target":20,"source":"controlUnit",
  "entries":[
   {"id":"00000000-0000-4000-8000-0000000000E1","channel":1,
    "driver":{"id":"00000000-0000-4000-8000-0000000000D1","name":"Anna","color":2},
    "carName":"Ferrari 512","carID":"00000000-0000-4000-8000-000000000CA1",
    "setup":{"id":"00000000-0000-4000-8000-0000000005E2","createdAt":700000000.25,"motor":"Evo","gearing":"9:27","frontTires":"a","rearTires":"b","bearings":"c","chassis":"d","magnets":"e","ballast":"f","decoder":"g","guide":"h","notes":"i"},
    "previousSetups":[{"id":"00000000-0000-4000-8000-0000000005E1","createdAt":699999999.5,"motor":"","gearing":"","frontTires":"","rearTires":"","bearings":"","chassis":"","magnets":"","ballast":"","decoder":"","guide":"","notes":"trocken"}],
    "laps":[{"id":"00000000-0000-4000-8000-0000000001A1","millis":5000,"elapsed":5000,"valid":true,
             "sectors":[{"segment":1,"millis":1200},{"segment":2,"millis":3800}],
             "carID":"00000000-0000-4000-8000-000000000CA1","carName":"Ferrari 512",
             "setupID":"00000000-0000-4000-8000-0000000005E1","recordedAt":700000005.000001},
            {"id":"00000000-0000-4000-8000-0000000001A2","millis":7000,"elapsed":12000,"valid":false}],
    "fuel":80,"inPit":false,"sectorTimestamps":{"2":1000,"3":1800},"penaltyMillis":5000,
    "finished":true,"checkLaneSpeed":12.5,"previousCrossing":98000,"lapStartedAt":12000}],
  "departedEntries":[
   {"id":"00000000-0000-4000-8000-0000000000E3","channel":7,
    "driver":{"id":"00000000-0000-4000-8000-0000000000D2","name":"Ben","color":0},
    "carName":"","laps":[],"penaltyMillis":0,"finished":false}],
  "ghostCars":[{"id":"00000000-0000-4000-8000-000000000CA2","designation":"Porsche 917","article":"","scale":"","setups":[]}],
  "ghostCrossings":7,"lastGhostTimestamp":123456,"ghostLapCount":5,"ghostLastLap":4100,"ghostBestLap":3900,
  "qualifyingDuration":300,"serverRoom":true,"serverPublic":false,"serverHost":"host-account","registeredTrack":true,
  "phase":"finished","created":700000000.5,"revision":42,
  "incidents":[
   {"id":"00000000-0000-4000-8000-0000000001C1","entry":"00000000-0000-4000-8000-0000000000E1","at":700000100.25,"message":"Abflug in Kurve 3","resolved":true,"chaosBy":"Anna"},
   {"id":"00000000-0000-4000-8000-0000000001C2","at":700000200.0,"message":"Kette","resolved":false}],
  "accumulated":61000,"activeSince":700000300.000001,"pauseToken":"00000000-0000-4000-8000-0000000001F1",
  "closingElapsed":60000,"resumePhase":"finishing","lastObservation":700000301.75,
  "bluetoothTrace":"12:00:00.000 -> ?\n12:00:00.045 <- ?:1234"},
 {"id":"00000000-0000-4000-8000-0000000000A2","name":"Training",
  "track":{"id":"00000000-0000-4000-8000-0000000000B3","name":"T","meters":10.0},
  "mode":"practice","target":5,"source":"simulation","entries":[],"phase":"cancelled",
  "created":0.0,"revision":0,"incidents":[],"accumulated":0,"resumePhase":"running"}],
"hiddenRaces":["00000000-0000-4000-8000-0000000000A2"],
"excludedBestLaps":["00000000-0000-4000-8000-0000000001A1","00000000-0000-4000-8000-0000000001A9"],
"current":
 {"id":"00000000-0000-4000-8000-0000000000A3","name":"Abendrennen",
  "track":{"id":"00000000-0000-4000-8000-0000000000B1","name":"Küchenring","meters":18.6},
  "mode":"timed","target":600,"source":"simulation",
  "entries":[
   {"id":"00000000-0000-4000-8000-0000000000E4","channel":2,
    "driver":{"id":"00000000-0000-4000-8000-0000000000D2","name":"Ben","color":0},
    "carName":"","laps":[{"id":"00000000-0000-4000-8000-0000000001A3","millis":6100,"elapsed":6100,"valid":true,"recordedAt":700001000.5}],
    "fuel":92,"penaltyMillis":0,"finished":false,"previousCrossing":6100,"lapStartedAt":6100}],
  "phase":"running","created":700000900.0,"revision":3,"incidents":[],"accumulated":0,
  "activeSince":700000994.4,"resumePhase":"running","lastObservation":700001000.5,
  "bluetoothTrace":""},
"preferenceBackup":{"version":12,"preferences":{
  "drivers":[{"id":"00000000-0000-4000-8000-0000000000D1","name":"Anna","color":2}],
  "tracks":[{"id":"00000000-0000-4000-8000-0000000000B2","name":"Dachboden","meters":0.0}]}}
})json");

Race archivedRace(const char* idTail)
{
    Race race(QStringLiteral("Rennen"), Track(QStringLiteral("T"), 10), RaceMode::laps, 10, TimingSource::simulation,
              {}, Instant(std::chrono::seconds(800'000'000)), uuid(idTail));
    race.phase = RacePhase::finished;
    return race;
}

// Keeps the order of the list, so comparing the result checks the sequence of the races as well as
// their presence.
QStringList idsOf(const QList<Race>& races)
{
    QStringList ids;
    for (const Race& race : races)
        ids.append(race.id);
    return ids;
}

} // namespace

// Qt Test runs the private slots in the order of declaration. A slot ending in _data is no test
// itself: it fills the table for the slot it is named after, which then runs once per row.
class TestLibrary : public QObject {
    Q_OBJECT

private slots:
    void documentWritesBackUnchanged();
    void emptyDocument_data();
    void emptyDocument();
    void idSetsKeepFirstPosition();
    void idSetsRejectMalformedIds_data();
    void idSetsRejectMalformedIds();
    void wrongMemberTypesFailTheRead_data();
    void wrongMemberTypesFailTheRead();
    void visibleArchiveFollowsTheSet();
};

// An optional member that is absent must stay absent and an empty one must stay empty. Track B2,
// for example, has no plan in the track list, while the copy inside the first archived race has a
// plan with empty lists; both forms have to survive.
void TestLibrary::documentWritesBackUnchanged()
{
    const Json json = parse(document);
    const Library library = Library::fromJson(json);
    const Json written = library.toJson();
    QVERIFY(jsonEquals(written, json));
    // The text also shows a changed member order. Both sides go through encodeJson, so the line
    // breaks and indentation of the literal don't matter.
    QCOMPARE(text(written), text(json));

    // Spot checks that each member landed in its field.
    QCOMPARE(library.drivers.size(), 2);
    // The photo is Base64 in the JSON and raw bytes in memory: "/9j/2w==" gives the four bytes ff
    // d8 ff db.
    QCOMPARE(library.cars.at(0).photo, QByteArray("\xff\xd8\xff\xdb"));
    QVERIFY(library.cars.at(1).setups.isEmpty());
    QCOMPARE(library.tracks.at(0).plan->measuredCheckLaneMeters, 4.2);
    QVERIFY(!library.tracks.at(1).plan);
    QCOMPARE(idsOf(library.archive), (QStringList {uuid("A1"), uuid("A2")}));
    QCOMPARE(library.hiddenRaces.values(), QList<QString> {uuid("A2")});
    QCOMPARE(library.excludedBestLaps.values(), (QList<QString> {uuid("1A1"), uuid("1A9")}));
    // current and preferenceBackup are dereferenced unchecked. If either had been lost, the
    // comparisons above would have failed and left the test before this point.
    QCOMPARE(library.current->id, uuid("A3"));
    QCOMPARE(library.preferenceBackup->version, 12);
    QCOMPARE(library.preferenceBackup->preferences.tracks.at(0).name, QStringLiteral("Dachboden"));

    // The file keeps the traces; a race's own JSON leaves them out.
    const Race& archived = library.archive.at(0);
    QCOMPARE(archived.bluetoothTrace, QStringLiteral("12:00:00.000 -> ?\n12:00:00.045 <- ?:1234"));
    QVERIFY(written["archive"][0].contains("bluetoothTrace"));
    QVERIFY(!archived.toJson().contains("bluetoothTrace"));
    // An empty trace is written as an empty string instead of being dropped. The archived race A2
    // has no trace member, and the text comparison above requires that it gains none.
    QCOMPARE(text(written["current"]["bluetoothTrace"]), QStringLiteral(R"("")"));
}

// Three inputs that must read as an empty library. Null counts as absent, for the lists as well as
// for current and preferenceBackup, and members the reader doesn't know are ignored.
void TestLibrary::emptyDocument_data()
{
    QTest::addColumn<QString>("json");
    QTest::newRow("empty object") << "{}";
    QTest::newRow("every member null")
        << R"({"drivers":null,"cars":null,"tracks":null,"archive":null,"hiddenRaces":null,)"
           R"("excludedBestLaps":null,"current":null,"preferenceBackup":null})";
    QTest::newRow("unknown members") << R"({"version":2,"theme":"dunkel"})";
}

void TestLibrary::emptyDocument()
{
    QFETCH(QString, json);
    const Library library = Library::fromJson(parse(json));
    QVERIFY(library.drivers.isEmpty() && library.cars.isEmpty() && library.tracks.isEmpty());
    QVERIFY(library.archive.isEmpty() && library.hiddenRaces.isEmpty() && library.excludedBestLaps.isEmpty());
    QVERIFY(!library.current);
    QVERIFY(!library.preferenceBackup);
    // The six lists are written even when empty, while current and preferenceBackup are left out
    // when unset. Unknown members from the input must not reappear here.
    const QString empty =
        QStringLiteral(R"({"drivers":[],"cars":[],"tracks":[],"archive":[],"hiddenRaces":[],"excludedBestLaps":[]})");
    QCOMPARE(text(library.toJson()), empty);
    QCOMPARE(text(Library().toJson()), empty);
}

// Ids that differ only in letter case count as one. Reading turns them into upper case, and the
// first occurrence decides the position: b2, A1, a1, B2 becomes B2, A1.
void TestLibrary::idSetsKeepFirstPosition()
{
    const QString lowerB = uuid("b2").toLower();
    const QString json = QStringLiteral(R"({"hiddenRaces":["%1","%2","%3","%4"],"excludedBestLaps":["%3","%3"]})")
                             .arg(lowerB, uuid("A1"), uuid("a1").toLower(), uuid("B2"));
    const Library library = Library::fromJson(parse(json));
    QCOMPARE(library.hiddenRaces.values(), (QList<QString> {uuid("B2"), uuid("A1")}));
    QVERIFY(library.hiddenRaces.contains(uuid("B2")));
    // The lookup doesn't convert its argument, so a caller has to pass the upper-case form.
    QVERIFY(!library.hiddenRaces.contains(lowerB)); // ids in memory are upper case
    QCOMPARE(library.excludedBestLaps.values(), QList<QString> {uuid("A1")});
    QCOMPARE(text(library.toJson()["hiddenRaces"]), QStringLiteral(R"(["%1","%2"])").arg(uuid("B2"), uuid("A1")));

    // The set keeps the order of insertion and doesn't sort: C3 stays before A1. insert() returns
    // whether the id was new; a repeated id changes nothing.
    OrderedIdSet set;
    QVERIFY(set.insert(uuid("C3")));
    QVERIFY(set.insert(uuid("A1")));
    QVERIFY(!set.insert(uuid("C3")));
    QCOMPARE(set.values(), (QList<QString> {uuid("C3"), uuid("A1")}));
}

// Tries each bad element in both sets. A string that isn't a plain UUID gives a format error
// quoting the input unchanged, here with its lower-case a1; a value that isn't a string gives a
// type error. Null is refused as an element although it is accepted in place of the whole list.
void TestLibrary::idSetsRejectMalformedIds_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("element"); // JSON text
    QTest::addColumn<QString>("error");   // "type" or the exact format-error text

    for (const char* member : {"hiddenRaces", "excludedBestLaps"}) {
        QTest::addRow("%s: braces", member) << member << R"("{00000000-0000-4000-8000-0000000000a1}")"
                                            << "Ungültige UUID: {00000000-0000-4000-8000-0000000000a1}";
        QTest::addRow("%s: short", member) << member << R"("abc")"
                                           << "Ungültige UUID: abc";
        QTest::addRow("%s: number", member) << member << "17"
                                            << "type";
        QTest::addRow("%s: null", member) << member << "null"
                                          << "type";
    }
}

void TestLibrary::idSetsRejectMalformedIds()
{
    QFETCH(QString, member);
    QFETCH(QString, element);
    QFETCH(QString, error);
    Json json = Json::object();
    // The valid id in front leaves the second element as the only cause of an error, and shows
    // that a bad element isn't simply skipped.
    json[member.toStdString()] = Json::array({uuid("A1").toStdString(), parse(element)});
    // The class of the exception is checked too: if a JsonTypeError arrives where a format error
    // is expected, "type" is compared with the message text and the row fails.
    try {
        Library::fromJson(json);
        QFAIL("read without error");
    } catch (const JsonTypeError&) {
        QCOMPARE(QStringLiteral("type"), error);
    } catch (const JsonFormatError& e) {
        QCOMPARE(QString::fromUtf8(e.what()), error);
    }
}

// Apart from the first row, which replaces the whole document, each row gives one member a value
// of the wrong shape. Some come close to being valid, such as a single id in place of a list, or a
// race with nothing but its id.
void TestLibrary::wrongMemberTypesFailTheRead_data()
{
    QTest::addColumn<QString>("member"); // empty: the whole document
    QTest::addColumn<QString>("value");  // JSON text

    QTest::newRow("document is a list") << ""
                                        << "[]";
    QTest::newRow("drivers object") << "drivers"
                                    << "{}";
    QTest::newRow("cars text") << "cars"
                               << R"("Ferrari")";
    QTest::newRow("tracks element") << "tracks"
                                    << "[1]";
    QTest::newRow("archive object") << "archive"
                                    << "{}";
    QTest::newRow("archive bad race") << "archive"
                                      << R"([{"id":"00000000-0000-4000-8000-0000000000A1"}])";
    QTest::newRow("hiddenRaces text") << "hiddenRaces"
                                      << R"("00000000-0000-4000-8000-0000000000A1")";
    QTest::newRow("excludedBestLaps object") << "excludedBestLaps"
                                             << "{}";
    QTest::newRow("current list") << "current"
                                  << "[]";
    // false must not pass for "not set", unlike null, which leaves current empty.
    QTest::newRow("current false") << "current"
                                   << "false";
    QTest::newRow("preferenceBackup number") << "preferenceBackup"
                                             << "3";
    QTest::newRow("preferenceBackup without version") << "preferenceBackup"
                                                      << R"({"preferences":{}})";
}

// The bad value goes into the otherwise valid document, so the error is due to that one member,
// and the good records around it don't rescue the read.
void TestLibrary::wrongMemberTypesFailTheRead()
{
    QFETCH(QString, member);
    QFETCH(QString, value);
    Json json = parse(document);
    if (member.isEmpty())
        json = parse(value);
    else
        json[member.toStdString()] = parse(value);
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, Library::fromJson(json));
}

// visibleArchive() gives the archived races whose ids aren't in hiddenRaces, in archive order.
// Calling it after each change shows that it follows both the set and the archive.
void TestLibrary::visibleArchiveFollowsTheSet()
{
    Library library;
    library.archive = {archivedRace("A1"), archivedRace("A2"), archivedRace("A3")};
    library.hiddenRaces.insert(uuid("A2"));
    // An id without a matching race has no effect: A1 and A3 still show.
    library.hiddenRaces.insert(uuid("F9")); // not in the archive
    QCOMPARE(idsOf(library.visibleArchive()), (QStringList {uuid("A1"), uuid("A3")}));

    library.hiddenRaces.insert(uuid("A3"));
    QCOMPARE(idsOf(library.visibleArchive()), QStringList {uuid("A1")});

    // The new race is first in the archive and therefore first in the result, while A2 and A3 stay
    // hidden.
    library.archive.prepend(archivedRace("A4"));
    QCOMPARE(idsOf(library.visibleArchive()), (QStringList {uuid("A4"), uuid("A1")}));
    QCOMPARE(library.archive.size(), 4); // hiding removes nothing
}

// Supplies a main() that creates a QCoreApplication, so the test needs no display. This file
// therefore has to be built as an executable of its own.
QTEST_GUILESS_MAIN(TestLibrary)
#include "tst_library.moc"
