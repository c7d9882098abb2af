// The new-race sheet's last step: what the room request carries, which track and plan the
// race gets, what the store holds afterwards; on the in-process transport, and against
// korvelin-service run as a program on 127.0.0.1.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "services/cloud/http_transport.h"
#include "tests/server/cloud_device.h"
#include "tests/server/service_client.h"
#include "tests/support/cloud_rooms_test_access.h"
#include "tests/support/cloud_store_rig.h"
#include "tests/support/fake_tasks.h"
#include "tests/support/race_store_test_access.h"
#include "ui/new_race_screen/race_preparation.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

// Runs prepareRace on a NewRaceChoices and checks both ends: the POST that asks for the room and
// the race the store holds afterwards. On the in-process transport, startPreparing stops at the
// open room request and prepared answers it with seats the test picks. Against the real program,
// serviceDevice hands out a registered device and fetchRoom reads the room back for comparison.
// m_rig is new for each test, while the service and its transport are shared until
// cleanupTestCase. The two metatype declarations let the data tables carry these types.
Q_DECLARE_METATYPE(korvelin::SelectedDriver)
Q_DECLARE_METATYPE(korvelin::RaceMode)

namespace {

// Written in upper case because the expected request is compared as text and must show the ids in
// the same spelling.
const QString hostAccount = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString tim = QStringLiteral("0F2A6C9E-1B3D-4E5F-8A7B-9C0D1E2F3A4B");

QString jsonText(const Json& json)
{
    // Comparing dumped text makes the order of the keys count as well. The expected room request
    // starts with id, name, assignments, which is not alphabetical, so it holds only as long as
    // Json keeps the order of insertion.
    return QString::fromStdString(json.dump());
}

Car car(const QString& id, const QString& article = QStringLiteral("20030123"))
{
    Car made(QStringLiteral("Wagen ") + id.left(4), article, QStringLiteral("1:32"));
    // Replaces the id the constructor left, so that a test can name the car in an expected
    // request.
    made.id = id;
    return made;
}

SelectedDriver driver(std::optional<QString> accountId, const QString& name, std::optional<Car> chosen,
                      std::int64_t channel, std::optional<QString> article = std::nullopt)
{
    // The members are initialised in the order written, so accountId is still intact when id is
    // taken from it and is moved from only afterwards. A guest has no account and gets a fresh id,
    // with accountId left empty.
    return SelectedDriver {.id = accountId.value_or(newId()),
                           .accountId = std::move(accountId),
                           .name = name,
                           .car = std::move(chosen),
                           .channel = channel,
                           .article = std::move(article)};
}

// Leaves the mode at its default, which roomRequestCarriesTheLineUp expects to be a lap race. Each
// call draws a new raceId, so a test that needs the id must keep the returned value.
NewRaceChoices choices(QList<SelectedDriver> lineup = {})
{
    NewRaceChoices made;
    made.raceId = newId();
    made.target = 12;
    made.simulate = true;
    made.lineup = std::move(lineup);
    return made;
}

// A room answer with a seat per (channel, guest) pair.
Json roomAnswer(const QString& raceId, const QList<std::pair<int, bool>>& seats)
{
    // Stays an empty array when there are no seats, so the answer still has its "seats" key.
    Json list = Json::array();
    for (const auto& [channel, guest] : seats)
        list.push_back(Json {{"id", newId().toLower().toStdString()},
                             {"owner", newId().toLower().toStdString()},
                             {"channel", channel},
                             {"alias", QStringLiteral("Fahrer %1").arg(channel).toStdString()},
                             {"guest", guest}});
    // Ids go out in lower case, yet the tests expect the race's id to equal raceId in its original
    // spelling, so this also covers the change of case.
    return Json {{"id", raceId.toLower().toStdString()}, {"invitation", "T0KEN"}, {"locked", false}, {"seats", list}};
}

// pieces picks one of three cases: below zero the track has no plan at all, zero gives a plan
// without pieces, and from one on the first piece is the control unit and the rest are straights.
// With 3 that is one control unit and two straights.
Track profile(int pieces)
{
    TrackPlan plan;
    for (int i = 0; i < pieces; ++i)
        plan.pieces.append(TrackPiece(i == 0 ? TrackPieceKind::controlUnit : TrackPieceKind::straight));
    // The image and the contours are filled in so that trackAndPlan can see them left out of the
    // race's copy while the library keeps the image.
    plan.image = QByteArray("\xFF\xD8\xFF\xD9", 4);
    plan.contours = {{TrackPoint {0.1, 0.2}, TrackPoint {0.3, 0.4}}};
    plan.measuredCheckLaneMeters = 1.25;
    return Track(QStringLiteral("Keller"), 21.4, std::nullopt, pieces < 0 ? std::nullopt : std::optional(plan));
}

} // namespace

