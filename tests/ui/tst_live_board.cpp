// The live timing board's rows: what a row shows (colour, penalty, car, times, gap), that
// a lead change reaches the view as a move of the same rows, the selection across races,
// and the layout rules. Rows follow the race store rig; table cases take Race values.
#include "tests/support/race_store_rig.h"
#include "ui/host_screen/live_board_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Races and laps built here carry this one fixed instant, as do the direct showRace calls, so no
// case reads the wall clock.
const Instant start = platform::ManualClock::defaultStart;

// An empty car name leaves the entry without a vehicle, which makes the row fall back to a text
// such as "Regler 3". The driver gets a new id on each call, so two calls with the same name make
// two different drivers.
RaceEntry entryOn(std::int64_t channel, const QString& driver, const QString& car = {})
{
    // The optional's type is spelled out so that nullopt and the wrapped Car share one type in the
    // conditional.
    const std::optional<Car> vehicle =
        car.isEmpty() ? std::nullopt : std::optional(Car(car, QStringLiteral("30000"), QStringLiteral("1:32")));
    return RaceEntry(channel, Driver(newId(), driver, 0), vehicle);
}

// The 18.6 is the track length in metres, and the expected speeds are worked out from it. Each
// call builds a new Race with an id of its own, even for the same entries.
Race raceWith(const QList<RaceEntry>& entries, RaceMode mode = RaceMode::laps)
{
    return Race(QStringLiteral("Abendrennen"), Track(QStringLiteral("Boxenring"), 18.6), mode, 50, TimingSource::manual,
                entries, start);
}

// Laps of the given times, one after another from the race's start.
void drive(RaceEntry& entry, const QList<std::int64_t>& millis)
{
    // Continues from the entry's last lap, so a later call adds to the earlier ones: {5100, 5100}
    // ends at 10200, and a further {5100} ends at 15300.
    std::int64_t elapsed = entry.laps.isEmpty() ? 0 : entry.laps.back().elapsed;
    for (const std::int64_t lap : millis) {
        elapsed += lap;
        // The running total comes first, then the lap's own time. Swapping them would go unnoticed
        // on a first lap, where both are equal.
        entry.laps.append(Lap(elapsed, lap, start));
    }
}

// The reference points into race.entries and holds only while that list is not restructured or
// replaced. With two drivers of one name the first is returned.
RaceEntry& entryOf(Race& race, const QString& driver)
{
    for (RaceEntry& entry : race.entries) {
        if (entry.driver.name == driver)
            return entry;
    }
    // There is no entry to refer to for an unknown name, so a misspelt one stops the test here.
    throw std::invalid_argument("no such driver");
}

// Reads through data() as a view does, and turns each value into text, so booleans compare as
// "true" and "false" and positions as "1", "2".
QStringList column(const LiveBoardModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row), role).toString());
    return values;
}

// Gives -1 for a driver who is not on the board. Callers pass the result straight to row(), so ask
// only for drivers the race contains.
int rowOf(const LiveBoardModel& model, const QString& driver)
{
    return static_cast<int>(column(model, LiveBoardModel::DriverRole).indexOf(driver));
}

// A model on the race store rig, checked by the item model tester throughout.
struct Board {
    // Member order matters: destruction runs backwards, so the tester goes before the model it
    // watches, and the model before the rig that owns its store.
    RaceStoreRig rig;
    LiveBoardModel model;
    QAbstractItemModelTester tester {&model, QAbstractItemModelTester::FailureReportingMode::QtTest};

    // The store is attached in the constructor body, when the tester already exists, so the
    // changes this causes are checked too.
    Board() { model.setStore(rig.store.get()); }

