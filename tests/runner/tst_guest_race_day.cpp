// A race day from a guest's own device: two apps in one process, each with its own
// account, against korvelin-service on 127.0.0.1, the host's track the simulated Control
// Unit. The guest joins the host's room by its short code, picks car and controller,
// starts the race from the driver's controls, sees its own laps, stops the race with the
// alarm and resumes it, and after the finish asks for the rematch and follows it.

#include "runner/main_window.h"
#include "services/api_models/account_records.h"
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_joining.h"
#include "services/cloud/cloud_rooms.h"
#include "services/guest_store/guest_store.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/runner/app_driver.h"
#include "tests/runner/test_app.h"
#include "tests/support/build_paths.h"

#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

constexpr int raceWait = 30000; // ms; the lights alone take five seconds

// A fresh account through the service, let past the welcome tour.
void signUp(KorvelinApp& app, const QString& firstName, const QString& email)
{
    const bool registered = QCoro::waitFor(
        app.cloud().passwordLogin(AccountCredentials::registration(QStringLiteral("lange-genug-1234"), firstName,
                                                                   QStringLiteral("Kurvenreich"), email),
                                  true));
    QVERIFY(registered);
    QTRY_COMPARE_WITH_TIMEOUT(app.root().gate(), AppRoot::Gate::Welcome, 20000);
    QCoro::waitFor(app.store().saveWelcomeConsent(app.root().accountId()));
}

// The window of one app, tall enough for a whole page, without motion.
void prepareView(QQuickView& view)
{
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.resize(1280, 1200);
    view.engine()
        ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
        ->setProperty("reduced", true);
}

// Opens a route from the sidebar and moves the mouse off it, which then folds to its
// symbols and moves the page.
void openRoute(QQuickView& view, const QString& label)
{
    QTRY_VERIFY(named(view.contentItem(), label) != nullptr);
    QQuickItem* route = named(view.contentItem(), label);
    QTest::mouseClick(&view, Qt::LeftButton, {}, route->mapToScene(QPointF(23, route->height() / 2)).toPoint());
    QTest::mouseMove(&view, QPoint(view.width() - 5, view.height() - 5));
}

// The route's page (the sidebar has texts of its own) and a text on it.
QQuickItem* page(QQuickView& view)
{
    return findItem(view.contentItem(), "objectName", QStringLiteral("page"));
}
QQuickItem* onPage(QQuickView& view, const QString& text)
{
    return findItem(page(view), "text", text);
}

// The join view's button "Beitreten" (the page's title reads the same).
QQuickItem* joinButton(QQuickView& view)
{
    QQuickItem* found = nullptr;
    const std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        if (found != nullptr || item == nullptr || !item->isVisible())
            return;
        if (item->property("text").toString() == QStringLiteral("Beitreten")
            && item->property("symbol").toString() == QStringLiteral("arrow.right.circle.fill")) {
            found = item;
            return;
        }
        const auto children = item->childItems();
        for (QQuickItem* child : children)
            walk(child);
    };
    walk(page(view));
    return found;
}

std::optional<RacePhase> hostPhase(KorvelinApp& app)
{
    const std::optional<Race>& race = app.store().library().current;
    return race ? std::optional(race->phase) : std::nullopt;
}

std::optional<RacePhase> guestPhase(KorvelinApp& app)
{
    const std::optional<RemoteBoard>& board = app.guest().board();
    return board ? std::optional(board->snapshot.phase) : std::nullopt;
}

QString guestRoom(KorvelinApp& app)
{
    const std::optional<RemoteBoard>& board = app.guest().board();
    return board ? board->snapshot.id : QString();
}

std::int64_t ownLaps(KorvelinApp& app)
{
    const std::optional<LiveRow> row = app.guest().ownRow();
    return row ? row->laps : -1;
}

} // namespace

class TstGuestRaceDay : public QObject {
    Q_OBJECT

    QString rendered() const { return korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR); }

    // Kept for a look, not compared: the laps' times differ from run to run.
    void keep(QQuickView& view, const QString& name)
    {
        QDir().mkpath(rendered());
        QVERIFY(view.grabWindow().save(QDir(rendered()).filePath(name)));
    }