class TstRacePreparation : public QObject {
    Q_OBJECT

private:
    // Made by init() and dropped by cleanup(), so no race, track or prepared answer carries over
    // from one test to the next.
    std::unique_ptr<CloudStoreRig> m_rig;

    // Runs the preparation up to its room request, which stays open.
    std::pair<QCoro::Task<>, std::shared_ptr<FakeHttpCall>> startPreparing(NewRaceChoices given)
    {
        // A QCoro task starts running as soon as it is called, so the request may already be out
        // when the wait begins; the wait looks at the recorded calls and does not need to catch
        // the moment.
        QCoro::Task<> task = prepareRace(std::move(given), m_rig->store, m_rig->cloud);
        const auto calls = [&] { return m_rig->transport.callsTo("POST", QStringLiteral("/v1/rooms")); };
        // Throws because QVERIFY ends in a plain return, which a function with a result cannot
        // use.
        if (!QTest::qWaitFor([&] { return !calls().isEmpty(); }, 5000))
            throw std::logic_error("no room request");
        return {std::move(task), calls().last()};
    }

    // Prepares with a room of the seats; the race the store then holds.
    Race prepared(const NewRaceChoices& given, const QList<std::pair<int, bool>>& seats = {})
    {
        // given is copied in, so its raceId is still there for the answer below.
        auto [task, call] = startPreparing(given);
        call->finishJson(roomAnswer(given.raceId, seats));
        if (!QTest::qWaitFor([&] { return task.isReady(); }, 5000))
            throw std::logic_error("the preparation hangs");
        // Rethrows what the task failed with, so a failed preparation does not pass for a finished
        // one.
        finished(task);
        // Returns whatever race is current, which need not be the one asked for:
        // aRaceUnderWayStaysAndTheStoreSaysSo gets the running race back. With no race at all,
        // value() throws.
        return m_rig->store.library().current.value();
    }

    // Service runs: one program for the whole test, one account per test.
    std::unique_ptr<QTemporaryDir> m_serviceData;
    // Declared after its data directory and therefore destroyed before it, so the folder outlasts
    // the program that uses it.
    std::unique_ptr<server::ServiceProcess> m_service;
    std::unique_ptr<NetworkHttpTransport> m_network;
    // Goes into each account's mail name, so that tests sharing one service do not register the
    // same account twice.
    int m_accounts = 0;

    std::unique_ptr<Device> serviceDevice()
    {
        // The program starts with the first test that needs it, so a run of the in-process tests
        // alone does without it. Its certificate is trusted before the transport is made, and port
        // 0 counts as a failed start.
        if (!m_service) {
            m_serviceData = std::make_unique<QTemporaryDir>();
            m_service = std::make_unique<server::ServiceProcess>(m_serviceData->path());
            if (m_service->port() == 0 || !trustExtraCertificates(m_service->certificatePath()))
                throw std::logic_error("korvelin-service did not start");
            m_network = std::make_unique<NetworkHttpTransport>();
        }
        return registeredDevice(*m_network, m_service->port(), QStringLiteral("Hanna"),
                                QStringLiteral("hanna%1@example.org").arg(++m_accounts));
    }

    static Json fetchRoom(Device& device, const QString& raceId)
    {
        // Asks the service itself and not the store, so the two can be held against each other.
        return device.await(device.cloud->online(QStringLiteral("v1/rooms/") + raceId));
    }

private slots:
    void init() { m_rig = std::make_unique<CloudStoreRig>(); }
    void cleanup() { m_rig.reset(); }

    void cleanupTestCase()
    {
        // The client side goes first, so no transport is left holding connections to a program
        // that has ended.
        m_network.reset();
        m_service.reset();
    }

    // ---- on the in-process transport ----------------------------------------------------

