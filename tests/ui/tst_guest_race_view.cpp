// The guest's race view on the fake cloud rig with a guest store following a room: the
// title row and the driver menu by phase, the personal panel's values, the sizes by
// width, the fuel gauge, the standings with the ghost cars, the last laps changed by
// difference, leaving the race (also after a rematch replaced the room, and with the
// view closed meanwhile), the car change through the garage, and the view's pictures.
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"
#include "services/guest_store/guest_store.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/guest_screen/guest_car_picker_model.h"
#include "ui/guest_screen/guest_race_view_model.h"
#include "ui/host_screen/race_controls.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <memory>

// Statically linked QML modules have to be imported by name in the executable; without these lines
// the QML imports below would fail at run time, not at link time.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_GuestScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

// Makes the phase usable as a column type of the test tables. The macro has to stand at global
// scope, outside the namespaces.
Q_DECLARE_METATYPE(RacePhase)

namespace {

// The ids are written in upper case; carChangeReadsTheOwnSeat uses that to check a lower-case room
// id against them.
const QString self = QStringLiteral("3F2504E0-4F89-41D3-9A0C-0305E82C3301");
const QString room = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString nextRoom = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const QString ownEntry = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
const QString rivalEntry = QStringLiteral("0B4D1C39-8C57-4B47-9C3A-6B0E3A1D2F10");
const QString thirdEntry = QStringLiteral("9A8B7C6D-5E4F-4A3B-8C2D-1E0F9A8B7C6D");
const QString carA = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
const QString carB = QStringLiteral("B2B2B2B2-0000-4000-8000-000000000002");

// Builds the path under which the fake transport's calls are looked up, such as
// /v1/rooms/<id>/leave. The id goes in as given, with its case unchanged.
QString roomPath(const QString& id, const char* action)
{
    return QStringLiteral("/v1/rooms/") + id + u'/' + QLatin1String(action);
}

// Pads the number to the twelve digits of an id's last group, so lap 13 ends in 000000000013. The
// same number gives the same id each time, which lets the list tests follow a lap from one board
// to the next.
QString lapId(int number)
{
    return QStringLiteral("00000000-0000-4000-8000-%1").arg(number, 12, 10, QLatin1Char('0'));
}

// Laps of 5.1 s and more; every fourth annulled.
QList<Lap> lapsOf(int count)
{
    QList<Lap> laps;
    // Running race time: each lap carries the sum of the lap times up to and including its own.
    std::int64_t elapsed = 0;
    for (int number = 1; number <= count; ++number) {
        // Each lap has its own time, so a mixed-up row shows: lap 1 takes 5137 ms and lap 2 takes
        // 5174 ms, which ends at 10311 ms.
        const std::int64_t millis = 5100 + number * 37;
        elapsed += millis;
        // The last argument is the validity: laps 4, 8 and 12 are annulled. Laps are appended
        // oldest first, the reverse of how the view lists them.
        laps.append(Lap(elapsed, millis, std::nullopt, std::nullopt, std::nullopt, lapId(number), std::nullopt,
                        std::nullopt, number % 4 != 0));
    }
    return laps;
}

// A running race of three with the guest in second place.
LiveSnapshot snapshotIn(RacePhase phase)
{
    // Builds the same race on each call apart from the phase, so a test can change single fields
    // and know that nothing else differs between two boards.
    LiveSnapshot snapshot;
    snapshot.id = room;
    snapshot.name = QStringLiteral("Abendrennen");
    snapshot.track = QStringLiteral("Boxenring");
    snapshot.source = TimingSource::controlUnit;
    snapshot.phase = phase;
    // Together with the own lap's start at 39500 this makes the running lap 42000 - 39500 = 2500
    // ms old.
    snapshot.elapsed = 42'000;
    LiveRow leader;
    leader.id = rivalEntry;
    leader.position = 1;
    leader.channel = 1;
    leader.driver = QStringLiteral("Mara");
    leader.laps = 7;
    leader.last = 5'321;
    leader.best = 5'204;
    LiveRow own;
    own.id = ownEntry;
    own.position = 2;
    own.channel = 3;
    own.driver = QStringLiteral("Ada");
    own.car = QStringLiteral("Porsche 911 RSR");
    own.laps = 6;
    own.last = 5'877;
    own.best = 5'412;
    own.lapStartedAt = 39'500;
    own.fuel = 64;
    own.lapSpeed = 13.76;
    // Laps and times stay at their defaults here, which gives the standings a row with 0 laps and
    // a dash for the last lap.
    LiveRow third;
    third.id = thirdEntry;
    third.position = 3;
    third.channel = 2;
    third.driver = QStringLiteral("Leo");
    // Tests reach the guest's row as rows[1], so the order of these three must stay.
    snapshot.rows = {leader, own, third};
    snapshot.participantLaps = lapsOf(6);
    return snapshot;
}

// Wraps a snapshot as the service's answer to a poll. Leaving out the second argument means the
// guest's own entry; a board without an own entry needs an explicit nullopt.
Json boardJson(const LiveSnapshot& snapshot, const std::optional<QString>& entry = ownEntry)
{
    Json board {{"snapshot", snapshot.toJson()}, {"controls", Json::array()}};
    // Without an entry the key is missing altogether instead of being null.
    if (entry)
        board["entry"] = entry->toStdString();
    return board;
}

// One seat of the guest as the seat list returns it. Name, channel and phase are fixed, since the
// tests look only at the room id and the car.
Json seatJson(const QString& id, const Car& car)
{
    return Json {
        {"id", id.toStdString()}, {"name", "Abendrennen"}, {"channel", 3}, {"car", car.toJson()}, {"phase", "running"}};
}

// A garage of two cars, carA before carB; the tests rely on this order and on the count. The
// second car has no scale, so the list also meets an empty field.
Json garageJson()
{
    Json list = Json::array();
    for (const Car& car :
         {Car(QStringLiteral("Porsche 911 RSR"), QStringLiteral("30912"), QStringLiteral("1:32"), carA),
          Car(QStringLiteral("Ferrari 488 GTE"), QStringLiteral("20030"), QString(), carB)})
        list.push_back(Json {{"car", car.toJson()}});
    return list;
}

// Reads one role from top to bottom, so a test can compare a whole column, and with it the row
// order and count, in one step.
QVariantList column(const QAbstractItemModel& model, int role)
{
    QVariantList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role));
    return values;
}

// Keeps the order of the actions, so a comparison also checks which one comes last.
QStringList titles(const QVariantList& actions)
{
    QStringList list;
    for (const QVariant& action : actions)
        list.append(action.toMap().value(QStringLiteral("title")).toString());
    return list;
}

