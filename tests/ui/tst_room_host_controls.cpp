// The host's line-up editor on the fake cloud rig: the header and seat lines, the free
// controllers and their fix-up when the seats change, the debounced user search, the
// choice of a player, the guest driver's request (car or article number, the name as
// typed), one request per button press while it is in flight, answers for a closed view,
// and the pictures of the controls alone and in the invite sheet.
#include "platform/share.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_rooms.h"
#include "tests/support/build_paths.h"
#include "tests/support/cloud_rooms_test_access.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/qml_plugins.h"
#include "ui/room_screens/room_host_controls_model.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QtTest>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// Drives the host controls' model against a cloud client with a fake transport and fake timers, so
// a test decides when an answer arrives and when a pause ends. A HostedRoom built here is placed
// straight into the rooms service, settle() runs what that queued, and the test then operates the
// model, finds the recorded call by its path, reads the body and finishes it with JSON from the
// helpers. Room, garage and known drivers live in the rig, which has to outlive the model. The
// picture tests show the real QML on the same rig; its statically linked plugins are imported
// here.
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

using Channels = QList<std::int64_t>;

const QString roomId = QStringLiteral("0D5E7A10-9F3B-4C2D-8E1A-2B3C4D5E6F70");
const QString searchPath = QStringLiteral("/v1/drivers/search");
const QString garagePath = QStringLiteral("/v1/garage");
// The ids are written in upper case; resultOwningASeatHidden lowers one of them to show that the
// match ignores case.
const QString maraId = QStringLiteral("6A1C2E30-1111-4A5B-8C9D-000000000001");
const QString leoId = QStringLiteral("6A1C2E30-2222-4A5B-8C9D-000000000002");
const QString idaId = QStringLiteral("6A1C2E30-3333-4A5B-8C9D-000000000003");
const QString carA = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
const QString carB = QStringLiteral("B2B2B2B2-0000-4000-8000-000000000002");
// Stands for the garage's car in the guest tests, and in choosePlayer for a car that is not among
// the player's cars.
const QString carC = QStringLiteral("C3C3C3C3-0000-4000-8000-000000000003");
// The id of the car found by article number. It selects that car among the guest's options, but
// the request carries the article number instead.
const QString catalogueId = QStringLiteral("D4D4D4D4-0000-4000-8000-000000000004");

QString roomPath(const QString& tail)
{
    return QStringLiteral("/v1/rooms/%1/%2").arg(roomId, tail);
}

Car car(const QString& id, const QString& designation, const QString& article = QStringLiteral("30912"))
{
    return Car(designation, article, QStringLiteral("1:32"), id, QByteArray());
}

// The id depends on the controller alone, so channel 3 is 5EA70003-... in every room built here.
// Two rooms that share a controller therefore share that seat's id, which lets the lines be
// compared from one room to the next.
QString seatId(std::int64_t channel)
{
    return QStringLiteral("5EA7000%1-0000-4000-8000-000000000000").arg(channel);
}

QString ownerId(std::int64_t channel)
{
    return QStringLiteral("0A0E000%1-0000-4000-8000-000000000000").arg(channel);
}

// Without an owner the seat gets one derived from its controller, which differs from the ids of
// Mara, Leo and Ida. Pass an owner when a test needs a seat to belong to one of them.
RoomSeat seat(std::int64_t channel, const QString& alias, std::optional<Car> seatCar = std::nullopt,
              const QString& owner = QString())
{
    RoomSeat made;
    made.id = seatId(channel);
    made.owner = owner.isEmpty() ? ownerId(channel) : owner;
    made.channel = channel;
    made.car = std::move(seatCar);
    made.alias = alias;
    return made;
}

// Builds a room from controller numbers 1 to 6, in the order given; other numbers would reach
// outside the list of names.
HostedRoom roomWith(const Channels& channels, bool locked = false)
{
    HostedRoom room;
    room.id = roomId;
    room.invitation = QStringLiteral("Zq8pL2vX9mN4bR7tK1wY6cH3jF5dS0aE");
    room.shortCode = QStringLiteral("482913");
    room.locked = locked;
    const QStringList names {QStringLiteral("Mara"), QStringLiteral("Leo"), QStringLiteral("Ida"),
                             QStringLiteral("Tom"),  QStringLiteral("Eva"), QStringLiteral("Jan")};
    for (const std::int64_t channel : channels) {
        // The name goes with the controller and not with the position: {1, 4} gives Mara and Tom.
        const QString& name = names.at(static_cast<qsizetype>(channel - 1));
        // Odd controllers drive carA and even ones have no car, so {1, 2} already covers both
        // forms of a seat line.
        room.seats.append(
            seat(channel, name,
                 channel % 2 == 1 ? std::optional(car(carA, QStringLiteral("Porsche 911 RSR"))) : std::nullopt));
    }
    return room;
}

// Writes a room as the service's answer. A seat without a car has no car member at all, and the
// short code is left out.
Json roomJson(const HostedRoom& room)
{
    Json seats = Json::array();
    for (const RoomSeat& one : room.seats) {
        Json line {{"id", one.id.toStdString()},
                   {"owner", one.owner.toStdString()},
                   {"channel", one.channel},
                   {"alias", one.alias.toStdString()}};
        if (one.car)
            line["car"] = one.car->toJson();
        seats.push_back(std::move(line));
    }
    return Json {{"id", room.id.toStdString()},
                 {"invitation", room.invitation.toStdString()},
                 {"locked", room.locked},
                 {"seats", std::move(seats)}};
}

// The username is the alias in lower case, which is where the expected labels such as "@leo" and
// "Mara · @mara" come from.
RoomPlayer player(const QString& id, const QString& alias, const QList<Car>& cars,
                  std::optional<RaceDefaults> lastChoice = std::nullopt)
{
    RoomPlayer user;
    user.id = id;
    user.alias = alias;
    user.username = alias.toLower();
    user.cars = cars;
    user.lastChoice = std::move(lastChoice);
    return user;
}