    void roomRequestCarriesTheLineUp_data()
    {
        QTest::addColumn<QList<SelectedDriver>>("lineup");
        QTest::addColumn<QString>("assignments");
        QTest::addColumn<QString>("guests");

        // Fixed ids, because the expected texts below name these cars. The car found by article
        // number can have a random one: the request carries its article and not its id.
        const QString carA = QStringLiteral("A1B2C3D4-0000-4000-8000-000000000001");
        const QString carB = QStringLiteral("A1B2C3D4-0000-4000-8000-000000000002");
        // A user; a user without a car (no seat); a guest with a garage car; a guest whose
        // car was found by article number; a guest without car.
        QTest::newRow("line-up mix")
            << QList<SelectedDriver> {driver(hostAccount, QStringLiteral("Hanna"), car(carA), 1),
                                      driver(tim, QStringLiteral("Tim"), std::nullopt, 5),
                                      driver(std::nullopt, QStringLiteral("Gero"), car(carB), 2),
                                      driver(std::nullopt, QStringLiteral("Oma Ilse"), car(newId(), "30999"), 3,
                                             QStringLiteral("30999")),
                                      driver(std::nullopt, QStringLiteral("Lena"), std::nullopt, 4)}
            << QStringLiteral(R"([{"owner":"%1","car":"%2","channel":1}])").arg(hostAccount, carA)
            << QStringLiteral(R"([{"name":"Gero","car":"%1","channel":2},)"
                              R"({"name":"Oma Ilse","channel":3,"article":"30999"},)"
                              R"({"name":"Lena","channel":4}])")
                   .arg(carB);
        // An empty line-up still sends both lists, as [] and not as missing keys.
        QTest::newRow("empty line-up") << QList<SelectedDriver> {} << QStringLiteral("[]") << QStringLiteral("[]");
    }

    void roomRequestCarriesTheLineUp()
    {
        QFETCH(QList<SelectedDriver>, lineup);
        QFETCH(QString, assignments);
        QFETCH(QString, guests);
        NewRaceChoices given = choices(lineup);
        // Set explicitly because the expected text ends in "public":false.
        given.isPublic = false;
        auto [task, call] = startPreparing(given);
        QCOMPARE(jsonText(call->json()),
                 QStringLiteral(R"({"id":"%1","name":"Rundenrennen","assignments":%2,"guests":%3,)"
                                R"("mode":"laps","target":12,"public":false})")
                     .arg(given.raceId, assignments, guests));
        // The room request is still open at this point: the store must not hold a race before the
        // service has answered.
        QVERIFY(!m_rig->store.library().current);

        // The race's entries are the room's seats, whatever the line-up asked for.
        call->finishJson(roomAnswer(given.raceId, {{2, true}, {4, false}}));
        QTRY_VERIFY(task.isReady());
        finished(task);
        const Race& race = m_rig->store.library().current.value();
        QCOMPARE(race.id, given.raceId);
        QCOMPARE(race.entries.size(), 2);
        QCOMPARE(race.entries.at(0).channel, 2);
        QCOMPARE(race.entries.at(1).channel, 4);
    }

