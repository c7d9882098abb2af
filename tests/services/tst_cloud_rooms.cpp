// Hosting an online room and the relay loop, on the in-process transport and the
// manual clocks of the client and the race store.

#include "core/sorell_json/record_fields.h"
#include "services/cloud/cloud.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "services/roster_car_photos/roster_car_photos.h"
#include "tests/support/cloud_rooms_test_access.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"

#include <QSignalSpy>
#include <QtTest>

#include <chrono>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// Body of every failing answer in these tests. Where a failure is shown to the user, the tests
// expect cloudErrorMessage() of the same code, "server_error".
const QByteArray serverError = R"({"error":"server_error"})";
const QString otherPlayer = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// The service side of these tests writes ids in lower case while the race and the store hold upper
// case. Passing ids through here makes a comparison that depends on case fail.
QString lower(const QString& id)
{
    return id.toLower();
}

// A seat as the service would describe the entry: the seat id is the entry id and the owner is the
// driver id. Car and guest fields are left out; tests that need them set them on the parsed
// HostedRoom.
Json seatJson(const RaceEntry& entry)
{
    return Json {{"id", lower(entry.id).toStdString()},
                 {"owner", lower(entry.driver.id).toStdString()},
                 {"channel", entry.channel},
                 {"alias", entry.driver.name.toStdString()}};
}

// The room of the race with a seat for each of the given entries.
Json roomJson(const QString& raceId, const QList<RaceEntry>& entries, bool locked = false)
{
    // Created as an array explicitly, so that a room without entries is sent with "seats": [] and
    // not with null, which a default Json would be.
    Json seats = Json::array();
    for (const RaceEntry& entry : entries)
        seats.push_back(seatJson(entry));
    return Json {{"id", lower(raceId).toStdString()}, {"invitation", "T0KEN"}, {"locked", locked}, {"seats", seats}};
}

// Turns a Json list into a QList so that QCOMPARE can check both its contents and its order.
QList<QString> texts(const Json& list)
{
    return codec::Texts::read(list);
}

// The first value grows with the number, 95000 for lap 19 and 150000 for lap 30, so a test can
// tell from a lap which one it is.
Lap lapAt(std::int64_t number)
{
    return Lap(number * 5000, 5000, std::nullopt);
}

// A client signed in to the account of the store, hosting its current race.
struct RoomRig {
    // The declaration order matters. The reference members below are bound from cloudRig and from
    // whichever store rig was created, so those owners have to be initialised first and destroyed
    // last.
    CloudRig cloudRig;
    // Exactly one of plainRig and unitRig is set, depending on the constructor. storeRig refers to
    // that one, so tests need not care which it is.
    std::unique_ptr<RaceStoreRig> plainRig;
    std::unique_ptr<ControlUnitRig> unitRig; // when the race runs on the simulated Control Unit
    RaceStoreRig& storeRig;
    Cloud& cloud = *cloudRig.cloud;
    RaceStore& store = *storeRig.store;
    FakeHttpTransport& transport = cloudRig.transport;
    CloudRooms& rooms = cloud.rooms();
    platform::ManualTimerSource& timers = cloudRig.timers;
    // Shared with the running loop: start() hands it to maintainRoom(), and the test or the
    // destructor cancels through this copy.
    CancelTokenPtr cancel = std::make_shared<CancelToken>();
    // The race as it was handed to the store. The store's own copy moves on from there, so read
    // its phase, incidents and entries through current(); this one serves for ids and paths.
    Race race;
    // Empty until start() is called. As the last member it is destroyed first, while the store,
    // the client and the transport that the coroutine uses still exist.
    std::optional<QCoro::Task<>> loop;

    // The session holds the account id in lower case, the race and the store in upper case.
    explicit RoomRig(const std::optional<Race>& given = std::nullopt)
        : plainRig(std::make_unique<RaceStoreRig>())
        , storeRig(*plainRig)
        , race(given.value_or(hostedRace()))
    {
        cloudRig.signIn(QStringLiteral("token-1"), testAccount.toLower());
        store.selectAccount(testAccount);
        store.prepare(race);
    }
    // Linked to the simulated Control Unit showing the light, with a Control Unit room race.
    explicit RoomRig(int light, bool paused = false)
        : unitRig(std::make_unique<ControlUnitRig>())
        , storeRig(*unitRig)
        , race(hostedRace(RacePhase::staging, TimingSource::controlUnit))
    {
        // The race is started and paused directly, on the unit's race time, before the store
        // receives it. A test thus begins with a paused race and its pause token, without going
        // through a countdown.
        if (paused) {
            race.start(unitRig->internals().raceTime());
            race.pause(unitRig->internals().raceTime());
        }
        cloudRig.signIn(QStringLiteral("token-1"), testAccount.toLower());
        // The light is set before the link, and the 100 ms let the simulated unit run, so that the
        // store already knows the light when the constructor returns. Tests check
        // needsFalseStartReset() right after it.
        unitRig->unit->setLight(light);
        unitRig->linkedWithRace(race);
        unitRig->run(100ms);
    }
    // Ends the loop: cancelled, it ends once its request is answered or its wait is over.
    ~RoomRig()
    {
        // Cancelling comes first, so that the failing answers below end the loop instead of
        // sending it into another pass.
        cancel->cancel();
        // The limit of 20 rounds keeps a loop that does not end from hanging the whole test run.
        for (int round = 0; round < 20 && loop && !loop->isReady(); ++round) {
            const auto calls = transport.calls(); // answering may add calls
            for (const auto& call : calls)
                call->finish(500, serverError);
            // One second covers the longest pause between passes seen in these tests, that of a
            // finished race.
            timers.advance(1s);
        }
    }
    RoomRig(const RoomRig&) = delete;
    RoomRig& operator=(const RoomRig&) = delete;

    // A race that passes the loop's test for hosting: it is marked as a room race and its host is
    // the signed-in account. The host is in upper case while the session holds lower case, so each
    // test using it also relies on a comparison that ignores case.
    static Race hostedRace(RacePhase phase = RacePhase::staging, TimingSource source = TimingSource::simulation)
    {
        Race race = newRace(source);
        race.serverRoom = true;
        race.serverHost = testAccount;
        race.phase = phase;
        return race;
    }

