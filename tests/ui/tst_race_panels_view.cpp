// The race-direction panels as the host sees them: pictures of the entry panel, the
// incidents panel and the ghost cars panel on the race store rig, the clicks that annul a
// lap, add a penalty and resolve an incident, seen in the store's race, and the ghost car's
// catalogue picture served on the loopback address, or its symbol when that fails.
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/entry_panel_model.h"
#include "ui/host_screen/ghost_panel_model.h"
#include "ui/host_screen/incidents_model.h"
#include "ui/qml_plugins.h"

#include <QBuffer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

// Builds a race, hands it to a RaceStoreRig, points a panel model at the rig's store and then
// loads the panel into a window with showPanel. From there a test looks from two sides: findNamed
// picks items out of the loaded scene by objectName, while rig.current() reads the race back from
// the store. What follows a click or a download arrives through the event loop, so it is awaited
// with the QTRY macros. The model is declared before the view in each test, so the view is
// destroyed first and its bindings do not outlive the model.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

const QString searchPath = QStringLiteral("/v1/garage/catalog/search");

QString lapId(int number)
{
    return QStringLiteral("LAP-%1").arg(number);
}

// Mara's 15 laps of a little over 5 s, each with two sectors; lap 9 annulled.
Race raceWithLaps(RacePhase phase)
{
    Race race = newRace();
    race.phase = phase;
    for (int number = 1; number <= 15; ++number) {
        // Spreads the times between 5000 and 5399 without random numbers, so they are the same on
        // each run. Lap 1 takes 5037, lap 10 takes 5370, and lap 11, where 407 wraps to 7, takes
        // 5007 and is the fastest.
        const std::int64_t millis = 5000 + (number * 37 % 400);
        // The first value steps by 5500, more than the longest lap takes. The two sectors add up
        // to the lap exactly: for lap 11 they are 2400 and 2607.
        race.entries[0].laps.append(Lap(std::int64_t {number} * 5500, millis, std::nullopt, std::nullopt, std::nullopt,
                                        lapId(number), QList<SectorSplit> {{1, 2400}, {2, millis - 2400}}, std::nullopt,
                                        number != 9));
    }
    // A penalty is already there, so that a later click has to add to it and not just set it.
    race.entries[0].penaltyMillis = 10000;
    return race;
}

Car ghostCar(int index)
{
    // index counts from 1 and there are two names, so 1 and 2 are the values it may take. Car 1
    // gets article 30911, the number cataloguePicture has the catalogue search answer for.
    const QStringList names {QStringLiteral("Porsche 911 RSR"), QStringLiteral("Ferrari 488 GTE")};
    return Car(names.at(index - 1), QStringLiteral("3091%1").arg(index), QStringLiteral("1:32"),
               QStringLiteral("G%1").arg(index));
}

// Searches depth first, the item itself before its children, and returns the first match, so a
// name that repeats in each row, such as "invalidate", must be looked up from that row. It walks
// childItems(), the visual tree, which also holds the items a Repeater creates. Hidden items are
// found too, which is why the tests ask isVisible() separately. item must not be null.
QQuickItem* findNamed(QQuickItem* item, const QString& name)
{
    if (item->objectName() == name)
        return item;
    const QList<QQuickItem*> children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findNamed(child, name))
            return found;
    }
    return nullptr;
}

