// Online rooms end to end over HTTPS with several accounts: hosting and the
// line-up, joining by short code and by token, the live relay between host
// and guests, the rematch and the host-side lookups.

#include "core/models/models.h"
#include "core/race/race.h"
#include "core/wire/live_snapshot.h"
#include "services/api_models/room_records.h"
#include "tests/server/service_client.h"

#include <QRegularExpression>
#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// Gives empty text for a null or a number instead of the exception that get() would throw, so a
// wrong type shows up as a failed comparison.
QString textOf(const Json& value)
{
    return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QString();
}

// One registered account as the tests use it: the token authorises its requests, the id is what
// seats name as their owner.
struct Player {
    QByteArray token;
    QString id;
    QString car; // a car of the player's garage
};

// Builds a board with one row per entry. Position and channel both count up from 1 in list order,
// whatever controller the seat really has: a guest who joined on controller 2 gets channel 1 when
// it is the only entry.
Json snapshotOf(const QString& raceId, RacePhase phase, const QList<QString>& entries,
                const std::optional<QString>& pauseToken = {})
{
    LiveSnapshot snapshot;
    snapshot.id = raceId;
    snapshot.revision = 7;
    snapshot.name = QStringLiteral("Abendlauf");
    snapshot.track = QStringLiteral("Keller");
    // The test of the remembered choices expects this id back as the host's track, so the two
    // literals have to stay equal.
    snapshot.trackID = QStringLiteral("0F2A6C9E-1B3D-4E5F-8A7B-9C0D1E2F3A4B");
    snapshot.phase = phase;
    snapshot.pauseToken = pauseToken;
    qint64 position = 0;
    for (const QString& entry : entries) {
        LiveRow row;
        row.id = entry;
        row.position = ++position;
        row.channel = position;
        row.driver = QStringLiteral("Fahrer %1").arg(position);
        snapshot.rows.push_back(row);
    }
    return snapshot.toJson();
}

// The element of a list answer with that id; null without one.
Json withId(const Json& list, const QString& id)
{
    // Accounts can sit in several rooms at once, so tests look up an item by id instead of relying
    // on its place in the list. The comparison is case-sensitive.
    for (const Json& item : list)
        if (textOf(item["id"]) == id)
            return item;
    return {};
}

// Lap i ends at i times 5000 ms and lasts 5000 + i ms, so each lap can be told apart: lap 4 has an
// elapsed time of 20000 and a duration of 5004.
Json lapsJson(int count)
{
    Json laps = Json::array();
    for (int i = 1; i <= count; ++i)
        laps.push_back(Lap(std::int64_t(i) * 5000, 5000 + i, std::nullopt).toJson());
    return laps;
}

} // namespace

