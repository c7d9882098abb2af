// The room join view on the fake cloud rig: the remembered car and controller, the
// controller fixed up by every poll, the chosen car leaving the garage, an own seat that
// opens the race, the join with its refusal and its single run, the task started by a
// sign-in, the view deleted from inside the client's notification, the two small pickers
// and the view's pictures.
#include "services/cloud/cloud_joining.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/qml_plugins.h"
#include "ui/room_screens/room_join_screen_model.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <chrono>
#include <memory>

// Drives the join view model against a fake transport and timers that move when a test advances
// them, so answers, failures and waits come in an order the test sets. The model tests build a
// Join, register canned answers for the GET requests, let the event loop run so that the deferred
// task starts, and then finish the open poll by hand. Canned answers have to be registered before
// the step that sends the request. The QML tests at the end load components from the resources
// instead, and the last one feeds a whole window from its own rig and compares it with reference
// pictures.
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

const QString code = QStringLiteral("48213");
// The id that seatJson() gives the seat's room. The guest store has to report it once a seat is
// followed, so it must differ from the join code, which names the same room in the requests.
const QString room = QStringLiteral("0B5E7A52-6F3B-4B8B-9F1E-3C2D8A7E4F10");
// The car ids are in upper case and contain letters, so carB.toLower() really is a different text
// in the row that looks up a remembered car in lower case.
const QString carA = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
const QString carB = QStringLiteral("B2B2B2B2-0000-4000-8000-000000000002");
const QString carC = QStringLiteral("C3C3C3C3-0000-4000-8000-000000000003");
const QString ownerId = QStringLiteral("D4D4D4D4-0000-4000-8000-000000000004");

const QString garagePath = QStringLiteral("/v1/garage");
const QString defaultsPath = QStringLiteral("/v1/me/race-defaults");
// Asked with POST again and again, so the number of calls to this path is the number of polls.
const QString choicesPath = QStringLiteral("/v1/rooms/channels");
const QString joinPath = QStringLiteral("/v1/rooms/join");

// A small JPEG in two colours, as a car photo arrives from the service.
QByteArray photoBytes()
{
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(0x2A, 0x6C, 0xC8));
    QPainter painter(&image);
    painter.fillRect(0, 60, 160, 40, QColor(0x20, 0x24, 0x2C));
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // JPEG does not keep exact pixels, so the tests compare encoded bytes. carOptionsAndSteps()
    // calls this function a second time for its expected value, which relies on the same drawing
    // and quality giving the same bytes.
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// The three cars differ in what they lack: car A has everything including a photo, car B has no
// photo, and any other id gives a car with a title but an empty number and scale.
Car garageCar(const QString& id)
{
    if (id == carA)
        return Car(QStringLiteral("Porsche 911 GT3 RSR"), QStringLiteral("30912"), QStringLiteral("1:32"), carA,
                   photoBytes());
    if (id == carB)
        return Car(QStringLiteral("Ferrari 488 GTE"), QStringLiteral("20030"), QStringLiteral("1:24"), carB);
    return Car(QStringLiteral("Eigenbau"), QString(), QString(), id);
}

// The garage with the cars of those ids; the second one shared by Ben.
Json garageJson(const QStringList& ids)
{
    Json list = Json::array();
    for (const QString& id : ids) {
        Json vehicle {{"car", garageCar(id).toJson()}};
        // Checked before the push, so the size is 1 exactly while the second id is handled. For
        // {carA, carB} that is car B, for {carB, carC} it is car C, and a garage with one car has
        // no shared vehicle.
        if (list.size() == 1) {
            vehicle["sharedBy"] = ownerId.toStdString();
            vehicle["ownerAlias"] = "Ben";
        }
        list.push_back(vehicle);
    }
    return list;
}

