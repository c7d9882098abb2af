// The host page as a whole, in the states of a race day: no race, a staged race, six cars
// running, paused after the chaos alarm with the incidents open, and finished; each in the
// compact and the projection layout, compared with its reference picture.
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/host_screen_model.h"
#include "ui/qml_plugins.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <functional>

// Renders the real QML page and compares it with stored pictures. For each table row a race is
// built in the wanted state and put into a store with a controlled clock, a small inline component
// wraps the page with that store and a signed-out cloud, and the window is photographed once it
// has settled. Lap times, locale and motion are fixed so that repeated runs give the same picture.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_RoomScreensPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_AuthMethodsPlugin)
Q_IMPORT_QML_PLUGIN(Korvelin_LegalLinksPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// Drivers and cars belong together by index, so both lists need the same length.
const QStringList drivers {QStringLiteral("Mara"), QStringLiteral("Leo"),  QStringLiteral("Jonas"),
                           QStringLiteral("Ida"),  QStringLiteral("Finn"), QStringLiteral("Sophie")};
// The empty name makes the fourth driver, Ida, an entry without a car.
const QStringList cars {QStringLiteral("Porsche 911 RSR"), QStringLiteral("BMW M4 GT3"),
                        QStringLiteral("Ferrari 296 GT3"), QString(),
                        QStringLiteral("Audi R8 LMS"),     QStringLiteral("Mercedes-AMG GT3")};

// Passed through the test table as int and cast back. The empty state is handled in pictures(),
// which builds no race for it; raceIn has no branch for it.
enum class State { empty, staging, running, paused, finished };

// Six drivers on a laps race of 20; each running car a little slower than the one before,
// the fourth with a penalty and one annulled lap.
Race raceIn(State state, Instant start)
{
    QList<RaceEntry> entries;
    for (int index = 0; index < drivers.size(); ++index) {
        // The index completes the article number, from 30120 for the first car to 30125 for the
        // last.
        const std::optional<Car> car = cars.at(index).isEmpty()
            ? std::nullopt
            : std::optional(Car(cars.at(index), QStringLiteral("3012%1").arg(index), QStringLiteral("1:32")));
        entries.append(RaceEntry(index + 1, Driver(newId(), drivers.at(index), index), car));
    }
    Race race(QStringLiteral("Freitagsrennen"), Track(QStringLiteral("Boxenring"), 18.6), RaceMode::laps, 20,
              TimingSource::simulation, entries, start);
    // A staged race leaves before start() and has neither laps nor penalties.
    if (state == State::staging)
        return race;
    race.start(start);
    for (RaceEntry& entry : race.entries) {
        std::int64_t elapsed = 0;
        // Channel 6 is one lap behind. A seventh lap at its pace would end at 40,164 ms, after the
        // pause at 40 s; the latest lap of the others ends at 39,506 ms.
        const int laps = entry.channel == 6 ? 6 : 7;
        for (int lap = 1; lap <= laps; ++lap) {
            // The lap time depends on channel and lap alone, which keeps the pictures repeatable.
            // Channel 1, lap 1: 5100 + 83 + 48 = 5231 ms. In lap 7 the last part wraps, 270 % 260
            // = 10, and gives 5193 ms, so the times vary without drifting upwards.
            const std::int64_t millis =
                5100 + entry.channel * 83 + (std::int64_t {lap} * 37 + entry.channel * 11) % 260;
            elapsed += millis;
            // The last argument is false for lap 3 of channel 4, the annulled one. Its time still
            // goes into the elapsed sum, so the later laps keep their place in time.
            entry.laps.append(Lap(elapsed, millis, start + std::chrono::milliseconds(elapsed), entry.carID,
                                  entry.carName, std::nullopt, std::nullopt, std::nullopt,
                                  !(entry.channel == 4 && lap == 3)));
        }
        if (entry.channel == 4)
            entry.penaltyMillis = 5000;
    }
    if (state == State::paused) {
        race.pause(start + 40s);
        race.incidents.append(RaceIncident(newId(), race.entries.at(1).id, start + 38s,
                                           QStringLiteral("Auto von der Bahn"), true, std::nullopt));
        // Appended last and with a name, because the line about the alarm looks at the last
        // incident of a paused race.
        race.incidents.append(RaceIncident(newId(), std::nullopt, start + 40s, QStringLiteral("Chaos ausgelöst"), false,
                                           QStringLiteral("Greta")));
    }
    // Ends after the last lap but well short of the 20 laps, so the race is finished early.
    if (state == State::finished)
        race.finish(start + 45s, false);
    return race;
}

} // namespace

class HostScreenViewTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the pictures, so that numbers and times formatted with the default locale
    // look the same on any machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void pictures_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("width");
        for (const auto& [name, state] : {std::pair {"empty", State::empty}, std::pair {"staging", State::staging},
                                          std::pair {"running", State::running}, std::pair {"paused", State::paused},
                                          std::pair {"finished", State::finished}}) {
            // The row name also becomes the file name, for example host-paused-compact.png, so
            // renaming a row needs a renamed reference picture. The page is 44 narrower than the
            // window: 516 here and 1196 below, on either side of the switch at 700.
            QTest::newRow(qPrintable(QStringLiteral("%1-compact").arg(QLatin1String(name))))
                << static_cast<int>(state) << 560;
            QTest::newRow(qPrintable(QStringLiteral("%1-projection").arg(QLatin1String(name))))
                << static_cast<int>(state) << 1240;
        }
    }
    void pictures()
    {
        QFETCH(int, state);
        QFETCH(int, width);
        RaceStoreRig rig;
        CloudRig cloudRig; // signed out: the page asks the service nothing
        rig.store->selectAccount(testAccount);
        if (static_cast<State>(state) != State::empty)
            QVERIFY(rig.internals().setRace(raceIn(static_cast<State>(state), rig.internals().raceTime())));
        // Moves past the pause at 40 s and the finish at 45 s, so no moment in the race lies in
        // the future.
        rig.clock->advance(47s);

        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(view.engine());
        component.setData("import QtQuick\n"
                          "import Korvelin.Theme\n"
                          "import Korvelin.HostScreen\n"
                          "Rectangle {\n"
                          "    id: frame\n"
                          "    required property RaceStore store\n"
                          "    required property Cloud cloud\n"
                          "    color: Theme.canvas\n"
                          "    palette.windowText: Theme.canvasText\n"
                          "    HostScreen { x: 22; y: 24; width: frame.width - 44; store: frame.store; cloud: "
                          "frame.cloud }\n"
                          "}\n",
                          QUrl(QStringLiteral("qrc:/host-screen-picture.qml")));
        // A missing module or a typing error in the inline QML shows up here, with the engine's
        // message.
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // Store and cloud are required properties, so they must be given during creation; setting
        // them afterwards would be too late.
        QObject* root = component.createWithInitialProperties(
            {{QStringLiteral("store"), QVariant::fromValue(rig.store.get())},
             {QStringLiteral("cloud"), QVariant::fromValue(cloudRig.cloud.get())}},
            view.engine()->rootContext());
        QVERIFY2(root, qPrintable(component.errorString()));
        // Set before the window is shown. The singleton belongs to this engine, so each row has to
        // set it again.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        // The root follows the window, so the width from the table reaches the page.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setContent(QUrl(), &component, root);
        auto* host = root->findChild<HostScreenModel*>();
        QVERIFY(host);
        if (static_cast<State>(state) == State::paused) {
            host->setIncidentsExpanded(true);
            // The ids are created anew in raceIn, so the id is read back from the store. Index 3
            // is Ida, who has the penalty and the annulled lap.
            host->toggleSelection(rig.store->library().current->entries.at(3).id);
        }
        // The open incidents make the page longer, so the paused state gets a taller window.
        const int height = static_cast<State>(state) == State::paused ? 1500 : 1000;
        view.resize(width, height);
        view.show();
        // A window that is not exposed is not rendered, so the picture has to wait for this.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("host-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(HostScreenViewTest)
#include "tst_host_screen_view.moc"