// The guest store runs on the rig's own clock and timers: time passes only when a test advances
// it, and requests stay open until a test finishes them or has laid an answer ready. Anything that
// points to the store or the cloud has to be declared after the rig, so that it is destroyed
// first.
struct GuestRig : CloudRig {
    GuestStore guest {clock, timers};

    // Signs in at once, because the store and the view models are used as a signed-in user in
    // these tests.
    GuestRig() { signIn(QStringLiteral("token-1"), self); }
    GuestRig(const GuestRig&) = delete;
    GuestRig& operator=(const GuestRig&) = delete;
    // Leaves the room and lets every request and wait run out, so that no coroutine stays
    // suspended for good. By index: a failure can lead to further calls.
    ~GuestRig()
    {
        // Stops the following first; otherwise each finished poll would arm the next one and the
        // loop would not run dry.
        guest.leave();
        // The limit of 100 rounds ends the clean-up even if something keeps asking again.
        for (int round = 0; round < 100; ++round) {
            bool open = false;
            for (int index = 0; index < transport.calls().size(); ++index) { // NOLINT(modernize-loop-convert)
                // Holds its own copy of the entry, because finishing the call can append to the
                // list being walked.
                const auto call = transport.calls().at(index);
                if (call->state == FakeHttpCall::State::open || call->state == FakeHttpCall::State::headSent) {
                    call->finish(500, "");
                    open = true;
                }
            }
            // Both conditions are needed: with no call open, a pending wait can still start one
            // when it ends.
            if (!open && timers.pendingCount() == 0)
                return;
            // Lets waits such as a retry delay end, so the requests they start are finished in the
            // next round.
            timers.advance(1min);
        }
    }

    // Finds the latest live request for the room and returns null when there is none or when it
    // has already been answered. A test that uses the result unchecked must first have made sure
    // that a poll is under way.
    std::shared_ptr<FakeHttpCall> openPoll(const QString& id = room) const
    {
        const auto polls = transport.callsTo("GET", roomPath(id, "live"));
        return polls.isEmpty() || polls.last()->state == FakeHttpCall::State::finished ? nullptr : polls.last();
    }
    // Follows the room until this board arrived.
    void follow(const Json& board, const QString& id = room)
    {
        // Joining starts the first poll, which show then answers.
        guest.join(id, *cloud);
        show(board, id);
    }
    // The next poll brings this board.
    void show(const Json& board, const QString& id = room)
    {
        // After an answered poll the next one starts only when the interval has passed, so the
        // clock is moved on; a poll already waiting is used as it is.
        if (!openPoll(id))
            timers.advance(GuestStore::pollInterval);
        const auto poll = openPoll(id);
        // A failed check leaves only this helper; the calling test goes on with its next line.
        QVERIFY(poll);
        poll->finishJson(board);
        QVERIFY(guest.hasBoard());
    }
};

