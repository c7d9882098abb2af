// The online garage and the catalogue on the in-process transport.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "tests/support/fake_cloud_rig.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Written in upper case, the spelling in which ids are held; it serves both as the sharedBy value
// and as a part of the path for shared cars.
const QString ownerId = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
// The general text, expected when an answer gives no more specific reason, such as a success whose
// content cannot be read.
const QString defaultText = QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen.");

// Article and scale are the same for every car made here, so the tests tell cars apart by
// designation and by id.
Car namedCar(const QString& designation)
{
    return Car(designation, QStringLiteral("30371"), QStringLiteral("1:32"));
}

// Builds a garage entry as the service sends it. The key "visible" is left out on purpose, so that
// loading has to supply the default, and the sharing keys appear only for a car that has an owner.
Json vehicleJson(const Car& car, const std::optional<QString>& sharedBy = std::nullopt)
{
    Json json = Json::object();
    json["car"] = car.toJson();
    if (sharedBy) {
        json["sharedBy"] = toJson(*sharedBy);
        json["ownerAlias"] = "Ben";
    }
    return json;
}

// Keeps the order of the garage, so one comparison covers which cars are held and where each one
// stands.
QStringList designations(const CloudGarage& garage)
{
    QStringList names;
    for (const GarageVehicle& vehicle : garage.garage())
        names.append(vehicle.car.designation);
    return names;
}

// A signed-in client whose garage holds an own car and one that the owner shared.
struct GarageRig : CloudRig {
    // Both cars are kept as members because the tests need their ids later, for paths and for
    // saving a changed copy under the same id.
    Car own = namedCar(QStringLiteral("Eigenes"));
    Car shared = namedCar(QStringLiteral("Geteiltes"));

    GarageRig()
    {
        // The order matters: the sign-in supplies the session, and the answer must be registered
        // before the load that uses it. The tests therefore start with two cars at known
        // positions, own first and shared second.
        signIn();
        transport.answerJson("GET", "/v1/garage", Json::array({vehicleJson(own), vehicleJson(shared, ownerId)}));
        finished(garage().loadGarage());
        // Takes the registered answers away again, so that later requests stay open until a test
        // answers them. Without this, a reload in droppedLoadChangesNothing would already be
        // complete before it could be cancelled.
        transport.clearAnswers();
    }
    CloudGarage& garage() { return cloud->garage(); }
};

} // namespace

// Throughout these tests, a failed garage call is expected to change garageMessage() at most,
// while the list stays as it was. Signing out is what empties the list without a load or a delete.
class TstCloudGarage : public QObject {
    Q_OBJECT

private slots:
    void loadReplacesAndFailureKeeps()
    {
        GarageRig rig;
        QCOMPARE(designations(rig.garage()), (QStringList {"Eigenes", "Geteiltes"}));
        QVERIFY(rig.garage().garage()[0].visible); // "visible" missing
        QCOMPARE(rig.garage().garage()[1].sharedBy, std::optional(ownerId));
        QCOMPARE(rig.transport.last()->request.header("Authorization"), std::optional(QByteArray("Bearer token-1")));

        // The spies are created after the rig has loaded its garage, so that first load is not
        // counted.
        QSignalSpy garageChanged(&rig.garage(), &CloudGarage::changed);
        QSignalSpy cloudChanged(rig.cloud.get(), &Cloud::changed);
        // Two ways to fail: a 404 with an error code, and a 200 whose single entry has no car.
        // Bodies starting with a bracket get the 200. An entry that cannot be read rejects the
        // list as a whole.
        for (const QByteArray& body : {QByteArray(R"({"error":"not_found"})"), QByteArray("[{\"visible\":true}]")}) {
            rig.transport.answer("GET", "/v1/garage", body.startsWith('[') ? 200 : 404, body);
            finished(rig.garage().loadGarage());
            QCOMPARE(designations(rig.garage()), (QStringList {"Eigenes", "Geteiltes"}));
            QCOMPARE(rig.garage().garageMessage(), CloudGarage::loadFailedText);
        }
        // One signal per failed load, since the message changed, and the client passes each on as
        // its own signal: 2 and 2.
        QCOMPARE(garageChanged.size(), 2);
        QCOMPARE(cloudChanged.size(), 2);
        QCOMPARE(rig.cloud->message(), QString()); // garage failures stay out of the message

        // A successful load replaces the list and does not merge into it: the own car is missing
        // from the answer and so disappears. It also clears the failure text.
        rig.transport.answerJson("GET", "/v1/garage", Json::array({vehicleJson(rig.shared, ownerId)}));
        finished(rig.garage().loadGarage());
        QCOMPARE(designations(rig.garage()), QStringList {"Geteiltes"});
        QCOMPARE(rig.garage().garageMessage(), QString());
    }

