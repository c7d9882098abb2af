// The guest side of a room on the in-process transport and the manual clock:
// the poll and its status texts, moving on to the next room, the stop and
// resume requests, the race controls and the fuel signals of the guest's own
// car.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"
#include "services/guest_store/guest_store.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"

#include <QSet>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <limits>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

// Drives a GuestStore by hand: a test joins a room, answers the HTTP calls the store sends and
// advances the manual timers, then compares texts, flags and the requests made. Nothing moves
// until a test finishes a call or advances the time, so request counts at a given millisecond are
// exact. BoardSpec describes a board, boardJson turns it into the poll's answer, and GuestRig
// holds the signed-in cloud, the store and the host whose played sounds are recorded. Answers come
// either one by one through openPoll or as canned replies set on the transport beforehand. The
// data tables feed the test slot of the same name, with a fresh rig for each row.
Q_DECLARE_METATYPE(RacePhase)

namespace {

// The ids are in upper case on purpose: the room tests send them back in lower case, and QString
// comparison is case-sensitive, so a mix-up of the two forms shows.
const QString self = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString room = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString nextRoom = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const QString ownEntry = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
const QString pauseToken = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

// Builds the path the store is expected to call, for instance "/v1/rooms/" plus the id plus
// "/live" for the poll. The same helper serves canned answers and the counting of calls.
QString roomPath(const QString& id, const char* action)
{
    return QStringLiteral("/v1/rooms/") + id + u'/' + QLatin1String(action);
}

// A board for the guest, changed one member at a time from a running race.
struct BoardSpec {
    RacePhase phase = RacePhase::running;
    // No value means the row carries no fuel reading, which is different from 0, an empty tank.
    std::optional<std::int64_t> fuel = 80;
    // This only decides whether the board names the guest's entry. The row with that id is on the
    // board either way.
    std::optional<QString> entry = ownEntry;
    std::optional<QString> pause;
    QStringList controls;
    TimingSource source = TimingSource::simulation;

    // The builder methods return a changed copy and leave the original alone, so calls can be
    // chained and one spec can be reused for several answers.
    BoardSpec in(RacePhase value) const { return with(&BoardSpec::phase, value); }
    BoardSpec fueled(std::optional<std::int64_t> value) const { return with(&BoardSpec::fuel, value); }
    // Names no own entry unless told to keep it.
    BoardSpec withoutOwnEntry(bool drop = true) const
    {
        // With drop set to false the copy comes back unchanged, which lets a bool column of a data
        // table drive the call without a branch in the test.
        BoardSpec copy = *this;
        if (drop)
            copy.entry.reset();
        return copy;
    }
    // The value is wrapped in an optional here because the member is one, and the token is sent
    // independently of the phase: a running board can still carry it.
    BoardSpec pausedUnder(QString value) const { return with(&BoardSpec::pause, std::optional(std::move(value))); }
    BoardSpec offering(QStringList value) const { return with(&BoardSpec::controls, std::move(value)); }
    BoardSpec timedBy(TimingSource value) const { return with(&BoardSpec::source, value); }

private:
    // Member and Value are deduced separately, so an argument may have any type that can be
    // assigned to the member. The member pointer picks the field to replace.
    template <class Member, class Value>
    BoardSpec with(Member BoardSpec::*member, Value value) const
    {
        BoardSpec copy = *this;
        copy.*member = std::move(value);
        return copy;
    }
};

// Builds the answer of a successful poll: the snapshot with two rows, the id of the guest's own
// entry and the names of the offered controls.
Json boardJson(const BoardSpec& spec)
{
    LiveSnapshot snapshot;
    snapshot.id = room;
    snapshot.name = QStringLiteral("Abendrennen");
    snapshot.track = QStringLiteral("Boxenring");
    snapshot.phase = spec.phase;
    snapshot.pauseToken = spec.pause;
    snapshot.source = spec.source;
    LiveRow own;
    own.id = ownEntry;
    own.position = 1;
    own.channel = 2;
    own.driver = QStringLiteral("Ada");
    own.fuel = spec.fuel;
    // The rival is a copy that differs only in id, position and fuel. Channel and driver are the
    // same, so only the id tells the rows apart; a store reading the wrong row would report fuel 5
    // instead of the value under test.
    LiveRow rival = own;
    rival.id = QStringLiteral("0B4D1C39-8C57-4B47-9C3A-6B0E3A1D2F10");
    rival.position = 2;
    rival.fuel = 5;
    snapshot.rows = {own, rival};
    Json board {{"snapshot", snapshot.toJson()}};
    // Without an own entry the key is left out altogether instead of being sent as null.
    if (spec.entry)
        board["entry"] = spec.entry->toStdString();
    // Starting from an explicit array keeps the value an empty list when no control is offered; a
    // default-constructed Json would be null.
    Json controls = Json::array();
    for (const QString& name : spec.controls)
        controls.push_back(name.toStdString());
    board["controls"] = controls;
    return board;
}

struct GuestRig : CloudRig {
    GuestStore guest {clock, timers};
    RaceStoreRig host; // the device's own race store, which plays the sounds