    // Valid only while the store has a current race. Tests that dismiss or close the race look at
    // library().current itself instead.
    const Race& current() const { return *store.library().current; }
    // The coroutine runs at once up to its first wait, so the first request is already open when
    // this returns.
    void start() { loop.emplace(rooms.maintainRoom(store, cancel)); }

    // The open call to method and path, answered; fails the test when there is none.
    std::shared_ptr<FakeHttpCall> open(const QByteArray& method, const QString& path) const
    {
        // Only the latest call counts. Once it is answered the result is null, even if an earlier
        // call to the same path is still open.
        const auto calls = transport.callsTo(method, path);
        if (calls.isEmpty() || calls.last()->state == FakeHttpCall::State::finished)
            return nullptr;
        return calls.last();
    }
    // Built from the upper-case race id. Calls are looked up by this path, so a request that used
    // a lower-case id would not be found.
    QString roomPath() const { return QStringLiteral("/v1/rooms/") + race.id; }
    QString livePath() const { return roomPath() + QStringLiteral("/live"); }
    // Counts the calls sent so far, answered or not; the same holds for fetches().
    qsizetype publishes() const { return transport.callsTo("PUT", livePath()).size(); }
    qsizetype fetches() const { return transport.callsTo("GET", roomPath()).size(); }

    // Answers the open room fetch with the current entries as seats.
    bool answerFetch()
    {
        // Returns false when no fetch is open, so a test can assert that one was due, or ignore
        // the result where it may not be. Sending back the current entries keeps the line-up as it
        // is.
        const auto call = open("GET", roomPath());
        if (!call)
            return false;
        call->finishJson(roomJson(race.id, current().entries));
        return true;
    }
    // Answers the open publish; gives its body (null when none was open).
    Json answerPublish(const Json& reply = Json::object(), int status = 200)
    {
        // The default reply is an empty object, which asks for no alarm, resume or control.
        const auto call = open("PUT", livePath());
        if (!call)
            return Json();
        // The body is read before the call is answered, because answering resumes the loop, which
        // may send its next publish before finishJson() returns.
        const Json body = call->json();
        if (status == 200)
            call->finishJson(reply);
        else
            call->finish(status, serverError);
        return body;
    }
    // Runs the race store's countdown (3 s) until the race runs.
    void runCountdown() { storeRig.timers->advance(3500ms); }
};

// An alarm as the relay hands it over. The ids are passed on as given, so that the caller chooses
// their case.
Json alarm(const QString& id, const QString& seat)
{
    return Json {{"id", id.toStdString()}, {"seat", seat.toStdString()}};
}

} // namespace

// Each test builds its own RoomRig and plays the service by hand: start() opens the room fetch,
// answerFetch() lets the loop publish, and answerPublish() delivers requests to the host. Between
// passes the test advances the client's timers. The race store and the Control Unit have timers of
// their own, which must be advanced separately.
class TstCloudRooms : public QObject {
    Q_OBJECT

private slots:
    // ---- the relay ------------------------------------------------------------------------
    void firstPassFetchesTheRoomThenOncePerSecond()
    {
        RoomRig rig;
        QSignalSpy changed(&rig.cloud, &Cloud::changed);
        rig.start();
        // The fetch goes out inside start(). The first publish follows only once the fetch is
        // answered.
        QCOMPARE(rig.fetches(), 1);
        QCOMPARE(rig.transport.calls().last()->request.url.path(), QStringLiteral("/v1/rooms/") + rig.race.id);
        QVERIFY(rig.answerFetch());
        QVERIFY(rig.rooms.room());
        QCOMPARE(rig.rooms.room()->id, rig.race.id); // sent in lower case, held in upper case
        QVERIFY(!changed.isEmpty());

        QVERIFY(!rig.answerPublish().is_null());
        // Publishes at 260, 520 and 780 ms, after the one at 0 ms. Advancing without answering
        // would not give the next publish, since a pass waits for its answer.
        for (int pass = 0; pass < 3; ++pass) {
            rig.timers.advance(260ms);
            QVERIFY(!rig.answerPublish().is_null());
        }
        QCOMPARE(rig.fetches(), 1); // 780 ms after the fetch
        // Now 1040 ms after the first fetch, so more than a second has passed and this pass
        // fetches the room again before it publishes.
        rig.timers.advance(260ms);
        QCOMPARE(rig.fetches(), 2);
        QVERIFY(rig.answerFetch());
        // Four publishes up to 780 ms and the one that followed the second fetch, which is still
        // open.
        QCOMPARE(rig.publishes(), 5);
        QVERIFY(!rig.loop->isReady());
        // Cancelling does not abort the open publish; the loop becomes ready once that call has
        // been answered.
        rig.cancel->cancel();
        rig.answerPublish();
        QVERIFY(rig.loop->isReady());
    }

    void publishSendsTheLastTwelveLaps()
    {
        // One entry has more laps than are sent and the other exactly twelve, which covers both
        // the cut and its boundary: of 30 laps, 19 to 30 remain, and of 12 laps none is dropped.
        Race race = RoomRig::hostedRace();
        for (int lap = 1; lap <= 30; ++lap)
            race.entries[0].laps.append(lapAt(lap));
        for (int lap = 1; lap <= 12; ++lap)
            race.entries[1].laps.append(lapAt(lap));
        RoomRig rig(race);
        rig.start();
        QVERIFY(rig.answerFetch());
        const Json body = rig.answerPublish();
        QCOMPARE(rig.transport.callsTo("PUT", rig.livePath()).size(), 1); // the path in upper case
        // The snapshot carries the race id in upper case, whereas the laps are keyed by lower-case
        // entry ids, hence the lower() in the lookups below.
        QCOMPARE(QString::fromStdString(body["snapshot"]["id"].get<std::string>()), rig.race.id);
        const Json& laps = body["laps"];
        QCOMPARE(laps.size(), std::size_t {2});
        const Json& first = laps[lower(race.entries[0].id).toStdString()];
        QCOMPARE(first.size(), std::size_t {12});
        QCOMPARE(Lap::fromJson(first.front()).elapsed, lapAt(19).elapsed);
        QCOMPARE(Lap::fromJson(first.back()).elapsed, lapAt(30).elapsed);
        QCOMPARE(laps[lower(race.entries[1].id).toStdString()].size(), std::size_t {12});
        QCOMPARE(texts(body["confirmed"]), QList<QString> {});
        // A staging race with its seats filled offers exactly one control to the players.
        QCOMPARE(texts(body["controls"]), QList<QString> {QStringLiteral("start")});
    }

