// Reading and writing the records of the garage, the catalogue and sharing.

#include "core/sorell_json/sorell_json.h"
#include "services/api_models/garage_records.h"

#include <QtTest>

#include <chrono>

using namespace korvelin;

namespace {

// The ids in these texts are in lower case on purpose: the tests expect them in capitals after
// reading.
const QByteArray carJson = R"({"id":"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b","designation":"Porsche 911","setups":[]})";
const QByteArray trackJson = R"({"id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d","name":"Boxenring","meters":18.6})";
const QString lowerAccount = QStringLiteral("3f2504e0-4f89-41d3-9a0c-0305e82c3301");

Json parse(const QByteArray& text)
{
    return parseJson(text.toStdString());
}

// The object's text with the members added or replaced.
QByteArray text(Json object, const Json& members = Json::object())
{
    // Members are replaced whole, not merged inside. Giving "car" only an id therefore removes its
    // designation, which some rows rely on. The object is a copy, so the base shared by the rows
    // stays as it was.
    object.update(members);
    return QByteArray::fromStdString(object.dump());
}

// The object's text without the member.
QByteArray without(Json object, const std::string& key)
{
    // A missing member is a case of its own beside one set to null, and text() can only produce
    // the latter.
    object.erase(key);
    return QByteArray::fromStdString(object.dump());
}

} // namespace