// Writes the answer of the user search. The last choice is left out when the player has none, and
// inside it the car and the controller are left out separately, so a test can send one without the
// other.
Json playersJson(const QList<RoomPlayer>& players)
{
    Json list = Json::array();
    for (const RoomPlayer& user : players) {
        Json cars = Json::array();
        for (const Car& one : user.cars)
            cars.push_back(one.toJson());
        Json entry {{"id", user.id.toStdString()},
                    {"alias", user.alias.toStdString()},
                    {"username", user.username.toStdString()},
                    {"cars", std::move(cars)}};
        if (user.lastChoice) {
            Json last = Json::object();
            if (user.lastChoice->car)
                last["car"] = user.lastChoice->car->toStdString();
            if (user.lastChoice->channel)
                last["channel"] = *user.lastChoice->channel;
            entry["lastChoice"] = std::move(last);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

Json knownJson(const QList<std::pair<QString, QString>>& drivers)
{
    // Starting from an array makes an empty list of drivers come out as [].
    Json list = Json::array();
    // The controller is 1 for each driver; the tests here look at the ids and aliases.
    for (const auto& [id, alias] : drivers)
        list.push_back(Json {{"id", id.toStdString()}, {"alias", alias.toStdString()}, {"channel", 1}});
    return list;
}

// A member's text; empty when it is missing or null.
QString textOf(const Json& json, const char* key)
{
    const auto found = json.find(key);
    return found == json.end() || found->is_null() ? QString() : QString::fromStdString(found->get<std::string>());
}

// Reads one role from top to bottom as text, so a single comparison checks the number of rows,
// their order and their contents.
QStringList column(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

// Runs what a change queued: the keyed tasks start after the current event.
void settle()
{
    // Delivers the queued calls of all objects at once, without waiting and without touching other
    // kinds of events. Tests that check a state before and after this call rely on the difference:
    // the lines change with the room, the controllers' fix-up only here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// The signed-in client with its garage and the held room. Tests that must destroy the model early,
// or that let QML create it, use this directly instead of Controls.
struct Rig {
    CloudRig client;

    // The order matters: sign in, load the garage from its prepared answer, prepare the known
    // drivers, then hold the room. A model attached afterwards asks for the known drivers by
    // itself and has to find the answer ready.
    explicit Rig(const HostedRoom& room, const QList<GarageVehicle>& garage = {},
                 const QList<std::pair<QString, QString>>& known = {})
    {
        client.signIn();
        Json vehicles = Json::array();
        for (const GarageVehicle& vehicle : garage) {
            Json saved = vehicle.toJson();
            // Who shared a car only ever comes from the service.
            if (vehicle.sharedBy)
                saved["sharedBy"] = vehicle.sharedBy->toStdString();
            if (vehicle.ownerAlias)
                saved["ownerAlias"] = vehicle.ownerAlias->toStdString();
            vehicles.push_back(std::move(saved));
        }
        client.transport.answerJson("GET", garagePath, vehicles);
        finished(client.cloud->garage().loadGarage());
        client.transport.answerJson("GET", roomPath(QStringLiteral("known")), knownJson(known));
        hold(room);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    // No request and no pause is left waiting, so that no coroutine stays suspended for
    // good. By index: a failure can lead to further calls.
    ~Rig()
    {
        // Failing a call can start a pause, and the end of a pause can start another call, so both
        // are repeated until no timer is pending. A minute is far longer than the search pause of
        // 180 ms, and ten rounds keep a request that returns again and again from hanging the
        // test.
        for (int round = 0; round < 10; ++round) {
            for (int index = 0; index < client.transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
                client.transport.calls().at(index)->failTransport();
            if (client.timers.pendingCount() == 0)
                return;
            client.timers.advance(std::chrono::minutes(1));
        }
    }

    // Puts the room into the service without a request, as if an answer had just brought it. The
    // seat lines, the header and the free controllers follow at once; the fix-up of the chosen
    // controllers and the reload of the known drivers need settle() afterwards.
    void hold(const HostedRoom& room) { CloudRoomsTestAccess(client.cloud->rooms()).setRoom(room); }
    // Keeps the transport's order and includes calls that are already answered, so sizes count
    // from the start of the rig, first() is the oldest call and last() the newest.
    QList<std::shared_ptr<FakeHttpCall>> calls(const QString& path) const
    {
        QList<std::shared_ptr<FakeHttpCall>> found;
        for (const auto& call : client.transport.calls()) {
            if (call->path() == path)
                found.append(call);
        }
        return found;
    }
    QList<std::shared_ptr<FakeHttpCall>> searches() const { return calls(searchPath); }
};

// The order of the members is needed. The testers and the model are destroyed before the rig, so
// when the rig's destructor fails the open calls there is no model left to react, and the cloud
// the model points to is still alive while the model goes.
struct Controls {
    Rig rig;
    RoomHostControlsModel model;
    // The testers watch the rows and signals of the three lists during the whole test and report
    // an inconsistency, such as a row count that does not fit the announced change, as a failure
    // of the running test.
    QAbstractItemModelTester seatsTester {model.seatLines(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester knownTester {model.knownDriverButtons(),
                                          QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester resultsTester {model.resultButtons(),
                                            QAbstractItemModelTester::FailureReportingMode::QtTest};

    explicit Controls(const HostedRoom& room, const QList<GarageVehicle>& garage = {},
                      const QList<std::pair<QString, QString>>& known = {})
        : rig(room, garage, known)
    {
        // Attaching the cloud queues the first load of the known drivers; after settle() the
        // prepared answer is in and the buttons can be read.
        model.setCloud(rig.client.cloud.get());
        settle();
    }

    // The settle() starts the pause that belongs to the new text. Without it the test would
    // advance the clock before there is a timer to run out.
    void type(const QString& text)
    {
        model.setQuery(text);
        settle();
    }
    // The search answers with the players, 180 ms after the text.
    void found(const QString& text, const QList<RoomPlayer>& players)
    {
        type(text);
        rig.client.timers.advance(RoomHostControlsModel::searchPause);
        // Expects the first search of this rig, so this helper can be used once per Controls. A
        // failed check leaves only this helper; the test's following lines still run.
        QCOMPARE(rig.searches().size(), 1);
        rig.searches().last()->finishJson(playersJson(players));
    }
};

// A shared car needs both the owner and the alias. Owner 9 lies outside the controllers 1 to 6, so
// it matches no seat's owner.
GarageVehicle vehicle(const Car& own, std::optional<QString> sharedBy = std::nullopt)
{
    GarageVehicle made;
    made.car = own;
    if (sharedBy) {
        made.sharedBy = ownerId(9);
        made.ownerAlias = std::move(sharedBy);
    }
    return made;
}

// The view shown in a window, with its model found under it.
struct ShownView {
    QQuickView view;

    // The cloud and the width are initial properties and have to be set before the source, because
    // setting the source creates the root object.
    ShownView(Cloud* cloud, int width)
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setColor(QColor(0x0F, 0x14, 0x1A));
        view.setInitialProperties(
            {{QStringLiteral("cloud"), QVariant::fromValue(cloud)}, {QStringLiteral("width"), width}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/RoomScreens/RoomHostControls.qml")));
        // The buttons' fades and the groups' openings could be caught half-way on a busy machine.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
    }
    // Gives null when the QML has created no model. There must be a root object, so check the
    // view's status first.
    RoomHostControlsModel* model() const { return view.rootObject()->findChild<RoomHostControlsModel*>(); }
    // Opens the disclosure group whose header says the text.
    bool open(const QString& header)
    {
        // A group is recognised by what it offers, a shown property and a toggle() method,
        // together with a descendant whose text equals the header. Its QML type need not be known
        // here. False means that no group matched or that toggle could not be invoked; a group
        // that is already open is toggled as well.
        for (QQuickItem* item : view.rootObject()->findChildren<QQuickItem*>()) {
            if (item->property("shown").isValid() && item->metaObject()->indexOfMethod("toggle()") >= 0) {
                const auto labels = item->findChildren<QQuickItem*>();
                const bool named = std::any_of(labels.cbegin(), labels.cend(), [&](const QQuickItem* label) {
                    return label->property("text").toString() == header;
                });
                if (named)
                    return QMetaObject::invokeMethod(item, "toggle");
            }
        }
        return false;
    }
};

} // namespace

// Apart from the default locale the tests share nothing: each row builds its own rig, so calls,
// timers and rooms start afresh and rows can be run singly.
class RoomHostControlsTest : public QObject {
    Q_OBJECT
private slots:
    // Set before a model or view exists, since the default applies to locales created later.
    // Otherwise the machine's own locale would be used.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // The header counts the seats until the room is locked and then shows the confirmation
    // instead. Adding is offered up to five seats and goes away with the sixth, when no controller
    // is left.
    void headerAndLines_data()
    {
        QTest::addColumn<Channels>("channels");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("header");
        QTest::addColumn<bool>("addShown");
        QTest::newRow("empty") << Channels {} << false << QStringLiteral("Fahrer · 0") << true;
        QTest::newRow("two") << Channels {1, 2} << false << QStringLiteral("Fahrer · 2") << true;
        QTest::newRow("five") << Channels {1, 2, 3, 4, 5} << false << QStringLiteral("Fahrer · 5") << true;
        QTest::newRow("six: header and lines only")
            << Channels {1, 2, 3, 4, 5, 6} << false << QStringLiteral("Fahrer · 6") << false;
        QTest::newRow("locked") << Channels {1, 2} << true << QStringLiteral("Startplätze bestätigt") << true;
    }
    void headerAndLines()
    {
        QFETCH(Channels, channels);
        QFETCH(bool, locked);
        QFETCH(QString, header);
        QFETCH(bool, addShown);
        Controls controls(roomWith(channels, locked));
        QCOMPARE(controls.model.header(), header);
        QCOMPARE(controls.model.addShown(), addShown);
        QCOMPARE(controls.model.seatLines()->rowCount(), channels.size());
        // The empty row has no lines to look at. In the others, seat 1 has a car and seat 2 has
        // none.
        if (channels.size() >= 2) {
            const QStringList lines = column(*controls.model.seatLines(), RoomSeatLines::TextRole);
            QCOMPARE(lines.at(0), QStringLiteral("#1 · Mara · Porsche 911 RSR"));
            QCOMPARE(lines.at(1), QStringLiteral("#2 · Leo · Ohne Auto"));
        }
    }

    // The lines follow the held room in its order, by difference.
    void linesFollowTheRoom()
    {
        Controls controls(roomWith({1, 2, 3}));
        // The spies are created after the first fill, so they see only the change from {1, 2, 3}
        // to {1, 3}: one removal and no reset. A reset would make a view rebuild all its rows.
        QSignalSpy resets(controls.model.seatLines(), &QAbstractItemModel::modelReset);
        QSignalSpy removals(controls.model.seatLines(), &QAbstractItemModel::rowsRemoved);
        controls.rig.hold(roomWith({1, 3}));
        QCOMPARE(column(*controls.model.seatLines(), RoomSeatLines::IdRole), (QStringList {seatId(1), seatId(3)}));
        QCOMPARE(removals.size(), 1);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(controls.model.header(), QStringLiteral("Fahrer · 2"));
    }

    // The chosen controller is free before the change. If it stays free it is kept, as 5 is in the
    // second row; if it is taken, the lowest free one replaces it, as 3 replaces 2 when {1, 4}
    // becomes {1, 2, 4}. With six seats nothing is free and the value becomes 0.
    void freeChannelsAndFixUp_data()
    {
        QTest::addColumn<Channels>("before");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<Channels>("after");
        QTest::addColumn<Channels>("free");
        QTest::addColumn<int>("fixed");
        QTest::newRow("2 taken: the first free")
            << Channels {1, 4} << 2 << Channels {1, 2, 4} << Channels {3, 5, 6} << 3;
        QTest::newRow("still free: kept") << Channels {1} << 5 << Channels {1, 2} << Channels {3, 4, 5, 6} << 5;
        // The number of seats stays at two here: the seat on 1 moves to 2, so the chosen 2 is lost
        // and 1 becomes free. Comparing only the number of seats would miss this.
        QTest::newRow("moved seat") << Channels {1, 3} << 2 << Channels {2, 3} << Channels {1, 4, 5, 6} << 1;
        QTest::newRow("none free: 0") << Channels {1, 2, 3, 4, 5} << 6 << Channels {1, 2, 3, 4, 5, 6} << Channels {}
                                      << 0;
    }
    void freeChannelsAndFixUp()
    {
        QFETCH(Channels, before);
        QFETCH(int, chosen);
        QFETCH(Channels, after);
        QFETCH(Channels, free);
        QFETCH(int, fixed);
        Controls controls(roomWith(before));
        // Guest and player each have a controller of their own; both get the same choice and must
        // be moved in the same way.
        controls.model.setGuestChannelNumber(chosen);
        controls.model.setPlayerChannelNumber(chosen);
        const auto knownLoads = controls.rig.calls(roomPath(QStringLiteral("known"))).size();
        controls.rig.hold(roomWith(after));
        // Read before settle(), because the free controllers follow the room at once while the
        // chosen ones wait for the queued task.
        QCOMPARE(controls.model.freeChannels(), free);
        QCOMPARE(controls.model.freeChannelList().size(), free.size());
        settle();
        QCOMPARE(controls.model.guestChannel(), std::int64_t {fixed});
        QCOMPARE(controls.model.playerChannel(), std::int64_t {fixed});
        // The changed seats load the known drivers again.
        QCOMPARE(controls.rig.calls(roomPath(QStringLiteral("known"))).size(), knownLoads + 1);
    }

    // The same controllers in a new answer neither reload nor move anything.
    void sameSeatsKeepTheTask()
    {
        Controls controls(roomWith({1, 4}));
        // With 1 and 4 taken the model starts on the first free controller.
        QCOMPARE(controls.model.guestChannel(), std::int64_t {2});
        const auto knownLoads = controls.rig.calls(roomPath(QStringLiteral("known"))).size();
        QCOMPARE(knownLoads, 1);
        HostedRoom renamed = roomWith({1, 4});
        // Only the alias differs. The line has to show the new name, while the task that depends
        // on the taken controllers must not start again.
        renamed.seats[0].alias = QStringLiteral("Marlene");
        controls.rig.hold(renamed);
        settle();
        QCOMPARE(controls.rig.calls(roomPath(QStringLiteral("known"))).size(), knownLoads);
        QCOMPARE(column(*controls.model.seatLines(), RoomSeatLines::TextRole).first(),
                 QStringLiteral("#1 · Marlene · Porsche 911 RSR"));
    }

    void knownDrivers()
    {
        Controls controls(roomWith({1}), {}, {{maraId, QStringLiteral("Mara")}, {leoId, QStringLiteral("Leo")}});
        QCOMPARE(column(*controls.model.knownDriverButtons(), RoomDriverButtons::LabelRole),
                 (QStringList {QStringLiteral("Mara hinzufügen"), QStringLiteral("Leo hinzufügen")}));
        // From here on requests stay open until the test finishes them, so the recall and the
        // reload after it can be answered one by one.
        controls.rig.client.transport.clearAnswers();
        controls.model.recall(leoId);
        const auto recalls = controls.rig.calls(roomPath(QStringLiteral("recall")));
        QCOMPARE(recalls.size(), 1);
        QCOMPARE(textOf(recalls.first()->json(), "owner"), leoId);
        HostedRoom answer = roomWith({1});
        answer.seats.append(seat(2, QStringLiteral("Leo"), std::nullopt, leoId));
        recalls.first()->finishJson(roomJson(answer));
        // Then the list again, which replaces the buttons.
        const auto loads = controls.rig.calls(roomPath(QStringLiteral("known")));
        // One load from attaching the cloud and one caused by the finished recall. There is no
        // settle() in between, so the reload queued by the changed seats does not count here.
        QCOMPARE(loads.size(), 2);
        loads.last()->finishJson(knownJson({{maraId, QStringLiteral("Mara")}}));
        QCOMPARE(column(*controls.model.knownDriverButtons(), RoomDriverButtons::LabelRole),
                 QStringList {QStringLiteral("Mara hinzufügen")});
        // The second line comes from the room in the recall's answer; the known drivers' list
        // changes the buttons alone.
        QCOMPARE(controls.model.seatLines()->rowCount(), 2);
    }

    // The text is trimmed first. What is then empty or just "@" sends nothing, while an "@" in
    // front of letters stays in the query.
    void search_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("sent"); // empty: nothing is sent
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("blanks") << QStringLiteral("   ") << QString();
        QTest::newRow("@ alone") << QStringLiteral("@") << QString();
        QTest::newRow("@ with blanks") << QStringLiteral(" @ ") << QString();
        QTest::newRow("@ and letters, with the @") << QStringLiteral("@ab") << QStringLiteral("@ab");
        QTest::newRow("trimmed") << QStringLiteral(" mara ") << QStringLiteral("mara");
    }
    void search()
    {
        QFETCH(QString, typed);
        QFETCH(QString, sent);
        Controls controls(roomWith({1}));
        // A first text makes the next one a real change, for the empty row too. It also has to be
        // forgotten: where nothing is expected to be sent, the "x" must not go out either.
        controls.type(QStringLiteral("x"));
        controls.type(typed);
        // Checks both sides of the limit: nothing one millisecond before the pause ends, and the
        // request exactly at its end.
        controls.rig.client.timers.advance(RoomHostControlsModel::searchPause - 1ms);
        QVERIFY(controls.rig.searches().isEmpty());
        controls.rig.client.timers.advance(1ms);
        QCOMPARE(controls.rig.searches().size(), sent.isEmpty() ? 0 : 1);
        if (!sent.isEmpty())
            QCOMPARE(textOf(controls.rig.searches().first()->json(), "query"), sent);
        // A further second shows that the finished pause does not send the query again.
        controls.rig.client.timers.advance(1s);
        QCOMPARE(controls.rig.searches().size(), sent.isEmpty() ? 0 : 1);
    }

    // Only 180 ms after the last key; a late answer of the earlier text is dropped.
    void searchDebounce()
    {
        Controls controls(roomWith({1}));
        controls.type(QStringLiteral("@a"));
        // The second text comes at 100 ms and starts the pause anew, so nothing is sent at 279 ms
        // and one request goes out at 280 ms. Counting from the first text would have sent it at
        // 180 ms.
        controls.rig.client.timers.advance(100ms);
        controls.type(QStringLiteral("@ab"));
        controls.rig.client.timers.advance(179ms);
        QVERIFY(controls.rig.searches().isEmpty());
        controls.rig.client.timers.advance(1ms);
        QCOMPARE(controls.rig.searches().size(), 1);
        QCOMPARE(textOf(controls.rig.searches().first()->json(), "query"), QStringLiteral("@ab"));
        // The text changes while the request for "@ab" is in flight. Its answer names Mara, yet
        // the results stay empty because they belong to a text that is no longer there.
        controls.type(QStringLiteral("@abc"));
        controls.rig.searches().first()->finishJson(playersJson({player(maraId, QStringLiteral("Mara"), {})}));
        QVERIFY(controls.model.results().isEmpty());
        // A failing search shows nothing and says nothing.
        controls.rig.client.timers.advance(RoomHostControlsModel::searchPause);
        // This is the second request, the one for "@abc". In contrast to a refused add, its
        // failure leaves the client's message empty.
        controls.rig.searches().last()->finish(500, R"({"error":"server_error"})");
        QVERIFY(controls.model.results().isEmpty());
        QVERIFY(controls.rig.client.cloud->message().isEmpty());
    }

    void resultOwningASeatHidden()
    {
        HostedRoom room = roomWith({1, 2});
        room.seats[1].owner = maraId.toLower(); // ids compare ignoring case
        Controls controls(room);
        // The answer holds three players; Mara already owns the seat on controller 2, so two
        // buttons remain, in the order of the answer.
        controls.found(QStringLiteral("a"),
                       {player(maraId, QStringLiteral("Mara"), {}), player(leoId, QStringLiteral("Leo"), {}),
                        player(idaId, QStringLiteral("Ida"), {})});
        QCOMPARE(column(*controls.model.resultButtons(), RoomDriverButtons::LabelRole),
                 (QStringList {QStringLiteral("@leo"), QStringLiteral("@ida")}));
    }

    // The last car is taken over only if it is among the player's cars, and the last controller
    // only if it is free. The two are judged separately: with carC the car stays empty while
    // controller 4 is still used. Otherwise the first free controller, 2, is taken.
    void choosePlayer_data()
    {
        QTest::addColumn<QList<Car>>("cars");
        QTest::addColumn<QString>("lastCar");
        QTest::addColumn<int>("lastChannel"); // 0: none
        QTest::addColumn<QString>("chosenCar");
        QTest::addColumn<int>("channel");
        const QList<Car> two {car(carA, QStringLiteral("Porsche")), car(carB, QStringLiteral("Ferrari"))};
        // Controllers 1 and 3 are taken.
        QTest::newRow("last choice") << two << carB << 5 << carB << 5;
        QTest::newRow("car no longer shared") << two << carC << 4 << QString() << 4;
        QTest::newRow("channel taken: the first free") << two << carA << 3 << carA << 2;
        // Controller 7 is not taken, but it lies outside 1 to 6 and so counts as not free.
        QTest::newRow("channel 7: the first free") << two << carA << 7 << carA << 2;
        QTest::newRow("no last choice") << two << QString() << 0 << QString() << 2;
        QTest::newRow("no cars") << QList<Car> {} << carA << 6 << QString() << 6;
    }
    void choosePlayer()
    {
        QFETCH(QList<Car>, cars);
        QFETCH(QString, lastCar);
        QFETCH(int, lastChannel);
        QFETCH(QString, chosenCar);
        QFETCH(int, channel);
        Controls controls(roomWith({1, 3}));
        std::optional<RaceDefaults> last;
        // The last choice exists only when a row names a car or a controller, so one row sends a
        // player without any.
        if (!lastCar.isEmpty() || lastChannel > 0) {
            last = RaceDefaults();
            if (!lastCar.isEmpty())
                last->car = lastCar;
            if (lastChannel > 0)
                last->channel = lastChannel;
        }
        controls.found(QStringLiteral("mar"), {player(maraId, QStringLiteral("Mara"), cars, last)});
        QCOMPARE(controls.model.resultButtons()->rowCount(), 1);
        controls.model.choosePlayer(maraId);
        QVERIFY(controls.model.playerChosen());
        // Choosing a player empties the list of results.
        QCOMPARE(controls.model.resultButtons()->rowCount(), 0);
        QCOMPARE(controls.model.playerLabel(), QStringLiteral("Mara · @mara"));
        QCOMPARE(controls.model.playerHasCars(), !cars.isEmpty());
        QCOMPARE(controls.model.playerCarText(), chosenCar);
        QCOMPARE(controls.model.playerChannel(), std::int64_t {channel});
        // The controller is free in each row, so the car alone decides whether the player can be
        // assigned.
        QCOMPARE(controls.model.canAssign(), !chosenCar.isEmpty());
        // "Bitte auswählen" and the player's cars.
        QCOMPARE(controls.model.playerCarOptions().size(), cars.isEmpty() ? 1 : cars.size() + 1);
        // A changed text drops the choice.
        controls.type(QStringLiteral("leo"));
        QVERIFY(!controls.model.playerChosen());
    }

    void assign()
    {
        Controls controls(roomWith({1}));
        controls.found(QStringLiteral("mar"),
                       {player(maraId, QStringLiteral("Mara"), {car(carA, QStringLiteral("A"))})});
        controls.model.choosePlayer(maraId);
        controls.model.setPlayerCarText(carA);
        controls.model.setPlayerChannelNumber(4);
        QVERIFY(controls.model.canAssign());
        controls.model.assign();
        const auto sent = controls.rig.calls(roomPath(QStringLiteral("assign")));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(textOf(sent.first()->json(), "owner"), maraId);
        QCOMPARE(textOf(sent.first()->json(), "car"), carA);
        QCOMPARE(sent.first()->json()["channel"], Json(4));
        HostedRoom answer = roomWith({1});
        answer.seats.append(seat(4, QStringLiteral("Mara"), car(carA, QStringLiteral("A")), maraId));
        sent.first()->finishJson(roomJson(answer));
        // The player stays chosen; the new seat came with the room.
        QVERIFY(controls.model.playerChosen());
        QCOMPARE(controls.model.seatLines()->rowCount(), 2);
        // The player's controller is still 4, because the fix-up waits for settle(). The button
        // must be off at once and not only after the fix-up.
        QVERIFY(!controls.model.canAssign()); // controller 4 is taken now
    }

    // A garage car is sent by its id, the found car by its article number. At most one of the two
    // is filled, and the last choice wins. The found car remains selectable after "Ohne Auto", by
    // its own id, and is then sent by article number again.
    void guestCar_data()
    {
        QTest::addColumn<QStringList>("choices"); // in order; "" is "Ohne Auto", "article" the found car
        QTest::addColumn<QString>("sentCar");
        QTest::addColumn<QString>("article");
        QTest::newRow("without car") << QStringList {QString()} << QString() << QString();
        QTest::newRow("garage car") << QStringList {carC} << carC << QString();
        QTest::newRow("article car") << QStringList {QStringLiteral("article")} << QString() << QStringLiteral("27735");
        QTest::newRow("article car, then without car")
            << QStringList {QStringLiteral("article"), QString()} << QString() << QString();
        QTest::newRow("article car, without, and again")
            << QStringList {QStringLiteral("article"), QString(), catalogueId} << QString() << QStringLiteral("27735");
        QTest::newRow("article car, then a garage car")
            << QStringList {QStringLiteral("article"), carC} << carC << QString();
    }
    void guestCar()
    {
        QFETCH(QStringList, choices);
        QFETCH(QString, sentCar);
        QFETCH(QString, article);
        // The garage holds one car, shared by Ben, whose name is expected in the option's
        // subtitle.
        Controls controls(roomWith({1}), {vehicle(car(carC, QStringLiteral("Eigenbau")), QStringLiteral("Ben"))});
        controls.model.setGuestName(QStringLiteral("Eva"));
        for (const QString& choice : std::as_const(choices)) {
            // The word is a marker of this test and not an id: it hands over the found car, which
            // also selects it.
            if (choice == QStringLiteral("article"))
                controls.model.setCatalogueCar(
                    car(catalogueId, QStringLiteral("Ferrari 296"), QStringLiteral("27735")));
            else
                controls.model.setGuestCarText(choice);
        }
        // "Ohne Auto", the garage's car, and the found one once there is one.
        const QVariantList options = controls.model.guestCarOptions();
        QCOMPARE(options.first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Ohne Auto"));
        QCOMPARE(options.at(1).toMap().value(QStringLiteral("subtitle")).toString(),
                 QStringLiteral("1:32 · 30912 · Von Ben"));
        // The found car keeps its place among the options even when another choice was made after
        // it.
        QCOMPARE(options.size(), controls.model.catalogueCar() ? 3 : 2);
        controls.model.addGuest();
        const auto sent = controls.rig.calls(roomPath(QStringLiteral("guest")));
        QCOMPARE(sent.size(), 1);
        const Json body = sent.first()->json();
        QCOMPARE(textOf(body, "name"), QStringLiteral("Eva"));
        // A missing member and a null one both read as empty text, so an empty column means that
        // the request names no such value.
        QCOMPARE(textOf(body, "car"), sentCar);
        QCOMPARE(textOf(body, "article"), article);
        QCOMPARE(body["channel"], Json(2));
    }

    // Blanks are ignored only when deciding whether there is a name. The request carries the text
    // unchanged, so "  Eva " arrives with its spaces.
    void guestName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces only") << QStringLiteral("   ") << false;
        QTest::newRow("tab and space") << QStringLiteral("\t ") << false;
        QTest::newRow("name") << QStringLiteral("Eva") << true;
        QTest::newRow("surrounding spaces, sent as typed") << QStringLiteral("  Eva ") << true;
    }
    void guestName()
    {
        QFETCH(QString, typed);
        QFETCH(bool, enabled);
        Controls controls(roomWith({1}));
        controls.model.setGuestName(typed);
        QCOMPARE(controls.model.canAddGuest(), enabled);
        // Called even when the button would be off: the model itself must refuse to send.
        controls.model.addGuest();
        const auto sent = controls.rig.calls(roomPath(QStringLiteral("guest")));
        QCOMPARE(sent.size(), enabled ? 1 : 0);
        if (enabled)
            QCOMPARE(textOf(sent.first()->json(), "name"), typed);
    }

    // A taken controller keeps the button off too.
    void guestOnATakenChannel()
    {
        Controls controls(roomWith({1, 2}));
        controls.model.setGuestName(QStringLiteral("Eva"));
        // With 1 and 2 taken the model starts on controller 3, so the name is enough here.
        // Afterwards the name stays and only the controller changes, first to a taken one and then
        // to one outside 1 to 6.
        QVERIFY(controls.model.canAddGuest());
        controls.model.setGuestChannelNumber(2);
        QVERIFY(!controls.model.canAddGuest());
        controls.model.setGuestChannelNumber(7);
        QVERIFY(!controls.model.canAddGuest());
    }

    // After an add the name and car are cleared; the found car and the controller stay
    // (the seats' fix-up then moves the controller off the new seat's).
    void afterAdd()
    {
        Controls controls(roomWith({1}), {vehicle(car(carC, QStringLiteral("Eigenbau")))});
        controls.model.setGuestName(QStringLiteral("Eva"));
        controls.model.setCatalogueCar(car(catalogueId, QStringLiteral("Ferrari 296"), QStringLiteral("27735")));
        controls.model.setGuestChannelNumber(3);
        controls.model.addGuest();
        HostedRoom answer = roomWith({1});
        // The guest gets exactly the controller that was chosen, so the choice is taken as soon as
        // the answer is in.
        answer.seats.append(seat(3, QStringLiteral("Eva")));
        controls.rig.calls(roomPath(QStringLiteral("guest"))).first()->finishJson(roomJson(answer));
        QCOMPARE(controls.model.guestName(), QString());
        QVERIFY(!controls.model.guestCarId());
        QVERIFY(controls.model.catalogueCar());
        // Still 3, although the new seat uses it: clearing the form does not touch the controller.
        // After settle() the fix-up finds 3 taken and moves to 2, the first free one.
        QCOMPARE(controls.model.guestChannel(), std::int64_t {3});
        settle();
        QCOMPARE(controls.model.guestChannel(), std::int64_t {2});
    }

    // A refused add keeps what was typed; the client's message says why.
    void refusedAdd()
    {
        Controls controls(roomWith({1}));
        controls.model.setGuestName(QStringLiteral("Eva"));
        controls.model.addGuest();
        controls.rig.calls(roomPath(QStringLiteral("guest"))).first()->finish(409, R"({"error":"room_locked"})");
        QCOMPARE(controls.model.guestName(), QStringLiteral("Eva"));
        QVERIFY(!controls.rig.client.cloud->message().isEmpty());
        QCOMPARE(controls.model.seatLines()->rowCount(), 1);
        // The name is kept and the room is unchanged, so the same add can be tried again without
        // typing.
        QVERIFY(controls.model.canAddGuest());
    }

    // Each button is off while its own request is in flight: a second press sends nothing;
    // once the answer is in, the button works again.
    void oneRequestPerPress_data()
    {
        // The button's name is also the last part of its request's path, so one test can find the
        // calls of all four.
        QTest::addColumn<QString>("button");
        QTest::newRow("remove") << QStringLiteral("remove");
        QTest::newRow("guest") << QStringLiteral("guest");
        QTest::newRow("recall") << QStringLiteral("recall");
        QTest::newRow("assign") << QStringLiteral("assign");
    }
    void oneRequestPerPress()
    {
        QFETCH(QString, button);
        Controls controls(roomWith({1, 2}), {}, {{idaId, QStringLiteral("Ida")}});
        controls.model.setGuestName(QStringLiteral("Eva"));
        if (button == QStringLiteral("assign")) {
            // Assigning needs a chosen player with a car and a free controller. The last choice,
            // carA on 4, supplies both when the player is chosen.
            controls.found(QStringLiteral("mar"),
                           {player(maraId, QStringLiteral("Mara"), {car(carA, QStringLiteral("A"))},
                                   RaceDefaults {carA, 4, std::nullopt, std::nullopt, std::nullopt})});
            controls.model.choosePlayer(maraId);
        }
        // Calls the model directly and not through a button, so the second press reaches the model
        // even while it reports the button as off.
        const auto press = [&] {
            if (button == QStringLiteral("remove"))
                controls.model.removeSeat(seatId(2));
            else if (button == QStringLiteral("guest"))
                controls.model.addGuest();
            else if (button == QStringLiteral("recall"))
                controls.model.recall(idaId);
            else
                controls.model.assign();
        };
        // Removing and recalling are marked on their own row, here the seat on controller 2 and
        // the only known driver. Adding a guest and assigning have one flag each for the whole
        // form.
        const auto enabled = [&] {
            if (button == QStringLiteral("remove"))
                return !controls.model.seatLines()
                            ->data(controls.model.seatLines()->index(1), RoomSeatLines::RemovingRole)
                            .toBool();
            if (button == QStringLiteral("guest"))
                return controls.model.canAddGuest();
            if (button == QStringLiteral("recall"))
                return !controls.model.knownDriverButtons()
                            ->data(controls.model.knownDriverButtons()->index(0), RoomDriverButtons::BusyRole)
                            .toBool();
            return controls.model.canAssign();
        };
        const QString path = roomPath(button);
        QVERIFY(enabled());
        press();
        QCOMPARE(controls.rig.calls(path).size(), 1);
        QVERIFY(!enabled());
        press();
        QCOMPARE(controls.rig.calls(path).size(), 1);
        // A refusal leaves the room as it was; the button works again.
        controls.rig.calls(path).first()->finish(409, R"({"error":"room_locked"})");
        // A recall is followed by a load of the known drivers, even when it was refused. That list
        // is answered before the button is looked at again.
        if (button == QStringLiteral("recall"))
            controls.rig.calls(roomPath(QStringLiteral("known")))
                .last()
                ->finishJson(knownJson({{idaId, QStringLiteral("Ida")}}));
        QVERIFY(enabled());
        // The further request shows that the mark of the first one was really cleared, and not
        // just its display.
        press();
        QCOMPARE(controls.rig.calls(path).size(), 2);
    }

    // Answers that arrive after the view has gone are dropped.
    void closedDuringRequests()
    {
        Rig rig(roomWith({1, 2}), {}, {{idaId, QStringLiteral("Ida")}});
        // Held by pointer so that the model can be destroyed in the middle of the test while the
        // rig and its open calls live on.
        auto model = std::make_unique<RoomHostControlsModel>();
        model->setCloud(rig.client.cloud.get());
        settle();
        model->setGuestName(QStringLiteral("Eva"));
        model->addGuest();
        model->removeSeat(seatId(1));
        model->recall(idaId);
        model->setQuery(QStringLiteral("mara"));
        // The query's pause has to be started and run out before the model goes, so that a search
        // is in flight as well as the three room requests.
        settle();
        rig.client.timers.advance(RoomHostControlsModel::searchPause);
        QCOMPARE(rig.searches().size(), 1);
        model.reset();
        // The search concerns the model alone, so its answer has nowhere to go. The three that
        // follow carry rooms, which the service holds whether or not a model is there: first three
        // seats, then two.
        rig.searches().first()->finishJson(playersJson({player(maraId, QStringLiteral("Mara"), {})}));
        rig.calls(roomPath(QStringLiteral("guest"))).first()->finishJson(roomJson(roomWith({1, 2, 3})));
        rig.calls(roomPath(QStringLiteral("remove"))).first()->finishJson(roomJson(roomWith({2, 3})));
        rig.calls(roomPath(QStringLiteral("recall"))).first()->finishJson(roomJson(roomWith({2, 3})));
        // The held room still follows the answers.
        QCOMPARE(rig.client.cloud->rooms().room()->seats.size(), 2);
    }

    // ---- pictures -----------------------------------------------------------------------

    void pictures_data()
    {
        // The row's name becomes part of the picture's file name, for example
        // room-host-controls-full.png. Renaming a row therefore needs a reference picture under
        // the new name.
        QTest::addColumn<QString>("state");
        QTest::newRow("seats-guest-open") << QStringLiteral("guest");
        QTest::newRow("full") << QStringLiteral("full");
        QTest::newRow("user-search-player") << QStringLiteral("player");
    }
    void pictures()
    {
        QFETCH(QString, state);
        const bool full = state == QStringLiteral("full");
        // Three seats leave 3, 5 and 6 free, so both forms for adding can be shown; six seats
        // leave the header and the lines.
        Rig rig(roomWith(full ? Channels {1, 2, 3, 4, 5, 6} : Channels {1, 2, 4}),
                {vehicle(car(carC, QStringLiteral("Eigenbau")))}, {{idaId, QStringLiteral("Ida")}});
        ShownView shown(rig.client.cloud.get(), 420);
        // Checked first, because a source that fails to load leaves no root object in which to
        // look for the model.
        QCOMPARE(shown.view.status(), QQuickView::Ready);
        RoomHostControlsModel* model = shown.model();
        QVERIFY(model);
        settle();
        if (state == QStringLiteral("guest")) {
            // The groups start closed and are found by their German header, so a changed wording
            // makes this check fail.
            QVERIFY(shown.open(QStringLiteral("Fahrer vor Ort hinzufügen")));
            model->setGuestName(QStringLiteral("Tom"));
            model->setGuestCarText(carC);
        } else if (state == QStringLiteral("player")) {
            QVERIFY(shown.open(QStringLiteral("Per Benutzernamen hinzufügen")));
            model->setQuery(QStringLiteral("@mar"));
            settle();
            rig.client.timers.advance(RoomHostControlsModel::searchPause);
            // The last choice is carB on controller 5, which is free here, so choosing the player
            // fills both fields for the picture.
            rig.searches().first()->finishJson(playersJson(
                {player(maraId, QStringLiteral("Mara"),
                        {car(carA, QStringLiteral("Porsche 911 RSR")), car(carB, QStringLiteral("Ferrari 296"))},
                        RaceDefaults {carB, 5, std::nullopt, std::nullopt, std::nullopt})}));
            model->choosePlayer(maraId);
        }
        // Shown only after the state is complete; the picture is then taken once the window has
        // been exposed.
        shown.view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown.view));
        checkPicture(settledPicture(shown.view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("room-host-controls-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // The invite sheet shows the controls under the invitation once the room is held.
    void inviteSheetPicture()
    {
        RaceStoreRig races;
        Race race = newRace();
        race.serverRoom = true;
        races.selectWithRace(race);
        HostedRoom room = roomWith({1, 2});
        // The held room takes the id of the current race, so that the sheet's race and the room in
        // the service belong together.
        room.id = races.current().id;
        Rig rig(room);
        platform::RecordingSharer sharer;
        QQuickWindow window;
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Korvelin.HostScreen\nInviteSheet { }", QUrl());
        // Declared after the engine, the window and the objects it refers to, and therefore
        // destroyed before them. If the creation fails or gives something other than an item, the
        // pointer is null and the check below prints the component's errors.
        std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.createWithInitialProperties(
            {{QStringLiteral("store"), QVariant::fromValue(races.store.get())},
             {QStringLiteral("cloud"), QVariant::fromValue(rig.client.cloud.get())},
             {QStringLiteral("sharer"), QVariant::fromValue(&sharer)}})));
        QVERIFY2(root, qPrintable(component.errorString()));
        // This sets the visual parent only; the item still belongs to the pointer above and is not
        // deleted by the window.
        root->setParentItem(window.contentItem());
        // Taller than the sheet's ideal size, so that the whole line-up shows.
        root->setHeight(820);
        // The window takes its size from the sheet, so this has to follow the change of height.
        window.resize(root->size().toSize());
        // Makes sure that the sheet has really created the controls; without them the picture
        // would show just the invitation.
        QVERIFY(root->findChild<RoomHostControlsModel*>());
        settle();
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        checkPicture(settledPicture(window), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR), QStringLiteral("invite-with-line-up.png"));
    }
};

// The generated file included below holds the meta-object of the test class. It is needed because
// the class is declared in this source file and not in a header.
QTEST_MAIN(RoomHostControlsTest)
#include "tst_room_host_controls.moc"