    // Applies a mutation to the store's own race, not to the Race a test passed in earlier. A
    // failed QVERIFY marks the test as failed but returns only from this helper, so the caller's
    // next lines still run.
    void change(const std::function<void(Race&)>& mutation)
    {
        QVERIFY(rig.internals().update([&mutation](Race& race) {
            mutation(race);
            // Every mutation made through this helper also advances the revision, so callers must
            // not do it themselves.
            ++race.revision;
        }));
    }
};

} // namespace

// Qt Test runs a slot once per row of the slot with the same name plus _data. Cases that need the
// store go through Board, the others hand a race straight to showRace. Each builds its own model,
// so the default locale is the only state they share.
class LiveBoardTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before all other slots. The expected texts have decimal commas such as "4,800", so
    // the locale must not come from the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    // The colours repeat after six channels: 7 equals 1 and 8 equals 2. Channel 0 must match 1;
    // plain wrapping backwards would give it the colour of 6 instead.
    void colourByChannel_data()
    {
        QTest::addColumn<qint64>("channel");
        QTest::addColumn<QRgb>("colour");
        // Values are wrapped in the exact column type because Qt Test checks each streamed value
        // against its addColumn type and does not convert it.
        QTest::newRow("0 shares Mint") << qint64 {0} << QRgb {0xFFCFFC45};
        QTest::newRow("1 Mint") << qint64 {1} << QRgb {0xFFCFFC45};
        QTest::newRow("2 Orange") << qint64 {2} << QRgb {0xFFFF9F0A};
        QTest::newRow("3 Violett") << qint64 {3} << QRgb {0xFFBF5AF2};
        QTest::newRow("6 Gelb") << qint64 {6} << QRgb {0xFFFFD60A};
        QTest::newRow("7 Mint again") << qint64 {7} << QRgb {0xFFCFFC45};
        QTest::newRow("8 Orange again") << qint64 {8} << QRgb {0xFFFF9F0A};
    }
    void colourByChannel()
    {
        QFETCH(qint64, channel);
        QFETCH(QRgb, colour);
        // rgba() includes the alpha byte, so a colour that is not fully opaque fails as well.
        QCOMPARE(driverColor(channel).rgba(), colour);
    }

    // Milliseconds are cut to whole seconds, not rounded: 7500 / 1000 gives 7. No penalty gives an
    // empty text instead of "+0 s".
    void penaltyInWholeSeconds_data()
    {
        QTest::addColumn<qint64>("millis");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64 {0} << QString();
        QTest::newRow("one step") << qint64 {5000} << QStringLiteral("+5 s");
        QTest::newRow("truncated") << qint64 {7500} << QStringLiteral("+7 s");
        QTest::newRow("two steps") << qint64 {10000} << QStringLiteral("+10 s");
    }
    void penaltyInWholeSeconds()
    {
        QFETCH(qint64, millis);
        QFETCH(QString, text);
        QCOMPARE(penaltyText(millis), text);
    }

    // The rows fix an order of precedence: the leader gets a dash, then laps down win over a time,
    // then the time is shown in seconds with three decimals, and with neither known the dash
    // returns.
    void gapRules_data()
    {
        QTest::addColumn<qint64>("position");
        // Optional keeps zero laps down apart from an unknown count. Both let a known time
        // through, as "same lap" and "practice gap" show.
        QTest::addColumn<std::optional<std::int64_t>>("lapsDown");
        QTest::addColumn<std::optional<std::int64_t>>("gap");
        QTest::addColumn<QString>("text");
        // A typed empty optional, since a bare std::nullopt would not match the column type.
        const std::optional<std::int64_t> none;
        QTest::newRow("leader") << qint64 {1} << std::optional<std::int64_t>(0) << none << QStringLiteral("—");
        // Both values are set here, so the 900 ms must give way to the two laps.
        QTest::newRow("laps down before the time") << qint64 {3} << std::optional<std::int64_t>(2)
                                                   << std::optional<std::int64_t>(900) << QStringLiteral("+2 Rd.");
        QTest::newRow("same lap") << qint64 {2} << std::optional<std::int64_t>(0) << std::optional<std::int64_t>(1234)
                                  << QStringLiteral("+1,234 s");
        // 80 ms must keep its leading zero in the fraction: "+0,080 s", not "+0,80 s".
        QTest::newRow("practice gap") << qint64 {2} << none << std::optional<std::int64_t>(80)
                                      << QStringLiteral("+0,080 s");
        QTest::newRow("nothing known") << qint64 {2} << none << none << QStringLiteral("—");
    }
    void gapRules()
    {
        QFETCH(qint64, position);
        QFETCH(std::optional<std::int64_t>, lapsDown);
        QFETCH(std::optional<std::int64_t>, gap);
        QFETCH(QString, text);
        // Only the three fields the rule is tested on are set; the rest of the row keeps its
        // defaults.
        LiveRow row;
        row.position = position;
        row.lapsDown = lapsDown;
        row.gapMillis = gap;
        QCOMPARE(gapText(row, korvelin::Display(QLocale(QLocale::German, QLocale::Germany))), text);
    }

    // Below 700 the layout is compact. The scale stays at 1 up to 920 and then grows with the
    // width: 1104 / 920 = 1.2. At 1500 the quotient would be about 1.63, but the expected 1.48
    // shows an upper limit.
    void layoutRules_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("compact");
        QTest::addColumn<double>("scale");
        QTest::newRow("phone") << 390.0 << true << 1.0;
        // This row and the next pin the boundary: 700 itself already counts as wide.
        QTest::newRow("699") << 699.0 << true << 1.0;
        QTest::newRow("700") << 700.0 << false << 1.0;
        QTest::newRow("920") << 920.0 << false << 1.0;
        QTest::newRow("1104") << 1104.0 << false << 1.2;
        QTest::newRow("1500") << 1500.0 << false << 1.48;
        // Every ordered comparison with NaN is false, so a plain "width < 700" would choose the
        // wide layout. Such a width must end up compact and unscaled.
        QTest::newRow("not a number") << qQNaN() << true << 1.0;
    }
    void layoutRules()
    {
        QFETCH(double, width);
        QFETCH(bool, compact);
        QFETCH(double, scale);
        const LiveBoardModel model;
        QCOMPARE(model.compactAt(width), compact);
        // QCOMPARE compares doubles with a tolerance, so rounding in the division does not matter.
        QCOMPARE(model.scaleAt(width), scale);
    }

    // Three entries with two, one and no laps give a fixed order and cover a full row, a partly
    // filled one and one without any times.
    void rowShowsItsEntry()
    {
        Board board;
        Race race = raceWith({entryOn(1, QStringLiteral("Mara"), QStringLiteral("Porsche 911 RSR")),
                              entryOn(3, QStringLiteral("Leo")), entryOn(6, QStringLiteral("Ida"))});
        drive(entryOf(race, QStringLiteral("Mara")), {5000, 5000});
        // One lap of 18.6 m in 5 s is 3.72 m/s or 13.392 km/h, the "13,4" expected below. With a
        // single lap the average equals the lap speed.
        drive(entryOf(race, QStringLiteral("Leo")), {5000});
        entryOf(race, QStringLiteral("Leo")).checkLaneSpeed = 21.2;
        // Being in the pit replaces the controller number, so this row shows "BOX" where it would
        // otherwise show its channel.
        entryOf(race, QStringLiteral("Ida")).inPit = true;
        entryOf(race, QStringLiteral("Ida")).fuel = 35;
        board.rig.selectWithRace(race);

        const LiveBoardModel& model = board.model;
        QCOMPARE(column(model, LiveBoardModel::DriverRole),
                 (QStringList {QStringLiteral("Mara"), QStringLiteral("Leo"), QStringLiteral("Ida")}));
        QCOMPARE(column(model, LiveBoardModel::PositionRole), (QStringList {"1", "2", "3"}));
        QCOMPARE(
            column(model, LiveBoardModel::CarTextRole),
            (QStringList {QStringLiteral("Porsche 911 RSR"), QStringLiteral("Regler 3"), QStringLiteral("Regler 6")}));
        QCOMPARE(model.row(0).color.rgba(), QRgb {0xFFCFFC45});
        QCOMPARE(model.row(1).color.rgba(), QRgb {0xFFBF5AF2});
        QCOMPARE(model.row(2).color.rgba(), QRgb {0xFFFFD60A});
        QCOMPARE(column(model, LiveBoardModel::LapsTextRole),
                 (QStringList {QStringLiteral("2 Rd."), QStringLiteral("1 Rd."), QStringLiteral("0 Rd.")}));
        // Gaps count against Mara's two laps: Leo has one and is one down, Ida has none and is two
        // down.
        QCOMPARE(column(model, LiveBoardModel::GapTextRole),
                 (QStringList {QStringLiteral("—"), QStringLiteral("+1 Rd."), QStringLiteral("+2 Rd.")}));
        QCOMPARE(column(model, LiveBoardModel::ControllerTextRole),
                 (QStringList {QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("BOX")}));

        // 18.6 m in 5 s; a row without laps shows no speeds and no times.
        QCOMPARE(model.row(1).speedLineText, QStringLiteral("Rd. 13,4 km/h · Ø 13,4 km/h"));
        QCOMPARE(model.row(1).checkLaneSpeedText, QStringLiteral("21,2 km/h"));
        // A missing check lane speed leaves the text empty, unlike the lap times and speeds, which
        // show a dash.
        QVERIFY(model.row(0).checkLaneSpeedText.isEmpty());
        QCOMPARE(model.row(2).lapSpeedText, QStringLiteral("Rd. —"));
        QCOMPARE(model.row(2).averageSpeedText, QStringLiteral("Ø —"));
        QCOMPARE(model.row(2).lastText, QStringLiteral("—"));
        QCOMPARE(model.row(2).bestText, QStringLiteral("Best —"));
        QCOMPARE(model.data(model.index(2), LiveBoardModel::FuelRole).toInt(), 35);
        // Unset fuel must be an invalid variant. toInt() would turn it into 0, which looks like an
        // empty tank.
        QVERIFY(!model.data(model.index(0), LiveBoardModel::FuelRole).isValid());

        // A penalty shows on its row only, as the single role that changed there.
        QSignalSpy changes(&board.model, &QAbstractItemModel::dataChanged);
        // The spy is created after the race was selected, so it counts only what this call causes.
        board.rig.store->penalize(entryOf(race, QStringLiteral("Leo")).id);
        QCOMPARE(column(model, LiveBoardModel::PenaltyTextRole),
                 (QStringList {QString(), QStringLiteral("+5 s"), QString()}));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes.at(0).at(0).toModelIndex().row(), 1);
        // Compares the whole role list, so an extra role reported without a change fails too.
        QCOMPARE(changes.at(0).at(2).value<QList<int>>(), QList<int> {LiveBoardModel::PenaltyTextRole});
    }

    // Two marks are checked: whether the last lap is the driver's own best, and whether that best
    // is the fastest on the board. Mara and Leo share 4800 and both carry the second mark. Tom has
    // no laps and carries neither.
    void ownBestAndOverallBest()
    {
        Race race = raceWith({entryOn(1, QStringLiteral("Mara")), entryOn(2, QStringLiteral("Leo")),
                              entryOn(3, QStringLiteral("Ida")), entryOn(4, QStringLiteral("Tom"))});
        drive(entryOf(race, QStringLiteral("Mara")), {5000, 4800}); // best on the last lap
        drive(entryOf(race, QStringLiteral("Leo")), {4800, 5100});  // the same best, earlier
        drive(entryOf(race, QStringLiteral("Ida")), {5200});        // own best, not the board's
        // The race is declared before the model because showRace receives a pointer to it; this
        // way the race outlives the model.
        LiveBoardModel model;
        const QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.showRace(&race, start);

        QCOMPARE(column(model, LiveBoardModel::DriverRole),
                 (QStringList {QStringLiteral("Mara"), QStringLiteral("Leo"), QStringLiteral("Ida"),
                               QStringLiteral("Tom")}));
        QCOMPARE(column(model, LiveBoardModel::LastTextRole),
                 (QStringList {QStringLiteral("4,800"), QStringLiteral("5,100"), QStringLiteral("5,200"),
                               QStringLiteral("—")}));
        QCOMPARE(column(model, LiveBoardModel::BestTextRole),
                 (QStringList {QStringLiteral("Best 4,800"), QStringLiteral("Best 4,800"), QStringLiteral("Best 5,200"),
                               QStringLiteral("Best —")}));
        // Leo's last lap of 5100 is slower than his 4800. Ida's only lap is by necessity her best.
        QCOMPARE(column(model, LiveBoardModel::LastIsOwnBestRole), (QStringList {"true", "false", "true", "false"}));
        QCOMPARE(column(model, LiveBoardModel::BestIsOverallRole), (QStringList {"true", "true", "false", "false"}));

        // A faster lap elsewhere takes the purple from both.
        drive(entryOf(race, QStringLiteral("Ida")), {4700});
        // No store is involved here, so the test advances the revision by hand before showing the
        // same race again.
        ++race.revision;
        model.showRace(&race, start);
        // Rows are looked up by name because Ida now ties with Leo, both with two laps and 9900 ms
        // in total, and the test assumes no order between them.
        QCOMPARE(model.row(rowOf(model, QStringLiteral("Ida"))).bestIsOverall, true);
        QCOMPARE(model.row(rowOf(model, QStringLiteral("Mara"))).bestIsOverall, false);
        QCOMPARE(model.row(rowOf(model, QStringLiteral("Leo"))).bestIsOverall, false);
    }

    // Mara leads with two laps in 10000 ms, Leo has two in 10200 and Ida one in 6000. A third lap
    // for Leo must swap the first two rows without rebuilding the list.
    void leadChangeMovesTheRow()
    {
        Board board;
        Race race = raceWith(
            {entryOn(1, QStringLiteral("Mara")), entryOn(2, QStringLiteral("Leo")), entryOn(3, QStringLiteral("Ida"))});
        drive(entryOf(race, QStringLiteral("Mara")), {5000, 5000});
        drive(entryOf(race, QStringLiteral("Leo")), {5100, 5100});
        drive(entryOf(race, QStringLiteral("Ida")), {6000});
        board.rig.selectWithRace(race);
        QCOMPARE(column(board.model, LiveBoardModel::DriverRole),
                 (QStringList {QStringLiteral("Mara"), QStringLiteral("Leo"), QStringLiteral("Ida")}));
        // The id is copied because the mutation works on the store's race, where the entry has to
        // be found again.
        const QString leoId = entryOf(race, QStringLiteral("Leo")).id;

        QSignalSpy moved(&board.model, &QAbstractItemModel::rowsMoved);
        QSignalSpy removed(&board.model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&board.model, &QAbstractItemModel::rowsInserted);
        QSignalSpy resets(&board.model, &QAbstractItemModel::modelReset);
        QSignalSpy layouts(&board.model, &QAbstractItemModel::layoutChanged);
        QSignalSpy changes(&board.model, &QAbstractItemModel::dataChanged);
        // A persistent index follows its row through a proper move, while a model reset would
        // invalidate it.
        const QPersistentModelIndex leoRow = board.model.index(1);

        // Leo completes his third lap first and takes the lead.
        board.change([&leoId](Race& current) {
            for (RaceEntry& entry : current.entries) {
                if (entry.id == leoId)
                    drive(entry, {5100});
            }
        });

        QCOMPARE(column(board.model, LiveBoardModel::DriverRole),
                 (QStringList {QStringLiteral("Leo"), QStringLiteral("Mara"), QStringLiteral("Ida")}));
        // The arguments of rowsMoved are source parent, first row, last row, target parent and
        // target row, hence positions 1 and 4 below.
        QCOMPARE(moved.size(), 1);
        QCOMPARE(moved.at(0).at(1).toInt(), 1); // from row 1
        QCOMPARE(moved.at(0).at(4).toInt(), 0); // to the top
        QCOMPARE(removed.size(), 0);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(layouts.size(), 0);
        QCOMPARE(leoRow.row(), 0); // the same row, now on top
        QCOMPARE(board.model.row(0).position, 1);
        QCOMPARE(board.model.row(1).position, 2);
        QCOMPARE(board.model.row(1).gapText, QStringLiteral("+1 Rd."));

        // Only the rows that changed, each with the roles it changed.
        QCOMPARE(changes.size(), 3);
        for (const QList<QVariant>& change : std::as_const(changes)) {
            const auto roles = change.at(2).value<QList<int>>();
            QVERIFY(!roles.isEmpty());
            QVERIFY(!roles.contains(LiveBoardModel::DriverRole));
            QVERIFY(!roles.contains(LiveBoardModel::ColorRole));
        }
        // The first signal is taken to be Leo's, which relies on rows being reported from the top
        // after the move. The laps role tells him apart, as nobody else completed a lap.
        const auto leoRoles = changes.at(0).at(2).value<QList<int>>();
        QVERIFY(leoRoles.contains(LiveBoardModel::PositionRole));
        QVERIFY(leoRoles.contains(LiveBoardModel::LapsRole));
        QVERIFY(leoRoles.contains(LiveBoardModel::GapTextRole));
    }

    // Tapping another entry moves the selection, and tapping the selected one again clears it.
    void selectionFollowsTaps()
    {
        Board board;
        const Race race = raceWith({entryOn(1, QStringLiteral("Mara")), entryOn(2, QStringLiteral("Leo"))});
        board.rig.selectWithRace(race);
        const QString mara = race.entries.at(0).id;
        const QString leo = race.entries.at(1).id;
        QSignalSpy selection(&board.model, &LiveBoardModel::selectionChanged);
        QSignalSpy changes(&board.model, &QAbstractItemModel::dataChanged);

        board.model.toggleSelection(mara);
        QCOMPARE(board.model.selectedEntryId(), mara);
        QCOMPARE(column(board.model, LiveBoardModel::SelectedRole), (QStringList {"true", "false"}));
        QCOMPARE(changes.at(0).at(2).value<QList<int>>(), QList<int> {LiveBoardModel::SelectedRole});

        board.model.toggleSelection(leo);
        QCOMPARE(board.model.selectedEntryId(), leo);
        QCOMPARE(column(board.model, LiveBoardModel::SelectedRole), (QStringList {"false", "true"}));

        board.model.toggleSelection(leo);
        QVERIFY(board.model.selectedEntryId().isEmpty());
        QCOMPARE(column(board.model, LiveBoardModel::SelectedRole), (QStringList {"false", "false"}));
        // One signal for each tap: Mara, Leo, none. Moving from Mara to Leo counts once, not as a
        // clearing plus a selection.
        QCOMPARE(selection.size(), 3);

        // An entry that leaves takes the selection's outline with it.
        board.model.toggleSelection(leo);
        // Only Mara is kept, so the selected Leo is the one who leaves.
        QVERIFY(board.rig.internals().update(
            [](Race& current) { current.replaceStagingEntries({current.entries.at(0)}); }));
        QCOMPARE(board.model.rowCount(), 1);
        QVERIFY(board.model.selectedEntryId().isEmpty());
        QCOMPARE(column(board.model, LiveBoardModel::SelectedRole), (QStringList {"false"}));
        // The fourth signal comes from selecting Leo again, the fifth from his removal.
        QCOMPARE(selection.size(), 5);
    }

    void anotherRaceClearsTheSelection()
    {
        Board board;
        const Race first = raceWith({entryOn(1, QStringLiteral("Mara")), entryOn(2, QStringLiteral("Leo"))});
        board.rig.selectWithRace(first);
        const QString mara = first.entries.at(0).id;
        board.model.toggleSelection(mara);
        QCOMPARE(board.model.selectedEntryId(), mara);

        // The next race of the same drivers keeps their entry ids; the selection still goes.
        const Race next = raceWith(first.entries);
        // Guards the setup: with equal ids the case would no longer test a change of race.
        QVERIFY(next.id != first.id);
        // Created after the toggle, so the single signal expected at the end is the clearing.
        QSignalSpy selection(&board.model, &LiveBoardModel::selectionChanged);
        QVERIFY(board.rig.internals().setRace(next));
        // Both entry ids are still on the board, so the selection cannot have gone because its
        // entry left.
        QCOMPARE(column(board.model, LiveBoardModel::EntryIdRole), (QStringList {mara, first.entries.at(1).id}));
        QVERIFY(board.model.selectedEntryId().isEmpty());
        QCOMPARE(column(board.model, LiveBoardModel::SelectedRole), (QStringList {"false", "false"}));
        QCOMPARE(selection.size(), 1);
    }

    // emptyChanged reports a change of the value, not of the race: going from no race to one
    // without entries stays silent, and the first entry then raises it once.
    void emptyRace()
    {
        Board board;
        QVERIFY(board.model.empty()); // no race at all
        QSignalSpy empty(&board.model, &LiveBoardModel::emptyChanged);

        board.rig.selectWithRace(raceWith({}));
        QVERIFY(board.model.empty());
        QCOMPARE(board.model.rowCount(), 0);
        QCOMPARE(empty.size(), 0);

        QVERIFY(board.rig.internals().setRace(raceWith({entryOn(1, QStringLiteral("Mara"))})));
        QVERIFY(!board.model.empty());
        QCOMPARE(empty.size(), 1);
    }

    // Actions need a server room and a phase of staging, running or paused. The local race uses
    // running, a phase that would allow them in a room, so the missing room alone decides.
    void rowActions_data()
    {
        QTest::addColumn<bool>("room");
        QTest::addColumn<RacePhase>("phase");
        QTest::addColumn<bool>("actions");
        QTest::newRow("local race") << false << RacePhase::running << false;
        QTest::newRow("room staging") << true << RacePhase::staging << true;
        QTest::newRow("room running") << true << RacePhase::running << true;
        QTest::newRow("room paused") << true << RacePhase::paused << true;
        QTest::newRow("room finishing") << true << RacePhase::finishing << false;
        QTest::newRow("room finished") << true << RacePhase::finished << false;
        QTest::newRow("room cancelled") << true << RacePhase::cancelled << false;
    }
    void rowActions()
    {
        QFETCH(bool, room);
        QFETCH(RacePhase, phase);
        QFETCH(bool, actions);
        Race race = raceWith({entryOn(1, QStringLiteral("Mara"))});
        race.serverRoom = room;
        race.phase = phase;
        LiveBoardModel model;
        QSignalSpy changed(&model, &LiveBoardModel::rowActionsChanged);
        model.showRace(&race, start);
        QCOMPARE(model.hasRowActions(), actions);
        // A new model has no row actions, so the signal comes only when they become available.
        QCOMPARE(changed.size(), actions ? 1 : 0);
        // Showing no race must withdraw the actions, which matters in the cases where they were
        // just available.
        model.showRace(nullptr, start);
        QVERIFY(!model.hasRowActions());
    }
};

// Runs with a core application only, so no display is needed. The moc include below is required
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(LiveBoardTest)
#include "tst_live_board.moc"