    GuestRig()
    {
        // Signing in comes first, so the cloud has a session before a test joins a room with it.
        signIn(QStringLiteral("token-1"), self);
        // Binding the host is what makes fuel signals observable: they end up in the host's list
        // of played sounds.
        guest.bindCompanionHost(*host.store);
    }
    GuestRig(const GuestRig&) = delete;
    GuestRig& operator=(const GuestRig&) = delete;
    // Leaves the room and lets every poll, request and wait run out, so that no
    // coroutine stays suspended for good.
    ~GuestRig()
    {
        // Leaving first stops the store from starting new polls while the loop below drains what
        // is left.
        guest.leave();
        // Finishing a call can start a new wait, and a timer can start a new call, so a single
        // pass is not enough. The loop ends on a pass that finds neither, and the limit of 100
        // keeps a request that repeats forever from hanging the test run.
        for (int round = 0; round < 100; ++round) {
            bool open = false;
            for (const auto& call : transport.calls()) {
                if (call->state == FakeHttpCall::State::open || call->state == FakeHttpCall::State::headSent) {
                    // The 500 lets the coroutine waiting for this answer carry on as after a
                    // failed request.
                    call->finish(500, "");
                    open = true;
                }
            }
            if (!open && timers.pendingCount() == 0)
                return;
            timers.advance(1min);
        }
    }

    // The poll of the room still waiting for its answer.
    std::shared_ptr<FakeHttpCall> openPoll(const QString& id = room) const
    {
        // Only the latest poll is looked at. The result is null when there was none or when it has
        // been answered already, as happens with a canned reply, so a test that dereferences it
        // directly relies on a poll being open.
        const auto polls = transport.callsTo("GET", roomPath(id, "live"));
        return polls.isEmpty() || polls.last()->state == FakeHttpCall::State::finished ? nullptr : polls.last();
    }
    int polls(const QString& id = room) const
    {
        // Counts answered and open polls alike, so the number goes up as soon as a request is
        // sent.
        return static_cast<int>(transport.callsTo("GET", roomPath(id, "live")).size());
    }
    // Follows the room until its first board arrived.
    void followLive(const BoardSpec& spec)
    {
        // The join sends the first poll at once, which is why it can be answered without advancing
        // the time.
        guest.join(room, *cloud);
        if (const auto poll = openPoll())
            poll->finishJson(boardJson(spec));
        // QVERIFY returns only from this helper. A failure is recorded, but the calling test runs
        // on.
        QVERIFY(guest.live());
    }
    // Every later poll answers this board at once.
    void keepBoard(const BoardSpec& spec) { transport.answerJson("GET", roomPath(room, "live"), boardJson(spec)); }
    // Collects the ids in a set, so repeated tries with one id count once: 14 posts of the same
    // stop give a size of 1. A body without an id throws.
    QSet<QString> requestIds(const char* action) const
    {
        QSet<QString> ids;
        for (const auto& call : transport.callsTo("POST", roomPath(room, action)))
            ids.insert(QString::fromStdString(call->json().at("id").get<std::string>()));
        return ids;
    }
};

} // namespace