// An empty car or a channel of 0 leaves its key out, which is how "nothing remembered" is told:
// defaultsJson(QString(), 3) gives an object with just the channel 3.
Json defaultsJson(const QString& car, int channel)
{
    // Started as an object, so that with nothing remembered the body is an empty object and not
    // null.
    Json json = Json::object();
    if (!car.isEmpty())
        json["car"] = car.toStdString();
    if (channel > 0)
        json["channel"] = channel;
    return json;
}

// The same seat serves twice: as the whole answer to a join, and under the key "existing" in the
// answer to a poll.
Json seatJson(const QString& car)
{
    return Json {{"id", room.toStdString()},
                 {"name", "Abendrennen"},
                 {"channel", 2},
                 {"car", garageCar(car).toJson()},
                 {"phase", "staging"}};
}

Json choicesJson(const QList<int>& channels)
{
    // Started as an array, so that no free controllers gives an empty list and not null.
    Json list = Json::array();
    for (const int channel : channels)
        list.push_back(channel);
    return Json {{"channels", list}};
}

// A signed-in client (unless told otherwise), the guest store and the view model for the
// code, with the join code pending as the guest page would have it.
struct Join {
    // Declared first and therefore destroyed last, because the guest store is built on this rig's
    // clock and timers and the model is given its cloud.
    CloudRig rig;
    GuestStore guest {rig.clock, rig.timers};
    // The destructor deletes the model, but a test may do so earlier. The QPointer then turns
    // null, and deleting null does nothing.
    QPointer<RoomJoinScreenModel> model = new RoomJoinScreenModel;

    explicit Join(bool signedIn = true)
    {
        if (signedIn)
            rig.signIn();
        // The code is set in two places: here as the pending code, which the tests expect to be
        // cleared once a seat is found, and below in the model, which sends it with its requests.
        rig.cloud->joining().setJoinCode(code);
        model->setCloud(rig.cloud.get());
        model->setGuest(&guest);
        model->setCode(code);
    }
    // The view was built: the task starts after the current event.
    void show()
    {
        // No QML engine creates the model here, so the call an engine would make after setting the
        // properties is made by hand. The task is deferred, hence the turn of the event loop
        // before anything is checked.
        model->componentComplete();
        QCoreApplication::processEvents();
    }
    // Shown with the garage and the defaults answered; the poll stays open.
    void shown(const Json& garage, const Json& defaults = Json::object())
    {
        // Both answers must be in place before show(), since the loads start in there. No answer
        // is registered for the poll, which is why lastPoll() can finish or fail it later.
        rig.transport.answerJson("GET", garagePath, garage);
        rig.transport.answerJson("GET", defaultsPath, defaults);
        show();
    }
    // Counts the polls sent so far, whether answered or still open.
    qsizetype polls() const { return rig.transport.callsTo("POST", choicesPath).size(); }
    // Needs at least one poll to have been sent, so the view must have been shown while signed in.
    std::shared_ptr<FakeHttpCall> lastPoll() const { return rig.transport.callsTo("POST", choicesPath).last(); }
    // The controller step with car A chosen and the free controllers answered.
    void onChannelStep(const QList<int>& channels)
    {
        // With a single vehicle and nothing remembered the model chooses car A itself, so
        // proceed() has the car it needs. The controller becomes the first one in the list: {1, 2}
        // leaves 1 chosen until a test picks another.
        shown(garageJson({carA}));
        lastPoll()->finishJson(choicesJson(channels));
        model->proceed();
        QCOMPARE(model->state(), RoomJoinScreenModel::State::ChannelStep);
    }

    // The model was given the addresses of this object's cloud and guest store, so a copy would
    // share a model that works on the original's members.
    Join(const Join&) = delete;
    Join& operator=(const Join&) = delete;
    // Nothing stays waiting on the rig: the view goes, the store stops following, open
    // calls fail and the sleeps run out.
    ~Join()
    {
        // The model goes first, so that the failures and timer steps below no longer reach it.
        delete model.data();
        guest.leave();
        // The size is read again on each pass and the call is looked up by index, so the loop
        // holds no iterator that a call added in the meantime could invalidate.
        for (int index = 0; index < rig.transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
            rig.transport.calls().at(index)->failTransport();
        // One step for each of the two polling loops, the view's and the guest store's, so that a
        // sleep begun by either comes to its end.
        rig.timers.advance(RoomJoinScreenModel::pollInterval);
        rig.timers.advance(GuestStore::pollInterval);
    }
};

} // namespace

