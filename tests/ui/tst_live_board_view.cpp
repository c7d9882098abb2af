// The live timing board's view: pictures of a race of six cars in the compact and the
// projection layouts, of the empty board and of a selected row; the slide of a row that
// changes place (and the jump under reduced motion) with the delegate kept; the picture
// URLs of the rows and the fallback of a picture that fails to load; the tap that selects.
#include "tests/support/build_paths.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/host_screen_model.h"
#include "ui/host_screen/live_board_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QImage>
#include <QJSValue>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Checks the live board at two depths: the row model on its own, and the drawn QML board with both
// models on one race store. BoardView builds store, models and window; a test then changes the
// race through the store, sets photos on the row model or clicks a row, and reads the outcome from
// model roles, signals and items found by object name. Entry ids are made fresh for each fixture,
// so tests look them up by driver name. The plugin import below links the QML module into the test
// program, where the engine finds it under the resource path.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// One fixed instant for the race's start and for each lap, so that no reading of the wall clock
// gets into the fixture.
const Instant start = platform::ManualClock::defaultStart;
// Only Mara's car carries this id, so a garage photo under it can reach her row alone. It is
// passed unchanged as the key for garage photos, while driver photos are keyed by the entry id in
// lower case.
const QString garageCarId = QStringLiteral("1D6E3A52-8C44-4B0E-9F21-7A5B6C4D3E2F");

// An empty car name gives an entry without a car, and an empty car id a car that has none. The
// driver gets a new id on each call, so two fixtures share no driver ids.
RaceEntry entryOn(std::int64_t channel, const QString& driver, const QString& car = {}, const QString& carId = {})
{
    const std::optional<Car> vehicle = car.isEmpty()
        ? std::nullopt
        : std::optional(Car(car, QStringLiteral("30000"), QStringLiteral("1:32"),
                            carId.isEmpty() ? std::nullopt : std::optional(carId)));
    return RaceEntry(channel, Driver(newId(), driver, 0), vehicle);
}

// Laps of the given times, one after another from the race's start.
void drive(RaceEntry& entry, const QList<std::int64_t>& millis)
{
    // Goes on from the last lap, so an entry that is already under way can be driven further.
    // Leo's four laps end at 21630; two more of 5300 end at 26930 and 32230.
    std::int64_t elapsed = entry.laps.isEmpty() ? 0 : entry.laps.back().elapsed;
    for (const std::int64_t lap : millis) {
        elapsed += lap;
        entry.laps.append(Lap(elapsed, lap, start));
    }
}