// Qt Test runs the private slots as tests and calls a slot ending in _data first to fill the table
// for its namesake.
class TstGuestStore : public QObject {
    Q_OBJECT

private slots:
    void statusFollowsThePoll()
    {
        GuestRig rig;
        QSignalSpy changed(&rig.guest, &GuestStore::boardChanged);
        rig.guest.join(room, *rig.cloud);
        QCOMPARE(rig.guest.roomCode(), room);
        QVERIFY(rig.guest.waiting());
        QCOMPARE(rig.guest.status(), GuestStore::waitingText);
        QCOMPARE(rig.polls(), 1);

        // Before any board a failure still waits for the host.
        rig.openPoll()->finish(409, R"({"error":"room_not_live"})");
        // The store no longer counts as waiting once the answer is in, yet the text stays the
        // same, so the status cannot be derived from waiting() alone.
        QVERIFY(!rig.guest.waiting());
        QVERIFY(!rig.guest.live());
        QCOMPARE(rig.guest.status(), GuestStore::waitingText);

        // One poll at a time, 400 ms after the last answer.
        rig.timers.advance(399ms);
        QCOMPARE(rig.polls(), 1);
        rig.timers.advance(1ms);
        QCOMPARE(rig.polls(), 2);
        rig.openPoll()->finishJson(boardJson(BoardSpec()));
        QVERIFY(rig.guest.live());
        QCOMPARE(rig.guest.status(), QString());
        QCOMPARE(rig.guest.lastUpdate(), rig.clock.now());
        QCOMPARE(rig.guest.ownRow()->fuel, 80);

        // After a board the failure keeps it and says the link broke.
        rig.timers.advance(400ms);
        rig.openPoll()->failTransport();
        QVERIFY(!rig.guest.live());
        QVERIFY(rig.guest.hasBoard());
        QCOMPARE(rig.guest.status(), GuestStore::interruptedText);
        rig.timers.advance(400ms);
        rig.openPoll()->finishJson(boardJson(BoardSpec().fueled(70)));
        QVERIFY(rig.guest.live());
        QCOMPARE(rig.guest.status(), QString());
        QCOMPARE(rig.guest.ownRow()->fuel, 70);

        // Leaving ends the loop; its late answer is dropped.
        rig.timers.advance(400ms);
        // The call is kept before leaving, so that it can be answered once the store has dropped
        // the room.
        const auto late = rig.openPoll();
        rig.guest.leave();
        QCOMPARE(rig.guest.roomCode(), std::nullopt);
        QVERIFY(!rig.guest.hasBoard());
        late->finishJson(boardJson(BoardSpec()));
        rig.timers.advance(2s);
        QVERIFY(!rig.guest.hasBoard());
        // The five polls are the one from the join and the four sent 400 ms after each answer. The
        // 2 s above would have been enough for several more if the loop still ran.
        QCOMPARE(rig.polls(), 5);
        // A lower bound, because the test does not depend on how many notifications a single
        // change causes.
        QVERIFY(changed.size() >= 6);
    }

    void nextRoomMovesTheStore()
    {
        GuestRig rig;
        // Moving to another room makes the store ask for the list of the user's rooms, so an empty
        // list is prepared for that request.
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        rig.followLive(BoardSpec());
        rig.timers.advance(400ms);

        // A room naming itself as its successor is ignored, in any case of its id.
        rig.openPoll()->finishJson(Json {{"nextRoom", room.toLower().toStdString()}});
        // The answer carried no snapshot either, and the board from before must survive it.
        QCOMPARE(rig.guest.roomCode(), room);
        QVERIFY(rig.guest.hasBoard());
        QVERIFY(rig.transport.callsTo("GET", "/v1/rooms/mine").isEmpty());
        rig.timers.advance(400ms);
        QCOMPARE(rig.polls(), 3);

        // The id arrives in lower case, but the room code and the path of the new poll must match
        // the upper-case constant.
        rig.openPoll()->finishJson(Json {{"nextRoom", nextRoom.toLower().toStdString()}});
        QCOMPARE(rig.guest.roomCode(), nextRoom);
        QVERIFY(!rig.guest.hasBoard());
        QVERIFY(rig.guest.waiting());
        QCOMPARE(rig.guest.status(), GuestStore::waitingText);
        QCOMPARE(rig.transport.callsTo("GET", "/v1/rooms/mine").size(), 1);
        QCOMPARE(rig.polls(nextRoom), 1);
        rig.timers.advance(2s);
        QCOMPARE(rig.polls(), 3); // the old room is no longer polled
    }

