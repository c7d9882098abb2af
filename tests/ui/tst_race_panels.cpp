// The race-direction panels of the host screen on the race store rig: the entry panel's
// lap list and penalty, the incidents panel and the ghost cars panel, each list checked
// by QAbstractItemModelTester and followed by difference through the store's real actions.
#include "services/cloud/cloud_garage.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "ui/host_screen/entry_panel_model.h"
#include "ui/host_screen/ghost_panel_model.h"
#include "ui/host_screen/incidents_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// In this mode the tester reports a broken model rule as a failure of the running test instead of
// only logging a warning.
constexpr auto reporting = QAbstractItemModelTester::FailureReportingMode::QtTest;

// Laps are created, looked up and annulled by this id, so the tests address a lap without knowing
// which row it currently has.
QString lapId(int number)
{
    return QStringLiteral("LAP-%1").arg(number);
}

// A race whose first entry (Mara) has the given laps of 5 s and more, numbered by their ids.
Race raceWithLaps(int count, RacePhase phase = RacePhase::paused)
{
    // The loop below and several tests index into entries, so they rely on newRace() supplying at
    // least one entry; the tests about Leo need a second.
    Race race = newRace();
    race.phase = phase;
    for (int number = 1; number <= count; ++number) {
        // Lap 7, for example, gets 35000 and a time of 5007 ms. Each lap time ends in the lap's
        // number, so a displayed time tells which lap a row really holds. Widening to 64 bits
        // comes before the multiplication.
        race.entries[0].laps.append(
            Lap(std::int64_t {number} * 5000, 5000 + number, std::nullopt, std::nullopt, std::nullopt, lapId(number)));
    }
    return race;
}

// Reads one role from the top row to the bottom. Comparing the result with a list therefore checks
// row count, order and content at once, and a model without rows gives an empty list.
QStringList column(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

// Counts down with both ends included: titles(15, 4) runs from "Runde 15" to "Runde 4", which is
// twelve titles. A start below the end gives an empty list.
QStringList titles(int from, int to)
{
    QStringList result;
    for (int number = from; number >= to; --number)
        result.append(QStringLiteral("Runde %1").arg(number));
    return result;
}

// Member order matters. The tester's initialiser calls model.laps(), so the model must be declared
// first; destruction runs in reverse, so the tester goes before the model and the model before the
// rig whose store it was given.
struct EntryPanel {
    RaceStoreRig rig;
    EntryPanelModel model;
    QAbstractItemModelTester tester {model.laps(), reporting};

    // The race is selected before the model gets the store. The parameter has been moved from by
    // then, so the entry's id is read back from the rig. The tester is already attached and
    // watches the list while it fills.
    explicit EntryPanel(Race race)
    {
        rig.selectWithRace(std::move(race));
        model.setStore(rig.store.get());
        model.setEntryId(rig.current().entries.at(0).id);
    }
    // Finds the row from what the list shows at this moment. A lap that is not shown gives -1, and
    // an index made from that is invalid: its data is empty and reads as false.
    int row(const QString& id) { return static_cast<int>(column(*model.laps(), EntryLapList::LapIdRole).indexOf(id)); }
};

// Same construction order as EntryPanel, but here the model is itself the list, so the tester
// takes its address directly.
struct IncidentsPanel {
    RaceStoreRig rig;
    IncidentsModel model;
    QAbstractItemModelTester tester {&model, reporting};

    explicit IncidentsPanel(Race race)
    {
        rig.selectWithRace(std::move(race));
        model.setStore(rig.store.get());
    }
};

// The id is also part of the designation, so "G1" is shown as "Ghost G1" and a tile can be traced
// to its car. Tests that must not offer anything to look up pass an empty article.
Car ghostCar(const QString& id, const QString& article = QStringLiteral("30912"))
{
    return Car(QStringLiteral("Ghost %1").arg(id), article, QStringLiteral("1:32"), id);
}

} // namespace

