// The readers of the archive answers: what they keep, what they check and ignore.

#include "core/sorell_json/sorell_json.h"
#include "services/api_models/archive_records.h"

#include <QtTest>

using namespace korvelin;

namespace {

// The ids are written in lower case, so a comparison with toUpper() fails when a reader keeps the
// spelling it was given.
const char* const raceId = "6b2c4f7e-1d3a-4c5b-9e8f-0a1b2c3d4e5f";
const char* const seatId = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
const char* const trackId = "0f1e2d3c-4b5a-4968-8776-5a4b3c2d1e0f";

Json car()
{
    return Json {{"id", "11111111-2222-4333-8444-555555555555"}, {"designation", "Porsche 911 RSR"}};
}

// Besides the id and name it carries meters as a fraction, which the track readers must accept.
// trackRecordsWithTracks() uses it three times.
Json track()
{
    return Json {{"id", trackId}, {"name", "Boxenring"}, {"meters", 18.6}};
}

// The smallest entry that still reads: without car or channel the reader throws, while the other
// members may be missing. The slot of the same name hides this function inside the class, so calls
// there are written ::participation().
Json participation()
{
    return Json {{"id", raceId}, {"car", car()}, {"channel", 2}};
}

} // namespace

// Qt Test runs each private slot. A slot with a partner ending in _data runs once per row of that
// partner, and QFETCH picks the columns by name, so the name and type in addColumn must match the
// fetch. The slots without a partner run once.
class TstArchiveRecords : public QObject {
    Q_OBJECT

private slots:
    void cloudResult_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<qint64>("revision"); // -1: the reader fails
        // A raw string cannot take in the constant, so RACE is replaced by it. The braces are left
        // out here because each row closes the object after its own members.
        const QByteArray id = QByteArray(R"("id":"RACE")").replace("RACE", raceId);
        QTest::newRow("plain") << "{" + id + R"(,"revision":4})" << qint64(4);
        QTest::newRow("name and saved") << "{" + id + R"(,"revision":4,"name":"Abend","saved":7.5e8})" << qint64(4);
        QTest::newRow("nulls") << "{" + id + R"(,"revision":4,"name":null,"saved":null})" << qint64(4);
        // A whole number written with a decimal point is still a revision: 9.0 reads as 9.
        QTest::newRow("revision as double") << "{" + id + R"(,"revision":9.0})" << qint64(9);
        QTest::newRow("unknown member") << "{" + id + R"(,"revision":1,"owner":[1]})" << qint64(1);
        // An optional member may be missing or null, but a wrong type makes the reader fail. Only
        // members it does not know are passed over, as with owner in the row above.
        QTest::newRow("name a number") << "{" + id + R"(,"revision":4,"name":3})" << qint64(-1);
        QTest::newRow("saved a text") << "{" + id + R"(,"revision":4,"saved":"gestern"})" << qint64(-1);
        QTest::newRow("no revision") << "{" + id + "}" << qint64(-1);
        QTest::newRow("revision a text") << "{" + id + R"(,"revision":"4"})" << qint64(-1);
        QTest::newRow("id no uuid") << QByteArray(R"({"id":"race-1","revision":4})") << qint64(-1);
    }
    void cloudResult()
    {
        QFETCH(QByteArray, text);
        QFETCH(qint64, revision);
        // Parsing stands outside the exception checks, so a JsonError from a malformed row cannot
        // pass for the expected one from the reader.
        const Json value = parseJson(text.toStdString());
        if (revision < 0) {
            QVERIFY_THROWS_EXCEPTION(JsonError, CloudResult::fromJson(value));
            // One bad entry makes the whole list fail; it is not skipped.
            QVERIFY_THROWS_EXCEPTION(JsonError, readCloudResults(Json::array({value})));
            return;
        }
        const CloudResult result = CloudResult::fromJson(value);
        QCOMPARE(result.id, QString::fromLatin1(raceId).toUpper());
        QCOMPARE(result.revision, revision);
        // The same entry given twice yields two results, so the list reader does not merge equal
        // ids.
        QCOMPARE(readCloudResults(Json::array({value, value})).size(), 2);
    }

    void participation_data()
    {
        QTest::addColumn<QString>("member");
        QTest::addColumn<QByteArray>("value"); // empty: the member is taken away
        QTest::addColumn<bool>("reads");
        QTest::newRow("as given") << "channel" << QByteArray("3") << true;
        QTest::newRow("channel as double") << "channel" << QByteArray("3.0") << true;
        QTest::newRow("no channel") << "channel" << QByteArray() << false;
        // The text null is four characters and so not empty: the member stays in the entry with a
        // JSON null. For channel that fails just like a missing member, while track, seatID and
        // laps accept it.
        QTest::newRow("channel null") << "channel" << QByteArray("null") << false;
        QTest::newRow("channel a text") << "channel" << QByteArray("\"3\"") << false;
        QTest::newRow("no car") << "car" << QByteArray() << false;
        QTest::newRow("car without designation")
            << "car" << QByteArray(R"({"id":"SEAT"})").replace("SEAT", seatId) << false;
        QTest::newRow("track null") << "track" << QByteArray("null") << true;
        // The track is not kept, yet a track without an id still makes the entry fail.
        QTest::newRow("track wrong") << "track" << QByteArray(R"({"name":"ohne id"})") << false;
        QTest::newRow("seat null") << "seatID" << QByteArray("null") << true;
        QTest::newRow("seat no uuid") << "seatID" << QByteArray("\"platz\"") << false;
        QTest::newRow("laps null") << "laps" << QByteArray("null") << true;
        QTest::newRow("laps an object") << "laps" << QByteArray("{}") << false;
        QTest::newRow("leaders of texts") << "leaders" << QByteArray(R"(["Ada"])") << false;
        QTest::newRow("ranking without millis") << "personalResult" << QByteArray(R"({"position":1})") << false;
        QTest::newRow("name a number") << "name" << QByteArray("5") << false;
    }
    void participation()
    {
        QFETCH(QString, member);
        QFETCH(QByteArray, value);
        QFETCH(bool, reads);
        Json entry = ::participation();
        // With a track in the entry, the last check of this test shows that the reader drops it.
        // The rows for track overwrite it.
        entry["track"] = track();
        const std::string key = member.toStdString();
        if (value.isEmpty())
            entry.erase(key);
        else
            entry[key] = parseJson(value.toStdString());
        if (!reads) {
            QVERIFY_THROWS_EXCEPTION(JsonError, Participation::fromJson(entry));
            return;
        }
        const Participation read = Participation::fromJson(entry);
        QCOMPARE(read.id, QString::fromLatin1(raceId).toUpper());
        QCOMPARE(read.car.designation, QStringLiteral("Porsche 911 RSR"));
        QVERIFY(read.laps.isEmpty());
        // These hold for the null rows too: a null seatID ends up unset like a missing one, and
        // null laps give an empty list.
        QVERIFY(!read.seatID && !read.leaders && !read.personalResult);
        QCOMPARE(read.name, QString());
        // Channel and track are checked but not kept.
        QVERIFY(!read.toJson().contains("channel") && !read.toJson().contains("track"));
    }

    void participationKeepsItsMembers()
    {
        Json entry = ::participation();
        // Every optional member is filled here except track, to show that values arrive and not
        // only that they are accepted.
        entry["seatID"] = seatId;
        entry["name"] = "Nachtrennen";
        entry["laps"] = Json::array({Json {{"id", seatId}, {"millis", 8123}, {"elapsed", 8123}}});
        // A null name inside a ranking is allowed and reads as an empty string.
        entry["leaders"] = Json::array({Json {{"position", 1}, {"name", nullptr}, {"millis", 7900}}});
        entry["personalResult"] = Json {{"position", 2}, {"name", "Ada"}, {"millis", 8123}};
        const QList<Participation> list = readParticipation(Json::array({entry}));
        QCOMPARE(list.size(), 1);
        // The reference points into list, so list has to stay alive and unchanged while read is
        // used.
        const Participation& read = list.first();
        QCOMPARE(read.seatID, std::optional(QString::fromLatin1(seatId).toUpper()));
        QCOMPARE(read.name, QStringLiteral("Nachtrennen"));
        QCOMPARE(read.laps.size(), 1);
        QCOMPARE(read.laps.first().millis, 8123);
        QCOMPARE(read.leaders->first().name, QString());
        QCOMPARE(read.personalResult->position, 2);
        QCOMPARE(read.personalResult->name, QStringLiteral("Ada"));
        // Its own JSON reads back to the same JSON.
        Json again = read.toJson();
        // toJson() leaves the channel out but fromJson() requires one, so it is put back before
        // reading. Its value does not matter: 1 here against 2 in the first entry gives the same
        // output.
        again["channel"] = 1;
        QCOMPARE(Participation::fromJson(again).toJson(), read.toJson());
    }

    void trackRecords_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reads");
        // The records are an object keyed by track id, not a list, so the id has to be put into
        // the key.
        const QByteArray records =
            QByteArray(R"("records":{"TRACK":{"millis":8123,"carName":null}})").replace("TRACK", trackId);
        const QByteArray tracks = R"("drivenTracks":[])";
        QTest::newRow("records only") << "{" + records + "," + tracks + "}" << true;
        QTest::newRow("nulls") << "{" + records + "," + tracks + R"(,"lastTrack":null,"lastRaceBest":null})" << true;
        QTest::newRow("unknown member") << "{" + records + "," + tracks + R"(,"ranking":3})" << true;
        QTest::newRow("no records") << "{" + tracks + "}" << false;
        QTest::newRow("no driven tracks") << "{" + records + "}" << false;
        QTest::newRow("records a list") << "{" + tracks + R"(,"records":[]})" << false;
        // The keys are checked as UUIDs as well, so ring makes the whole answer fail even though
        // its record has millis.
        QTest::newRow("key no uuid") << "{" + tracks + R"(,"records":{"ring":{"millis":1}}})" << false;
        QTest::newRow("record without millis")
            << "{" + tracks + QByteArray(R"(,"records":{"TRACK":{}}})").replace("TRACK", trackId) << false;
        QTest::newRow("best a number") << "{" + records + "," + tracks + R"(,"lastRaceBest":5})" << false;
    }
    void trackRecords()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reads);
        const Json value = parseJson(text.toStdString());
        if (!reads) {
            QVERIFY_THROWS_EXCEPTION(JsonError, TrackRecordsAnswer::fromJson(value));
            return;
        }
        const TrackRecordsAnswer answer = TrackRecordsAnswer::fromJson(value);
        const QString key = QString::fromLatin1(trackId).toUpper();
        // The key is turned to upper case like the other ids, so a lookup with the lower-case
        // spelling would miss.
        QCOMPARE(answer.records.keys(), QList<QString> {key});
        QCOMPARE(answer.records.value(key).millis, 8123);
        QCOMPARE(answer.records.value(key).carName, QString());
        QVERIFY(!answer.lastTrack && !answer.lastRaceBest && answer.drivenTracks.isEmpty());
    }

    void trackRecordsWithTracks()
    {
        const Json value {{"lastTrack", track()},
                          {"lastRaceBest", Json {{"millis", 7.9e3}, {"carName", "RSR"}}},
                          {"records", Json::object()},
                          {"drivenTracks", Json::array({track(), track()})}};
        // An empty records object is fine; only a missing one or a list fails.
        const TrackRecordsAnswer answer = TrackRecordsAnswer::fromJson(value);
        QCOMPARE(answer.lastTrack->name, QStringLiteral("Boxenring"));
        // The time was given as 7.9e3, a floating-point number with a whole value, and is kept as
        // 7900.
        QCOMPARE(answer.lastRaceBest->millis, 7900);
        QCOMPARE(answer.lastRaceBest->carName, QStringLiteral("RSR"));
        // The same track twice stays two entries.
        QCOMPARE(answer.drivenTracks.size(), 2);
        // Reading the written JSON and writing it again must change nothing, so whatever reading
        // normalises has to be stable after the first pass.
        QCOMPARE(TrackRecordsAnswer::fromJson(answer.toJson()).toJson(), answer.toJson());
    }

    void history_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("races"); // -1: the reader fails
        QTest::newRow("both")
            << QByteArray(R"({"races":["RACE"],"laps":["SEAT"]})").replace("RACE", raceId).replace("SEAT", seatId) << 1;
        QTest::newRow("empty") << QByteArray(R"({"races":[],"laps":[]})") << 0;
        // Both lists are required; an empty history is given as empty lists, not as missing
        // members.
        QTest::newRow("no laps") << QByteArray(R"({"races":[]})") << -1;
        QTest::newRow("id no uuid") << QByteArray(R"({"races":["x"],"laps":[]})") << -1;
        QTest::newRow("id a number") << QByteArray(R"({"races":[1],"laps":[]})") << -1;
    }
    void history()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, races);
        const Json value = parseJson(text.toStdString());
        if (races < 0) {
            QVERIFY_THROWS_EXCEPTION(JsonError, HistoryAnswer::fromJson(value));
            return;
        }
        const HistoryAnswer answer = HistoryAnswer::fromJson(value);
        QCOMPARE(answer.races.size(), races);
        // An id equals its own upper-case form only if the reader has normalised it. Both lists
        // are joined so that one loop covers them; for the empty row it does not run.
        for (const QString& id : answer.races + answer.laps)
            QCOMPARE(id, id.toUpper());
    }
};

// Starts the test with a QCoreApplication and no GUI. The class is declared in a .cpp file, so the
// moc output has to be included below it.
QTEST_GUILESS_MAIN(TstArchiveRecords)
#include "tst_archive_records.moc"
