// The race controls strip and the board footer as drawn: pictures of the strip in the
// phases and of the footer in both layouts, the row and the stacked layout with their
// geometry, controls that keep their items while the list changes around them, and
// clicks that reach the services only through enabled controls.
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/projection_visuals.h"
#include "ui/host_screen/race_controls.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <cmath>
#include <memory>

// Refers to the statically linked plugin by name; without such a reference the linker can drop it,
// and the import of Korvelin.HostScreen in the frame would then fail.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// The races the strip is shown for.
enum class Scene { stagingIdle, stagingCountdown, runningLocal, runningRoom, pausedDisconnected, finished };

// Searches depth first and tests the parent before its children, so it returns the outermost
// visible item with the text: the control and not a label drawn inside it. isVisible() includes
// the ancestors, so nothing in the hidden strip or footer is found. An item without a text
// property reads as empty, so the text asked for must not be empty. Returns null when nothing
// matches.
QQuickItem* itemWithText(QQuickItem* item, const QString& text)
{
    if (item->isVisible() && item->property("text").toString() == text)
        return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = itemWithText(child, text))
            return found;
    }
    return nullptr;
}

// In a QQuickView the scene starts at the window's corner, so the result serves both for comparing
// geometry and for placing a mouse click.
QRectF sceneRect(const QQuickItem* item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// The strip, or the footer, on the canvas with a margin of 16, at a fixed width.
const QByteArray frameQml = "import QtQuick\n"
                            "import Korvelin.Theme\n"
                            "import Korvelin.HostScreen\n"
                            "Rectangle {\n"
                            "    id: frame\n"
                            "    required property var model\n"
                            "    property string part: \"strip\"\n"
                            "    property int frameWidth: 640\n"
                            "    readonly property Item shown: part === \"strip\" ? strip : footer\n"
                            "    width: frameWidth\n"
                            "    height: shown.implicitHeight + 32\n"
                            "    color: Theme.canvas\n"
                            "    palette.windowText: Theme.canvasText\n"
                            "    RaceControls {\n"
                            "        id: strip\n"
                            "        objectName: \"strip\"\n"
                            "        visible: frame.part === \"strip\"\n"
                            "        x: 16; y: 16; width: frame.width - 32\n"
                            "        model: frame.model\n"
                            "    }\n"
                            "    BoardFooter {\n"
                            "        id: footer\n"
                            "        visible: !strip.visible\n"
                            "        x: 16; y: 16; width: frame.width - 32\n"
                            "        model: frame.model\n"
                            "        projection: frame.part === \"projection\"\n"
                            "    }\n"
                            "}\n";

// The controls on a race store with a simulated Control Unit, signed in as "Ada", and
// the view that draws them.
struct Board {
    // Destruction runs from the last member to the first: the component goes before the view with
    // its engine, and the view with its items goes before the model they are bound to.
    CloudRig cloudRig;
    ControlUnitRig rig;
    RaceControlsModel model;
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QQuickView view;
    std::unique_ptr<QQmlComponent> component;

    Board()
    {
        cloudRig.signIn();
        rig.store->selectAccount(testAccount);
        model.setStore(rig.store.get());
        model.setCloud(cloudRig.cloud.get());
        // Lets the engine find the application's QML modules in the resources built into the
        // program.
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    const Race& race() const { return rig.current(); }

    void show(Scene scene)
    {
        // The disconnected scene needs a race timed by the Control Unit. The rig is left
        // unconnected, so the link is down without further steps.
        Race race = newRace(scene == Scene::pausedDisconnected ? TimingSource::controlUnit : TimingSource::simulation);
        switch (scene) {
        case Scene::stagingIdle:
        case Scene::stagingCountdown:
            break;
        case Scene::runningLocal:
            // Started on the store's race time, so the race fits the clock the store runs on.
            QVERIFY(race.start(rig.store->raceTime()));
            break;
        case Scene::runningRoom:
            race.serverRoom = true;
            QVERIFY(race.start(rig.store->raceTime()));
            break;
        case Scene::pausedDisconnected:
            // The paused and finished scenes only need the controls of their phase, so the phase
            // is assigned without playing a race through.
            race.phase = RacePhase::paused;
            break;
        case Scene::finished:
            race.phase = RacePhase::finished;
            break;
        }
        QVERIFY(rig.internals().setRace(std::move(race)));
        // The countdown belongs to the store and not to the race, so it can only be started once
        // the race is in place. It goes through the model as a tap would.
        if (scene == Scene::stagingCountdown) {
            model.activate(race_control_id::start);
            QVERIFY(rig.store->countdownEnd());
        }
    }

    // Loads the frame with the part ("strip", "footer" or "projection") at the width.
    QQuickItem* load(const QString& part, int width = 640)
    {
        // Kept as a member because the view is given a pointer to it along with the root.
        component = std::make_unique<QQmlComponent>(view.engine());
        component->setData(frameQml, QUrl(QStringLiteral("qrc:/race-controls-picture.qml")));
        // The model is a required property of the frame, so it has to be passed at creation;
        // setting it afterwards would be too late and the creation would fail.
        QObject* root = component->createWithInitialProperties({{QStringLiteral("model"), QVariant::fromValue(&model)},
                                                                {QStringLiteral("part"), part},
                                                                {QStringLiteral("frameWidth"), width}},
                                                               view.engine()->rootContext());
        // Null is returned for a frame that cannot be created, with the QML errors in the log, and
        // the tests check the result before they look for any item.
        if (!root) {
            qWarning().noquote() << component->errorString();
            return nullptr;
        }
        // Changes show at once: a picture never catches a press or a fade halfway.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        // The window takes the size of the frame, so the width asked for is also the width of the
        // picture: at 640 the strip gets 640 - 32 = 608.
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setContent(QUrl(), component.get(), root);
        view.show();
        // Nothing is drawn and clicks may not arrive until the window is exposed; after the
        // default timeout this gives up with null.
        if (!QTest::qWaitForWindowExposed(&view))
            return nullptr;
        // The picture is not used here; it is taken so that the items have been laid out and drawn
        // before a test measures them.
        settledPicture(view);
        return qobject_cast<QQuickItem*>(root);
    }

    // The visible control with that label.
    QQuickItem* control(const QString& label) const { return itemWithText(view.rootObject(), label); }

    // The click goes to the window at the control's centre and not to the item, so Qt Quick
    // decides who receives it and a disabled control is treated as it would be for a user. When
    // the label is missing, only this helper returns and the calling test goes on.
    void click(const QString& label)
    {
        const QQuickItem* item = control(label);
        QVERIFY2(item, qPrintable(label));
        QTest::mouseClick(&view, Qt::LeftButton, {}, sceneRect(item).center().toPoint());
    }

    void checkPicture(const QString& name)
    {
        // The function is qualified because the member of the same name hides it. The picture just
        // rendered and the one it is compared with lie in different directories of the build tree
        // under the same name.
        testing::checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                              korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR), name);
    }
};

} // namespace