    void vanishedSeatLeaves()
    {
        GuestRig rig;
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        rig.followLive(BoardSpec());
        rig.timers.advance(400ms);
        // Unlike the 409 for a room that is not live, a 404 ends the membership: the store leaves
        // by itself, tells the user why and refreshes the room list once.
        rig.openPoll()->finish(404, R"({"error":"not_found"})");
        QCOMPARE(rig.guest.roomCode(), std::nullopt);
        QVERIFY(!rig.guest.hasBoard());
        QCOMPARE(rig.guest.status(), GuestStore::seatGoneText);
        QCOMPARE(rig.transport.callsTo("GET", "/v1/rooms/mine").size(), 1);
        rig.timers.advance(2s);
        QCOMPARE(rig.polls(), 2);
    }

    void fuelSignals_data()
    {
        QTest::addColumn<int>("before"); // -1: no value
        QTest::addColumn<int>("after");
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<QString>("played");

        // The list of played sounds also covers the first board, so this row shows that a full
        // tank on arrival is silent: a signal needs a change between two boards.
        QTest::newRow("full stays full") << 100 << 100 << RacePhase::running << "";
        QTest::newRow("filled up") << 99 << 100 << RacePhase::running << "fuel_full";
        QTest::newRow("ran dry") << 1 << 0 << RacePhase::running << "fuel_empty";
        // A drop from 50 to 0 passes the reserve of 20 and the empty mark in one step. Only the
        // more urgent sound is expected, not both.
        QTest::newRow("dry before low") << 50 << 0 << RacePhase::finishing << "fuel_empty";
        QTest::newRow("down to reserve") << 21 << 20 << RacePhase::running << "fuel_low";
        // The reserve was reached before, so a further drop inside it stays silent; the low signal
        // belongs to the step from above 20 to 20 or less.
        QTest::newRow("within reserve") << 20 << 19 << RacePhase::running << "";
        QTest::newRow("while finishing") << 21 << 20 << RacePhase::finishing << "fuel_low";
        QTest::newRow("while paused") << 21 << 20 << RacePhase::paused << "";
        // With one of the two readings missing there is no crossing to judge, even if the known
        // one is 0.
        QTest::newRow("before unknown") << -1 << 0 << RacePhase::running << "";
        QTest::newRow("after unknown") << 21 << -1 << RacePhase::running << "";
    }

    void fuelSignals()
    {
        QFETCH(int, before);
        QFETCH(int, after);
        QFETCH(RacePhase, phase);
        QFETCH(QString, played);
        const auto fuel = [](int value) { return value < 0 ? std::nullopt : std::optional<std::int64_t>(value); };
        GuestRig rig;
        // Both boards share the phase, so the fuel is the only thing that changes between them.
        rig.followLive(BoardSpec().in(phase).fueled(fuel(before)));
        rig.timers.advance(400ms);
        rig.openPoll()->finishJson(boardJson(BoardSpec().in(phase).fueled(fuel(after))));
        QCOMPARE(rig.host.raceSignals->played, played.isEmpty() ? QStringList() : QStringList {played});
    }

    void fuelSignalsOnlyForTheSameOwnEntry()
    {
        GuestRig rig;
        // The row already shows 21 here, but the board does not name it as the guest's. The next
        // board does, with 20, and this must not count as a fall from 21 to 20.
        rig.followLive(BoardSpec().fueled(21).withoutOwnEntry());
        rig.timers.advance(400ms);
        rig.openPoll()->finishJson(boardJson(BoardSpec().fueled(20)));
        rig.timers.advance(400ms);
        // The host is unbound while the poll is open. Its answer drops the fuel from 20 to 0,
        // which would play the empty sound with a host still bound, so the binding matters when
        // the answer arrives.
        rig.guest.unbindCompanionHost();
        rig.openPoll()->finishJson(boardJson(BoardSpec().fueled(0)));
        QVERIFY(rig.host.raceSignals->played.isEmpty());
        QCOMPARE(rig.guest.companion(), nullptr);
    }

