/*
 * Checks the records of the models header: the normalising of car articles, the defaults of
 * pieces, cars and setups, and above all the JSON that each record reads and writes. The JSON
 * tables name a record as text, and readAndWrite finds its reader by that name, so one test body
 * serves seven record types. Expected output is compared as exact text, which pins member order
 * and number form. Failing input is split by exception type: JsonTypeError for a missing member or
 * wrong JSON type, JsonFormatError for a text whose content cannot be read.
 */
#include "core/models/models.h"
#include "core/sorell_json/sorell_json.h"

#include <QHash>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace korvelin;
using namespace std::chrono;

namespace {

// Written in upper case, the form the records write, so that expected texts can hold these ids
// unchanged.
const QString idA = QStringLiteral("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
const QString idB = QStringLiteral("1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D");
const QString idC = QStringLiteral("2B3C4D5E-6F7A-4B2C-AD3E-4F5A6B7C8D9E");
const QString idD = QStringLiteral("3C4D5E6F-7A8B-4C3D-BE4F-5A6B7C8D9EAF");

// The JSON form of createdAt counts seconds from the start of 2001, so an offset of 1500ms is
// written as 1.5.
Instant since2001(microseconds offset)
{
    return Instant(sys_days(2001y / January / 1)) + offset;
}

QString text(const Json& json)
{
    return QString::fromStdString(encodeJson(json));
}

// Reads a record and writes it again at once. Whatever the reader drops, fills in or changes
// therefore shows up in the text.
template <class Record>
QString rewrite(const Json& json)
{
    return text(Record::fromJson(json).toJson());
}

// Reads the JSON with the named record's reader and writes the record again.
QString readAndWrite(const QString& record, const QString& json)
{
    // A name that is not listed yields an empty std::function, and calling that throws
    // std::bad_function_call. A new record type needs its entry here before a table can use it.
    static const QHash<QString, std::function<QString(const Json&)>> readers {
        {"Driver", rewrite<Driver>},         {"Setup", rewrite<Setup>},         {"Car", rewrite<Car>},
        {"Track", rewrite<Track>},           {"TrackPlan", rewrite<TrackPlan>}, {"TrackPiece", rewrite<TrackPiece>},
        {"TrackPoint", rewrite<TrackPoint>},
    };
    return readers.value(record)(parseJson(json.toStdString()));
}

// Must stay in step with sampleSetupJson, which spells out the same setup. The fixed id and time
// make its text repeatable; motor and notes are filled and the other texts stay empty.
Setup sampleSetup()
{
    Setup setup(idB, since2001(1500ms));
    setup.motor = "SP 21.000";
    setup.notes = "Öl am Leitkiel";
    return setup;
}

const char* sampleSetupJson = R"({"id":"1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D","createdAt":1.5,"motor":"SP 21.000",)"
                              R"("gearing":"","frontTires":"","rearTires":"","bearings":"","chassis":"","magnets":"",)"
                              R"("ballast":"","decoder":"","guide":"","notes":"Öl am Leitkiel"})";

// Puts the sample setup between two pieces of JSON, as in a car's setups list. The pieces go
// through fromUtf8 because the setup text holds an umlaut.
QString withSampleSetup(const char* before, const char* after)
{
    return QString::fromUtf8(before) + QString::fromUtf8(sampleSetupJson) + QString::fromUtf8(after);
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the slot of the same name and is not a test itself. Renaming one of a pair therefore means
// renaming the other.
class TestModels : public QObject {
    Q_OBJECT

private slots:
    void articleKey_data();
    void articleKey();
    void pieceDefaults_data();
    void pieceDefaults();
    void goldenText_data();
    void goldenText();
    void readerNormalises_data();
    void readerNormalises();
    void requiredMemberFails_data();
    void requiredMemberFails();
    void badFormatFails_data();
    void badFormatFails();
    void trackClampsMeters_data();
    void trackClampsMeters();
    void carSetupsDefault_data();
    void carSetupsDefault();
    void carWithoutSetupsGivesFreshDefault();
    void setupEquality();
};

void TestModels::articleKey_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("key");

    // Exactly eight characters beginning with 200 lose that prefix; the rows with seven and nine
    // characters below are kept whole.
    QTest::newRow("200 prefix, 8 chars") << "20030371"
                                         << "30371";
    // Of the thirteen digits, the leading 4007486 and the final check digit 5 go, which leaves
    // 30371. The same length with another leading number is kept.
    QTest::newRow("EAN with check digit") << "4007486303715"
                                          << "30371";
    QTest::newRow("EAN with separators") << "4007486-30371-5"
                                         << "30371";
    QTest::newRow("plain") << "30371"
                           << "30371";
    QTest::newRow("lower case and separators") << "ab-12 c"
                                               << "AB12C";
    // Separators are removed before the length is looked at: 200-30371 has nine characters, but
    // its cleaned form 20030371 has eight and loses the prefix.
    QTest::newRow("200 prefix after clean-up") << "200-30371"
                                               << "30371";
    QTest::newRow("200 prefix, 7 chars kept") << "2001234"
                                              << "2001234";
    QTest::newRow("200 prefix, 9 chars kept") << "200303710"
                                              << "200303710";
    QTest::newRow("EAN of another maker kept") << "4007487303715"
                                               << "4007487303715";
    // Upper-casing has to come before the filter for A-Z and digits, or the sharp s would be
    // dropped instead of becoming SS.
    QTest::newRow("sharp s upper-cases to SS") << "Straße 1"
                                               << "STRASSE1";
    // The accented letters are dropped, not replaced by a plain E or O.
    QTest::newRow("letters outside A-Z dropped") << "Café Ø 7"
                                                 << "CAF7";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("nothing kept") << " .-/"
                                  << "";
}

void TestModels::articleKey()
{
    QFETCH(QString, input);
    QFETCH(QString, key);
    QCOMPARE(Car::articleKey(input), key);
}

void TestModels::pieceDefaults_data()
{
    // The kind travels as an int, since this file declares no metatype for the enum; the test
    // casts it back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("degrees");

    QTest::newRow("straight") << int(TrackPieceKind::straight) << 0.345 << 0;
    QTest::newRow("shortStraight") << int(TrackPieceKind::shortStraight) << 0.115 << 0;
    // A curve is the one kind whose default angle is not 0.
    QTest::newRow("curve") << int(TrackPieceKind::curve) << 0.3 << 60;
    QTest::newRow("crossover") << int(TrackPieceKind::crossover) << 0.69 << 0;
    QTest::newRow("controlUnit") << int(TrackPieceKind::controlUnit) << 0.345 << 0;
    QTest::newRow("overpass") << int(TrackPieceKind::overpass) << 0.345 << 0;
}

void TestModels::pieceDefaults()
{
    QFETCH(int, kind);
    QFETCH(double, size);
    QFETCH(int, degrees);

    const TrackPiece piece(static_cast<TrackPieceKind>(kind));
    QVERIFY(isUuid(piece.id));
    QCOMPARE(piece.size, size);
    QCOMPARE(piece.degrees, std::int64_t(degrees));
    QCOMPARE(piece.article, QString());
    // The row's tag doubles as the expected name of the kind, so the tags above have to match
    // nameOf exactly.
    QCOMPARE(QString::fromUtf8(nameOf(piece.kind)), QString::fromUtf8(QTest::currentDataTag()));
}

// Each hand-built record writes exactly the expected text, its copy writes the same,
// and reading that text back writes it again.
void TestModels::goldenText_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("expected");

    // Takes any record type and turns it into text right here, which lets records of different
    // types share one table of strings.
    const auto add = [](const char* tag, const QString& record, const auto& value, const QString& expected) {
        const QString written = text(value.toJson());
        QString copied = written;
        // The lambda is generic, so for a type without copy() the first branch is discarded and
        // never compiled.
        if constexpr (requires { value.copy(); })
            copied = text(value.copy().toJson());
        else
            copied = text(value.toJson()); // a record without copy() compares with itself
        QTest::newRow(tag) << record << written << copied << expected;
    };

    add("driver", "Driver", Driver(idA, "Jana Müller", 3),
        R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Jana Müller","color":3})");

    add("setup", "Setup", sampleSetup(), QString::fromUtf8(sampleSetupJson));

    // The article is written as it was given; the shortening done by articleKey does not touch the
    // stored text.
    add("car without photo", "Car", Car("Porsche 917", "20030371", "1:32", idC, std::nullopt, QList {sampleSetup()}),
        withSampleSetup(R"({"id":"2B3C4D5E-6F7A-4B2C-AD3E-4F5A6B7C8D9E","designation":"Porsche 917",)"
                        R"("article":"20030371","scale":"1:32","setups":[)",
                        "]}"));

    // The three photo bytes become four base64 characters, and the slash shows that the standard
    // alphabet is used, not the URL-safe one. A setups list passed in empty stays empty.
    add("car with photo, no setups", "Car", Car("", "", "", idC, QByteArray("\x01\x02\xff"), QList<Setup>()),
        R"({"id":"2B3C4D5E-6F7A-4B2C-AD3E-4F5A6B7C8D9E","designation":"","article":"",)"
        R"("scale":"","photo":"AQL/","setups":[]})");

    // A whole number of metres is still written with a fraction, 12 as 12.0, and an absent plan
    // leaves no member behind.
    add("track without plan", "Track", Track("Heimbahn", 12, idA),
        R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Heimbahn","meters":12.0})");

    // An empty plan is not the same as no plan: it is written as an object with both lists, while
    // its unset measurement and image are left out.
    add("track with empty plan", "Track", Track("Heimbahn", 0.5, idA, TrackPlan()),
        R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Heimbahn","meters":0.5,)"
        R"("plan":{"pieces":[],"contours":[]}})");

    TrackPlan plan;
    plan.pieces = {TrackPiece(TrackPieceKind::curve, idD)};
    plan.image = QByteArray("\x01\x02\xff");
    // The second contour has no points. It must survive as an empty list, because dropping it
    // would change the number of contours.
    plan.contours = {{TrackPoint {0, 1.5}, TrackPoint {-2.25, 3}}, {}};
    plan.measuredCheckLaneMeters = 1.25;
    add("plan with every member", "TrackPlan", plan,
        R"({"pieces":[{"id":"3C4D5E6F-7A8B-4C3D-BE4F-5A6B7C8D9EAF","kind":"curve","size":0.3,)"
        R"("degrees":60,"article":""}],"measuredCheckLaneMeters":1.25,"image":"AQL/",)"
        R"("contours":[[{"x":0.0,"y":1.5},{"x":-2.25,"y":3.0}],[]]})");

    add("empty plan", "TrackPlan", TrackPlan(), R"({"pieces":[],"contours":[]})");

    // The defaults of a straight are replaced by hand, so the text proves that the piece's own
    // values are written, a negative angle included.
    TrackPiece piece(TrackPieceKind::straight, idD);
    piece.size = 1;
    piece.degrees = -30;
    piece.article = "30371";
    add("piece", "TrackPiece", piece,
        R"({"id":"3C4D5E6F-7A8B-4C3D-BE4F-5A6B7C8D9EAF","kind":"straight","size":1.0,)"
        R"("degrees":-30,"article":"30371"})");

    add("point", "TrackPoint", TrackPoint {2, -0.125}, R"({"x":2.0,"y":-0.125})");
}

void TestModels::goldenText()
{
    QFETCH(QString, record);
    QFETCH(QString, written);
    QFETCH(QString, copied);
    QFETCH(QString, expected);

    QCOMPARE(written, expected);
    QCOMPARE(copied, expected);
    // Reading the expected text rather than the written one also shows that the reader accepts
    // every member the writer produces.
    QCOMPARE(readAndWrite(record, expected), expected);
}

// Lenient numbers, defaults of optional members and ignored unknown members.
void TestModels::readerNormalises_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("written");

