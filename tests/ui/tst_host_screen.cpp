// The host page's view model: the layout by width, the board header's readings, the
// status lines under the board, the public link and that another race drops the
// selection and the driver photos.
#include "services/api_models/room_records.h"
#include "services/cloud/cloud_garage.h"
#include "tests/support/cloud_rooms_test_access.h"
#include "tests/support/cloud_store_rig.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/support/race_store_test_access.h"
#include "ui/components/core/photo_provider.h"
#include "ui/host_screen/host_screen_model.h"
#include "ui/host_screen/live_board_model.h"
#include "ui/qml_plugins.h"

#include <QSignalSpy>
#include <QtTest>

// Checks the host page's model in two ways. Free functions that turn a race, a snapshot or a room
// into display texts are called directly with hand-built values, several of them from data tables.
// The model itself is driven through its setters, with rigs standing in for the store and the
// cloud, and is then read back or watched with signal spies. The tests share no state beyond a
// constant display and two small builders. Where a signal is expected, the spy is created before
// the change that should raise it.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Locale and time zone are fixed, so the expected texts do not depend on the settings of the
// machine that runs the tests.
const korvelin::Display german {QLocale(QLocale::German, QLocale::Germany), QTimeZone::utc()};

// The time is in milliseconds. The rest of the snapshot keeps its defaults, so without further
// rows the readings report 0 laps.
LiveSnapshot at(std::int64_t elapsed)
{
    LiveSnapshot snapshot;
    snapshot.elapsed = elapsed;
    return snapshot;
}

// Appends one incident per list element: a name is the person who raised the alarm, nullopt an
// incident without such a person. The text is the same for both kinds, so a test that tells them
// apart shows that the name decides and not the wording.
Race withIncident(RacePhase phase, const QList<std::optional<QString>>& chaosBy)
{
    Race race = newRace();
    // The phase is assigned directly rather than reached through start() and pause().
    race.phase = phase;
    for (const std::optional<QString>& by : chaosBy)
        race.incidents.append(
            RaceIncident(newId(), std::nullopt, race.created, QStringLiteral("Chaos ausgelöst"), false, by));
    return race;
}

} // namespace