    // The client's clock stands still here while the race store's runs: the board shows
    // the race time of the store, as the host's own board does.
    void boardTakesTheRaceStoresTime()
    {
        RoomRig rig;
        rig.store.start();
        rig.runCountdown();
        // Only the store's timers move. A board timed by the client's clock would not reach the
        // 2000 ms asked for below.
        rig.storeRig.timers->advance(2s);
        rig.start();
        QVERIFY(rig.answerFetch());
        const Json body = rig.answerPublish();
        const std::int64_t elapsed = asInt(body["snapshot"]["elapsed"]);
        QVERIFY(elapsed >= 2000);
        QCOMPARE(elapsed, rig.current().elapsed(rig.store.raceTime()));
    }

    void loopRunsOnlyForTheAccountsRoomRace_data()
    {
        QTest::addColumn<bool>("roomRace");
        QTest::addColumn<QString>("host");
        // Each row breaks one of the two conditions and keeps the other, so that neither check can
        // stand in for the other.
        QTest::newRow("no room race") << false << testAccount;
        QTest::newRow("another host") << true << otherPlayer;
    }
    void loopRunsOnlyForTheAccountsRoomRace()
    {
        QFETCH(bool, roomRace);
        QFETCH(QString, host);
        Race race = RoomRig::hostedRace();
        race.serverRoom = roomRace;
        race.serverHost = host;
        RoomRig rig(race);
        // The room belongs to this very race, and it is set before the start, so that its
        // disappearance can only come from the loop.
        CloudRoomsTestAccess(rig.rooms).setRoom(HostedRoom {race.id, QStringLiteral("T"), {}, false, {}, {}});
        rig.start();
        // Ready without any answer or timer: the loop gives up before it sends its first request.
        QVERIFY(rig.loop->isReady());
        QVERIFY(rig.transport.calls().isEmpty());
        QVERIFY(!rig.rooms.room()); // the room of an earlier race is let go
    }

    void alarmsAreRecordedOnceAndConfirmed()
    {
        RoomRig rig;
        rig.store.start();
        rig.runCountdown();
        const QString seen = newId();
        // entries[1] rather than the first, so that the incident must take its seat from the alarm
        // and not from a default.
        const QString seat = rig.race.entries[1].id;
        // Recorded by the host before the relay delivers it. The relay then sends the same id in
        // lower case, and it has to be recognised as a duplicate.
        QVERIFY(rig.store.reportAlarm(seat, std::nullopt, seen));
        const qsizetype incidents = rig.current().incidents.size();
        // Forgets the sound of the host's own alarm, so that the counts below cover only what the
        // relay causes.
        rig.storeRig.raceSignals->played.clear();
        rig.start();
        QVERIFY(rig.answerFetch());

        // One already recorded, one new, one whose id may not become a record id.
        const QString fresh = newId();
        // Has to be announced before the answer that triggers it. It is also a check, since QtTest
        // fails the test when the expected warning does not appear.
        QTest::ignoreMessage(QtWarningMsg, "Relay: a stop request with a malformed id was left out");
        rig.answerPublish(Json {
            {"alarms",
             {alarm(lower(seen), seat), alarm(QStringLiteral("chaos-1"), seat), alarm(lower(fresh), lower(seat))}}});
        // Of the three alarms only one adds an incident: the first is a duplicate and the second
        // is malformed.
        QCOMPARE(rig.current().incidents.size(), incidents + 1);
        // Sent in lower case and stored in upper case, like the seat below. An id kept as sent
        // would no longer match the entries or a later copy of the same alarm.
        QCOMPARE(rig.current().incidents.last().id, fresh);
        QCOMPARE(rig.current().incidents.last().entry, std::optional(seat));
        QCOMPARE(rig.storeRig.raceSignals->played.count(QStringLiteral("alarm")), 1);
        QCOMPARE(Race::fromJson(rig.current().toJson()), rig.current()); // still reads back

        // Handled: the next publish goes out at once and confirms both.
        const Json body = rig.answerPublish(Json {{"alarms", {alarm(seen, seat), alarm(fresh, seat)}}});
        // The duplicate is confirmed too, otherwise the service would have no sign that it
        // arrived. The malformed one is missing from the list. The answer to this publish repeats
        // both alarms in the other case, and neither is recorded or sounded again.
        QCOMPARE(texts(body["confirmed"]), (QList<QString> {seen, fresh}));
        QCOMPARE(rig.current().incidents.size(), incidents + 1);
        QCOMPARE(rig.storeRig.raceSignals->played.count(QStringLiteral("alarm")), 1);
        QVERIFY(rig.cloud.message().isEmpty());
    }

    void failedPublishKeepsTheConfirmations()
    {
        RoomRig rig;
        rig.store.start();
        rig.runCountdown();
        const QString seat = rig.race.entries[0].id;
        const QString id = newId();
        rig.start();
        QVERIFY(rig.answerFetch());
        rig.answerPublish(Json {{"alarms", {alarm(id, seat)}}});
        // This publish carries the confirmation but fails, so the host cannot assume that it was
        // received.
        QCOMPARE(texts(rig.answerPublish(Json::object(), 500)["confirmed"]), QList<QString> {id});
        QCOMPARE(rig.cloud.message(), cloudErrorMessage(QStringLiteral("server_error")));
        rig.timers.advance(260ms);
        // The same id goes out again with the next publish. Only after this one succeeds is it
        // dropped, as the empty list in the publish after it shows.
        QCOMPARE(texts(rig.answerPublish()["confirmed"]), QList<QString> {id});
        rig.timers.advance(260ms);
        QCOMPARE(texts(rig.answerPublish()["confirmed"]), QList<QString> {});
    }