// The view model on the rig, with its lists under the model tester.
struct View {
    // The model is declared before the testers, which take its lists: it is built first and
    // destroyed last.
    GuestRaceViewModel model;
    // The tester checks each change signal of the list against its contents and reports a breach
    // as a failure of the running test.
    QAbstractItemModelTester standingsTester {model.standings(),
                                              QAbstractItemModelTester::FailureReportingMode::QtTest};
    QAbstractItemModelTester lapsTester {model.laps(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    // Takes the rig by reference and keeps pointers into it, so the rig must outlive the view.
    explicit View(GuestRig& rig)
    {
        model.setCloud(rig.cloud.get());
        model.setGuest(&rig.guest);
    }
};

// The race view in a window, as the guest page shows it.
struct Screen {
    // Loads the real QML view into a window and finds its model and item in the object tree. The
    // pointers stay null if a check in the constructor fails, so each test asks currentTestFailed
    // right after building a Screen and returns before using them.
    QQuickView view;
    QObject* root = nullptr;
    GuestRaceViewModel* model = nullptr;
    QQuickItem* raceView = nullptr;

    Screen(GuestRig& rig, int width)
    {
        // The QML modules lie in the resources under this path, where the engine has to be told to
        // look.
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(view.engine());
        // A frame like the page around the view: 22 px are left free on each side, so a window of
        // 560 gives the view 560 - 44 = 516.
        component.setData("import QtQuick\n"
                          "import Korvelin.Theme\n"
                          "import Korvelin.GuestScreen\n"
                          "Rectangle {\n"
                          "    id: frame\n"
                          "    required property GuestStore guest\n"
                          "    required property Cloud cloud\n"
                          "    color: Theme.canvas\n"
                          "    palette.windowText: Theme.canvasText\n"
                          "    GuestRaceView { objectName: \"raceView\"; x: 22; y: 24; width: frame.width - 44; "
                          "guest: frame.guest; cloud: frame.cloud }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/guest-race-view-picture.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The frame declares both objects as required properties, so they must be given at
        // creation; setting them afterwards would be too late.
        root = component.createWithInitialProperties({{QStringLiteral("guest"), QVariant::fromValue(&rig.guest)},
                                                      {QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())}},
                                                     view.engine()->rootContext());
        QVERIFY2(root, qPrintable(component.errorString()));
        // Set before the window is shown, so that the view starts out with reduced motion.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        // Makes the frame follow the window, which is how the width passed to the constructor
        // reaches the view's layout.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setContent(QUrl(), &component, root);
        // Narrow windows are made taller: 560 becomes 560 x 1500 and 1100 becomes 1100 x 1000.
        view.resize(width, width < 700 ? 1500 : 1000);
        view.show();
        // Shown windows appear asynchronously; pictures and routes are used only once the window
        // is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model = root->findChild<GuestRaceViewModel*>();
        raceView = root->findChild<QQuickItem*>(QStringLiteral("raceView"));
        QVERIFY(model);
        QVERIFY(raceView);
    }
    // Fetches the singleton of this window's engine. Each Screen has an engine of its own, so
    // routes left open by one test do not reach another.
    QObject* routes()
    {
        return view.engine()->singletonInstance<QObject*>(qmlTypeId("Korvelin.Components.Core", 1, 0, "Routes"));
    }
    // Gives null when no dialog or sheet is open, which the tests use to see that a sheet has
    // gone.
    QObject* topRoute() { return routes()->property("top").value<QObject*>(); }
    // The car sheet's picker, while the sheet is open.
    GuestCarPickerModel* picker() { return view.contentItem()->findChild<GuestCarPickerModel*>(); }
};

} // namespace

// Each test that needs the service builds its own rig, so no room, seat or request carries over.
// Model tests use View or a bare view model; tests of dialogs, sheets and pictures use Screen.
class GuestRaceViewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the other tests. The expected times have a decimal comma, as in 5,321, and
    // so would fail under another default locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void sizesByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("readout");
        QTest::addColumn<double>("fuelBar");
        QTest::addColumn<bool>("sideBySide");
        // 0.145 · 200 = 29 is raised to 35, and 0.075 · 200 = 15 is raised to 24.
        QTest::newRow("narrow, at least 35") << 200.0 << 35.0 << 24.0 << false;
        QTest::newRow("320") << 320.0 << 0.145 * 320 << 24.0 << false;
        // 0.145 · 599 is about 86.9 and is cut to 76, while the fuel bar's 44.9 is still within
        // its limits.
        QTest::newRow("599, at most 76") << 599.0 << 76.0 << 0.075 * 599 << false;
        // The readout's factor drops at 600: the size falls from 76 to 0.069 · 600 = 41.4.
        QTest::newRow("600, the smaller factor") << 600.0 << 0.069 * 600 << 45.0 << false;
        // 0.075 · 653 is about 48.98, the last whole width at which the bar stays below its
        // maximum of 49.
        QTest::newRow("653") << 653.0 << 0.069 * 653 << 0.075 * 653 << false;
        QTest::newRow("739") << 739.0 << 0.069 * 739 << 49.0 << false;
        // The columns move side by side at 740, well above the 600 at which the readout's factor
        // changes; the two limits are independent.
        QTest::newRow("740, side by side") << 740.0 << 0.069 * 740 << 49.0 << true;
        QTest::newRow("wide, at most 76") << 1200.0 << 76.0 << 49.0 << true;
    }
    void sizesByWidth()
    {
        QFETCH(double, width);
        QFETCH(double, readout);
        QFETCH(double, fuelBar);
        QFETCH(bool, sideBySide);
        QCOMPARE(GuestRaceViewModel::readoutSize(width), readout);
        QCOMPARE(GuestRaceViewModel::fuelBarHeight(width), fuelBar);
        QCOMPARE(GuestRaceViewModel::sideBySide(width), sideBySide);
    }

    void fuelGauge_data()
    {
        QTest::addColumn<QVariant>("fuel");
        QTest::addColumn<QColor>("colour");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("name");
        const QColor lime(0xCF, 0xFC, 0x45);
        const QColor orange(0xFF, 0xBA, 0x4D);
        const QColor red(0xFF, 0x4D, 0x52);
        // 51 and 50 lie on either side of the first colour limit, 21 and 20 on either side of the
        // second: a level equal to a limit already has the lower colour.
        QTest::newRow("51") << QVariant(51) << lime << 51 << QStringLiteral("51 %")
                            << QStringLiteral("Tank 51 Prozent");
        QTest::newRow("50") << QVariant(50) << orange << 50 << QStringLiteral("50 %")
                            << QStringLiteral("Tank 50 Prozent");
        QTest::newRow("21") << QVariant(21) << orange << 21 << QStringLiteral("21 %")
                            << QStringLiteral("Tank 21 Prozent");
        QTest::newRow("20") << QVariant(20) << red << 20 << QStringLiteral("20 %") << QStringLiteral("Tank 20 Prozent");
        // Values outside 0 to 100 are clamped before they reach the bar, the text and the spoken
        // name, so the three agree.
        QTest::newRow("120") << QVariant(120) << lime << 100 << QStringLiteral("100 %")
                             << QStringLiteral("Tank 100 Prozent");
        QTest::newRow("below 0") << QVariant(-5) << red << 0 << QStringLiteral("0 %")
                                 << QStringLiteral("Tank 0 Prozent");
        // A missing value is not an empty tank: the percentage is 0 in both cases, but colour,
        // text and name differ from the red 0 % row.
        QTest::newRow("none") << QVariant() << QColor(0xB5, 0xC4, 0xD4) << 0 << QStringLiteral("Kein Wert")
                              << QStringLiteral("Tankstand unbekannt");
    }
    void fuelGauge()
    {
        QFETCH(QVariant, fuel);
        QFETCH(QColor, colour);
        QFETCH(int, percent);
        QFETCH(QString, text);
        QFETCH(QString, name);
        FuelGaugeRules rules;
        QSignalSpy changed(&rules, &FuelGaugeRules::fuelChanged);
        rules.setFuel(fuel);
        // The gauge starts without a value, so setting an invalid one changes nothing and sends no
        // signal.
        QCOMPARE(changed.size(), fuel.isValid() ? 1 : 0);
        QCOMPARE(rules.hasValue(), fuel.isValid());
        QCOMPARE(rules.levelColor(), colour);
        QCOMPARE(rules.percent(), percent);
        QCOMPARE(rules.text(), text);
        QCOMPARE(rules.accessibleName(), name);
    }

    void titleRowByPhase_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("hasEntry");
        QTest::addColumn<bool>("closeShown");
        QTest::addColumn<QStringList>("menu");
        // The order counts: the test takes the last action to be the one for leaving.
        const QStringList both {QStringLiteral("Auto wechseln"), QStringLiteral("Rennen verlassen")};
        QTest::newRow("running") << RacePhase::running << true << false << both;
        QTest::newRow("staging") << RacePhase::staging << true << false << both;
        QTest::newRow("paused") << RacePhase::paused << true << false << both;
        // The car can no longer be changed in this phase, but the seat can still be given up.
        QTest::newRow("finishing: only leave")
            << RacePhase::finishing << true << false << QStringList {QStringLiteral("Rennen verlassen")};
        QTest::newRow("finished: close only") << RacePhase::finished << true << true << QStringList();
        QTest::newRow("cancelled: close only") << RacePhase::cancelled << true << true << QStringList();
        // A running race alone does not give the driver menu; without an own entry there is no
        // seat to leave or to change a car for.
        QTest::newRow("no own entry: close only") << RacePhase::running << false << true << QStringList();
    }
    void titleRowByPhase()
    {
        QFETCH(RacePhase, phase);
        QFETCH(bool, hasEntry);
        QFETCH(bool, closeShown);
        QFETCH(QStringList, menu);
        GuestRig rig;
        View view(rig);
        // The model is connected before the room is followed, so the board reaches it as a change
        // and not as its starting state.
        rig.follow(boardJson(snapshotIn(phase), hasEntry ? std::optional(ownEntry) : std::nullopt));
        QVERIFY(view.model.hasBoard());
        QCOMPARE(view.model.title(), QStringLiteral("Abendrennen"));
        QCOMPARE(view.model.subtitle(), QStringLiteral("Boxenring · Carrera Control Unit"));
        QCOMPARE(view.model.closeShown(), closeShown);
        QCOMPARE(titles(view.model.menuActions()), menu);
        QCOMPARE(view.model.hasOwnRow(), hasEntry);
        // Compared with the shared display rules instead of fixed words, so the guest's view
        // cannot drift from them.
        QCOMPARE(view.model.phaseLabel(), korvelin::Display::phaseLabel(phase));
        QCOMPARE(view.model.phaseColor(), korvelin::Display::phaseColor(phase));
        if (!menu.isEmpty()) {
            const QVariantMap leave = view.model.menuActions().constLast().toMap();
            QCOMPARE(leave.value(QStringLiteral("action")).toString(), QStringLiteral("leave"));
            QVERIFY(leave.value(QStringLiteral("destructive")).toBool());
            QCOMPARE(leave.value(QStringLiteral("symbol")).toString(),
                     QStringLiteral("rectangle.portrait.and.arrow.right"));
        }

        // The close control only stops following; the seat on the service stays.
        const qsizetype calls = rig.transport.calls().size();
        // Compares the number of calls before and after: a request to leave would raise it. The
        // test runs this for each phase, also those where the view offers no close control.
        view.model.close();
        QVERIFY(!rig.guest.hasBoard());
        QVERIFY(!view.model.hasBoard());
        QCOMPARE(rig.transport.calls().size(), calls);
    }

    void sourceNames()
    {
        // Covers each of the three texts directly, as the snapshots in the other tests use the
        // control unit only.
        QCOMPARE(timingSourceText(TimingSource::simulation), QStringLiteral("Simulation"));
        QCOMPARE(timingSourceText(TimingSource::controlUnit), QStringLiteral("Carrera Control Unit"));
        QCOMPARE(timingSourceText(TimingSource::manual), QStringLiteral("Manuell"));
    }

    void personalPanel()
    {
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        QVERIFY(view.model.hasOwnRow());
        QCOMPARE(view.model.ownDriver(), QStringLiteral("Ada"));
        QCOMPARE(view.model.ownCar(), QStringLiteral("Porsche 911 RSR"));
        QCOMPARE(view.model.speedCaption(), QStringLiteral("Tempo · letzte Runde"));
        // 13.76 is rounded to one decimal and keeps a decimal point, while the lap times next to
        // it use the German comma.
        QCOMPARE(view.model.speedText(), QStringLiteral("13.8"));
        // Race time minus the start of the lap, 42000 - 39500 = 2500 ms, taken from the board and
        // not from the device's clock.
        QCOMPARE(view.model.currentLapText(), QStringLiteral("2,500"));
        QCOMPARE(view.model.lastLapText(), QStringLiteral("5,877"));
        QCOMPARE(view.model.bestLapText(), QStringLiteral("5,412"));
        QCOMPARE(view.model.ownFuel(), QVariant(qlonglong {64}));
        QCOMPARE(view.model.positionText(), QStringLiteral("Pos. 2 · 6 Runden"));
        QVERIFY(!view.model.inPit());
        QCOMPARE(view.model.channelText(), QStringLiteral("Regler 3"));
        QVERIFY(!view.model.stale());
    }

    void personalValues_data()
    {
        QTest::addColumn<QVariant>("checkLane");
        QTest::addColumn<QVariant>("lapSpeed");
        QTest::addColumn<QVariant>("lapStartedAt");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("speed");
        QTest::addColumn<QString>("currentLap");
        // Both speeds are present and the check lane's wins: 12.34 shows as 12.3, and the caption
        // names its source. The lap is 42000 - 40000 = 2000 ms old.
        QTest::newRow("check lane first")
            << QVariant(12.34) << QVariant(9.0) << QVariant(40'000) << QStringLiteral("Tempo · Messstrecke")
            << QStringLiteral("12.3") << QStringLiteral("2,000");
        // 9.96 rounds up across the digit to 10.0. The lap starts at the race time itself, so its
        // age is exactly 0.
        QTest::newRow("last lap's speed")
            << QVariant() << QVariant(9.96) << QVariant(42'000) << QStringLiteral("Tempo · letzte Runde")
            << QStringLiteral("10.0") << QStringLiteral("0,000");
        // 42000 - 43500 would be negative; the age stops at 0 instead of showing a minus sign.
        QTest::newRow("no speed, lap started later than the race time")
            << QVariant() << QVariant() << QVariant(43'500) << QStringLiteral("Tempo · letzte Runde")
            << QStringLiteral("—") << QStringLiteral("0,000");
        // Without a start there is no age at all, shown as a dash and thus distinct from 0,000.
        QTest::newRow("no lap running") << QVariant() << QVariant() << QVariant()
                                        << QStringLiteral("Tempo · letzte Runde") << QStringLiteral("—")
                                        << QStringLiteral("—");
    }
    void personalValues()
    {
        QFETCH(QVariant, checkLane);
        QFETCH(QVariant, lapSpeed);
        QFETCH(QVariant, lapStartedAt);
        QFETCH(QString, caption);
        QFETCH(QString, speed);
        QFETCH(QString, currentLap);
        LiveSnapshot snapshot = snapshotIn(RacePhase::running);
        LiveRow& own = snapshot.rows[1];
        // An invalid variant in the table stands for a value that the board does not carry.
        own.checkLaneSpeed = checkLane.isValid() ? std::optional(checkLane.toDouble()) : std::nullopt;
        own.lapSpeed = lapSpeed.isValid() ? std::optional(lapSpeed.toDouble()) : std::nullopt;
        own.lapStartedAt = lapStartedAt.isValid() ? std::optional(lapStartedAt.toLongLong()) : std::nullopt;
        // Fuel, pit and car are the same in each row, so the missing fuel and the empty car name
        // are checked along with each kind of speed.
        own.fuel.reset();
        own.inPit = true;
        own.car = QString();
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshot));
        QCOMPARE(view.model.speedCaption(), caption);
        QCOMPARE(view.model.speedText(), speed);
        QCOMPARE(view.model.currentLapText(), currentLap);
        QVERIFY(!view.model.ownFuel().isValid());
        QVERIFY(view.model.inPit());
        QCOMPARE(view.model.ownCar(), QString());
    }

    void ownRowMissing()
    {
        LiveSnapshot snapshot = snapshotIn(RacePhase::running);
        // Takes out the guest's row only; the board still names the entry, because boardJson adds
        // it by default.
        snapshot.rows.removeAt(1);
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshot));
        // The board names an own entry that has no row: no panel, but the driver menu.
        QVERIFY(!view.model.hasOwnRow());
        // The choice between close control and menu follows the entry that the board names, not
        // the presence of its row.
        QVERIFY(!view.model.closeShown());
        QCOMPARE(view.model.ownDriver(), QString());
        QCOMPARE(view.model.standings()->rowCount(), 2);
    }

    void staleBoard()
    {
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        // Created after the first board, so it counts only the changes that follow.
        QSignalSpy shown(&view.model, &GuestRaceViewModel::shownChanged);
        // Starts the next poll, which the following line then breaks; the first one was already
        // answered.
        rig.timers.advance(GuestStore::pollInterval);
        rig.openPoll()->failTransport();
        QVERIFY(view.model.stale());
        QCOMPARE(view.model.staleText(), GuestStore::interruptedText);
        // A broken link keeps the last board on show and only marks it as stale.
        QCOMPARE(view.model.ownDriver(), QStringLiteral("Ada"));
        QCOMPARE(shown.size(), 1);
        // The same board again changes nothing shown, and tells nobody.
        rig.show(boardJson(snapshotIn(RacePhase::running)));
        QVERIFY(!view.model.stale());
        // The second signal comes from the stale mark going away, although the values are the same
        // as before.
        QCOMPARE(shown.size(), 2);
        rig.show(boardJson(snapshotIn(RacePhase::running)));
        QCOMPARE(shown.size(), 2);
    }

    void standingsByDifference()
    {
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        // The list object stays the same while boards come and go, so one reference serves for the
        // whole test.
        const StandingList& standings = *view.model.standings();
        QCOMPARE(column(standings, StandingList::PositionRole),
                 (QVariantList {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")}));
        QCOMPARE(column(standings, StandingList::DriverRole),
                 (QVariantList {QStringLiteral("Mara"), QStringLiteral("Ada"), QStringLiteral("Leo")}));
        // The third row shows the defaults: 0 laps are written out, while a missing last lap
        // becomes a dash.
        QCOMPARE(column(standings, StandingList::LapsRole),
                 (QVariantList {QStringLiteral("7 Rd."), QStringLiteral("6 Rd."), QStringLiteral("0 Rd.")}));
        QCOMPARE(column(standings, StandingList::LastLapRole),
                 (QVariantList {QStringLiteral("5,321"), QStringLiteral("5,877"), QStringLiteral("—")}));

        // The guest overtakes: two rows move and change, nothing is reset.
        QSignalSpy resets(view.model.standings(), &QAbstractItemModel::modelReset);
        QSignalSpy moves(view.model.standings(), &QAbstractItemModel::rowsMoved);
        QSignalSpy inserts(view.model.standings(), &QAbstractItemModel::rowsInserted);
        LiveSnapshot next = snapshotIn(RacePhase::running);
        // Swaps the rows themselves; the positions are corrected afterwards, as otherwise the list
        // would read P2, P1, P3.
        std::swap(next.rows[0], next.rows[1]);
        next.rows[0].position = 1;
        next.rows[1].position = 2;
        rig.show(boardJson(next));
        QCOMPARE(column(standings, StandingList::DriverRole),
                 (QVariantList {QStringLiteral("Ada"), QStringLiteral("Mara"), QStringLiteral("Leo")}));
        QCOMPARE(column(standings, StandingList::PositionRole),
                 (QVariantList {QStringLiteral("P1"), QStringLiteral("P2"), QStringLiteral("P3")}));
        QCOMPARE(resets.size(), 0);
        // No insertion means the rows were recognised as the same entries in a new order, so the
        // view can keep its delegates.
        QCOMPARE(inserts.size(), 0);
        // Moving one row past its neighbour swaps the two, so a single move is enough.
        QCOMPARE(moves.size(), 1);
    }

    void ghostLines_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QVariant>("bestLap");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("timing");
        // The best lap is given here as well, which shows that without a ghost car's name there is
        // neither a line nor a timing text.
        QTest::newRow("none") << QStringList() << QVariant(5'000) << QStringList() << QString();
        QTest::newRow("one with a best lap") << QStringList {QStringLiteral("BMW M1")} << QVariant(5'000)
                                             << QStringList {QStringLiteral("Ghost Car 1 · BMW M1")}
                                             << QStringLiteral("4 Runden · Letzte 5,100 · Best 5,000");
        QTest::newRow("one without a best lap") << QStringList {QStringLiteral("BMW M1")} << QVariant()
                                                << QStringList {QStringLiteral("Ghost Car 1 · BMW M1")} << QString();
        // The figures are not split by car, so with two ghost cars the timing is left out even
        // though a best lap exists.
        QTest::newRow("two") << QStringList {QStringLiteral("BMW M1"), QStringLiteral("Ford GT40")} << QVariant(5'000)
                             << QStringList {QStringLiteral("Ghost Car 1 · BMW M1"),
                                             QStringLiteral("Ghost Car 2 · Ford GT40")}
                             << QString();
    }
    void ghostLines()
    {
        QFETCH(QStringList, names);
        QFETCH(QVariant, bestLap);
        QFETCH(QStringList, lines);
        QFETCH(QString, timing);
        LiveSnapshot snapshot = snapshotIn(RacePhase::running);
        // Without names the field is left unset, as on a board of a race without ghost cars.
        if (!names.isEmpty())
            snapshot.ghostCarNames = names;
        // Lap count and last lap are set in each row, so a missing timing text can only come from
        // the names or the best lap.
        snapshot.ghost.lapCount = 4;
        snapshot.ghost.lastLap = 5'100;
        snapshot.ghost.bestLap = bestLap.isValid() ? std::optional(bestLap.toLongLong()) : std::nullopt;
        // A missing count of crossings must read as 0 and not as a dash; the row without names
        // checks this.
        snapshot.ghost.crossings = names.isEmpty() ? std::nullopt : std::optional<std::int64_t>(9);
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshot));
        QCOMPARE(view.model.ghostLines(), lines);
        QCOMPARE(view.model.ghostTimingShown(), !timing.isEmpty());
        QCOMPARE(view.model.ghostTimingText(), timing);
        QCOMPARE(view.model.ghostCrossingsText(),
                 names.isEmpty() ? QStringLiteral("Kanal 7 · 0 Überfahrten")
                                 : QStringLiteral("Kanal 7 · 9 Überfahrten"));
    }

    void lapLines_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("lapTitles");
        QTest::addColumn<int>("newest");
        // The expected titles run from the newest lap back to "11 davor", twelve in all.
        QStringList twelve {QStringLiteral("Letzte Runde")};
        for (int index = 1; index < 12; ++index)
            twelve.append(QStringLiteral("%1 davor").arg(index));
        QTest::newRow("none") << 0 << QStringList() << 0;
        QTest::newRow("3") << 3
                           << QStringList {QStringLiteral("Letzte Runde"), QStringLiteral("1 davor"),
                                           QStringLiteral("2 davor")}
                           << 3;
        QTest::newRow("12") << 12 << twelve << 12;
        // One lap above the limit: the titles equal those of the row above, while lap 1 has
        // dropped out and lap 2 is the oldest shown.
        QTest::newRow("13: the newest 12") << 13 << twelve << 13;
    }
    void lapLines()
    {
        QFETCH(int, count);
        QFETCH(QStringList, lapTitles);
        QFETCH(int, newest);
        LiveSnapshot snapshot = snapshotIn(RacePhase::running);
        snapshot.participantLaps = lapsOf(count);
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshot));
        QCOMPARE(view.model.hasLaps(), count > 0);
        const GuestLapList& laps = *view.model.laps();
        QCOMPARE(column(laps, GuestLapList::TitleRole), QVariantList(lapTitles.cbegin(), lapTitles.cend()));
        // An empty list has no first row for the checks below to read.
        if (count == 0)
            return;
        QCOMPARE(laps.data(laps.index(0), GuestLapList::LapIdRole).toString(), lapId(newest));
        // For 13 laps the first row must read 5100 + 13 · 37 = 5581 ms, which also proves that the
        // newest lap is on top.
        QCOMPARE(laps.data(laps.index(0), GuestLapList::TimeRole).toString(),
                 korvelin::Display(QLocale()).time(5100 + newest * 37));
        // The oldest lap shown: with 13 laps and 12 titles, 13 - 12 + 1 = 2.
        QCOMPARE(laps.at(laps.rowCount() - 1).id, lapId(newest - lapTitles.size() + 1));
        for (int row = 0; row < laps.rowCount(); ++row) {
            // Rows count down from the newest lap, so with 13 laps row 1 is lap 12, which is
            // annulled and must be marked so.
            const int number = newest - row;
            QCOMPARE(laps.data(laps.index(row), GuestLapList::ValidRole).toBool(), number % 4 != 0);
        }
    }

    void aNewLapChangesTheListByDifference()
    {
        LiveSnapshot snapshot = snapshotIn(RacePhase::running);
        snapshot.participantLaps = lapsOf(12);
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshot));
        // The spies start after the first board, whose filling of the list is not part of the
        // count.
        QSignalSpy resets(view.model.laps(), &QAbstractItemModel::modelReset);
        QSignalSpy inserts(view.model.laps(), &QAbstractItemModel::rowsInserted);
        QSignalSpy removals(view.model.laps(), &QAbstractItemModel::rowsRemoved);
        // The first twelve laps come out identical, ids included, so the only differences are lap
        // 13 and the lap that falls out.
        snapshot.participantLaps = lapsOf(13);
        rig.show(boardJson(snapshot));
        QCOMPARE(view.model.laps()->rowCount(), 12);
        QCOMPARE(view.model.laps()->at(0).id, lapId(13));
        QCOMPARE(resets.size(), 0);
        // One row enters at the top and one leaves at the end; the eleven laps between them stay
        // as rows.
        QCOMPARE(inserts.size(), 1);
        QCOMPARE(removals.size(), 1);
        // An unchanged board touches no row.
        QSignalSpy changes(view.model.laps(), &QAbstractItemModel::dataChanged);
        rig.show(boardJson(snapshot));
        QCOMPARE(changes.size(), 0);
    }

    void leaving_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken: back to the join tab") << true;
        QTest::newRow("refused: the alert") << false;
    }
    void leaving()
    {
        QFETCH(bool, taken);
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        // A code left over from joining, used below to see whether leaving also clears it.
        rig.cloud->joining().setJoinCode(QStringLiteral("ABC123"));
        QSignalSpy failed(&view.model, &GuestRaceViewModel::leaveFailed);
        view.model.leave();
        view.model.leave(); // a second confirmation while the first runs sends nothing
        const auto calls = rig.transport.callsTo("POST", roomPath(room, "leave"));
        QCOMPARE(calls.size(), 1);
        if (taken) {
            // Laid ready before the leave call is finished, so that a request for the seat list
            // made after it finds its answer.
            rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
            calls.first()->finishJson(Json::object());
        } else {
            calls.first()->finish(500, R"({"error":"server_error"})");
        }
        // A refused leave must change nothing: the board, the view and the join code stay, so the
        // guest can go on watching.
        QCOMPARE(rig.guest.hasBoard(), !taken);
        QCOMPARE(view.model.hasBoard(), !taken);
        QCOMPARE(rig.cloud->joining().joinCode().has_value(), !taken);
        QCOMPARE(failed.size(), taken ? 0 : 1);
        if (!taken) {
            QVERIFY(!rig.cloud->message().isEmpty());
            // A failure must also release the lock against double sending; a second request going
            // out proves it. It stays open here and is finished by the rig's destructor.
            view.model.leave();
            QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "leave")).size(), 2);
        }
    }

    void leavingTakesTheRoomShownAtConfirmation()
    {
        GuestRig rig;
        View view(rig);
        // The model has first shown the finished room, so a room id remembered from that time
        // would be found out below.
        rig.follow(boardJson(snapshotIn(RacePhase::finished)));
        // While the dialog was open a rematch replaced the room.
        LiveSnapshot rematch = snapshotIn(RacePhase::staging);
        rematch.id = nextRoom;
        rig.follow(boardJson(rematch), nextRoom);
        view.model.leave();
        // The request must name the room followed at the moment of leaving, and the replaced room
        // must get none.
        QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "leave")).size(), 0);
        QCOMPARE(rig.transport.callsTo("POST", roomPath(nextRoom, "leave")).size(), 1);
    }

    void leavingWithoutABoardSendsNothing()
    {
        GuestRig rig;
        View view(rig);
        view.model.leave();
        // The list is empty as a whole: neither the rig's sign-in nor the refused leave may have
        // made a call.
        QVERIFY(rig.transport.calls().isEmpty());
        QVERIFY(!view.model.hasBoard());
        QCOMPARE(view.model.standings()->rowCount(), 0);
    }

    void closingTheViewDuringLeave_data()
    {
        QTest::addColumn<bool>("taken");
        QTest::newRow("taken") << true;
        QTest::newRow("refused") << false;
    }
    void closingTheViewDuringLeave()
    {
        QFETCH(bool, taken);
        GuestRig rig;
        // Held by pointer so that the test can destroy the model while its request is still open.
        auto view = std::make_unique<GuestRaceViewModel>();
        view->setCloud(rig.cloud.get());
        view->setGuest(&rig.guest);
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        QSignalSpy failed(view.get(), &GuestRaceViewModel::leaveFailed);
        view->leave();
        // Kept before the model goes, since the call must be answered afterwards. At this point
        // the leave request is the latest call.
        const auto call = rig.transport.last();
        // From here on the code waiting for the answer must not touch the model, only the cloud
        // and the store.
        view.reset();
        if (taken) {
            rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
            call->finishJson(Json::object());
        } else {
            call->finish(500, R"({"error":"server_error"})");
        }
        // Lets queued work run, so that late effects would show in the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(call->state, FakeHttpCall::State::finished);
        // The seat is gone whether or not the view still shows; no alert for a closed view.
        QCOMPARE(rig.guest.hasBoard(), !taken);
        QCOMPARE(failed.size(), 0);
    }

    void carChangeReadsTheOwnSeat()
    {
        GuestRig rig;
        View view(rig);
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        // Room and entry come from the board and are there at once; the car comes from the seat
        // list, which has not been loaded yet.
        QVariantMap change = view.model.carChange();
        QCOMPARE(change.value(QStringLiteral("raceId")).toString(), room);
        QCOMPARE(change.value(QStringLiteral("entryId")).toString(), ownEntry);
        QCOMPARE(change.value(QStringLiteral("carId")).toString(), QString());

        rig.transport.answerJson(
            "GET", "/v1/rooms/mine",
            Json::array({seatJson(nextRoom, Car(QStringLiteral("Ferrari"), QString(), QString(), carB)),
                         seatJson(room.toLower(), Car(QStringLiteral("Porsche"), QString(), QString(), carA))}));
        finished(rig.cloud->joining().loadSeats());
        QCOMPARE(rig.cloud->joining().mySeats().size(), 2);
        // The earlier map is a copy and does not follow the seat list, so it has to be asked for
        // again.
        change = view.model.carChange();
        QCOMPARE(change.value(QStringLiteral("carId")).toString(), carA);
        // An unknown room gives an empty id, not the car of some other seat.
        QCOMPARE(guest_view::ownSeatCar(rig.cloud->joining().mySeats(), QStringLiteral("nothing")), QString());
    }

    void carChangeThroughTheGarage()
    {
        GuestRig rig;
        GuestCarPickerModel picker;
        QAbstractItemModelTester tester(picker.cars(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        picker.setCloud(rig.cloud.get());
        // Room, entry and current car are set first, as QML would set them before it reports the
        // component as complete.
        picker.setRaceId(room);
        picker.setEntryId(ownEntry);
        picker.setSelectedCarId(carA);
        QCOMPARE(GuestCarPickerModel::sheetTitle(), QStringLiteral("Auto wechseln"));
        // Completion starts the garage request, which stays open here so that the loading state
        // can be seen.
        picker.componentComplete();
        QVERIFY(picker.loading());
        rig.transport.last()->finishJson(garageJson());
        QCOMPARE(column(*picker.cars(), CarChoiceList::DesignationRole),
                 (QVariantList {QStringLiteral("Porsche 911 RSR"), QStringLiteral("Ferrari 488 GTE")}));
        // The mark follows the current car's id, carA, and not the place in the list.
        QCOMPARE(column(*picker.cars(), CarChoiceList::InUseRole), (QVariantList {true, false}));

        // From here the name stands for the spy and hides the helper function of the same name in
        // this test.
        QSignalSpy finished(&picker, &RaceCarPickerModel::finished);
        picker.select(carB);
        const auto changes = rig.transport.callsTo("POST", roomPath(room, "my-car"));
        QCOMPARE(changes.size(), 1);
        // The body is compared as a whole, so any extra field would fail the test.
        QCOMPARE(changes.first()->json(), (Json {{"car", carB.toStdString()}}));
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        changes.first()->finishJson(Json::object());
        // Waits with the event loop running, since the signal need not have been sent by the time
        // the answer has been given.
        QTRY_COMPARE(finished.size(), 1);
    }

    void aRefusedCarChangeKeepsTheSheet()
    {
        GuestRig rig;
        GuestCarPickerModel picker;
        picker.setCloud(rig.cloud.get());
        picker.setRaceId(room);
        picker.setEntryId(ownEntry);
        // With the answer laid ready the garage is loaded without a call to finish by hand, so the
        // latest call after the choice is the car change.
        rig.transport.answerJson("GET", "/v1/garage", garageJson());
        picker.componentComplete();
        QSignalSpy finished(&picker, &RaceCarPickerModel::finished);
        picker.select(carA);
        rig.transport.last()->finish(500, R"({"error":"server_error"})");
        QCOMPARE(picker.errorText(), RaceCarPickerModel::changeFailedText);
        QVERIFY(!picker.busy());
        // Without this a signal still in the queue would be missed and the zero below would prove
        // nothing.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
    }

    void closingTheSheetDuringCarChange_data()
    {
        QTest::addColumn<bool>("duringChange");
        QTest::newRow("garage load") << false;
        QTest::newRow("change") << true;
    }
    void closingTheSheetDuringCarChange()
    {
        QFETCH(bool, duringChange);
        GuestRig rig;
        auto picker = std::make_unique<GuestCarPickerModel>();
        picker->setCloud(rig.cloud.get());
        picker->setRaceId(room);
        picker->setEntryId(ownEntry);
        // Decides which request is left open: without a ready answer it is the garage's, with one
        // it is the car change that follows.
        if (duringChange)
            rig.transport.answerJson("GET", "/v1/garage", garageJson());
        picker->componentComplete();
        if (duringChange)
            picker->select(carB);
        // Has to be taken after the steps above and before the picker is destroyed; it is the open
        // request of the chosen case.
        const auto call = rig.transport.last();
        QSignalSpy finished(picker.get(), &RaceCarPickerModel::finished);
        picker.reset();
        if (duringChange)
            rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        // The answer has to fit the open request: a garage for the load, an empty object for the
        // change.
        call->finishJson(duringChange ? Json::object() : garageJson());
        QCoreApplication::processEvents();
        QCOMPARE(call->state, FakeHttpCall::State::finished);
        QCOMPARE(finished.size(), 0);
        // The garage belongs to the cloud and not to the picker, so both cars are there even when
        // the picker went away during the load.
        QCOMPARE(rig.cloud->garage().garage().size(), 2);
    }

    void aRefusedLeaveShowsTheAlert()
    {
        GuestRig rig;
        // The board has to be there before the window is built, because the view then starts with
        // a race to leave.
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        Screen screen(rig, 560);
        // A check that fails inside the constructor ends only the constructor, and the pointers
        // used below could be null.
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QMetaObject::invokeMethod(screen.raceView, "confirmLeave"));
        // Kept to tell the question apart from the alert that takes its place later.
        QObject* dialog = screen.topRoute();
        QVERIFY(dialog);
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("Rennen verlassen?"));
        // The user confirms: the view model leaves the room, and the service refuses.
        screen.model->leave();
        rig.transport.last()->finish(500, R"({"error":"server_error"})");
        // Between the closing of the question and the opening of the alert there may be no route
        // at all, so both conditions are waited for.
        QTRY_VERIFY(screen.topRoute() != dialog && screen.topRoute() != nullptr);
        QObject* alert = screen.topRoute();
        QCOMPARE(alert->property("title").toString(), QStringLiteral("Fahreraktionen"));
        QCOMPARE(alert->property("message").toString(), QStringLiteral("Das Rennen konnte nicht verlassen werden."));
        QVERIFY(rig.guest.hasBoard());
    }

    void theCarSheetLoadsTheGarage()
    {
        GuestRig rig;
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        rig.transport.answerJson(
            "GET", "/v1/rooms/mine",
            Json::array({seatJson(room, Car(QStringLiteral("Porsche"), QString(), QString(), carA))}));
        // The seats are loaded before the sheet opens, because the current car is read from them;
        // without this step the selected id would be empty.
        finished(rig.cloud->joining().loadSeats());
        Screen screen(rig, 560);
        if (QTest::currentTestFailed())
            return;
        // Must be in place before the sheet is opened, which asks for the garage as soon as its
        // picker is complete.
        rig.transport.answerJson("GET", "/v1/garage", garageJson());
        QVERIFY(QMetaObject::invokeMethod(screen.raceView, "chooseCar"));
        QTRY_VERIFY(screen.picker());
        auto* picker = screen.picker();
        QCOMPARE(picker->raceId(), room);
        QCOMPARE(picker->selectedCarId(), carA);
        // The rows arrive only after the garage's answer, so their number is waited for.
        QTRY_COMPARE(picker->cars()->rowCount(), 2);
        // Only the garage is asked; the seat picker of the host's board stays idle.
        QCOMPARE(rig.transport.callsTo("GET", "/v1/garage").size(), 1);
        QCOMPARE(rig.transport.callsTo("POST", roomPath(room, "cars")).size(), 0);
        // The picker's parent object is the sheet itself, which gives access to the title without
        // searching the routes.
        auto* sheet = qobject_cast<QQuickItem*>(picker->parent());
        QVERIFY(sheet);
        QCOMPARE(sheet->property("title").toString(), QStringLiteral("Auto wechseln"));

        picker->select(carB);
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        rig.transport.callsTo("POST", roomPath(room, "my-car")).first()->finishJson(Json::object());
        // An accepted change closes the sheet, and its picker is destroyed with it.
        QTRY_VERIFY(!screen.picker());
    }

    void closingTheViewWithTheCarSheetOpen()
    {
        GuestRig rig;
        rig.follow(boardJson(snapshotIn(RacePhase::running)));
        Screen screen(rig, 560);
        if (QTest::currentTestFailed())
            return;
        rig.transport.answerJson("GET", "/v1/garage", garageJson());
        QVERIFY(QMetaObject::invokeMethod(screen.raceView, "chooseCar"));
        // Both cars must be loaded before one is chosen, so that the latest call afterwards is the
        // change and not the garage.
        QTRY_VERIFY(screen.picker() && screen.picker()->cars()->rowCount() == 2);
        screen.picker()->select(carB);
        const auto change = rig.transport.last();
        // The board goes (the guest store left on its own) and the page drops the view
        // while the change runs: the sheet goes with it, and the answer is dropped.
        rig.guest.leave();
        // The pointer inside the screen is a plain one and is not cleared on deletion; this one
        // turns null and shows when the item is gone.
        const QPointer<QQuickItem> raceView = screen.raceView;
        raceView->deleteLater();
        // The deferred deletion needs the event loop, which runs while this waits.
        QTRY_VERIFY(!raceView);
        QTRY_VERIFY(!screen.picker());
        QCOMPARE(screen.topRoute(), nullptr);
        rig.transport.answerJson("GET", "/v1/rooms/mine", Json::array());
        // Answers the change after the view, the sheet and the picker are gone: the waiting code
        // has to end without reaching back to them.
        change->finishJson(Json::object());
        QCoreApplication::processEvents();
        QCOMPARE(change->state, FakeHttpCall::State::finished);
    }

    // The view at a compact and a wide width while running, paused with the link broken,
    // and finished.
    void pictures_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("stale");
        QTest::addColumn<int>("width");
        // The row names become parts of the picture file names, so renaming a row also changes
        // which file is used.
        QTest::newRow("running-compact") << RacePhase::running << false << 560;
        QTest::newRow("running-wide") << RacePhase::running << false << 1100;
        QTest::newRow("paused-stale") << RacePhase::paused << true << 560;
        QTest::newRow("finished") << RacePhase::finished << false << 1100;
    }
    void pictures()
    {
        QFETCH(RacePhase, phase);
        QFETCH(bool, stale);
        QFETCH(int, width);
        LiveSnapshot snapshot = snapshotIn(phase);
        // Nine laps keep the list below its limit of 12 and include two annulled ones, 4 and 8.
        snapshot.participantLaps = lapsOf(9);
        snapshot.ghostCarNames = QList<QString> {QStringLiteral("BMW M1")};
        // One name and a best lap together are what makes the ghost car's timing line appear.
        snapshot.ghost = GhostFigures {.crossings = 12, .lapCount = 4, .lastLap = 5'630, .bestLap = 5'580};
        // Takes precedence over the last lap's 13.76, so the pictures show the check lane's
        // caption.
        snapshot.rows[1].checkLaneSpeed = 14.2;
        // The paused picture also carries the pit mark and, with fuel at 18, the red gauge; the
        // others keep 64 and its lime.
        snapshot.rows[1].inPit = phase == RacePhase::paused;
        if (phase == RacePhase::paused)
            snapshot.rows[1].fuel = 18;
        GuestRig rig;
        rig.follow(boardJson(snapshot));
        if (stale) {
            // The link breaks before the window is built, so the view has to take over the stale
            // state at its start.
            rig.timers.advance(GuestStore::pollInterval);
            rig.openPoll()->failTransport();
        }

        Screen screen(rig, width);
        if (QTest::currentTestFailed())
            return;
        // Confirms the state first, so that a wrong one fails by name and not only as a differing
        // picture.
        QCOMPARE(screen.model->stale(), stale);
        // The picture is taken once the window has settled; the row "paused-stale" uses
        // guest-race-paused-stale.png.
        checkPicture(settledPicture(screen.view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("guest-race-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

// Windows and QML items need a full GUI application, not only a core one.
QTEST_MAIN(GuestRaceViewTest)
#include "tst_guest_race_view.moc"
