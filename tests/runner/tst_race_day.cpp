// A race day from the host's side, through the app's window: korvelin-service on
// 127.0.0.1 and the simulated Control Unit behind the fake Bluetooth central. The host
// connects the track from the connection sheet, starts from the race controls while the
// lights count down, watches the laps arrive, pauses and resumes, hands out a penalty
// from the driver's panel and sees the result; and invites guests to an online room
// with a QR code that reads back as the room's link.

#include "runner/main_window.h"
#include "services/api_models/account_records.h"
#include "services/cloud/cloud_rooms.h"
#include "services/track_link/simulated_control_unit.h"
#include "tests/runner/app_driver.h"
#include "tests/runner/test_app.h"
#include "tests/support/build_paths.h"
#include "tests/ui/picture_check.h"
#include "tests/ui/qr_decode.h"
#include "ui/host_screen/hardware_screen_model.h"
#include "ui/host_screen/invite_sheet_model.h"
#include "ui/host_screen/live_board_model.h"
#include "ui/host_screen/qr_code.h"
#include "ui/host_screen/race_controls.h"
#include "ui/new_race_screen/line_up_model.h"
#include "ui/new_race_screen/new_race_screen_model.h"

#include <QCoro/QCoroTask>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

constexpr int raceWait = 30000; // ms; the lights alone take five seconds

// The board's drivers from the top, as the view's model holds them.
QStringList standings(const LiveBoardModel& rows)
{
    QStringList drivers;
    for (int row = 0; row < rows.rowCount(); ++row)
        drivers.append(rows.row(row).driver);
    return drivers;
}

std::int64_t lapsOf(const LiveBoardModel& rows, const QString& driver)
{
    for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.row(row).driver == driver)
            return rows.row(row).laps;
    }
    return -1;
}

} // namespace

class TstRaceDay : public QObject {
    Q_OBJECT

    QString rendered() const { return korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR); }

    // Kept for a look, not compared: the laps' times differ from run to run.
    void keep(QQuickView& view, const QString& name)
    {
        QDir().mkpath(rendered());
        QVERIFY(view.grabWindow().save(QDir(rendered()).filePath(name)));
    }

    // Registers a fresh account through the service and lets it past the welcome tour.
    static void signUp(KorvelinApp& app, const QString& email)
    {
        const bool registered = QCoro::waitFor(app.cloud().passwordLogin(
            AccountCredentials::registration(QStringLiteral("lange-genug-1234"), QStringLiteral("Greta"),
                                             QStringLiteral("Kurvenreich"), email),
            true));
        QVERIFY(registered);
        QTRY_COMPARE_WITH_TIMEOUT(app.root().gate(), AppRoot::Gate::Welcome, 20000);
        QCoro::waitFor(app.store().saveWelcomeConsent(app.root().accountId()));
    }

    // The host page, once the route shows it.
    static QQuickItem* hostPage(QQuickView& view)
    {
        return findItem(view.contentItem(), "objectName", QStringLiteral("hostScreen"));
    }
    // A text on the host page (the sidebar and the home page have texts of their own).
    static QQuickItem* onPage(QQuickView& view, const QString& text) { return findItem(hostPage(view), "text", text); }

    static void openHostRoute(MainWindow& window)
    {
        QQuickView& view = window.view();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Tall enough for the board, the incidents and the driver's panel without scrolling.
        view.resize(1280, 1200);
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        QTRY_VERIFY(named(view.contentItem(), QStringLiteral("Rennen")) != nullptr);
        QQuickItem* route = named(view.contentItem(), QStringLiteral("Rennen"));
        // The collapsed sidebar shows only the symbol cell of each item.
        QTest::mouseClick(&view, Qt::LeftButton, {}, route->mapToScene(QPointF(23, route->height() / 2)).toPoint());
        QTRY_VERIFY(hostPage(view) != nullptr);
        // Off the sidebar, which then folds to its symbols and moves the page: positions
        // are taken once it has.
        QTest::mouseMove(&view, QPoint(view.width() - 5, view.height() - 5));
        QTRY_VERIFY(hostPage(view)->mapToScene(QPointF(0, 0)).x() < 120);
    }

    template <typename T>
    static T* find(QQuickView& view)
    {
        return findObject<T>(view.contentItem());
    }

