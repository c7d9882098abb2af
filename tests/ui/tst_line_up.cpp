// The drivers stage of the new-race sheet on the race store and fake cloud rigs: the free
// controllers, the commit rules, the guest's name cut at 80 code points, the debounced
// search with stale answers dropped and its error line, the proposal of a user's car and
// controller, the last local choice over the archive, the roster with its photos, and
// the stage's pictures.
#include "services/cloud/cloud_garage.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/new_race_screen/line_up_model.h"
#include "ui/new_race_screen/line_up_rules.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <functional>
#include <memory>

// The QML module is linked statically, so its plugin has to be named here; otherwise the picture
// test could not rely on the stage's QML being in the program.
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

using LibraryMaker = std::function<Library()>;

const QString searchPath = QStringLiteral("/v1/drivers/search");
const QString photoPath = QStringLiteral("/v1/drivers/car-photo");
const QString garagePath = QStringLiteral("/v1/garage");
const QString selfId = QStringLiteral("ACCOUNT-1"); // the rig's signed-in account
const QString maraId = QStringLiteral("6A1C2E30-1111-4A5B-8C9D-000000000001");
const QString leoId = QStringLiteral("6A1C2E30-2222-4A5B-8C9D-000000000002");
const QString carA = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
const QString carB = QStringLiteral("B2B2B2B2-0000-4000-8000-000000000002");
const QString carC = QStringLiteral("C3C3C3C3-0000-4000-8000-000000000003");
const QByteArray photoBytes = QByteArrayLiteral("\xFF\xD8\xFF\xE0jpeg");

// The scale is the same for these cars and shows up in the subtitle that articleCar() expects,
// "1:32 · 20030". Without an article the car carries an empty article text.
Car car(const QString& id, const QString& designation, const QString& article = {})
{
    return Car(designation, article, QStringLiteral("1:32"), id, QByteArray());
}

// The username is the alias in lower case, which is why searchDebounce() expects "Mara · @mara" as
// the label.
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

// An empty car id leaves the car unset instead of storing an empty text, and a missing channel
// stays missing, so the tests can propose a car, a controller, both or neither.
RaceDefaults proposed(const QString& carId, std::optional<std::int64_t> channel)
{
    RaceDefaults defaults;
    if (!carId.isEmpty())
        defaults.car = carId;
    defaults.channel = channel;
    return defaults;
}

// The answer to a search in the service's form. It carries neither cars nor a last choice, so
// tests that need them pass a full player straight to choose().
Json playersJson(const QList<RoomPlayer>& players)
{
    Json list = Json::array();
    for (const RoomPlayer& user : players)
        list.push_back(Json {{"id", user.id.toStdString()},
                             {"alias", user.alias.toStdString()},
                             {"username", user.username.toStdString()}});
    return list;
}

