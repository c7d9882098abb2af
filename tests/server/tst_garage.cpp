// The garage with cars shared between accounts, the catalogue and its
// pictures, and track sharing with expiry, against a service in this process.

#include "core/models/models.h"
#include "core/race/race.h"
#include "core/wire/preferences.h"
#include "tests/server/service_client.h"

#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// A value that is not a string, null included, gives an empty text instead of the exception that
// get would throw, so a wrong type shows up as a failed comparison.
QString textOf(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// In seconds, 86400, the unit that advance() and now() of the service work in. The cast comes
// first so that the whole product is computed in 64 bits.
constexpr qint64 kDay = qint64(24) * 60 * 60;

} // namespace

// The test functions share one service, so its accounts and its moved clock carry over from one to
// the next. Each test therefore registers accounts of its own and takes expected times from now().
// Only catalogueCanBeSwitchedOff starts a second service, because it needs other options.
class GarageTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_local;
    // Goes up with each registration, and is never reset, so that no email address repeats on the
    // shared service.
    int m_accounts = 0;

    // Needs m_local, so nothing may call it before initTestCase has run.
    ServiceClient& client() { return m_local->client(); }

    // Registers through the service and returns the session token first, then the account id. The
    // fixed last name matters: the sharing tests expect aliases such as "Anna Berg", built from
    // both names.
    std::pair<QByteArray, QString> account(const QString& firstName)
    {
        const Answer answer =
            client().call("POST", QStringLiteral("v1/auth/register"),
                          Json {{"password", kPassword.toStdString()},
                                {"firstName", firstName.toStdString()},
                                {"lastName", "Berg"},
                                {"email", QStringLiteral("g%1@example.org").arg(++m_accounts).toStdString()}});
        return {tokenOf(answer), textOf(answer.body["id"])};
    }

    // The days are passed as Json rather than as a number so that a test can also send null, a
    // text or a fraction. Null asks for a share without an end.
    Answer share(const QString& kind, const QString& item, const QString& recipient, const Json& days,
                 const QByteArray& token)
    {
        return client().call("PUT", QStringLiteral("v1/me/shares/%1/%2/%3").arg(kind, item, recipient),
                             Json {{"days", days}}, token);
    }

