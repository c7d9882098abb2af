// Several instances on one database, and an instance killed in the middle of
// a burst: what one instance acknowledged, the others and the next one see.

#include "core/models/models.h"
#include "core/wire/live_snapshot.h"
#include "server/passwords.h"
#include "server/store.h"
#include "tests/server/postgres_cluster.h"
#include "tests/server/service_client.h"

#include <QTest>

#include <csignal>
#include <map>
#include <set>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// Accounts made here differ in their username alone, so any of them can later sign in with
// kPassword.
Json registration(const QString& username)
{
    return Json {{"username", username.toStdString()},
                 {"password", kPassword.toStdString()},
                 {"firstName", "Anna"},
                 {"lastName", "Berg"}};
}

// The tests that race two requests use start(), which is handed an encoded body, so they convert
// their JSON here; call() is passed the Json value itself.
QByteArray bodyOf(const Json& value)
{
    return QByteArray::fromStdString(encodeJson(value));
}

// Reads the first column of the first row, or -1 when the query yields no row. A COUNT(*) always
// yields one, so -1 arises for a plain SELECT that matches nothing. In the kill test that makes a
// lost upload fail, because acknowledged revisions start at 1 and -1 is below all of them.
qint64 count(Store& store, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery query = store.exec(sql, values);
    return query.next() ? query.value(0).toLongLong() : -1;
}

