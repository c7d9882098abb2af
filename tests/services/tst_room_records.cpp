// Reading the records of online rooms and writing the seat assignments.

#include "core/race/race.h"
#include "core/sorell_json/sorell_json.h"
#include "core/wire/live_snapshot.h"
#include "services/api_models/room_records.h"

#include <QtTest>

using namespace korvelin;

namespace {

// The tests feed this lower-case id in and compare the result with upperRoom, so they also hold
// the readers to returning UUIDs in upper case.
const char* const lowerRoom = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
const QString upperRoom = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const char* const seatId = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";
const char* const ownerId = "0a1b2c3d-4e5f-4a6b-8c7d-8e9f0a1b2c3d";
const char* const carId = "9e8d7c6b-5a49-4382-a716-0f1e2d3c4b5a";

// A car with an empty setup list. Both mySeat() and the optional car of a RoomSeat embed it, and
// its id has to be a real UUID for the success cases to read.
Json car()
{
    return Json {{"id", carId}, {"designation", "Porsche 911"}, {"setups", Json::array()}};
}

Json seat()
{
    return Json {{"id", seatId}, {"owner", ownerId}, {"channel", 2}};
}

// Holds the members MySeat cannot do without, as far as the tests below remove them: car and
// channel. Phase, assigned and name are left out and can be added with with().
Json mySeat()
{
    return Json {{"id", lowerRoom}, {"channel", 3}, {"car", car()}};
}

// Goes through a real Race and the snapshot's own writer instead of hand-written JSON, so the
// layout follows LiveSnapshot. The race name is what remoteBoard() looks for after reading it
// back.
Json snapshot()
{
    const Race race(QStringLiteral("Abendlauf"), Track(QStringLiteral("Boxenring"), 12.0), RaceMode::laps, 10,
                    TimingSource::simulation, {}, Instant {});
    return LiveSnapshot::of(race, Instant {}).toJson();
}

// Works on its own copy, so a base record can be reused between rows. Members already present are
// replaced and new ones are added: with(seat(), {{"id", "seat-1"}}) changes the id and keeps owner
// and channel.
Json with(Json object, const Json& members)
{
    object.update(members);
    return object;
}

// The counterpart of with() for the cases of a missing member. It removes the key altogether,
// which is a different input from setting the key to null.
Json without(Json object, const std::string& key)
{
    object.erase(key);
    return object;
}

} // namespace

// Qt Test passes column values through the meta-type system, so the types used in addColumn and
// QFETCH are declared here. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(korvelin::DriverControl)

class TstRoomRecords : public QObject {
    Q_OBJECT

private slots:
    // In rows marked unreadable, the values for locked and seats are mere filler, because
    // hostedRoom() returns before it fetches them.
    void hostedRoom_data()
    {
        QTest::addColumn<Json>("json");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("seats");
        const Json room {{"id", lowerRoom}, {"invitation", "T0KEN"}};
        QTest::newRow("no locked, no seats") << room << true << false << 0;
        // An explicit null has to read like a missing member: the room counts as not locked.
        QTest::newRow("locked null") << with(room, {{"locked", nullptr}}) << true << false << 0;
        // The unknown member "colour" must be skipped without an error, so a record may carry more
        // than the reader knows.
        QTest::newRow("locked, one seat, unknown member")
            << with(room, {{"locked", true}, {"seats", {seat()}}, {"colour", 3}, {"name", "Abendlauf"}}) << true << true
            << 1;
        // The name may be missing, as the first row shows, but once it is there it has to be text.
        // A wrong type is refused and not treated as absent.
        QTest::newRow("name as number") << with(room, {{"name", 5}}) << false << false << 0;
        QTest::newRow("locked as text") << with(room, {{"locked", "yes"}}) << false << false << 0;
        QTest::newRow("invitation missing") << without(room, "invitation") << false << false << 0;
        QTest::newRow("seats as object") << with(room, {{"seats", seat()}}) << false << false << 0;
        // A single bad seat makes the whole room unreadable; the reader does not drop the seat and
        // carry on with the rest.
        QTest::newRow("seat with bad id")
            << with(room, {{"seats", {with(seat(), {{"id", "seat-1"}})}}}) << false << false << 0;
        QTest::newRow("seat without channel")
            << with(room, {{"seats", {without(seat(), "channel")}}}) << false << false << 0;
    }
    void hostedRoom()
    {
        QFETCH(Json, json);
        QFETCH(bool, readable);
        if (!readable) {
            // The macro catches by reference, so an exception derived from JsonError passes as
            // well.
            QVERIFY_THROWS_EXCEPTION(JsonError, HostedRoom::fromJson(json));
            return;
        }
        QFETCH(bool, locked);
        QFETCH(int, seats);
        const HostedRoom room = HostedRoom::fromJson(json);
        QCOMPARE(room.id, upperRoom);
        QCOMPARE(room.invitation, QStringLiteral("T0KEN"));
        QCOMPARE(room.locked, locked);
        QCOMPARE(room.seats.size(), seats);
        // No row supplies these two members, so they must come out empty and their absence must
        // not be an error.
        QVERIFY(!room.shortCode);
        QVERIFY(!room.publicUsername);
    }