// The reading tests share one pattern: a base object that can be read, rows that each alter it,
// and a flag saying whether reading works. Rows that can't be read must throw JsonError, and their
// remaining columns are only fillers.
class TstGarageRecords : public QObject {
    Q_OBJECT

private slots:
    void vehicleReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QString>("sharedBy");
        const Json vehicle {{"car", parse(carJson)}};
        // A vehicle is visible unless the service says otherwise, so a missing flag and a null
        // flag both give true.
        QTest::newRow("visible missing") << text(vehicle) << true << true << QString();
        QTest::newRow("visible null") << text(vehicle, {{"visible", nullptr}}) << true << true << QString();
        // The member "colour" is not known to the reader and must be passed over without an error,
        // so the service can add members.
        QTest::newRow("hidden, shared, unknown member")
            << text(vehicle, {{"visible", false}, {"sharedBy", "B-1"}, {"ownerAlias", "Ben"}, {"colour", 3}}) << true
            << false << QStringLiteral("B-1");
        // Types are strict: the text "true" is not taken as a flag but refuses the whole vehicle.
        QTest::newRow("visible as text") << text(vehicle, {{"visible", "true"}}) << false << false << QString();
        QTest::newRow("sharedBy as number") << text(vehicle, {{"sharedBy", 7}}) << false << false << QString();
        QTest::newRow("car missing") << without(vehicle, "car") << false << false << QString();
        QTest::newRow("car null") << text(vehicle, {{"car", nullptr}}) << false << false << QString();
        QTest::newRow("car as text") << text(vehicle, {{"car", "911"}}) << false << false << QString();
        // Replacing "car" leaves an object with nothing but an id. An error inside the nested car
        // makes the vehicle unreadable too.
        QTest::newRow("car without designation")
            << text(vehicle, {{"car", {{"id", "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b"}}}}) << false << false
            << QString();
        QTest::newRow("not an object") << QByteArray("[]") << false << false << QString();
    }
    void vehicleReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonError, GarageVehicle::fromJson(parse(json)));
            return;
        }
        QFETCH(bool, visible);
        QFETCH(QString, sharedBy);
        const auto vehicle = GarageVehicle::fromJson(parse(json));
        // Sent in lower case and turned into capitals on reading, so ids compare equal whichever
        // way they were written.
        QCOMPARE(vehicle.car.id, QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B"));
        QCOMPARE(vehicle.car.designation, QStringLiteral("Porsche 911"));
        QCOMPARE(vehicle.visible, visible);
        // An absent sharer and the row's empty text compare as equal.
        QCOMPARE(vehicle.sharedBy.value_or(QString()), sharedBy);
    }

    void vehicleWritesOnlyCarAndFlag()
    {
        const auto vehicle = GarageVehicle::fromJson(
            {{"car", parse(carJson)}, {"sharedBy", "B-1"}, {"ownerAlias", "Ben"}, {"visible", false}});
        // sharedBy and ownerAlias were read but must not be written back. Comparing the full text
        // catches any extra member.
        QCOMPARE(vehicle.toJson().dump(), (Json {{"car", vehicle.car.toJson()}, {"visible", false}}).dump());
    }

    void suggestionReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("designation");
        QTest::addColumn<QString>("image"); // empty: none
        const Json hit {{"article", "30371"}};
        QTest::newRow("complete") << text(
            hit, {{"designation", "Ferrari"}, {"scale", "1:32"}, {"image", "https://h.example/c.png"}})
                                  << true << QStringLiteral("Ferrari") << QStringLiteral("https://h.example/c.png");
        // Null counts as missing for each optional member, so only the article is needed.
        QTest::newRow("nulls") << text(hit, {{"designation", nullptr}, {"scale", nullptr}, {"image", nullptr}}) << true
                               << QString() << QString();
        QTest::newRow("only the article") << text(hit) << true << QString() << QString();
        // Unencrypted http is accepted as well, and port and query must survive unchanged.
        QTest::newRow("plain http, port and query")
            << text(hit, {{"image", "http://127.0.0.1:8443/catalog/1.png?size=2"}}) << true << QString()
            << QStringLiteral("http://127.0.0.1:8443/catalog/1.png?size=2");
        // Scheme and host don't depend on case and come back in lower case, while the path keeps
        // its spelling.
        QTest::newRow("scheme and host in capitals") << text(hit, {{"image", "HTTPS://H.example/c.png"}}) << true
                                                     << QString() << QStringLiteral("https://h.example/c.png");
        // Only http and https addresses that name a host are kept as an image. Anything else, such
        // as a local file, inline data or a relative path, drops the image but leaves the
        // suggestion readable, so one bad address doesn't cost the user the hit.
        const char* refused[][2] = {
            {"file", "file:///etc/passwd"},
            {"resource", "qrc:/assets/icon.png"},
            {"inline data", "data:image/png;base64,iVBORw0KGgo="},
            {"script", "javascript:alert(1)"},
            {"relative path", "/catalog/1.png"},
            {"relative name", "1.png"},
            {"no host", "https:///1.png"},
            {"unparsable", "http://[::1/1.png"},
            {"empty text", ""},
        };
        for (const auto& [name, address] : refused)
            QTest::newRow(name) << text(hit, {{"image", address}}) << true << QString() << QString();
        // A wrong type is treated more strictly than an unusable address: a number refuses the
        // whole suggestion.
        QTest::newRow("image as number") << text(hit, {{"image", 5}}) << false << QString() << QString();
        QTest::newRow("article missing") << without(hit, "article") << false << QString() << QString();
        // The digits alone would make a valid article, but a number is not converted to text.
        QTest::newRow("article as number") << text(hit, {{"article", 30371}}) << false << QString() << QString();
    }
    void suggestionReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonError, VehicleSuggestion::fromJson(parse(json)));
            return;
        }
        QFETCH(QString, designation);
        QFETCH(QString, image);
        const auto suggestion = VehicleSuggestion::fromJson(parse(json));
        QCOMPARE(suggestion.designation, designation);
        // A dropped image has to be an empty optional, not an optional holding an empty address.
        QCOMPARE(suggestion.image.has_value(), !image.isEmpty());
        if (suggestion.image)
            QCOMPARE(suggestion.image->toString(), image);
        // What is written reads back the same.
        const auto back = VehicleSuggestion::fromJson(suggestion.toJson());
        // Compares the written forms, so a second round of writing and reading must change
        // nothing.
        QCOMPARE(back.toJson(), suggestion.toJson());
    }

    void recipientReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        // Zero is itself a valid time, so -1 stands for no expiry; the 0 in unreadable rows is
        // never looked at.
        QTest::addColumn<qint64>("expires"); // -1: none
        const Json recipient {{"id", lowerAccount.toStdString()}, {"alias", "Ben"}};
        QTest::newRow("no expiry") << text(recipient) << true << qint64(-1);
        QTest::newRow("expiry null") << text(recipient, {{"expires", nullptr}, {"username", nullptr}}) << true
                                     << qint64(-1);
        QTest::newRow("whole seconds") << text(recipient, {{"expires", 1700000000}, {"username", "ben"}}) << true
                                       << qint64(1700000000);
        // Fractions are cut and not rounded: 1700000000.9 becomes 1700000000.
        QTest::newRow("fraction cut off") << text(recipient, {{"expires", 1700000000.9}}) << true << qint64(1700000000);
        QTest::newRow("expiry as text") << text(recipient, {{"expires", "1700000000"}}) << false << qint64(0);
        // Far beyond any 64-bit integer, so it must be refused before the conversion, which C++
        // leaves undefined for a value out of range.
        QTest::newRow("expiry beyond time") << text(recipient, {{"expires", 1e300}}) << false << qint64(0);
        // Fits as seconds but not as microseconds: 9300000000000 times 1000000 is 9.3e18, above
        // the 64-bit limit of about 9.22e18. The range check therefore has to allow for the finer
        // unit.
        QTest::newRow("expiry beyond microseconds")
            << text(recipient, {{"expires", 9300000000000}}) << false << qint64(0);
        QTest::newRow("alias missing") << without(recipient, "alias") << false << qint64(0);
        // An id must be a real UUID; other text refuses the recipient and is not kept as it
        // stands.
        QTest::newRow("id not a UUID") << text(recipient, {{"id", "ben"}}) << false << qint64(0);
        QTest::newRow("id missing") << without(recipient, "id") << false << qint64(0);
    }
    void recipientReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonError, ShareRecipient::fromJson(parse(json)));
            return;
        }
        QFETCH(qint64, expires);
        const auto recipient = ShareRecipient::fromJson(parse(json));
        QCOMPARE(recipient.id, lowerAccount.toUpper());
        QCOMPARE(recipient.alias, QStringLiteral("Ben"));
        // Distinguishes an expiry that is absent from one that was read as zero.
        QCOMPARE(recipient.expires.has_value(), expires >= 0);
        if (recipient.expires) {
            // The time is held in microseconds, so 1700000000 seconds must come back as
            // 1700000000000000 without a remainder.
            QCOMPARE(recipient.expires->time_since_epoch(), std::chrono::microseconds(std::chrono::seconds(expires)));
            // What the share sheet shows: that second in local time.
            const QDateTime local = QDateTime::fromSecsSinceEpoch(
                std::chrono::floor<std::chrono::seconds>(recipient.expires->time_since_epoch()).count());
            QCOMPARE(local, QDateTime::fromSecsSinceEpoch(expires));
            QCOMPARE(local.time().msec(), 0);
            // Written back as whole seconds, the unit in which it arrived, and not as
            // microseconds.
            QCOMPARE(recipient.toJson()["expires"], Json(expires));
        }
    }

    void trackSharingReading_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("readable");
        // As with the expiry, -1 marks absence, since 0 would pass as a lap time.
        QTest::addColumn<qint64>("millis"); // -1: no best lap
        QTest::addColumn<QString>("driver");
        const Json shared {{"track", parse(trackJson)}, {"owner", lowerAccount.toStdString()}, {"alias", "Ben"}};
        QTest::newRow("best with driver")
            << text(shared, {{"best", {{"millis", 8123}, {"carName", "GT"}, {"driver", "Mara"}}}}) << true
            << qint64(8123) << QStringLiteral("Mara");
        // Only the time is required in a best lap. Car name and driver may be missing, and 8123.7
        // is cut to 8123.
        QTest::newRow("best without driver")
            << text(shared, {{"best", {{"millis", 8123.7}}}}) << true << qint64(8123) << QString();
        QTest::newRow("driver null") << text(shared, {{"best", {{"millis", 8123}, {"driver", nullptr}}}}) << true
                                     << qint64(8123) << QString();
        QTest::newRow("no best") << text(shared) << true << qint64(-1) << QString();
        // A driver beside the best lap is ignored, because the reader looks for it only inside
        // "best"; with no best lap there is no driver.
        QTest::newRow("best null, driver outside")
            << text(shared, {{"best", nullptr}, {"driver", "Mara"}}) << true << qint64(-1) << QString();
        QTest::newRow("best as number") << text(shared, {{"best", 8123}}) << false << qint64(0) << QString();
        // A best lap that is present but has no time refuses the whole entry and is not treated as
        // absent.
        QTest::newRow("best without millis")
            << text(shared, {{"best", {{"driver", "Mara"}}}}) << false << qint64(0) << QString();
        QTest::newRow("driver as number")
            << text(shared, {{"best", {{"millis", 1}, {"driver", 2}}}}) << false << qint64(0) << QString();
        QTest::newRow("alias missing") << without(shared, "alias") << false << qint64(0) << QString();
        QTest::newRow("owner missing") << without(shared, "owner") << false << qint64(0) << QString();
        QTest::newRow("owner not a UUID") << text(shared, {{"owner", "ben"}}) << false << qint64(0) << QString();
        QTest::newRow("track missing") << without(shared, "track") << false << qint64(0) << QString();
        // The replaced track has an id and a name but no length, and that is enough to refuse the
        // entry around it.
        QTest::newRow("track without meters")
            << text(shared, {{"track", {{"id", "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d"}, {"name", "X"}}}}) << false
            << qint64(0) << QString();
    }
    void trackSharingReading()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, readable);
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonError, TrackSharing::fromJson(parse(json)));
            return;
        }
        QFETCH(qint64, millis);
        QFETCH(QString, driver);
        const auto sharing = TrackSharing::fromJson(parse(json));
        QCOMPARE(sharing.track.name, QStringLiteral("Boxenring"));
        // The owner is put into capitals like other ids, whatever case the service sends.
        QCOMPARE(sharing.owner, lowerAccount.toUpper());
        QCOMPARE(sharing.alias, QStringLiteral("Ben"));
        QCOMPARE(sharing.best.has_value(), millis >= 0);
        if (sharing.best)
            QCOMPARE(sharing.best->millis, millis);
        QCOMPARE(sharing.driver.value_or(QString()), driver);
        // The driver travels inside the best lap and reads back.
        const auto back = TrackSharing::fromJson(sharing.toJson());
        // In the record the driver stands next to the best lap, but in JSON it is a member of it,
        // so writing has to move it in and reading has to take it out again.
        QCOMPARE(back.driver, sharing.driver);
        QCOMPARE(back.toJson(), sharing.toJson());
    }
};

QTEST_GUILESS_MAIN(TstGarageRecords)
#include "tst_garage_records.moc"