// The panel named `type`, given `model` and `projection`, on the canvas, or for the ghost
// cars on the panel colour of the board they sit in; the race-track display is wider.
// False when it does not load.
[[nodiscard]] bool showPanel(QQuickView& view, const QString& type, QObject* model, bool projection = false)
{
    // Has to come before the component gets its text, whose imports are looked up along this path.
    view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(view.engine());
    const bool ghosts = type == QLatin1String("GhostPanel");
    // Stays empty for the other panels: binding a property that a type does not have makes the
    // whole component fail to load.
    const QString projectionLine = ghosts ? QStringLiteral("projection: frame.projection; ") : QString();
    // arg() puts the type in %1, the projection line or nothing in %2 and the colour in %3. The
    // panel sits 20 in from each edge, so a frame of 420 leaves it 380 and one of 600 leaves it
    // 560; the height follows the panel's implicit height.
    component.setData(
        QStringLiteral("import QtQuick\n"
                       "import Korvelin.Theme\n"
                       "import Korvelin.HostScreen\n"
                       "Rectangle {\n"
                       "    id: frame\n"
                       "    required property var panelModel\n"
                       "    required property bool projection\n"
                       "    width: frame.projection ? 600 : 420\n"
                       "    height: panel.implicitHeight + 40\n"
                       "    color: %3\n"
                       "    palette.windowText: Theme.canvasText\n"
                       "    %1 { id: panel; objectName: \"panel\"; x: 20; y: 20; width: frame.width - 40; "
                       "model: frame.panelModel; %2}\n"
                       "}\n")
            .arg(type, projectionLine, ghosts ? QStringLiteral("Theme.panel") : QStringLiteral("Theme.canvas"))
            .toUtf8(),
        QUrl(QStringLiteral("qrc:/race-panel-picture.qml")));
    // The frame declares both properties as required, so they must be given at creation; without
    // them no usable root comes back.
    QObject* root = component.createWithInitialProperties(
        {{QStringLiteral("panelModel"), QVariant::fromValue(model)}, {QStringLiteral("projection"), projection}},
        view.engine()->rootContext());
    if (!root) {
        qWarning() << component.errorString();
        return false;
    }
    // Changes show at once: a picture never catches a transition halfway.
    view.engine()
        ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
        ->setProperty("reduced", true);
    // The window takes its size from the frame, so the picture grows with the panel's content.
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    view.setContent(QUrl(), &component, root);
    view.show();
    // Also false when the window is not exposed in time, since clicks and pictures need it on
    // screen.
    return QTest::qWaitForWindowExposed(&view);
}

// Clicks the centre of the item, mapped to the scene because the event is sent to the window. A
// failed QVERIFY leaves just this helper: the test counts as failed but runs on after the call.
void click(QQuickView& view, QQuickItem* item)
{
    QVERIFY(item);
    QVERIFY(item->isVisible());
    QTest::mouseClick(&view, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

// name is the picture's file name. Data-driven tests put the row's tag into it, for example
// entry-panel-running.png, so that rows do not share a picture.
void checkShown(QQuickView& view, const QString& name)
{
    checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                 korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR), name);
}

// Answers every request on the loopback address with the same small PNG picture.
class PictureServer {
public:
    PictureServer()
    {
        // The picture is encoded once, before the server listens; each answer then sends the same
        // bytes from m_png.
        QImage image(76, 44, QImage::Format_RGB32);
        image.fill(QColor(0xC8, 0x30, 0x2A));
        QBuffer buffer(&m_png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied. Each
            // socket is the context of its own readyRead handler and deletes itself once
            // disconnected, which ends the handler too.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
            }
        });
        // No port is given, so the system picks a free one; url() has a usable port only once this
        // has succeeded, hence the test's check of listening().
        m_server.listen(QHostAddress::LocalHost);
    }

    bool listening() const { return m_server.isListening(); }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/30911.png").arg(m_server.serverPort())); }
    int answered() const { return m_answered; }

private:
    // Answers once the request's head is complete.
    void answer(QTcpSocket* socket)
    {
        // A head may arrive in pieces, so what has come so far is kept on the socket as a dynamic
        // property. If the first read ends at "GET /30911.png HT", the blank line is still missing
        // and the next readyRead carries on from there.
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (!request.contains("\r\n\r\n"))
            return;
        ++m_answered;
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\nContent-Length: "
                      + QByteArray::number(m_png.size()) + "\r\n\r\n" + m_png);
        // Closes only after the bytes written above have gone out, so the picture is not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QByteArray m_png;
    int m_answered = 0;
};

} // namespace

class RacePanelsViewTest : public QObject {
    Q_OBJECT
private slots:
    // Text formatted with the default QLocale would otherwise follow the machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // ---- entry panel ----------------------------------------------------------------------