    const QString id = R"("id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B")";

    // The members stand in another order than the writer uses, which the reader must not mind. A
    // color of 2.9 becomes 2, not 3.
    QTest::newRow("driver: color truncated, id upper-cased, unknown member ignored")
        << "Driver"
        << R"({"extra":[1],"color":2.9,"name":"Ada","id":"0f8e2c4a-1b3d-4e5f-8a9b-0c1d2e3f4a5b"})"
        << "{" + id + R"(,"name":"Ada","color":2})";
    // A null text counts as a missing one, and both come back as an empty text that is then
    // written out.
    QTest::newRow("setup: texts missing or null") << "Setup"
                                                  << "{" + id + R"(,"createdAt":0,"motor":null})"
                                                  << "{" + id
            + R"(,"createdAt":0.0,"motor":"","gearing":"","frontTires":"","rearTires":"",)"
              R"("bearings":"","chassis":"","magnets":"","ballast":"","decoder":"","guide":"","notes":""})";
    // The empty setups list has to be given here. Without it the reader would add a fresh setup
    // with a new id, and the output could not be compared with a fixed text.
    QTest::newRow("car: optional members missing or null")
        << "Car"
        << "{" + id + R"(,"designation":"GT","scale":null,"photo":null,"setups":[]})"
        << "{" + id + R"(,"designation":"GT","article":"","scale":"","setups":[]})";
    QTest::newRow("track: integer meters") << "Track"
                                           << "{" + id + R"(,"name":"T","meters":12})"
                                           << "{" + id + R"(,"name":"T","meters":12.0})";
    // A negative length is not an error when reading; it is stored as 0.
    QTest::newRow("track: negative meters") << "Track"
                                            << "{" + id + R"(,"name":"T","meters":-3})"
                                            << "{" + id + R"(,"name":"T","meters":0.0})";
    // The sign of a negative zero must go, or it would turn up in the written text. A null plan
    // counts as none.
    QTest::newRow("track: negative zero meters") << "Track"
                                                 << "{" + id + R"(,"name":"T","meters":-0.0,"plan":null})"
                                                 << "{" + id + R"(,"name":"T","meters":0.0})";
    // A plan of the wrong JSON type is dropped without an error, unlike a plan object with bad
    // content, which makes the whole read fail.
    QTest::newRow("track: a plan that is not an object") << "Track"
                                                         << "{" + id + R"(,"name":"T","meters":1.5,"plan":[]})"
                                                         << "{" + id + R"(,"name":"T","meters":1.5})";
    QTest::newRow("plan: every member missing") << "TrackPlan"
                                                << "{}"
                                                << R"({"pieces":[],"contours":[]})";
    // Null counts as missing for the contours and the image alike, but the list is written back
    // empty while the image stays out.
    QTest::newRow("plan: integer measurement, null image")
        << "TrackPlan"
        << R"({"contours":null,"image":null,"measuredCheckLaneMeters":2})"
        << R"({"pieces":[],"measuredCheckLaneMeters":2.0,"contours":[]})";
    // Size 1 and angle 45 differ from a curve's defaults of 0.3 and 60, so this shows that the
    // text wins over the defaults.
    QTest::newRow("piece: degrees truncated, size and degrees kept from the text")
        << "TrackPiece"
        << "{" + id + R"(,"kind":"curve","size":1,"degrees":45.9})"
        << "{" + id + R"(,"kind":"curve","size":1.0,"degrees":45,"article":""})";
    // Truncation goes toward zero: -45.9 gives -45, where rounding down would give -46.
    QTest::newRow("piece: negative degrees truncated toward zero")
        << "TrackPiece"
        << "{" + id + R"(,"kind":"straight","size":0.5,"degrees":-45.9,"article":"x"})"
        << "{" + id + R"(,"kind":"straight","size":0.5,"degrees":-45,"article":"x"})";
    QTest::newRow("point: integers") << "TrackPoint"
                                     << R"({"y":-1,"x":2,"z":3})"
                                     << R"({"x":2.0,"y":-1.0})";
}