// Six cars under way: a penalty, a car in the pit lane, one without a car name, a
// check-lane reading, one without fuel reading and one without a lap.
Race sixCars()
{
    // Mara and Leo both have four laps, and Mara leads by time: 21050 against Leo's 21630.
    RaceEntry mara = entryOn(1, QStringLiteral("Mara"), QStringLiteral("Porsche 911 RSR"), garageCarId);
    drive(mara, {5400, 5200, 5150, 5300});
    mara.fuel = 78;
    RaceEntry leo = entryOn(2, QStringLiteral("Leo"), QStringLiteral("BMW M4 GT3"));
    drive(leo, {5500, 5350, 5400, 5380});
    leo.fuel = 45;
    leo.penaltyMillis = 5000;
    RaceEntry jana = entryOn(3, QStringLiteral("Jana"), QStringLiteral("Ferrari 296 GT3"));
    drive(jana, {5600, 5450, 5500});
    jana.fuel = 18;
    jana.inPit = true;
    // Tom stands for two cases at once: no car, because no name is passed, and no fuel reading,
    // because fuel is left unset.
    RaceEntry tom = entryOn(4, QStringLiteral("Tom"));
    drive(tom, {5700, 5650, 5600});
    RaceEntry sina = entryOn(5, QStringLiteral("Sina"), QStringLiteral("Audi R8 LMS"));
    drive(sina, {5800, 5750});
    sina.fuel = 60;
    sina.checkLaneSpeed = 41.3;
    // Ben never goes through drive(), so his list of laps stays empty.
    RaceEntry ben = entryOn(6, QStringLiteral("Ben"), QStringLiteral("Mercedes-AMG GT3"));
    ben.fuel = 100;
    Race race(QStringLiteral("Clubabend Boxenring"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 20,
              TimingSource::manual, {mara, leo, jana, tom, sina, ben}, start);
    race.phase = RacePhase::running;
    return race;
}

// The board on a race store on a temporary folder, shown in a window.
struct BoardView {
    // The order of the members matters. They are destroyed from last to first, so the view and its
    // bindings go before the two models, and the models go before the store they read.
    RaceStoreRig rig;
    HostScreenModel host;
    LiveBoardModel rows;
    // Attached before the rows get a store, so it sees their first filling too. An inconsistent
    // insert, move or reset is reported as a failure of the running test.
    QAbstractItemModelTester tester {&rows, QAbstractItemModelTester::FailureReportingMode::QtTest};
    QQuickView view;
    // Not owned here: the item belongs to the tree in the view. It stays null when the QML cannot
    // be created or holds no such item, which is why each test checks it before anything else.
    QQuickItem* board = nullptr;

    // The width is that of the board, not of the window. Motion is reduced by default, so a test
    // reads final places unless it asks for the slide.
    explicit BoardView(std::optional<Race> race, double width = 560, bool reducedMotion = true)
    {
        // The race goes into the store first, so both models find it there when they are given the
        // store.
        if (race)
            rig.selectWithRace(std::move(*race));
        host.setStore(rig.store.get());
        host.setWidth(width);
        rows.setStore(rig.store.get());

        // Has to come before setData(), which already resolves the imports of the Korvelin
        // modules.
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\n"
                          "import Korvelin.Theme\n"
                          "import Korvelin.HostScreen\n"
                          "Rectangle {\n"
                          "    id: frame\n"
                          "    required property var host\n"
                          "    required property var rows\n"
                          "    color: Theme.canvas\n"
                          "    palette.windowText: Theme.canvasText\n"
                          "    LiveBoard {\n"
                          "        objectName: \"board\"\n"
                          "        x: 20; y: 20; width: frame.width - 40\n"
                          "        host: frame.host; rows: frame.rows\n"
                          "    }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/live-board-picture.qml")));
        // Both models are required properties of the frame, so they must be handed over at
        // creation; without them no object would be made. Only pointers are passed, and the models
        // stay with this struct.
        QObject* root = component.createWithInitialProperties({{QStringLiteral("host"), QVariant::fromValue(&host)},
                                                               {QStringLiteral("rows"), QVariant::fromValue(&rows)}},
                                                              view.engine()->rootContext());
        // Prints the QML errors and leaves the board null, so the test fails at its own check with
        // the reason in the log.
        if (!root) {
            qWarning().noquote() << component.errorString();
            return;
        }
        // Changes show at once unless a test watches the slide.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", reducedMotion);
        // The frame follows the window. A window of width + 40 therefore gives the board, with 20
        // on either side, just the width that the host model was told.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setContent(QUrl(), &component, root);
        board = root->findChild<QQuickItem*>(QStringLiteral("board"));
        if (!board)
            return;
        // The height of 400 is provisional; fit() replaces it once the board can be measured.
        view.resize(static_cast<int>(width) + 40, 400);
        view.show();
        if (!QTest::qWaitForWindowExposed(&view))
            return;
        fit();
    }

    // The window as tall as the board.
    void fit()
    {
        // Lets pending events through, so that rows and layout are in place before the height is
        // read. The second wait does the same for the resize.
        QTest::qWait(0);
        // Rounded up so that a fractional height is not cut off. The 40 are the margins of 20
        // above and below the board.
        view.resize(view.width(), static_cast<int>(std::ceil(board->implicitHeight())) + 40);
        QTest::qWait(0);
    }

    QQuickItem* rowColumn() const { return board->findChild<QQuickItem*>(QStringLiteral("boardRows")); }

    // The row delegate of an entry.
    QQuickItem* rowOf(const QString& entryId) const
    {
        // Goes by the delegate's entryId and not by its position among the children, because the
        // rows change places while their delegates stay.
        for (QQuickItem* item : rowColumn()->childItems()) {
            if (item->property("entryId").toString() == entryId)
                return item;
        }
        return nullptr;
    }

    QString entryIdOf(const QString& driver) const
    {
        for (const RaceEntry& entry : rig.current().entries) {
            if (entry.driver.name == driver)
                return entry.id;
        }
        return {};
    }

    void change(const std::function<void(Race&)>& mutation)
    {
        // The mutation and the step of the revision go into one update. A refused update is
        // recorded as a failure, but QVERIFY only leaves this helper, so the calling test still
        // runs on.
        QVERIFY(rig.internals().update([&mutation](Race& race) {
            mutation(race);
            ++race.revision;
        }));
    }

    void click(QQuickItem* item)
    {
        // Hits the row 40 from its left edge at half height. The point is mapped to the scene
        // first, because mouseClick() expects a position in the window.
        QTest::mouseClick(&view, Qt::LeftButton, {}, item->mapToScene(QPointF(40, item->height() / 2)).toPoint());
    }
};