    void raceTakesTheChoices_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<bool>("simulate");
        QTest::addColumn<bool>("isPublic");
        QTest::addColumn<QString>("name");
        QTest::addColumn<qint64>("raceTarget");
        // The last two columns are expectations, the others are choices; the name follows from the
        // mode alone.
        QTest::newRow("laps, simulated, public")
            << RaceMode::laps << qint64(25) << true << true << QStringLiteral("Rundenrennen") << qint64(25);
        QTest::newRow("timed on the Control Unit")
            << RaceMode::timed << qint64(359'999) << false << false << QStringLiteral("Zeitrennen") << qint64(359'999);
        // A target of 0 is raised to 1, so the race never gets a target of zero laps.
        QTest::newRow("qualifying, lap count not a number")
            << RaceMode::practice << qint64(0) << true << false << QStringLiteral("Qualifying") << qint64(1);
    }

    void raceTakesTheChoices()
    {
        QFETCH(RaceMode, mode);
        QFETCH(qint64, target);
        QFETCH(bool, simulate);
        QFETCH(bool, isPublic);
        QFETCH(QString, name);
        QFETCH(qint64, raceTarget);
        // No seats are passed to prepared(), so the race has no entries, and without chosen ghost
        // cars the field stays unset and is not an empty list.
        NewRaceChoices given = choices();
        given.mode = mode;
        given.target = target;
        given.simulate = simulate;
        given.isPublic = isPublic;
        const Race race = prepared(given);
        QCOMPARE(race.name, name);
        QCOMPARE(race.mode, mode);
        QCOMPARE(race.target, raceTarget);
        QCOMPARE(race.source, simulate ? TimingSource::simulation : TimingSource::controlUnit);
        QCOMPARE(race.phase, RacePhase::staging);
        QCOMPARE(race.serverRoom, std::optional(true));
        QCOMPARE(race.serverPublic, std::optional(isPublic));
        QCOMPARE(race.serverHost, std::optional(m_rig->cloud.session()->id));
        QCOMPARE(race.ghostCars, std::nullopt);
        QVERIFY(race.entries.isEmpty());
    }

    void ghostCarsGoAlong()
    {
        NewRaceChoices given = choices();
        given.ghostCars = {car(newId())};
        const Race race = prepared(given);
        QVERIFY(race.ghostCars);
        QCOMPARE(race.ghostCars->size(), 1);
        QCOMPARE(race.ghostCars->first().id, given.ghostCars.first().id);
    }

    void trackAndPlan_data()
    {
        QTest::addColumn<int>("pieces"); // of the profile's plan; -1: no plan
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<int>("racePieces"); // -1: the race has no plan
        // The profile lies in the library with a plan of 10 pieces but is not chosen, so this row
        // shows that a profile is not picked up on its own.
        QTest::newRow("no profile") << 10 << false << -1;
        QTest::newRow("profile without plan") << -1 << true << -1;
        QTest::newRow("profile with an empty plan") << 0 << true << -1;
        // The limit is 250 pieces, inclusive. One more and the race goes without a plan; it is not
        // cut down to 250.
        QTest::newRow("profile with 250 pieces") << 250 << true << 250;
        QTest::newRow("profile with 251 pieces") << 251 << true << -1;
    }

    void trackAndPlan()
    {
        QFETCH(int, pieces);
        QFETCH(bool, chosen);
        QFETCH(int, racePieces);
        const Track track = profile(pieces);
        // The choices carry just the track's id, so the profile has to be in the store's library
        // before the preparation looks it up.
        m_rig->store.addTrack(track);
        NewRaceChoices given = choices();
        if (chosen)
            given.trackId = track.id;
        const Race race = prepared(given);
        QCOMPARE(race.registeredTrack, std::optional(chosen));
        if (chosen) {
            QCOMPARE(race.track.id, track.id);
            QCOMPARE(race.track.name, QStringLiteral("Keller"));
            QCOMPARE(race.track.meters, 21.4);
        } else {
            // The default track has an id of its own, no length and no link to the profile in the
            // library.
            QVERIFY(race.track.id != track.id);
            QCOMPARE(race.track.name, QStringLiteral("Carrera-Bahn"));
            QCOMPARE(race.track.meters, 0.0);
        }
        QCOMPARE(race.track.plan.has_value(), racePieces >= 0);
        if (racePieces < 0)
            return;
        QCOMPARE(race.track.plan->pieces.size(), racePieces);
        // The pieces keep their ids on the way into the race, and the measured length stays with
        // them; just the image and the contours are dropped.
        QCOMPARE(race.track.plan->pieces.first().id, track.plan->pieces.first().id);
        QCOMPARE(race.track.plan->measuredCheckLaneMeters, std::optional(1.25));
        QCOMPARE(race.track.plan->image, std::nullopt);
        QVERIFY(race.track.plan->contours.isEmpty());
        // The profile in the library keeps its template.
        QVERIFY(m_rig->store.library().tracks.first().plan->image);
    }

    void aGoneProfileGivesTheDefaultTrack()
    {
        NewRaceChoices given = choices();
        // An id that no track in the library has, as when the profile was deleted after it was
        // chosen. It ends in the default track and not in an error.
        given.trackId = newId();
        const Race race = prepared(given);
        QCOMPARE(race.track.name, QStringLiteral("Carrera-Bahn"));
        QCOMPARE(race.registeredTrack, std::optional(false));
    }

    // Channels are the service's to give; odd ones reach the race but no colour outside six.
    void oddChannelsFromTheServiceStayInTheColours()
    {
        // Channels 0 and 9 lie outside the six, and 3 comes twice. All four seats still become
        // entries, while the driver's colour must stay an index from 0 to 5.
        const Race race = prepared(choices(), {{0, true}, {9, false}, {3, true}, {3, true}});
        QCOMPARE(race.entries.size(), 4);
        for (const RaceEntry& entry : race.entries)
            QVERIFY2(entry.driver.color >= 0 && entry.driver.color <= 5, qPrintable(QString::number(entry.channel)));
    }

    void aRaceUnderWayStaysAndTheStoreSaysSo()
    {
        Race running = newRace();
        running.phase = RacePhase::running;
        // Puts the race in place directly, already running, without going through a start.
        QVERIFY(m_rig->storeRig.internals().setRace(running));
        // The room is requested and answered as usual, and the preparation ends without an error.
        // The refusal shows only in the unchanged race and in the store's alert text.
        const Race race = prepared(choices(), {{1, false}});
        QCOMPARE(race.id, running.id);
        QCOMPARE(m_rig->store.alertText(), QStringLiteral("Beende zuerst das laufende Rennen."));
    }

    void aStagingRaceIsReplaced()
    {
        // A race still in staging gives way without an alert, unlike the running one in the test
        // before.
        m_rig->store.prepare(newRace());
        const NewRaceChoices given = choices();
        QCOMPARE(prepared(given).id, given.raceId);
        QCOMPARE(m_rig->store.alertText(), QString());
    }

    void aFailedCreationLeavesNoRace_data()
    {
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("text");
        QTest::newRow("no connection") << true
                                       << QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden.");
        // An empty text means that the wording is left open; the error must still say something.
        QTest::newRow("refused") << false << QString();
    }

    void aFailedCreationLeavesNoRace()
    {
        QFETCH(bool, offline);
        QFETCH(QString, text);
        if (offline)
            m_rig->transport.answerOffline("POST", QStringLiteral("/v1/rooms"));
        else
            m_rig->transport.answer("POST", QStringLiteral("/v1/rooms"), 409, R"({"error":"room_taken"})");
        // The answer is registered beforehand, so there is no open call to finish and
        // startPreparing is not needed. The failure stays in the task until finished() rethrows
        // it.
        QCoro::Task<> task = prepareRace(choices(), m_rig->store, m_rig->cloud);
        QTRY_VERIFY(task.isReady());
        try {
            finished(task);
            QFAIL("the preparation succeeded");
        } catch (const CloudError& error) {
            QVERIFY(!QString::fromUtf8(error.what()).isEmpty());
            if (!text.isEmpty())
                QCOMPARE(QString::fromUtf8(error.what()), text);
        }
        // Neither kind of failure may leave a half-prepared race behind in the store.
        QVERIFY(!m_rig->store.library().current);
    }

    // ---- against korvelin-service -------------------------------------------------------

    void aLocalRaceOnTheService()
    {
        const std::unique_ptr<Device> host = serviceDevice();
        // The longest race the limit stage offers: 99:59:59.
        NewRaceChoices given = choices();
        // 99 * 3600 + 59 * 60 + 59 = 359,999 seconds; the race must come back with the same
        // target, not a capped one.
        given.mode = RaceMode::timed;
        given.target = 359'999;
        host->await(prepareRace(given, host->store(), *host->cloud));
        const Race& race = host->store().library().current.value();
        QCOMPARE(race.id, given.raceId);
        QCOMPARE(race.target, 359'999);
        QCOMPARE(race.serverHost, std::optional(host->cloud->session()->id));
        QVERIFY(race.entries.isEmpty());
        const Json room = fetchRoom(*host, given.raceId);
        // The service's spelling of the id may differ in case, so it is raised before the
        // comparison.
        QCOMPARE(QString::fromStdString(room["id"].get<std::string>()).toUpper(), given.raceId);
        QCOMPARE(room["seats"], Json::array());
    }

    void anOnlineRoomWithGuestsAndAGhostCar()
    {
        const std::unique_ptr<Device> host = serviceDevice();
        const Car own(QStringLiteral("Porsche 911 GT3"), QStringLiteral("30999"), QStringLiteral("1:32"));
        // Saved first, because Gero's seat refers to this car by its id and the service has to
        // find it in the host's garage. The other guest's car and the ghost car are not saved
        // there.
        QVERIFY(host->await(host->cloud->garage().saveVehicle(own, std::nullopt)));
        NewRaceChoices given =
            choices({driver(std::nullopt, QStringLiteral("Gero"), own, 2),
                     driver(std::nullopt, QStringLiteral("Oma Ilse"), car(newId()), 4, QStringLiteral("20030123"))});
        given.ghostCars = {car(newId(), QStringLiteral("27000"))};
        host->await(prepareRace(given, host->store(), *host->cloud));

        const Race& race = host->store().library().current.value();
        QCOMPARE(race.ghostCars.value().size(), 1);
        QCOMPARE(race.entries.size(), 2);
        QCOMPARE(race.entries.at(0).driver.name, QStringLiteral("Gero"));
        QCOMPARE(race.entries.at(0).channel, 2);
        QCOMPARE(race.entries.at(0).carID, std::optional(own.id));
        QCOMPARE(race.entries.at(1).driver.name, QStringLiteral("Oma Ilse"));
        QCOMPARE(race.entries.at(1).channel, 4);
        const Json room = fetchRoom(*host, given.raceId);
        QCOMPARE(room["seats"].size(), std::size_t(2));
        // A race entry takes over the id of its seat, which is what ties the two together later.
        QCOMPARE(QString::fromStdString(room["seats"][0]["id"].get<std::string>()).toUpper(), race.entries.at(0).id);
    }

    // The first answer never reached the sheet: the retry with the same id finds that room.
    void aRetryAfterALostAnswerLeavesOneRoom()
    {
        const std::unique_ptr<Device> host = serviceDevice();
        const NewRaceChoices given = choices({driver(std::nullopt, QStringLiteral("Gero"), std::nullopt, 3)});
        host->await(prepareRace(given, host->store(), *host->cloud));
        const Json first = fetchRoom(*host, given.raceId);
        // Runs with the same choices and so the same raceId. The race from the first run is still
        // in staging and can be replaced.
        host->await(prepareRace(given, host->store(), *host->cloud));

        const Race& race = host->store().library().current.value();
        QCOMPARE(race.id, given.raceId);
        QCOMPARE(race.entries.size(), 1);
        const Json again = fetchRoom(*host, given.raceId);
        // The whole room is compared, seat ids included, so a room made anew under the same id
        // would be noticed.
        QCOMPARE(jsonText(again), jsonText(first));
        QCOMPARE(QString::fromStdString(first["seats"][0]["id"].get<std::string>()).toUpper(), race.entries.first().id);
    }

    // The prepared room race, ended, asked for a rematch: a new room with the same drivers
    // becomes the staged race, its room made on the service for the previous one.
    void aRematchOfAPreparedRoomRace()
    {
        const std::unique_ptr<Device> host = serviceDevice();
        NewRaceChoices given = choices({driver(std::nullopt, QStringLiteral("Gero"), std::nullopt, 3),
                                        driver(std::nullopt, QStringLiteral("Oma Ilse"), std::nullopt, 5)});
        host->await(prepareRace(given, host->store(), *host->cloud));
        RaceStoreTestAccess access(host->store());
        // Ends the race through the test access, because a rematch is asked of a race that is
        // over.
        QVERIFY(access.update([&](Race& race) { race.finish(access.raceTime(), true); }));
        // A copy and not a reference: the rematch replaces the store's current race, and the old
        // id is still needed afterwards.
        const Race ended = host->store().library().current.value();
        QVERIFY(hasEnded(ended.phase));
        // The room as the room loop holds it once it has fetched it.
        CloudRoomsTestAccess(host->cloud->rooms()).setRoom(HostedRoom::fromJson(fetchRoom(*host, ended.id)));

        // Remembered before the rematch, so the last check can tell whether a message was added on
        // the way.
        const QString message = host->cloud->message();
        host->await(host->cloud->rooms().replayOnlineRace(ended, host->store()));

        const Race& next = host->store().library().current.value();
        // The rematch gets an id of its own, so its room does not collide with the one of the
        // ended race.
        QVERIFY(next.id != ended.id);
        QCOMPARE(next.phase, RacePhase::staging);
        QVERIFY(next.serverRoom.value_or(false));
        QCOMPARE(next.entries.size(), 2);
        QCOMPARE(next.entries.at(0).driver.name, QStringLiteral("Gero"));
        QCOMPARE(next.entries.at(1).channel, 5);
        const Json room = fetchRoom(*host, next.id);
        QCOMPARE(room["seats"].size(), std::size_t(2));
        QCOMPARE(host->cloud->message(), message); // no failure to report
    }
};

// A core application is enough for these tests: they need an event loop and the network but no
// window.
QTEST_GUILESS_MAIN(TstRacePreparation)
#include "tst_race_preparation.moc"