// All tests share one service and its database, and nothing is cleared between them. Each test
// therefore registers its own accounts and makes new race ids, and a search by name needs a name
// no other test uses.
class RoomsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_local;
    // Numbers the mail addresses, so that the many players called Hanna register as separate
    // accounts.
    int m_accounts = 0;

    ServiceClient& client() { return m_local->client(); }

    // Registers an account, optionally gives it a username, and saves one car for it. The last
    // name is the same for everybody, which is why the tests expect the alias "Hanna Roth".
    Player player(const QString& firstName, const std::optional<QString>& username = {})
    {
        const Answer answer =
            client().call("POST", QStringLiteral("v1/auth/register"),
                          Json {{"password", kPassword.toStdString()},
                                {"firstName", firstName.toStdString()},
                                {"lastName", "Roth"},
                                {"email", QStringLiteral("r%1@example.org").arg(++m_accounts).toStdString()}});
        // The car stays empty here because saveCar() needs the token of this very answer.
        Player player {tokenOf(answer), textOf(answer.body["id"]), {}};
        if (username)
            client().call("PUT", QStringLiteral("v1/me/username"), Json {{"username", username->toStdString()}},
                          player.token);
        player.car = saveCar(player, QStringLiteral("Wagen von ") + firstName);
        return player;
    }

    // Puts a car into the owner's garage under the id the Car object made for itself, and returns
    // that id. Without photo bytes the photo field stays unset.
    QString saveCar(const Player& owner, const QString& designation, const QByteArray& photo = {})
    {
        Car car(designation, QStringLiteral("20030123"), QStringLiteral("1:32"));
        if (!photo.isEmpty())
            car.photo = photo;
        client().call("PUT", QStringLiteral("v1/garage/") + car.id, Json {{"car", car.toJson()}, {"visible", true}},
                      owner.token);
        return car.id;
    }

    // One line-up item that seats a player with the car from player() on the given controller.
    static Json assignment(const Player& player, int channel)
    {
        return Json {{"owner", player.id.toStdString()}, {"car", player.car.toStdString()}, {"channel", channel}};
    }

    // Creates a public room for 20 laps; the tests of the race defaults expect exactly these two
    // values back. The id goes out in lower case, while the tests compare the answer with the form
    // newId() gives, so the service has to bring ids to one case.
    Answer create(const Player& host, const QString& raceId, const Json& assignments, const Json& guests = {},
                  const std::optional<QString>& replayOf = {})
    {
        // A default Json is null and not an empty list, so both lists are replaced by arrays
        // before they are sent.
        Json body {{"id", raceId.toLower().toStdString()},
                   {"name", "Abendlauf"},
                   {"assignments", assignments.is_null() ? Json::array() : assignments},
                   {"guests", guests.is_null() ? Json::array() : guests},
                   {"mode", "laps"},
                   {"target", 20},
                   {"public", true}};
        // Names the finished room this one follows. The key is left out for an ordinary room.
        if (replayOf)
            body["replayOf"] = replayOf->toStdString();
        return client().call("POST", QStringLiteral("v1/rooms"), body, host.token);
    }

    // Sends one action on a room as the given player. The caller picks who acts, so the same
    // helper serves the host's edits, the guest's requests and the attempts of strangers.
    Answer post(const Player& who, const QString& raceId, const char* action, const Json& body)
    {
        return client().call("POST", QStringLiteral("v1/rooms/%1/%2").arg(raceId, QLatin1String(action)), body,
                             who.token);
    }

    // Takes a seat by code, which may be the short code or the long invitation. An empty car means
    // the guest's own one.
    Answer join(const Player& guest, const QString& code, int channel, const QString& car = {})
    {
        return client().call("POST", QStringLiteral("v1/rooms/join"),
                             Json {{"code", code.toStdString()},
                                   {"car", (car.isEmpty() ? guest.car : car).toStdString()},
                                   {"channel", channel}},
                             guest.token);
    }

    // The host's side of the relay: sends the board and the laps per seat together with the ids of
    // the requests it has carried out. The answer lists the requests still waiting. The offered
    // controls are fixed to "start".
    Answer publish(const Player& host, const QString& raceId, const Json& snapshot,
                   const QList<QString>& confirmed = {}, const Json& laps = Json::object())
    {
        Json ids = Json::array();
        for (const QString& id : confirmed)
            ids.push_back(id.toStdString());
        return client().call(
            "PUT", QStringLiteral("v1/rooms/%1/live").arg(raceId),
            Json {{"snapshot", snapshot}, {"laps", laps}, {"confirmed", ids}, {"controls", Json::array({"start"})}},
            host.token);
    }

    // The guest's side of the relay: fetches the board the host published last, or an error code
    // that tells whether to wait or to give up.
    Answer poll(const Player& guest, const QString& raceId)
    {
        return client().call("GET", QStringLiteral("v1/rooms/%1/live").arg(raceId), guest.token);
    }

    // A host's room with a guest who joined by short code, not yet published.
    struct JoinedRoom {
        Player host;
        Player guest;
        QString raceId;
        // Id of the guest's seat in the room, which is not the account id; boards, laps and
        // line-up edits refer to the seat.
        QString guestSeat;
    };
    // Common start of most tests: the host sits on controller 1 and the guest joins on controller
    // 2, so 3 to 6 stay free. A test that searches for the guest passes a first name of its own.
    JoinedRoom joinedRoom(const QString& guestName = QStringLiteral("Gero"))
    {
        JoinedRoom room {player(QStringLiteral("Hanna")), player(guestName), newId(), {}};
        const Answer created = create(room.host, room.raceId, Json::array({assignment(room.host, 1)}));
        join(room.guest, textOf(created.body["shortCode"]), 2);
        // The answer to the create was given before the guest joined, so the seat list has to be
        // fetched again to learn the id of the guest's seat.
        const Answer fetched = client().call("GET", QStringLiteral("v1/rooms/") + room.raceId, room.host.token);
        for (const Json& seat : fetched.body["seats"])
            if (textOf(seat["owner"]) == room.guest.id)
                room.guestSeat = textOf(seat["id"]);
        return room;
    }

