// A guest's way into rooms: invitation links and codes, the own seats, joining
// and leaving, the availability switch and the calls that follow a room, on the
// in-process transport.

#include "services/cloud/cloud.h"
#include "services/cloud/cloud_joining.h"
#include "tests/support/fake_cloud_rig.h"

#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Account id for the rig's sign-in, in upper case like the room ids below. Several answers send
// room ids in lower case to show that reading them brings them to this form.
const QString self = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString room = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString otherRoom = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const QString token = QStringLiteral("Ab3_-xYz0123456789abcdefghijKLMN"); // 32 characters
const QString defaultText = QStringLiteral("Der Archivserver konnte die Anfrage nicht abschließen.");

// The designation is the part that tests compare; article and scale are fixed.
Car car(const QString& name)
{
    return Car(name, QStringLiteral("30950"), QStringLiteral("1:32"));
}

// One seat as the service describes it. The same shape is used for the list of own seats, for the
// answer to a join and for the existing seat among the join choices.
Json seatJson(const QString& id, const Car& seatCar, const QString& name = QStringLiteral("Abendrennen"))
{
    return Json {{"id", id.toStdString()},
                 {"name", name.toStdString()},
                 {"channel", 2},
                 {"car", seatCar.toJson()},
                 {"phase", "staging"}};
}

// Joins room id and car into one string per seat, for example the room id followed by "/Porsche".
// A single comparison then covers the order, the normalised id and the car.
QStringList seatCars(const QList<MySeat>& seats)
{
    QStringList designations;
    for (const MySeat& seat : seats)
        designations.append(seat.id + u'/' + seat.car.designation);
    return designations;
}

struct JoiningRig : CloudRig {
    // Signs in but loads no seats, so a test starts from an empty list and registers the answers
    // it needs.
    JoiningRig() { signIn(QStringLiteral("token-1"), self); }
    CloudJoining& joining() { return cloud->joining(); }
};

} // namespace

// Three kinds of failure are kept apart here: actions of the user show a text on the client,
// background lookups stay silent, and the calls that follow a live room throw.
class TstCloudJoining : public QObject {
    Q_OBJECT

private slots:
    void acceptRoomInvite_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("code"); // empty: refused