void TestModels::readerNormalises()
{
    QFETCH(QString, record);
    QFETCH(QString, input);
    QFETCH(QString, written);
    QCOMPARE(readAndWrite(record, input), written);
}

void TestModels::requiredMemberFails_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("member"); // named in the error text

    // A valid id for the rows that test another member, so the read does not already fail at the
    // id.
    const QString id = R"("id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B")";
    const QString point = R"({"x":1,"y":2})";

    QTest::newRow("driver: not an object") << "Driver"
                                           << "[]"
                                           << "Objekt";
    QTest::newRow("driver: id missing") << "Driver"
                                        << R"({"name":"A","color":1})"
                                        << "id";
    QTest::newRow("driver: id a number") << "Driver"
                                         << R"({"id":5,"name":"A","color":1})"
                                         << "id";
    // Null is no substitute for a required text, although it is accepted for the optional ones.
    QTest::newRow("driver: name null") << "Driver"
                                       << "{" + id + R"(,"name":null,"color":1})"
                                       << "name";
    QTest::newRow("driver: name a number") << "Driver"
                                           << "{" + id + R"(,"name":5,"color":1})"
                                           << "name";
    QTest::newRow("driver: color a text") << "Driver"
                                          << "{" + id + R"(,"name":"A","color":"1"})"
                                          << "color";
    // 2.9 can be truncated, but 1e300 does not fit the integer type, so it is refused instead of
    // overflowing.
    QTest::newRow("driver: color too large") << "Driver"
                                             << "{" + id + R"(,"name":"A","color":1e300})"
                                             << "color";
    QTest::newRow("setup: createdAt missing") << "Setup"
                                              << "{" + id + "}"
                                              << "createdAt";
    QTest::newRow("setup: createdAt a text") << "Setup"
                                             << "{" + id + R"(,"createdAt":"0"})"
                                             << "createdAt";
    // The text may be missing or null, but a value of another type is an error and not replaced by
    // the default.
    QTest::newRow("setup: a text as a number") << "Setup"
                                               << "{" + id + R"(,"createdAt":0,"guide":1})"
                                               << "guide";
    QTest::newRow("car: designation missing") << "Car"
                                              << "{" + id + "}"
                                              << "designation";
    QTest::newRow("car: article a number") << "Car"
                                           << "{" + id + R"(,"designation":"","article":5})"
                                           << "article";
    QTest::newRow("car: photo a number") << "Car"
                                         << "{" + id + R"(,"designation":"","photo":5})"
                                         << "photo";
    QTest::newRow("car: setups an object") << "Car"
                                           << "{" + id + R"(,"designation":"","setups":{}})"
                                           << "setups";
    // A list element that is no object is reported under the name of the list; once the element is
    // an object, as in the next row, the error names the member missing inside it.
    QTest::newRow("car: setup not an object") << "Car"
                                              << "{" + id + R"(,"designation":"","setups":[1]})"
                                              << "setups";
    QTest::newRow("car: setup without id") << "Car"
                                           << "{" + id + R"(,"designation":"","setups":[{"createdAt":0}]})"
                                           << "id";
    QTest::newRow("track: meters missing") << "Track"
                                           << "{" + id + R"(,"name":"T"})"
                                           << "meters";
    QTest::newRow("track: meters a text") << "Track"
                                          << "{" + id + R"(,"name":"T","meters":"12"})"
                                          << "meters";
    // An error inside the plan passes up through the track's reader and still names the inner
    // member.
    QTest::newRow("track: bad plan") << "Track"
                                     << "{" + id + R"(,"name":"T","meters":1,"plan":{"pieces":5}})"
                                     << "pieces";
    QTest::newRow("plan: not an object") << "TrackPlan"
                                         << "[]"
                                         << "TrackPlan";
    // Size and degrees are required when a piece is read; the defaults of its kind apply only to a
    // piece built in code.
    QTest::newRow("plan: piece without size") << "TrackPlan"
                                              << "{\"pieces\":[{" + id + R"(,"kind":"curve","degrees":1}]})"
                                              << "size";
    QTest::newRow("plan: measurement a text") << "TrackPlan"
                                              << R"({"measuredCheckLaneMeters":"1"})"
                                              << "measuredCheckLaneMeters";
    QTest::newRow("plan: contours an object") << "TrackPlan"
                                              << R"({"contours":{}})"
                                              << "contours";
    // Contours are a list of lists, so a point placed directly in the outer list is refused.
    QTest::newRow("plan: contour not a list") << "TrackPlan"
                                              << "{\"contours\":[" + point + "]}"
                                              << "contours";
    // A point must be an object with x and y; a pair of numbers is not accepted.
    QTest::newRow("plan: point not an object") << "TrackPlan"
                                               << R"({"contours":[[[1,2]]]})"
                                               << "contours";
    QTest::newRow("plan: point without y") << "TrackPlan"
                                           << R"({"contours":[[{"x":1}]]})"
                                           << "y";
    QTest::newRow("piece: kind missing") << "TrackPiece"
                                         << "{" + id + R"(,"size":1,"degrees":0})"
                                         << "kind";
    QTest::newRow("piece: kind a number") << "TrackPiece"
                                          << "{" + id + R"(,"kind":2,"size":1,"degrees":0})"
                                          << "kind";
    QTest::newRow("piece: id missing") << "TrackPiece"
                                       << R"({"kind":"curve","size":1,"degrees":0})"
                                       << "id";
    QTest::newRow("piece: degrees missing") << "TrackPiece"
                                            << "{" + id + R"(,"kind":"curve","size":1})"
                                            << "degrees";
    QTest::newRow("piece: size a text") << "TrackPiece"
                                        << "{" + id + R"(,"kind":"curve","size":"1","degrees":0})"
                                        << "size";
    QTest::newRow("point: x a text") << "TrackPoint"
                                     << R"({"x":"1","y":2})"
                                     << "x";
}