// A reply that broke off before an HTTP status arrived has no such attribute, and the empty
// variant converts to 0. Such a reply therefore matches neither 200 nor 409.
int statusOf(QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// Runs two service processes against one database and sends related requests through both. Each
// test builds its own Pair, so accounts and rooms do not carry over between tests. State written
// through one process is read or contested through the other, which works only if it goes by way
// of the shared database. Two of the tests put competing requests in flight together and expect
// exactly one to win.
class InstancesTest : public QObject {
    Q_OBJECT

private:
    // Two programs on one fresh PostgreSQL database.
    struct Pair {
        // The order of these members matters. They are initialised from top to bottom: the
        // processes need the directory paths and the database, and the clients need the port and
        // certificate of a process already constructed. Destruction runs the other way, so the
        // clients go first and the directories outlast the processes using them.
        QTemporaryDir firstDir;
        QTemporaryDir secondDir;
        // Kept as a member so that both processes get the same value and a test can open a Store
        // on the database itself.
        QString database = testDatabase();
        ServiceProcess first {firstDir.path(), {QStringLiteral("--database"), database}};
        ServiceProcess second {secondDir.path(), {QStringLiteral("--database"), database}};
        ServiceClient one {first.port(), first.certificatePath()};
        ServiceClient other {second.port(), second.certificatePath()};
    };

private slots:
    // Qt Test calls this before each test function, and a skip here skips that function, so no
    // Pair is built on another engine.
    void init()
    {
        if (!testsUsePostgres())
            QSKIP("several instances share a PostgreSQL database (KORVELIN_TEST_DATABASE=postgresql)");
    }

    void accountOfOneSignsInThroughTheOther()
    {
        Pair pair;
        // Port 0 counts as a service that did not start; stopping here keeps that apart from a
        // failed request below.
        QVERIFY(pair.first.port() != 0 && pair.second.port() != 0);
        const Answer registered = pair.one.call("POST", QStringLiteral("v1/auth/register"), registration("anna"));
        QCOMPARE(registered.status, 200);
        const Answer signedIn = pair.other.call("POST", QStringLiteral("v1/auth/password"),
                                                Json {{"username", "anna"}, {"password", kPassword.toStdString()}});
        QCOMPARE(signedIn.status, 200);
        QCOMPARE(jsonText(signedIn.body["id"]), jsonText(registered.body["id"]));
        // The token was issued by the first process, so the second can accept it only by looking
        // the session up in shared state.
        QCOMPARE(pair.other.call("GET", QStringLiteral("v1/me/profile"), tokenOf(registered)).status, 200);
    }

    void sessionRevokedThroughOneIsRefusedByTheOther()
    {
        Pair pair;
        const QByteArray token =
            tokenOf(pair.one.call("POST", QStringLiteral("v1/auth/register"), registration("anna")));
        // This request comes before the sign-out on purpose: the second process has now accepted
        // the token once. If it remembered that answer on its own, the request after the DELETE
        // would still return 200 instead of 401.
        QCOMPARE(pair.other.call("GET", QStringLiteral("v1/me/auth-methods"), token).status, 200);
        QCOMPARE(pair.one.call("DELETE", QStringLiteral("v1/session"), token).status, 200);
        const Answer refused = pair.other.call("GET", QStringLiteral("v1/me/auth-methods"), token);
        QCOMPARE(refused.status, 401);
        QCOMPARE(refused.error(), QStringLiteral("session_expired"));
    }

    // Each round sends two registrations without waiting in between, so both processes can be
    // checking the same name at the same moment.
    void sameNameAtOnceGivesOneAccount()
    {
        Pair pair;
        for (int round = 0; round < 5; ++round) {
            const QString name = QStringLiteral("racer%1").arg(round);
            std::unique_ptr<QNetworkReply> viaOne(
                pair.one.start("POST", QStringLiteral("v1/auth/register"), bodyOf(registration(name))));
            // The second request spells the name in capitals, such as RACER0 against racer0, so
            // the names must collide regardless of case.
            std::unique_ptr<QNetworkReply> viaOther(
                pair.other.start("POST", QStringLiteral("v1/auth/register"), bodyOf(registration(name.toUpper()))));
            // The macro keeps the event loop running while it waits, which lets both replies make
            // progress.
            QTRY_VERIFY_WITH_TIMEOUT(viaOne->isFinished() && viaOther->isFinished(), 30000);
            // Either process may win the race. A multiset compares the two statuses without regard
            // to order, and two successes or two refusals both fail.
            const std::multiset<int> statuses {statusOf(viaOne.get()), statusOf(viaOther.get())};
            QCOMPARE(statuses, (std::multiset<int> {200, 409}));
            // Both branches are lvalues of the same type, so the conditional yields a reference to
            // the losing reply and no ownership moves.
            QVERIFY((statusOf(viaOne.get()) == 409 ? viaOne : viaOther)->readAll().contains("username_taken"));
        }
        Store store(DatabaseLocation::fromUrl(pair.database));
        // Five rounds with one winner each leave five rows. Counting in the database also catches
        // a row left behind by a refused request.
        QCOMPARE(count(store, QStringLiteral("SELECT COUNT(*) FROM accounts")), 5);
    }

    // The host talks only to the first process and the guest only to the second, so the room, its
    // live state and its alarms all have to cross over.
    void roomHostAndGuestOnDifferentInstances()
    {
        Pair pair;
        // Registers an account, puts one visible car in its garage and returns the token with the
        // car id, which the guest needs for joining.
        const auto seatedAccount = [&](const char* name, ServiceClient& via) {
            const QByteArray token = tokenOf(via.call("POST", QStringLiteral("v1/auth/register"), registration(name)));
            const Car car(QStringLiteral("Wagen"), QStringLiteral("20030123"), QStringLiteral("1:32"));
            via.call("PUT", QStringLiteral("v1/garage/") + car.id, Json {{"car", car.toJson()}, {"visible", true}},
                     token);
            return std::pair(token, car.id);
        };
        const auto [host, hostCar] = seatedAccount("hanna", pair.one);
        const auto [guest, guestCar] = seatedAccount("gero", pair.other);
        const QString raceId = newId();
        const Answer created = pair.one.call("POST", QStringLiteral("v1/rooms"),
                                             Json {{"id", raceId.toStdString()},
                                                   {"name", "Abendlauf"},
                                                   {"assignments", Json::array()},
                                                   {"guests", Json::array()},
                                                   {"mode", "laps"},
                                                   {"target", 10},
                                                   {"public", false}},
                                             host);
        const Answer joined = pair.other.call(
            "POST", QStringLiteral("v1/rooms/join"),
            Json {{"code", created.body["shortCode"]}, {"car", guestCar.toStdString()}, {"channel", 1}}, guest);
        QCOMPARE(joined.status, 200);
        const QString live = QStringLiteral("v1/rooms/%1/live").arg(raceId);
        // The room exists and the guest has joined, but the host has not published a snapshot yet,
        // which is a distinct error rather than an empty board.
        QCOMPARE(pair.other.call("GET", live, guest).error(), QStringLiteral("room_not_live"));

        LiveSnapshot board;
        board.id = raceId;
        board.name = QStringLiteral("Abendlauf");
        board.phase = RacePhase::running;
        // Sends the host's snapshot along with the alarm ids it has confirmed; the answer carries
        // the alarms still open. The init-capture is needed because host is a structured binding,
        // which a lambda cannot capture implicitly before C++20.
        const auto publish = [&, host = host](const QList<QString>& confirmed) {
            Json ids = Json::array();
            for (const QString& id : confirmed)
                ids.push_back(id.toStdString());
            return pair.one.call("PUT", live,
                                 Json {{"snapshot", board.toJson()},
                                       {"laps", Json::object()},
                                       {"confirmed", ids},
                                       {"controls", Json::array()}},
                                 host);
        };
        QCOMPARE(publish({}).status, 200);
        // jsonText returns the value as JSON text, so a string keeps its quotes in the comparison.
        QCOMPARE(jsonText(pair.other.call("GET", live, guest).body["snapshot"]["phase"]),
                 QStringLiteral("\"running\""));
        const QString stop = newId();
        const QString alarms = QStringLiteral("v1/rooms/%1/alarms").arg(raceId);
        // The guest posts the same alarm id twice. The first answer is false because the host has
        // not confirmed it. The host's next publish lists one alarm, the publish naming the id
        // lists none, and the repeated post then reports true without raising a new alarm id.
        QCOMPARE(pair.other.call("POST", alarms, Json {{"id", stop.toStdString()}}, guest).body["accepted"],
                 Json(false));
        QCOMPARE(publish({}).body["alarms"].size(), std::size_t(1));
        QCOMPARE(publish({stop}).body["alarms"].size(), std::size_t(0));
        QCOMPARE(pair.other.call("POST", alarms, Json {{"id", stop.toStdString()}}, guest).body["accepted"],
                 Json(true));
    }

    // Two guests ask for the same channel of one room through different processes; one gets it and
    // the other is told that it is taken.
    void sameControllerAtOnceGivesOneSeat()
    {
        Pair pair;
        const auto withCar = [&](const char* name) {
            const QByteArray token =
                tokenOf(pair.one.call("POST", QStringLiteral("v1/auth/register"), registration(name)));
            const Car car(QStringLiteral("Wagen"), QStringLiteral("20030123"), QStringLiteral("1:32"));
            pair.one.call("PUT", QStringLiteral("v1/garage/") + car.id, Json {{"car", car.toJson()}, {"visible", true}},
                          token);
            return std::pair(token, car.id);
        };
        const auto host = withCar("hanna");
        const auto first = withCar("gero");
        const auto second = withCar("gesa");
        // Each round opens a new room, so channel 3 is free again while the three accounts and
        // their cars are reused.
        for (int round = 0; round < 5; ++round) {
            const Answer created = pair.one.call("POST", QStringLiteral("v1/rooms"),
                                                 Json {{"id", newId().toStdString()},
                                                       {"name", "Abendlauf"},
                                                       {"mode", "practice"},
                                                       {"target", 5},
                                                       {"public", false}},
                                                 host.first);
            // Returns as soon as the request is started, so the second join can leave before the
            // first is answered.
            const auto joining = [&](const std::pair<QByteArray, QString>& guest, ServiceClient& via) {
                return std::unique_ptr<QNetworkReply>(via.start("POST", QStringLiteral("v1/rooms/join"),
                                                                bodyOf(Json {{"code", created.body["invitation"]},
                                                                             {"car", guest.second.toStdString()},
                                                                             {"channel", 3}}),
                                                                guest.first));
            };
            std::unique_ptr<QNetworkReply> viaOne = joining(first, pair.one);
            std::unique_ptr<QNetworkReply> viaOther = joining(second, pair.other);
            QTRY_VERIFY_WITH_TIMEOUT(viaOne->isFinished() && viaOther->isFinished(), 30000);
            const std::multiset<int> statuses {statusOf(viaOne.get()), statusOf(viaOther.get())};
            QCOMPARE(statuses, (std::multiset<int> {200, 409}));
            QVERIFY((statusOf(viaOne.get()) == 409 ? viaOne : viaOther)->readAll().contains("channel_taken"));
        }
    }
};

// Killed and restarted on the engine the suite runs on.
class KillTest : public QObject {
    Q_OBJECT

private slots:
    // Keeps six clients writing, kills the service mid-burst, restarts it on the same data and
    // checks that whatever was answered with 200 is still there.
    void acknowledgedWritesSurviveAKill()
    {
        QTemporaryDir dir;
        const QString database = testDatabase();
        const QStringList extra =
            database.isEmpty() ? QStringList() : QStringList {QStringLiteral("--database"), database};
        auto service = std::make_unique<ServiceProcess>(dir.path(), extra);
        QVERIFY(service->port() != 0);

        // Acknowledged: user name -> token, and (token, race) -> revision.
        std::map<QString, QByteArray> accounts;
        // Holds the latest acknowledged revision per token and race. A client sends its next
        // request only after the previous answer, so the value for a key only grows.
        std::map<std::pair<QByteArray, QString>, qint64> uploads;
        const QByteArray trace(qsizetype(64) * 1024, 'x');
        std::vector<std::unique_ptr<ServiceClient>> clients;
        int next = 0;
        bool killed = false;
        // Declared before it is assigned so that the lambda can call itself through the reference
        // it captures.
        std::function<void(ServiceClient&, const QByteArray&, int)> step;
        // Sends one request: a registration when the token is empty, otherwise an upload. The
        // reply handler then starts the next step, so each client forms a chain with one request
        // in flight.
        step = [&](ServiceClient& client, const QByteArray& token, int revision) {
            if (killed)
                return;
            QNetworkReply* reply = nullptr;
            QString name;
            QString race;
            if (token.isEmpty()) {
                name = QStringLiteral("burst%1").arg(next++);
                reply = client.start("POST", QStringLiteral("v1/auth/register"), bodyOf(registration(name)));
            } else {
                race = QStringLiteral("8A0C3F4E-2B1D-4C6E-9F7A-1D2E3F4A5B6%1").arg(revision % 3);
                reply = client.start("PUT", QStringLiteral("v1/recordings/") + race,
                                     bodyOf(Json {{"revision", revision}, {"trace", trace.toStdString()}}), token);
            }
            // The name, race, token and revision are copied because this call has returned by the
            // time the reply finishes. The client can stay a reference: the vector holds pointers,
            // so its growth does not move the object.
            connect(reply, &QNetworkReply::finished, this, [&, reply, name, race, token, revision] {
                reply->deleteLater();
                // Anything but 200 ends this chain and records nothing, so a request cut off by
                // the kill makes no claim about what was stored.
                if (statusOf(reply) != 200)
                    return;
                const QByteArray answer = reply->readAll();
                if (!name.isEmpty()) {
                    const QByteArray fresh =
                        QByteArray::fromStdString(parseJson(answer.toStdString())["token"].get<std::string>());
                    accounts[name] = fresh;
                    step(client, fresh, 1);
                } else {
                    uploads[{token, race}] = revision;
                    // After revision 4 the empty token makes the next step register a new account,
                    // which starts again at 1. Revisions 1 to 4 go to races 1, 2, 0 and 1, so each
                    // account fills up to three map entries and overwrites one of them, from 1 to
                    // 4.
                    step(client, revision % 4 == 0 ? QByteArray() : token, revision + 1);
                }
            });
        };
        for (int i = 0; i < 6; ++i) {
            clients.push_back(std::make_unique<ServiceClient>(service->port(), service->certificatePath()));
            step(*clients.back(), {}, 0);
        }
        // The chains run inside this wait, as it drives the event loop. Both conditions must hold,
        // so the kill comes after a mix of registrations and uploads.
        QTRY_VERIFY_WITH_TIMEOUT(accounts.size() >= 12 && uploads.size() >= 12, 60000);
        // Set before the kill, so a reply that finishes from here on cannot start another request.
        killed = true;
        service->kill();
        clients.clear();

        // The same directory and database arguments make the new process start from what the
        // killed one left behind. It gets a client of its own below, since the old ones were built
        // with the former port and certificate.
        service = std::make_unique<ServiceProcess>(dir.path(), extra);
        QVERIFY(service->port() != 0);
        ServiceClient after(service->port(), service->certificatePath());
        for (const auto& [name, token] : accounts) {
            const Answer profile = after.call("GET", QStringLiteral("v1/me/username"), token);
            QCOMPARE(profile.status, 200);
            QCOMPARE(jsonText(profile.body["username"]), jsonText(Json(name.toStdString())));
        }
        QCOMPARE(
            after
                .call("POST", QStringLiteral("v1/auth/password"),
                      Json {{"username", accounts.begin()->first.toStdString()}, {"password", kPassword.toStdString()}})
                .status,
            200);

        // Opens the storage directly, either the SQLite file in the service's directory or the
        // given database, to check rows that the requests above do not show.
        DatabaseLocation location;
        if (database.isEmpty())
            location.sqlitePath = dir.path() + QStringLiteral("/korvelin-service.sqlite");
        else
            location = DatabaseLocation::fromUrl(database);
        Store store(location);
        for (const auto& [key, revision] : uploads) {
            // Finds the account through the hash of its token, because sessions are looked up by
            // token_hash rather than by the token itself.
            const qint64 held = count(store,
                                      QStringLiteral("SELECT u.revision FROM uploads u JOIN sessions s ON "
                                                     "s.account_id = u.account_id WHERE s.token_hash = ? AND "
                                                     "u.kind = 'recording' AND u.race_id = ?"),
                                      {secretHash(key.first), key.second});
            // The stored revision may be ahead of the acknowledged one: if revision 4 was written
            // but its answer was lost, the map still says 1 for that race. Only a lower value, or
            // the -1 for no row, means a lost write.
            QVERIFY2(held >= revision,
                     qPrintable(QStringLiteral("%1: %2 < %3").arg(key.second).arg(held).arg(revision)));
        }
        // Nothing points nowhere.
        for (const char* table : {"sessions", "uploads", "app_devices", "push_devices"})
            QCOMPARE(count(store,
                           QStringLiteral("SELECT COUNT(*) FROM %1 t LEFT JOIN accounts a ON a.id = "
                                          "t.account_id WHERE a.id IS NULL")
                               .arg(QLatin1String(table))),
                     0);
        if (store.engine() == Engine::sqlite) {
            QSqlQuery check = store.exec(QStringLiteral("PRAGMA integrity_check"));
            QVERIFY(check.next());
            QCOMPARE(check.value(0).toString(), QStringLiteral("ok"));
        }
    }
};

// Runs both classes under one application object, which the event loop needs. Each run returns its
// number of failures, and OR-ing them gives a non-zero exit code if either class failed.
int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    InstancesTest instances;
    KillTest kill;
    return QTest::qExec(&instances, argc, argv) | QTest::qExec(&kill, argc, argv);
}

#include "tst_instances.moc"
