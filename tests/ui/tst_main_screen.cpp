// The signed-in app's frame: its view model on a race store and a service client on
// fakes (width rules, which race takes the whole window, the seat banner, the page
// change with its clearing of the host's race, the join code, the alert dialog, the seat
// poll and the pushed-room routing), and pictures of the frame wide and narrow.
#include "services/cloud/cloud_joining.h"
#include "tests/support/build_paths.h"
#include "tests/support/cloud_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/main_screen/main_screen_model.h"
#include "ui/qml_plugins.h"
#include "ui/symbols/symbol_table.h"
#include "ui/theme/theme_qml.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// Static QML plugins are linked in only when something refers to them, so each module the loaded
// QML needs has to be imported here. Without its line the engine would not find that module when a
// view loads MainShell.qml.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_MainScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_GuestScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

// Lets Json stand as a column type: addColumn and QFETCH look values up by their meta type. The
// macro has to be used outside the unnamed namespace and before the first addColumn<Json>.
Q_DECLARE_METATYPE(Json)

namespace {

using Route = MainScreenModel::Route;

// The ids are in upper case on purpose: one row of pushedRoom_data lists the same room in lower
// case and still expects this spelling as the room followed.
const QString room = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString otherRoom = QStringLiteral("16FD2706-8BAF-433B-82EB-8C7FADA847DA");
const QString thirdRoom = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
const QString invitationToken = QStringLiteral("Ab3_-xYz0123456789abcdefghijKLMN");
const QString seatsPath = QStringLiteral("/v1/rooms/mine");
const QString suggestedPath = QStringLiteral("/v1/rooms/suggested");

// A seat of the account as the service lists it; no phase for an empty text.
Json seatJson(const QString& id, const QString& phase, bool assigned = false,
              const QString& name = QStringLiteral("Abendrennen"))
{
    // Built without a phase first, so that an empty text leaves the key out altogether rather than
    // sending an empty string. The two cases matter: a seat without phase gets a banner only if
    // assigned, while a pushed room joins it either way.
    Json seat {{"id", id.toStdString()},
               {"name", name.toStdString()},
               {"channel", 2},
               {"car", Car(QStringLiteral("Porsche 911"), QStringLiteral("30950"), QStringLiteral("1:32")).toJson()},
               {"assigned", assigned}};
    if (!phase.isEmpty())
        seat["phase"] = phase.toStdString();
    return seat;
}

// Every invitation carries the same token, so a test sees that one was accepted but not which.
// That the room has to match is shown by the "neither" row of pushedRoom_data, which offers
// another room's invitation alone.
Json invitationJson(const QString& id)
{
    return Json {{"id", id.toStdString()},
                 {"name", "Abendrennen"},
                 {"alias", "Ben"},
                 {"invitation", invitationToken.toStdString()}};
}

// The guest's board of a room in a phase.
Json boardJson(const QString& id, RacePhase phase)
{
    LiveSnapshot snapshot;
    snapshot.id = id;
    snapshot.name = QStringLiteral("Abendrennen");
    snapshot.phase = phase;
    return Json {{"snapshot", snapshot.toJson()}, {"controls", Json::array()}};
}

// Searches depth first, the item itself included, and gives null if no name matches. It walks the
// visual children, which can differ from the QObject children that findChild would search.
const QQuickItem* itemNamed(const QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    for (const QQuickItem* child : item->childItems()) {
        if (const QQuickItem* found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// The same walk by shown text. An item without a text property reads as an empty string, so only a
// non-empty text makes a useful search. The visibility check keeps a closed dialog's text from
// counting as found.
const QQuickItem* itemWithText(const QQuickItem* item, const QString& text)
{
    if (item->isVisible() && item->property("text").toString() == text)
        return item;
    for (const QQuickItem* child : item->childItems()) {
        if (const QQuickItem* found = itemWithText(child, text))
            return found;
    }
    return nullptr;
}

QString livePath(const QString& id)
{
    return QStringLiteral("/v1/rooms/") + id + QStringLiteral("/live");
}

// Runs what waits for the end of the current event: queued route changes, dialogs and
// the starts of keyed tasks.
void afterEvent()
{
    // Only posted events are delivered; no event loop runs, so real timers do not fire and waits
    // on the fake timers end only through advance(). The second pass takes what is still queued
    // after the first.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();
}

// The fixture of each test: the rig's store, client and transport, a guest store on the same fake
// clock and timers, and the screen model over them. Member order matters, since the references and
// the guest are initialized from services, which must come first. The model is declared last
// because it is given pointers to the others.
struct Shell {
    CloudStoreRig services;
    Cloud& cloud = services.cloud;
    RaceStore& store = services.store;
    FakeHttpTransport& transport = services.transport;
    GuestStore guest {services.cloudRig.clock, services.cloudRig.timers};
    std::unique_ptr<MainScreenModel> model = std::make_unique<MainScreenModel>();

    // Pass false to put an alert, a join code or an answer in place before the model sees the
    // stores, or when a QML view brings its own model and this one stays unconnected.
    explicit Shell(bool started = true)
    {
        if (started)
            start(*model);
    }
    // A copy's references would still point into the first fixture's services.
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;
    // The screen goes first; then every request and wait runs out, so that no coroutine
    // stays suspended for good.
    ~Shell()
    {
        model.reset();
        guest.leave();
        // Each round delivers queued events, ends every unfinished request with a 500 and, unless
        // all is quiet, moves the fake time on by a minute. A request that failed or a wait that
        // ended may start new ones, hence the repetition; the limit of 100 keeps a task that
        // always starts again from hanging the test run.
        for (int round = 0; round < 100; ++round) {
            afterEvent();
            bool open = false;
            for (const auto& call : transport.calls()) {
                // A call whose head was sent but whose body has not ended still holds up its
                // reader, so it is finished like an open one.
                if (call->state == FakeHttpCall::State::open || call->state == FakeHttpCall::State::headSent) {
                    call->finish(500, "");
                    open = true;
                }
            }
            // Having finished a call is reason enough for another round, even with no timer
            // pending, because what resumed may have queued events or sent a request.
            if (!open && services.cloudRig.timers.pendingCount() == 0)
                return;
            services.cloudRig.timers.advance(1min);
        }
    }

    // Hands over the three objects and then runs what they queued, so on return the seat poll has
    // sent its first request, and a join code or alert already set has taken effect. A test that
    // must look in between calls the setters itself.
    void start(MainScreenModel& screen)
    {
        screen.setStore(&store);
        screen.setGuest(&guest);
        screen.setCloud(&cloud);
        afterEvent();
    }

    // Loads the list directly instead of waiting for the poll. The answer is put in place first so
    // that the load can run to its end inside finished(). The poll's own first request, sent when
    // the shell started, is separate from this one.
    void seats(const Json& list)
    {
        transport.answerJson("GET", seatsPath, list);
        finished(cloud.joining().loadSeats());
    }
    // Places a race in any phase through the test access, without going through the steps that
    // would lead there. A failing QVERIFY returns only from this helper: the test is marked failed
    // but its own lines go on.
    void current(Race race) { QVERIFY(RaceStoreTestAccess(store).setRace(std::move(race))); }
    // Follows the room until its first board arrived.
    void follow(const QString& id, RacePhase phase)
    {
        // The answer has to be there before join(), because the board is expected as soon as
        // join() returns, with no event processing in between.
        transport.answerJson("GET", livePath(id), boardJson(id, phase));
        guest.join(id, cloud);
        QVERIFY(guest.hasBoard());
    }
    // Counts every request for the seats, answered or still open, including those made by seats()
    // and by a pushed room and not just the poll's.
    qsizetype seatLoads() const { return transport.callsTo("GET", seatsPath).size(); }
};

// Changes the phase alone; all else is as newRace() leaves it. A staging race made here therefore
// has no countdown until the store's start() is called.
Race raceIn(RacePhase phase)
{
    Race race = newRace();
    race.phase = phase;
    return race;
}

} // namespace

// Every test slot builds its own Shell, so no race, alert or request carries over from one row to
// the next. Only the default locale is shared.
class MainScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Fixes the locale before any model or view is made, so that texts and pictures do not depend
    // on the settings of the machine that runs the tests.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void widthRules_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("hovered");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("page");
        QTest::addColumn<double>("host");

        // The collapsed sidebar takes 64 and the host page another 44 for its margins: 760 - 64 =
        // 696, and 696 - 44 = 652. The limit itself still counts as wide.
        QTest::newRow("760: sidebar") << 760.0 << false << false << int(MainScreenModel::SidebarFrame) << 696.0
                                      << 652.0;
        // Half a unit below the limit the tab bar takes over. It costs no width, so the page keeps
        // all 759.5 and the host content gets 759.5 - 44 = 715.5.
        QTest::newRow("759.5: tab bar") << 759.5 << false << false << int(MainScreenModel::TabBarFrame) << 759.5
                                        << 715.5;
        // Hovering widens the sidebar to 198, so the page gets 1000 - 198 = 802. The rule gives
        // the final width, whatever the bar on the screen has reached by then.
        QTest::newRow("hovered: target width at once")
            << 1000.0 << true << false << int(MainScreenModel::SidebarFrame) << 802.0 << 758.0;
        // A focused race has no sidebar, so the hover flag must not take anything off: the page
        // stays at 1280 and not 1082.
        QTest::newRow("focused: whole width")
            << 1280.0 << true << true << int(MainScreenModel::FocusedFrame) << 1280.0 << 1236.0;
        QTest::newRow("narrow focused") << 500.0 << false << true << int(MainScreenModel::FocusedFrame) << 500.0
                                        << 456.0;
        // 40 - 44 would be negative; the host width stops at 0.
        QTest::newRow("below 44: host width 0")
            << 40.0 << false << false << int(MainScreenModel::TabBarFrame) << 40.0 << 0.0;
        QTest::newRow("no width yet") << 0.0 << false << false << int(MainScreenModel::TabBarFrame) << 0.0 << 0.0;
    }
    void widthRules()
    {
        QFETCH(double, width);
        QFETCH(bool, hovered);
        QFETCH(bool, focused);
        QFETCH(int, frame);
        QFETCH(double, page);
        QFETCH(double, host);
        // The three rules are chained as in the model: the frame chosen from focus and width
        // decides what is taken off for the page, and the page width alone decides the host
        // content.
        const auto chosen = MainScreenModel::frameFor(focused, width);
        QCOMPARE(int(chosen), frame);
        QCOMPARE(MainScreenModel::pageWidthFor(chosen, width, hovered), page);
        QCOMPARE(MainScreenModel::hostContentWidthFor(page), host);
    }

    void widthsFollowTheRouteAndTheHover()
    {
        Shell shell;
        MainScreenModel& model = *shell.model;
        QSignalSpy layout(&model, &MainScreenModel::layoutChanged);
        model.setAvailableWidth(1280);
        QCOMPARE(model.frame(), MainScreenModel::SidebarFrame);
        // The maximum depends on the route, not on the window: on the host route it is 1624, above
        // the 1280 available.
        QCOMPARE(model.contentMaxWidth(), 1094.0);
        model.select(Route::Host);
        QCOMPARE(model.contentMaxWidth(), 1624.0);
        QCOMPARE(model.hostContentWidth(), 1280.0 - 64 - 44);
        model.setSidebarHovered(true);
        QCOMPARE(model.sidebarWidth(), 198.0);
        QCOMPARE(model.hostContentWidth(), 1280.0 - 198 - 44);
        // One signal for each of the three changes: the width, the route and the hover. A change
        // that touches several widths at once still notifies once.
        QCOMPARE(layout.count(), 3);

        // A running race takes the whole window at once.
        shell.current(raceIn(RacePhase::running));
        QCOMPARE(model.frame(), MainScreenModel::FocusedFrame);
        // The hover is still set from above, yet nothing is taken off for a sidebar: 1236 rather
        // than the 1038 of the hovered frame.
        QCOMPARE(model.hostContentWidth(), 1280.0 - 44);
        QCOMPARE(layout.count(), 4);
    }

    void everyRouteHasAKnownSymbol()
    {
        const char32_t unknown = symbolGlyph(u"no.such.symbol");
        for (const MainScreenModel::RouteInfo& route : MainScreenModel::routeTable())
            QVERIFY2(symbolGlyph(route.symbol) != unknown, qPrintable(route.symbol));
    }

    // The route decides whose race counts: the store's on the host page, the followed board's on
    // the guest page, neither elsewhere. Running, finishing and paused take the window on the host
    // page; staging does so only once its countdown runs, and a finished race gives it back.
    void focusedRace_data()
    {
        QTest::addColumn<int>("route");
        QTest::addColumn<int>("hostPhase"); // -1: no current race
        QTest::addColumn<bool>("countdown");
        QTest::addColumn<int>("guestPhase"); // -1: no board followed
        QTest::addColumn<bool>("focused");

        const int none = -1;
        const auto phase = [](RacePhase value) { return int(value); };
        QTest::newRow("host running") << int(Route::Host) << phase(RacePhase::running) << false << none << true;
        QTest::newRow("host finishing") << int(Route::Host) << phase(RacePhase::finishing) << false << none << true;
        QTest::newRow("host paused") << int(Route::Host) << phase(RacePhase::paused) << false << none << true;
        QTest::newRow("host countdown") << int(Route::Host) << phase(RacePhase::staging) << true << none << true;
        QTest::newRow("host staging") << int(Route::Host) << phase(RacePhase::staging) << false << none << false;
        QTest::newRow("host finished") << int(Route::Host) << phase(RacePhase::finished) << false << none << false;
        // Here, as in "guest staging" and "guest without board", the other side has a running
        // race. A rule that looked at both sides without regard to the route would fail these
        // rows.
        QTest::newRow("host without race") << int(Route::Host) << none << false << phase(RacePhase::running) << false;
        QTest::newRow("home with a running race")
            << int(Route::Home) << phase(RacePhase::running) << false << phase(RacePhase::running) << false;
        QTest::newRow("garage with a running race")
            << int(Route::Garage) << phase(RacePhase::running) << false << none << false;
        QTest::newRow("guest paused") << int(Route::Guest) << none << false << phase(RacePhase::paused) << true;
        QTest::newRow("guest running") << int(Route::Guest) << none << false << phase(RacePhase::running) << true;
        QTest::newRow("guest staging") << int(Route::Guest) << phase(RacePhase::running) << false
                                       << phase(RacePhase::staging) << false;
        QTest::newRow("guest without board")
            << int(Route::Guest) << phase(RacePhase::running) << false << none << false;
    }
    void focusedRace()
    {
        QFETCH(int, route);
        QFETCH(int, hostPhase);
        QFETCH(bool, countdown);
        QFETCH(int, guestPhase);
        QFETCH(bool, focused);
        Shell shell;
        // The route is chosen before the spy is set up, so that only changes caused by the race or
        // the board are counted.
        shell.model->select(route);
        QSignalSpy changes(shell.model.get(), &MainScreenModel::focusChanged);
        if (hostPhase >= 0)
            shell.current(raceIn(static_cast<RacePhase>(hostPhase)));
        if (countdown) {
            // Starting a staging race begins a countdown and does not make it run at once; the
            // check below makes sure the row really tests that state.
            shell.store.start();
            QVERIFY(shell.store.countdownEnd());
        }
        if (guestPhase >= 0)
            shell.follow(room, static_cast<RacePhase>(guestPhase));
        QCOMPARE(shell.model->focusedRace(), focused);
        // Focus must be announced exactly once when gained and not at all otherwise, even in rows
        // that set both a host race and a board.
        QCOMPARE(changes.count(), focused ? 1 : 0);
    }

    // Focus follows from the route and the race together. Going to the garage and back changes it
    // twice while the race itself stays in the same phase.
    void aRunningRaceIsFocusedAgainOnTheHostRoute()
    {
        Shell shell;
        shell.model->select(Route::Host);
        shell.current(raceIn(RacePhase::running));
        QVERIFY(shell.model->focusedRace());
        shell.model->select(Route::Garage);
        QVERIFY(!shell.model->focusedRace());
        QCOMPARE(shell.store.library().current->phase, RacePhase::running); // leaving the host page leaves it running
        shell.model->select(Route::Host);
        QVERIFY(shell.model->focusedRace());
    }

    // The banner takes the first seat in list order that can be opened and is not the room already
    // followed. Staging, running and paused can be opened; finished and cancelled cannot. Without
    // a phase the seat has to be assigned. The guest page shows no banner at all.
    void banner_data()
    {
        QTest::addColumn<Json>("seats");
        QTest::addColumn<int>("route");
        QTest::addColumn<QString>("followed"); // the guest store's room, empty for none
        QTest::addColumn<QString>("seat");     // empty: no banner

        const Json staging = seatJson(room, QStringLiteral("staging"));
        QTest::newRow("staging seat") << Json::array({staging}) << int(Route::Home) << QString() << room;
        QTest::newRow("running seat on the garage page")
            << Json::array({seatJson(room, QStringLiteral("running"))}) << int(Route::Garage) << QString() << room;
        QTest::newRow("finished seat") << Json::array({seatJson(room, QStringLiteral("finished"))}) << int(Route::Home)
                                       << QString() << QString();
        QTest::newRow("assigned seat without phase")
            << Json::array({seatJson(room, QString(), true)}) << int(Route::Home) << QString() << room;
        QTest::newRow("seat without phase")
            << Json::array({seatJson(room, QString())}) << int(Route::Home) << QString() << QString();
        // The first seat is assigned but cancelled: being assigned helps only when no phase is
        // given. The second is paused and wins, although the third could be opened too.
        QTest::newRow("first seat that can open") << Json::array({seatJson(room, QStringLiteral("cancelled"), true),
                                                                  seatJson(otherRoom, QStringLiteral("paused")),
                                                                  seatJson(thirdRoom, QStringLiteral("staging"))})
                                                  << int(Route::Home) << QString() << otherRoom;
        // With the first seat's room followed, the search goes on to the second instead of giving
        // up.
        QTest::newRow("the followed room is left out")
            << Json::array({staging, seatJson(otherRoom, QStringLiteral("staging"))}) << int(Route::Home) << room
            << otherRoom;
        QTest::newRow("another room followed") << Json::array({staging}) << int(Route::Home) << otherRoom << room;
        QTest::newRow("guest page") << Json::array({staging}) << int(Route::Guest) << QString() << QString();
    }
    void banner()
    {
        QFETCH(Json, seats);
        QFETCH(int, route);
        QFETCH(QString, followed);
        QFETCH(QString, seat);
        Shell shell;
        shell.model->select(route);
        // The room is followed before the spy and the seats, so the banner appears once with its
        // final seat. In the other order the followed room could show first and then be replaced,
        // which would count as more than one change.
        if (!followed.isEmpty())
            shell.follow(followed, RacePhase::staging);
        QSignalSpy changes(shell.model.get(), &MainScreenModel::bannerChanged);
        shell.seats(seats);
        QCOMPARE(shell.model->bannerSeat(), seat);
        QCOMPARE(shell.model->showsBanner(), !seat.isEmpty());
        QCOMPARE(changes.count(), seat.isEmpty() ? 0 : 1);
        if (!seat.isEmpty())
            QCOMPARE(shell.model->bannerLabel(), QStringLiteral("Aktives Rennen: Abendrennen beitreten"));
    }

    // The host page as such does not hide the banner, which is checked first. Only the paused race
    // taking the window does, while the seat itself remains open.
    void noBannerWhileTheRaceIsFocused()
    {
        Shell shell;
        shell.seats(Json::array({seatJson(room, QStringLiteral("running"))}));
        shell.model->select(Route::Host);
        QVERIFY(shell.model->showsBanner());
        shell.current(raceIn(RacePhase::paused));
        QVERIFY(!shell.model->showsBanner());
    }

    // Uses a name other than the default, so that the label is seen to come from the seat. No
    // board is answered here: the room code is known as soon as the room is joined, before any
    // board has arrived.
    void theBannerOpensItsSeat()
    {
        Shell shell;
        shell.seats(Json::array({seatJson(room, QStringLiteral("running"), false, QStringLiteral("Nachtlauf"))}));
        QCOMPARE(shell.model->bannerLabel(), QStringLiteral("Aktives Rennen: Nachtlauf beitreten"));
        shell.model->openBannerSeat();
        QCOMPARE(shell.model->route(), Route::Guest);
        QCOMPARE(shell.guest.roomCode(), room);
        QVERIFY(!shell.model->showsBanner());
    }

    // What becomes of the host's race on leaving depends on its phase and, for staging, on the
    // target. Only going home gives up a staging race; the garage and the guest page keep it, so
    // the user can come back to it. Ended races are cleared, a running one is kept, and choosing
    // the host page again leaves nothing and so changes nothing.
    void leavingTheHostPage_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("after"); // the current race's phase afterwards, -1: none

        const int none = -1;
        QTest::newRow("staging to home: cancelled") << int(RacePhase::staging) << int(Route::Home) << none;
        QTest::newRow("staging to garage: kept")
            << int(RacePhase::staging) << int(Route::Garage) << int(RacePhase::staging);
        QTest::newRow("staging to guest: kept")
            << int(RacePhase::staging) << int(Route::Guest) << int(RacePhase::staging);
        QTest::newRow("finished to garage: cleared") << int(RacePhase::finished) << int(Route::Garage) << none;
        QTest::newRow("cancelled to home: cleared") << int(RacePhase::cancelled) << int(Route::Home) << none;
        QTest::newRow("running to home: kept")
            << int(RacePhase::running) << int(Route::Home) << int(RacePhase::running);
        QTest::newRow("staging, host again: nothing")
            << int(RacePhase::staging) << int(Route::Host) << int(RacePhase::staging);
        QTest::newRow("finished, host again: nothing")
            << int(RacePhase::finished) << int(Route::Host) << int(RacePhase::finished);
    }
    void leavingTheHostPage()
    {
        QFETCH(int, phase);
        QFETCH(int, to);
        QFETCH(int, after);
        Shell shell;
        shell.model->select(Route::Host);
        // Kept aside for its id, since the store's current race may be gone after the route change
        // and must then be found in the archive.
        const Race race = raceIn(static_cast<RacePhase>(phase));
        shell.current(race);
        QSignalSpy routes(shell.model.get(), &MainScreenModel::routeChanged);
        shell.model->select(to);
        QCOMPARE(shell.model->route(), static_cast<Route>(to));
        QCOMPARE(routes.count(), to == int(Route::Host) ? 0 : 1);
        const std::optional<Race>& current = shell.store.library().current;
        QCOMPARE(current ? int(current->phase) : -1, after);
        if (phase == int(RacePhase::staging) && after < 0) {
            // Cancelled, and so kept in the archive.
            QCOMPARE(shell.store.library().archive.first().id, race.id);
            QCOMPARE(shell.store.library().archive.first().phase, RacePhase::cancelled);
        }
    }