// Qt Test runs each private slot as a test and pairs it with the slot of the same name ending in
// _data, calling it once per row. Panels and rigs are built inside the test functions, so no race
// state carries over from one row or test to the next.
class RacePanelsTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the first test. Default-constructed QLocale objects are German from here
    // on, so numbers formatted through them take a decimal comma whatever the machine's own
    // settings are.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // ---- entry panel ------------------------------------------------------------------

    void lapsNewestFirst_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("shown");
        // 15 down to 4 makes twelve rows, so laps 1 to 3 are the ones left out.
        QTest::newRow("15 laps: the last 12") << 15 << titles(15, 4);
        QTest::newRow("3 laps: all") << 3 << titles(3, 1);
        QTest::newRow("none") << 0 << QStringList();
    }
    void lapsNewestFirst()
    {
        QFETCH(int, count);
        QFETCH(QStringList, shown);
        EntryPanel panel(raceWithLaps(count));
        QCOMPARE(column(*panel.model.laps(), EntryLapList::TitleRole), shown);
        // Without laps there is no row 0 to read. Otherwise the top row must hold the newest lap:
        // the count is padded to two digits, so 15 laps expect "5,015" and 3 laps expect "5,003".
        if (count > 0)
            QCOMPARE(panel.model.laps()->data(panel.model.laps()->index(0), EntryLapList::TimeRole).toString(),
                     QStringLiteral("5,0%1").arg(count, 2, 10, QLatin1Char('0')));
    }

    void annulledLapKeepsItsNumberAndLosesTheAction()
    {
        // Ten laps stay below the twelve the list shows, so nothing scrolls out and any row
        // movement would come from the annulment itself.
        EntryPanel panel(raceWithLaps(10));
        QSignalSpy resets(panel.model.laps(), &QAbstractItemModel::modelReset);
        QSignalSpy inserted(panel.model.laps(), &QAbstractItemModel::rowsInserted);
        QSignalSpy changed(panel.model.laps(), &QAbstractItemModel::dataChanged);

        panel.model.invalidate(lapId(7));
        // The race keeps its laps oldest first, so lap 7 is at position 6 here, while the panel
        // shows it in row 3, below laps 10, 9 and 8.
        QVERIFY(!panel.rig.current().entries.at(0).laps.at(6).valid);
        QCOMPARE(column(*panel.model.laps(), EntryLapList::TitleRole), titles(10, 1));
        const QModelIndex seventh = panel.model.laps()->index(panel.row(lapId(7)));
        // Proves that the index points at a real row. The two negated checks that follow would
        // also hold for an invalid index, whose data reads as false.
        QCOMPARE(seventh.data(EntryLapList::TitleRole).toString(), QStringLiteral("Runde 7"));
        QVERIFY(!seventh.data(EntryLapList::ValidRole).toBool());
        QVERIFY(!seventh.data(EntryLapList::CanInvalidateRole).toBool());
        // The neighbouring lap must still offer the action, which shows that annulling affects one
        // lap and not the list.
        QVERIFY(panel.model.laps()->index(panel.row(lapId(6))).data(EntryLapList::CanInvalidateRole).toBool());
        QCOMPARE(resets.size(), 0);
        QCOMPARE(inserted.size(), 0);
        // One dataChanged with no reset and no insertion means the row was updated where it
        // stands, so a view keeps its other rows untouched.
        QCOMPARE(changed.size(), 1);

        // Annulled stays annulled: asking again changes nothing, not even the revision.
        const std::int64_t revision = panel.rig.current().revision;
        panel.model.invalidate(lapId(7));
        QCOMPARE(panel.rig.current().revision, revision);
    }

    void newLapGoesOnTopByDifference()
    {
        // Twelve laps fill the list exactly, so the next lap has to push one out.
        EntryPanel panel(raceWithLaps(12));
        QSignalSpy resets(panel.model.laps(), &QAbstractItemModel::modelReset);
        // Edits the race directly, without going through a panel action, and raises the revision
        // in the same step. The tests in this class that change a race from outside all follow
        // this pattern.
        QVERIFY(panel.rig.internals().update([](Race& race) {
            race.entries[0].laps.append(Lap(70000, 4999, std::nullopt, std::nullopt, std::nullopt, lapId(13)));
            ++race.revision;
        }));
        // Lap 13 is on top and lap 1 is gone, still twelve rows. Only resets are counted, because
        // inserting and removing rows is the expected way to get here.
        QCOMPARE(column(*panel.model.laps(), EntryLapList::TitleRole), titles(13, 2));
        QCOMPARE(resets.size(), 0);
    }

    void sectorsAndTime()
    {
        Race race = raceWithLaps(0);
        // The sector times add up to the lap time: 2100 + 3332 = 5432 ms.
        race.entries[0].laps.append(Lap(9000, 5432, std::nullopt, std::nullopt, std::nullopt, lapId(1),
                                        QList<SectorSplit> {{1, 2100}, {2, 3332}}));
        EntryPanel panel(std::move(race));
        const QModelIndex lap = panel.model.laps()->index(0);
        // Milliseconds appear as seconds with three decimals, and the sectors are joined in order
        // by a middle dot.
        QCOMPARE(lap.data(EntryLapList::SectorsRole).toString(), QStringLiteral("S1 2,100 · S2 3,332"));
        QCOMPARE(lap.data(EntryLapList::TimeRole).toString(), QStringLiteral("5,432"));
    }

    void averageSpeed_data()
    {
        QTest::addColumn<double>("meters");
        QTest::addColumn<bool>("annulBoth");
        QTest::addColumn<QString>("text");
        // Two valid laps of 5,001 s and 5,002 s on 18,6 m: 13,389 km/h.
        QTest::newRow("valid laps") << 18.6 << false << QStringLiteral("Runden-Ø 13,4 km/h");
        // Speed needs a distance, so a length of 0 gives a dash and not "0,0 km/h".
        QTest::newRow("no track length") << 0.0 << false << QStringLiteral("Runden-Ø —");
        QTest::newRow("no valid lap") << 18.6 << true << QStringLiteral("Runden-Ø —");
    }
    void averageSpeed()
    {
        QFETCH(double, meters);
        QFETCH(bool, annulBoth);
        QFETCH(QString, text);
        Race race = raceWithLaps(2);
        race.track.meters = meters;
        EntryPanel panel(std::move(race));
        // The laps are annulled through the panel after it has been filled, so the text has to
        // follow the change and not just be right at the start. With both laps gone there is
        // nothing left to average.
        if (annulBoth) {
            panel.model.invalidate(lapId(1));
            panel.model.invalidate(lapId(2));
        }
        QCOMPARE(panel.model.speedText(), text);
        QCOMPARE(panel.model.driverName(), QStringLiteral("Mara"));
    }

    void penalty_data()
    {
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<qint64>("penalty");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // No penalty gives an empty text, not "+0 s". One press adds 5000 ms.
        QTest::newRow("none, paused") << RacePhase::paused << qint64(0) << QString()
                                      << QStringLiteral("Zeitstrafe +5 s");
        QTest::newRow("10 s, paused") << RacePhase::paused << qint64(10000) << QStringLiteral("Zeitstrafe +10 s")
                                      << QStringLiteral("Zeitstrafe +15 s");
        // Whole seconds are cut off, not rounded: 7999 ms shows as 7 s, and 7999 + 5000 = 12999 ms
        // as 12 s. Rounding would show 8 and 13. The stored milliseconds keep their remainder.
        QTest::newRow("truncated, running") << RacePhase::running << qint64(7999) << QStringLiteral("Zeitstrafe +7 s")
                                            << QStringLiteral("Zeitstrafe +12 s");
        // The penalty already given stays visible while staging, but the action does nothing, so
        // both texts are equal.
        QTest::newRow("staging: no action") << RacePhase::staging << qint64(10000) << QStringLiteral("Zeitstrafe +10 s")
                                            << QStringLiteral("Zeitstrafe +10 s");
    }
    void penalty()
    {
        QFETCH(RacePhase, phase);
        QFETCH(qint64, penalty);
        QFETCH(QString, before);
        QFETCH(QString, after);
        Race race = raceWithLaps(1, phase);
        race.entries[0].penaltyMillis = penalty;
        EntryPanel panel(std::move(race));
        QCOMPARE(panel.model.penaltyText(), before);
        QCOMPARE(panel.model.canPenalize(), phase != RacePhase::staging);
        // Created after the panel is filled, so it counts only what penalize() causes.
        QSignalSpy shown(&panel.model, &EntryPanelModel::shownChanged);
        panel.model.penalize();
        QCOMPARE(panel.model.penaltyText(), after);
        // Equal texts occur only in the staging row, where no signal may be sent. In the other
        // rows one press must announce itself exactly once.
        QCOMPARE(shown.size(), before == after ? 0 : 1);
    }

    void entryThatLeftShowsAnEmptyPanel()
    {
        EntryPanel panel(raceWithLaps(5));
        QVERIFY(panel.model.present());
        QVERIFY(panel.rig.internals().update([](Race& race) {
            // Removes Mara, whose id the panel still holds. The next entry moves up to position 0,
            // so the panel must find its entry by id; going by position, it would show another
            // driver.
            race.entries.removeFirst();
            ++race.revision;
        }));
        QVERIFY(!panel.model.present());
        QCOMPARE(panel.model.laps()->rowCount(), 0);
        QVERIFY(panel.model.driverName().isEmpty());
        QVERIFY(panel.model.penaltyText().isEmpty());
        QVERIFY(!panel.model.canPenalize());
        // Both actions must leave the race alone when their entry is gone. An unchanged revision
        // shows that nothing was written.
        const std::int64_t revision = panel.rig.current().revision;
        panel.model.penalize();
        panel.model.invalidate(lapId(1));
        QCOMPARE(panel.rig.current().revision, revision);

        // No race at all is the same empty panel.
        panel.model.setStore(nullptr);
        // The entry id is still set at this point, so having an id alone must not make the panel
        // count as present.
        QVERIFY(!panel.model.present());
    }

    // ---- incidents ----------------------------------------------------------------------

    void whoItConcerns_data()
    {
        QTest::addColumn<bool>("entry");
        QTest::addColumn<QString>("chaosBy");
        QTest::addColumn<QString>("who");
        // The incident also belongs to Mara's entry here, so the row shows which of the two names
        // takes precedence.
        QTest::newRow("chaos name wins over the entry") << true << QStringLiteral("Hanna") << QStringLiteral("Hanna");
        QTest::newRow("the entry's driver") << true << QString() << QStringLiteral("Mara");
        QTest::newRow("the whole race") << false << QString() << QString();
    }
    void whoItConcerns()
    {
        QFETCH(bool, entry);
        QFETCH(QString, chaosBy);
        QFETCH(QString, who);
        Race race = raceWithLaps(0);
        // An empty string in the chaosBy column stands for "nobody named" and is turned into an
        // absent value, so the model sees no name and not an empty one. The time is not checked by
        // this test.
        race.incidents.append(RaceIncident(QStringLiteral("INC-1"),
                                           entry ? std::optional(race.entries.at(0).id) : std::nullopt,
                                           platform::ManualClock().now(), QStringLiteral("Chaos ausgelöst"), false,
                                           chaosBy.isEmpty() ? std::nullopt : std::optional(chaosBy)));
        IncidentsPanel panel(std::move(race));
        // The expected list has one element even if the name is empty: an incident about the whole
        // race still gets its row.
        QCOMPARE(column(panel.model, IncidentsModel::WhoRole), QStringList {who});
        QCOMPARE(column(panel.model, IncidentsModel::MessageRole), QStringList {QStringLiteral("Chaos ausgelöst")});
    }

    void entryThatLeftNamesNobody()
    {
        Race race = raceWithLaps(0);
        race.incidents.append(RaceIncident(QStringLiteral("INC-1"), race.entries.at(1).id,
                                           platform::ManualClock().now(), QStringLiteral("Spur verlassen")));
        IncidentsPanel panel(std::move(race));
        QCOMPARE(column(panel.model, IncidentsModel::WhoRole), QStringList {QStringLiteral("Leo")});
        // takeLast() removes Leo's entry and returns it, and it is kept under departedEntries. Leo
        // is therefore still somewhere in the race, yet the incident must no longer name him.
        QVERIFY(panel.rig.internals().update([](Race& changed) {
            changed.departedEntries = QList<RaceEntry> {changed.entries.takeLast()};
            ++changed.revision;
        }));
        // The incident itself stays in the list; only its name becomes empty.
        QCOMPARE(column(panel.model, IncidentsModel::WhoRole), QStringList {QString()});
    }

    void latestTwelveNewestFirstAndResolved()
    {
        Race race = raceWithLaps(0);
        // Twenty incidents exceed the twelve shown, so the list should hold 20 down to 9.
        for (int number = 1; number <= 20; ++number) {
            race.incidents.append(RaceIncident(QStringLiteral("INC-%1").arg(number), std::nullopt,
                                               platform::ManualClock().now(),
                                               QStringLiteral("Vorfall %1").arg(number)));
        }
        IncidentsPanel panel(std::move(race));
        QStringList expected;
        for (int number = 20; number >= 9; --number)
            expected.append(QStringLiteral("Vorfall %1").arg(number));
        QCOMPARE(column(panel.model, IncidentsModel::MessageRole), expected);

        QSignalSpy resets(&panel.model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&panel.model, &QAbstractItemModel::dataChanged);
        panel.model.resolve(QStringLiteral("INC-15"));
        // Newest first, INC-20 is in row 0, so INC-15 is in row 20 - 15 = 5. Row 4 is INC-16 and
        // must stay unresolved.
        QVERIFY(panel.model.index(5).data(IncidentsModel::ResolvedRole).toBool());
        QVERIFY(!panel.model.index(4).data(IncidentsModel::ResolvedRole).toBool());
        QCOMPARE(changed.size(), 1);

        // A new incident goes on top, the oldest shown one drops off the end.
        QVERIFY(panel.rig.internals().update([](Race& more) {
            more.incidents.append(RaceIncident(QStringLiteral("INC-21"), std::nullopt, platform::ManualClock().now(),
                                               QStringLiteral("Vorfall 21")));
            ++more.revision;
        }));
        QCOMPARE(panel.model.rowCount(), 12);
        QCOMPARE(panel.model.index(0).data(IncidentsModel::MessageRole).toString(), QStringLiteral("Vorfall 21"));
        // After INC-21 arrives, row 11 holds 21 - 11 = 10, so INC-9 is the one that dropped out.
        QCOMPARE(panel.model.index(11).data(IncidentsModel::MessageRole).toString(), QStringLiteral("Vorfall 10"));
        // The spy has been listening since before resolve(), so this covers both the resolving and
        // the new incident.
        QCOMPARE(resets.size(), 0);
    }

    // ---- ghost cars -----------------------------------------------------------------------

    void ghostTiles_data()
    {
        QTest::addColumn<int>("cars");
        QTest::addColumn<GhostFigures>("figures");
        QTest::addColumn<QString>("lastLap");
        QTest::addColumn<QString>("bestLine");
        QTest::addColumn<QString>("crossings");
        // A single car shows its timing fields even before the first lap, with dashes in place of
        // the missing times.
        QTest::newRow("one, before its first lap")
            << 1 << GhostFigures {} << QStringLiteral("—") << QStringLiteral("Best — · 0 Rd.")
            << QStringLiteral("0 Überfahrten");
        QTest::newRow("one, with laps")
            << 1 << GhostFigures {.crossings = 5, .lapCount = 4, .lastLap = 7123, .bestLap = 6999}
            << QStringLiteral("7,123") << QStringLiteral("Best 6,999 · 4 Rd.") << QStringLiteral("5 Überfahrten");
        // A race has one set of ghost figures for all its ghost cars. With two cars a lap time
        // cannot be assigned to either tile, so both timing texts are empty although the figures
        // contain a time. The crossings are still shown as a total.
        QTest::newRow("two: no timing")
            << 2 << GhostFigures {.crossings = 9, .lapCount = 4, .lastLap = 7123, .bestLap = std::nullopt} << QString()
            << QString() << QStringLiteral("9 Überfahrten");
        // There are no tiles to check, but the crossings text belongs to the panel and must exist
        // without any car.
        QTest::newRow("none") << 0 << GhostFigures {} << QString() << QString() << QStringLiteral("0 Überfahrten");
    }
    void ghostTiles()
    {
        QFETCH(int, cars);
        QFETCH(GhostFigures, figures);
        QFETCH(QString, lastLap);
        QFETCH(QString, bestLine);
        QFETCH(QString, crossings);
        Race race = raceWithLaps(0, RacePhase::running);
        QList<Car> ghosts;
        for (int index = 1; index <= cars; ++index)
            ghosts.append(ghostCar(QStringLiteral("G%1").arg(index)));
        race.ghostCars = ghosts;
        race.ghost = figures;
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        GhostPanelModel model;
        // Attached before the store is set, so the tester also sees the first filling of the list.
        QAbstractItemModelTester tester(&model, reporting);
        model.setStore(rig.store.get());

        QCOMPARE(model.rowCount(), cars);
        QCOMPARE(model.crossingsText(), crossings);
        QCOMPARE(GhostPanelModel::channelText(), QStringLiteral("Kanal 7"));
        for (int row = 0; row < cars; ++row) {
            const QModelIndex tile = model.index(row);
            // The title counts rows from 1, while the designation comes from the car. Checking
            // both ties each tile to the right car in the right order.
            QCOMPARE(tile.data(GhostPanelModel::TitleRole).toString(), QStringLiteral("Ghost Car %1").arg(row + 1));
            QCOMPARE(tile.data(GhostPanelModel::DesignationRole).toString(), QStringLiteral("Ghost G%1").arg(row + 1));
            // Timing is shown only when there is exactly one ghost car.
            QCOMPARE(tile.data(GhostPanelModel::ShowsTimingRole).toBool(), cars == 1);
            QCOMPARE(tile.data(GhostPanelModel::LastLapRole).toString(), lastLap);
            QCOMPARE(tile.data(GhostPanelModel::BestLineRole).toString(), bestLine);
        }
    }

    void ghostLapChangesOnlyItsTile()
    {
        Race race = raceWithLaps(0, RacePhase::running);
        race.ghostCars = QList<Car> {ghostCar(QStringLiteral("G1"))};
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        GhostPanelModel model;
        QAbstractItemModelTester tester(&model, reporting);
        model.setStore(rig.store.get());
        // The spies start after the first filling, so they record only the signals of the
        // following update.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy crossings(&model, &GhostPanelModel::crossingsTextChanged);
        QVERIFY(rig.internals().update([](Race& lap) {
            lap.ghost = GhostFigures {.crossings = 2, .lapCount = 1, .lastLap = 8001, .bestLap = 8001};
            ++lap.revision;
        }));
        QCOMPARE(model.index(0).data(GhostPanelModel::LastLapRole).toString(), QStringLiteral("8,001"));
        QCOMPARE(model.crossingsText(), QStringLiteral("2 Überfahrten"));
        // One update of the figures leads to one change of the tile and one of the crossings text,
        // without rebuilding the list.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(crossings.size(), 1);
        QCOMPARE(resets.size(), 0);
    }

    void loadableImage_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("https") << QStringLiteral("https://127.0.0.1:8443/v1/catalog/30912.jpg") << true;
        QTest::newRow("http") << QStringLiteral("http://127.0.0.1/a.png") << true;
        QTest::newRow("file") << QStringLiteral("file:///etc/passwd") << false;
        QTest::newRow("resource") << QStringLiteral("qrc:/korvelin/icon.png") << false;
        // The scheme is accepted, but three slashes leave the host empty, so the address is
        // refused.
        QTest::newRow("no host") << QStringLiteral("https:///a.png") << false;
        QTest::newRow("relative") << QStringLiteral("a.png") << false;
    }
    void loadableImage()
    {
        QFETCH(QString, address);
        QFETCH(bool, loaded);
        // An accepted address comes back unchanged; a refused one becomes an empty QUrl. A missing
        // address gives the same empty result.
        QCOMPARE(korvelin::loadableImage(QUrl(address)), loaded ? QUrl(address) : QUrl());
        QCOMPARE(korvelin::loadableImage(std::nullopt), QUrl());
    }

    void catalogueImageByArticleKey_data()
    {
        QTest::addColumn<QString>("article");
        QTest::addColumn<QByteArray>("hits");
        QTest::addColumn<QString>("image");
        const QByteArray other = R"({"article": "30913", "image": "https://127.0.0.1/30913.jpg"})";
        const QByteArray same = R"({"article": "AB-12", "image": "https://127.0.0.1/ab12.jpg"})";
        // "ab 12" has to find "AB-12", so case and the kind of separator do not count. The other
        // article comes first in the answer, which means taking the first hit would give the wrong
        // picture.
        QTest::newRow("blanks and lower case match the key")
            << QStringLiteral("ab 12") << "[" + other + "," + same + "]"
            << QStringLiteral("https://127.0.0.1/ab12.jpg");
        QTest::newRow("another key is never taken") << QStringLiteral("ab 12") << "[" + other + "]" << QString();
        // The article matches here, but the hit has no image field, so the tile stays without a
        // picture.
        QTest::newRow("a hit without picture")
            << QStringLiteral("30913") << QByteArray(R"([{"article": "30913"}])") << QString();
    }
    void catalogueImageByArticleKey()
    {
        QFETCH(QString, article);
        QFETCH(QByteArray, hits);
        QFETCH(QString, image);
        CloudRig cloudRig;
        cloudRig.signIn();
        // The answer is prepared before the model gets the cloud, because the model may start its
        // lookup from that point on.
        cloudRig.transport.answerJson("POST", QStringLiteral("/v1/garage/catalog/search"),
                                      parseJson(hits.toStdString()));
        Race race = raceWithLaps(0, RacePhase::running);
        race.ghostCars = QList<Car> {ghostCar(QStringLiteral("G1"), article)};
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        GhostPanelModel model;
        QAbstractItemModelTester tester(&model, reporting);
        model.setStore(rig.store.get());
        model.setCloud(cloudRig.cloud.get());

        // The request goes out asynchronously. QTRY_COMPARE keeps the event loop running until the
        // call has been recorded or the wait times out.
        QTRY_COMPARE(cloudRig.transport.callsTo("POST", QStringLiteral("/v1/garage/catalog/search")).size(), 1);
        QTRY_COMPARE(model.index(0).data(GhostPanelModel::CatalogueImageRole).toUrl(), QUrl(image));
        // One lookup per article: the race's next revisions ask nothing again.
        QVERIFY(rig.internals().update([](Race& lap) {
            // Only the crossings change, not the article, so the model is updated without a reason
            // for a second lookup.
            lap.ghost.crossings = 1;
            ++lap.revision;
        }));
        QCOMPARE(cloudRig.transport.callsTo("POST", QStringLiteral("/v1/garage/catalog/search")).size(), 1);
    }

    void ownPhotoNeedsNoLookup()
    {
        CloudRig cloudRig;
        cloudRig.signIn();
        Race race = raceWithLaps(0, RacePhase::running);
        Car car = ghostCar(QStringLiteral("G1"));
        // The test asks only whether a photo exists, so these bytes need not be a real image. The
        // car still has an article that could be looked up; its own photo is what makes the lookup
        // unnecessary.
        car.photo = QByteArray("jpeg");
        race.ghostCars = QList<Car> {car};
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        GhostPanelModel model;
        model.setStore(rig.store.get());
        model.setCloud(cloudRig.cloud.get());
        QVERIFY(model.index(0).data(GhostPanelModel::HasPhotoRole).toBool());
        QVERIFY(cloudRig.transport.callsTo("POST", QStringLiteral("/v1/garage/catalog/search")).isEmpty());
    }

    void garagePhotoNeedsNoLookup()
    {
        CloudRig cloudRig;
        cloudRig.signIn();
        // Garage ids are UUIDs; the service's list holds the ghost car with a photo.
        const QString id = newId();
        GarageVehicle stored;
        stored.car = ghostCar(id);
        stored.car.photo = QByteArray("jpeg");
        cloudRig.transport.answerJson("GET", QStringLiteral("/v1/garage"), Json::array({stored.toJson()}));
        // The garage has to be loaded before the model is asked about photos. The size check after
        // it makes a failed load show up here and not as a missing photo further down.
        finished(cloudRig.cloud->garage().loadGarage());
        QCOMPARE(cloudRig.cloud->garage().garage().size(), 1);

        Race race = raceWithLaps(0, RacePhase::running);
        // The first car has the stored vehicle's id but no photo of its own, so any photo it shows
        // must come from the garage. The second has neither a photo nor an article.
        race.ghostCars = QList<Car> {ghostCar(id), ghostCar(QStringLiteral("G2"), QString())};
        RaceStoreRig rig;
        rig.selectWithRace(std::move(race));
        PhotoLibrary library;
        GhostPanelModel model;
        QAbstractItemModelTester tester(&model, reporting);
        // The library turns photo bytes into an address for the view. It is set before the store
        // and the cloud, so it is already there when the first tile is filled.
        model.setPhotoLibrary(&library);
        model.setStore(rig.store.get());
        model.setCloud(cloudRig.cloud.get());
        // The car in the race has no photo, so this is true only if the garage's photo counts as
        // the car's own.
        QVERIFY(model.index(0).data(GhostPanelModel::HasPhotoRole).toBool());
        // The garage's photo goes to the view as the shared provider's address.
        QCOMPARE(model.index(0).data(GhostPanelModel::PhotoRole).toString(), library.urlFor(QByteArray("jpeg")));
        // Without a photo and without an article there is nothing to look up either.
        QVERIFY(!model.index(1).data(GhostPanelModel::HasPhotoRole).toBool());
        QCOMPARE(model.index(1).data(GhostPanelModel::PhotoRole).toString(), QString());
        // The first car does have an article, so an empty call list also shows that a garage photo
        // takes the place of a catalogue search.
        QVERIFY(cloudRig.transport.callsTo("POST", QStringLiteral("/v1/garage/catalog/search")).isEmpty());
    }
};

// Runs the tests with a QCoreApplication: there is an event loop for the waiting checks, but no
// display is needed. The moc include below must follow the class, because Q_OBJECT is used in a
// .cpp file.
QTEST_GUILESS_MAIN(RacePanelsTest)
#include "tst_race_panels.moc"