// The reference points into race.entries, so use it only within the mutation that was handed the
// race.
RaceEntry& entryOf(Race& race, const QString& driver)
{
    for (RaceEntry& entry : race.entries) {
        if (entry.driver.name == driver)
            return entry;
    }
    // Throws because a function that returns a reference has nothing to return for a missing
    // driver, and QVERIFY needs a plain return.
    throw std::invalid_argument("no such driver");
}

// A small picture file for the row's car picture.
QString writePicture(const QTemporaryDir& dir)
{
    QImage image(80, 40, QImage::Format_ARGB32);
    image.fill(QColor(0x64, 0xD2, 0xFF));
    const QString path = dir.filePath(QStringLiteral("car.png"));
    // The row model takes pictures as URL strings, hence the file URL. An empty string means the
    // file could not be saved, and the caller checks for it.
    return image.save(path) ? QUrl::fromLocalFile(path).toString() : QString();
}

} // namespace

class LiveBoardViewTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before the first test. Numbers written by the default locale then look the same on each
    // machine, with a comma as the decimal sign, as the reference pictures need.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void pictures_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("selected");
        // The row's name becomes part of the picture's file name, so renaming a row also means
        // renaming its reference: "compact" is compared as live-board-compact.png.
        QTest::newRow("compact") << 560.0 << true << false;
        QTest::newRow("projection") << 920.0 << true << false;
        QTest::newRow("projection-wide") << 1500.0 << true << false;
        QTest::newRow("empty") << 560.0 << false << false;
        QTest::newRow("selected") << 920.0 << true << true;
    }
    void pictures()
    {
        QFETCH(double, width);
        QFETCH(bool, filled);
        QFETCH(bool, selected);
        Race race = sixCars();
        // The race itself stays selected and only its entries go, so this is a race without cars
        // and not a store without a race.
        if (!filled)
            race.entries.clear();
        BoardView board(race, width);
        QVERIFY(board.board);
        QCOMPARE(board.rows.rowCount(), filled ? 6 : 0);
        const QQuickItem* waiting = board.board->findChild<QQuickItem*>(QStringLiteral("waiting"));
        QVERIFY(waiting);
        QCOMPARE(waiting->isVisible(), !filled);
        if (selected) {
            QQuickItem* row = board.rowOf(board.entryIdOf(QStringLiteral("Jana")));
            QVERIFY(row);
            board.click(row);
            QCOMPARE(board.rows.selectedEntryId(), board.entryIdOf(QStringLiteral("Jana")));
        }
        // Measures the board again, since the click may have changed its height.
        board.fit();
        checkPicture(settledPicture(board.view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("live-board-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // A lead change slides the rows to their places, or jumps there under reduced motion;
    // either way each row keeps its delegate.
    void aLeadChangeSlides_data()
    {
        QTest::addColumn<bool>("reduced");
        QTest::newRow("motion") << false;
        QTest::newRow("reduced motion") << true;
    }
    void aLeadChangeSlides()
    {
        QFETCH(bool, reduced);
        BoardView board(sixCars(), 560, reduced);
        QVERIFY(board.board);
        const QString mara = board.entryIdOf(QStringLiteral("Mara"));
        const QString leo = board.entryIdOf(QStringLiteral("Leo"));
        // Kept as plain pointers so that they can be compared after the move: a delegate that was
        // made anew would have another address.
        QQuickItem* maraRow = board.rowOf(mara);
        QQuickItem* leoRow = board.rowOf(leo);
        QVERIFY(maraRow && leoRow);
        QCOMPARE(maraRow->y(), 0.0);
        const double leoBefore = leoRow->y();
        // Without a distance to cover, the checks on the slide below would prove nothing.
        QVERIFY(leoBefore > 0);

        QSignalSpy moved(&board.rows, &QAbstractItemModel::rowsMoved);
        // Takes Leo from four laps to six while Mara stays at four, so he leads by laps whatever
        // the times say.
        board.change([](Race& race) { drive(entryOf(race, QStringLiteral("Leo")), {5300, 5300}); });
        // The model has to report a move. A reset, or a removal and an insertion, would make the
        // view build new delegates.
        QCOMPARE(moved.size(), 1);
        QCOMPARE(board.rows.data(board.rows.index(0), LiveBoardModel::EntryIdRole).toString(), leo);
        // Places the rows now and not at the next frame, so the test can look at the very start of
        // the slide.
        QVERIFY(QMetaObject::invokeMethod(board.rowColumn(), "forceLayout"));

        // The same delegates, now in the other order.
        QCOMPARE(board.rowOf(leo), leoRow);
        QCOMPARE(board.rowOf(mara), maraRow);
        if (reduced) {
            QCOMPARE(leoRow->y(), 0.0);
        } else {
            // Right after the layout Leo must still be on his way. A jump would have put him at 0
            // already, and the next line waits for him to arrive there.
            QVERIFY2(leoRow->y() > 1, qPrintable(QString::number(leoRow->y())));
            QTRY_COMPARE(leoRow->y(), 0.0);
        }
        QTRY_VERIFY(maraRow->y() > 0);
        // Mara ends up in second place: one row height down plus the column's spacing of 4.
        QTRY_COMPARE(maraRow->y(), leoRow->height() + 4);
    }

    // Only the rows whose picture URLs change hear of it, with those roles alone.
    void photosReachOnlyTheirRows()
    {
        RaceStoreRig rig;
        rig.selectWithRace(sixCars());
        LiveBoardModel rows;
        QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::QtTest);
        rows.setStore(rig.store.get());
        // Looks the row up afresh on each call, because the order changes in the course of the
        // test. Gives -1 for a driver who is not on the board.
        const auto rowOf = [&rows](const QString& driver) {
            for (int row = 0; row < rows.rowCount(); ++row) {
                if (rows.data(rows.index(row), LiveBoardModel::DriverRole).toString() == driver)
                    return row;
            }
            return -1;
        };
        const auto idOf = [&rows, &rowOf](const QString& driver) {
            return rows.data(rows.index(rowOf(driver)), LiveBoardModel::EntryIdRole).toString();
        };
        const QString leo = idOf(QStringLiteral("Leo"));
        QVERIFY(leo != leo.toLower()); // the key differs from the id in case

        QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
        const QString leoPhoto = QStringLiteral("image://photos/driver/leo");
        const QString garagePhoto = QStringLiteral("image://photos/car/1");
        // The first map holds driver photos by entry id in lower case, the second garage photos by
        // car id. Leo thus gets only a driver photo and Mara only a garage photo.
        rows.setPhotos({{leo.toLower(), leoPhoto}}, {{garageCarId, garagePhoto}});
        QCOMPARE(changed.size(), 2);
        QMap<int, QList<int>> rolesByRow;
        for (const QList<QVariant>& signal : std::as_const(changed)) {
            const auto from = signal.at(0).value<QModelIndex>();
            // Equal corners mean that the signal covers a single row, so no neighbour is told to
            // refresh.
            QCOMPARE(signal.at(1).value<QModelIndex>(), from);
            rolesByRow.insert(from.row(), signal.at(2).value<QList<int>>());
        }
        QCOMPARE(rolesByRow.value(rowOf(QStringLiteral("Leo"))), QList<int> {LiveBoardModel::DriverPhotoRole});
        QCOMPARE(rolesByRow.value(rowOf(QStringLiteral("Mara"))), QList<int> {LiveBoardModel::GaragePhotoRole});
        QCOMPARE(rows.data(rows.index(rowOf(QStringLiteral("Leo"))), LiveBoardModel::DriverPhotoRole).toString(),
                 leoPhoto);
        QCOMPARE(rows.data(rows.index(rowOf(QStringLiteral("Mara"))), LiveBoardModel::GaragePhotoRole).toString(),
                 garagePhoto);
        // The garage photo must not show up under the driver's role; which picture wins is left to
        // the delegate.
        QCOMPARE(rows.data(rows.index(rowOf(QStringLiteral("Mara"))), LiveBoardModel::DriverPhotoRole).toString(),
                 QString());

        // The same URLs again: nothing to tell.
        changed.clear();
        rows.setPhotos({{leo.toLower(), leoPhoto}}, {{garageCarId, garagePhoto}});
        QVERIFY(changed.isEmpty());

        // The photos stay with their rows through a change of the race.
        QVERIFY(rig.internals().update([](Race& race) {
            drive(entryOf(race, QStringLiteral("Leo")), {5300, 5300});
            ++race.revision;
        }));
        QCOMPARE(rowOf(QStringLiteral("Leo")), 0);
        // Leo was below Mara when the photos were set, so they are tied to the entry and not to
        // the row number.
        QCOMPARE(rows.data(rows.index(0), LiveBoardModel::DriverPhotoRole).toString(), leoPhoto);

        // Gone again: only the two rows change back.
        changed.clear();
        rows.setPhotos({}, {});
        QCOMPARE(changed.size(), 2);
    }

    // A driver photo that fails gives way to the garage photo, and a failing garage photo
    // to the car symbol.
    void aBrokenPictureFallsBack()
    {
        // Declared before the board, so the folder outlives the view that loads pictures from it.
        QTemporaryDir dir;
        const QString picture = writePicture(dir);
        QVERIFY(!picture.isEmpty());
        // No file of this name is written, so loading it is sure to fail.
        const QString broken = QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.png"))).toString();
        BoardView board(sixCars());
        QVERIFY(board.board);
        const QString mara = board.entryIdOf(QStringLiteral("Mara"));
        QQuickItem* row = board.rowOf(mara);
        QVERIFY(row);
        auto* shown = row->findChild<QQuickItem*>(QStringLiteral("vehiclePicture"));
        auto* symbol = row->findChild<QQuickItem*>(QStringLiteral("vehicleSymbol"));
        QVERIFY(shown && symbol);
        QVERIFY(symbol->isVisible());

        // Mara is the one entry that can have both photos, as her car has an id.
        board.rows.setPhotos({{mara.toLower(), broken}}, {{garageCarId, picture}});
        // The garage photo can only take over once the driver photo has failed to load, so this
        // waits.
        QTRY_COMPARE(shown->property("source").toUrl().toString(), picture);
        QTRY_VERIFY(shown->isVisible());
        QVERIFY(!symbol->isVisible());

        board.rows.setPhotos({{mara.toLower(), broken}}, {{garageCarId, broken}});
        QTRY_VERIFY(symbol->isVisible());
        QVERIFY(!shown->isVisible());
    }

    // The row menu reaches the online room until the race comes to its end; its actions
    // are the board's signals.
    void theRowMenu_data()
    {
        QTest::addColumn<bool>("room");
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("actions");
        QTest::newRow("local race") << false << int(RacePhase::running) << 0;
        QTest::newRow("room, running") << true << int(RacePhase::running) << 2;
        QTest::newRow("room, finished") << true << int(RacePhase::finished) << 0;
    }
    void theRowMenu()
    {
        QFETCH(bool, room);
        QFETCH(int, phase);
        QFETCH(int, actions);
        Race race = sixCars();
        race.serverRoom = room;
        race.phase = static_cast<RacePhase>(phase);
        BoardView board(race);
        QVERIFY(board.board);
        const QString leo = board.entryIdOf(QStringLiteral("Leo"));
        QQuickItem* row = board.rowOf(leo);
        QVERIFY(row);
        auto* menu = row->findChild<QObject*>(QStringLiteral("rowMenu"));
        QVERIFY(menu);
        // The property holds a function, not a list. Calling it gives the actions as they stand
        // for the race right now.
        QJSValue list = menu->property("actions").value<QJSValue>().call();
        QVERIFY(list.isArray());
        QCOMPARE(list.property(QStringLiteral("length")).toInt(), actions);
        if (actions == 0)
            return;
        QCOMPARE(list.property(0).property(QStringLiteral("title")).toString(), QStringLiteral("Auto wechseln"));
        QCOMPARE(list.property(1).property(QStringLiteral("title")).toString(), QStringLiteral("Fahrer entfernen"));
        QVERIFY(list.property(1).property(QStringLiteral("destructive")).toBool());

        // These signals are declared in QML and have no C++ member to point to, so the spies take
        // them by their text signature.
        QSignalSpy carChange(board.board, SIGNAL(carChangeRequested(QString, QString)));
        QSignalSpy removal(board.board, SIGNAL(removeSeatRequested(QString)));
        // Calls the handlers directly, so the test does not depend on how the menu is opened or
        // drawn.
        list.property(0).property(QStringLiteral("handler")).call();
        list.property(1).property(QStringLiteral("handler")).call();
        QCOMPARE(carChange.size(), 1);
        QCOMPARE(carChange.first(), (QList<QVariant> {leo, QStringLiteral("Leo")}));
        QCOMPARE(removal.size(), 1);
        QCOMPARE(removal.first(), QList<QVariant> {leo});
    }

    // A tap selects the row on both models and outlines it; a second tap clears it.
    void aTapTogglesTheSelection()
    {
        BoardView board(sixCars(), 920);
        QVERIFY(board.board);
        const QString leo = board.entryIdOf(QStringLiteral("Leo"));
        QQuickItem* row = board.rowOf(leo);
        QVERIFY(row);
        auto* outline = row->findChild<QQuickItem*>(QStringLiteral("selectionOutline"));
        QVERIFY(outline);
        QVERIFY(!outline->isVisible());

        board.click(row);
        QCOMPARE(board.rows.selectedEntryId(), leo);
        // The host model is a separate object, so the tap has to reach it as well as the rows.
        QCOMPARE(board.host.selectedEntryId(), leo);
        QVERIFY(outline->isVisible());
        const QQuickItem* maraRow = board.rowOf(board.entryIdOf(QStringLiteral("Mara")));
        QVERIFY(maraRow);
        const auto* other = maraRow->findChild<QQuickItem*>(QStringLiteral("selectionOutline"));
        QVERIFY(other && !other->isVisible());

        board.click(row);
        QVERIFY(board.rows.selectedEntryId().isEmpty());
        QVERIFY(board.host.selectedEntryId().isEmpty());
        QVERIFY(!outline->isVisible());
    }
};

// Supplies main() and runs the private slots. The moc file is included after it because the class
// with Q_OBJECT is declared in this source file.
QTEST_MAIN(LiveBoardViewTest)
#include "tst_live_board_view.moc"