void TestModels::requiredMemberFails()
{
    QFETCH(QString, record);
    QFETCH(QString, input);
    QFETCH(QString, member);
    try {
        // The result is ignored, since only the exception matters. If nothing is thrown, the QFAIL
        // after it reports the row.
        readAndWrite(record, input);
        QFAIL("the read succeeded");
    } catch (const JsonTypeError& e) {
        // The caught type is part of the check: a JsonFormatError is not meant to pass here. The
        // member name has to appear in the message, so that whoever reads the error can find the
        // place.
        QVERIFY2(QString::fromUtf8(e.what()).contains(member), e.what());
    }
}

void TestModels::badFormatFails_data()
{
    QTest::addColumn<QString>("record");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");

    // Braces make the id invalid, although QUuid::fromString would accept them. The message
    // repeats the refused text unchanged.
    QTest::newRow("driver: id not a UUID") << "Driver"
                                           << R"({"id":"{0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B}","name":"A","color":1})"
                                           << "Ungültige UUID: {0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B}";
    // The kind is a text, as required, but names no known piece, so this is a format error and not
    // a type error.
    QTest::newRow("piece: unknown kind")
        << "TrackPiece"
        << R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","kind":"bridge","size":1,"degrees":0})"
        << "bridge";
    // The asterisk is outside the base64 alphabet; the reader must refuse the photo rather than
    // skip the character.
    QTest::newRow("car: photo not base64")
        << "Car"
        << R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","designation":"","photo":"A*B="})"
        << "Base64";
}

