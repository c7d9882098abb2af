// The track connection sheet's view model on a race store linked through the fake
// central: what it shows before a search, after one and once linked, when the
// automatic stop is offered and editable, and that it follows the link by difference.
#include "tests/support/build_paths.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/hardware_screen_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// Checks HardwareScreenModel on a race store whose track link runs over a fake Bluetooth device.
// Every test builds its own Sheet; advertisements and link events enter at the rig, pass through
// the store and reach the model, which the test then reads. After a search or a disconnect the rig
// has to run for a while before the result is read. Signal spies are created just before the step
// they watch, so set-up signals stay out of the count. The last test renders the QML sheet on the
// same store and checks its picture.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

QStringList names(const TrackCandidateList& list)
{
    QStringList result;
    for (int row = 0; row < list.rowCount(); ++row)
        result.append(list.data(list.index(row), TrackCandidateList::NameRole).toString());
    return result;
}

// Searches depth first and returns the first visible item with this text, or null, which the
// caller has to check. An item without a text property yields an empty string and so cannot match
// a button caption.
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

// Member order matters: the rig is built first and destroyed last, so the store outlives the model
// that was given a bare pointer to it. The tester needs the model's list at construction and turns
// inconsistent row signals into test failures.
struct Sheet {
    ControlUnitRig rig;
    HardwareScreenModel model;
    QAbstractItemModelTester tester {model.candidates(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    Sheet() { model.setStore(rig.store.get()); }
};

} // namespace

class HardwareScreenTest : public QObject {
    Q_OBJECT
private slots:
    void beforeAnySearch()
    {
        Sheet sheet;
        QCOMPARE(sheet.model.statusText(), QStringLiteral("AppConnect getrennt"));
        QVERIFY(!sheet.model.linked());
        QCOMPARE(sheet.model.candidates()->rowCount(), 0);
        QVERIFY(!sheet.model.offersAutomaticStop());
        QVERIFY(sheet.model.fuelHint().isEmpty());
    }