    void seatReading()
    {
        // A seat with id, owner and channel only: the other members fall back to no car, an empty
        // alias and false flags.
        const RoomSeat plain = RoomSeat::fromJson(seat());
        QCOMPARE(plain.id, QString::fromLatin1(seatId).toUpper());
        QCOMPARE(plain.owner, QString::fromLatin1(ownerId).toUpper());
        QCOMPARE(plain.channel, 2);
        QVERIFY(!plain.car);
        QCOMPARE(plain.alias, QString());
        QVERIFY(!plain.guest);
        QVERIFY(!plain.catalogueGuestCar);

        // The same seat with the optional members filled in. The nested car goes through its own
        // reading, which is why its id is in upper case too.
        const RoomSeat guest = RoomSeat::fromJson(
            with(seat(), {{"car", car()}, {"alias", "Mia"}, {"guest", true}, {"catalogueGuestCar", true}}));
        QVERIFY(guest.car);
        QCOMPARE(guest.car->id, QString::fromLatin1(carId).toUpper());
        QCOMPARE(guest.alias, QStringLiteral("Mia"));
        QVERIFY(guest.guest);
        QVERIFY(guest.catalogueGuestCar);

        // Written out as try and catch because the message is compared as well, which the
        // exception macro cannot do. The message quotes the id as it was given, not in upper case.
        try {
            RoomSeat::fromJson(with(seat(), {{"id", "seat-1"}}));
            QFAIL("a seat id that is no UUID must fail");
        } catch (const JsonFormatError& error) {
            QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("Ungültige UUID: seat-1"));
        }
    }

    // MySeat and KnownDriver check a channel they drop.
    void discardedChannel_data()
    {
        QTest::addColumn<Json>("channel"); // null: left out
        QTest::addColumn<bool>("readable");
        QTest::newRow("3") << Json(3) << true;
        // A fraction is still a number and passes, so the check concerns the type and not whether
        // the value is whole.
        QTest::newRow("3.9") << Json(3.9) << true;
        QTest::newRow("missing") << Json() << false;
        QTest::newRow("as text") << Json("3") << false;
    }
    void discardedChannel()
    {
        QFETCH(Json, channel);
        QFETCH(bool, readable);
        // mySeat() comes with channel 3, so the channel is taken out first; otherwise the row
        // "missing" would quietly test a valid seat.
        Json seatJson = without(mySeat(), "channel");
        Json driverJson {{"id", ownerId}, {"alias", "Ben"}};
        if (!channel.is_null()) {
            seatJson["channel"] = channel;
            driverJson["channel"] = channel;
        }
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonError, MySeat::fromJson(seatJson));
            QVERIFY_THROWS_EXCEPTION(JsonError, KnownDriver::fromJson(driverJson));
            return;
        }
        QCOMPARE(MySeat::fromJson(seatJson).id, upperRoom);
        const KnownDriver driver = KnownDriver::fromJson(driverJson);
        QCOMPARE(driver.id, QString::fromLatin1(ownerId).toUpper());
        QCOMPARE(driver.alias, QStringLiteral("Ben"));
    }

    // Without a phase, the assignment decides whether the seat can be opened. Staging, running,
    // paused and finishing can be opened even when unassigned, while finished and cancelled stay
    // closed even when assigned. Staging can be opened but does not count as active.
    void mySeatPhases_data()
    {
        QTest::addColumn<Json>("phase"); // null: absent
        QTest::addColumn<bool>("assigned");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("openable");
        QTest::newRow("null phase, unassigned") << Json() << false << false << false;
        QTest::newRow("null phase, assigned") << Json() << true << false << true;
        QTest::newRow("staging") << Json("staging") << false << false << true;
        QTest::newRow("running") << Json("running") << false << true << true;
        QTest::newRow("paused") << Json("paused") << false << true << true;
        QTest::newRow("finishing") << Json("finishing") << false << true << true;
        QTest::newRow("finished, unassigned") << Json("finished") << false << false << false;
        QTest::newRow("finished, assigned") << Json("finished") << true << false << false;
        QTest::newRow("cancelled, assigned") << Json("cancelled") << true << false << false;
    }
    void mySeatPhases()
    {
        QFETCH(Json, phase);
        QFETCH(bool, assigned);
        QFETCH(bool, active);
        QFETCH(bool, openable);
        // A null phase is put into the object as an explicit null here, so the first two rows show
        // that null reads as no phase.
        const MySeat seat = MySeat::fromJson(with(mySeat(), {{"phase", phase}, {"assigned", assigned}}));
        QCOMPARE(seat.isActive(), active);
        QCOMPARE(seat.canOpenFromJoinTab(), openable);
        QCOMPARE(seat.name, QString());
    }

    void mySeatFailures_data()
    {
        QTest::addColumn<Json>("json");
        QTest::newRow("no car") << without(mySeat(), "car");
        // An unknown phase name is an error, unlike an unknown control name in remoteBoard_data(),
        // which is skipped.
        QTest::newRow("no phase name") << with(mySeat(), {{"phase", "warmup"}});
        // Numbers are not taken for truth values: 1 does not read as true.
        QTest::newRow("assigned as number") << with(mySeat(), {{"assigned", 1}});
        QTest::newRow("bad room id") << with(mySeat(), {{"id", "room"}});
    }
    void mySeatFailures()
    {
        QFETCH(Json, json);
        QVERIFY_THROWS_EXCEPTION(JsonError, MySeat::fromJson(json));
    }

    void invitationAndChoices()
    {
        // The extra member is ignored, and the missing name and alias become empty texts. The
        // invitation itself is required, as the last check of this group shows.
        const RaceInvitation invitation =
            RaceInvitation::fromJson(Json {{"id", lowerRoom}, {"invitation", "abc"}, {"extra", true}});
        QCOMPARE(invitation.id, upperRoom);
        QCOMPARE(invitation.name, QString());
        QCOMPARE(invitation.alias, QString());
        QVERIFY_THROWS_EXCEPTION(JsonError, RaceInvitation::fromJson(Json {{"id", lowerRoom}}));

        // An empty object is a valid answer: no channels to choose from and no existing seat.
        const JoinChoices empty = JoinChoices::fromJson(Json::object());
        QVERIFY(empty.channels.isEmpty());
        QVERIFY(!empty.existing);
        const JoinChoices choices = JoinChoices::fromJson(Json {{"channels", {4, 2.7}}, {"existing", mySeat()}});
        // 2.7 loses its fraction and becomes 2; rounding would give 3. The outer parentheses keep
        // the commas of the braced list from splitting the macro's arguments.
        QCOMPARE(choices.channels, (QList<std::int64_t> {4, 2}));
        QVERIFY(choices.existing);
        // Digits in quotes are not converted, and a single number is not accepted in place of a
        // list.
        QVERIFY_THROWS_EXCEPTION(JsonError, JoinChoices::fromJson(Json {{"channels", {"4"}}}));
        QVERIFY_THROWS_EXCEPTION(JsonError, JoinChoices::fromJson(Json {{"channels", 4}}));
    }

    void remoteBoard_data()
    {
        QTest::addColumn<Json>("controls"); // null: absent
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QList<DriverControl>>("expected");
        QTest::newRow("absent") << Json() << true << QList<DriverControl> {};
        QTest::newRow("start and an unknown name")
            << Json {"start", "launch"} << true << QList<DriverControl> {DriverControl::start};
        // The result follows the order of the enum and not that of the input, and a name given
        // twice appears once: rematch, start, rematch, resetFalseStart gives start,
        // resetFalseStart, rematch.
        QTest::newRow("enum order, twice named")
            << Json {"rematch", "start", "rematch", "resetFalseStart"} << true
            << QList<DriverControl> {DriverControl::start, DriverControl::resetFalseStart, DriverControl::rematch};
        QTest::newRow("a single string") << Json("start") << false << QList<DriverControl> {};
        // Unknown names are skipped, but an entry that is no text makes the whole board
        // unreadable.
        QTest::newRow("a number in the list") << Json {"start", 1} << false << QList<DriverControl> {};
    }
    void remoteBoard()
    {
        QFETCH(Json, controls);
        QFETCH(bool, readable);
        Json json {{"snapshot", snapshot()}, {"entry", seatId}};
        // A null column leaves the member out of the object, so the first row tests absence and
        // not an explicit null.
        if (!controls.is_null())
            json["controls"] = controls;
        if (!readable) {
            QVERIFY_THROWS_EXCEPTION(JsonError, RemoteBoard::fromJson(json));
            return;
        }
        QFETCH(QList<DriverControl>, expected);
        const RemoteBoard board = RemoteBoard::fromJson(json);
        QCOMPARE(board.controls, expected);
        QCOMPARE(board.entry, std::optional<QString>(QString::fromLatin1(seatId).toUpper()));
        QCOMPARE(board.snapshot.name, QStringLiteral("Abendlauf"));
    }
    // The board cannot be read without its snapshot, and text in its place is refused.
    void remoteBoardNeedsSnapshot()
    {
        QVERIFY_THROWS_EXCEPTION(JsonError, RemoteBoard::fromJson(Json {{"entry", seatId}}));
        QVERIFY_THROWS_EXCEPTION(JsonError, RemoteBoard::fromJson(Json {{"snapshot", "board"}}));
    }

    void raceDefaults()
    {
        const RaceDefaults none = RaceDefaults::fromJson(Json::object());
        QVERIFY(none.isEmpty());
        // Whole-number fields take a JSON number with a decimal point: 4.0 becomes 4, and 12.7
        // laps are cut to 12. "drift" names no race mode and is left out of the targets without an
        // error.
        const RaceDefaults defaults = RaceDefaults::fromJson(Json {{"car", carId},
                                                                   {"channel", 4.0},
                                                                   {"track", ownerId},
                                                                   {"targets", {{"laps", 12.7}, {"drift", 3}}},
                                                                   {"public", true}});
        QVERIFY(!defaults.isEmpty());
        QCOMPARE(defaults.car, std::optional<QString>(QString::fromLatin1(carId).toUpper()));
        QCOMPARE(defaults.channel, std::optional<std::int64_t>(4));
        QVERIFY(defaults.targets);
        QCOMPARE(*defaults.targets, (QMap<RaceMode, std::int64_t> {{RaceMode::laps, 12}}));
        QCOMPARE(defaults.isPublic, std::optional<bool>(true));
        // The tolerance ends at wrong types: a known mode with a text value, a list in place of
        // the object and a text in place of the flag each throw.
        QVERIFY_THROWS_EXCEPTION(JsonError, RaceDefaults::fromJson(Json {{"targets", {{"timed", "60"}}}}));
        QVERIFY_THROWS_EXCEPTION(JsonError, RaceDefaults::fromJson(Json {{"targets", {60}}}));
        QVERIFY_THROWS_EXCEPTION(JsonError, RaceDefaults::fromJson(Json {{"public", "yes"}}));
    }

    // lastChoice is read more leniently than the other members: a list or a text counts as no
    // choice, and the player stays readable.
    void roomPlayer_data()
    {
        QTest::addColumn<Json>("lastChoice"); // null: absent
        QTest::addColumn<bool>("hasChoice");
        QTest::newRow("absent") << Json() << false;
        QTest::newRow("list") << Json {Json {{"channel", 2}}} << false;
        QTest::newRow("text") << Json("laps") << false;
        QTest::newRow("object") << Json {{"channel", 2}} << true;
    }
    void roomPlayer()
    {
        QFETCH(Json, lastChoice);
        QFETCH(bool, hasChoice);
        Json json {{"id", ownerId}, {"username", "ben"}, {"cars", {car()}}};
        if (!lastChoice.is_null())
            json["lastChoice"] = lastChoice;
        const RoomPlayer player = RoomPlayer::fromJson(json);
        QCOMPARE(player.id, QString::fromLatin1(ownerId).toUpper());
        QCOMPARE(player.alias, QString());
        QCOMPARE(player.username, QStringLiteral("ben"));
        QCOMPARE(player.cars.size(), 1);
        QCOMPARE(player.lastChoice.has_value(), hasChoice);
    }

    // The encoded text is compared character by character, so the order of the members is fixed
    // here too. An optional without a value leaves its member out instead of writing null.
    void assignments()
    {
        const StartAssignment start {QStringLiteral("A"), QStringLiteral("C"), 3};
        QCOMPARE(encodeJson(start.toJson()), std::string(R"({"owner":"A","car":"C","channel":3})"));

        const GuestAssignment bare {QStringLiteral("Mia"), std::nullopt, 4, std::nullopt};
        QCOMPARE(encodeJson(bare.toJson()), std::string(R"({"name":"Mia","channel":4})"));
        const GuestAssignment withCar {QStringLiteral("Mia"), QStringLiteral("C"), 4, std::nullopt};
        QCOMPARE(encodeJson(withCar.toJson()), std::string(R"({"name":"Mia","car":"C","channel":4})"));
        const GuestAssignment withArticle {QStringLiteral("Mia"), std::nullopt, 4, QStringLiteral("20030")};
        QCOMPARE(encodeJson(withArticle.toJson()), std::string(R"({"name":"Mia","channel":4,"article":"20030"})"));
    }

    // Goes through allDriverControls, so a control added to that list is checked for its way to a
    // name and back without a change here.
    void controlNames()
    {
        for (const DriverControl control : allDriverControls)
            QCOMPARE(driverControlNamed(nameOf(control)), std::optional<DriverControl>(control));
        QCOMPARE(nameOf(DriverControl::resetFalseStart), std::string_view("resetFalseStart"));
        // Names are matched by exact case: "start" is a control, "Start" is not.
        QVERIFY(!driverControlNamed("Start"));
    }
};

// Runs the tests under a core application without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TstRoomRecords)
#include "tst_room_records.moc"