        // The rows from here to "link without token" vary one part of this link at a time. Query
        // and fragment are ignored, and scheme and host match in any case, but the path must hold
        // exactly one code.
        const QString link = QStringLiteral("korvelin://race/") + token;
        QTest::newRow("link") << link << token;
        QTest::newRow("link with query") << link + QStringLiteral("?from=share") << token;
        QTest::newRow("link with fragment") << link + QStringLiteral("#top") << token;
        QTest::newRow("scheme and host in capitals") << QStringLiteral("KORVELIN://Race/") + token << token;
        QTest::newRow("link with short code") << QStringLiteral("korvelin://race/4711") << QStringLiteral("4711");
        QTest::newRow("white space around link") << QStringLiteral(" \t") + link + u'\n' << token;
        QTest::newRow("further segment") << link + QStringLiteral("/more") << QString();
        QTest::newRow("other host") << QStringLiteral("korvelin://room/") + token << QString();
        // The app's own scheme is not enough: a sign-in link must not be taken for an invitation,
        // even if a well-formed token follows.
        QTest::newRow("sign-in host") << QStringLiteral("korvelin://google-sign-in/") + token << QString();
        QTest::newRow("other scheme") << QStringLiteral("https://race/") + token << QString();
        QTest::newRow("link without token") << QStringLiteral("korvelin://race") << QString();
        // A short code has 4 to 8 digits, so the rows test both limits and the lengths just
        // outside them, 3 and 9.
        QTest::newRow("4 digits") << QStringLiteral("4711") << QStringLiteral("4711");
        QTest::newRow("8 digits") << QStringLiteral("12345678") << QStringLiteral("12345678");
        QTest::newRow("3 digits") << QStringLiteral("471") << QString();
        QTest::newRow("9 digits") << QStringLiteral("123456789") << QString();
        QTest::newRow("digits and a letter") << QStringLiteral("47a1") << QString();
        // A bare token needs exactly 32 characters out of letters, digits, hyphen and underscore.
        // Lengths 31 and 33 are refused, and so is a text of the right length that contains a dot.
        QTest::newRow("token") << token << token;
        QTest::newRow("31 characters") << token.left(31) << QString();
        QTest::newRow("33 characters") << token + u'x' << QString();
        QTest::newRow("token with a dot") << token.left(31) + u'.' << QString();
        // White space is removed at the ends only; a blank between the digits makes the code
        // invalid.
        QTest::newRow("white space around code") << QStringLiteral("  4711 \n") << QStringLiteral("4711");
        QTest::newRow("white space inside code") << QStringLiteral("47 11") << QString();
    }

    void acceptRoomInvite()
    {
        QFETCH(QString, text);
        QFETCH(QString, code);
        CloudRig rig; // signed out: a link may arrive before the sign-in
        CloudJoining& joining = rig.cloud->joining();
        // A code is set beforehand so that a refused text can be seen to leave it alone: "0000"
        // must remain, and no signal may follow.
        joining.setJoinCode(QStringLiteral("0000"));
        QSignalSpy changed(&joining, &CloudJoining::changed);

        QCOMPARE(joining.acceptRoomInvite(text), !code.isEmpty());
        QCOMPARE(joining.joinCode(), code.isEmpty() ? QStringLiteral("0000") : code);
        QCOMPARE(changed.size(), code.isEmpty() ? 0 : 1);
        // Accepting an invitation only remembers the code; the service is not asked until the user
        // joins.
        QVERIFY(rig.transport.calls().isEmpty());
    }

    void inviteLinkReadsBack()
    {
        // The room has both a long invitation and a short code, and the link must carry the long
        // one.
        HostedRoom hosted = HostedRoom::fromJson(
            Json {{"id", room.toStdString()}, {"invitation", token.toStdString()}, {"shortCode", "4711"}});
        const QUrl link = CloudJoining::roomInvite(hosted);
        QCOMPARE(link.toString(), QStringLiteral("korvelin://race/") + token);
        CloudRig rig;
        // Feeds the generated link into the reader, so a change to either the writing or the
        // reading side alone breaks this test.
        QVERIFY(rig.cloud->joining().acceptRoomInvite(link.toString()));
        QCOMPARE(rig.cloud->joining().joinCode(), token);
    }

    void ownSeats()
    {
        JoiningRig rig;
        QSignalSpy changed(&rig.joining(), &CloudJoining::changed);
        QSignalSpy clientChanged(rig.cloud.get(), &Cloud::changed);
        // The id arrives in lower case and must be held in upper case, since later answers are
        // matched against the held id.
        rig.transport.answerJson("GET", "/v1/rooms/mine",
                                 Json::array({seatJson(room.toLower(), car(QStringLiteral("Porsche")))}));
        finished(rig.joining().loadSeats());
        QCOMPARE(seatCars(rig.joining().mySeats()), QStringList {room + QStringLiteral("/Porsche")});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(clientChanged.size(), 1);

        // A failure keeps the seats and shows its text; a seat the reader refuses
        // fails the list.
        rig.transport.answer("GET", "/v1/rooms/mine", 500, "");
        finished(rig.joining().loadSeats());
        QCOMPARE(rig.cloud->message(), defaultText);
        // Empties the message between two failures with the same text; otherwise the second
        // comparison would pass on what the first one left.
        rig.cloud->showMessage(QString());
        Json noCar = seatJson(otherRoom, car(QStringLiteral("Ferrari")));
        noCar.erase("car");
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array({noCar}));
        finished(rig.joining().loadSeats());
        QCOMPARE(rig.cloud->message(), defaultText);
        QCOMPARE(rig.joining().mySeats().size(), 1);

        // A cancelled load is dropped without a word.
        rig.cloud->showMessage(QString());
        // Without a registered answer the load stays open, which leaves time to cancel it before
        // the 500 arrives.
        rig.transport.clearAnswers();
        auto cancel = std::make_shared<CancelToken>();
        auto load = rig.joining().loadSeats(cancel);
        cancel->cancel();
        rig.transport.last()->finish(500, "");
        finished(load);
        QCOMPARE(rig.cloud->message(), QString());
        // Still the one signal from the successful load: neither the two failures nor the
        // cancelled load touched the seats.
        QCOMPARE(changed.size(), 1);

        // Signing out empties the seats and the switch; a pending code stays for
        // the next account.
        rig.joining().setJoinCode(QStringLiteral("4711"));
        // The switch is turned on first, so that its reset by the sign-out can be observed.
        rig.transport.answerJson("PUT", "/v1/availability", Json {{"hidden", true}});
        finished(rig.joining().setHiddenFromHosts(true));
        rig.transport.answerJson("DELETE", "/v1/session", Json::object());
        finished(rig.cloud->logOut(false));
        QVERIFY(rig.joining().mySeats().isEmpty());
        QVERIFY(!rig.joining().hiddenFromHosts());
        QCOMPARE(rig.joining().joinCode(), QStringLiteral("4711"));
    }

    void joiningAgainReplacesSeat()
    {
        JoiningRig rig;
        // The room to be joined again stands second. After the join the Audi must stand there too,
        // which tells replacing in place from removing and appending.
        rig.transport.answerJson("GET", "/v1/rooms/mine",
                                 Json::array({seatJson(otherRoom, car(QStringLiteral("Ferrari"))),
                                              seatJson(room, car(QStringLiteral("Porsche")))}));
        finished(rig.joining().loadSeats());
        rig.joining().setJoinCode(token);

        const Car audi = car(QStringLiteral("Audi"));
        // The answer names the room in lower case. If the ids were compared without normalising,
        // the Porsche would stay and the Audi would be added as a third seat.
        rig.transport.answerJson("POST", "/v1/rooms/join", seatJson(room.toLower(), audi));
        const std::optional<MySeat> seat = finished(rig.joining().joinRoom(token, audi.id, 3));
        QVERIFY(seat);
        QCOMPARE(rig.transport.last()->json(),
                 (Json {{"code", token.toStdString()}, {"car", audi.id.toStdString()}, {"channel", 3}}));
        QCOMPARE(seatCars(rig.joining().mySeats()),
                 (QStringList {otherRoom + QStringLiteral("/Ferrari"), room + QStringLiteral("/Audi")}));
        // A successful join uses up the pending code; a refused one, further down, leaves it for
        // another try.
        QCOMPARE(rig.joining().joinCode(), std::nullopt);
        QCOMPARE(rig.cloud->message(), CloudJoining::seatSavedText);

        // A seat in a room not yet held is added.
        const QString third = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
        rig.transport.answerJson("POST", "/v1/rooms/join", seatJson(third, audi));
        QVERIFY(finished(rig.joining().joinRoom(QStringLiteral("4711"), audi.id, 4)));
        QCOMPARE(rig.joining().mySeats().size(), 3);

        // A refused join keeps the code and the seats and shows the service's text.
        rig.joining().setJoinCode(token);
        rig.transport.answer("POST", "/v1/rooms/join", 409, R"({"error":"no_such_code"})");
        // A refusal is returned as an empty optional and does not throw; the reason is on the
        // client's message.
        QCOMPARE(finished(rig.joining().joinRoom(token, audi.id, 5)), std::nullopt);
        QCOMPARE(rig.joining().joinCode(), token);
        QCOMPARE(rig.joining().mySeats().size(), 3);
        QCOMPARE(rig.cloud->message(), cloudErrorMessage(QStringLiteral("no_such_code")));
    }

    void leaveAndChangeCar()
    {
        JoiningRig rig;
        rig.transport.answerJson("GET", "/v1/rooms/mine",
                                 Json::array({seatJson(room, car(QStringLiteral("Porsche")))}));
        finished(rig.joining().loadSeats());

        // The seat is left even when the reload afterwards fails; that failure
        // shows.
        const QString leavePath = QStringLiteral("/v1/rooms/") + room + QStringLiteral("/leave");
        // Leaving takes two requests, the post and then a reload of the seats. The result reports
        // the post alone, so it is true here while the message comes from the failed reload.
        rig.transport.answerJson("POST", leavePath, Json::object());
        rig.transport.answer("GET", "/v1/rooms/mine", 500, "");
        QVERIFY(finished(rig.joining().leaveRoom(room)));
        QCOMPARE(rig.transport.callsTo("POST", leavePath).first()->json(), Json::object());
        // One load at the start of the test and one reload after leaving. The count remains 2
        // after the refused car change below, because that one stops at its post.
        QCOMPARE(rig.transport.callsTo("GET", "/v1/rooms/mine").size(), 2);
        QCOMPARE(rig.cloud->message(), defaultText);

        // A refused change shows its text and reloads nothing.
        rig.cloud->showMessage(QString());
        const QString carPath = QStringLiteral("/v1/rooms/") + room + QStringLiteral("/my-car");
        rig.transport.answerOffline("POST", carPath);
        QVERIFY(!finished(rig.joining().changeOwnCar(room, QStringLiteral("CAR-2"))));
        QCOMPARE(rig.cloud->message(), QStringLiteral("Es konnte keine Verbindung zum Server hergestellt werden."));
        QCOMPARE(rig.transport.callsTo("GET", "/v1/rooms/mine").size(), 2);

        rig.transport.answerJson("POST", carPath, Json::object());
        // The answer is an empty list, so the seat vanishes although just its car was to change.
        // The list held afterwards is what the service reports, not an edit made locally.
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        QVERIFY(finished(rig.joining().changeOwnCar(room, QStringLiteral("CAR-2"))));
        // The reload must be the last request: asked before the post, it would return the seat
        // with the old car.
        QCOMPARE(rig.transport.last()->path(), QStringLiteral("/v1/rooms/mine"));
        QCOMPARE(rig.transport.callsTo("POST", carPath).last()->json(), (Json {{"car", "CAR-2"}}));
        QVERIFY(rig.joining().mySeats().isEmpty());
    }

    void availability()
    {
        JoiningRig rig;
        rig.transport.answerJson("PUT", "/v1/availability", Json {{"hidden", true}});
        finished(rig.joining().setHiddenFromHosts(true));
        QCOMPARE(rig.transport.last()->json(), (Json {{"hidden", true}}));
        QVERIFY(rig.joining().hiddenFromHosts());

        // An answer without the member reads as not hidden.
        rig.transport.answerJson("GET", "/v1/availability", Json::object());
        finished(rig.joining().loadAvailability());
        QVERIFY(!rig.joining().hiddenFromHosts());

        // Loading fails silently; setting shows the failure and keeps the flag.
        rig.transport.answer("GET", "/v1/availability", 500, "");
        rig.transport.answer("PUT", "/v1/availability", 500, "");
        finished(rig.joining().loadAvailability());
        QCOMPARE(rig.cloud->message(), QString());
        finished(rig.joining().setHiddenFromHosts(true));
        QCOMPARE(rig.cloud->message(), defaultText);
        // The request asked for true but failed, so the flag keeps the last value known from the
        // service.
        QVERIFY(!rig.joining().hiddenFromHosts());
    }

    void lookupsFailQuietly()
    {
        JoiningRig rig;
        rig.transport.answerJson("GET", "/v1/rooms/suggested",
                                 Json::array({{{"id", room.toStdString()}, {"invitation", token.toStdString()}}}));
        QCOMPARE(finished(rig.joining().raceInvitations()).size(), 1);
        // The choices hold the channels still offered and, if the user already has a seat in that
        // room, the seat itself.
        rig.transport.answerJson(
            "POST", "/v1/rooms/channels",
            Json {{"channels", Json::array({1, 3})}, {"existing", seatJson(room, car(QStringLiteral("Audi")))}});
        const JoinChoices choices = finished(rig.joining().joinChoices(token));
        QCOMPARE(rig.transport.last()->json(), (Json {{"code", token.toStdString()}}));
        QCOMPARE(choices.channels.size(), 2);
        QVERIFY(choices.existing);

        rig.transport.answer("GET", "/v1/rooms/suggested", 500, "");
        // A 200 with text in place of the channel list counts as a failure too. The caller gets
        // empty choices, as with a failed request, and no message is shown.
        rig.transport.answerJson("POST", "/v1/rooms/channels", Json {{"channels", "1"}});
        QVERIFY(finished(rig.joining().raceInvitations()).isEmpty());
        const JoinChoices none = finished(rig.joining().joinChoices(token));
        QVERIFY(none.channels.isEmpty());
        QVERIFY(!none.existing);
        QCOMPARE(rig.cloud->message(), QString());
    }

    void guestCalls()
    {
        JoiningRig rig;
        const QString livePath = QStringLiteral("/v1/rooms/") + room + QStringLiteral("/live");
        // The following room is sent in lower case and expected in upper case. The answer has no
        // board, which is allowed and leaves that member empty.
        rig.transport.answerJson("GET", livePath, Json {{"nextRoom", otherRoom.toLower().toStdString()}});
        const auto moved = finished(rig.joining().liveRoom(room, nullptr));
        QCOMPARE(moved.nextRoom, otherRoom);
        QVERIFY(!moved.board);
        // A room id that is not a UUID makes the whole answer unreadable. Unlike the lookups
        // above, this call throws, so the caller has to handle it.
        rig.transport.answerJson("GET", livePath, Json {{"nextRoom", "room-2"}});
        QVERIFY_THROWS_EXCEPTION(JsonFormatError, finished(rig.joining().liveRoom(room, nullptr)));

        // Stop and resume: the pause token goes only with a resume.
        const QString alarms = QStringLiteral("/v1/rooms/") + room + QStringLiteral("/alarms");
        const QString resume = QStringLiteral("/v1/rooms/") + room + QStringLiteral("/resume");
        // The path depends on the pause token: without one the command goes to /alarms, with one
        // to /resume. An empty answer object is read as not accepted, without an error.
        rig.transport.answerJson("POST", alarms, Json::object());
        QVERIFY(!finished(rig.joining().relayCommand(QStringLiteral("REQ-1"), room, std::nullopt)));
        QCOMPARE(rig.transport.last()->json(), (Json {{"id", "REQ-1"}}));
        rig.transport.answerJson("POST", resume, Json {{"accepted", true}});
        QVERIFY(finished(rig.joining().relayCommand(QStringLiteral("REQ-2"), room, QStringLiteral("PAUSE-1"))));
        QCOMPARE(rig.transport.last()->json(), (Json {{"id", "REQ-2"}, {"pause", "PAUSE-1"}}));
        rig.transport.answerJson("POST", alarms, Json {{"accepted", "yes"}});
        // A relayed stop or resume is strict about the type: "accepted" as text throws. The race
        // control below reads the same answer as a plain false.
        QVERIFY_THROWS_EXCEPTION(CloudError, finished(rig.joining().relayCommand("REQ-3", room, std::nullopt)));

        // A control counts only when the answer says exactly true.
        const QString control = QStringLiteral("/v1/rooms/") + room + QStringLiteral("/control");
        rig.transport.answerJson("POST", control, Json {{"accepted", "yes"}});
        QVERIFY(!finished(rig.joining().relayRaceControl("REQ-4", room, DriverControl::resetFalseStart)));
        // The action travels as its name in text, so renaming it on one side would break the
        // exchange with the service.
        QCOMPARE(rig.transport.last()->json(), (Json {{"id", "REQ-4"}, {"action", "resetFalseStart"}}));
        rig.transport.answerJson("POST", control, Json {{"accepted", true}});
        QVERIFY(finished(rig.joining().relayRaceControl("REQ-5", room, DriverControl::rematch)));
    }
};

// The rows of acceptRoomInvite_data run one after another, each with a rig of its own, because the
// test slot is called anew per row.
QTEST_GUILESS_MAIN(TstCloudJoining)
#include "tst_cloud_joining.moc"