void TestModels::badFormatFails()
{
    QFETCH(QString, record);
    QFETCH(QString, input);
    QFETCH(QString, message);
    try {
        readAndWrite(record, input);
        QFAIL("the read succeeded");
    } catch (const JsonFormatError& e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(message), e.what());
    }
}

void TestModels::trackClampsMeters_data()
{
    QTest::addColumn<double>("meters");
    QTest::addColumn<double>("stored");

    // Values that are not finite cannot stand for a length and are stored as 0, plus infinity
    // included.
    const double infinity = std::numeric_limits<double>::infinity();
    QTest::newRow("negative") << -3.0 << 0.0;
    QTest::newRow("negative zero") << -0.0 << 0.0;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 0.0;
    QTest::newRow("infinity") << infinity << 0.0;
    QTest::newRow("minus infinity") << -infinity << 0.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("positive") << 12.5 << 12.5;
    // Guards against a clamp that treats very small positive lengths as 0.
    QTest::newRow("tiny") << 1e-300 << 1e-300;
}

// The constructor, the reader and copy() all store the same value; never -0.0.
void TestModels::trackClampsMeters()
{
    QFETCH(double, meters);
    QFETCH(double, stored);

    // The JSON value is built in memory rather than parsed, because JSON text has no way to write
    // NaN or infinity.
    Json json = Json::object();
    json["id"] = idA.toStdString();
    json["name"] = "T";
    json["meters"] = meters;

    // Assigning to the field bypasses the constructor, so the raw value stays in edited until
    // copy() clamps it.
    Track edited("T", 1, idA);
    edited.meters = meters; // editors assign after construction

    for (const Track& track : {Track("T", meters, idA), Track::fromJson(json), edited.copy()}) {
        QCOMPARE(track.meters, stored);
        // QCOMPARE treats -0.0 and 0.0 as equal, so the sign needs a check of its own.
        QVERIFY(!std::signbit(track.meters));
    }
}