    void droppedLoadChangesNothing()
    {
        GarageRig rig;
        QSignalSpy changed(&rig.garage(), &CloudGarage::changed);
        // The first round cancels the token, the second signs out while the load is open. In both,
        // the late 500 must not set a message.
        for (const bool signOut : {false, true}) {
            auto token = std::make_shared<CancelToken>();
            auto load = rig.garage().loadGarage(token);
            const auto call = rig.transport.last();
            QVERIFY(!load.isReady());
            if (signOut) {
                rig.transport.answerJson("DELETE", "/v1/session", Json::object());
                finished(rig.cloud->logOut(false));
            } else {
                token->cancel();
            }
            call->finish(500, ""); // even a failure is dropped
            finished(load);        // completes quietly
            QCOMPARE(rig.garage().garageMessage(), QString());
        }
        QVERIFY(rig.garage().garage().isEmpty());
        // The cancelled round raises no signal; the second raises one, when the sign-out empties
        // the garage.
        QCOMPARE(changed.size(), 1); // the sign-out alone
    }

    void saveReplacesOrAppends_data()
    {
        // The path keeps %1 as a placeholder because car ids exist only once the rig has been
        // built inside the test. The last column gives the expected order, which separates
        // replacing in place from appending.
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("after");
        QTest::newRow("own car replaced in place") << "own"
                                                   << "/v1/garage/%1" << QStringList {"Neu lackiert", "Geteiltes"};
        QTest::newRow("shared car through its owner")
            << "shared"
            << "/v1/garage/shared/" + ownerId + "/%1" << QStringList {"Eigenes", "Neu lackiert"};
        QTest::newRow("new car appended") << "new"
                                          << "/v1/garage/%1" << QStringList {"Eigenes", "Geteiltes", "Neu lackiert"};
    }
    void saveReplacesOrAppends()
    {
        QFETCH(QString, which);
        QFETCH(QString, path);
        QFETCH(QStringList, after);
        GarageRig rig;
        rig.transport.answer("DELETE", "/v1/garage/" + rig.own.id, 500, "");
        finished(rig.garage().deleteVehicle(rig.own.id)); // leaves a message that the save clears

        // The copies keep their id while the designation changes, so a match can only come from
        // the id. The third case makes a car with an id the garage does not hold, and that one is
        // appended.
        Car car = which == "own" ? rig.own : which == "shared" ? rig.shared : namedCar(QStringLiteral("Neu"));
        car.designation = QStringLiteral("Neu lackiert");
        const std::optional<QString> owner = which == "shared" ? std::optional(ownerId) : std::nullopt;
        const QString expectedPath = path.arg(car.id);
        // The service answers with who shared it; the client never sends that.
        rig.transport.answerJson("PUT", expectedPath, vehicleJson(car, owner));
        QVERIFY(finished(rig.garage().saveVehicle(car, owner)));

        const auto sent = rig.transport.last();
        QCOMPARE(sent->path(), expectedPath);
        // The whole body is compared, so an extra key such as sharedBy or ownerAlias would be
        // noticed even for the shared car.
        QCOMPARE(sent->json().dump(), (Json {{"car", car.toJson()}, {"visible", true}}).dump());
        QCOMPARE(designations(rig.garage()), after);
        // The position of the saved car differs per row, hence the search by designation. The
        // owner must survive the save, or the next save of a shared car would go to the wrong
        // path.
        QCOMPARE(rig.garage().garage()[after.indexOf("Neu lackiert")].sharedBy, owner);
        QCOMPARE(rig.garage().garageMessage(), QString());
    }