// Qt Test runs the private slots as tests, and a slot with a matching _data function once per row.
// Each run builds its own fixture or engine, so no state passes from one to the next.
class RoomJoinTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the tests and fixes the default locale, so that the machine's own settings
    // do not play into the German texts expected below.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // The last two columns are the expected choice. A remembered car wins if the garage has it;
    // otherwise a lone vehicle is chosen, and with two or none the choice stays empty. The
    // remembered controller is taken over whatever happens to the car.
    void defaultsPreselect_data()
    {
        QTest::addColumn<QStringList>("garage");
        QTest::addColumn<QString>("rememberedCar");
        QTest::addColumn<int>("rememberedChannel");
        QTest::addColumn<bool>("defaultsFail");
        QTest::addColumn<QString>("car");
        QTest::addColumn<int>("channel");
        const QStringList two {carA, carB};
        QTest::newRow("remembered car in the garage") << two << carB << 3 << false << carB << 3;
        // Ids are matched without regard to case, and the choice carries the garage's spelling:
        // the lower-case id comes back as carB.
        QTest::newRow("remembered car in lower case") << two << carB.toLower() << 0 << false << carB << 0;
        QTest::newRow("remembered car gone, two vehicles") << two << carC << 2 << false << QString() << 2;
        QTest::newRow("remembered car gone, one vehicle") << QStringList {carA} << carC << 0 << false << carA << 0;
        QTest::newRow("nothing remembered, one vehicle") << QStringList {carA} << QString() << 0 << false << carA << 0;
        QTest::newRow("nothing remembered, two vehicles") << two << QString() << 4 << false << QString() << 4;
        // The remembered values of this row are never sent, because the request is answered with
        // an error. What remains is the rule for a lone vehicle, giving car A and no controller.
        QTest::newRow("defaults fail") << QStringList {carA} << carB << 3 << true << carA << 0;
        // Without a car the remembered controller 1 is still taken over and the poll still starts.
        QTest::newRow("empty garage") << QStringList() << carB << 1 << false << QString() << 1;
    }
    void defaultsPreselect()
    {
        QFETCH(QStringList, garage);
        QFETCH(QString, rememberedCar);
        QFETCH(int, rememberedChannel);
        QFETCH(bool, defaultsFail);
        QFETCH(QString, car);
        QFETCH(int, channel);
        Join join;
        if (defaultsFail)
            join.rig.transport.answer("GET", defaultsPath, 500, R"({"error":"server_error"})");
        else
            join.rig.transport.answerJson("GET", defaultsPath, defaultsJson(rememberedCar, rememberedChannel));
        join.rig.transport.answerJson("GET", garagePath, garageJson(garage));
        join.show();
        QCOMPARE(join.model->carIdText(), car);
        // No poll has been answered yet, so this is the remembered controller as it came, before
        // any fixing up.
        QCOMPARE(join.model->chosenChannel(), channel);
        QCOMPARE(join.model->canContinue(), !car.isEmpty());
        QCOMPARE(join.model->state(),
                 garage.isEmpty() ? RoomJoinScreenModel::State::NoCar : RoomJoinScreenModel::State::CarStep);
        // Then the poll for the code.
        QCOMPARE(join.polls(), 1);
        // The whole body is compared, so the poll must carry the code and nothing about the car or
        // controller.
        QCOMPARE(join.lastPoll()->json(), (Json {{"code", code.toStdString()}}));
    }

    void carOptionsAndSteps()
    {
        Join join;
        join.shown(garageJson({carA, carB}));
        QCOMPARE(join.model->stepTitle(), QStringLiteral("Auto wählen"));
        QCOMPARE(join.model->stepSubtitle(), QStringLiteral("Wähle das Fahrzeug aus deiner Garage."));
        QCOMPARE(join.model->stepSymbol(), QStringLiteral("car.side.fill"));
        QCOMPARE(join.model->step(), 1);
        const QVariantList options = join.model->carOptions();
        // Two cars and, in front of them, the entry with an empty value that stands for no choice.
        QCOMPARE(options.size(), 3);
        QCOMPARE(options[0].toMap().value("title"), QStringLiteral("Bitte auswählen"));
        QCOMPARE(options[0].toMap().value("value"), QString());
        QCOMPARE(options[1].toMap().value("value"), carA);
        QCOMPARE(options[1].toMap().value("subtitle"), QStringLiteral("1:32 · 30912"));
        QCOMPARE(options[1].toMap().value("thumbnail").toMap().value("photo").toByteArray(), photoBytes());
        // This is the second vehicle, which garageJson() marks as shared, so the owner's alias
        // follows the scale and the number.
        QCOMPARE(options[2].toMap().value("subtitle"), QStringLiteral("1:24 · 20030 · Von Ben"));
        QVERIFY(!options[2].toMap().value("thumbnail").toMap().value("photo").isValid());

        // "Weiter" needs a car.
        join.model->proceed();
        // With two vehicles and nothing remembered no car was preselected, so proceed() must leave
        // the step as it is.
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::CarStep);
        join.model->chooseCar(carB);
        join.model->proceed();
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::ChannelStep);
        QCOMPARE(join.model->stepTitle(), QStringLiteral("Regler wählen"));
        QCOMPARE(join.model->stepSubtitle(), QStringLiteral("Wähle die Nummer deines Reglers an der Bahn."));
        QCOMPARE(join.model->stepSymbol(), QStringLiteral("switch.2"));
        QCOMPARE(join.model->step(), 2);
        QVERIFY(join.model->carRowShown());
        QCOMPARE(join.model->carTitle(), QStringLiteral("Ferrari 488 GTE"));
        // The row on the controller step is shorter than the picker's entry for the same car: the
        // scale alone, without number and owner.
        QCOMPARE(join.model->carSubtitle(), QStringLiteral("1:24"));
        QVERIFY(!join.model->carPhoto().isValid());
        join.model->back();
        // An invalid QVariant counts as no choice and clears car B again, which also blocks the
        // way forward.
        join.model->chooseCar(QVariant());
        QVERIFY(!join.model->chosenCar());
        QVERIFY(!join.model->canContinue());
    }

    // Every answer fixes the controller up to one that is free, or to none.
    void channelFixUp_data()
    {
        QTest::addColumn<int>("remembered");
        QTest::addColumn<QList<int>>("free");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("joinEnabled");
        QTest::newRow("remembered and free") << 3 << QList<int> {1, 3, 5} << 3 << true;
        // Controller 3 is not in the answer, so the first one listed takes its place. That is 4,
        // although 2 is the smaller number: the order of the answer decides.
        QTest::newRow("remembered but taken") << 3 << QList<int> {4, 2} << 4 << true;
        QTest::newRow("nothing remembered") << 0 << QList<int> {2, 6} << 2 << true;
        QTest::newRow("none free") << 3 << QList<int>() << 0 << false;
    }
    void channelFixUp()
    {
        QFETCH(int, remembered);
        QFETCH(QList<int>, free);
        QFETCH(int, channel);
        QFETCH(bool, joinEnabled);
        Join join;
        // The lone vehicle is chosen by itself, so whether joining is enabled depends on the
        // controllers alone.
        join.shown(garageJson({carA}), defaultsJson(QString(), remembered));
        // Until the first answer arrives the remembered number stands unchecked.
        QCOMPARE(join.model->chosenChannel(), remembered);
        join.lastPoll()->finishJson(choicesJson(free));
        join.model->proceed();
        QCOMPARE(join.model->chosenChannel(), channel);
        QCOMPARE(join.model->channelsShown(), !free.isEmpty());
        QCOMPARE(join.model->joinEnabled(), joinEnabled);
        QVariantList shown;
        for (const int number : free)
            shown.append(number);
        // The list keeps the order of the answer, unsorted.
        QCOMPARE(join.model->channelList(), shown);
    }

    // One request at a time, a second after the last answer; a failed poll empties the
    // controllers until the next one answers.
    void pollsOnceASecond()
    {
        Join join;
        join.onChannelStep({1, 2});
        join.model->chooseChannel(2);
        QCOMPARE(join.polls(), 1);
        // The first poll is already answered, so the wait is running. 999 ms must not be enough,
        // and the one that follows makes the full second.
        join.rig.timers.advance(999ms);
        QCOMPARE(join.polls(), 1);
        join.rig.timers.advance(1ms);
        QCOMPARE(join.polls(), 2);
        // The second poll is still open, so even five seconds send no third one.
        join.rig.timers.advance(5s);
        QCOMPARE(join.polls(), 2);

        join.lastPoll()->failTransport();
        QVERIFY(!join.model->channelsShown());
        // The failure drops the controller 2 chosen by hand. The answer {3} further down then
        // picks 3, as if nothing had been chosen before.
        QCOMPARE(join.model->chosenChannel(), 0);
        QVERIFY(!join.model->joinEnabled());
        join.rig.timers.advance(1s);
        QCOMPARE(join.polls(), 3);
        join.lastPoll()->finishJson(choicesJson({3}));
        QCOMPARE(join.model->chosenChannel(), 3);
        QVERIFY(join.model->joinEnabled());
    }

    // The chosen car leaves the garage: no car row, no join; "Zurück" leads to the picker.
    void chosenCarLeavesTheGarage()
    {
        Join join;
        join.onChannelStep({1, 2});
        QVERIFY(join.model->carRowShown());
        QVERIFY(join.model->joinEnabled());
        QSignalSpy changes(join.model.data(), &RoomJoinScreenModel::stateChanged);

        // Replaces the garage for the next load. Car A, chosen on the way to this step, is no
        // longer in it.
        join.rig.transport.answerJson("GET", garagePath, garageJson({carB, carC}));
        join.model->reloadGarage();
        QVERIFY(!changes.isEmpty());
        // The model does not change the step by itself when the car is gone; it withdraws the car
        // row and the join and leaves the way back open.
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::ChannelStep);
        QVERIFY(!join.model->carRowShown());
        QCOMPARE(join.model->carTitle(), QString());
        QVERIFY(!join.model->joinEnabled());
        QVERIFY(join.model->backEnabled());
        join.model->back();
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::CarStep);

        // An empty garage shows its own state.
        join.rig.transport.answerJson("GET", garagePath, Json::array());
        join.model->reloadGarage();
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::NoCar);
    }

    // An own seat in the room: the code is used up, the guest store follows the room and
    // the poll ends.
    void anExistingSeatOpensTheRace()
    {
        Join join;
        join.shown(garageJson({carA}));
        // The code is still pending before the answer, so its absence below is the work of the
        // seat.
        QCOMPARE(join.rig.cloud->joining().joinCode(), std::optional(code));
        Json answer = choicesJson({1});
        // The seat comes along with a free controller 1 and takes precedence over choosing one.
        answer["existing"] = seatJson(carA);
        join.lastPoll()->finishJson(answer);
        QCOMPARE(join.rig.cloud->joining().joinCode(), std::nullopt);
        QCOMPARE(join.guest.roomCode(), std::optional(room));
        QVERIFY(join.guest.waiting());
        // Time enough for three more polls, had the polling gone on.
        join.rig.timers.advance(3s);
        QCOMPARE(join.polls(), 1);
    }

    void theJoinRunsOnceAndFollowsTheSeat()
    {
        Join join;
        join.onChannelStep({1, 2});
        join.model->chooseChannel(2);
        join.model->join();
        QVERIFY(join.model->joining());
        QCOMPARE(join.model->joinText(), QStringLiteral("Wird verbunden …"));
        QVERIFY(!join.model->joinEnabled());
        QVERIFY(!join.model->backEnabled());
        // Going back and joining again are also called directly, past the disabled buttons: the
        // model itself has to ignore both while a join is open.
        join.model->back();
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::ChannelStep);
        join.model->join();
        const auto calls = join.rig.transport.callsTo("POST", joinPath);
        QCOMPARE(calls.size(), 1);
        // Controller 2 was chosen by hand, while the fix-up alone would have left 1, so the body
        // shows that the choice is sent.
        QCOMPARE(calls.first()->json(),
                 (Json {{"code", code.toStdString()}, {"car", carA.toStdString()}, {"channel", 2}}));

        calls.first()->finishJson(seatJson(carA));
        QVERIFY(!join.model->joining());
        QCOMPARE(join.model->joinText(), QStringLiteral("Beitreten"));
        QCOMPARE(join.guest.roomCode(), std::optional(room));
        QCOMPARE(join.rig.cloud->joining().joinCode(), std::nullopt);
        QCOMPARE(join.model->message(), QStringLiteral("Startplatz gespeichert."));
    }

    // A refused join stays on the controller step with the service's text.
    void aRefusedJoinShowsTheMessage()
    {
        Join join;
        join.onChannelStep({1, 2});
        // Registered before join(), so the refusal is already there when join() returns and the
        // checks can follow without finishing a call by hand.
        join.rig.transport.answer("POST", joinPath, 409,
                                  R"({"error":"seat_taken","message":"Der Regler ist belegt."})");
        QSignalSpy messages(join.model.data(), &RoomJoinScreenModel::messageChanged);
        join.model->join();
        QVERIFY(!join.model->joining());
        // The refusal uses nothing up: the car, the controller and the pending code remain, so the
        // user can try again.
        QVERIFY(join.model->joinEnabled());
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::ChannelStep);
        QVERIFY(!messages.isEmpty());
        QCOMPARE(join.model->message(), join.rig.cloud->message());
        QVERIFY(!join.model->message().isEmpty());
        QCOMPARE(join.guest.roomCode(), std::nullopt);
        QCOMPARE(join.rig.cloud->joining().joinCode(), std::optional(code));
    }

    // Signing in inside the view starts the loads and the poll without reopening it.
    void aSignInStartsTheTask()
    {
        Join join(false);
        // Both answers lie ready from the start, so the count of 0 below shows that the model does
        // not ask while signed out.
        join.rig.transport.answerJson("GET", garagePath, garageJson({carA}));
        join.rig.transport.answerJson("GET", defaultsPath, defaultsJson(QString(), 0));
        join.show();
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::SignedOut);
        QCOMPARE(join.rig.transport.callsTo("GET", garagePath).size(), 0);
        join.rig.timers.advance(2s);
        QCOMPARE(join.polls(), 0);

        join.rig.signIn();
        // The sign-in also starts the task deferred, so the event loop has to turn before the
        // requests can be counted.
        QCoreApplication::processEvents();
        QCOMPARE(join.rig.transport.callsTo("GET", garagePath).size(), 1);
        QCOMPARE(join.model->state(), RoomJoinScreenModel::State::CarStep);
        QCOMPARE(join.model->carIdText(), carA);
        QCOMPARE(join.polls(), 1);
    }

    // The guest page drops the view when the join code changes; even a view deleted from
    // inside that notification leaves nothing dangling, and the own seat is still followed.
    void deletedInsideTheNotification_data()
    {
        // The join code is used up in two ways, by a seat reported in a poll and by a successful
        // join, and each emits the notification from a different place in the model's work.
        QTest::addColumn<bool>("existing");
        QTest::newRow("existing seat") << true;
        QTest::newRow("join") << false;
    }
    void deletedInsideTheNotification()
    {
        QFETCH(bool, existing);
        Join join;
        join.onChannelStep({1, 2});
        int deletions = 0;
        // The model is the connection's context, so deleting it ends the connection as well.
        // Notifications with the code still set are passed over, and the count goes up before the
        // delete so that exactly one deletion can be checked.
        QObject::connect(&join.rig.cloud->joining(), &CloudJoining::changed, join.model.data(), [&] {
            if (!join.rig.cloud->joining().joinCode()) {
                ++deletions;
                delete join.model.data();
            }
        });
        if (existing) {
            // The first poll was answered on the way to the controller step, so a second one is
            // needed to carry the seat. This explains the 2 polls expected at the end, against 1
            // for the join.
            join.rig.timers.advance(RoomJoinScreenModel::pollInterval);
            Json answer = choicesJson({1});
            answer["existing"] = seatJson(carA);
            join.lastPoll()->finishJson(answer);
            QCOMPARE(join.guest.roomCode(), std::optional(room));
        } else {
            join.model->join();
            join.rig.transport.callsTo("POST", joinPath).first()->finishJson(seatJson(carA));
        }
        QCOMPARE(deletions, 1);
        QVERIFY(join.model.isNull());
        // A polling loop that outlived the model would send further requests in these three
        // seconds.
        join.rig.timers.advance(3s);
        QCOMPARE(join.polls(), existing ? 2 : 1);
    }

    void channelPicker()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Korvelin.RoomScreens\nChannelPicker { channels: [4, 2]; selected: 2 }", QUrl());
        // create() hands the object to the caller. It is declared after the engine and so goes
        // before it.
        std::unique_ptr<QObject> picker(component.create());
        QVERIFY2(picker, qPrintable(component.errorString()));
        QCOMPARE(picker->property("title").toString(), QStringLiteral("Reglernummer"));
        QCOMPARE(picker->property("borderless").toBool(), false);
        const QVariantList options = picker->property("options").toList();
        // The entries keep the given order, 4 before 2, even though 2 is the selected one.
        QCOMPARE(options.size(), 2);
        QCOMPARE(options[0].toMap().value("title"), QStringLiteral("Regler 4"));
        QCOMPARE(options[0].toMap().value("value").toInt(), 4);
        QCOMPARE(options[1].toMap().value("symbol"), QStringLiteral("switch.2"));
        QCOMPARE(picker->property("shownText").toString(), QStringLiteral("Regler 2"));
        // The picker is a QML type without a C++ class here, so its signal is named by its text
        // signature and not by a member pointer.
        QSignalSpy chosen(picker.get(), SIGNAL(changed(int)));
        // Stands in for the user's choice: the value goes in as a QVariant, and changed() must
        // pass it on once as an int.
        QVERIFY(QMetaObject::invokeMethod(picker.get(), "activated", Q_ARG(QVariant, QVariant(4))));
        QCOMPARE(chosen.size(), 1);
        QCOMPARE(chosen.first().first().toInt(), 4);
    }

    void labelIconSizes_data()
    {
        QTest::addColumn<QByteArray>("style");
        QTest::addColumn<double>("size");
        QTest::addColumn<int>("weight");
        QTest::newRow("no style") << QByteArray() << 15.0 << 400;
        QTest::newRow("footnote") << QByteArray("style: TS.sf(TS.Footnote, { weight: 600 })") << 12.0 << 600;
    }
    void labelIconSizes()
    {
        QFETCH(QByteArray, style);
        QFETCH(double, size);
        QFETCH(int, weight);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The style is put into the source as text. The empty row leaves the property unset, so 15
        // and 400 are the icon's own defaults.
        component.setData("import Korvelin.Theme\nimport Korvelin.RoomScreens\nSLabelIcon { symbol: \"switch.2\"; "
                              + style + " }",
                          QUrl());
        std::unique_ptr<QObject> icon(component.create());
        QVERIFY2(icon, qPrintable(component.errorString()));
        QCOMPARE(icon->property("size").toDouble(), size);
        QCOMPARE(icon->property("weight").toInt(), weight);
        QCOMPARE(icon->property("name").toString(), QStringLiteral("switch.2"));
    }

    // The view in its states: the car step, the controller step with free controllers and
    // without, the empty garage and signed out.
    void pictures_data()
    {
        QTest::addColumn<QString>("shown");
        QTest::newRow("car-step") << QStringLiteral("car-step");
        QTest::newRow("channel-step") << QStringLiteral("channel-step");
        QTest::newRow("no-channel") << QStringLiteral("no-channel");
        QTest::newRow("empty-garage") << QStringLiteral("empty-garage");
        QTest::newRow("signed-out") << QStringLiteral("signed-out");
    }
    void pictures()
    {
        QFETCH(QString, shown);
        // Join is not used here, because the QML screen creates and completes its own model.
        CloudRig rig;
        if (shown != QStringLiteral("signed-out"))
            rig.signIn();
        GuestStore guest(rig.clock, rig.timers);
        rig.transport.answerJson("GET", garagePath,
                                 shown == QStringLiteral("empty-garage") ? Json::array() : garageJson({carA, carB}));
        // Car A is remembered, so it is preselected despite the two vehicles, and controller 3 is
        // among the free ones in the pictures that have any.
        rig.transport.answerJson("GET", defaultsPath, defaultsJson(carA, 3));
        // The poll has a registered answer this time, so the controllers are known without a call
        // being finished by hand.
        rig.transport.answerJson("POST", choicesPath,
                                 choicesJson(shown == QStringLiteral("no-channel") ? QList<int>() : QList<int> {1, 3}));

        {
            // The block makes the view and its model go before the guest store and the rig they
            // were given.
            QQuickView view;
            view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
            view.setColor(QColor(0x0F, 0x14, 0x1A));
            // Must come before setSource(), which creates the root object with these values.
            view.setInitialProperties({
                {QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())},
                {QStringLiteral("guest"), QVariant::fromValue(&guest)},
                {QStringLiteral("code"), code},
            });
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.resize(420, 400);
            view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/RoomScreens/RoomJoinScreen.qml")));
            QCOMPARE(view.status(), QQuickView::Ready);
            // The buttons' fades would stop half-way in a window that does not animate; set
            // before the task runs and changes them.
            view.engine()
                ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
                ->setProperty("reduced", true);
            // Lets the deferred task load the garage, the defaults and the controllers before the
            // model is looked at.
            QCoreApplication::processEvents();
            auto* model = view.rootObject()->findChild<RoomJoinScreenModel*>();
            QVERIFY(model);
            // Works because the remembered car is already chosen; without a car proceed() would
            // stay on the car step.
            if (shown == QStringLiteral("channel-step") || shown == QStringLiteral("no-channel"))
                model->proceed();
            // Makes sure the model is in the wanted state before a picture is taken: with {1, 3}
            // free joining is possible, with none it is not.
            if (shown == QStringLiteral("channel-step") || shown == QStringLiteral("no-channel"))
                QCOMPARE(model->joinEnabled(), shown == QStringLiteral("channel-step"));
            view.show();
            // A window that is not yet exposed may not have drawn anything to take a picture of.
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                         korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                         QStringLiteral("room-join-%1.png").arg(shown));
        }
        // With the view gone, the wait it may have begun after its answered poll runs out here,
        // before the rig is destroyed.
        rig.timers.advance(RoomJoinScreenModel::pollInterval);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so its generated
// meta-object code has to be included after it.
QTEST_MAIN(RoomJoinTest)
#include "tst_room_join.moc"