private slots:
    void hostRunsARaceOnTheTrack()
    {
        ServiceRun service;
        QVERIFY(service.port() != 0);
        QVERIFY(trustExtraCertificates(service.certificate()));
        TestApp test(std::make_unique<platform::MemorySecureStore>(), service.origin());
        KorvelinApp& app = *test.app;
        SimulatedControlUnit unit(*test.central, test.clock, test.timers);
        unit.addCar(1, 1200ms);
        unit.addCar(2, 1350ms);

        signUp(app, QStringLiteral("greta@example.org"));
        // What the new-race wizard hands the store: a qualifying of six laps each, timed by
        // the Control Unit, ranked by best lap (so a penalty reorders it at once).
        app.store().prepare(Race(QStringLiteral("Abendtraining"), Track(QStringLiteral("Boxenring"), 18.6),
                                 RaceMode::practice, 6, TimingSource::controlUnit,
                                 {RaceEntry(1, Driver(newId(), QStringLiteral("Mara"), 0)),
                                  RaceEntry(2, Driver(newId(), QStringLiteral("Leo"), 1))},
                                 test.clock.now()));

        MainWindow window(app.root(), test.timers);
        QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& view = window.view();
        openHostRoute(window);
        QTRY_VERIFY(onPage(view, QStringLiteral("Abendtraining")) != nullptr);
        auto* rows = find<LiveBoardModel>(view);
        auto* controls = find<RaceControlsModel>(view);
        QVERIFY(rows != nullptr && controls != nullptr);
        QCOMPARE(standings(*rows), (QStringList {QStringLiteral("Mara"), QStringLiteral("Leo")}));
        keep(view, QStringLiteral("raceday-staging.png"));

        // The track, from the connection sheet the controls open.
        QVERIFY(click(view, onPage(view, QStringLiteral("Bahn"))));
        QTRY_VERIFY(withText(view, QStringLiteral("Bahn suchen")) != nullptr);
        QVERIFY(click(view, withText(view, QStringLiteral("Bahn suchen"))));
        QTRY_VERIFY_WITH_TIMEOUT(withText(view, QStringLiteral("Control_Unit")) != nullptr, raceWait);
        QVERIFY(click(view, withText(view, QStringLiteral("Control_Unit"))));
        QTRY_VERIFY_WITH_TIMEOUT(app.store().linked(), raceWait);
        QVERIFY(click(view, withText(view, QStringLiteral("Fertig"))));
        QTRY_VERIFY(find<HardwareScreenModel>(view) == nullptr);

        // Start: the Control Unit's lights count down on the footer, then the cars lap. The
        // app starts from here once the Control Unit has told its firmware, which on a busy
        // machine may come after the link.
        QTRY_VERIFY_WITH_TIMEOUT(app.store().canStartFromApp(), raceWait);
        QTRY_VERIFY(onPage(view, QStringLiteral("Start")) != nullptr
                    && onPage(view, QStringLiteral("Start"))->isEnabled());
        QVERIFY(click(view, onPage(view, QStringLiteral("Start"))));
        QTRY_VERIFY_WITH_TIMEOUT(controls->lightLamps() > 0, raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(lapsOf(*rows, QStringLiteral("Leo")) >= 2, raceWait);
        QCOMPARE(standings(*rows), (QStringList {QStringLiteral("Mara"), QStringLiteral("Leo")}));
        keep(view, QStringLiteral("raceday-running.png"));

        // Pause with the alarm, then resume once the track has stopped.
        QVERIFY(click(view, onPage(view, QStringLiteral("Chaos"))));
        QTRY_VERIFY_WITH_TIMEOUT(onPage(view, QStringLiteral("Rennen fortsetzen")) != nullptr, raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(onPage(view, QStringLiteral("Rennen fortsetzen"))->isEnabled(), raceWait);
        // On a busy machine the Control Unit may confirm the stop only after the app gave up
        // waiting; a resume before its light shows the stop would only ask to release the
        // track by hand.
        QTRY_VERIFY_WITH_TIMEOUT(trackStopped(app), raceWait);
        keep(view, QStringLiteral("raceday-paused.png"));
        const std::int64_t lapsWhilePaused = lapsOf(*rows, QStringLiteral("Mara"));
        QVERIFY(click(view, onPage(view, QStringLiteral("Rennen fortsetzen"))));
        QTRY_VERIFY_WITH_TIMEOUT(onPage(view, QStringLiteral("Chaos")) != nullptr, raceWait);
        QTRY_VERIFY_WITH_TIMEOUT(lapsOf(*rows, QStringLiteral("Mara")) > lapsWhilePaused, raceWait);

        // A penalty from the leader's panel puts the other driver ahead.
        QVERIFY(click(view, onPage(view, QStringLiteral("Mara"))));
        QTRY_VERIFY(onPage(view, QStringLiteral("+5 s Zeitstrafe")) != nullptr);
        QVERIFY(click(view, onPage(view, QStringLiteral("+5 s Zeitstrafe"))));
        QTRY_COMPARE(standings(*rows), (QStringList {QStringLiteral("Leo"), QStringLiteral("Mara")}));
        QTRY_VERIFY(onPage(view, QStringLiteral("Zeitstrafe +5 s")) != nullptr);

        // Six laps each: the race finishes by itself and the board shows the result.
        QTRY_VERIFY_WITH_TIMEOUT(onPage(view, QStringLiteral("Revanche")) != nullptr, raceWait);
        QVERIFY(onPage(view, QStringLiteral("Ergebnis schließen")) != nullptr);
        QCOMPARE(standings(*rows), (QStringList {QStringLiteral("Leo"), QStringLiteral("Mara")}));
        QCOMPARE(app.store().library().current->phase, RacePhase::finished);
        keep(view, QStringLiteral("raceday-finished.png"));
    }

    // A new race through the sheet, from the host page's tile to the staged room race the
    // page then shows: every stage, a guest driver, and the simulation in place of a track.
    void newRaceThroughEveryStage()
    {
        ServiceRun service;
        QVERIFY(service.port() != 0);
        QVERIFY(trustExtraCertificates(service.certificate()));
        TestApp test(std::make_unique<platform::MemorySecureStore>(), service.origin());
        KorvelinApp& app = *test.app;
        signUp(app, QStringLiteral("jonas@example.org"));

        MainWindow window(app.root(), test.timers);
        QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& view = window.view();
        openHostRoute(window);
        QVERIFY(click(view, onPage(view, QStringLiteral("Rennen starten"))));
        QTRY_VERIFY(find<NewRaceScreenModel>(view) != nullptr);
        auto* sheet = find<NewRaceScreenModel>(view);
        const auto next = [&view] { return click(view, withText(view, QStringLiteral("Weiter"))); };

        QCOMPARE(sheet->stage(), new_race::Stage::format);
        // Enter does what the main button does.
        QTest::keyClick(&view, Qt::Key_Return);
        QTRY_COMPARE(sheet->stage(), new_race::Stage::limit);
        QVERIFY(next());
        QTRY_COMPARE(sheet->stage(), new_race::Stage::drivers);
        keep(view, QStringLiteral("raceday-new-race-drivers.png"));

        // A guest driver by name, on the first free controller.
        QVERIFY(click(view, withText(view, QStringLiteral("Gastfahrer hinzufügen"))));
        QVERIFY(type(view, QStringLiteral("Name des Gastfahrers"), QStringLiteral("Tom")));
        QVERIFY(click(view, withText(view, QStringLiteral("Hinzufügen"))));
        QTRY_COMPARE(sheet->lineUp()->lineup().size(), 1);
        QVERIFY(next());
        QTRY_COMPARE(sheet->stage(), new_race::Stage::track);

        // No track here: the simulation.
        QQuickItem* simulate = findItem(view.contentItem(), "title", QStringLiteral("Simulieren"));
        QVERIFY(simulate != nullptr);
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          simulate->mapToScene(QPointF(simulate->width() - 30, simulate->height() / 2)).toPoint());
        QTRY_VERIFY(sheet->simulate());
        QVERIFY(next());
        QTRY_COMPARE(sheet->stage(), new_race::Stage::visibility);
        keep(view, QStringLiteral("raceday-new-race-visibility.png"));
        QVERIFY(click(view, withText(view, QStringLiteral("Rennen erstellen"))));

        // The sheet closes and the page shows the staged room race with its driver.
        QTRY_VERIFY_WITH_TIMEOUT(find<NewRaceScreenModel>(view) == nullptr, raceWait);
        QTRY_VERIFY(onPage(view, QStringLiteral("Rundenrennen")) != nullptr);
        const std::optional<Race>& race = app.store().library().current;
        QVERIFY(race.has_value());
        QCOMPARE(race->phase, RacePhase::staging);
        QCOMPARE(race->source, TimingSource::simulation);
        QVERIFY(race->serverRoom.value_or(false));
        QCOMPARE(race->entries.size(), 1);
        QCOMPARE(race->entries.first().driver.name, QStringLiteral("Tom"));
        QTRY_VERIFY(onPage(view, QStringLiteral("Tom")) != nullptr);
        keep(view, QStringLiteral("raceday-new-race-staged.png"));
    }

    void inviteShowsTheRoomsLinkAsQrCode()
    {
        ServiceRun service;
        QVERIFY(service.port() != 0);
        QVERIFY(trustExtraCertificates(service.certificate()));
        TestApp test(std::make_unique<platform::MemorySecureStore>(), service.origin());
        KorvelinApp& app = *test.app;
        signUp(app, QStringLiteral("hanna@example.org"));

        Race race(QStringLiteral("Clubabend"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 10,
                  TimingSource::simulation, {}, test.clock.now());
        race.serverRoom = true;
        race.serverHost = app.root().accountId();
        const HostedRoom room = QCoro::waitFor(app.cloud().rooms().createRoom(race, {}, {}, false));
        QVERIFY(!room.invitation.isEmpty());
        app.store().prepare(race);

        MainWindow window(app.root(), test.timers);
        QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& view = window.view();
        openHostRoute(window);
        QTRY_VERIFY(onPage(view, QStringLiteral("Clubabend")) != nullptr);

        // A room without drivers offers the invitation in place of the start.
        QVERIFY(onPage(view, QStringLiteral("Start")) == nullptr);
        QVERIFY(click(view, onPage(view, QStringLiteral("Fahrer einladen"))));
        QTRY_VERIFY(find<InviteSheetModel>(view) != nullptr);
        auto* sheet = find<InviteSheetModel>(view);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet->link().isEmpty(), raceWait);
        QQuickItem* code = find<QrCodeItem>(view);
        QVERIFY(code != nullptr);
        const QImage picture = view.grabWindow().copy(code->mapRectToScene(QRectF(0, 0, code->width(), code->height()))
                                                          .toAlignedRect()
                                                          .adjusted(-12, -12, 12, 12));
        const std::optional<DecodedQr> decoded = decodeQr(picture);
        QVERIFY(decoded.has_value());
        QCOMPARE(QString::fromUtf8(decoded->bytes), sheet->link());
        QVERIFY(sheet->link().contains(room.invitation));
        keep(view, QStringLiteral("raceday-invite.png"));
    }
};

QTEST_MAIN(TstRaceDay)
#include "tst_race_day.moc"