    // The race is finished, which is the phase that gets cleared on leaving the host page. It
    // survives here because the host page was never the page being left.
    void otherPagesLeaveTheRaceAlone()
    {
        Shell shell;
        shell.current(raceIn(RacePhase::finished));
        shell.model->select(Route::Garage);
        shell.model->select(Route::Home);
        QVERIFY(shell.store.library().current);
    }

    void aJoinCodeLeadsToTheGuestPageAfterTheEvent_data()
    {
        QTest::addColumn<int>("route");
        QTest::newRow("home") << int(Route::Home);
        QTest::newRow("host") << int(Route::Host);
        QTest::newRow("guest") << int(Route::Guest);
    }
    // The listener below is connected after the shell has started and so runs behind handlers
    // connected earlier. Had one of them changed the route directly, the listener would already
    // see the guest page.
    void aJoinCodeLeadsToTheGuestPageAfterTheEvent()
    {
        QFETCH(int, route);
        Shell shell;
        shell.model->select(route);
        QSignalSpy routes(shell.model.get(), &MainScreenModel::routeChanged);
        // The route changes after the notification, not inside it.
        QObject::connect(&shell.cloud.joining(), &CloudJoining::changed, shell.model.get(),
                         [&] { QCOMPARE(int(shell.model->route()), route); });
        QVERIFY(shell.cloud.joining().acceptRoomInvite(invitationToken));
        QCOMPARE(int(shell.model->route()), route);
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Guest);
        // Already on the guest page, the code causes no route change and so no signal.
        QCOMPARE(routes.count(), route == int(Route::Guest) ? 0 : 1);
    }

    void eachNewJoinCodeLeadsThereOnce()
    {
        Shell shell;
        QVERIFY(shell.cloud.joining().acceptRoomInvite(QStringLiteral("4711")));
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Guest);
        shell.model->select(Route::Garage);
        // The same code seen again stays where the user went; a new one leads back.
        emit shell.cloud.joining().changed();
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Garage);
        // Taking the code away moves nobody, but it makes the model forget the code it has seen.
        // That is why the same "4711" counts as new just below and leads to the guest page again.
        shell.cloud.joining().setJoinCode(std::nullopt);
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Garage);
        QVERIFY(shell.cloud.joining().acceptRoomInvite(QStringLiteral("4711")));
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Guest);
    }

    void aJoinCodeWaitingAtTheStartLeadsToTheGuestPage()
    {
        Shell shell(false);
        QVERIFY(shell.cloud.joining().acceptRoomInvite(invitationToken));
        // The setters are called one by one rather than through start(), which would run the
        // queued events and hide that the route is still Home at this point.
        shell.model->setStore(&shell.store);
        shell.model->setGuest(&shell.guest);
        shell.model->setCloud(&shell.cloud);
        QCOMPARE(shell.model->route(), Route::Home);
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Guest);
    }

    // Two rules work together: a text is requested once, however often the store notifies, and
    // alertClosed() clears the store's alert only if it still holds the text of the dialog that
    // closed.
    void anAlertIsShownOnceAndClearedOnlyWhileUnchanged()
    {
        Shell shell;
        QSignalSpy shown(shell.model.get(), &MainScreenModel::alertRequested);
        const auto texts = [&] {
            QStringList list;
            for (const QList<QVariant>& call : std::as_const(shown))
                list.append(call.first().toString());
            return list;
        };
        shell.store.setAlert(QStringLiteral("Verbinde zuerst eine Carrera Control Unit."));
        QCOMPARE(shown.count(), 0); // after the event that set it
        afterEvent();
        QCOMPARE(texts(), QStringList {QStringLiteral("Verbinde zuerst eine Carrera Control Unit.")});

        // Further notifications while it shows add no second dialog.
        shell.current(raceIn(RacePhase::staging));
        shell.store.setMuted(true);
        afterEvent();
        QCOMPARE(shown.count(), 1);

        // A new text meanwhile gets its own dialog and survives the first one's closing,
        // without a second dialog of its own.
        shell.store.setAlert(QStringLiteral("Die Bahn ist noch getrennt."));
        afterEvent();
        QCOMPARE(shown.count(), 2);
        // The first dialog closes while the store already holds the second text. Clearing without
        // comparing would lose an alert whose own dialog is still showing.
        shell.model->alertClosed(QStringLiteral("Verbinde zuerst eine Carrera Control Unit."));
        QCOMPARE(shell.store.alert(), QStringLiteral("Die Bahn ist noch getrennt."));
        // Muting serves only as one more store notification. The second text is still set but was
        // already requested, so the count stays at 2.
        shell.store.setMuted(false);
        afterEvent();
        QCOMPARE(shown.count(), 2);
        shell.model->alertClosed(QStringLiteral("Die Bahn ist noch getrennt."));
        QVERIFY(!shell.store.alert());

        // The same text set anew after its dialog closed is shown again.
        shell.store.setAlert(QStringLiteral("Die Bahn ist noch getrennt."));
        afterEvent();
        QCOMPARE(texts().last(), QStringLiteral("Die Bahn ist noch getrennt."));
        QCOMPARE(shown.count(), 3);
    }

    void anAlertWaitingAtTheStartIsShown()
    {
        Shell shell(false);
        shell.store.setAlert(QStringLiteral("Beende zuerst das laufende Rennen."));
        // The spy has to exist before start(), because start() itself runs the queued request.
        QSignalSpy shown(shell.model.get(), &MainScreenModel::alertRequested);
        shell.start(*shell.model);
        QCOMPARE(shown.count(), 1);
    }

    void theSeatPollFollowsTheSignIn()
    {
        Shell shell;
        // Set after the shell has started, so the poll's first request found no answer and is
        // still open. The second load is the first to get this list.
        shell.transport.answerJson("GET", seatsPath, Json::array({seatJson(room, QStringLiteral("staging"))}));
        CloudRig& rig = shell.services.cloudRig;
        // The poll started with the screen, before the answer was there.
        QCOMPARE(shell.seatLoads(), 1);
        // Finished by hand with no seats. The next load comes two seconds after this answer, and
        // the steps of one second below show the interval: none after the first, one after the
        // second.
        shell.transport.calls().first()->finishJson(Json::array());
        rig.timers.advance(2s);
        QCOMPARE(shell.seatLoads(), 2);
        QVERIFY(shell.model->showsBanner());
        rig.timers.advance(1s);
        QCOMPARE(shell.seatLoads(), 2);
        rig.timers.advance(1s);
        QCOMPARE(shell.seatLoads(), 3);

        // Another account: a new poll at once, and only one poll on after that.
        rig.signIn(QStringLiteral("token-2"), QStringLiteral("ACCOUNT-2"));
        afterEvent();
        QCOMPARE(shell.seatLoads(), 4);
        rig.timers.advance(2s);
        // Exactly one more. If the first account's poll were still alive, two loads would fall
        // into these two seconds and the count would be 6.
        QCOMPARE(shell.seatLoads(), 5);

        // A session renewed for the same account, in other case, keeps the poll.
        rig.signIn(QStringLiteral("token-3"), QStringLiteral("account-2"));
        afterEvent();
        QCOMPARE(shell.seatLoads(), 5);

        // Signed out, it stops.
        shell.transport.answerJson("DELETE", QStringLiteral("/v1/session"), Json::object());
        finished(shell.cloud.logOut(false));
        QVERIFY(!shell.cloud.signedIn());
        afterEvent();
        // Long enough for five loads at the poll's interval, so a poll that went on would show
        // clearly.
        rig.timers.advance(10s);
        QCOMPARE(shell.seatLoads(), 5);
    }

    // A seat that can be opened comes first; only without one is the room's invitation accepted.
    // In every row the guest page opens and the pushed room is cleared, even when the load fails
    // or nothing fits.
    void pushedRoom_data()
    {
        QTest::addColumn<Json>("seats"); // null: the seat load fails
        QTest::addColumn<Json>("invitations");
        QTest::addColumn<bool>("joined");
        QTest::addColumn<bool>("accepted");

        const Json invitations = Json::array({invitationJson(otherRoom), invitationJson(room)});
        // The seat's id is in lower case while the pushed one is in upper case, so ids must be
        // compared without regard to case. The invitation for the same room stays unused because
        // the seat is enough.
        QTest::newRow("open seat joins") << Json::array({seatJson(room.toLower(), QStringLiteral("running"))})
                                         << invitations << true << false;
        // Not assigned and without a phase, this seat would get no banner, but a push for its room
        // still joins it.
        QTest::newRow("seat without phase joins")
            << Json::array({seatJson(room, QString())}) << Json::array() << true << false;
        QTest::newRow("finished seat: invitation accepted")
            << Json::array({seatJson(room, QStringLiteral("finished"))}) << invitations << false << true;
        QTest::newRow("seat elsewhere: invitation accepted")
            << Json::array({seatJson(otherRoom, QStringLiteral("running"))}) << invitations << false << true;
        QTest::newRow("neither") << Json::array({seatJson(room, QStringLiteral("cancelled"))})
                                 << Json::array({invitationJson(otherRoom)}) << false << false;
        QTest::newRow("seat load fails") << Json() << Json::array() << false << false;
    }
    void pushedRoom()
    {
        QFETCH(Json, seats);
        QFETCH(Json, invitations);
        QFETCH(bool, joined);
        QFETCH(bool, accepted);
        Shell shell;
        if (seats.is_null())
            shell.transport.answer("GET", seatsPath, 500, "");
        else
            shell.transport.answerJson("GET", seatsPath, seats);
        shell.transport.answerJson("GET", suggestedPath, invitations);
        shell.cloud.setPushRoom(room);
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Guest);
        // An absent value is read as an empty string, so one comparison covers both the expected
        // room and the expectation that none was joined.
        QCOMPARE(shell.guest.roomCode().value_or(QString()), joined ? room : QString());
        QCOMPARE(shell.cloud.joining().joinCode().value_or(QString()), accepted ? invitationToken : QString());
        QVERIFY(!shell.cloud.pushRoom());
        // The guest page stays, also once the join code has been seen.
        afterEvent();
        QCOMPARE(shell.model->route(), Route::Guest);
    }

    void aNewerPushedRoomWins()
    {
        Shell shell;
        // Gives the latest seat request if it is still open, else null. Looking at the last one
        // matters, as the poll's request and that of the first push stay open at the same time.
        const auto openSeatLoad = [&] {
            const auto loads = shell.transport.callsTo("GET", seatsPath);
            return loads.last()->state == FakeHttpCall::State::open ? loads.last() : nullptr;
        };
        shell.cloud.setPushRoom(room);
        afterEvent();
        const std::shared_ptr<FakeHttpCall> older = openSeatLoad();
        QVERIFY(older);
        shell.cloud.setPushRoom(otherRoom);
        afterEvent();
        const std::shared_ptr<FakeHttpCall> newer = openSeatLoad();
        QVERIFY(newer && newer != older);

        // Both rooms have a running seat, so the older run would find something to join if it went
        // on. The same goes for the invitation offered before it is answered.
        const Json both =
            Json::array({seatJson(room, QStringLiteral("running")), seatJson(otherRoom, QStringLiteral("running"))});
        newer->finishJson(both);
        QCOMPARE(shell.guest.roomCode(), otherRoom);
        QVERIFY(!shell.cloud.pushRoom());
        // The older run answers last: it neither joins its room nor takes an invitation.
        shell.transport.answerJson("GET", suggestedPath, Json::array({invitationJson(room)}));
        older->finishJson(both);
        QCOMPARE(shell.guest.roomCode(), otherRoom);
        QVERIFY(!shell.cloud.joining().joinCode());
        QVERIFY(!shell.cloud.pushRoom());
    }

    // Here the older run ends first, while the newer one still waits for its seats. Clearing the
    // pushed room without checking whose it is would drop a room not yet handled.
    void aPushWhileAnOlderOneWaitsIsNotCleared()
    {
        Shell shell;
        shell.cloud.setPushRoom(room);
        afterEvent();
        const auto older = shell.transport.callsTo("GET", seatsPath).last();
        shell.cloud.setPushRoom(otherRoom);
        afterEvent();
        older->finishJson(Json::array());
        // Only the run of the room still pushed clears it.
        QCOMPARE(shell.cloud.pushRoom(), otherRoom);
    }

    // The frame wide with the sidebar (collapsed, and widened under the pointer),
    // narrow with the tab bar, and with the banner of an active seat.
    void pictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("hover");
        QTest::addColumn<bool>("seat");
        QTest::addColumn<bool>("light");
        // The row's name becomes part of the picture's file name, so renaming a row means renaming
        // its reference picture too.
        QTest::newRow("wide") << QSize(1100, 640) << false << false << false;
        QTest::newRow("wide-hovered") << QSize(1100, 640) << true << false << false;
        QTest::newRow("narrow") << QSize(640, 720) << false << false << false;
        QTest::newRow("banner") << QSize(1100, 640) << false << true << false;
        QTest::newRow("wide-hovered-white") << QSize(1100, 640) << true << false << true;
        QTest::newRow("narrow-white") << QSize(640, 720) << false << false << true;
    }
    void pictures()
    {
        QFETCH(QSize, size);
        QFETCH(bool, hover);
        QFETCH(bool, seat);
        QFETCH(bool, light);
        // The QML creates its own MainScreenModel, found below with findChild, so the shell's
        // model stays unconnected. A second one would poll the seats as well.
        Shell shell(false);
        shell.transport.answerJson("GET", seatsPath,
                                   seat ? Json::array({seatJson(room, QStringLiteral("staging"))}) : Json::array());

        // Declared after the shell and so destroyed before it, while the store, guest and cloud
        // its properties point to still exist.
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Initial properties are applied while the root object is created, so they have to be set
        // before setSource().
        view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&shell.store)},
                                   {QStringLiteral("guest"), QVariant::fromValue(&shell.guest)},
                                   {QStringLiteral("cloud"), QVariant::fromValue(&shell.cloud)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(size);
        view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/MainShell.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* model = view.rootObject()->findChild<MainScreenModel*>();
        QVERIFY(model);
        if (light)
            view.rootObject()->setProperty("profile", int(ThemeObject::White));
        QTRY_COMPARE(model->showsBanner(), seat);
        // The pointer over the sidebar, or over the page.
        // (Two moves: a move to where the last one ended sends nothing.)
        QTest::mouseMove(&view, QPoint(300, 200));
        QTest::mouseMove(&view, hover ? QPoint(30, 300) : QPoint(600, 300));
        QTRY_COMPARE(model->sidebarHovered(), hover);
        // Found by position: the view's root item, then its first child. An item placed before the
        // bar in the QML would be measured instead.
        QQuickItem* bar = view.contentItem()->childItems()[0]->childItems()[0];
        // Waits until the bar on the screen has reached the width the model gives at once, so that
        // the picture does not catch it halfway.
        QTRY_COMPARE(bar->width(), model->sidebarWidth());
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("main-screen-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // The bars choose routes; the host page is given its content width, and the banner
    // and alert reach the view.
    void theViewFollowsTheModel()
    {
        Shell shell(false);
        shell.transport.answerJson("GET", seatsPath, Json::array({seatJson(room, QStringLiteral("staging"))}));
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&shell.store)},
                                   {QStringLiteral("guest"), QVariant::fromValue(&shell.guest)},
                                   {QStringLiteral("cloud"), QVariant::fromValue(&shell.cloud)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(640, 720);
        view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/MainShell.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        auto* model = view.rootObject()->findChild<MainScreenModel*>();
        QVERIFY(model);

        // The fourth of seven tabs is the garage.
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(int(640.0 / 7 * 3.5), 700));
        QTRY_COMPARE(model->route(), Route::Garage);

        view.resize(1100, 640);
        QTRY_COMPARE(model->frame(), MainScreenModel::SidebarFrame);
        // The sidebar's second item is the host page: 17 + 36 + 26 + (46 + 9) + 23 down.
        const QPoint hostItem(32, 17 + 36 + 26 + 55 + 23);
        QTest::mouseMove(&view, hostItem);
        QTRY_VERIFY(model->sidebarHovered());
        QTest::mouseClick(&view, Qt::LeftButton, {}, hostItem);
        QTRY_COMPARE(model->route(), Route::Host);
        // Reads the width the loaded host page was actually given. It yields -1 while the page is
        // not there, which no host width can equal since that stops at 0, so the waiting
        // comparison keeps trying.
        const auto pageWidth = [&] {
            const QQuickItem* page = itemNamed(view.rootObject(), QStringLiteral("page"));
            const auto* shown = page ? page->property("item").value<QQuickItem*>() : nullptr;
            return shown ? shown->property("contentWidth").toDouble() : -1.0;
        };
        QTRY_COMPARE(pageWidth(), model->hostContentWidth());
        QCOMPARE(model->hostContentWidth(), 1100.0 - 198 - 44); // the pointer is over the sidebar

        // The banner's button opens the guest page.
        QTest::mouseMove(&view, QPoint(600, 300));
        QTRY_VERIFY(!model->sidebarHovered());
        QTRY_VERIFY(model->showsBanner());
        QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(300, 24 + 22));
        QTRY_COMPARE(model->route(), Route::Guest);
        QCOMPARE(shell.guest.roomCode(), room);

        // The alert opens a dialog; closing it clears the store's alert.
        shell.store.setAlert(QStringLiteral("Die Bahn ist noch getrennt."));
        // The search starts at the window's content item and not at the root object, so that it
        // also reaches a dialog shown in a layer beside the root.
        QTRY_VERIFY(itemWithText(view.contentItem(), QStringLiteral("Die Bahn ist noch getrennt.")));
        QVERIFY(itemWithText(view.contentItem(), QStringLiteral("Korvelin")));
        // Escape closes the dialog as a user would; the store's alert going away shows that the
        // closing was passed back to the model with the matching text.
        QTest::keyClick(&view, Qt::Key_Escape);
        QTRY_VERIFY(!shell.store.alert());
    }
};

// Supplies main() with an application object and runs the slots. The moc output has to be included
// below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(MainScreenTest)
#include "tst_main_screen.moc"
