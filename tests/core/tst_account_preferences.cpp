/*
 * Checks how account preferences, and the numbered revision around them, travel between C++ values
 * and JSON. Literals pass through parse and fromJson, and toJson with text gives the string to
 * compare. The value built by sample() is the shared fixture: its two drivers, one track and
 * one-piece plan reappear in the expected text and in the expected hashes. The revision reader
 * runs once for each row of its data table, with a version of -1 marking a read that must throw.
 */
#include "core/sorell_json/sorell_json.h"
#include "core/wire/preferences.h"

#include <QTest>

using namespace korvelin;

namespace {

const QString idA = QStringLiteral("0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B");
const QString idB = QStringLiteral("1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D");
const QString idC = QStringLiteral("2B3C4D5E-6F7A-4B2C-AD3E-4F5A6B7C8D9E");

QString text(const Json& json)
{
    return QString::fromStdString(encodeJson(json));
}

Json parse(const char* json)
{
    return parseJson(json);
}

AccountPreferences sample()
{
    TrackPlan plan;
    // Only the kind and the id are given, so the text expected below also fixes the defaults of a
    // piece: size 0.3, degrees 60 and an empty article.
    plan.pieces.append(TrackPiece(TrackPieceKind::curve, idC));
    return AccountPreferences({Driver(idA, QStringLiteral("Anna"), 1), Driver(idB, QStringLiteral("Ben"), 4)},
                              {Track(QStringLiteral("Küchenring"), 12.5, idC, plan)});
}

} // namespace

class TestAccountPreferences : public QObject {
    Q_OBJECT

private slots:
    void writesEveryMemberInOrder();
    void readsMissingListsAsEmpty();
    void equalityAndHash();
    void revisionReader_data();
    void revisionReader();
};

void TestAccountPreferences::writesEveryMemberInOrder()
{
    // Empty lists are written as [], not left out.
    QCOMPARE(text(AccountPreferences().toJson()), QStringLiteral(R"({"drivers":[],"tracks":[]})"));

    const PreferenceRevision revision(7, sample());
    const QString written = text(revision.toJson());
    // Text is compared instead of parsed values, so member order, number format and the unescaped
    // ü all count.
    QCOMPARE(written,
             QStringLiteral(R"({"version":7,"preferences":{"drivers":[)"
                            R"({"id":"0F8E2C4A-1B3D-4E5F-8A9B-0C1D2E3F4A5B","name":"Anna","color":1},)"
                            R"({"id":"1A2B3C4D-5E6F-4A1B-9C2D-3E4F5A6B7C8D","name":"Ben","color":4}],)"
                            R"("tracks":[{"id":"2B3C4D5E-6F7A-4B2C-AD3E-4F5A6B7C8D9E","name":"Küchenring",)"
                            R"("meters":12.5,"plan":{"pieces":[{"id":"2B3C4D5E-6F7A-4B2C-AD3E-4F5A6B7C8D9E",)"
                            R"("kind":"curve","size":0.3,"degrees":60,"article":""}],"contours":[]}}]}})"));
    // And reads back to the same text.
    QCOMPARE(text(PreferenceRevision::fromJson(parseJson(written.toStdString())).toJson()), written);
}

void TestAccountPreferences::readsMissingListsAsEmpty()
{
    // Absent, null and unknown members must all end in empty lists, not in an error.
    for (const char* json : {"{}", R"({"drivers":null,"tracks":null})", R"({"extra":1})"}) {
        const AccountPreferences preferences = AccountPreferences::fromJson(parse(json));
        QVERIFY(preferences.drivers.isEmpty());
        QVERIFY(preferences.tracks.isEmpty());
    }
    // The id comes in lower case and must equal the upper-case idC. The plan is absent, and the
    // whole number 3 is accepted for meters.
    const auto onlyTracks = AccountPreferences::fromJson(
        parse(R"({"tracks":[{"id":"2b3c4d5e-6f7a-4b2c-ad3e-4f5a6b7c8d9e","name":"T","meters":3}]})"));
    QCOMPARE(onlyTracks.tracks.size(), 1);
    QCOMPARE(onlyTracks.tracks.at(0).id, idC);

    // A wrong type is still an error: an object in place of a list, a number in place of a track,
    // a list at the top level.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, AccountPreferences::fromJson(parse(R"({"drivers":{}})")));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, AccountPreferences::fromJson(parse(R"({"tracks":[3]})")));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, AccountPreferences::fromJson(parse("[]")));
}

void TestAccountPreferences::equalityAndHash()
{
    QVERIFY(AccountPreferences::fromJson(parse("{}")) == AccountPreferences());
    QVERIFY(sample() == sample());
    QVERIFY(sample() == AccountPreferences::fromJson(sample().toJson()));

    AccountPreferences swapped = sample();
    swapped.drivers.swapItemsAt(0, 1);
    QVERIFY(swapped != sample()); // order counts
    AccountPreferences recoloured = sample();
    recoloured.drivers[0].color = 2;
    QVERIFY(recoloured != sample());
    AccountPreferences longer = sample();
    longer.tracks[0].meters = 12.6;
    QVERIFY(longer != sample());

    // The expected value is the driver count XOR the track count, 2 ^ 1 = 3 here and 0 for two
    // empty lists.
    QCOMPARE(qHash(sample()), size_t(2 ^ 1));
    QCOMPARE(qHash(AccountPreferences()), size_t(0));

    const PreferenceRevision revision(3, sample());
    QVERIFY(revision == PreferenceRevision(3, sample()));
    QVERIFY(revision != PreferenceRevision(4, sample()));
    QVERIFY(revision != PreferenceRevision(3, swapped));
    QCOMPARE(qHash(revision), size_t(3));
}

void TestAccountPreferences::revisionReader_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<qint64>("version"); // -1: the read fails with a type error

    QTest::newRow("integer") << R"({"version":3,"preferences":{}})" << qint64(3);
    QTest::newRow("double") << R"({"version":3.0,"preferences":{}})" << qint64(3);
    // The fraction is dropped, not rounded, so 3.9 gives 3. The unknown member x is ignored.
    QTest::newRow("truncated") << R"({"version":3.9,"preferences":{},"x":[]})" << qint64(3);
    // Unlike the lists inside it, preferences has no empty fallback: absent or null is a type
    // error.
    QTest::newRow("no preferences") << R"({"version":3})" << qint64(-1);
    QTest::newRow("null preferences") << R"({"version":3,"preferences":null})" << qint64(-1);
    QTest::newRow("preferences a list") << R"({"version":3,"preferences":[]})" << qint64(-1);
    QTest::newRow("no version") << R"({"preferences":{}})" << qint64(-1);
    QTest::newRow("version text") << R"({"version":"3","preferences":{}})" << qint64(-1);
    // 1e19 lies above the qint64 maximum of about 9.22e18, so it must be refused, not converted.
    QTest::newRow("version too large") << R"({"version":1e19,"preferences":{}})" << qint64(-1);
}

void TestAccountPreferences::revisionReader()
{
    QFETCH(QString, json);
    QFETCH(qint64, version);
    const Json value = parseJson(json.toStdString());
    // Rows that must throw end here, because there is no revision to compare.
    if (version < 0) {
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, PreferenceRevision::fromJson(value));
        return;
    }
    const PreferenceRevision revision = PreferenceRevision::fromJson(value);
    QCOMPARE(revision.version, version);
    QVERIFY(revision.preferences == AccountPreferences());
}

QTEST_GUILESS_MAIN(TestAccountPreferences)
#include "tst_account_preferences.moc"