private slots:
    void initTestCase() { m_local = std::make_unique<LocalService>(); }

    // Follows one room from its creation to the lock. The steps build on each other: the free
    // controllers and seat counts expected later result from the joins before them.
    void hostCreatesARoomThatGuestsJoinByCodeOrToken()
    {
        const Player host = player(QStringLiteral("Hanna"), QStringLiteral("hanna_h"));
        const Player bea = player(QStringLiteral("Bea"));
        const Player carl = player(QStringLiteral("Carl"));
        const QString raceId = newId();
        // The two ways to give a guest without an account a car: an article number from the
        // catalogue, or a car from the host's garage.
        const Json guests = Json::array({Json {{"name", "Oma Ilse"}, {"channel", 3}, {"article", "20030123"}},
                                         Json {{"name", "Tim"}, {"channel", 4}, {"car", host.car.toStdString()}}});
        const Answer created = create(host, raceId, Json::array({assignment(host, 1)}), guests);
        QCOMPARE(created.status, 200);
        QCOMPARE(textOf(created.body["id"]), raceId);
        QCOMPARE(textOf(created.body["publicUsername"]), QStringLiteral("hanna_h"));
        QCOMPARE(created.body["locked"], Json(false));
        const QString invitation = textOf(created.body["invitation"]);
        const QString shortCode = textOf(created.body["shortCode"]);
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{32}$")).match(invitation).hasMatch());
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9]{4,8}$")).match(shortCode).hasMatch());
        // Refers into the answer, which lives to the end of the test. The expected order is
        // assignments first, then guests, so the host is at 0, Oma Ilse at 1 and Tim at 2.
        const Json& seats = created.body["seats"];
        QCOMPARE(seats.size(), std::size_t(3));
        QCOMPARE(textOf(seats[0]["owner"]), host.id);
        QCOMPARE(textOf(seats[0]["car"]["id"]), host.car);
        QCOMPARE(textOf(seats[0]["alias"]), QStringLiteral("Hanna Roth"));
        QCOMPARE(seats[1]["guest"], Json(true));
        QCOMPARE(seats[1]["catalogueGuestCar"], Json(true));
        QCOMPARE(textOf(seats[1]["car"]["article"]), QStringLiteral("20030123"));
        // A guest without an account still gets an owner id, and it must not be the host's, or the
        // seat would count as the host's own.
        QVERIFY(isUuid(textOf(seats[1]["owner"])) && textOf(seats[1]["owner"]) != host.id);
        QVERIFY(!seats[2].contains("catalogueGuestCar"));
        QCOMPARE(textOf(seats[2]["car"]["id"]), host.car);

        // A retry after a lost answer gets the same room; another account cannot take the id.
        const Answer retried = create(host, raceId, Json::array({assignment(host, 1)}), guests);
        // Comparing the whole text shows that the retry brings no new invitation, short code or
        // seat ids.
        QCOMPARE(jsonText(retried.body), jsonText(created.body));
        QCOMPARE(create(bea, raceId, Json::array()).error(), QStringLiteral("room_taken"));

        // Of controllers 1 to 6 the host holds 1 and the two guests hold 3 and 4, which leaves 2,
        // 5 and 6.
        const Answer choices = client().call("POST", QStringLiteral("v1/rooms/channels"),
                                             Json {{"code", shortCode.toStdString()}}, bea.token);
        QCOMPARE(jsonText(choices.body), QStringLiteral(R"({"channels":[2,5,6]})"));
        const Answer joined = join(bea, shortCode, 2);
        QCOMPARE(joined.status, 200);
        QCOMPARE(textOf(joined.body["id"]), raceId);
        QCOMPARE(joined.body["channel"], Json(2));
        QCOMPARE(textOf(joined.body["car"]["id"]), bea.car);
        // False because Bea took the seat herself; a seat the host put into the line-up reads
        // true, as the rematch test shows.
        QCOMPARE(joined.body["assigned"], Json(false));

        // Three refusals, each with a single cause: Bea holds controller 2, the car is hers and
        // not Carl's, and the code belongs to no room. None of them may leave a seat behind, since
        // Carl's proper join on controller 5 follows.
        QCOMPARE(join(carl, invitation, 2).error(), QStringLiteral("channel_taken"));
        QCOMPARE(join(carl, invitation, 5, bea.car).error(), QStringLiteral("car_unavailable"));
        QCOMPARE(join(carl, QStringLiteral("12345678"), 5).error(), QStringLiteral("not_found"));
        QCOMPARE(join(carl, invitation, 5).status, 200);
        // Carl now holds 5 himself, yet it is still offered to him, so that he can keep it when he
        // joins again. For him only the seats of others count as taken.
        const Answer again = client().call("POST", QStringLiteral("v1/rooms/channels"),
                                           Json {{"code", invitation.toStdString()}}, carl.token);
        QCOMPARE(again.body["channels"], Json::array({5, 6}));
        QCOMPARE(textOf(again.body["existing"]["id"]), raceId);

        // Host only, whatever the case of the path's id.
        const Answer fetched = client().call("GET", QStringLiteral("v1/rooms/") + raceId.toLower(), host.token);
        // The host, two guests without accounts, Bea and Carl make five.
        QCOMPARE(fetched.body["seats"].size(), std::size_t(5));
        // Bea sits in the room and still gets "not_found": the full room record is the host's
        // alone. An id that is no UUID is answered differently, with "invalid_request".
        QCOMPARE(client().call("GET", QStringLiteral("v1/rooms/") + raceId, bea.token).error(),
                 QStringLiteral("not_found"));
        QCOMPARE(client().call("GET", QStringLiteral("v1/rooms/kein-raum"), host.token).error(),
                 QStringLiteral("invalid_request"));
        QCOMPARE(post(bea, raceId, "lock", Json::object()).error(), QStringLiteral("not_found"));

        // Locking twice gives the same answer, so the host can repeat the call after a lost reply.
        const Answer locked = post(host, raceId, "lock", Json::object());
        QCOMPARE(locked.body["locked"], Json(true));
        QCOMPARE(jsonText(post(host, raceId, "lock", Json::object()).body), jsonText(locked.body));
        // Controller 6 is still free, so Lena is turned away by the lock and not by a lack of
        // seats.
        const Player late = player(QStringLiteral("Lena"));
        QCOMPARE(join(late, shortCode, 6).error(), QStringLiteral("room_locked"));
        // The lock binds the host as well: the line-up can no longer change once the race is about
        // to start. Bea cannot leave either.
        QCOMPARE(post(host, raceId, "remove", Json {{"id", textOf(seats[1]["id"]).toStdString()}}).error(),
                 QStringLiteral("room_locked"));
        QCOMPARE(
            client().call("POST", QStringLiteral("v1/rooms/%1/leave").arg(raceId), Json::object(), bea.token).error(),
            QStringLiteral("room_locked"));
    }

    // A create whose answer got lost is sent again with the same race id: its host gets
    // the room as it is now, whatever the repeated body says; nobody else gets it.
    void aRepeatedCreateAnswersTheRoomItMade()
    {
        // The guest joined after the creation, so the room now differs from what the first create
        // answered. That makes it visible whether the repeat returns the present state.
        const JoinedRoom room = joinedRoom();
        const Answer fetched = client().call("GET", QStringLiteral("v1/rooms/") + room.raceId, room.host.token);
        QCOMPARE(fetched.body["seats"].size(), std::size_t(2));

        // Differs from the first body in both lists: no assignments, and a guest the room never
        // had. Neither may reach the stored room.
        const Json guests = Json::array({Json {{"name", "Tim"}, {"channel", 3}, {"car", room.host.car.toStdString()}}});
        const Answer repeated = create(room.host, room.raceId.toUpper(), Json::array(), guests);
        QCOMPARE(repeated.status, 200);
        QCOMPARE(jsonText(repeated.body), jsonText(fetched.body));
        QCOMPARE(create(room.guest, room.raceId, Json::array()).error(), QStringLiteral("room_taken"));

        // Counts the rows themselves, because an answer alone could hide a second room or added
        // seats. The tables hold ids in upper case, hence the conversion.
        QCOMPARE(ServiceTestAccess::count(m_local->service(), QStringLiteral("SELECT COUNT(*) FROM rooms WHERE id = ?"),
                                          {room.raceId.toUpper()}),
                 1);
        QCOMPARE(ServiceTestAccess::count(m_local->service(),
                                          QStringLiteral("SELECT COUNT(*) FROM room_seats WHERE room_id = ?"),
                                          {room.raceId.toUpper()}),
                 2);
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/rooms/") + room.raceId, room.host.token).body),
                 jsonText(fetched.body));
    }

    // The app's longest race is 99:59:59.
    void roomTargets_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("status");
        // A target of 0 stands for a race without a limit on the way in and is accepted. The upper
        // bound is 99 * 3600 + 59 * 60 + 59 = 359999 seconds; one second more is refused.
        QTest::newRow("none") << 0 << 200;
        QTest::newRow("99:59:59") << 359'999 << 200;
        QTest::newRow("longer") << 360'000 << 400;
        QTest::newRow("negative") << -1 << 400;
    }

    void roomTargets()
    {
        QFETCH(int, target);
        QFETCH(int, status);
        const Player host = player(QStringLiteral("Hanna"));
        // Written out because create() fixes the mode to laps and the target to 20, while the
        // limit here is that of a timed race.
        const Json body {{"id", newId().toStdString()},
                         {"name", "Langstrecke"},
                         {"assignments", Json::array()},
                         {"guests", Json::array()},
                         {"mode", "timed"},
                         {"target", target},
                         {"public", false}};
        QCOMPARE(client().call("POST", QStringLiteral("v1/rooms"), body, host.token).status, status);
    }

    // Each row names one edit the host may not make and the error code it gets. The action text
    // selects the request in the test function, so the two have to match letter for letter.
    void lineUpEdits_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("code");
        QTest::newRow("guest on a taken controller")
            << QStringLiteral("guest taken") << QStringLiteral("channel_taken");
        QTest::newRow("guest with a stranger's car")
            << QStringLiteral("guest car") << QStringLiteral("car_unavailable");
        QTest::newRow("guest with an unknown article")
            << QStringLiteral("guest article") << QStringLiteral("catalogue_no_match");
        QTest::newRow("player with another's car") << QStringLiteral("assign car") << QStringLiteral("car_unavailable");
        QTest::newRow("seat given a host's car") << QStringLiteral("car") << QStringLiteral("car_unavailable");
        QTest::newRow("controller 7") << QStringLiteral("assign 7") << QStringLiteral("invalid_request");
        QTest::newRow("unknown seat") << QStringLiteral("remove unknown") << QStringLiteral("not_found");
    }

    void lineUpEdits()
    {
        QFETCH(QString, action);
        QFETCH(QString, code);
        // Controllers 1 and 2 are taken, and most edits use the free controller 3, so that the
        // controller cannot be the reason for the refusal.
        const JoinedRoom room = joinedRoom();
        const Player stranger = player(QStringLiteral("Sven"));
        Answer answer;
        // The texts are compared in full, so "car" does not also catch "guest car". The last
        // branch takes whatever is left, which is the row with the unknown seat; a new row needs a
        // branch of its own before it.
        if (action == QLatin1String("guest taken"))
            answer = post(room.host, room.raceId, "guest", Json {{"name", "Tim"}, {"channel", 2}});
        else if (action == QLatin1String("guest car"))
            answer = post(room.host, room.raceId, "guest",
                          Json {{"name", "Tim"}, {"channel", 3}, {"car", stranger.car.toStdString()}});
        else if (action == QLatin1String("guest article"))
            answer =
                post(room.host, room.raceId, "guest", Json {{"name", "Tim"}, {"channel", 3}, {"article", "20039999"}});
        else if (action == QLatin1String("assign car"))
            answer =
                post(room.host, room.raceId, "assign",
                     Json {{"owner", stranger.id.toStdString()}, {"car", room.host.car.toStdString()}, {"channel", 3}});
        else if (action == QLatin1String("car"))
            answer = post(room.host, room.raceId, "car",
                          Json {{"id", room.guestSeat.toStdString()}, {"car", room.host.car.toStdString()}});
        else if (action == QLatin1String("assign 7"))
            answer = post(room.host, room.raceId, "assign", assignment(stranger, 7));
        else
            answer = post(room.host, room.raceId, "remove", Json {{"id", newId().toStdString()}});
        QCOMPARE(answer.error(), code);
        // A refused edit must not be half done: host and guest are still the two seats.
        const Answer unchanged = client().call("GET", QStringLiteral("v1/rooms/") + room.raceId, room.host.token);
        QCOMPARE(unchanged.body["seats"].size(), std::size_t(2));
    }

    // The permitted counterpart to lineUpEdits(): the host changes the line-up, looks up photos
    // and cars, and then brings a player of this room back in the next one.
    void lineUpChangesAndLookUps()
    {
        const JoinedRoom room = joinedRoom();
        const Player stranger = player(QStringLiteral("Sven"));
        // Seven bytes: two that are not valid text, a space and "bild". The space also ends the
        // hex escape, which would otherwise swallow the b. In Base64 they become the
        // "/9ggYmlsZA==" expected below.
        const QString photoCar = saveCar(room.guest, QStringLiteral("Mit Bild"), QByteArray("\xff\xd8 bild", 7));
        // The seat id goes out in lower case, and the edit must still find the seat.
        Answer answer = post(room.host, room.raceId, "car",
                             Json {{"id", room.guestSeat.toLower().toStdString()}, {"car", photoCar.toStdString()}});
        QCOMPARE(answer.status, 200);
        answer = post(room.host, room.raceId, "assign", assignment(stranger, 3));
        QCOMPARE(answer.body["seats"].size(), std::size_t(3));
        answer = post(room.host, room.raceId, "guest", Json {{"name", "Tim"}, {"channel", 4}});
        // New seats go to the end, so the fourth one is Tim. A guest may be seated without any
        // car, and the key is then missing instead of null.
        QCOMPARE(answer.body["seats"][3]["guest"], Json(true));
        QVERIFY(!answer.body["seats"][3].contains("car"));

        // Only the guest's seat has a car with a photo, so the answer has one entry. It is keyed
        // by the seat id in lower case, unlike the ids inside the records.
        const Answer photos =
            client().call("GET", QStringLiteral("v1/rooms/%1/photos").arg(room.raceId), room.host.token);
        QCOMPARE(jsonText(photos.body),
                 QStringLiteral(R"({"%1":"%2"})").arg(room.guestSeat.toLower(), QStringLiteral("/9ggYmlsZA==")));
        // Two cars: the one from player() and the one with the photo. The lookup covers the garage
        // of the seat's owner, not just the car in use.
        const Answer cars = post(room.host, room.raceId, "cars", Json {{"id", room.guestSeat.toStdString()}});
        QCOMPARE(cars.body.size(), std::size_t(2));
        const Answer photo = client().call(
            "POST", QStringLiteral("v1/drivers/car-photo"),
            Json {{"owner", room.guest.id.toLower().toStdString()}, {"car", photoCar.toStdString()}}, room.host.token);
        QCOMPARE(textOf(photo.body["photo"]), QStringLiteral("/9ggYmlsZA=="));

        // The next room: both players are known drivers; one recalled comes back on a free controller.
        const QString nextId = newId();
        QCOMPARE(create(room.host, nextId, Json::array({assignment(room.host, 1)})).status, 200);
        // The guest and the stranger from the first room. Tim has no account and so is not among
        // the known drivers.
        const Answer known = client().call("GET", QStringLiteral("v1/rooms/%1/known").arg(nextId), room.host.token);
        QCOMPARE(known.body.size(), std::size_t(2));
        // Only the owner is sent; controller and car come from what the service remembers. It is
        // the controller and car the guest joined with, not the photo car the host set afterwards.
        const Answer recalled = post(room.host, nextId, "recall", Json {{"owner", room.guest.id.toStdString()}});
        const Json& back = recalled.body["seats"][1];
        QCOMPARE(textOf(back["owner"]), room.guest.id);
        QCOMPARE(back["channel"], Json(2));
        QCOMPARE(textOf(back["car"]["id"]), room.guest.car);
        // A driver who has a seat in this room drops out of the list, so the stranger is the one
        // left.
        QCOMPARE(client().call("GET", QStringLiteral("v1/rooms/%1/known").arg(nextId), room.host.token).body.size(),
                 std::size_t(1));
        QCOMPARE(post(room.host, nextId, "recall", Json {{"owner", newId().toStdString()}}).error(),
                 QStringLiteral("not_found"));

        QCOMPARE(post(room.host, nextId, "remove", Json {{"id", textOf(back["id"]).toStdString()}}).status, 200);
        // With the guest removed, the host's own seat is the first in the list. Removing it too
        // empties the room, and an empty room cannot be locked.
        const Answer hostSeat = client().call("GET", QStringLiteral("v1/rooms/") + nextId, room.host.token);
        QCOMPARE(post(room.host, nextId, "remove", Json {{"id", textOf(hostSeat.body["seats"][0]["id"]).toStdString()}})
                     .status,
                 200);
        QCOMPARE(post(room.host, nextId, "lock", Json::object()).error(), QStringLiteral("room_empty"));
    }

    // Takes a stop, a resume and a start through the whole relay: the guest sends, the host's
    // publish picks up, a later publish confirms, and the guest learns of it by sending the same
    // id again.
    void guestRequestsWaitForTheHostsConfirmation()
    {
        const JoinedRoom room = joinedRoom();
        const Player stranger = player(QStringLiteral("Sven"));
        // Before the host's first publish the guest waits; "not_found" would tell it its seat is gone.
        const Answer early = poll(room.guest, room.raceId);
        QCOMPARE(early.status, 409);
        QCOMPARE(early.error(), QStringLiteral("room_not_live"));
        QCOMPARE(poll(stranger, room.raceId).error(), QStringLiteral("not_found"));
        QCOMPARE(poll(room.guest, newId()).error(), QStringLiteral("not_found"));

        const Json snapshot = snapshotOf(room.raceId, RacePhase::running, {room.guestSeat});
        Json laps = Json::object();
        // Laps are keyed by the seat id in lower case. Fifteen are sent so that the cut made for
        // the guest's board shows.
        laps[room.guestSeat.toLower().toStdString()] = lapsJson(15);
        QCOMPARE(publish(stranger, room.raceId, snapshot).error(), QStringLiteral("not_found"));
        // Three publishes that must be refused: one from a stranger, one with a lap time that is
        // no number, and one whose snapshot carries another race id than the path. The poll after
        // them shows that none was stored as a board.
        Json badLaps = Json::object();
        badLaps[room.guestSeat.toLower().toStdString()] = Json::array({Json {{"millis", "schnell"}}});
        QCOMPARE(publish(room.host, room.raceId, snapshot, {}, badLaps).error(), QStringLiteral("invalid_request"));
        QCOMPARE(publish(room.host, room.raceId, snapshotOf(newId(), RacePhase::running, {})).error(),
                 QStringLiteral("invalid_request"));
        QCOMPARE(poll(room.guest, room.raceId).error(), QStringLiteral("room_not_live"));
        QCOMPARE(jsonText(publish(room.host, room.raceId, snapshot, {}, laps).body),
                 QStringLiteral(R"({"alarms":[],"resumes":[],"controls":[]})"));
        const Answer board = poll(room.guest, room.raceId);
        QCOMPARE(board.status, 200);
        // Tells the guest which row of the board is its own.
        QCOMPARE(textOf(board.body["entry"]), room.guestSeat);
        QCOMPARE(board.body["controls"], Json::array({"start"}));
        const LiveSnapshot seen = LiveSnapshot::fromJson(board.body["snapshot"]);
        QCOMPARE(seen.phase, RacePhase::running);
        QVERIFY(seen.participantLaps);
        // The guest gets the latest 12 of 15 laps, oldest first, so the list starts at lap 4 with
        // an elapsed time of 4 * 5000 = 20000 ms.
        QCOMPARE(seen.participantLaps->size(), 12);
        QCOMPARE(seen.participantLaps->front().elapsed, 4 * 5000);

        // The sender makes up the ids. That lets it repeat a request after a lost answer without
        // it counting twice.
        const QString stop = newId();
        const QString pause = newId();
        const QString resume = newId();
        const QString start = newId();
        // Sends a request as the guest and returns the "accepted" flag: false while the request
        // waits for the host, true once the host has confirmed its id.
        const auto send = [&](const char* kind, const QString& id, const Json& extra = Json::object()) {
            Json body = extra;
            body["id"] = id.toLower().toStdString();
            return post(room.guest, room.raceId, kind, body).body["accepted"];
        };
        // The second send repeats the id, and the list of pending requests further down holds one
        // alarm, not two.
        QCOMPARE(send("alarms", stop), Json(false));
        QCOMPARE(send("alarms", stop), Json(false));
        // A resume names the pause it is meant for, and the host gets that token back with the
        // request.
        QCOMPARE(send("resume", resume, Json {{"pause", pause.toStdString()}}), Json(false));
        QCOMPARE(send("control", start, Json {{"action", "start"}}), Json(false));
        QCOMPARE(
            post(room.guest, room.raceId, "control", Json {{"id", newId().toStdString()}, {"action", "jump"}}).error(),
            QStringLiteral("invalid_request"));
        QCOMPARE(post(stranger, room.raceId, "alarms", Json {{"id", newId().toStdString()}}).error(),
                 QStringLiteral("not_found"));

        // The ids were sent in lower case and come back in the form newId() gave them. The
        // comparison is by text, so the order of the keys counts as well.
        const QString pending =
            QStringLiteral(R"({"alarms":[{"id":"%1","seat":"%2"}],"resumes":[{"id":"%3","pause":"%4"}],)"
                           R"("controls":[{"action":"start","id":"%5"}]})")
                .arg(stop, room.guestSeat, resume, pause, start);
        // Every publish answers what is still pending, each id once.
        QCOMPARE(jsonText(publish(room.host, room.raceId, snapshot).body), pending);
        // Reading the list does not use it up. A host that misses one answer finds the same
        // requests in the next, until it confirms them.
        QCOMPARE(jsonText(publish(room.host, room.raceId, snapshot).body), pending);
        // Confirms the stop alone, together with the board that shows its effect. The resume and
        // the start have to stay in the list.
        const Json paused = snapshotOf(room.raceId, RacePhase::paused, {room.guestSeat}, pause);
        QCOMPARE(jsonText(publish(room.host, room.raceId, paused, {stop}).body),
                 QStringLiteral(R"({"alarms":[],"resumes":[{"id":"%1","pause":"%2"}],)"
                                R"("controls":[{"action":"start","id":"%3"}]})")
                     .arg(resume, pause, start));
        QCOMPARE(send("alarms", stop), Json(true));
        QCOMPARE(send("resume", resume, Json {{"pause", pause.toStdString()}}), Json(false));
        // Confirmations of different kinds travel in one list of ids.
        QCOMPARE(jsonText(publish(room.host, room.raceId, snapshot, {resume, start}).body),
                 QStringLiteral(R"({"alarms":[],"resumes":[],"controls":[]})"));
        // Sending an id again after its confirmation does not open a new request; it only reports
        // the outcome.
        QCOMPARE(send("resume", resume, Json {{"pause", pause.toStdString()}}), Json(true));
        QCOMPARE(send("control", start, Json {{"action", "start"}}), Json(true));

        // The seat list shows the phase of the last board.
        const Answer mine = client().call("GET", QStringLiteral("v1/rooms/mine"), room.guest.token);
        QCOMPARE(mine.body.size(), std::size_t(1));
        // The board published last was the running one; the paused board came before it.
        QCOMPARE(textOf(mine.body[0]["phase"]), QStringLiteral("running"));
    }

    // Without any confirmation the requests pile up: 32 different ids are taken and the 33rd is
    // refused. Each one needs a new id, since a repeated id adds nothing to the count.
    void guestRequestsAreBounded()
    {
        const JoinedRoom room = joinedRoom();
        for (int i = 0; i < 32; ++i)
            QCOMPARE(post(room.guest, room.raceId, "alarms", Json {{"id", newId().toStdString()}}).status, 200);
        QCOMPARE(post(room.guest, room.raceId, "alarms", Json {{"id", newId().toStdString()}}).error(),
                 QStringLiteral("too_many_requests"));
        const Answer answer = publish(room.host, room.raceId, snapshotOf(room.raceId, RacePhase::running, {}));
    }

    // The guest asks for a rematch in a finished room, the host answers by creating the next room,
    // and the guest finds its way there through the poll of the old one.
    void rematchMovesGuestsToTheNextRoom()
    {
        const JoinedRoom room = joinedRoom();
        publish(room.host, room.raceId, snapshotOf(room.raceId, RacePhase::finished, {room.guestSeat}));
        const QString rematch = newId();
        const Json request {{"id", rematch.toStdString()}, {"action", "rematch"}};
        QCOMPARE(post(room.guest, room.raceId, "control", request).body["accepted"], Json(false));

        const QString nextId = newId();
        // Naming the old room is what links the two; the guest is seated by the host and does not
        // have to join again.
        const Answer next = create(room.host, nextId,
                                   Json::array({assignment(room.host, 1), assignment(room.guest, 2)}), {}, room.raceId);
        QCOMPARE(next.status, 200);
        // Once a follow-up exists, the old room answers with nothing but its id in place of the
        // board.
        QCOMPARE(jsonText(poll(room.guest, room.raceId).body), QStringLiteral(R"({"nextRoom":"%1"})").arg(nextId));
        // No publish has confirmed this id. Creating the follow-up room has fulfilled the request.
        QCOMPARE(post(room.guest, room.raceId, "control", request).body["accepted"], Json(true));
        // "room_not_live" and not "not_found": the guest already has its seat there and just waits
        // for the first board.
        QCOMPARE(poll(room.guest, nextId).error(), QStringLiteral("room_not_live"));
        const Answer mine = client().call("GET", QStringLiteral("v1/rooms/mine"), room.guest.token);
        // The old room has left the list, so the guest sees one seat and not two.
        QCOMPARE(mine.body.size(), std::size_t(1));
        QCOMPARE(textOf(mine.body[0]["id"]), nextId);
        QCOMPARE(mine.body[0]["assigned"], Json(true));
        // The assignment also shows up as an invitation. It carries the new room's long code and
        // the host's name.
        const Answer suggested = client().call("GET", QStringLiteral("v1/rooms/suggested"), room.guest.token);
        QCOMPARE(suggested.body.size(), std::size_t(1));
        QCOMPARE(textOf(suggested.body[0]["invitation"]), textOf(next.body["invitation"]));
        QCOMPARE(textOf(suggested.body[0]["alias"]), QStringLiteral("Hanna Roth"));
    }

    void removedSeatEndsTheGuestsPoll()
    {
        const JoinedRoom room = joinedRoom();
        publish(room.host, room.raceId, snapshotOf(room.raceId, RacePhase::staging, {room.guestSeat}));
        // A successful poll before the removal makes sure that the "not_found" after it comes from
        // the lost seat. That code tells a guest to stop, whereas "room_not_live" would keep it
        // waiting.
        QCOMPARE(poll(room.guest, room.raceId).status, 200);
        QCOMPARE(post(room.host, room.raceId, "remove", Json {{"id", room.guestSeat.toStdString()}}).status, 200);
        QCOMPARE(poll(room.guest, room.raceId).error(), QStringLiteral("not_found"));
        QCOMPARE(post(room.guest, room.raceId, "alarms", Json {{"id", newId().toStdString()}}).error(),
                 QStringLiteral("not_found"));
    }

    // Deleting the guest's account takes its seat out of the room, which otherwise stays; deleting
    // the host's account takes the whole room.
    void deletedAccountLeavesItsSeats()
    {
        const JoinedRoom room = joinedRoom();
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/me"), room.guest.token).status, 200);
        const Answer fetched = client().call("GET", QStringLiteral("v1/rooms/") + room.raceId, room.host.token);
        QCOMPARE(fetched.body["seats"].size(), std::size_t(1));
        QCOMPARE(textOf(fetched.body["seats"][0]["owner"]), room.host.id);
        QCOMPARE(client().call("DELETE", QStringLiteral("v1/me"), room.host.token).status, 200);
        // Both accounts are gone, so no player is left to ask for the room, and the table is
        // counted instead.
        QCOMPARE(ServiceTestAccess::count(m_local->service(), QStringLiteral("SELECT COUNT(*) FROM rooms WHERE id = ?"),
                                          {room.raceId}),
                 0);
    }

    // Every answer the app reads, read with the app's own records.
    void answersReadWithTheAppsRecords()
    {
        // Leaves a shared history behind: the guest has sat in a room of this host before. The
        // first name is not used elsewhere, so the search further down has one hit.
        const JoinedRoom earlier = joinedRoom(QStringLiteral("Jana"));
        const Player& host = earlier.host;
        const Player& guest = earlier.guest;
        const QString raceId = newId();
        const Answer created =
            create(host, raceId, Json::array({assignment(host, 1), assignment(guest, 2)}),
                   Json::array({Json {{"name", "Oma Ilse"}, {"channel", 3}, {"article", "20030123"}}}));
        const korvelin::HostedRoom room = korvelin::HostedRoom::fromJson(created.body);
        QCOMPARE(room.id, raceId);
        QCOMPARE(room.seats.size(), 3);
        // The third seat is Oma Ilse, after the two assignments. Her catalogue car has to survive
        // the reading as well as the two flags.
        QVERIFY(room.seats[2].guest && room.seats[2].catalogueGuestCar && room.seats[2].car);
        const QString guestSeat = room.seats[1].id;

        const Answer choices = client().call("POST", QStringLiteral("v1/rooms/channels"),
                                             Json {{"code", room.invitation.toStdString()}}, guest.token);
        const korvelin::JoinChoices joinChoices = korvelin::JoinChoices::fromJson(choices.body);
        // The host holds 1 and Oma Ilse holds 3. Controller 2 is the guest's own seat and
        // therefore stays in the choice.
        QCOMPARE(joinChoices.channels, (QList<std::int64_t> {2, 4, 5, 6}));
        QVERIFY(joinChoices.existing && joinChoices.existing->assigned);
        // The guest is already seated on 2, so this join moves the seat to controller 4. The seat
        // keeps its id, as the check of the board's entry below relies on.
        const korvelin::MySeat seat = korvelin::MySeat::fromJson(join(guest, *room.shortCode, 4).body);
        QCOMPARE(seat.id, raceId);
        QCOMPARE(seat.car.id, guest.car);

        publish(host, raceId, snapshotOf(raceId, RacePhase::staging, {room.seats[0].id, guestSeat}));
        const korvelin::RemoteBoard board = korvelin::RemoteBoard::fromJson(poll(guest, raceId).body);
        QCOMPARE(board.entry, std::optional(guestSeat));
        QCOMPARE(board.controls, QList<DriverControl> {DriverControl::start});
        const Answer mine = client().call("GET", QStringLiteral("v1/rooms/mine"), guest.token);
        // The guest also has a seat in the earlier room, so the right one is picked by its id.
        const korvelin::MySeat listed = korvelin::MySeat::fromJson(withId(mine.body, raceId));
        QCOMPARE(listed.phase, std::optional(RacePhase::staging));
        QVERIFY(listed.canOpenFromJoinTab());
        const Answer suggested = client().call("GET", QStringLiteral("v1/rooms/suggested"), guest.token);
        QCOMPARE(korvelin::RaceInvitation::fromJson(withId(suggested.body, raceId)).invitation, room.invitation);

        // The id belongs to no room, which has to be an error and not an empty list of drivers.
        const Answer known = client().call("GET", QStringLiteral("v1/rooms/%1/known").arg(newId()), host.token);
        QCOMPARE(known.error(), QStringLiteral("not_found"));
        const QString nextId = newId();
        // Nobody is seated in this room, so the guest is not filtered out of the known drivers.
        create(host, nextId, Json::array());
        const Answer drivers = client().call("GET", QStringLiteral("v1/rooms/%1/known").arg(nextId), host.token);
        QCOMPARE(korvelin::KnownDriver::fromJson(drivers.body[0]).id, guest.id);
        const Answer found =
            client().call("POST", QStringLiteral("v1/drivers/search"), Json {{"query", "jana"}}, host.token);
        const korvelin::RoomPlayer player = korvelin::RoomPlayer::fromJson(found.body[0]);
        QCOMPARE(player.cars.size(), 1);
        // The latest choice counts: 4 from the join just made, not the 2 of the assignment or of
        // the earlier room.
        QCOMPARE(player.lastChoice->channel, std::optional<std::int64_t>(4));
        const korvelin::RaceDefaults defaults = korvelin::RaceDefaults::fromJson(
            client().call("GET", QStringLiteral("v1/me/race-defaults"), host.token).body);
        // Both defaults come from the body create() sends, 20 laps and public.
        QCOMPARE(defaults.targets->value(RaceMode::laps), 20);
        QCOMPARE(defaults.isPublic, std::optional(true));
    }

    // Covers who a search finds, how hiding changes that, and what the service remembers of a
    // player's latest choices.
    void searchLeavesHiddenAccountsOutAndRemembersChoices()
    {
        const JoinedRoom room = joinedRoom(QStringLiteral("Gesine"));
        const Player shy = player(QStringLiteral("Kim"), QStringLiteral("kim_still"));
        const Player open = player(QStringLiteral("Kimi"), QStringLiteral("kimi_laut"));
        const auto search = [&](const char* query) {
            return client().call("POST", QStringLiteral("v1/drivers/search"), Json {{"query", query}}, room.host.token);
        };
        // Matches the beginning of a name too: "kim" finds both Kim and Kimi. After Kim hides,
        // Kimi alone must be left.
        QCOMPARE(search("kim").body.size(), std::size_t(2));
        const Answer hidden =
            client().call("PUT", QStringLiteral("v1/availability"), Json {{"hidden", true}}, shy.token);
        QCOMPARE(jsonText(hidden.body), QStringLiteral(R"({"hidden":true})"));
        QCOMPARE(jsonText(client().call("GET", QStringLiteral("v1/availability"), shy.token).body),
                 QStringLiteral(R"({"hidden":true})"));
        // Upper case finds the same account, so the search ignores case.
        const Answer found = search("KIM");
        QCOMPARE(found.body.size(), std::size_t(1));
        QCOMPARE(textOf(found.body[0]["id"]), open.id);
        QCOMPARE(textOf(found.body[0]["username"]), QStringLiteral("kimi_laut"));
        QCOMPARE(textOf(found.body[0]["cars"][0]["id"]), open.car);
        // Kimi has not taken part in any room, so the key is missing altogether.
        QVERIFY(!found.body[0].contains("lastChoice"));
        // The percent sign is taken as a plain character. Read as an SQL wildcard it would match
        // Kimi and the list would not be empty.
        QCOMPARE(jsonText(search("k%").body), QStringLiteral("[]"));

        // The guest's join and the host's room and first board are remembered.
        const Answer byName = search("gesine");
        QCOMPARE(jsonText(byName.body[0]["lastChoice"]),
                 QStringLiteral(R"({"car":"%1","channel":2})").arg(room.guest.car));
        // The room itself names no track; the service learns it from the snapshot of this first
        // board.
        publish(room.host, room.raceId, snapshotOf(room.raceId, RacePhase::staging, {}));
        const Answer defaults = client().call("GET", QStringLiteral("v1/me/race-defaults"), room.host.token);
        // Put together from three places: laps and visibility from the create body, car and
        // controller 1 from the host's own assignment, and the track from snapshotOf().
        QCOMPARE(jsonText(defaults.body),
                 QStringLiteral(R"({"targets":{"laps":20},"public":true,"car":"%1","channel":1,)"
                                R"("track":"0F2A6C9E-1B3D-4E5F-8A7B-9C0D1E2F3A4B"})")
                     .arg(room.host.car));
    }
};

QTEST_GUILESS_MAIN(RoomsTest)
#include "tst_rooms.moc"