    void failedSaveChangesNothing()
    {
        GarageRig rig;
        QSignalSpy changed(&rig.garage(), &CloudGarage::changed);
        Car car = rig.own;
        car.designation = QStringLiteral("Nie gespeichert");
        const QString path = "/v1/garage/" + car.id;

        // The ways to fail follow one another: a refusal, a success without a car, an owner id
        // that is not sent, a broken connection, an answer after sign-out and a call without a
        // session. Each returns false and does not throw.
        rig.transport.answer("PUT", path, 400, R"({"error":"invalid_article"})");
        QVERIFY(!finished(rig.garage().saveVehicle(car, std::nullopt)));
        rig.transport.answerJson("PUT", path, Json {{"visible", true}}); // no car in the answer
        QVERIFY(!finished(rig.garage().saveVehicle(car, std::nullopt)));
        // A slash in an owner id never reaches another path.
        QVERIFY(!finished(rig.garage().saveVehicle(car, QStringLiteral(".."))));
        // Three calls so far: the load in the rig's constructor and the two PUT requests above.
        // The owner ".." would step up one level in the path, so that save sends nothing.
        QCOMPARE(rig.transport.calls().size(), 3);
        auto slashed = rig.garage().saveVehicle(car, QStringLiteral("a/b"));
        // The path has to be read fully encoded. In decoded form %2F would appear as a plain
        // slash, and the test could not tell an escaped owner id from an extra path segment.
        QCOMPARE(rig.transport.last()->request.url.path(QUrl::FullyEncoded), "/v1/garage/shared/a%2Fb/" + car.id);
        // This path has no registered answer, so the request is still open and is ended by hand as
        // a connection failure.
        rig.transport.last()->failTransport();
        QVERIFY(!finished(slashed));

        // The answer arrives after sign-out.
        rig.transport.clearAnswers();
        auto late = rig.garage().saveVehicle(car, std::nullopt);
        const auto call = rig.transport.last();
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(rig.cloud->logOut(false));
        call->finishJson(vehicleJson(car));
        QVERIFY(!finished(late));
        QVERIFY(!finished(rig.garage().saveVehicle(car, std::nullopt))); // signed out: nothing sent
        // Three requests went to the own path: the refused one, the one answered without a car and
        // the late one. The slashed owner used another path, and the call after sign-out sent
        // nothing.
        QCOMPARE(rig.transport.callsTo("PUT", path).size(), 3);

        QVERIFY(rig.garage().garage().isEmpty()); // emptied by the sign-out alone
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rig.cloud->message(), QStringLiteral("Abgemeldet."));
    }

    void deleteRemovesExactId()
    {
        GarageRig rig;
        // The own car is listed twice so that the delete at the end can show it removes every
        // entry with the id: three entries shrink to one.
        rig.transport.answerJson(
            "GET", "/v1/garage",
            Json::array({vehicleJson(rig.own), vehicleJson(rig.shared, ownerId), vehicleJson(rig.own)}));
        finished(rig.garage().loadGarage());

        const QString path = "/v1/garage/" + rig.own.id;
        // Offline, nothing is removed and the text goes to the garage message. The client's own
        // message stays empty.
        rig.transport.answerOffline("DELETE", path);
        finished(rig.garage().deleteVehicle(rig.own.id));
        QCOMPARE(rig.garage().garageMessage(), CloudGarage::deleteFailedText);
        QCOMPARE(rig.garage().garage().size(), 3);
        QCOMPARE(rig.cloud->message(), QString());

        // Held ids are upper case: another spelling removes nothing here.
        rig.transport.answer("DELETE", "/v1/garage/" + rig.own.id.toLower(), 200, "{}");
        finished(rig.garage().deleteVehicle(rig.own.id.toLower()));
        QCOMPARE(rig.garage().garage().size(), 3);
        QCOMPARE(rig.garage().garageMessage(), QString());

        rig.transport.answer("DELETE", path, 200, "null"); // any JSON answer will do
        finished(rig.garage().deleteVehicle(rig.own.id));
        QCOMPARE(designations(rig.garage()), QStringList {"Geteiltes"});
        QVERIFY(!rig.transport.last()->request.body);
    }

    void signOutEmptiesGarage()
    {
        GarageRig rig;
        // Leaves a failure text behind first; otherwise the empty message after signing out would
        // prove nothing.
        rig.transport.answer("DELETE", "/v1/garage/" + rig.own.id, 500, "");
        finished(rig.garage().deleteVehicle(rig.own.id));
        // With the answers gone, the next delete stays open across the sign-out and can be failed
        // afterwards.
        rig.transport.clearAnswers();
        auto late = rig.garage().deleteVehicle(rig.shared.id);
        const auto call = rig.transport.last();

        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(rig.cloud->logOut(false));
        QVERIFY(rig.garage().garage().isEmpty());
        QCOMPARE(rig.garage().garageMessage(), QString());

        // A failure that arrives after the sign-out leaves no text behind.
        call->finish(500, "");
        finished(late);
        QCOMPARE(rig.garage().garageMessage(), QString());
    }

    void lookup()
    {
        GarageRig rig;
        // The catalogue answer is a complete car including its id, so the result can be compared
        // with it as JSON.
        const Car catalogued(QStringLiteral("Ferrari 512 BB"), QStringLiteral("20030371"), QStringLiteral("1:32"));
        rig.transport.answerJson("POST", "/v1/garage/catalog", catalogued.toJson());
        const Car car = finished(rig.garage().lookupVehicle(QStringLiteral("20030371")));
        QCOMPARE(car.toJson(), catalogued.toJson());
        QCOMPARE(rig.transport.last()->json(), (Json {{"article", "20030371"}}));
        QCOMPARE(rig.transport.last()->request.header("Content-Type"), std::optional(QByteArray("application/json")));

        // Runs a lookup against the given answer and returns the error text. If the lookup
        // succeeds it returns an empty string, which matches none of the expected texts, so a
        // missing error still fails the comparison.
        const auto refusal = [&](int status, const QByteArray& body) {
            rig.transport.answer("POST", "/v1/garage/catalog", status, body);
            try {
                finished(rig.garage().lookupVehicle(QStringLiteral("1")));
            } catch (const CloudError& error) {
                return error.message();
            }
            return QString();
        };
        QCOMPARE(refusal(404, R"({"error":"catalogue_no_match"})"),
                 QStringLiteral("Das Modell wurde im Carrera-Katalog nicht gefunden."));
        QCOMPARE(refusal(400, R"({"error":"invalid_article"})"),
                 QStringLiteral("Prüfe die Artikelnummer oder den Carrera-Barcode."));
        // Here the status is 200, but the car lacks required members such as its id. The reader
        // refuses it, and the caller gets the general text.
        QCOMPARE(refusal(200, R"({"designation":"ohne Id"})"), defaultText);
        // Lookup errors reach the caller as exceptions only; none of the three refusals shows up
        // as the client's message.
        QCOMPARE(rig.cloud->message(), QString());
    }

    void outdatedSuggestionsDropped()
    {
        GarageRig rig;
        auto first = std::make_shared<CancelToken>();
        auto outdated = rig.garage().suggestVehicles(QStringLiteral("30"), first);
        const auto firstCall = rig.transport.last();
        // The user typed on: the search field cancels the old task and starts a new one.
        first->cancel();
        auto current = rig.garage().suggestVehicles(QStringLiteral("303"), std::make_shared<CancelToken>());
        const auto currentCall = rig.transport.last();
        QCOMPARE(firstCall->json(), (Json {{"article", "30"}}));
        QCOMPARE(currentCall->json(), (Json {{"article", "303"}}));
        QCOMPARE(currentCall->path(), QStringLiteral("/v1/garage/catalog/search"));

        // The newer search is answered before the older one, so the older hits arrive last. A
        // client that simply kept the latest arrival would end up with article 30000.
        currentCall->finishJson(Json::array({
            {{"article", "30371"}, {"designation", "Ferrari"}, {"image", "https://127.0.0.1:8443/catalog/30371.png"}},
            {{"article", "30372"}, {"image", "file:///etc/passwd"}},
        }));
        firstCall->finishJson(Json::array({{{"article", "30000"}}}));
        // The cancelled search ends with CancelledError even though its answer was a good one, so
        // a caller can tell an outdated search from a failed one.
        QVERIFY_THROWS_EXCEPTION(CancelledError, finished(outdated));
        const auto hits = finished(current);
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0].article, QStringLiteral("30371"));
        QCOMPARE(hits[0].image, std::optional(QUrl("https://127.0.0.1:8443/catalog/30371.png")));
        // The second hit lacks a designation and names a file: address as its image. The hit is
        // kept, with an empty designation and no image, so an unusable image does not cost the
        // user the entry.
        QCOMPARE(hits[1].designation, QString());
        QVERIFY(!hits[1].image);

        rig.transport.answer("POST", "/v1/garage/catalog/search", 503, R"({"error":"catalogue_unavailable"})");
        // This token is not cancelled, so the failure must come through as a CloudError and is not
        // dropped like the outdated search.
        auto failing = rig.garage().suggestVehicles(QStringLiteral("303"), std::make_shared<CancelToken>());
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(failing));
    }
};

// Generates a main() that runs the slots without a GUI; the data slots feed the test of the same
// name, once per row.
QTEST_GUILESS_MAIN(TstCloudGarage)
#include "tst_cloud_garage.moc"