// Allows Scene as the type of a test data column. The macro specialises a Qt template, so it must
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Scene)

class RaceControlsViewTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once before the other slots. The fixed locale keeps the machine's own
    // settings out of the texts and pictures.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void strip_data()
    {
        // The row names become part of the picture names, as in race-controls-staging.png.
        // layoutFollowsTheWidth() uses the same prefix, so a row name must not occur in both
        // tests.
        QTest::addColumn<Scene>("scene");
        QTest::addColumn<QStringList>("labels");
        QTest::newRow("staging") << Scene::stagingIdle << QStringList {"Start", "Aufstellung schließen", "Bahn"};
        QTest::newRow("staging-countdown") << Scene::stagingCountdown << QStringList {"Start abbrechen", "Bahn"};
        QTest::newRow("running") << Scene::runningLocal << QStringList {"Chaos", "Rennen beenden"};
        QTest::newRow("running-room") << Scene::runningRoom
                                      << QStringList {"Chaos", "Fahrer einladen", "Rennen beenden"};
        // The labels carry no mark for a disabled control here, because items are found by their
        // plain text. strip() compares the enabling separately with the model.
        QTest::newRow("paused-disconnected")
            << Scene::pausedDisconnected << QStringList {"Rennen fortsetzen", "Bahn neu verbinden", "Rennen beenden"};
        QTest::newRow("finished") << Scene::finished << QStringList {"Revanche", "Ergebnis schließen", "Bahn"};
    }
    // The strip in a row at a width where it fits: every control in the model's order,
    // one strip high, and the model's enabling on the items.
    void strip()
    {
        QFETCH(Scene, scene);
        QFETCH(QStringList, labels);
        Board board;
        board.show(scene);
        QVERIFY(board.load(QStringLiteral("strip")));
        // One gap before the margin, so that the first control is expected at 8 + 8 = 16 by the
        // same rule that places the others 8 after their left neighbour.
        double right = 16 - 8;
        double height = 0;
        for (const QString& label : std::as_const(labels)) {
            const QQuickItem* item = board.control(label);
            QVERIFY2(item, qPrintable(label));
            const QRectF rect = sceneRect(item);
            QCOMPARE(rect.left(), right + 8);
            QCOMPARE(rect.top(), 16.0);
            // The first control sets the height and the others must match it; no particular number
            // is expected.
            if (height == 0)
                height = rect.height();
            QCOMPARE(rect.height(), height);
            right = rect.right();
        }
        // Only a control that expands reaches the end; the others keep their own widths.
        if (labels.contains(QStringLiteral("Rennen beenden")))
            QCOMPARE(right, 640.0 - 16);
        else
            QVERIFY(right < 640.0 - 16);
        // Goes by the model's rows and not by the labels, so the expected enabling comes from the
        // same source the items are bound to.
        for (int row = 0; row < board.model.rowCount(); ++row) {
            const QModelIndex index = board.model.index(row);
            const QQuickItem* item = board.control(board.model.data(index, RaceControlsModel::LabelRole).toString());
            QCOMPARE(item->isEnabled(), board.model.data(index, RaceControlsModel::EnabledRole).toBool());
        }
        // Compared last, so a wrong position fails with its numbers before the picture is looked
        // at.
        board.checkPicture(QStringLiteral("race-controls-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // Too narrow for the row, the controls stack in the same order, full width and 8
    // apart; wide enough, the row's red tile takes all the width the others leave.
    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("stacked");
        QTest::newRow("narrow") << 320 << true;
        QTest::newRow("wide") << 900 << false;
    }
    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, stacked);
        Board board;
        // This scene has one control of each kind, an amber tile, a plain button and the red tile,
        // so the three cover the different sizing rules.
        board.show(Scene::runningRoom);
        QVERIFY(board.load(QStringLiteral("strip"), width));
        const QQuickItem* chaos = board.control(QStringLiteral("Chaos"));
        const QQuickItem* invite = board.control(QStringLiteral("Fahrer einladen"));
        const QQuickItem* stop = board.control(QStringLiteral("Rennen beenden"));
        QVERIFY(chaos && invite && stop);
        const QRectF a = sceneRect(chaos);
        const QRectF b = sceneRect(invite);
        const QRectF c = sceneRect(stop);
        // The frame's margin of 16 on both sides leaves 320 - 32 = 288 in the narrow case and 868
        // in the wide one.
        const double inner = width - 32;
        // The least heights hold in both layouts; the exact heights are checked only for the
        // stack, since the row stretches its items.
        QVERIFY(a.height() >= 44);
        QVERIFY(c.height() >= 52);
        if (stacked) {
            for (const QRectF& rect : {a, b, c}) {
                QCOMPARE(rect.left(), 16.0);
                QCOMPARE(rect.width(), inner);
            }
            QCOMPARE(b.top(), a.bottom() + 8);
            QCOMPARE(c.top(), b.bottom() + 8);
            // The tiles keep their least heights when nothing stretches them.
            QCOMPARE(a.height(), 44.0);
            QCOMPARE(c.height(), 52.0);
        } else {
            for (const QRectF& rect : {a, b, c}) {
                QCOMPARE(rect.top(), 16.0);
                // In a row all three share one height. As the red tile needs at least 52, the
                // amber one grows beyond its 44.
                QCOMPARE(rect.height(), c.height());
            }
            // Whole pixels: the layout rounds its items' widths up.
            QCOMPARE(a.width(), std::ceil(chaos->implicitWidth()));
            QCOMPARE(b.width(), std::ceil(invite->implicitWidth()));
            QCOMPARE(b.left(), a.right() + 8);
            QCOMPARE(c.left(), b.right() + 8);
            // The 16 is two gaps of 8. With the equation above for the left edge, this also puts
            // the red tile's right end at the margin.
            QCOMPARE(c.width(), inner - a.width() - b.width() - 16);
            // Shows that the tile has really grown; at a width where everything just fits, the
            // equation before it would hold without any stretching.
            QVERIFY(c.width() > stop->implicitWidth());
        }
        board.checkPicture(QStringLiteral("race-controls-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // The model changes by difference, so a control that stays keeps its item while its
    // neighbours come and go and its own reading changes.
    void controlsKeepTheirItems()
    {
        Board board;
        // Connected before the race is set, so the strip loads with the resume enabled and without
        // the reconnection.
        board.rig.connect();
        Race race = newRace(TimingSource::controlUnit);
        QVERIFY(race.start(board.rig.store->raceTime()));
        race.phase = RacePhase::paused;
        QVERIFY(board.rig.internals().setRace(std::move(race)));
        QVERIFY(board.load(QStringLiteral("strip")));
        // A QPointer turns null when its item is deleted, so an item that was destroyed and built
        // again cannot pass for the old one.
        const QPointer<QQuickItem> resume = board.control(QStringLiteral("Rennen fortsetzen"));
        const QPointer<QQuickItem> stop = board.control(QStringLiteral("Rennen beenden"));
        QVERIFY(resume && stop);
        QVERIFY(resume->isEnabled());

        // Losing the link disables the resume and inserts the reconnection behind it, which moves
        // "Rennen beenden" from the second to the third place.
        board.rig.store->link().disconnect();
        board.rig.run(100ms);
        QVERIFY(board.control(QStringLiteral("Bahn neu verbinden")));
        // The items themselves are compared, not their texts: a rebuilt list would show the same
        // labels on new items.
        QCOMPARE(board.control(QStringLiteral("Rennen fortsetzen")), resume.data());
        QCOMPARE(board.control(QStringLiteral("Rennen beenden")), stop.data());
        // Polled with the event loop running, so the item is given time to take over the model's
        // new reading.
        QTRY_VERIFY(!resume->isEnabled());
    }

    // A click reaches the store or the client only through an enabled control.
    void clicks_data()
    {
        QTest::addColumn<Scene>("scene");
        QTest::addColumn<QString>("label");
        QTest::addColumn<RacePhase>("phase");
        // Whether a countdown runs after the click, not before it. The phase alone could not tell
        // the first two rows apart, since both end in staging.
        QTest::addColumn<bool>("countdown");
        // Qt Test turns a plain literal into a QString for a column of that type, so the label
        // needs no conversion.
        QTest::newRow("start") << Scene::stagingIdle << "Start" << RacePhase::staging << true;
        QTest::newRow("cancel the countdown")
            << Scene::stagingCountdown << "Start abbrechen" << RacePhase::staging << false;
        QTest::newRow("chaos") << Scene::runningLocal << "Chaos" << RacePhase::paused << false;
        QTest::newRow("stop") << Scene::runningRoom << "Rennen beenden" << RacePhase::finished << false;
        // The click lands on the disabled button and must leave the race paused as it was.
        QTest::newRow("disabled resume") << Scene::pausedDisconnected << "Rennen fortsetzen" << RacePhase::paused
                                         << false;
    }
    void clicks()
    {
        QFETCH(Scene, scene);
        QFETCH(QString, label);
        QFETCH(RacePhase, phase);
        QFETCH(bool, countdown);
        Board board;
        board.show(scene);
        QVERIFY(board.load(QStringLiteral("strip")));
        // Copied before the click, so the comparison shows that the same race changed and was not
        // replaced by another.
        const QString raceId = board.race().id;
        board.click(label);
        QCOMPARE(board.race().id, raceId);
        QCOMPARE(board.race().phase, phase);
        QCOMPARE(board.rig.store->countdownEnd().has_value(), countdown);
        if (label == QStringLiteral("Chaos"))
            QCOMPARE(board.race().incidents.last().chaosBy, std::optional<QString>(QStringLiteral("Ada")));
        // The unchanged phase would not be enough here: a resume sent to the track leaves the race
        // paused until it is confirmed and would show up as a pending action.
        if (scene == Scene::pausedDisconnected)
            QVERIFY(!board.rig.store->pendingAction());
    }

    // The footer with the app's countdown at 2 s: four red lamps; the timing source only
    // on the race-track display.
    void footer_data()
    {
        QTest::addColumn<bool>("display");
        QTest::newRow("compact") << false;
        QTest::newRow("projection") << true;
    }
    void footer()
    {
        QFETCH(bool, display);
        Board board;
        board.show(Scene::stagingCountdown);
        // 1.1 s of the 3 s have passed, so 1.9 s are left and shown as 2. The time is advanced
        // before loading, so the footer is first drawn with that number.
        board.rig.run(1100ms);
        QCOMPARE(board.model.countdownSecondsShown(), 2);
        // Both parts show the same BoardFooter and differ only in its projection flag.
        QQuickItem* root = board.load(display ? QStringLiteral("projection") : QStringLiteral("footer"));
        QVERIFY(root);
        const auto* lamps = root->findChild<ProjectionLamps*>();
        QVERIFY(lamps);
        QCOMPARE(lamps->label(), QStringLiteral("Start in 2 Sekunden"));
        // Lamps 0 to 3 are red and lamp 4 is still off.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(lamps->lamp(i).rgba(), i < 4 ? projection::redColour : projection::offColour);
        // Found by object name, which also finds hidden items, so in the compact footer the source
        // can be checked for being hidden and its text can still be read.
        const auto* trackName = root->findChild<QQuickItem*>(QStringLiteral("trackName"));
        const auto* source = root->findChild<QQuickItem*>(QStringLiteral("timingSource"));
        QVERIFY(trackName && source);
        QCOMPARE(trackName->property("text").toString(), QStringLiteral("Boxenring"));
        QVERIFY(trackName->isVisible());
        QCOMPARE(source->isVisible(), display);
        QCOMPARE(source->property("text").toString(), QStringLiteral("Simulation"));
        // The lamps sit right of the name, and the source ends at the footer's margin.
        QVERIFY(sceneRect(lamps).left() >= sceneRect(trackName).right() + 8);
        // The right end is 640 - 16 - 16 = 608, the frame's margin and then the footer's own. With
        // the source hidden the lamps move up to that edge.
        if (display)
            QCOMPARE(sceneRect(source).right(), 640.0 - 16 - 16);
        else
            QCOMPARE(sceneRect(lamps).right(), 640.0 - 16 - 16);
        board.checkPicture(QStringLiteral("board-footer-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

// This file has a main() of its own as well, so the drawn tests run as a program apart from those
// of the model.
QTEST_MAIN(RaceControlsViewTest)
#include "tst_race_controls_view.moc"