// A larger number is a later moment; the fixed base keeps the order of the archived races
// independent of the clock.
Instant at(int seconds)
{
    return Instant(std::chrono::seconds(1'700'000'000 + seconds));
}

// A finished Control Unit race in which the driver drove the car on the channel.
Race archived(Instant created, const QString& driverId, const QString& carId, std::int64_t channel,
              TimingSource source = TimingSource::controlUnit, RacePhase phase = RacePhase::finished)
{
    // An empty car id makes an entry without a car. The driver is called Mara whatever the id,
    // since the tests that use these races look drivers up by id. The phase is set afterwards
    // because the constructor takes none.
    Race race(QStringLiteral("Clubabend"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 12, source,
              {RaceEntry(channel, Driver(driverId, QStringLiteral("Mara"), 0),
                         carId.isEmpty() ? std::nullopt : std::optional(car(carId, QStringLiteral("Auto"))))},
              created);
    race.phase = phase;
    return race;
}

QStringList column(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

// The whole stage on fakes. Member order matters: the model is declared after the store and the
// rig whose objects it is given, so it is destroyed before them, and the three testers, which
// watch the model's lists, go before the model. The testers check the lists' signals throughout
// each test and report a broken one as a test failure.
struct Stage {
    RaceStoreRig store;
    CloudRig rig;
    LineUpModel model;
    QAbstractItemModelTester rosterTester {model.roster(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester playersTester {model.playerList(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester carsTester {model.editorCars(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    // By default the signed-in account owns one car, carC. Signed out, the garage argument has no
    // effect, because nothing is loaded.
    explicit Stage(const QList<Car>& garage = {car(carC, QStringLiteral("Eigenbau"))}, bool signedIn = true)
    {
        store.store->selectAccount(testAccount);
        if (signedIn) {
            rig.signIn();
            Json vehicles = Json::array();
            for (const Car& own : garage) {
                GarageVehicle vehicle;
                vehicle.car = own;
                vehicles.push_back(vehicle.toJson());
            }
            // The answer is put in place before loadGarage() asks for it, and the garage is loaded
            // before the model gets the cloud, so the model starts with the account's cars.
            rig.transport.answerJson("GET", garagePath, vehicles);
            finished(rig.cloud->garage().loadGarage());
        }
        model.setServices(store.store.get(), rig.cloud.get());
        settle();
    }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;
    // No request is left waiting on the rig. By index: a failure can lead to further calls.
    ~Stage()
    {
        for (int index = 0; index < rig.transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
            rig.transport.calls().at(index)->failTransport();
    }

    // Runs the search task that a changed text queued.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall); }
    // Types as a user would and lets the queued search task start. A test can then advance the
    // fake timers and be sure that the pause counts from this text.
    void type(const QString& text)
    {
        model.setQuery(text);
        settle();
    }
    // Searches alone, so that garage and photo requests do not disturb the counts.
    QList<std::shared_ptr<FakeHttpCall>> searches() const { return rig.transport.callsTo("POST", searchPath); }

    // Goes through the guest editor as the sheet does, so the name must hold more than blanks and
    // the channel must be free. If the editor refuses, QVERIFY records the failure but leaves only
    // this helper; the calling test runs on.
    void addGuest(const QString& name, std::int64_t channel)
    {
        model.openGuestEditor();
        model.setGuestName(name);
        model.setChannelNumber(static_cast<int>(channel));
        QVERIFY(model.canCommitEditor());
        model.commitEditor();
    }
    QStringList rosterNames() const
    {
        return column(*const_cast<LineUpModel&>(model).roster(), LineUpRoster::NameRole);
    }
};

} // namespace

// Lets a data column carry a function that builds a library, so localChoice() builds its archive
// when the row runs, not when the table is filled.
Q_DECLARE_METATYPE(LibraryMaker)

class LineUpTest : public QObject {
    Q_OBJECT
private slots:
    void freeChannels()
    {
        Stage stage;
        QCOMPARE(stage.model.freeChannels(), (QList<std::int64_t> {1, 2, 3, 4, 5, 6}));
        stage.addGuest(QStringLiteral("Eva"), 2);
        stage.addGuest(QStringLiteral("Tom"), 5);
        QCOMPARE(stage.model.freeChannels(), (QList<std::int64_t> {1, 3, 4, 6}));
        stage.model.openGuestEditor();
        // The guest editor starts on the lowest free controller, and offers only free ones.
        QCOMPARE(stage.model.channel(), std::int64_t {1});
        // With 2 and 5 taken the options are 1, 3, 4 and 6, so the second one is controller 3.
        QCOMPARE(stage.model.channelOptions().size(), 4);
        QCOMPARE(stage.model.channelOptions().at(1).toMap().value(QStringLiteral("title")).toString(),
                 QStringLiteral("Regler 3"));
        // The first row is Eva on 2, the lowest controller in use. Her controller returns to its
        // place in the order, while Tom still holds 5.
        stage.model.removeDriver(stage.model.lineup().first().id);
        QCOMPARE(stage.model.freeChannels(), (QList<std::int64_t> {1, 2, 3, 4, 6}));
    }

    void sixDrivers()
    {
        Stage stage;
        // Adding from 6 down to 1 is the reverse of the expected order, so a roster that merely
        // kept the order of adding would fail below.
        for (int channel = 6; channel >= 1; --channel)
            stage.addGuest(QStringLiteral("Gast %1").arg(channel), channel);
        QVERIFY(stage.model.lineupFull());
        QVERIFY(!stage.model.searchShown());
        // With no controller left there is nothing to edit or search for, so both parts of the
        // stage disappear until a driver is removed.
        QVERIFY(!stage.model.editorShown());
        QVERIFY(stage.model.freeChannels().isEmpty());
        // Sorted by controller, whatever the order of adding.
        QCOMPARE(column(*stage.model.roster(), LineUpRoster::ChannelLabelRole).first(), QStringLiteral("Regler 1"));
        QCOMPARE(stage.rosterNames().last(), QStringLiteral("Gast 6"));
        stage.model.removeDriver(stage.model.lineup().at(2).id);
        QVERIFY(stage.model.searchShown());
        QCOMPARE(stage.model.roster()->rowCount(), 5);
    }

    // A user must drive a car of their own, while a guest may go without one or borrow from the
    // garage. Mara owns carA alone, and carC is the signed-in account's car, so it is valid for
    // the guest and refused for her. Controllers run from 1 to 6 and hold one driver each.
    void commitRules_data()
    {
        QTest::addColumn<bool>("guest");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("carId");
        QTest::addColumn<int>("channel");
        QTest::addColumn<bool>("added");
        // Channel 3 is taken by a guest already in the line-up.
        QTest::newRow("user with car") << false << QString() << carA << 1 << true;
        QTest::newRow("user without car") << false << QString() << QString() << 1 << false;
        QTest::newRow("user with a car not theirs") << false << QString() << carC << 1 << false;
        QTest::newRow("user on a taken controller") << false << QString() << carA << 3 << false;
        QTest::newRow("user on controller 7") << false << QString() << carA << 7 << false;
        QTest::newRow("guest without car") << true << QStringLiteral("Eva") << QString() << 2 << true;
        QTest::newRow("guest with garage car") << true << QStringLiteral("Eva") << carC << 2 << true;
        QTest::newRow("guest with empty name") << true << QString() << QString() << 2 << false;
        QTest::newRow("guest with blanks") << true << QStringLiteral("   \t ") << QString() << 2 << false;
        QTest::newRow("guest on a taken controller") << true << QStringLiteral("Eva") << QString() << 3 << false;
    }
    void commitRules()
    {
        QFETCH(bool, guest);
        QFETCH(QString, name);
        QFETCH(QString, carId);
        QFETCH(int, channel);
        QFETCH(bool, added);
        Stage stage;
        stage.addGuest(QStringLiteral("Tom"), 3);
        if (guest) {
            stage.model.openGuestEditor();
            stage.model.setGuestName(name);
        } else {
            stage.model.choose(player(maraId, QStringLiteral("Mara"), {car(carA, QStringLiteral("Porsche"))}));
        }
        // Car and controller are set after choose(), because choosing a user brings a proposal for
        // both that would otherwise replace the row's values.
        stage.model.setCarIdText(carId);
        stage.model.setChannelNumber(channel);
        QCOMPARE(stage.model.canCommitEditor(), added);
        // Called even when canCommitEditor() says no: the commit has to refuse by itself and not
        // rely on a disabled button.
        stage.model.commitDriver();
        QCOMPARE(stage.model.lineup().size(), added ? 2 : 1);
        // A refused commit keeps the editor as it was; an added driver closes it.
        QCOMPARE(stage.model.editorOpen(), !added);
        if (!added)
            return;
        const SelectedDriver& row = stage.model.lineup().last();
        QCOMPARE(row.channel, std::int64_t {channel});
        // The account id tells users from guests in the line-up; a guest's row has none.
        QCOMPARE(row.accountId.has_value(), !guest);
        QCOMPARE(row.name, guest ? name : QStringLiteral("Mara"));
        QCOMPARE(row.car ? row.car->id : QString(), carId);
        // An article number is stored only for a car found by article, which articleCar() covers;
        // a garage car leaves it unset.
        QVERIFY(!row.article);
        // The controller stays for the next driver.
        QCOMPARE(stage.model.channel(), std::int64_t {channel});
    }

    void articleCar()
    {
        Stage stage;
        stage.model.openGuestEditor();
        stage.model.setGuestName(QStringLiteral("  Eva  "));
        // Setting the found car also selects it and adds it to the editor's cars, so no separate
        // choice of car follows.
        stage.model.setArticleCar(car(carB, QStringLiteral("Ferrari 488"), QStringLiteral("20030")));
        QCOMPARE(stage.model.carId(), std::optional(carB));
        // The garage's car first, then the one found by article number.
        QCOMPARE(column(*stage.model.editorCars(), LineUpEditorCars::IdRole), (QStringList {carC, carB}));
        QCOMPARE(stage.model.noCarTitle(), QStringLiteral("Ohne Auto"));
        // The picker "Auto" offers none first, then the same cars.
        const QVariantList options = stage.model.carOptions();
        // Three options: no car, carC from the garage and carB found by article.
        QCOMPARE(options.size(), 3);
        QCOMPARE(options.first().toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Ohne Auto"));
        QCOMPARE(options.last().toMap().value(QStringLiteral("subtitle")).toString(), QStringLiteral("1:32 · 20030"));
        stage.model.commitEditor();
        const SelectedDriver& row = stage.model.lineup().first();
        QCOMPARE(row.name, QStringLiteral("Eva"));
        QCOMPARE(row.article, std::optional(QStringLiteral("20030")));
        QVERIFY(!row.accountId);
        QVERIFY(!row.id.isEmpty());
        // The found car belongs to one editing round. Left in place, it would be offered for the
        // next driver too.
        QVERIFY(!stage.model.articleCar());
    }

    // The limit of 80 counts code points, not the UTF-16 units that QString::size() counts; an
    // emoji takes two units. So 79 letters and an emoji are 80 code points in 81 units and stay
    // whole, while after 80 letters the emoji is dropped. 81 emoji are cut from 162 units to 160.
    void trimmedName_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        const QString emoji = QStringLiteral("😀");
        QTest::newRow("blanks around") << QStringLiteral("  Mara \n") << QStringLiteral("Mara");
        QTest::newRow("only blanks") << QStringLiteral("   ") << QString();
        QTest::newRow("100 characters") << QString(100, u'x') << QString(80, u'x');
        QTest::newRow("exactly 80") << QString(80, u'x') << QString(80, u'x');
        QTest::newRow("emoji as the 80th")
            << QString(79, u'a') + emoji + QStringLiteral("bc") << QString(79, u'a') + emoji;
        QTest::newRow("emoji as the 81st") << QString(80, u'a') + emoji << QString(80, u'a');
        QTest::newRow("two emoji at the end")
            << QString(78, u'a') + emoji + emoji + QStringLiteral("c") << QString(78, u'a') + emoji + emoji;
        QTest::newRow("80 emoji") << emoji.repeated(81) << emoji.repeated(80);
    }
    void trimmedName()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        QCOMPARE(line_up::trimmedName(typed), stored);
        const QString cut = line_up::trimmedName(typed);
        // A cut between the two halves of an emoji would leave a lone high surrogate at the end,
        // which is not valid text.
        QVERIFY(cut.isEmpty() || !cut.back().isHighSurrogate());
        Stage stage;
        stage.model.openGuestEditor();
        stage.model.setGuestName(typed);
        // The same names through the editor: one that trims to nothing cannot be committed, so the
        // line-up stays empty and the last comparison sees an empty text on both sides.
        QCOMPARE(stage.model.canCommitEditor(), !stored.isEmpty());
        stage.model.commitEditor();
        QCOMPARE(stage.model.lineup().isEmpty() ? QString() : stage.model.lineup().first().name, stored);
    }

    // "a", then "ab" within the pause: one request, for "ab".
    void searchDebounce()
    {
        Stage stage;
        stage.type(QStringLiteral("a"));
        stage.rig.timers.advance(100ms);
        stage.type(QStringLiteral("ab"));
        // This is 300 ms after "a" but only 200 ms after "ab", and nothing has been sent: each
        // change starts the pause anew. The next 30 ms bring the request, so the pause ends
        // somewhere after 200 and by 230 ms.
        stage.rig.timers.advance(200ms);
        QVERIFY(stage.searches().isEmpty());
        stage.rig.timers.advance(30ms);
        QCOMPARE(stage.searches().size(), 1);
        QCOMPARE(stage.searches().first()->json()["query"], Json("ab"));
        stage.searches().first()->finishJson(playersJson({player(maraId, QStringLiteral("Mara"), {})}));
        QVERIFY(stage.model.searched());
        QCOMPARE(column(*stage.model.playerList(), LineUpPlayers::LabelRole),
                 QStringList {QStringLiteral("Mara · @mara")});
    }

    void staleAnswerDropped()
    {
        Stage stage;
        // The blanks around the text are not sent; the request asks for "mar".
        stage.type(QStringLiteral(" mar "));
        stage.rig.timers.advance(LineUpModel::searchPause);
        QCOMPARE(stage.searches().size(), 1);
        QCOMPARE(stage.searches().first()->json()["query"], Json("mar"));
        // The text changes while the request for "mar" is open. Its late answer must neither fill
        // the list nor count as a finished search, or users matching the old text would stand
        // below the new one.
        stage.type(QStringLiteral("leo"));
        stage.searches().first()->finishJson(playersJson({player(maraId, QStringLiteral("Mara"), {})}));
        QVERIFY(stage.model.players().isEmpty());
        QVERIFY(!stage.model.searched());
        stage.rig.timers.advance(LineUpModel::searchPause);
        QCOMPARE(stage.searches().size(), 2);
        // An empty answer is still an answer: the search counts as done, and only now may the
        // stage say that nobody matches.
        stage.searches().last()->finishJson(playersJson({}));
        QVERIFY(stage.model.searched());
        QVERIFY(stage.model.noMatchShown());
    }

    // Blanks clear the results without a request, and say nothing about matches.
    void blankQuery()
    {
        Stage stage;
        stage.type(QStringLiteral("mara"));
        stage.rig.timers.advance(LineUpModel::searchPause);
        stage.searches().first()->finishJson(playersJson({player(maraId, QStringLiteral("Mara"), {})}));
        QCOMPARE(stage.model.playerList()->rowCount(), 1);
        stage.type(QStringLiteral("   "));
        // Far longer than the pause, so a request for the blank text would have gone out by now;
        // the count stays at the one for "mara".
        stage.rig.timers.advance(1s);
        QCOMPARE(stage.searches().size(), 1);
        QCOMPARE(stage.model.playerList()->rowCount(), 0);
        QVERIFY(!stage.model.noMatchShown());
    }

    void searchError()
    {
        Stage stage;
        QSignalSpy raised(&stage.model, &LineUpModel::errorRaised);
        QSignalSpy cleared(&stage.model, &LineUpModel::errorCleared);
        stage.type(QStringLiteral("mara"));
        stage.rig.timers.advance(LineUpModel::searchPause);
        stage.searches().first()->finish(500, R"({"error":"server_error"})");
        QCOMPARE(raised.size(), 1);
        QCOMPARE(raised.first().first().toString(), cloudErrorMessage(QStringLiteral("server_error")));
        // A failed search does not count as searched, so the stage cannot mistake it for a search
        // without matches.
        QVERIFY(!stage.model.searched());
        QCOMPARE(cleared.size(), 0);
        stage.type(QStringLiteral("leo"));
        stage.rig.timers.advance(LineUpModel::searchPause);
        // The next search that succeeds takes the error back: one errorCleared, and no second
        // errorRaised.
        stage.searches().last()->finishJson(playersJson({player(leoId, QStringLiteral("Leo"), {})}));
        QCOMPARE(cleared.size(), 1);
        QCOMPARE(raised.size(), 1);
    }

    // The stage goes while a search waits for its answer: the answer is dropped.
    void closedDuringSearch()
    {
        auto stage = std::make_unique<Stage>();
        stage->type(QStringLiteral("mara"));
        stage->rig.timers.advance(LineUpModel::searchPause);
        const auto call = stage->searches().first();
        // A second model on the same store and cloud, so it can be destroyed with its own search
        // open while the first model and the services live on.
        auto model = std::make_unique<LineUpModel>();
        model->setServices(stage->store.store.get(), stage->rig.cloud.get());
        model->setQuery(QStringLiteral("leo"));
        Stage::settle();
        stage->rig.timers.advance(LineUpModel::searchPause);
        const auto second = stage->searches().last();
        QSignalSpy raised(model.get(), &LineUpModel::errorRaised);
        // Destroyed before its request is answered. The answer that follows must not reach the
        // deleted model, and the first model must still get its own, which the count of one player
        // shows.
        model.reset();
        second->finishJson(playersJson({player(leoId, QStringLiteral("Leo"), {})}));
        call->finishJson(playersJson({player(maraId, QStringLiteral("Mara"), {})}));
        QCOMPARE(stage->model.players().size(), 1);
    }

    void foundUsersLeaveOutTheLineup()
    {
        Stage stage;
        stage.type(QStringLiteral("a"));
        stage.rig.timers.advance(LineUpModel::searchPause);
        const QList<Car> cars {car(carA, QStringLiteral("Porsche"))};
        stage.searches().first()->finishJson(
            playersJson({player(maraId, QStringLiteral("Mara"), cars), player(leoId, QStringLiteral("Leo"), cars)}));
        QCOMPARE(column(*stage.model.playerList(), LineUpPlayers::IdRole), (QStringList {maraId, leoId}));
        // The full player is passed because the search answer above carries no cars, and without
        // one of the user's cars the commit would be refused.
        stage.model.choose(player(maraId, QStringLiteral("Mara"), cars));
        QVERIFY(stage.model.editorShown());
        QVERIFY(!stage.model.searchShown());
        stage.model.setCarIdText(carA);
        stage.model.commitEditor();
        QCOMPARE(column(*stage.model.playerList(), LineUpPlayers::IdRole), QStringList {leoId});
        // A user's row goes by the account id, so that id removes it. Mara returns to her old
        // place in the list without a new search: the answer is kept, and the line-up only filters
        // what is shown.
        stage.model.removeDriver(maraId);
        QCOMPARE(column(*stage.model.playerList(), LineUpPlayers::IdRole), (QStringList {maraId, leoId}));
    }

    // The account is offered as a driver while it is signed in, has a car in its garage and is not
    // yet in the line-up. The three blocks break one condition each: already added, an empty
    // garage, signed out.
    void selfOffer()
    {
        {
            Stage stage;
            QVERIFY(stage.model.selfOffered());
            stage.model.chooseSelf();
            QCOMPARE(stage.model.player()->id, selfId);
            QCOMPARE(stage.model.playerAlias(), QStringLiteral("Ada"));
            QCOMPARE(column(*stage.model.editorCars(), LineUpEditorCars::IdRole), QStringList {carC});
            stage.model.setCarIdText(carC);
            stage.model.commitEditor();
            QVERIFY(!stage.model.selfOffered());
        }
        {
            Stage empty {QList<Car>()};
            QVERIFY(!empty.model.selfOffered());
        }
        {
            Stage signedOut({car(carC, QStringLiteral("Eigenbau"))}, false);
            QVERIFY(!signedOut.model.selfOffered());
        }
    }

    // For the account itself the sheet's defaults win over the archive. For another user their own
    // last choice comes first, then the archive. Car and controller are then checked separately: a
    // car the user does not own is dropped while the controller stays, and a taken controller
    // gives way to the lowest free one while the car stays.
    void proposal_data()
    {
        QTest::addColumn<bool>("self");
        QTest::addColumn<QString>("lastCar");
        QTest::addColumn<int>("lastChannel"); // 0: none
        QTest::addColumn<bool>("hasLast");
        QTest::addColumn<QList<int>>("taken");
        QTest::addColumn<QString>("carId");
        QTest::addColumn<int>("channel");
        // The sheet's defaults propose carB on 4; the archive holds carC on 5 for everybody.
        QTest::newRow("self takes the defaults") << true << QString() << 0 << false << QList<int>() << carB << 4;
        QTest::newRow("another user's last choice") << false << carA << 3 << true << QList<int>() << carA << 3;
        // A last choice without a controller is passed over as a whole: its carA is not mixed with
        // the archive's controller, and the proposal is the archive's carC on 5.
        QTest::newRow("last choice without controller") << false << carA << 0 << true << QList<int>() << carC << 5;
        QTest::newRow("no last choice") << false << QString() << 0 << false << QList<int>() << carC << 5;
        // 3 is proposed but taken and so is 1, which leaves 2 as the lowest free controller.
        QTest::newRow("proposed controller taken") << false << carA << 3 << true << QList<int> {1, 3} << carA << 2;
        QTest::newRow("proposed car not theirs") << false << QStringLiteral("D4D4D4D4-0000-4000-8000-000000000004") << 3
                                                 << true << QList<int>() << QString() << 3;
        // With nothing free the controller falls back to 1, although it is taken; the car is still
        // proposed.
        QTest::newRow("all controllers taken")
            << false << carA << 3 << true << QList<int> {1, 2, 3, 4, 5, 6} << carA << 1;
    }
    void proposal()
    {
        QFETCH(bool, self);
        QFETCH(QString, lastCar);
        QFETCH(int, lastChannel);
        QFETCH(bool, hasLast);
        QFETCH(QList<int>, taken);
        QFETCH(QString, carId);
        QFETCH(int, channel);
        Stage stage;
        const QString userId = self ? selfId : maraId;
        // The race is archived for the user under test, so each row has an archive proposal, carC
        // on 5, that the expected source must beat or fall back to.
        QVERIFY(stage.store.store->importResult(archived(at(10), userId, carC, 5)));
        stage.model.setDefaults(proposed(carB, 4));
        for (const int used : taken)
            stage.addGuest(QStringLiteral("Gast"), used);
        const QList<Car> cars {car(carA, QStringLiteral("Porsche")), car(carB, QStringLiteral("Ferrari")),
                               car(carC, QStringLiteral("Eigenbau"))};
        std::optional<RaceDefaults> last;
        // A channel of 0 in the table stands for none and becomes an empty optional here.
        if (hasLast)
            last = proposed(lastCar, lastChannel > 0 ? std::optional<std::int64_t>(lastChannel) : std::nullopt);
        stage.model.choose(player(userId, QStringLiteral("Mara"), cars, last));
        QCOMPARE(stage.model.carIdText(), carId);
        QCOMPARE(stage.model.channel(), std::int64_t {channel});
        // A user needs a car, so the empty choice asks for one; for a guest articleCar() expects
        // "Ohne Auto" in its place.
        QCOMPARE(stage.model.noCarTitle(), QStringLiteral("Auto wählen"));
    }

    void localChoice_data()
    {
        QTest::addColumn<LibraryMaker>("library");
        QTest::addColumn<QString>("carId"); // empty: none
        QTest::addColumn<int>("channel");
        QTest::newRow("empty archive") << LibraryMaker([] { return Library(); }) << QString() << 0;
        // The newest race stands in the middle of the archive, so its place there cannot explain
        // the result: the race at 30 wins with carB on 2.
        QTest::newRow("newest first") << LibraryMaker([] {
            Library library;
            library.archive = {archived(at(10), maraId, carA, 1), archived(at(30), maraId, carB, 2),
                               archived(at(20), maraId, carC, 3)};
            return library;
        }) << carB << 2;
        // The newer races drop out one by one: 40 is hidden, 30 is simulated and 20 was cancelled.
        // The oldest at 10 is left, with carA on 1.
        QTest::newRow("hidden, simulated and cancelled races skipped") << LibraryMaker([] {
            Library library;
            const Race hidden = archived(at(40), maraId, carB, 2);
            library.archive = {hidden, archived(at(30), maraId, carB, 3, TimingSource::simulation),
                               archived(at(20), maraId, carB, 4, TimingSource::controlUnit, RacePhase::cancelled),
                               archived(at(10), maraId, carA, 1)};
            library.hiddenRaces.insert(hidden.id);
            return library;
        }) << carA << 1;
        QTest::newRow("manual timing counts") << LibraryMaker([] {
            Library library;
            library.archive = {archived(at(10), maraId, carA, 6, TimingSource::manual)};
            return library;
        }) << carA << 6;
        // The newer race has Mara on 2 without a car. It is skipped entirely, so the controller
        // also comes from the older race.
        QTest::newRow("an entry without car is no choice") << LibraryMaker([] {
            Library library;
            library.archive = {archived(at(20), maraId, QString(), 2), archived(at(10), maraId, carA, 1)};
            return library;
        }) << carA << 1;
        QTest::newRow("another driver's race") << LibraryMaker([] {
            Library library;
            library.archive = {archived(at(20), leoId, carB, 2), archived(at(10), maraId, carA, 1)};
            return library;
        }) << carA << 1;
        // The same id in lower case is another driver here, so there is no choice.
        QTest::newRow("driver ids compare exactly") << LibraryMaker([] {
            Library library;
            library.archive = {archived(at(10), maraId.toLower(), carA, 1)};
            return library;
        }) << QString() << 0;
        QTest::newRow("current entries after departed ones") << LibraryMaker([] {
            Library library;
            Race race = archived(at(10), maraId, carA, 1);
            race.departedEntries =
                QList {RaceEntry(2, Driver(maraId, QStringLiteral("Mara"), 0), car(carB, QStringLiteral("Ferrari")))};
            library.archive = {race};
            return library;
        }) << carA << 1;
        // Mara has left this race and only Leo is still entered. Her departed entry counts, since
        // no current entry of hers stands before it.
        QTest::newRow("a departed entry alone") << LibraryMaker([] {
            Library library;
            Race race = archived(at(10), leoId, carA, 1);
            race.departedEntries =
                QList {RaceEntry(4, Driver(maraId, QStringLiteral("Mara"), 0), car(carB, QStringLiteral("Ferrari")))};
            library.archive = {race};
            return library;
        }) << carB << 4;
        QTest::newRow("the last of two entries in a race") << LibraryMaker([] {
            Library library;
            Race race = archived(at(10), maraId, carA, 1);
            race.entries.append(
                RaceEntry(3, Driver(maraId, QStringLiteral("Mara"), 0), car(carC, QStringLiteral("Eigenbau"))));
            library.archive = {race};
            return library;
        }) << carC << 3;
        // Both races have the same moment, so the one that stands first in the archive wins: carA
        // on 1.
        QTest::newRow("same moment: archive order") << LibraryMaker([] {
            Library library;
            library.archive = {archived(at(10), maraId, carA, 1), archived(at(10), maraId, carB, 2)};
            return library;
        }) << carA << 1;
    }
    void localChoice()
    {
        QFETCH(LibraryMaker, library);
        QFETCH(QString, carId);
        QFETCH(int, channel);
        const std::optional<line_up::LastChoice> choice = line_up::localChoice(library(), maraId);
        // An empty car id in the table means that no choice is expected; the row's channel is then
        // not compared.
        QCOMPARE(choice.has_value(), !carId.isEmpty());
        if (choice) {
            QCOMPARE(choice->carId, carId);
            QCOMPARE(choice->channel, std::int64_t {channel});
        }
    }

    // The roster shows the photo that the cache fetched for a car without one.
    void rosterPhotos()
    {
        Stage stage;
        QSignalSpy changedRows(stage.model.roster(), &QAbstractItemModel::dataChanged);
        stage.model.choose(player(maraId, QStringLiteral("Mara"), {car(carA, QStringLiteral("Porsche"))}));
        // Choosing the user is enough to ask for the photo, before a car is selected or the driver
        // is added. The request stays unanswered until the roster's waiting state has been
        // checked.
        const auto fetches = stage.rig.transport.callsTo("POST", photoPath);
        QCOMPARE(fetches.size(), 1);
        QCOMPARE(fetches.first()->json()["owner"], Json(maraId.toStdString()));
        stage.model.setCarIdText(carA);
        stage.model.commitEditor();
        // Asked again for the committed car: still one fetch per owner and car.
        QCOMPARE(stage.rig.transport.callsTo("POST", photoPath).size(), 1);
        const QModelIndex row = stage.model.roster()->index(0);
        QVERIFY(row.data(LineUpRoster::PhotoPendingRole).toBool());
        QVERIFY(!row.data(LineUpRoster::PhotoRole).isValid());
        QCOMPARE(row.data(LineUpRoster::DesignationRole).toString(), QStringLiteral("Porsche"));
        QCOMPARE(row.data(LineUpRoster::RemoveLabelRole).toString(), QStringLiteral("Mara entfernen"));
        // The service sends the photo as base64, and the roster has to return the decoded bytes.
        // The row was read through the same index before, so the answer changes its data in place.
        fetches.first()->finishJson(Json {{"photo", photoBytes.toBase64().toStdString()}});
        QCOMPARE(row.data(LineUpRoster::PhotoRole).toByteArray(), photoBytes);
        QVERIFY(!row.data(LineUpRoster::PhotoPendingRole).toBool());
        QVERIFY(!changedRows.isEmpty());
    }

    void ghostCars()
    {
        Stage stage;
        QCOMPARE(stage.model.ghostButtonText(), QStringLiteral("Ghost Cars hinzufügen"));
        QSignalSpy changed(&stage.model, &LineUpModel::ghostCarsChanged);
        stage.model.setGhostCars({car(carA, QStringLiteral("Porsche")), car(carB, QStringLiteral("Ferrari"))});
        // Two cars arrive as one list and raise one signal. The ghost cars share channel 7, beyond
        // the six that drivers can take.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(stage.model.ghostLabel(), QStringLiteral("2 Ghost Cars · Kanal 7"));
        QCOMPARE(stage.model.ghostButtonText(), QStringLiteral("Ghost Cars bearbeiten"));
        QCOMPARE(stage.model.ghostCars().size(), 2);
    }

    void userWithoutCars()
    {
        Stage stage;
        stage.model.choose(player(maraId, QStringLiteral("Mara"), {}));
        // Without cars there is nothing to commit, so the editor shows the empty garage; closing
        // it leads back to the search.
        QVERIFY(stage.model.emptyGarageShown());
        QVERIFY(!stage.model.canCommitEditor());
        stage.model.closeEditor();
        QVERIFY(!stage.model.editorOpen());
        QVERIFY(stage.model.searchShown());
    }

    // Two drivers and two ghost cars, with the search and its answer or a guest editor.
    void pictures_data()
    {
        QTest::addColumn<bool>("editor");
        QTest::newRow("search") << false;
        QTest::newRow("guest-editor") << true;
    }
    void pictures()
    {
        QFETCH(bool, editor);
        Stage stage;
        stage.addGuest(QStringLiteral("Eva"), 1);
        stage.model.choose(player(maraId, QStringLiteral("Mara"), {car(carA, QStringLiteral("Porsche 911 RSR"))}));
        stage.model.setCarIdText(carA);
        // Set after choose() and away from Eva's 1, so the picture shows controllers with a gap
        // between them.
        stage.model.setChannelNumber(4);
        stage.model.commitEditor();
        stage.model.setGhostCars({car(carB, QStringLiteral("Ferrari")), car(carC, QStringLiteral("Eigenbau"))});
        if (editor) {
            stage.model.openGuestEditor();
            stage.model.setGuestName(QStringLiteral("Tom"));
            stage.model.setCarIdText(carC);
        } else {
            stage.type(QStringLiteral("le"));
            stage.rig.timers.advance(LineUpModel::searchPause);
            // The search is answered before the view is created, so the picture shows Leo in the
            // results and not a search in progress.
            stage.searches().first()->finishJson(playersJson({player(leoId, QStringLiteral("Leo"), {})}));
        }

        // Declared after the stage, so the view and its QML objects are gone before the model they
        // are bound to.
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setColor(QColor(0x0F, 0x14, 0x1A));
        // Given before setSource(), because the root object receives its initial properties while
        // it is created. The fixed width sets the width of the picture, and the window then takes
        // its size from the root object.
        view.setInitialProperties({
            {QStringLiteral("lineUp"), QVariant::fromValue(&stage.model)},
            {QStringLiteral("width"), 460},
        });
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/NewRaceScreen/DriversStage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The data tag names the file, for example drivers-stage-search.png, so renaming a row in
        // pictures_data() also means renaming its reference picture.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("drivers-stage-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(LineUpTest)
#include "tst_line_up.moc"
