// The guest's race-control bar: its decision as a table over the board and the guest
// store's request flags, which request each press sends through the guest store on the
// fake transport, and pictures of the bar in its cases.
#include "services/cloud/cloud_joining.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/guest_screen/driver_race_controls_model.h"
#include "ui/qml_plugins.h"

#include <QLocale>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// QML plugins that are linked statically have to be pulled in by name. Without these lines the
// linker may drop them, and loading the bar's QML would fail on its imports.
Q_IMPORT_QML_PLUGIN(Korvelin_GuestScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

// Lets the enums travel inside QVariant, which is how QTest columns, QFETCH and QTEST carry their
// values.
Q_DECLARE_METATYPE(RacePhase)
Q_DECLARE_METATYPE(DriverBarAction)

namespace {

// The same constant goes into the board and into the expected request paths, so both always name
// the same room. The path check is an exact text comparison, including the upper-case letters.
const QString room = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");
const QString ownEntry = QStringLiteral("6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B");
const QString pauseToken = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");

QString roomPath(const char* action)
{
    return QStringLiteral("/v1/rooms/") + room + u'/' + QLatin1String(action);
}

// Each name must be one that driverControlNamed recognises, because its result is dereferenced at
// once.
QList<DriverControl> controlsNamed(const QStringList& names)
{
    QList<DriverControl> controls;
    for (const QString& name : names)
        controls.append(*driverControlNamed(name.toStdString()));
    return controls;
}

// Builds the answer to a live poll. pause decides whether a pause token is included, own whether
// the board names the guest's entry. The row itself is there in both cases, so own = false tests a
// missing "entry" member and not an empty table.
Json boardJson(RacePhase phase, const QStringList& controls, bool pause, bool own = true)
{
    LiveSnapshot snapshot;
    snapshot.id = room;
    snapshot.name = QStringLiteral("Abendrennen");
    snapshot.phase = phase;
    if (pause)
        snapshot.pauseToken = pauseToken;
    LiveRow row;
    row.id = ownEntry;
    row.position = 1;
    row.channel = 2;
    row.driver = QStringLiteral("Ada");
    snapshot.rows = {row};
    Json board {{"snapshot", snapshot.toJson()}};
    if (own)
        board["entry"] = ownEntry.toStdString();
    // Starting from an explicit array keeps the member an empty list when nothing is offered; a
    // default Json value would be written as null.
    Json names = Json::array();
    for (const QString& name : controls)
        names.push_back(name.toStdString());
    board["controls"] = names;
    return board;
}

// A guest store on the fake client that follows the room.
struct Bar {
    // The order of these members matters. The guest store is built from the rig's clock and
    // timers, and the model is given the store's address, so destruction in reverse order takes
    // down the model first and the rig last.
    CloudRig rig;
    GuestStore guest {rig.clock, rig.timers};
    DriverRaceControlsModel model;

    Bar()
    {
        rig.signIn();
        model.setGuest(&guest);
    }
    // A copy's model would still point at the guest store of the original, so copying is ruled
    // out.
    Bar(const Bar&) = delete;
    Bar& operator=(const Bar&) = delete;
    // Lets every poll, request and wait run out, so that no coroutine stays suspended.
    ~Bar()
    {
        // Leaving first ends the following of the room, before the loop starts to drain what is
        // left.
        guest.leave();
        // Each round fails the calls that are still open and then moves the fake time on by a
        // minute. Timers that fire may start new calls, hence another round. The cap of 100 keeps
        // a store that never settles from hanging the test run.
        for (int round = 0; round < 100; ++round) {
            bool open = false;
            for (const auto& call : rig.transport.calls()) {
                if (call->state == FakeHttpCall::State::open || call->state == FakeHttpCall::State::headSent) {
                    call->finish(500, "");
                    open = true;
                }
            }
            // Done only when a whole pass found no open call and no timer is waiting either; one
            // of the two alone could still wake a coroutine.
            if (!open && rig.timers.pendingCount() == 0)
                return;
            rig.timers.advance(1min);
        }
    }

    // Joins the room and answers the poll that joining sends, which leaves the store live with the
    // given board. The checks inside return only from this helper, so after a failure the calling
    // test still runs on.
    void follow(const Json& board)
    {
        guest.join(room, *rig.cloud);
        const auto polls = rig.transport.callsTo("GET", roomPath("live"));
        QVERIFY(!polls.isEmpty());
        // The last call is taken because a test may follow twice with the same rig, and the
        // earlier, finished polls stay in the list. The answer takes effect before finishJson
        // returns, so live() can be checked without an event loop.
        polls.last()->finishJson(board);
        QVERIFY(guest.live());
    }
};

} // namespace

class DriverRaceControlsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots, so the German locale is in place before an engine or a
    // model is created.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // The rows show which input wins. An offered control beats the phase: "start" on a finished
    // race still gives the start button. Among the controls, start and resetFalseStart come before
    // rematch. Without a control the phase decides: running and finishing give the stop button,
    // paused gives resume, and the other phases give no bar unless a request is pending.
    void decision_data()
    {
        QTest::addColumn<bool>("board");
        QTest::addColumn<bool>("own");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<bool>("live");
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("resuming");
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QString>("text"); // empty: no bar
        QTest::addColumn<QString>("colour");
        QTest::addColumn<DriverBarAction>("action");

        const QStringList none;
        const QStringList start {QStringLiteral("start")};
        const QStringList rematch {QStringLiteral("rematch")};
        using A = DriverBarAction;
        // Written in lower case because QColor::name() returns lower-case #rrggbb, and the
        // comparison is by text.
        const QString lime = QStringLiteral("#cffc45");
        const QString orange = QStringLiteral("#ffba4d");
        const QString red = QStringLiteral("#ff4d52");
        // Returns a pointer because a plain auto return type would drop the reference from newRow,
        // and QTestData cannot be copied. Each row below therefore starts with a star.
        const auto row = [](const char* name) { return &QTest::newRow(name); };
        // clang-format off
        *row("start and rematch: start") << true << true << (QStringList {QStringLiteral("start"), QStringLiteral("rematch")})
            << RacePhase::finished << false << true << false << false << false
            << QStringLiteral("Rennen starten") << lime << A::control;
        *row("false start before rematch") << true << true << (QStringList {QStringLiteral("resetFalseStart"), QStringLiteral("rematch")})
            << RacePhase::staging << false << true << false << false << false
            << QStringLiteral("Frühstart zurücksetzen") << orange << A::control;
        *row("staging, nothing offered: no bar") << true << true << none << RacePhase::staging << false << true << false
            << false << false << QString() << QString() << A::none;
        *row("finished, nothing offered: no bar") << true << true << none << RacePhase::finished << false << true
            << false << false << false << QString() << QString() << A::none;
        *row("cancelled, nothing offered: no bar") << true << true << none << RacePhase::cancelled << false << true
            << false << false << false << QString() << QString() << A::none;
        *row("finished with rematch") << true << true << rematch << RacePhase::finished << false << true << false
            << false << false << QStringLiteral("Revanche vorbereiten") << lime << A::control;
        *row("running: stop") << true << true << none << RacePhase::running << false << true << false << false
            << false << QStringLiteral("Chaostaster") << red << A::stop;
        *row("finishing: stop") << true << true << none << RacePhase::finishing << false << true << false << false
            << false << QStringLiteral("Chaostaster") << red << A::stop;
        *row("paused with token: resume") << true << true << none << RacePhase::paused << true << true << false
            << false << false << QStringLiteral("Rennen fortsetzen") << lime << A::resume;
        *row("paused without token: disabled") << true << true << none << RacePhase::paused << false << true << false
            << false << false << QStringLiteral("Rennen fortsetzen") << lime << A::none;
        *row("control gone while pending, staging") << true << true << none << RacePhase::staging << false << true
            << false << false << true << QStringLiteral("Warte auf die Rennleitung") << lime << A::none;
        *row("control gone while pending, running") << true << true << none << RacePhase::running << false << true
            << false << false << true << QStringLiteral("Chaostaster") << red << A::none;
        *row("control still offered while pending") << true << true << start << RacePhase::staging << false << true
            << false << false << true << QStringLiteral("Rennen starten") << lime << A::none;
        *row("no own entry: no bar") << true << false << start << RacePhase::running << false << true << false
            << false << false << QString() << QString() << A::none;
        *row("no board: no bar") << false << false << none << RacePhase::running << false << false << false << false
            << false << QString() << QString() << A::none;
        *row("not live: disabled") << true << true << none << RacePhase::running << false << false << false << false
            << false << QStringLiteral("Chaostaster") << red << A::none;
        *row("stop being sent: disabled") << true << true << none << RacePhase::running << false << true << true
            << false << false << QStringLiteral("Chaostaster") << red << A::none;
        *row("resume being sent: disabled") << true << true << none << RacePhase::paused << true << true << false
            << true << false << QStringLiteral("Rennen fortsetzen") << lime << A::none;
        // clang-format on
    }
    // Feeds one row into driverBar, which needs neither a store nor a transport, so combinations
    // that are hard to reach through polling can be tested as well.
    void decision()
    {
        QFETCH(bool, board);
        QFETCH(bool, own);
        QFETCH(QStringList, offered);
        QFETCH(RacePhase, phase);
        QFETCH(bool, pause);
        QFETCH(bool, live);
        QFETCH(bool, stopping);
        QFETCH(bool, resuming);
        QFETCH(bool, pending);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(DriverBarAction, action);
        const DriverBar bar = driverBar({.hasBoard = board,
                                         .ownEntry = own,
                                         .offered = controlsNamed(offered),
                                         .phase = phase,
                                         .pauseToken = pause,
                                         .live = live,
                                         .sendingStop = stopping,
                                         .sendingResume = resuming,
                                         .controlPending = pending});
        QCOMPARE(bar.shown, !text.isEmpty());
        QCOMPARE(bar.text, text);
        // The colour counts only while the bar is shown. An unset QColor would name itself #000000
        // and not match the empty text in the rows without a bar.
        QCOMPARE(bar.shown ? bar.colour.name() : QString(), colour);
        QCOMPARE(bar.action, action);
        // Shown and enabled are separate answers. Paused without a token, for example, still has
        // its text and lime colour, but its action is none and so the button is off.
        QCOMPARE(bar.enabled(), action != DriverBarAction::none);
    }

    void symbols()
    {
        // Fields that are not named here keep their defaults, so no token is set and nothing is
        // being sent. live is set so that the cases differ only in offer, phase and pending.
        const auto symbolOf = [](const QStringList& offered, RacePhase phase, bool pending = false) {
            return driverBar({.hasBoard = true,
                              .ownEntry = true,
                              .offered = controlsNamed(offered),
                              .phase = phase,
                              .live = true,
                              .controlPending = pending})
                .symbol;
        };
        QCOMPARE(symbolOf({QStringLiteral("resetFalseStart")}, RacePhase::staging),
                 QStringLiteral("arrow.counterclockwise"));
        // Shares its symbol with the false start above, so the text and colour must tell the two
        // buttons apart.
        QCOMPARE(symbolOf({QStringLiteral("rematch")}, RacePhase::finished), QStringLiteral("arrow.counterclockwise"));
        QCOMPARE(symbolOf({QStringLiteral("start")}, RacePhase::staging), QStringLiteral("play.fill"));
        // There is no token here, so the resume button is off, yet it keeps its symbol: what the
        // bar shows does not depend on whether it can be pressed.
        QCOMPARE(symbolOf({}, RacePhase::paused), QStringLiteral("play.fill"));
        QCOMPARE(symbolOf({}, RacePhase::running), QStringLiteral("hand.raised.fill"));
        // Staging with nothing offered would have no bar. The pending request keeps one on screen,
        // with a clock instead of a button symbol.
        QCOMPARE(symbolOf({}, RacePhase::staging, true), QStringLiteral("clock"));
    }

    // Each press goes to the guest store once, as the request the bar offers.
    void pressSends_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("pause");
        QTest::addColumn<QString>("action"); // the path's last segment; empty: nothing sent
        QTest::addColumn<QString>("body");   // the body's member checked: "action" or "pause"
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("commandText");

        // Start and rematch go to the same path and differ only in the body's "action" member,
        // which is why the body is checked and not just the path.
        QTest::newRow("start") << RacePhase::staging << QStringList {QStringLiteral("start")} << false
                               << QStringLiteral("control") << QStringLiteral("action") << QStringLiteral("start")
                               << GuestStore::waitingText;
        QTest::newRow("rematch") << RacePhase::finished << QStringList {QStringLiteral("rematch")} << false
                                 << QStringLiteral("control") << QStringLiteral("action") << QStringLiteral("rematch")
                                 << GuestStore::waitingText;
        // The empty value means that the body must not contain "pause" at all, as this board has
        // no token to send.
        QTest::newRow("stop") << RacePhase::running << QStringList() << false << QStringLiteral("alarms")
                              << QStringLiteral("pause") << QString() << GuestStore::sendingStopText;
        // Resuming has to send back exactly the token that came with the board, so that the
        // request refers to this pause.
        QTest::newRow("resume") << RacePhase::paused << QStringList() << true << QStringLiteral("resume")
                                << QStringLiteral("pause") << pauseToken << GuestStore::sendingResumeText;
        // Without a token there is nothing to refer to, so the press must be ignored and the last
        // four columns stay empty.
        QTest::newRow("paused without token")
            << RacePhase::paused << QStringList() << false << QString() << QString() << QString() << QString();
    }
    void pressSends()
    {
        QFETCH(RacePhase, phase);
        QFETCH(QStringList, offered);
        QFETCH(bool, pause);
        QFETCH(QString, action);
        QFETCH(QString, body);
        QFETCH(QString, value);
        QFETCH(QString, commandText);
        Bar bar;
        // Attached before the board arrives, so that the first change is counted. One board must
        // give one signal, even though it changes the text, the colour and the action together.
        QSignalSpy changes(&bar.model, &DriverRaceControlsModel::barChanged);
        bar.follow(boardJson(phase, offered, pause));
        QVERIFY(bar.model.shown());
        QCOMPARE(changes.count(), 1);
        // Counted after following, because signing in and polling may already have left calls in
        // the list. Only what the press adds is of interest.
        const qsizetype before = bar.rig.transport.calls().size();

        bar.model.press();
        const auto& calls = bar.rig.transport.calls();
        // For the row that sends nothing it is enough that no call was added and the button is
        // off; the checks below need a request to look at.
        if (action.isEmpty()) {
            QCOMPARE(calls.size(), before);
            QVERIFY(!bar.model.enabled());
            return;
        }
        QCOMPARE(calls.size(), before + 1);
        const auto& sent = calls.last();
        QCOMPARE(sent->request.method, QByteArray("POST"));
        QCOMPARE(sent->path(), roomPath(action.toLatin1().constData()));
        const Json json = sent->json();
        const std::string member = body.toStdString();
        // Works in both directions: a value requires the member, and an empty value requires that
        // it is absent.
        QCOMPARE(json.contains(member), !value.isEmpty());
        if (!value.isEmpty())
            QCOMPARE(QString::fromStdString(json.at(member).get<std::string>()), value);
        // While the request runs the button is off and its text shows under it; a second
        // press sends nothing.
        QCOMPARE(bar.model.commandText(), commandText);
        // The request has not been answered, so the store still counts it as running. It stays
        // open until the destructor of Bar finishes it.
        QVERIFY(!bar.model.enabled());
        bar.model.press();
        QCOMPARE(calls.size(), before + 1);
    }

    // Takes one bar through a whole course: no board, start offered, start pressed, race running,
    // room left. The table above covers single states; this covers the changes between them as the
    // store reports them.
    void theBarFollowsTheStore()
    {
        Bar bar;
        QVERIFY(!bar.model.shown());
        bar.follow(boardJson(RacePhase::staging, {QStringLiteral("start")}, false));
        QCOMPARE(bar.model.text(), QStringLiteral("Rennen starten"));
        bar.model.press();
        QVERIFY(!bar.model.enabled());
        // The next board no longer offers the start while the request is pending.
        QSignalSpy changes(&bar.model, &DriverRaceControlsModel::barChanged);
        // Moves the fake clock by exactly one interval, which makes the store send its next poll.
        // The start request is still unanswered at this point.
        bar.rig.timers.advance(GuestStore::pollInterval);
        bar.rig.transport.callsTo("GET", roomPath("live"))
            .last()
            ->finishJson(boardJson(RacePhase::running, QStringList(), false));
        // The new phase already sets the text, but the pending start keeps the button off. This is
        // the "control gone while pending, running" row, reached through the store.
        QCOMPARE(bar.model.text(), QStringLiteral("Chaostaster"));
        QVERIFY(!bar.model.enabled());
        // Only the poll's answer falls into the time of this spy, and it must be announced once.
        // The button was off before and after, so the signal comes from the changed text and
        // colour.
        QCOMPARE(changes.count(), 1);
        // Leaving must clear the bar and the command text at once, although the start request has
        // not been answered yet.
        bar.guest.leave();
        QVERIFY(!bar.model.shown());
        QVERIFY(bar.model.commandText().isEmpty());
    }

    // The bar in its cases: stop, resume, start, and start pressed with the command text.
    void pictures_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<bool>("press");
        // The tag becomes part of the file name, here driver-controls-chaos.png, so renaming a row
        // also means renaming its reference picture.
        QTest::newRow("chaos") << RacePhase::running << QStringList() << false;
        QTest::newRow("resume") << RacePhase::paused << QStringList() << false;
        QTest::newRow("start") << RacePhase::staging << QStringList {QStringLiteral("start")} << false;
        QTest::newRow("start-pressed") << RacePhase::staging << QStringList {QStringLiteral("start")} << true;
    }
    void pictures()
    {
        QFETCH(RacePhase, phase);
        QFETCH(QStringList, offered);
        QFETCH(bool, press);
        Bar bar;
        // The token is passed for all rows, but it is the paused one that needs it: without it the
        // resume button would be drawn switched off.
        bar.follow(boardJson(phase, offered, true));
        {
            QQuickView view;
            view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
            // Has to come before setSource, which creates the root object; the guest is then
            // already there when the bindings are first evaluated.
            view.setInitialProperties({{QStringLiteral("guest"), QVariant::fromValue(&bar.guest)}});
            view.setResizeMode(QQuickView::SizeRootObjectToView);
            view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/GuestScreen/DriverRaceControls.qml")));
            QCOMPARE(view.status(), QQuickView::Ready);
            // The button's fade could be caught half-way on a busy machine.
            view.engine()
                ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
                ->setProperty("reduced", true);
            // The QML item has its own model, separate from bar.model, and the press goes through
            // this one. Both are attached to the same guest store.
            auto* model = view.rootObject()->findChild<DriverRaceControlsModel*>();
            QVERIFY(model);
            // Pressed before the height is read, since the command text that appears makes the
            // item taller.
            if (press)
                model->press();
            QVERIFY(model->shown());
            // Without the command text the height is 82, that is 62 for the tile and 20 for the
            // margins. After a press it must exceed 89, so that the extra line has real height.
            const qreal height = view.rootObject()->implicitHeight();
            // The tile's 62 px and the margins; the command text adds its line below.
            QVERIFY(press ? height > 82.0 + 7 : qFuzzyCompare(height, 82.0));
            // The root object is resized to the view, so the view takes over the height the item
            // asks for. Any other value would stretch or cut the picture.
            view.resize(720, int(height));
            view.show();
            // The window must be on screen before a picture is taken, as an unexposed one may not
            // have rendered anything yet.
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                         korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                         QStringLiteral("driver-controls-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
        }
    }

    // Goes through hidden, shown and hidden again on the same item, so the height must follow the
    // model and not just be right at creation. A bar that is not shown must leave no empty strip
    // in the layout.
    void noHeightWithoutABar()
    {
        Bar bar;
        // Declared after bar and before the item, so the item is destroyed first, then the engine,
        // and the guest store that both refer to last.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/GuestScreen/DriverRaceControls.qml")));
        std::unique_ptr<QObject> item(
            component.createWithInitialProperties({{QStringLiteral("guest"), QVariant::fromValue(&bar.guest)}}));
        // On failure the component's error text is printed, which names the QML problem instead of
        // only reporting a null item.
        QVERIFY2(item, qPrintable(component.errorString()));
        QCOMPARE(item->property("height").toDouble(), 0.0);
        bar.follow(boardJson(RacePhase::running, QStringList(), false));
        QCOMPARE(item->property("height").toDouble(), 82.0);
        // Follows the same room again, now with a board that names no own entry. The race is still
        // running, so the missing entry alone must bring the height from 82 back to 0.
        bar.follow(boardJson(RacePhase::running, QStringList(), false, false));
        QCOMPARE(item->property("height").toDouble(), 0.0);
    }
};

// Unlike plain logic tests this one opens windows and renders QML, so it needs the main that
// creates a GUI application.
QTEST_MAIN(DriverRaceControlsTest)
#include "tst_driver_race_controls.moc"