    void resumeWithTheRacesPauseTokenWins()
    {
        RoomRig rig;
        rig.store.start();
        rig.runCountdown();
        rig.store.pause();
        rig.store.restorePauseToken();
        QCOMPARE(rig.current().phase, RacePhase::paused);
        // The token names this one pause. A resume has to quote it, so that a request meant for an
        // earlier pause cannot restart the race.
        const QString token = rig.current().pauseToken.value();
        rig.start();
        QVERIFY(rig.answerFetch());
        const QString stale = newId();
        const QString matching = newId();
        // The first request quotes some other pause and must be ignored. The second quotes the
        // right one in lower case, and it has to work although it stands behind the stale one.
        const Json resumes {{{"id", stale.toStdString()}, {"pause", newId().toStdString()}},
                            {{"id", matching.toStdString()}, {"pause", lower(token).toStdString()}}};
        rig.answerPublish(Json {{"resumes", resumes}});
        // The race runs again as soon as the answer is handled, with no countdown to wait for.
        QCOMPARE(rig.current().phase, RacePhase::running);
        // At once: confirmed, since the race runs again.
        QCOMPARE(texts(rig.answerPublish(Json {{"resumes", resumes}})["confirmed"]), QList<QString> {matching});
        rig.timers.advance(260ms);
        QCOMPARE(texts(rig.answerPublish()["confirmed"]), QList<QString> {});
    }

    // A start asked for before the line-up allows one is acted on under the same id once
    // it does, and confirmed only when the race runs.
    void startWaitsUntilPossibleAndConfirmsOnceRunning()
    {
        RoomRig rig;
        // Kept aside, because the empty room fetched next takes the entries out of the store's
        // race.
        const QList<RaceEntry> lineUp = rig.current().entries;
        rig.start();
        rig.open("GET", rig.roomPath())->finishJson(roomJson(rig.race.id, {})); // nobody seated yet
        QVERIFY(!rig.store.canStartFromApp());
        const QString start = newId();
        // The braces decide the shape: the innermost pairs form one object, and the level around
        // them makes it a list with a single control. With one level fewer, "controls" would be an
        // object.
        const Json asked {{"controls", {{{"action", "start"}, {"id", lower(start).toStdString()}}}}};
        // With nobody seated the start is not offered. The answer asks for it all the same, as a
        // player would who pressed too early.
        QCOMPARE(texts(rig.answerPublish(asked)["controls"]), QList<QString> {});
        // Answers each pass with the same request until the next room fetch opens. In the last
        // round there is no open publish, so answerPublish() there does nothing and the count
        // stays at four.
        for (int pass = 0; pass < 10 && !rig.open("GET", rig.roomPath()); ++pass) {
            rig.timers.advance(260ms);
            rig.answerPublish(asked);
        }
        // The early request has not led to a lock, and it must not be marked as handled either, or
        // it could not take effect later.
        QCOMPARE(rig.transport.callsTo("POST", rig.roomPath() + QStringLiteral("/lock")).size(), 0);
        QCOMPARE(rig.publishes(), 4); // at 0, 260, 520 and 780 ms; the room again at 1040 ms

        // The seats are there now.
        rig.open("GET", rig.roomPath())->finishJson(roomJson(rig.race.id, lineUp));
        QVERIFY(rig.store.canStartFromApp());
        // This publish is the first to offer the start, and its answer brings the known id again.
        // This time the host acts on it and locks the room.
        QCOMPARE(texts(rig.answerPublish(asked)["controls"]), QList<QString> {QStringLiteral("start")});
        const auto lock = rig.open("POST", rig.roomPath() + QStringLiteral("/lock"));
        QVERIFY(lock);
        QCOMPARE(lock->request.body, std::optional(QByteArray("{}")));
        // True while the lock request is open. The race itself starts only after the room is
        // locked, so nobody can take a seat during the countdown.
        QVERIFY(rig.rooms.starting());
        lock->finishJson(roomJson(rig.race.id, lineUp, true));
        QVERIFY(!rig.rooms.starting());
        QVERIFY(rig.rooms.room()->locked);
        QVERIFY(rig.store.countdownEnd()); // started, not yet running

        // At once, and not confirmed during the countdown; the same id is not acted on again.
        QCOMPARE(texts(rig.answerPublish(asked)["confirmed"]), QList<QString> {});
        rig.timers.advance(260ms);
        rig.answerPublish(asked);
        // Two more publishes have brought the same id, and still there is only one lock request.
        QCOMPARE(rig.transport.callsTo("POST", rig.roomPath() + QStringLiteral("/lock")).size(), 1);
        rig.runCountdown();
        QCOMPARE(rig.current().phase, RacePhase::running);
        rig.timers.advance(260ms);
        // The result is ignored on purpose: whether a fetch is due on this pass does not matter,
        // but an open one would hold back the publish.
        rig.answerFetch();
        // Confirmed in upper case although it was asked for in lower case, and only now that the
        // race runs. The id has been remembered through the whole countdown.
        QCOMPARE(texts(rig.answerPublish()["confirmed"]), QList<QString> {start});
    }