// Qt Test finds the tests as private slots. A slot ending in _data fills a table, and the slot of
// the same name without the ending then runs once per row.
class HostScreenTest : public QObject {
    Q_OBJECT

private slots:
    // 699 and 700 stand on either side of the switch from the compact to the projection layout.
    // The scale is still 1 at 920 and has grown to 1.48 at 1500.
    void layoutByWidth_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("projection");
        QTest::addColumn<double>("scale");
        QTest::newRow("699 compact") << 699.0 << false << 1.0;
        QTest::newRow("700 projection") << 700.0 << true << 1.0;
        QTest::newRow("920 unscaled") << 920.0 << true << 1.0;
        QTest::newRow("1500 capped") << 1500.0 << true << 1.48;
    }
    void layoutByWidth()
    {
        QFETCH(double, width);
        QFETCH(bool, projection);
        QFETCH(double, scale);
        HostScreenModel model;
        // Set up before setWidth, because a spy counts what is emitted after its creation. One
        // width change must give exactly one signal.
        QSignalSpy changes(&model, &HostScreenModel::widthChanged);
        model.setWidth(width);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(model.projection(), projection);
        // QCOMPARE compares doubles with a relative tolerance, so a computed 1.48 need not match
        // the literal to the last bit.
        QCOMPARE(model.boardScale(), scale);
    }

    void progressByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("target");
        // The column type must be the same as the one named in QFETCH, here the optional itself,
        // so that a missing duration differs from a duration of 0.
        QTest::addColumn<std::optional<qint64>>("qualifying");
        QTest::addColumn<qint64>("elapsed");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("value");
        // The modes travel through the table as int and are cast back to RaceMode in the test.
        const auto laps = static_cast<int>(RaceMode::laps);
        const auto timed = static_cast<int>(RaceMode::timed);
        const auto practice = static_cast<int>(RaceMode::practice);
        QTest::newRow("laps without rows") << laps << qint64(12) << std::optional<qint64>() << qint64(0)
                                           << QStringLiteral("Runden") << QStringLiteral("0 / 12");
        // The target of a timed race is in seconds, the elapsed time in milliseconds. 60 s less 75
        // s would be negative, so the remaining time stops at 0.
        QTest::newRow("timed overrun") << timed << qint64(60) << std::optional<qint64>() << qint64(75'000)
                                       << QStringLiteral("Verbleibend") << korvelin::Display::clock(0);
        // 60 s are 60,000 ms; less 15,000 elapsed, 45,000 remain.
        QTest::newRow("timed running") << timed << qint64(60) << std::optional<qint64>() << qint64(15'000)
                                       << QStringLiteral("Verbleibend") << korvelin::Display::clock(45'000);
        // A qualifying duration turns practice into a countdown: 300,000 ms less 75,000 leaves
        // 225,000. The target of 12 plays no part here.
        QTest::newRow("practice with qualifying")
            << practice << qint64(12) << std::optional<qint64>(300) << qint64(75'000) << QStringLiteral("Verbleibend")
            << korvelin::Display::clock(225'000);
        // Without a duration the same practice falls back to counting laps, now with the caption
        // for laps per driver.
        QTest::newRow("practice without qualifying")
            << practice << qint64(12) << std::optional<qint64>() << qint64(75'000)
            << QStringLiteral("Runden pro Fahrer") << QStringLiteral("0 / 12");
    }
    void progressByMode()
    {
        QFETCH(int, mode);
        QFETCH(qint64, target);
        QFETCH(std::optional<qint64>, qualifying);
        QFETCH(qint64, elapsed);
        QFETCH(QString, caption);
        QFETCH(QString, value);
        Race race = newRace(TimingSource::simulation, static_cast<RaceMode>(mode), target);
        race.qualifyingDuration = qualifying;
        const HostHeaderReadings readings = hostHeaderReadings(race, at(elapsed), german);
        QCOMPARE(readings.progressCaption, caption);
        QCOMPARE(readings.progress, value);
        // The clock counts up in all modes and does not stop at the target: the overrun row
        // expects 75 s here while its remaining time is 0.
        QCOMPARE(readings.clock, korvelin::Display::clock(elapsed));
        QCOMPARE(readings.best, QStringLiteral("—")); // no valid lap yet
    }

    // Progress takes the highest lap count of the rows, 5, not their sum of 8 or the first row's
    // 3. The best time is the smallest one, 3,980 ms, although it stands in the second row. The 12
    // is the target that newRace() sets by default.
    void bestAndMostLapsFromTheRows()
    {
        const Race race = newRace();
        LiveSnapshot snapshot = at(30'000);
        LiveRow first;
        first.laps = 3;
        first.best = 4'210;
        LiveRow second;
        second.laps = 5;
        second.best = 3'980;
        LiveRow third; // no valid lap
        // The third row stays at its defaults and must not win the best time.
        snapshot.rows = {first, second, third};
        const HostHeaderReadings readings = hostHeaderReadings(race, snapshot, german);
        QCOMPARE(readings.progress, QStringLiteral("5 / 12"));
        QCOMPARE(readings.best, german.time(3'980));
    }

    // 5330 is the lowest firmware in the table that brings up the track control text, and it does
    // so only while connected. An unknown firmware counts as too old.
    void trackStatus_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<std::optional<int>>("firmware");
        QTest::addColumn<bool>("showsTrackControl");
        QTest::newRow("5329") << true << std::optional<int>(5329) << false;
        QTest::newRow("5330") << true << std::optional<int>(5330) << true;
        QTest::newRow("5330 disconnected") << false << std::optional<int>(5330) << false;
        QTest::newRow("no firmware") << true << std::optional<int>() << false;
    }
    void trackStatus()
    {
        const QString track = QStringLiteral("Bahn bereit");
        const QString cu = QStringLiteral("AppConnect verbunden");
        QFETCH(bool, connected);
        QFETCH(std::optional<int>, firmware);
        QFETCH(bool, showsTrackControl);
        // The function picks one of the two texts it is given, so the test can pass its own and
        // compare them unchanged.
        QCOMPARE(hostTrackStatus(connected, firmware, track, cu), showsTrackControl ? track : cu);
    }

    // The line needs two things at once: the race is paused, and its last incident names the
    // person who raised the alarm. Each of the other rows breaks one of them and expects an empty
    // text.
    void chaosLine_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QList<std::optional<QString>>>("chaosBy");
        QTest::addColumn<QString>("line");
        const auto paused = static_cast<int>(RacePhase::paused);
        const auto running = static_cast<int>(RacePhase::running);
        // Typed as an optional so that it fits the list's element type next to std::nullopt.
        const std::optional<QString> mara = QStringLiteral("Mara");
        QTest::newRow("paused by the alarm")
            << paused << QList<std::optional<QString>> {mara} << QStringLiteral("Chaos ausgelöst von Mara");
        QTest::newRow("running after the alarm") << running << QList<std::optional<QString>> {mara} << QString();
        // Mara's alarm is still in the list, but a later incident without a name hides it, because
        // the last one decides.
        QTest::newRow("paused, last incident not the alarm")
            << paused << QList<std::optional<QString>> {mara, std::nullopt} << QString();
        QTest::newRow("paused without incidents") << paused << QList<std::optional<QString>>() << QString();
    }
    void chaosLine()
    {
        QFETCH(int, phase);
        QFETCH(QList<std::optional<QString>>, chaosBy);
        QFETCH(QString, line);
        QCOMPARE(hostChaosLine(withIncident(static_cast<RacePhase>(phase), chaosBy)), line);
    }

    void publicLink()
    {
        const Race race = newRace();
        HostedRoom room;
        // A room belongs to a race when their ids are equal; the check further down changes this
        // id to break the match.
        room.id = race.id;
        QVERIFY(hostPublicLinkText(race, std::nullopt).isEmpty()); // no room
        QVERIFY(hostPublicLinkText(race, room).isEmpty());         // private room
        room.publicUsername = QStringLiteral("mara");
        QCOMPARE(hostPublicLinkText(race, room), QStringLiteral("Öffentlich · @mara"));
        room.id = newId();
        QVERIFY(hostPublicLinkText(race, room).isEmpty()); // another race's room
        // The slash at the end of the origin must not be doubled in the path, and the code is put
        // in lower case: AB-CD becomes ab-cd.
        QCOMPARE(hostPublicLink(QStringLiteral("https://127.0.0.1:8443/"), QStringLiteral("AB-CD")),
                 QUrl(QStringLiteral("https://127.0.0.1:8443/zuschauen/ab-cd")));
    }

    void sharesThePublicLinkOfTheHeldRoom()
    {
        RaceStoreRig rig;
        CloudRig client;
        const Race race = newRace();
        rig.selectWithRace(race);
        // Declared before the model, which keeps using it through the pointer, so it is destroyed
        // after the model.
        platform::RecordingSharer sharer;
        HostScreenModel model;
        model.setStore(rig.store.get());
        model.setCloud(client.cloud.get());
        model.setSharer(&sharer);
        // Sharing without a room must do nothing rather than hand over an empty link.
        model.sharePublicLink();
        QVERIFY(sharer.shared().isEmpty()); // no room held

        HostedRoom room;
        room.id = race.id;
        room.publicUsername = QStringLiteral("mara");
        QSignalSpy changes(&model, &HostScreenModel::publicLinkChanged);
        // The room is placed in the cloud's rooms behind the model's back; the model has to notice
        // by itself and announce the new link.
        CloudRoomsTestAccess(client.cloud->rooms()).setRoom(room);
        QVERIFY(!changes.isEmpty());
        QCOMPARE(model.publicLinkText(), QStringLiteral("Öffentlich · @mara"));
        model.sharePublicLink();
        // One link after two calls: the first call, made without a room, left nothing behind.
        QCOMPARE(sharer.shared(), QList<QUrl> {hostPublicLink(client.cloud->defaultOrigin(), race.id)});
        // The line above takes its expectation from hostPublicLink itself, so the lower-case id is
        // also checked on its own.
        QVERIFY(sharer.shared().first().path().endsWith(race.id.toLower()));
    }

    void anotherRaceDropsSelectionAndPhotos()
    {
        RaceStoreRig rig;
        // Two incidents, of which the second has no name; the title counts both.
        Race first = withIncident(RacePhase::paused, {QStringLiteral("Leo"), std::nullopt});
        const QString entry = first.entries.first().id;
        rig.selectWithRace(first);
        HostScreenModel model;
        model.setStore(rig.store.get());
        QVERIFY(model.hasRace());
        QCOMPARE(model.raceName(), QStringLiteral("Abendrennen"));
        QCOMPARE(model.incidentsTitle(), QStringLiteral("Vorfälle · 2"));
        QVERIFY(!model.incidentsExpanded());
        model.toggleSelection(entry);
        QCOMPARE(model.selectedEntryId(), entry);
        // Photos are keyed by the entry id in lower case, while the lookup accepts the id in
        // another case, as the next line shows with upper case.
        model.setDriverPhotos({{entry.toLower(), QByteArray("photo")}});
        QCOMPARE(model.driverPhoto(entry.toUpper()), QByteArray("photo"));

        // The same race changing keeps both.
        QVERIFY(rig.internals().update([](Race& race) {
            race.name = QStringLiteral("Nachtrennen");
            ++race.revision;
        }));
        QCOMPARE(model.raceName(), QStringLiteral("Nachtrennen"));
        QCOMPARE(model.selectedEntryId(), entry);

        // Another race with an entry of the same id drops both.
        Race second = first;
        // The copy keeps the entries and their ids, so the selected id would still find a row. The
        // new race id alone has to cause the drop.
        second.id = newId();
        second.incidents.clear();
        // Created after the first selection, so the count of 1 covers just the drop.
        QSignalSpy selection(&model, &HostScreenModel::selectionChanged);
        QVERIFY(rig.internals().setRace(second));
        QCOMPARE(selection.count(), 1);
        QVERIFY(model.selectedEntryId().isEmpty());
        QVERIFY(model.driverPhoto(entry).isEmpty());
        QCOMPARE(model.incidentCount(), 0);

        // A second tap on the selected row clears it.
        model.toggleSelection(entry);
        // The first call selects the entry again in the new race, the second one takes it back.
        model.toggleSelection(entry);
        QVERIFY(model.selectedEntryId().isEmpty());
    }

    // The board's car picture: the room's photo of the driver, else the garage's photo of
    // the entry's car; both as addresses of the shared photo provider.
    void boardPicturesComeFromTheRoomThenTheGarage()
    {
        CloudStoreRig services;
        const QString roomCar = QStringLiteral("1D6E3A52-8C44-4B0E-9F21-7A5B6C4D3E2F");
        const QString garageCar = QStringLiteral("9B2D44F0-73A5-4C4E-8E0B-2A1F3C5D6E7F");
        Race race = newRace();
        // This car is not in the garage answer below, so the first entry can get a picture from
        // the room alone.
        race.entries[0].carID = roomCar;
        race.entries[1].carID = garageCar;
        QVERIFY(RaceStoreTestAccess(services.store).setRace(race));
        GarageVehicle vehicle;
        vehicle.car = Car(QStringLiteral("BMW M4 GT3"), QStringLiteral("30960"), QStringLiteral("1:32"), garageCar,
                          QByteArray("garage-jpeg"));
        // Registered before the model gets the cloud, so that a garage request made from then on
        // finds its answer.
        services.transport.answerJson("GET", QStringLiteral("/v1/garage"), Json::array({vehicle.toJson()}));

        PhotoLibrary library;
        LiveBoardModel rows;
        rows.setStore(&services.store);
        HostScreenModel model;
        model.setPhotoLibrary(&library);
        model.setRows(&rows);
        model.setStore(&services.store);
        model.setCloud(&services.cloud);
        // The garage arrives asynchronously; this runs the event loop until its one car is there,
        // and the checks below rely on it.
        QTRY_COMPARE(services.cloud.garage().garage().size(), 1);
        model.setDriverPhotos({{race.entries.at(0).id.toLower(), QByteArray("room-jpeg")}});

        // Finds the row by entry id, so the checks do not depend on the order of the board. A
        // missing row gives a text of its own, since an empty one would pass the checks that
        // expect no picture.
        const auto photoOf = [&rows](const QString& entryId, int role) {
            for (int row = 0; row < rows.rowCount(); ++row) {
                if (rows.row(row).entryId == entryId)
                    return rows.data(rows.index(row), role).toString();
            }
            return QStringLiteral("no row");
        };
        // Holds because the library gives the same bytes the same address, whoever asks.
        QCOMPARE(photoOf(race.entries.at(0).id, LiveBoardModel::DriverPhotoRole),
                 library.urlFor(QByteArray("room-jpeg")));
        QCOMPARE(photoOf(race.entries.at(0).id, LiveBoardModel::GaragePhotoRole), QString());
        QCOMPARE(photoOf(race.entries.at(1).id, LiveBoardModel::DriverPhotoRole), QString());
        QCOMPARE(photoOf(race.entries.at(1).id, LiveBoardModel::GaragePhotoRole),
                 library.urlFor(QByteArray("garage-jpeg")));
        QVERIFY(model.hasGhosts() == false);
        QCOMPARE(model.carIdOf(race.entries.at(1).id), garageCar);
        // An unknown entry id gives an empty car id instead of failing.
        QCOMPARE(model.carIdOf(QStringLiteral("gone")), QString());
    }

    void emptyPageTrackButton()
    {
        RaceStoreRig rig;
        HostScreenModel model;
        model.setStore(rig.store.get());
        QVERIFY(!model.hasRace());
        QCOMPARE(model.trackButtonText(), QStringLiteral("Carrera-Bahn verbinden"));
        QCOMPARE(model.trackButtonSymbol(), QStringLiteral("antenna.radiowaves.left.and.right"));
        // Puts a race into the store from the empty page; the model must pick it up without being
        // given the store again.
        model.demo();
        QVERIFY(model.hasRace());
        // Accepts either kind of demo race: one counted in laps ends in its target, one with a
        // countdown shows the caption for remaining time.
        QVERIFY(model.progressValue().endsWith(QStringLiteral(" / ") + QString::number(rig.current().target))
                || model.progressCaption() == QStringLiteral("Verbleibend"));
    }
};

// The test class is declared in this source file, so the moc output has to be included here as
// well; without it the class's meta object is missing at link time.
QTEST_MAIN(HostScreenTest)
#include "tst_host_screen.moc"