    void searchListsEveryAdapterByDifference()
    {
        Sheet sheet;
        QSignalSpy resets(sheet.model.candidates(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(sheet.model.candidates(), &QAbstractItemModel::rowsInserted);
        platform::FakeBleDevice* device = sheet.rig.unit.get();
        // The advertised name is empty, yet the rows below all carry a readable one. The signal
        // strength decides the place: the later adapter at -20 goes in front.
        sheet.rig.central->advertise({"AA:00:00:00:00:07", "", -70, {TrackLink::_service}}, device);
        sheet.model.search();
        sheet.rig.run(5ms);
        QCOMPARE(names(*sheet.model.candidates()),
                 (QStringList {QStringLiteral("Control_Unit"), QStringLiteral("Carrera AppConnect")}));

        // A stronger third adapter goes in at its place; the rows already shown stay.
        sheet.rig.central->advertise({"AA:00:00:00:00:08", "Bahn Keller", -20, {TrackLink::_service}}, device);
        sheet.rig.run(5ms);
        QCOMPARE(names(*sheet.model.candidates()).first(), QStringLiteral("Bahn Keller"));
        QCOMPARE(sheet.model.candidates()->rowCount(), 3);
        QCOMPARE(resets.count(), 0);
        // One insertion for each of the three rows: two from the search and one for the late
        // adapter. A reset would make a view rebuild all its rows.
        QCOMPARE(inserted.count(), 3);
    }

    void connectingReplacesTheSearch()
    {
        Sheet sheet;
        sheet.model.search();
        sheet.rig.run(5ms);
        const QString id =
            sheet.model.candidates()->data(sheet.model.candidates()->index(0), TrackCandidateList::IdRole).toString();
        sheet.model.connectTo(id);
        sheet.rig.run(300ms);
        QVERIFY(sheet.model.linked());
        QVERIFY(sheet.model.statusText().startsWith(QStringLiteral("Bahn verbunden")));

        // Created only after the link is up, so the signals of connecting are not counted and the
        // one checked for must come from the disconnect.
        QSignalSpy changes(&sheet.model, &HardwareScreenModel::linkChanged);
        sheet.model.disconnectTrack();
        sheet.rig.run(100ms);
        QVERIFY(!sheet.model.linked());
        QVERIFY(!changes.isEmpty());
    }

    void automaticStopOfferedFromTheAppFirmware_data()
    {
        QTest::addColumn<int>("firmware");
        QTest::addColumn<bool>("answers");
        QTest::addColumn<bool>("offered");
        // The limit is tested from both sides: 5329 is just too old, 5330 is already offered the
        // stop. The last row has a version that would do, but the unit does not answer, so an
        // unreported version counts as no support.
        QTest::newRow("5329") << 5329 << true << false;
        QTest::newRow("5330") << 5330 << true << true;
        QTest::newRow("5337") << 5337 << true << true;
        QTest::newRow("no version reported") << 5337 << false << false;
    }
    void automaticStopOfferedFromTheAppFirmware()
    {
        QFETCH(int, firmware);
        QFETCH(bool, answers);
        QFETCH(bool, offered);
        Sheet sheet;
        // Set before connecting, so the link meets this version and this silence from its first
        // exchange on.
        sheet.rig.unit->setFirmware(firmware);
        sheet.rig.unit->setIgnoringCommands(!answers);
        sheet.rig.connect();
        QCOMPARE(sheet.model.offersAutomaticStop(), offered);
    }

    void automaticStopEditableOutsideALiveRace_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("editable");
        QTest::newRow("staging") << RacePhase::staging << true;
        QTest::newRow("running") << RacePhase::running << false;
        QTest::newRow("paused") << RacePhase::paused << true;
        QTest::newRow("finishing") << RacePhase::finishing << false;
        QTest::newRow("finished") << RacePhase::finished << true;
    }
    void automaticStopEditableOutsideALiveRace()
    {
        QFETCH(RacePhase, phase);
        QFETCH(bool, editable);
        Sheet sheet;
        Race race = newRace(TimingSource::controlUnit);
        race.phase = phase;
        sheet.rig.linkedWithRace(race);
        QCOMPARE(sheet.model.automaticStopEditable(), editable);

        // The expected column serves twice, because the switch starts off: when editable, the call
        // turns it on in store and model, and when locked, it has no effect. In the running row,
        // for example, both stay false.
        sheet.model.setAutomaticStop(true);
        QCOMPARE(sheet.rig.store->automaticTrackControl(), editable);
        QCOMPARE(sheet.model.automaticStop(), editable);
    }

    void aPendingTrackActionLocksTheAutomaticStop()
    {
        Sheet sheet;
        sheet.rig.linkedWithRace(newRace(TimingSource::controlUnit));
        QVERIFY(sheet.model.automaticStopEditable());
        QSignalSpy changes(&sheet.model, &HardwareScreenModel::automaticStopChanged);
        // The rig does not run after this call, so the action is still waiting when the checks
        // below are made.
        sheet.rig.store->start();
        QVERIFY(sheet.rig.store->pendingAction());
        QVERIFY(!changes.isEmpty());
        QVERIFY(!sheet.model.automaticStopEditable());
    }

    void heartbeatTicksLeaveTheSheetAlone()
    {
        Sheet sheet;
        sheet.rig.connect();
        QSignalSpy links(&sheet.model, &HardwareScreenModel::linkChanged);
        QSignalSpy stops(&sheet.model, &HardwareScreenModel::automaticStopChanged);
        // Polling repeats the same status; only a change of what the sheet shows notifies.
        sheet.rig.run(RaceStore::heartbeatInterval * 10);
        QCOMPARE(links.count(), 0);
        QCOMPARE(stops.count(), 0);
    }

    // The sheet as it looks before a search with two adapters found, and linked to a
    // Control Unit that takes commands, with the fuel hint and the automatic stop on.
    void pictures_data()
    {
        QTest::addColumn<bool>("linked");
        QTest::newRow("search") << false;
        QTest::newRow("linked") << true;
    }
    void pictures()
    {
        QFETCH(bool, linked);
        Sheet sheet;
        sheet.rig.central->advertise({"AA:00:00:00:00:07", "", -70, {TrackLink::_service}}, sheet.rig.unit.get());
        if (linked) {
            sheet.rig.unit->setFuelMode(false);
            sheet.rig.linkedWithRace(newRace(TimingSource::controlUnit));
            // This goes through the test's own model, while the QML is given just the store; the
            // setting reaches the picture by way of the store they share.
            sheet.model.setAutomaticStop(true);
        }

        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Initial properties must be in place before setSource, since that call creates the root
        // object with them.
        view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(sheet.rig.store.get())}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/HardwareSheet.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        if (!linked) {
            // The sheet's own button starts the search.
            const QQuickItem* button = itemWithText(view.rootObject(), QStringLiteral("Bahn suchen"));
            QVERIFY(button);
            // The centre is computed in the button's own coordinates and then mapped to the scene:
            // a button 120 by 40 is clicked at its point 60, 20.
            QTest::mouseClick(&view, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            sheet.rig.run(5ms);
        }
        // The row's tag becomes part of the file name, giving hardware-search.png and
        // hardware-linked.png, so renaming a row also changes the picture's name.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("hardware-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(HardwareScreenTest)
#include "tst_hardware_screen.moc"