private slots:

    void guestJoinsFollowsAndControlsTheRace()
    {
        ServiceRun service;
        QVERIFY(service.port() != 0);
        QVERIFY(trustExtraCertificates(service.certificate()));
        TestApp hostSide(std::make_unique<platform::MemorySecureStore>(), service.origin());
        TestApp guestSide(std::make_unique<platform::MemorySecureStore>(), service.origin());
        KorvelinApp& host = *hostSide.app;
        KorvelinApp& guest = *guestSide.app;
        SimulatedControlUnit unit(*hostSide.central, hostSide.clock, hostSide.timers);
        unit.addCar(2, 1200ms); // the guest's car, on controller 2

        signUp(host, QStringLiteral("Greta"), QStringLiteral("greta@example.org"));
        signUp(guest, QStringLiteral("Milan"), QStringLiteral("milan@example.org"));
        // Two cars in the guest's garage: the join view chooses none by itself.
        for (const Car& car :
             {Car(QStringLiteral("Porsche 911 RSR"), QStringLiteral("20030001"), QStringLiteral("1:32")),
              Car(QStringLiteral("Ferrari 488 GTE"), QStringLiteral("20030002"), QStringLiteral("1:32"))}) {
            const bool saved = QCoro::waitFor(guest.cloud().garage().saveVehicle(car, std::nullopt));
            QVERIFY(saved);
        }

        // The host's room race on the track: five laps, nobody seated yet.
        Race race(QStringLiteral("Clubabend"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 5,
                  TimingSource::controlUnit, {}, hostSide.clock.now());
        race.serverRoom = true;
        race.serverHost = host.root().accountId();
        const HostedRoom room = QCoro::waitFor(host.cloud().rooms().createRoom(race, {}, {}, false));
        QVERIFY(room.shortCode.has_value());
        host.store().prepare(race);

        MainWindow hostWindow(host.root(), hostSide.timers);
        QVERIFY(hostWindow.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& hostView = hostWindow.view();
        prepareView(hostView);
        openRoute(hostView, QStringLiteral("Rennen"));
        QTRY_VERIFY(onPage(hostView, QStringLiteral("Clubabend")) != nullptr);

        // The host connects the track.
        QVERIFY(click(hostView, onPage(hostView, QStringLiteral("Bahn"))));
        QTRY_VERIFY(withText(hostView, QStringLiteral("Bahn suchen")) != nullptr);
        QVERIFY(click(hostView, withText(hostView, QStringLiteral("Bahn suchen"))));
        QTRY_VERIFY_WITH_TIMEOUT(withText(hostView, QStringLiteral("Control_Unit")) != nullptr, raceWait);
        QVERIFY(click(hostView, withText(hostView, QStringLiteral("Control_Unit"))));
        QTRY_VERIFY_WITH_TIMEOUT(host.store().linked(), raceWait);
        QVERIFY(click(hostView, withText(hostView, QStringLiteral("Fertig"))));

        // The guest opens the join tab on their own device and types the room's code.
        MainWindow guestWindow(guest.root(), guestSide.timers);
        QVERIFY(guestWindow.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& guestView = guestWindow.view();
        prepareView(guestView);
        openRoute(guestView, QStringLiteral("Beitreten"));
        QTRY_VERIFY(onPage(guestView, QStringLiteral("Code verwenden")) != nullptr);
        QVERIFY(type(guestView, QStringLiteral("Einladungscode"), *room.shortCode));
        QTRY_VERIFY(onPage(guestView, QStringLiteral("Code verwenden"))->isEnabled());
        QVERIFY(click(guestView, onPage(guestView, QStringLiteral("Code verwenden"))));

        // The car, from the picker's menu.
        const auto carPicker = [&guestView] { return findItem(page(guestView), "title", QStringLiteral("Mein Auto")); };
        QTRY_VERIFY_WITH_TIMEOUT(carPicker() != nullptr && carPicker()->width() > 200, raceWait);
        QVERIFY(!onPage(guestView, QStringLiteral("Weiter"))->isEnabled());
        QTRY_VERIFY(carPicker()->isEnabled());
        QVERIFY(click(guestView, carPicker()));
        QTRY_VERIFY(named(guestView.contentItem(), QStringLiteral("Ferrari 488 GTE")) != nullptr);
        QVERIFY(click(guestView, named(guestView.contentItem(), QStringLiteral("Ferrari 488 GTE"))));
        QTRY_VERIFY(findItem(page(guestView), "shownText", QStringLiteral("Ferrari 488 GTE")) != nullptr);
        QTRY_VERIFY(named(guestView.contentItem(), QStringLiteral("Porsche 911 RSR")) == nullptr); // the menu has gone
        QTRY_VERIFY(onPage(guestView, QStringLiteral("Weiter"))->isEnabled());
        keep(guestView, QStringLiteral("guestday-car.png"));
        QVERIFY(click(guestView, onPage(guestView, QStringLiteral("Weiter"))));

        // The controller: number 2, from the picker's menu.
        QTRY_VERIFY_WITH_TIMEOUT(findItem(page(guestView), "title", QStringLiteral("Reglernummer")) != nullptr,
                                 raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(joinButton(guestView) != nullptr && joinButton(guestView)->isEnabled(), raceWait);
        // Once laid out: a click on the picker while it is still being placed can land on "Zurück".
        const auto picker = [&guestView] { return findItem(page(guestView), "title", QStringLiteral("Reglernummer")); };
        QTRY_VERIFY(picker()->width() > 200);
        QVERIFY(click(guestView, picker()));
        QTRY_VERIFY(named(guestView.contentItem(), QStringLiteral("Regler 2")) != nullptr);
        QVERIFY(click(guestView, named(guestView.contentItem(), QStringLiteral("Regler 2"))));
        QTRY_VERIFY(findItem(page(guestView), "shownText", QStringLiteral("Regler 2")) != nullptr);
        QTRY_VERIFY(named(guestView.contentItem(), QStringLiteral("Regler 3")) == nullptr); // the menu has gone
        keep(guestView, QStringLiteral("guestday-controller.png"));
        QVERIFY(click(guestView, joinButton(guestView)));

        // The race view opens on the room's board; the host's board has the guest's row.
        QTRY_VERIFY_WITH_TIMEOUT(guest.guest().hasBoard(), raceWait);
        QCOMPARE(guestRoom(guest), race.id);
        QTRY_VERIFY_WITH_TIMEOUT(guest.guest().ownRow().has_value(), raceWait);
        QCOMPARE(guest.guest().ownRow()->channel, 2);
        QCOMPARE(guest.guest().ownRow()->car, QStringLiteral("Ferrari 488 GTE"));
        const QString guestName = guest.guest().ownRow()->driver;
        QVERIFY(guestName.startsWith(QStringLiteral("Milan")));
        QTRY_VERIFY_WITH_TIMEOUT(onPage(hostView, guestName) != nullptr, raceWait);
        QVERIFY(guest.cloud().joining().joinCodeText().isEmpty());

        // The guest starts the race from the driver's controls; the host's lights count
        // down and the guest's own laps arrive.
        QTRY_VERIFY_WITH_TIMEOUT(withText(guestView, QStringLiteral("Rennen starten")) != nullptr, raceWait);
        QTRY_VERIFY(withText(guestView, QStringLiteral("Rennen starten"))->isEnabled());
        keep(guestView, QStringLiteral("guestday-staging.png"));
        QVERIFY(click(guestView, withText(guestView, QStringLiteral("Rennen starten"))));
        QTRY_COMPARE_WITH_TIMEOUT(guestPhase(guest), std::optional(RacePhase::running), raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(ownLaps(guest) >= 2, raceWait);
        QVERIFY(onPage(guestView, QStringLiteral("Läuft")) != nullptr);
        keep(guestView, QStringLiteral("guestday-running.png"));

        // The alarm from the guest's device pauses the host's race.
        QTRY_VERIFY(withText(guestView, QStringLiteral("Chaostaster")) != nullptr);
        QVERIFY(click(guestView, withText(guestView, QStringLiteral("Chaostaster"))));
        QTRY_COMPARE_WITH_TIMEOUT(hostPhase(host), std::optional(RacePhase::paused), raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(onPage(hostView, QStringLiteral("Rennen fortsetzen")) != nullptr, raceWait);
        QTRY_COMPARE_WITH_TIMEOUT(guestPhase(guest), std::optional(RacePhase::paused), raceWait);
        keep(guestView, QStringLiteral("guestday-paused.png"));

        // And resumes it, once the track has stopped: on a busy machine the Control Unit may
        // confirm the stop only after the host's app gave up waiting, and a resume before its
        // light shows the stop would only ask the host to release the track by hand.
        QTRY_VERIFY_WITH_TIMEOUT(trackStopped(host), raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(withText(guestView, QStringLiteral("Rennen fortsetzen")) != nullptr, raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(withText(guestView, QStringLiteral("Rennen fortsetzen"))->isEnabled(), raceWait);
        QVERIFY(click(guestView, withText(guestView, QStringLiteral("Rennen fortsetzen"))));
        QTRY_COMPARE_WITH_TIMEOUT(hostPhase(host), std::optional(RacePhase::running), raceWait);
        // Confirmed once the track's lights have run, not reported as refused.
        QTRY_VERIFY_WITH_TIMEOUT(!guest.guest().sendingResume(), raceWait);
        QCOMPARE(guest.guest().commandText(), GuestStore::runningText);

        // Five laps: the race ends; the guest asks for the rematch and follows its room.
        QTRY_COMPARE_WITH_TIMEOUT(guestPhase(guest), std::optional(RacePhase::finished), raceWait);
        keep(guestView, QStringLiteral("guestday-finished.png"));
        QTRY_VERIFY_WITH_TIMEOUT(withText(guestView, QStringLiteral("Revanche vorbereiten")) != nullptr, raceWait);
        QVERIFY(click(guestView, withText(guestView, QStringLiteral("Revanche vorbereiten"))));
        QTRY_VERIFY_WITH_TIMEOUT(host.store().library().current && host.store().library().current->id != race.id,
                                 raceWait);
        const QString rematch = host.store().library().current->id;
        QTRY_COMPARE_WITH_TIMEOUT(guestRoom(guest), rematch, raceWait);
        QTRY_COMPARE_WITH_TIMEOUT(guestPhase(guest), std::optional(RacePhase::staging), raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(guest.guest().ownRow().has_value(), raceWait);
        keep(guestView, QStringLiteral("guestday-rematch.png"));
    }
};

QTEST_MAIN(TstGuestRaceDay)
#include "tst_guest_race_day.moc"