    void falseStartResetIsAskedOnceAndConfirmedWhenTheLightStops()
    {
        // The light value for which the store reports that a false start reset is needed, as the
        // check right after the rig is built confirms.
        constexpr int falseStart = 8;
        RoomRig rig(falseStart);
        QVERIFY(rig.store.needsFalseStartReset());
        rig.start();
        QVERIFY(rig.answerFetch());
        const QString reset = newId();
        const Json asked {{"controls", {{{"action", "resetFalseStart"}, {"id", reset.toStdString()}}}}};
        // Looks for the one control only, since others may be offered beside it.
        QVERIFY(texts(rig.answerPublish(asked)["controls"]).contains(QStringLiteral("resetFalseStart")));
        QCOMPARE(rig.store.pendingAction(), TrackAction::resetFalseStart);
        // At once, not yet confirmed while the light still shows the false start.
        QCOMPARE(texts(rig.answerPublish(asked)["confirmed"]), QList<QString> {});
        // Moves the simulated unit, not the client. The reset reaches the unit and the light
        // changes, but the loop learns of it only on its next pass.
        rig.unitRig->run(300ms);
        QVERIFY(!rig.store.needsFalseStartReset());
        rig.timers.advance(260ms);
        // Confirmed once the light no longer shows the false start, not when the reset was sent.
        // The answer repeats the request once more, which the last check of this test relies on.
        QCOMPARE(texts(rig.answerPublish(asked)["confirmed"]), QList<QString> {reset});
        rig.timers.advance(260ms);
        rig.answerFetch();
        QCOMPARE(texts(rig.answerPublish()["confirmed"]), QList<QString> {});
        QVERIFY(!rig.store.pendingAction()); // the same id was not acted on again
    }

    void resumeWaitsWhileTheLightShowsAFalseStart()
    {
        constexpr int falseStart = 8;
        // A paused race with the light still showing a false start: the token below is correct, so
        // the light alone is what holds the resume back.
        RoomRig rig(falseStart, true);
        QCOMPARE(rig.current().phase, RacePhase::paused);
        QVERIFY(rig.store.needsFalseStartReset());
        rig.start();
        QVERIFY(rig.answerFetch());
        const QString token = rig.current().pauseToken.value();
        const Json resumes {{{"id", newId().toStdString()}, {"pause", token.toStdString()}}};
        const Json first = rig.answerPublish(Json {{"resumes", resumes}});
        // The reset is the only control offered, because the false start has to be cleared before
        // the race can go on.
        QCOMPARE(texts(first["controls"]), QList<QString> {QStringLiteral("resetFalseStart")});
        rig.timers.advance(260ms); // not handled: the usual wait
        // Leaving the id unconfirmed means that the request is not reported as done while the race
        // is still paused.
        QCOMPARE(texts(rig.answerPublish()["confirmed"]), QList<QString> {});
        QCOMPARE(rig.current().phase, RacePhase::paused);
        QVERIFY(!rig.store.pendingAction());
        QVERIFY(!rig.store.alert()); // the store was not even asked
    }