    void entryPanel_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::newRow("running") << RacePhase::running;
        QTest::newRow("staging") << RacePhase::staging;
    }
    void entryPanel()
    {
        QFETCH(RacePhase, phase);
        RaceStoreRig rig;
        rig.selectWithRace(raceWithLaps(phase));
        EntryPanelModel model;
        model.setStore(rig.store.get());
        model.setEntryId(rig.current().entries.at(0).id);
        QQuickView view;
        QVERIFY(showPanel(view, QStringLiteral("EntryPanel"), &model));
        QQuickItem* root = view.rootObject();
        // The last 12 laps, 15 down to 4; the annulled one offers nothing.
        QVERIFY(findNamed(root, QStringLiteral("lap-") + lapId(4)));
        // Lap 3 is in the race but is the first one beyond the limit: 15 - 12 = 3.
        QVERIFY(!findNamed(root, QStringLiteral("lap-") + lapId(3)));
        QVERIFY(
            !findNamed(findNamed(root, QStringLiteral("lap-") + lapId(9)), QStringLiteral("invalidate"))->isVisible());
        QCOMPARE(findNamed(root, QStringLiteral("penalize"))->isVisible(), phase != RacePhase::staging);
        checkShown(view, QStringLiteral("entry-panel-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    void annulAndPenalizeByClick()
    {
        RaceStoreRig rig;
        rig.selectWithRace(raceWithLaps(RacePhase::running));
        EntryPanelModel model;
        model.setStore(rig.store.get());
        model.setEntryId(rig.current().entries.at(0).id);
        QQuickView view;
        QVERIFY(showPanel(view, QStringLiteral("EntryPanel"), &model));
        // The pointer is used again after the click, so the test relies on the row's item
        // surviving the change and not being built anew.
        QQuickItem* lap = findNamed(view.rootObject(), QStringLiteral("lap-") + lapId(12));
        QVERIFY(lap);

        click(view, findNamed(lap, QStringLiteral("invalidate")));
        // Lap numbers start at 1 and the list at 0: lap 12 is at index 11, its neighbour lap 11 at
        // index 10.
        QTRY_VERIFY(!rig.current().entries.at(0).laps.at(11).valid);
        // The other laps stay as they were.
        QVERIFY(rig.current().entries.at(0).laps.at(10).valid);
        // The same line, struck through and without the action.
        QTRY_VERIFY(!findNamed(lap, QStringLiteral("invalidate"))->isVisible());
        QVERIFY(findNamed(lap, QStringLiteral("time"))->property("font").value<QFont>().strikeOut());
        QVERIFY(!findNamed(findNamed(view.rootObject(), QStringLiteral("lap-") + lapId(11)), QStringLiteral("time"))
                     ->property("font")
                     .value<QFont>()
                     .strikeOut());

        click(view, findNamed(view.rootObject(), QStringLiteral("penalize")));
        // One click adds 5000 to the 10000 the race came with; the model's text gives the sum in
        // seconds.
        QTRY_COMPARE(rig.current().entries.at(0).penaltyMillis, std::int64_t {15000});
        QCOMPARE(model.penaltyText(), QStringLiteral("Zeitstrafe +15 s"));
    }

    // ---- incidents -----------------------------------------------------------------------

    void incidentsPanel()
    {
        Race race = newRace(TimingSource::simulation);
        race.phase = RacePhase::running;
        race.incidents.append(RaceIncident(QStringLiteral("INC-1"), std::nullopt, platform::ManualClock().now(),
                                           QStringLiteral("Bahnverbindung verloren. Halte die Autos vor Ort an."),
                                           true));
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        // Leo's stop request raises the chaos alarm, naming him.
        QVERIFY(rig.store->reportAlarm(rig.current().entries.at(1).id, std::nullopt, std::nullopt));
        // The race brought one incident and the alarm is appended behind it, at index 1. The test
        // does not choose the alarm's id, so it reads it back to find the row.
        QCOMPARE(rig.current().incidents.size(), 2);
        const QString alarm = rig.current().incidents.at(1).id;
        IncidentsModel model;
        model.setStore(rig.store.get());
        QQuickView view;
        QVERIFY(showPanel(view, QStringLiteral("IncidentsPanel"), &model));
        QQuickItem* open = findNamed(view.rootObject(), QStringLiteral("incident-") + alarm);
        QVERIFY(open);
        // INC-1 went into the race already resolved, so its row has the action but keeps it
        // hidden.
        QVERIFY(!findNamed(findNamed(view.rootObject(), QStringLiteral("incident-INC-1")), QStringLiteral("resolve"))
                     ->isVisible());
        checkShown(view, QStringLiteral("incidents-panel.png"));

        click(view, findNamed(open, QStringLiteral("resolve")));
        QTRY_VERIFY(rig.current().incidents.at(1).resolved);
        QTRY_VERIFY(!findNamed(open, QStringLiteral("resolve"))->isVisible());
    }

    // ---- ghost cars ----------------------------------------------------------------------

    void ghostPanel_data()
    {
        QTest::addColumn<int>("cars");
        QTest::addColumn<bool>("projection");
        QTest::newRow("one-compact") << 1 << false;
        QTest::newRow("one-projection") << 1 << true;
        QTest::newRow("two-compact") << 2 << false;
        QTest::newRow("two-projection") << 2 << true;
    }
    void ghostPanel()
    {
        QFETCH(int, cars);
        QFETCH(bool, projection);
        Race race = newRace();
        race.phase = RacePhase::running;
        QList<Car> ghosts;
        for (int index = 1; index <= cars; ++index)
            ghosts.append(ghostCar(index));
        race.ghostCars = ghosts;
        race.ghost = GhostFigures {.crossings = 14, .lapCount = 6, .lastLap = 7123, .bestLap = 6987};
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        // Without the service client no catalogue lookup starts: the symbols show.
        GhostPanelModel model;
        model.setStore(rig.store.get());
        QQuickView view;
        QVERIFY(showPanel(view, QStringLiteral("GhostPanel"), &model, projection));
        checkShown(view, QStringLiteral("ghost-panel-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // The catalogue's picture shows once it has loaded; an address that does not load
    // leaves the car's symbol.
    void cataloguePicture_data()
    {
        QTest::addColumn<bool>("served");
        QTest::newRow("loaded") << true;
        QTest::newRow("failed") << false;
    }
    void cataloguePicture()
    {
        QFETCH(bool, served);
        PictureServer server;
        QVERIFY(server.listening());
        // Nothing listens on the discard port of the loopback address.
        const QUrl address = served ? server.url() : QUrl(QStringLiteral("http://127.0.0.1:9/30911.png"));
        CloudRig cloudRig;
        cloudRig.signIn();
        // Registered before the model gets the cloud client, so the answer is ready when the
        // search starts. The article is the one ghostCar(1) carries.
        cloudRig.transport.answerJson(
            "POST", searchPath,
            Json::array({Json {{"article", "30911"}, {"image", address.toString().toStdString()}}}));
        Race race = newRace();
        race.ghostCars = QList<Car> {ghostCar(1)};
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        GhostPanelModel model;
        model.setStore(rig.store.get());
        model.setCloud(cloudRig.cloud.get());
        // Has to be set before the panel loads. QtTest fails the row if the announced warning
        // never comes, so this also checks that the connection was refused.
        if (!served)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("QML Image: Connection refused")));
        QQuickView view;
        QVERIFY(showPanel(view, QStringLiteral("GhostPanel"), &model));
        auto* image = findNamed(view.rootObject(), QStringLiteral("catalogueImage"));
        QVERIFY(image);
        // The address reaches the image in both rows, because the search itself succeeds either
        // way; only the picture behind it differs.
        QTRY_COMPARE(image->property("source").toUrl(), address);
        // Image.Ready and Image.Error
        QTRY_COMPARE(image->property("status").toInt(), served ? 1 : 3);
        // The wait above has seen the image leave its loading state, so visibility can be compared
        // at once: either the picture or the symbol shows, not both.
        QCOMPARE(image->isVisible(), served);
        QCOMPARE(findNamed(view.rootObject(), QStringLiteral("carSymbol"))->isVisible(), !served);
        // One request in the served row, so the picture is not fetched twice; none in the other,
        // whose address does not lead to this server.
        QCOMPARE(server.answered(), served ? 1 : 0);
    }
};

QTEST_MAIN(RacePanelsViewTest)
#include "tst_race_panels_view.moc"