    void commandsRefusedUpFront_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("withEntry");
        QTest::addColumn<bool>("live");
        QTest::addColumn<QString>("sent"); // empty: a stop, else the resume's pause token
        QTest::addColumn<QString>("path"); // empty: refused without a request

        // Has the same form as the real token, so the mismatch with the board's token is the
        // reason for the refusal.
        const QString foreign = QStringLiteral("5A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
        QTest::newRow("stop while running") << RacePhase::running << true << true << ""
                                            << "alarms";
        QTest::newRow("stop while paused") << RacePhase::paused << true << true << ""
                                           << "alarms";
        QTest::newRow("stop while finishing") << RacePhase::finishing << true << true << ""
                                              << "alarms";
        QTest::newRow("stop while staging") << RacePhase::staging << true << true << ""
                                            << "";
        QTest::newRow("stop without own entry") << RacePhase::running << false << true << ""
                                                << "";
        QTest::newRow("stop while not live") << RacePhase::running << true << false << ""
                                             << "";
        QTest::newRow("resume with the board's token") << RacePhase::paused << true << true << pauseToken << "resume";
        QTest::newRow("resume with a foreign token") << RacePhase::paused << true << true << foreign << "";
        // The board sent here still carries the matching token, so the phase alone decides.
        QTest::newRow("resume while running") << RacePhase::running << true << true << pauseToken << "";
    }

    void commandsRefusedUpFront()
    {
        QFETCH(RacePhase, phase);
        QFETCH(bool, withEntry);
        QFETCH(bool, live);
        QFETCH(QString, sent);
        QFETCH(QString, path);
        GuestRig rig;
        const BoardSpec spec = BoardSpec().in(phase).withoutOwnEntry(!withEntry).pausedUnder(pauseToken);
        rig.followLive(spec);
        if (!live) {
            // A failed poll after a good one keeps the board with its phase and entry but ends the
            // live state, which isolates that condition.
            rig.timers.advance(400ms);
            rig.openPoll()->failTransport();
        }
        // Both requests would be accepted if sent, so a command that should have been refused
        // shows up as an extra call and a true result.
        rig.transport.answerJson("POST", roomPath(room, "alarms"), Json {{"accepted", true}});
        rig.transport.answerJson("POST", roomPath(room, "resume"), Json {{"accepted", true}});
        const std::optional<QString> token = sent.isEmpty() ? std::nullopt : std::optional(sent);
        // No time passes between this count and the check below, so no poll can change it.
        const qsizetype before = rig.transport.calls().size();

        // Passing a fixed request id makes the whole body predictable, so it can be compared as
        // one value.
        auto command = rig.guest.sendCommand(token, QStringLiteral("REQ-1"));
        QVERIFY(command.isReady());
        QCOMPARE(finished(command), !path.isEmpty());
        if (path.isEmpty()) {
            QCOMPARE(rig.transport.calls().size(), before);
            QCOMPARE(rig.guest.commandText(), QString());
            return;
        }
        const auto call = rig.transport.last();
        QCOMPARE(call->path(), roomPath(room, path.toLatin1().constData()));
        // A stop sends only its id; the pause token is added for a resume, and any additional key
        // would fail the comparison.
        Json body {{"id", "REQ-1"}};
        if (token)
            body["pause"] = token->toStdString();
        QCOMPARE(call->json(), body);
        QCOMPARE(rig.guest.commandText(), token ? GuestStore::runningText : GuestStore::pausedText);
    }