void TestModels::carSetupsDefault_data()
{
    QTest::addColumn<QString>("setups"); // the member's text, empty when missing
    QTest::addColumn<int>("count");

    // A missing or null list gives the car one fresh setup, while an empty list is taken at its
    // word and stays empty.
    QTest::newRow("missing") << "" << 1;
    QTest::newRow("null") << R"(,"setups":null)" << 1;
    QTest::newRow("empty") << R"(,"setups":[])" << 0;
    QTest::newRow("given") << withSampleSetup(R"(,"setups":[)", "]") << 1;
}

void TestModels::carSetupsDefault()
{
    QFETCH(QString, setups);
    QFETCH(int, count);

    // The two readings of the clock bracket the creation time of a setup made during the read,
    // which cannot be known exactly.
    const Instant before = utcNow();
    const Car car = Car::fromJson(
        parseJson((R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","designation":"GT")" + setups + "}").toStdString()));
    const Instant after = utcNow();

    QCOMPARE(car.setups.size(), qsizetype(count));
    // Only the row with a given setup contains idB. There the setup must come through unchanged;
    // otherwise a count of 1 means the reader made it.
    if (setups.contains(idB)) {
        QCOMPARE(car.setup(), sampleSetup());
    } else if (count == 1) {
        const Setup& fresh = car.setups.first();
        QVERIFY(isUuid(fresh.id));
        QVERIFY(fresh.createdAt >= before && fresh.createdAt <= after);
        QCOMPARE(car.setup(), fresh);
    }
}