private slots:
    void initTestCase() { m_local = std::make_unique<LocalService>(); }

    // Follows one car through its life: saved, refused to the guest, shared for two days, edited
    // by the guest, expired and deleted. The steps build on each other, so their order matters.
    void sharedCarIsEditedByItsRecipientUntilTheShareRunsOut()
    {
        const auto [owner, ownerId] = account(QStringLiteral("Anna"));
        const auto [guest, guestId] = account(QStringLiteral("Gero"));
        Car car(QStringLiteral("Rennwagen"), QStringLiteral("20030123"), QStringLiteral("1:32"));
        car.photo = QByteArray("\xff\xd8 jpeg", 7);
        // The path has the id in lower case, while the body keeps the spelling of car.toJson().
        // The answer must repeat the body, so the path's spelling may not find its way into the
        // car.
        const Answer saved = client().call("PUT", QStringLiteral("v1/garage/") + car.id.toLower(),
                                           Json {{"car", car.toJson()}, {"visible", false}}, owner);
        QCOMPARE(saved.status, 200);
        QCOMPARE(jsonText(saved.body), jsonText(Json {{"car", car.toJson()}, {"visible", false}}));
        // The path names a fresh id and the body still holds the id of the car. The two must
        // agree, or the request is invalid.
        const Answer other = client().call("PUT", QStringLiteral("v1/garage/") + newId(),
                                           Json {{"car", car.toJson()}, {"visible", true}}, owner);
        QCOMPARE(other.error(), QStringLiteral("invalid_request"));

        // Not shared yet: the guest cannot edit it.
        Car edited = car;
        edited.designation = QStringLiteral("Rennwagen, neu lackiert");
        // A shared car is reached through its owner's id and its own id, since it does not lie in
        // the guest's garage.
        const QString sharedPath = QStringLiteral("v1/garage/shared/%1/%2").arg(ownerId.toLower(), car.id.toLower());
        QCOMPARE(client().call("PUT", sharedPath, Json {{"car", edited.toJson()}, {"visible", true}}, guest).error(),
                 QStringLiteral("not_found"));

        QCOMPARE(share(QStringLiteral("garage"), car.id.toLower(), guestId.toLower(), 2, owner).status, 200);
        // The guest has no cars, so the list holds just the shared one. It is marked with the
        // owner's id and alias, which the owner's own list further down does not have.
        const Answer received = client().call("GET", QStringLiteral("v1/garage"), guest);
        QCOMPARE(jsonText(received.body),
                 jsonText(Json::array({Json {{"car", car.toJson()},
                                             {"visible", false},
                                             {"sharedBy", ownerId.toStdString()},
                                             {"ownerAlias", "Anna Berg"}}})));
        // The expiry is compared to the second: now() plus 2 * 86400. That works because the
        // service's clock stands still until advance() is called.
        const Answer recipients =
            client().call("GET", QStringLiteral("v1/me/shares/garage/") + car.id.toLower(), owner);
        QCOMPARE(jsonText(recipients.body),
                 QStringLiteral(R"([{"id":"%1","alias":"Gero Berg","expires":%2}])")
                     .arg(guestId)
                     .arg(m_local->now() + 2 * kDay));

        // The guest sends visible as true, but the owner's garage below still says false. A
        // recipient changes the car itself, while its visibility stays the owner's choice.
        const Answer edit = client().call("PUT", sharedPath, Json {{"car", edited.toJson()}, {"visible", true}}, guest);
        QCOMPARE(edit.status, 200);
        QCOMPARE(textOf(edit.body["sharedBy"]), ownerId);
        const Answer ownGarage = client().call("GET", QStringLiteral("v1/garage"), owner);
        QCOMPARE(jsonText(ownGarage.body),
                 jsonText(Json::array({Json {{"car", edited.toJson()}, {"visible", false}}})));

        // One second past the end of the share, 172801 seconds after it was made. The car then
        // leaves the guest's list, the edit fails as it did before the share, and the owner no
        // longer sees a recipient.
        m_local->advance(2 * kDay + 1);
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/garage"), guest).body), QStringLiteral("[]"));
        QCOMPARE(client().call("PUT", sharedPath, Json {{"car", car.toJson()}, {"visible", true}}, guest).status, 404);
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/me/shares/garage/") + car.id, owner).body),
                 QStringLiteral("[]"));

        QCOMPARE(client().call("DELETE", QStringLiteral("v1/garage/") + car.id.toLower(), owner).status, 200);
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/garage"), owner).body), QStringLiteral("[]"));
    }

    // Each row is one run of catalogueLookUp. An empty code stands for a look-up that succeeds,
    // any other for the error expected.
    void catalogueLookUp_data()
    {
        QTest::addColumn<QString>("article");
        QTest::addColumn<QString>("code");
        QTest::newRow("article number") << QStringLiteral("20030123") << QString();
        // The barcode holds the five digits 30123 just before its last digit, and the article
        // number 20030123 ends in them. All three successful rows must lead to that same article.
        QTest::newRow("barcode") << QStringLiteral("4007486301238") << QString();
        // The blanks are part of the case: they are dropped before the number is looked up.
        QTest::newRow("short number") << QStringLiteral(" 30123 ") << QString();
        // Eight digits are a well-formed number, so this gets past the check of the form and fails
        // in the catalogue itself. The rows after it fail at the form.
        QTest::newRow("unknown") << QStringLiteral("20039999") << QStringLiteral("catalogue_no_match");
        QTest::newRow("letters") << QStringLiteral("ab-12c") << QStringLiteral("invalid_article");
        QTest::newRow("too long") << QStringLiteral("200301234") << QStringLiteral("invalid_article");
        QTest::newRow("empty") << QString() << QStringLiteral("invalid_article");
    }

    void catalogueLookUp()
    {
        QFETCH(QString, article);
        QFETCH(QString, code);
        const auto [token, id] = account(QStringLiteral("Kai"));
        const Answer answer = client().call("POST", QStringLiteral("v1/garage/catalog"),
                                            Json {{"article", article.toStdString()}}, token);
        QCOMPARE(answer.error(), code);
        // The rows that expect an error end here, as their answer holds no car to read.
        if (!code.isEmpty())
            return;
        const Car car = Car::fromJson(answer.body);
        QCOMPARE(car.article, QStringLiteral("20030123"));
        QCOMPARE(car.scale, QStringLiteral("1:32"));
        QVERIFY(!car.designation.isEmpty());
        QCOMPARE(car.setups.size(), 1);
        // The same look-up again must give a car with another id, so that the same model can be
        // added twice as two separate cars.
        const Answer again = client().call("POST", QStringLiteral("v1/garage/catalog"),
                                           Json {{"article", article.toStdString()}}, token);
        QVERIFY(Car::fromJson(again.body).id != car.id);
    }

    void catalogueSearchPointsAtPicturesOnTheService()
    {
        const auto [token, id] = account(QStringLiteral("Kai"));
        // Captures the token, a structured binding, which a lambda may do from C++20 on.
        const auto search = [&](const char* text) {
            return client().call("POST", QStringLiteral("v1/garage/catalog/search"), Json {{"article", text}}, token);
        };
        const Answer byNumber = search("2003012");
        QCOMPARE(byNumber.status, 200);
        // The numbers of hits here and below follow from the catalogue the service carries, so a
        // change to that data can change them.
        QCOMPARE(byNumber.body.size(), std::size_t(2));
        QCOMPARE(textOf(byNumber.body[0]["article"]), QStringLiteral("20030123"));
        QCOMPARE(search("301").body.size(), std::size_t(10));
        const Answer byName = search("falkner");
        QCOMPARE(byName.body.size(), std::size_t(3));
        for (const Json& hit : byName.body)
            QVERIFY(textOf(hit["designation"]).startsWith(QStringLiteral("Falkner")));
        // Blanks alone find nothing and are no error, unlike the empty number in catalogueLookUp.
        QCOMPARE(jsonText(search("   ").body), QStringLiteral("[]"));

        const QString image = textOf(byNumber.body[0]["image"]);
        // Ends in a slash, so cutting its length off the picture's address leaves a path that
        // call() takes. The comparison before the cut makes sure that the address is long enough.
        const QString origin = QStringLiteral("https://127.0.0.1:%1/").arg(m_local->port());
        QCOMPARE(image, origin + QStringLiteral("katalog/bild/20030123.png"));
        // Sent without a token: the pictures are served without signing in.
        const Answer picture = client().call("GET", image.sliced(origin.size()));
        QCOMPARE(picture.status, 200);
        QVERIFY(picture.raw.startsWith("\x89PNG"));
        QCOMPARE(client().call("GET", QStringLiteral("katalog/bild/20039999.png")).status, 404);
    }

    void catalogueCanBeSwitchedOff()
    {
        // The option is set while the service is built, hence a second one. account() registers
        // with the shared service, so this test registers its user by itself.
        LocalService off([](ServiceOptions& options) { options.catalogueUnavailable = true; });
        const QByteArray token = tokenOf(off.client().call(
            "POST", QStringLiteral("v1/auth/register"),
            Json {{"password", kPassword.toStdString()}, {"firstName", "A"}, {"lastName", "B"}, {"email", "a@b.de"}}));
        // The article is one that the look-up finds elsewhere, so the 503 comes from the switch
        // and not from the input.
        for (const char* path : {"v1/garage/catalog", "v1/garage/catalog/search"}) {
            const Answer answer =
                off.client().call("POST", QString::fromLatin1(path), Json {{"article", "20030123"}}, token);
            QCOMPARE(answer.status, 503);
            QCOMPARE(answer.error(), QStringLiteral("catalogue_unavailable"));
        }
    }

    void tracksAreSharedWithExpiryAndRevoked()
    {
        const auto [owner, ownerId] = account(QStringLiteral("Anna"));
        const auto [guest, guestId] = account(QStringLiteral("Gero"));
        const Track hall(QStringLiteral("Halle"), 20);
        const Track attic(QStringLiteral("Dachboden"), 9);
        // Left out of the preferences saved below, so for the service this track does not exist.
        const Track missing(QStringLiteral("Fehlt"), 5);
        // Tracks reach the service as part of the preferences. This has to come before the shares,
        // which refuse a track the account has not saved.
        QCOMPARE(client()
                     .call("PUT", QStringLiteral("v1/me/preferences"),
                           PreferenceRevision(0, AccountPreferences({}, {hall, attic})).toJson(), owner)
                     .status,
                 200);
        RaceEntry entry(1, Driver(ownerId, QStringLiteral("Anna"), 0),
                        Car(QStringLiteral("Wagen"), QString(), QStringLiteral("1:32")));
        // This lap of 6100 ms in a finished race on the hall track is what the guest later sees as
        // the best time, with the car and driver names taken from the race.
        entry.laps.append(Lap(6100, 6100, Instant(std::chrono::seconds(m_local->now()))));
        Race race(QStringLiteral("Training"), hall, RaceMode::practice, 10, TimingSource::simulation, {entry},
                  Instant(std::chrono::seconds(m_local->now())));
        race.phase = RacePhase::finished;
        QCOMPARE(client().call("PUT", QStringLiteral("v1/results/") + race.id, race.toJson(), owner).status, 200);

        const QString tracks = QStringLiteral("tracks");
        // Null days: the share has no end, and the recipient list below shows no "expires" for it.
        // The attic gets one day, which lets the two be told apart after the clock moves.
        QCOMPARE(share(tracks, hall.id.toLower(), guestId.toLower(), Json(), owner).status, 200);
        QCOMPARE(share(tracks, attic.id, guestId, 1, owner).status, 200);
        QCOMPARE(share(tracks, missing.id, guestId, 1, owner).error(), QStringLiteral("not_found"));
        QCOMPARE(share(tracks, hall.id, newId(), 1, owner).error(), QStringLiteral("not_found"));
        // The guest is a recipient of this track but not its owner, and so cannot pass it on.
        QCOMPARE(share(tracks, hall.id, ownerId, 1, guest).error(), QStringLiteral("not_found"));
        // Zero, a number too large, a text and a fraction. The refused calls leave the earlier
        // share alone: the hall is still listed after a day has passed.
        for (const Json& days : {Json(0), Json(3651), Json("3"), Json(1.5)})
            QCOMPARE(share(tracks, hall.id, guestId, days, owner).error(), QStringLiteral("invalid_request"));

        const auto listed = [&](const QByteArray& token) {
            return client().call("GET", QStringLiteral("v1/me/shares/tracks"), token).body;
        };
        Json seen = listed(guest);
        QCOMPARE(seen.size(), std::size_t(2));
        // Finds the hall by its id, since the order of the list is not fixed here. This is a
        // reference into seen, so it must not be used after seen gets a new value below.
        const Json& hallShare = textOf(seen[0]["track"]["id"]) == hall.id ? seen[0] : seen[1];
        QCOMPARE(jsonText(hallShare["track"]), jsonText(hall.toJson()));
        QCOMPARE(textOf(hallShare["owner"]), ownerId);
        QCOMPARE(textOf(hallShare["alias"]), QStringLiteral("Anna Berg"));
        QCOMPARE(jsonText(hallShare["best"]), QStringLiteral(R"({"millis":6100,"carName":"Wagen","driver":"Anna"})"));
        QCOMPARE(listed(owner).size(), std::size_t(2));
        const Answer recipients = client().call("GET", QStringLiteral("v1/me/shares/tracks/") + hall.id, owner);
        QCOMPARE(jsonText(recipients.body), QStringLiteral(R"([{"id":"%1","alias":"Gero Berg"}])").arg(guestId));

        // 86401 seconds: the attic's single day is over, while the hall, shared without an end,
        // stays until it is revoked.
        m_local->advance(kDay + 1);
        seen = listed(guest);
        QCOMPARE(seen.size(), std::size_t(1));
        QCOMPARE(textOf(seen[0]["track"]["id"]), hall.id);
        QCOMPARE(client()
                     .call("DELETE", QStringLiteral("v1/me/shares/tracks/%1/%2").arg(hall.id.toLower(), guestId), owner)
                     .status,
                 200);
        QCOMPARE(jsonText(listed(guest)), QStringLiteral("[]"));
        // The kinds used above are "garage" and "tracks"; an unknown one is answered as not found.
        QCOMPARE(client().call("GET", QStringLiteral("v1/me/shares/cars/") + hall.id, owner).error(),
                 QStringLiteral("not_found"));
    }
};

// Runs with an application object but without a window system. The moc file is included below
// because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(GarageTest)
#include "tst_garage.moc"