    void cancelDuringThePublishEndsTheLoop_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("answered") << 200;
        QTest::newRow("failed") << 500;
    }
    void cancelDuringThePublishEndsTheLoop()
    {
        QFETCH(int, status);
        RoomRig rig;
        rig.start();
        QVERIFY(rig.answerFetch());
        // The publish is already open at this point, so its answer arrives after the cancel.
        rig.cancel->cancel();
        // The answer carries a valid alarm, so the empty incident list below shows that nothing is
        // taken from an answer after a cancel. In the failing row the error must not appear as a
        // message either.
        rig.answerPublish(Json {{"alarms", {alarm(newId(), rig.race.entries[0].id)}}}, status);
        // Long enough for another publish if the loop were still running; the count stays at one.
        rig.timers.advance(260ms);
        QVERIFY(rig.loop->isReady());
        QCOMPARE(rig.publishes(), 1);
        QVERIFY(rig.cloud.message().isEmpty());
        QVERIFY(rig.current().incidents.isEmpty());
    }

    void finishedRaceIsPublishedOnceASecondAndTakesOneRematch()
    {
        RoomRig rig(RoomRig::hostedRace(RacePhase::finished));
        rig.start();
        QVERIFY(rig.answerFetch());
        QCOMPARE(texts(rig.answerPublish()["controls"]), QList<QString> {QStringLiteral("rematch")});
        // One millisecond short of the full second. A race that is not finished would have
        // published several times by now.
        rig.timers.advance(999ms);
        QCOMPARE(rig.publishes(), 1);
        rig.timers.advance(1ms);
        QVERIFY(rig.answerFetch());
        const Json rematch {{"controls", {{{"action", "rematch"}, {"id", newId().toStdString()}}}}};
        // The rematch is handled within this answer: the final board is the next publish, sent
        // without any timer being advanced.
        rig.answerPublish(rematch);
        // The rematch publishes the final board, then creates the next room.
        QVERIFY(!rig.answerPublish().is_null());
        const auto create = rig.open("POST", QStringLiteral("/v1/rooms"));
        QVERIFY(create);
        QVERIFY(rig.rooms.replaying());
        // The host chooses the id of the new room and sends it with the request, so the answer has
        // to be built with that same id.
        const QString nextId = QString::fromStdString(create->json()["id"].get<std::string>());
        create->finishJson(roomJson(nextId, rig.race.entries));
        QVERIFY(!rig.rooms.replaying());
        QCOMPARE(rig.current().id, nextId);
        rig.timers.advance(1s); // the loop notices the new race and ends
        QVERIFY(rig.loop->isReady());
        // The loop of the finished race has ended without asking for a second room.
        QCOMPARE(rig.transport.callsTo("POST", QStringLiteral("/v1/rooms")).size(), 1);
    }

    // ---- starting -------------------------------------------------------------------------
    void startWhileLockingDoesNothing()
    {
        RoomRig rig;
        auto first = rig.rooms.startOnlineRace(rig.store);
        // The first call is still waiting for the lock. The second returns at once without a
        // request, so a double press cannot lock or start twice.
        auto second = rig.rooms.startOnlineRace(rig.store);
        QVERIFY(second.isReady());
        QCOMPARE(rig.transport.calls().size(), 1);
        rig.open("POST", rig.roomPath() + QStringLiteral("/lock"))
            ->finishJson(roomJson(rig.race.id, rig.current().entries, true));
        QVERIFY(first.isReady());
        QVERIFY(rig.store.countdownEnd());
    }

    void lockAnswerAfterARaceSwitchChangesNothing()
    {
        RoomRig rig;
        auto start = rig.rooms.startOnlineRace(rig.store);
        const Race other = RoomRig::hostedRace();
        // The store moves to another race while the lock request of the first is open. The late
        // answer must neither start the new race nor leave the old room behind as the held one.
        rig.store.prepare(other);
        rig.open("POST", rig.roomPath() + QStringLiteral("/lock"))
            ->finishJson(roomJson(rig.race.id, rig.race.entries, true));
        QVERIFY(start.isReady());
        QVERIFY(!rig.rooms.starting());
        QVERIFY(!rig.rooms.room());
        QCOMPARE(rig.current().id, other.id);
        QVERIFY(!rig.store.countdownEnd());
    }

    void failedLockAlertsAndLeavesTheRaceStaging()
    {
        RoomRig rig;
        QSignalSpy alerts(&rig.store, &RaceStore::alertChanged);
        auto start = rig.rooms.startOnlineRace(rig.store);
        // The failure is reported as an alert of the store, exactly once. The race stays in
        // staging and starting() is false again, so the host can try once more.
        rig.open("POST", rig.roomPath() + QStringLiteral("/lock"))->finish(500, serverError);
        QVERIFY(start.isReady());
        QCOMPARE(rig.store.alert(), std::optional(cloudErrorMessage(QStringLiteral("server_error"))));
        QCOMPARE(alerts.size(), 1);
        QCOMPARE(rig.current().phase, RacePhase::staging);
        QVERIFY(!rig.store.countdownEnd());
        QVERIFY(!rig.rooms.starting());
    }

    void raceWithoutRoomStartsAtOnce()
    {
        // Without the room fields that hostedRace() sets there is nothing to lock: the countdown
        // begins inside the call and no request is sent.
        Race race = newRace();
        RoomRig rig(race);
        auto start = rig.rooms.startOnlineRace(rig.store);
        QVERIFY(start.isReady());
        QVERIFY(rig.transport.calls().isEmpty());
        QVERIFY(rig.store.countdownEnd());
    }

    // ---- rematch and close -------------------------------------------------------------------
    void rematchAfterAQualifyingIsAPracticeOfFive()
    {
        Race race = RoomRig::hostedRace(RacePhase::finished);
        // A practice with a qualifying duration is the qualifying case. Its target of 40 and its
        // 300 must not carry over: the rematch has a target of 5 and no qualifying duration.
        race.mode = RaceMode::practice;
        race.target = 40;
        race.qualifyingDuration = 300;
        race.registeredTrack = true;
        RoomRig rig(race);
        HostedRoom room = HostedRoom::fromJson(roomJson(race.id, race.entries));
        // The public name is what makes the rematch public: the create request then has "public":
        // true and the new race has serverPublic set.
        room.publicUsername = QStringLiteral("mara");
        room.seats[0].car = Car(QStringLiteral("Porsche"), QStringLiteral("20030"), QStringLiteral("1:32"));
        // Seat 0 stays a player's seat and seat 1 becomes a guest seat. The two travel in
        // different lists, the first under "assignments" with owner, car and channel, the second
        // under "guests" with name, channel and article.
        room.seats[1].guest = true;
        room.seats[1].catalogueGuestCar = true;
        room.seats[1].car = Car(QStringLiteral("Audi"), QStringLiteral("30371"), QStringLiteral("1:32"));
        // Put in place directly, since no loop runs here that would fetch it. replayOnlineRace()
        // needs the room of the race it repeats.
        CloudRoomsTestAccess(rig.rooms).setRoom(room);

        auto replay = rig.rooms.replayOnlineRace(rig.current(), rig.store);
        const Json final = rig.answerPublish();
        // The final board offers no controls, so no player can ask for a rematch that is already
        // under way.
        QCOMPARE(texts(final["confirmed"]), QList<QString> {});
        QCOMPARE(texts(final["controls"]), QList<QString> {});
        const auto create = rig.open("POST", QStringLiteral("/v1/rooms"));
        QVERIFY(create);
        const Json body = create->json();
        QCOMPARE(body["mode"], Json("practice"));
        QCOMPARE(body["target"], Json(5));
        QCOMPARE(body["public"], Json(true));
        // Links the new room to the old one by the id of the finished race.
        QCOMPARE(body["replayOf"], Json(race.id.toStdString()));
        QCOMPARE(body["assignments"],
                 Json::array({StartAssignment {room.seats[0].owner, room.seats[0].car->id, 1}.toJson()}));
        QCOMPARE(body["guests"], Json::array({Json {{"name", "Leo"}, {"channel", 2}, {"article", "30371"}}}));

        const QString nextId = QString::fromStdString(body["id"].get<std::string>());
        create->finishJson(roomJson(nextId, race.entries));
        QVERIFY(replay.isReady());
        const Race& next = rig.current();
        QCOMPARE(next.id, nextId);
        QCOMPARE(next.phase, RacePhase::staging);
        QCOMPARE(next.mode, RaceMode::practice);
        QCOMPARE(next.target, 5);
        QVERIFY(!next.qualifyingDuration);
        QCOMPARE(next.serverRoom, std::optional(true));
        QCOMPARE(next.serverPublic, std::optional(true));
        // Taken from the session and so in lower case, unlike the host in hostedRace().
        QCOMPARE(next.serverHost, rig.cloud.session()->id);
        QCOMPARE(next.registeredTrack, std::optional(true));
        QCOMPARE(next.entries.size(), 2);
        QCOMPARE(rig.rooms.room()->id, race.id); // left for the next loop to fetch
    }

    void rematchAnswerAfterTheHostMovedOnChangesNothing()
    {
        RoomRig rig(RoomRig::hostedRace(RacePhase::finished));
        CloudRoomsTestAccess(rig.rooms).setRoom(HostedRoom::fromJson(roomJson(rig.race.id, rig.race.entries)));
        auto replay = rig.rooms.replayOnlineRace(rig.current(), rig.store);
        rig.answerPublish();
        const auto create = rig.open("POST", QStringLiteral("/v1/rooms"));
        QVERIFY(create);
        // The host leaves the finished race while the create request is open. The late answer must
        // not bring a race back into the empty store, and since the host chose this, no message
        // appears.
        rig.store.dismissFinishedRace();
        create->finishJson(roomJson(newId(), rig.race.entries));
        QVERIFY(replay.isReady());
        QVERIFY(!rig.store.library().current);
        QVERIFY(!rig.rooms.replaying());
        QVERIFY(rig.cloud.message().isEmpty());
    }

    void rematchNeedsTheRaceRoom()
    {
        RoomRig rig(RoomRig::hostedRace(RacePhase::finished));
        // A room is held, but its id belongs to another race. Its seats would be wrong for the
        // rematch, so the call ends before any request and explains itself with a message.
        CloudRoomsTestAccess(rig.rooms).setRoom(HostedRoom::fromJson(roomJson(newId(), {})));
        QSignalSpy changed(&rig.cloud, &Cloud::changed);
        auto replay = rig.rooms.replayOnlineRace(rig.current(), rig.store);
        QVERIFY(replay.isReady());
        QCOMPARE(rig.cloud.message(), CloudRooms::previousRaceText);
        QCOMPARE(changed.size(), 1);
        QVERIFY(rig.transport.calls().isEmpty());
        QCOMPARE(rig.current().id, rig.race.id);
    }

    void closingAStagingRoomRaceCancelsDismissesAndPublishes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("published") << 200 << QString();
        QTest::newRow("publish failed") << 500 << CloudRooms::closePublishFailedText;
    }
    void closingAStagingRoomRaceCancelsDismissesAndPublishes()
    {
        QFETCH(int, status);
        QFETCH(QString, message);
        RoomRig rig;
        rig.rooms.closeRace(rig.store);
        // The race leaves the store at once, before the publish is answered, so a slow or failing
        // service does not hold the host back.
        QVERIFY(!rig.store.library().current);
        const Json body = rig.answerPublish(Json::object(), status);
        // The board still goes out although the store has no race any more, so it must come from a
        // copy of the race marked as cancelled.
        QCOMPARE(body["snapshot"]["phase"], Json("cancelled"));
        QCOMPARE(rig.cloud.message(), message);
    }

    // ---- seats to entries ----------------------------------------------------------------------
    void raceEntriesTakeSetupsOnlyForOwnAndGuestSeats()
    {
        RoomRig rig;
        Car garageCar(QStringLiteral("Porsche"), QStringLiteral("20030"), QStringLiteral("1:32"));
        Setup tuned(rig.cloudRig.clock.now());
        tuned.motor = QStringLiteral("Evo");
        garageCar.setups.append(tuned);
        // The answer is laid down before the garage is loaded, because finished() runs the request
        // to its end right away.
        rig.transport.answerJson("GET", "/v1/garage", Json::array({Json {{"car", garageCar.toJson()}}}));
        finished(rig.cloud.garage().loadGarage());

        Car sameId = garageCar;
        // The same car id with a different setup. A result equal to tuned therefore proves that
        // the setup came from the garage and not from the car sent with the seat.
        sameId.setups = {Setup(rig.cloudRig.clock.now())};
        const Car unknown(QStringLiteral("Audi"), QString(), QString());
        const auto seat = [&](const QString& owner, std::int64_t channel, std::optional<Car> car, bool guest) {
            RoomSeat seat;
            seat.id = newId();
            seat.owner = owner;
            seat.channel = channel;
            seat.car = std::move(car);
            seat.alias = QStringLiteral("Fahrer %1").arg(channel);
            seat.guest = guest;
            return seat;
        };
        const QList<RoomSeat> seats {
            seat(lower(testAccount), 1, sameId, false), // own seat, id in another case
            seat(otherPlayer, 2, sameId, false),        // another player's car with the same id
            seat(otherPlayer, 3, sameId, true),         // a guest seat on the host's car
            seat(testAccount, 4, unknown, false),       // own seat, car not in the garage
            seat(testAccount, 0, std::nullopt, false),  // channels from the service, any number
            seat(testAccount, 9, std::nullopt, false),
        };
        const QList<RaceEntry> entries = rig.rooms.raceEntries(seats);
        QCOMPARE(entries.size(), seats.size());
        QCOMPARE(entries[0].setup, std::optional(tuned));
        // The car id matches one in the garage, but the seat is another player's. The host's setup
        // must not be applied to it.
        QVERIFY(!entries[1].setup);
        // The owner is another player here too. The guest flag makes the difference, as guests
        // drive the host's cars.
        QCOMPARE(entries[2].setup, std::optional(tuned));
        QVERIFY(!entries[3].setup);
        QVERIFY(!entries[4].setup);
        QCOMPARE(entries[0].id, seats[0].id);
        QCOMPARE(entries[0].channel, 1);
        QCOMPARE(entries[0].driver.id, seats[0].owner);
        QCOMPARE(entries[0].driver.name, QStringLiteral("Fahrer 1"));
        QCOMPARE(entries[0].carID, std::optional(garageCar.id));
        const QList<std::int64_t> colours {entries[0].driver.color, entries[1].driver.color, entries[4].driver.color,
                                           entries[5].driver.color};
        // Channels 1, 2, 0 and 9. The palette has six colours, so 9 gives (9 - 1) % 6 = 2, while
        // channel 0 lies below the first channel and gets colour 0.
        QCOMPARE(colours, (QList<std::int64_t> {0, 1, 0, 2}));
    }

    void driverColourStaysInsideThePalette_data()
    {
        QTest::addColumn<qint64>("channel");
        QTest::addColumn<qint64>("colour");
        QTest::newRow("1") << qint64 {1} << qint64 {0};
        QTest::newRow("6") << qint64 {6} << qint64 {5};
        QTest::newRow("7") << qint64 {7} << qint64 {0};
        // The telling case below the range: a plain (0 - 1) % 6 is -1 in C++, which is no valid
        // colour. For -5 the same sum happens to give 0.
        QTest::newRow("0") << qint64 {0} << qint64 {0};
        QTest::newRow("-5") << qint64 {-5} << qint64 {0};
        QTest::newRow("largest") << qint64 {std::numeric_limits<qint64>::max()} << qint64 {0};
        // Subtracting 1 from the smallest value would overflow, so low channels have to be caught
        // before the subtraction.
        QTest::newRow("smallest") << qint64 {std::numeric_limits<qint64>::min()} << qint64 {0};
    }
    void driverColourStaysInsideThePalette()
    {
        QFETCH(qint64, channel);
        QFETCH(qint64, colour);
        QCOMPARE(driverColorForChannel(channel), colour);
    }

    // ---- line-up and lookups ----------------------------------------------------------------
    void lineUpAnswersReplaceOnlyTheHeldRoom()
    {
        RoomRig rig;
        CloudRoomsTestAccess(rig.rooms).setRoom(HostedRoom::fromJson(roomJson(rig.race.id, rig.race.entries)));
        QSignalSpy changed(&rig.cloud, &Cloud::changed);
        const QString other = newId();
        // The answer is a valid room, but not the held one. It must not replace the held room,
        // which keeps its two seats; the change is signalled nevertheless.
        rig.transport.answerJson("POST", QStringLiteral("/v1/rooms/") + other + QStringLiteral("/remove"),
                                 roomJson(other, {}));
        finished(rig.rooms.removeSeat(other, rig.race.entries[0].id));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(rig.rooms.room()->seats.size(), 2);

        rig.transport.answerJson("POST", rig.roomPath() + QStringLiteral("/guest"),
                                 roomJson(rig.race.id, {rig.race.entries[0]}));
        QVERIFY(finished(
            rig.rooms.addManualDriver(rig.race.id, QStringLiteral("Mia"), std::nullopt, 3, QStringLiteral("20030"))));
        // The missing third argument leaves no field in the body, not even a null one.
        QCOMPARE(rig.transport.last()->json(), (Json {{"name", "Mia"}, {"channel", 3}, {"article", "20030"}}));
        QCOMPARE(rig.rooms.room()->seats.size(), 1);

        rig.transport.answer("POST", rig.roomPath() + QStringLiteral("/car"), 500, serverError);
        // After a failure the held room stays as the last good answer left it, and the caller
        // learns of the failure through both the result and the message.
        QVERIFY(!finished(rig.rooms.changeSeatCar(rig.race.id, rig.race.entries[0].id, newId())));
        QCOMPARE(rig.cloud.message(), cloudErrorMessage(QStringLiteral("server_error")));
        QCOMPARE(rig.rooms.room()->seats.size(), 1);
    }

    void lookupsGiveEmptyValuesOnFailure()
    {
        RoomRig rig;
        const QString photoPath = QStringLiteral("/v1/drivers/car-photo");
        // A successful answer without a photo is treated like no photo at all. The later 500 gives
        // the same empty result, so callers need only one check.
        rig.transport.answerJson("POST", photoPath, Json::object());
        QVERIFY(!finished(rig.rooms.rosterCarPhoto(otherPlayer, newId())));
        rig.transport.answerJson("POST", photoPath, Json {{"photo", "AQID"}});
        QCOMPARE(finished(rig.rooms.rosterCarPhoto(otherPlayer, newId())), std::optional(QByteArray("\x01\x02\x03")));
        rig.transport.answer("POST", photoPath, 500, serverError);
        QVERIFY(!finished(rig.rooms.rosterCarPhoto(otherPlayer, newId())));

        const QString photos = rig.roomPath() + QStringLiteral("/photos");
        rig.transport.answerJson("GET", photos, Json {{"a", "AQID"}});
        QCOMPARE(finished(rig.rooms.driverPhotos(rig.race.id)).value(QStringLiteral("a")), QByteArray("\x01\x02\x03"));
        // One value that is not text discards the whole answer, including the good photo beside
        // it.
        rig.transport.answerJson("GET", photos, Json {{"a", "AQID"}, {"b", nullptr}});
        QVERIFY(finished(rig.rooms.driverPhotos(rig.race.id)).isEmpty());

        // The channel is sent as text where a number is expected, and the defaults then come back
        // empty instead of partly filled.
        rig.transport.answerJson("GET", QStringLiteral("/v1/me/race-defaults"), Json {{"channel", "2"}});
        QVERIFY(finished(rig.rooms.raceDefaults()).isEmpty());
        rig.transport.answerJson("GET", rig.roomPath() + QStringLiteral("/known"),
                                 Json {{"id", otherPlayer.toStdString()}});
        QVERIFY(finished(rig.rooms.knownDrivers(rig.race.id)).isEmpty());
        // None of the failures so far has left a message: these lookups fail silently.
        QVERIFY(rig.cloud.message().isEmpty());

        rig.transport.answer("POST", QStringLiteral("/v1/drivers/search"), 500, serverError);
        // The search is the exception. It throws, so its caller has to catch CloudError and can
        // tell a failure from a search without matches.
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(rig.rooms.searchDrivers(QStringLiteral("ma"), nullptr)));
    }

    void rosterPhotosComeThroughTheClient()
    {
        RoomRig rig;
        rig.transport.answerJson("POST", QStringLiteral("/v1/drivers/car-photo"), Json {{"photo", "AQID"}});
        RosterCarPhotos photos(rig.cloud);
        const Car car(QStringLiteral("Ferrari 512 BB"), QStringLiteral("30941"), QStringLiteral("1:32"));
        photos.preload(otherPlayer, {car});
        // preload() gives nothing to wait on here, so the photo is polled for until it has
        // arrived.
        QTRY_COMPARE(photos.photo(otherPlayer, car.id), std::optional(QByteArray("\x01\x02\x03")));
    }

    void signOutLetsTheRoomGo()
    {
        RoomRig rig;
        // Set by hand, as no loop runs. The room must be gone after signing out, or the next
        // account would find the room of the previous one.
        CloudRoomsTestAccess(rig.rooms).setRoom(HostedRoom::fromJson(roomJson(rig.race.id, {})));
        rig.transport.answerJson("DELETE", QStringLiteral("/v1/session"), Json::object());
        auto logOut = rig.cloud.logOut(false);
        QTRY_VERIFY(logOut.isReady());
        QVERIFY(!rig.rooms.room());
    }
};

// Runs on a core application without a GUI, as nothing in these tests opens a window. The moc file
// included below is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TstCloudRooms)
#include "tst_cloud_rooms.moc"