void TestModels::carWithoutSetupsGivesFreshDefault()
{
    Car car("GT", "", "", idC, std::nullopt, QList<Setup>());
    // With an empty list setup() makes a new setup on each call and does not store it. The two ids
    // therefore differ and the list stays empty; a caller who wants to keep the setup has to
    // append it.
    const Setup first = car.setup();
    const Setup second = car.setup();
    QVERIFY(isUuid(first.id));
    QVERIFY(first.id != second.id);
    QVERIFY(car.setups.isEmpty());

    car.setups = {first, second};
    // With several setups the last one in the list is the current one.
    QCOMPARE(car.setup(), second);
    // Leaving the setups argument out gives the car one setup, unlike passing an empty list as
    // above.
    QCOMPARE(Car("GT", "", "").setups.size(), qsizetype(1));
}

void TestModels::setupEquality()
{
    const Setup setup = sampleSetup();
    // Built separately from the same id and time, so equality has to come from the values and not
    // from shared data.
    Setup same(idB, setup.createdAt);
    same.motor = setup.motor;
    same.notes = setup.notes;
    QVERIFY(same == setup);
    // Equal setups must hash alike under any one seed, or a lookup in a QHash or QSet would miss
    // them.
    QCOMPARE(qHash(same, 7), qHash(setup, 7));
    QVERIFY(setup.copy() == setup);
    QCOMPARE(qHash(setup.copy()), qHash(setup));
    const Setup fresh(utcNow()); // created now: its time must survive the copy exactly
    QVERIFY(fresh.copy() == fresh);

    Setup changedText = setup;
    changedText.ballast = "2 g";
    QVERIFY(!(changedText == setup));

    Setup later = setup;
    // A single microsecond is enough to make two setups differ, so a copy that rounded the time
    // would no longer be equal.
    later.createdAt += 1us;
    QVERIFY(!(later == setup));
    const Instant now = utcNow();
    QVERIFY(!(Setup(now) == Setup(now))); // fresh ids differ
}

// The class has Q_OBJECT inside a .cpp file, so its moc output must be included after it. The
// guiless main creates a QCoreApplication, which needs no display.
QTEST_GUILESS_MAIN(TestModels)
#include "tst_models.moc"