    void oneRequestIdForAllTries()
    {
        GuestRig rig;
        rig.followLive(BoardSpec());
        // The tries span several poll intervals, so the polls need a standing answer for the board
        // to stay live meanwhile.
        rig.keepBoard(BoardSpec());
        rig.transport.answerJson("POST", roomPath(room, "alarms"), Json {{"accepted", false}});
        QSignalSpy commands(&rig.guest, &GuestStore::commandChanged);
        auto stop = rig.guest.sendCommand(std::nullopt);
        QVERIFY(rig.guest.sendingStop());
        QCOMPARE(rig.guest.commandText(), GuestStore::sendingStopText);
        // A second stop while the first is under way is refused.
        QVERIFY(!finished(rig.guest.sendCommand(std::nullopt)));

        // The first try goes out at 0 ms and the others every 350 ms. At 4549 ms the latest was
        // the one at 4200 ms, number 13; the next millisecond brings number 14, the last, and its
        // refusal ends the command without another wait.
        rig.timers.advance(13 * 350ms - 1ms);
        QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "alarms")).size(), 13);
        QVERIFY(!stop.isReady());
        rig.timers.advance(1ms);
        QVERIFY(stop.isReady());
        QVERIFY(!finished(stop));
        rig.timers.advance(5s);
        QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "alarms")).size(), 14);
        QCOMPARE(rig.requestIds("alarms").size(), 1);
        QVERIFY(!rig.guest.sendingStop());
        QCOMPARE(rig.guest.commandText(), GuestStore::stopUnconfirmedText);

        // The host confirms on the third try of the next stop.
        auto again = rig.guest.sendCommand(std::nullopt);
        // The tries at 0 and 350 ms are still refused, and the answer changes before the one at
        // 700 ms. That makes 14 + 3 = 17 posts in total, under a second id.
        rig.timers.advance(350ms);
        rig.transport.answerJson("POST", roomPath(room, "alarms"), Json {{"accepted", true}});
        rig.timers.advance(350ms);
        QVERIFY(finished(again));
        QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "alarms")).size(), 17);
        QCOMPARE(rig.requestIds("alarms").size(), 2);
        QCOMPARE(rig.guest.commandText(), GuestStore::pausedText);

        // A failed request ends the tries at once.
        rig.transport.answer("POST", roomPath(room, "alarms"), 500, "");
        // The result is there without advancing the time, unlike a refusal by the host, which
        // leads to further tries.
        QVERIFY(!finished(rig.guest.sendCommand(std::nullopt)));
        QCOMPARE(rig.guest.commandText(), GuestStore::stopUnconfirmedText);
        // Three stops were sent, and each one changes the command state at least when it starts
        // and when it ends.
        QVERIFY(commands.size() >= 6);
    }

    void resumeTriesByTimingSource_data()
    {
        QTest::addColumn<TimingSource>("source");
        QTest::addColumn<int>("acceptedAt"); // the try the host confirms; 0: never
        QTest::addColumn<int>("tries");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("simulation, unanswered") << TimingSource::simulation << 0 << 14 << false;
        QTest::newRow("manual, unanswered") << TimingSource::manual << 0 << 14 << false;
        // The host would confirm on try 20, but without a control unit the store gives up after
        // 14, so the confirmation is never reached.
        QTest::newRow("simulation, confirmed late") << TimingSource::simulation << 20 << 14 << false;
        // The track's start lights run before the race resumes.
        QTest::newRow("track, confirmed after the lights") << TimingSource::controlUnit << 20 << 20 << true;
        QTest::newRow("track, confirmed on the last try") << TimingSource::controlUnit << 40 << 40 << true;
        QTest::newRow("track, unanswered") << TimingSource::controlUnit << 0 << 40 << false;
    }

    void resumeTriesByTimingSource()
    {
        QFETCH(TimingSource, source);
        QFETCH(int, acceptedAt);
        QFETCH(int, tries);
        QFETCH(bool, accepted);
        GuestRig rig;
        const BoardSpec paused = BoardSpec().in(RacePhase::paused).pausedUnder(pauseToken).timedBy(source);
        rig.followLive(paused);
        rig.keepBoard(paused);
        const QString resumePath = roomPath(room, "resume");
        rig.transport.answerJson("POST", resumePath, Json {{"accepted", false}});

        auto resume = rig.guest.sendCommand(pauseToken);
        QVERIFY(rig.guest.sendingResume());
        // The first try is sent by sendCommand itself, so the advance in round n sends try n + 1.
        // For a confirmation on try 20 the answer is therefore switched in round 19, just before
        // the advance. The bound of 60 lies above the longest expected run of 40 and stops the
        // loop if the command never ends.
        for (int attempt = 1; attempt < 60 && !resume.isReady(); ++attempt) {
            if (attempt + 1 == acceptedAt)
                rig.transport.answerJson("POST", resumePath, Json {{"accepted", true}});
            rig.timers.advance(GuestStore::commandInterval);
        }
        QVERIFY(resume.isReady());
        QCOMPARE(finished(resume), accepted);
        QCOMPARE(rig.transport.callsTo("POST", resumePath).size(), tries);
        QCOMPARE(rig.requestIds("resume").size(), 1);
        QVERIFY(!rig.guest.sendingResume());
        QCOMPARE(rig.guest.commandText(), accepted ? GuestStore::runningText : GuestStore::resumeUnconfirmedText);
    }

    void leavingDuringAStop_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("not yet accepted") << false;
        QTest::newRow("accepted after leaving") << true;
    }

    void leavingDuringAStop()
    {
        QFETCH(bool, accepted);
        GuestRig rig;
        rig.followLive(BoardSpec());
        auto stop = rig.guest.sendCommand(std::nullopt);
        // The stop has no canned answer, so its call stays open and can be finished after leaving.
        const auto call = rig.transport.last();
        rig.guest.leave();
        // Even a confirmation no longer counts at this point: the command ends as false and leaves
        // no text behind.
        call->finishJson(Json {{"accepted", accepted}});
        // One retry interval passes, so a second try after the refusal would show in the count
        // below.
        rig.timers.advance(350ms);
        QVERIFY(stop.isReady());
        QVERIFY(!finished(stop));
        QVERIFY(!rig.guest.sendingStop());
        QCOMPARE(rig.guest.commandText(), QString());
        QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "alarms")).size(), 1);
    }

    void raceControls()
    {
        GuestRig rig;
        rig.followLive(BoardSpec().offering({"start"}));
        rig.keepBoard(BoardSpec().offering({"start", "resetFalseStart", "rematch"}));
        const QString controlPath = roomPath(room, "control");

        // Only what the board offers, and one at a time.
        QVERIFY(rig.guest.sendRaceControl(DriverControl::rematch).isReady());
        QVERIFY(rig.transport.callsTo("POST", controlPath).isEmpty());
        QCOMPARE(rig.guest.pendingControl(), std::nullopt);
        auto start = rig.guest.sendRaceControl(DriverControl::start);
        QCOMPARE(rig.guest.pendingControl(), DriverControl::start);
        QCOMPARE(rig.guest.commandText(), GuestStore::waitingText);
        rig.timers.advance(400ms); // the poll brings the other controls
        // By now the board offers this control, so the start still under way is the only reason
        // for the refusal. The unchanged count of posts proves it.
        static_cast<void>(rig.guest.sendRaceControl(DriverControl::resetFalseStart));
        QCOMPARE(rig.transport.callsTo("POST", controlPath).size(), 1);

        rig.transport.callsTo("POST", controlPath).last()->finishJson(Json {{"accepted", false}});
        // Race controls repeat after 400 ms, not after the 350 ms of stop and resume.
        rig.timers.advance(400ms);
        rig.transport.callsTo("POST", controlPath).last()->finishJson(Json {{"accepted", true}});
        QVERIFY(start.isReady());
        QCOMPARE(rig.guest.pendingControl(), std::nullopt);
        QCOMPARE(rig.guest.commandText(), GuestStore::runningText);
        QCOMPARE(rig.requestIds("control").size(), 1);
        QCOMPARE(rig.transport.callsTo("POST", controlPath).last()->json().at("action"), "start");

        // A false start cleared, and thirty tries without a confirmation.
        rig.transport.answerJson("POST", controlPath, Json {{"accepted", true}});
        finished(rig.guest.sendRaceControl(DriverControl::resetFalseStart));
        QCOMPARE(rig.guest.commandText(), GuestStore::falseStartClearedText);
        rig.transport.answerJson("POST", controlPath, Json {{"accepted", false}});
        auto unconfirmed = rig.guest.sendRaceControl(DriverControl::start);
        // The first try goes out at once and 29 more follow. With the two posts of the first start
        // and the one of the reset this gives 2 + 1 + 30 = 33, under three ids.
        rig.timers.advance(29 * 400ms);
        QVERIFY(unconfirmed.isReady());
        QCOMPARE(rig.transport.callsTo("POST", controlPath).size(), 33);
        QCOMPARE(rig.requestIds("control").size(), 3);
        QCOMPARE(rig.guest.commandText(), GuestStore::controlUnconfirmedText);

        // A failed rematch waits a second for the room to move on before it says
        // so.
        rig.transport.answer("POST", controlPath, 500, "");
        auto rematch = rig.guest.sendRaceControl(DriverControl::rematch);
        QCOMPARE(rig.guest.commandText(), GuestStore::waitingText);
        rig.timers.advance(999ms);
        QVERIFY(!rematch.isReady());
        rig.timers.advance(1ms);
        QVERIFY(rematch.isReady());
        QCOMPARE(rig.guest.commandText(), GuestStore::controlUnconfirmedText);
        QCOMPARE(rig.guest.pendingControl(), std::nullopt);
    }

    void rematchEndsWhenTheRoomMovesOn()
    {
        GuestRig rig;
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        rig.followLive(BoardSpec().in(RacePhase::finished).offering({"rematch"}));
        const QString controlPath = roomPath(room, "control");
        rig.transport.answerJson("POST", controlPath, Json {{"accepted", false}});
        auto rematch = rig.guest.sendRaceControl(DriverControl::rematch);
        QCOMPARE(rig.transport.callsTo("POST", controlPath).size(), 1);

        // The host's rematch replaced the room: the poll follows the new one, and the
        // request stops trying without writing an outcome over the new room's state.
        rig.timers.advance(400ms);
        rig.openPoll()->finishJson(Json {{"nextRoom", nextRoom.toStdString()}});
        // Here the rematch wakes for its third try, finds the store in another room and ends, so
        // the count stays at 2.
        rig.timers.advance(400ms);
        QVERIFY(rematch.isReady());
        QCOMPARE(rig.transport.callsTo("POST", controlPath).size(), 2);
        QCOMPARE(rig.guest.roomCode(), nextRoom);
        QCOMPARE(rig.guest.pendingControl(), std::nullopt);
        QCOMPARE(rig.guest.commandText(), QString());
        QCOMPARE(rig.guest.status(), GuestStore::waitingText);
    }

    void colorSlots_data()
    {
        QTest::addColumn<qint64>("channel");
        QTest::addColumn<int>("slot");
        QTest::newRow("none") << qint64(0) << 0;
        QTest::newRow("negative") << qint64(-1) << 0;
        // Subtracting one from this value would overflow, so channels below 1 have to be caught
        // before the slot is calculated.
        QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << 0;
        QTest::newRow("first") << qint64(1) << 0;
        QTest::newRow("second") << qint64(2) << 1;
        QTest::newRow("sixth") << qint64(6) << 5;
        // Slots repeat after six channels: channel 7 gives (7 - 1) % 6 = 0, the slot of channel 1.
        QTest::newRow("seventh") << qint64(7) << 0;
        QTest::newRow("eighth") << qint64(8) << 1;
        QTest::newRow("highest") << std::numeric_limits<qint64>::max()
                                 << int((std::numeric_limits<qint64>::max() - 1) % 6);
    }

    void colorSlots()
    {
        QFETCH(qint64, channel);
        QFETCH(int, slot);
        QCOMPARE(driverColorForChannel(channel), slot); // the slot of the driver colours the board shows
    }
};

// The tests need no window, so a core application is enough. The moc output is included below
// because the class with Q_OBJECT is defined in a source file instead of a header.
QTEST_GUILESS_MAIN(TstGuestStore)
#include "tst_guest_store.moc"
