// The home page: its view model on a signed-in client and race store on fakes (the new
// account, the button per phase, the personal best with its reset, the last race from a
// participation or the local archive, the last car, the plan drawn, the refresh on entry,
// the layout rules) and pictures of the page empty and filled, wide and narrow.
#include "services/cloud/cloud_garage.h"
#include "services/cloud/cloud_results.h"
#include "tests/support/build_paths.h"
#include "tests/support/cloud_store_rig.h"
#include "tests/support/fake_tasks.h"
#include "tests/support/race_store_test_access.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/home_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// Checks HomeModel on the signed-in client and race store of CloudStoreRig, with HTTP answers
// prepared by the tests. The Home fixture feeds the model from two sides: records and
// participation prepare a service answer and load it through the cloud, while archive and direct
// store calls change local state. The tests then compare the texts the model derives and count its
// signals. An answer has to be prepared before the call that fetches it. The last test lets the
// QML page create its own model and load by itself, then clicks its buttons.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// One track id and one car id are shared by the helpers and the tests. The track id is also the
// key of the records map and the last part of the DELETE path, so all uses must be the same text.
const QString trackId = QStringLiteral("5A0B7C1E-36B4-4D2B-9F43-6C1C0D2A4E11");
const QString carId = QStringLiteral("1D6E3A52-8C44-4B0E-9F21-7A5B6C4D3E2F");
const QString recordsPath = QStringLiteral("/v1/me/track-records");
const QString participationPath = QStringLiteral("/v1/participation");

// Member order matters: the rig comes first and the references below point into it, and the model
// is destroyed before the store and cloud it was given. The tester is last because it needs the
// model's list, which it watches for inconsistent row signals.
struct Home {
    CloudStoreRig services;
    Cloud& cloud = services.cloud;
    RaceStore& store = services.store;
    FakeHttpTransport& transport = services.transport;
    HomeModel model;
    QAbstractItemModelTester tester {model.latestRows(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    Home()
    {
        model.setStore(&store);
        model.setCloud(&cloud);
    }

    // Prepares the answer first and then carries the refresh to its end, so a caller can read the
    // model directly afterwards.
    void records(const TrackRecordsAnswer& answer)
    {
        transport.answerJson("GET", recordsPath, answer.toJson());
        finished(cloud.results().refreshTrackRecords());
    }
    void participation(const QList<Participation>& list)
    {
        Json array = Json::array();
        for (const Participation& item : list) {
            Json json = item.toJson();
            json["channel"] = 1;
            array.push_back(json);
        }
        transport.answerJson("GET", participationPath, array);
        finished(cloud.results().loadParticipation());
        // A load that leaves a message in the cloud fails here, close to its cause. The macro
        // returns from this helper only, so the calling test still runs on.
        QCOMPARE(cloud.message(), QString());
    }
    void archive(const Race& race) { QVERIFY(store.importResult(race)); }

    QStringList rows() const
    {
        QStringList lines;
        const HomeResultList& list = *const_cast<HomeModel&>(model).latestRows();
        for (int row = 0; row < list.rowCount(); ++row) {
            const QModelIndex index = list.index(row);
            // Gives one line per row, such as "4. Du 5,400 s *", where the position text brings
            // its own full stop and the star marks the personal row.
            lines.append(
                list.data(index, HomeResultList::PositionRole).toString() + QLatin1Char(' ')
                + list.data(index, HomeResultList::NameRole).toString() + QLatin1Char(' ')
                + list.data(index, HomeResultList::TimeRole).toString()
                + (list.data(index, HomeResultList::PersonalRole).toBool() ? QStringLiteral(" *") : QString()));
        }
        return lines;
    }
};

// The id is the same with and without a plan, so the model sees one track whose plan may come from
// the service answer or from the library.
Track lastTrack(std::optional<TrackPlan> plan = std::nullopt)
{
    return Track(QStringLiteral("Boxenring"), 18.6, trackId, std::move(plan));
}

TrackPlan straightPlan(int pieces)
{
    TrackPlan plan;
    for (int piece = 0; piece < pieces; ++piece)
        plan.pieces.append(TrackPiece(TrackPieceKind::straight));
    return plan;
}

// The position is taken as given and not counted from the list, so gaps are possible, as in 1, 2
// and 4.
ParticipationRanking ranking(std::int64_t position, const QString& name, std::int64_t millis)
{
    ParticipationRanking line;
    line.position = position;
    line.name = name;
    line.millis = millis;
    return line;
}

Participation participationNamed(const QString& name, std::optional<QList<ParticipationRanking>> leaders,
                                 std::optional<ParticipationRanking> personal = std::nullopt)
{
    Participation item;
    // A new id for each call keeps two participations apart even when their contents agree; the
    // car id stays fixed so that a garage vehicle can be matched to it.
    item.id = newId().toUpper();
    item.name = name;
    item.car = Car(QStringLiteral("Porsche 911 RSR"), QStringLiteral("30950"), QStringLiteral("1:32"), carId);
    item.leaders = std::move(leaders);
    item.personalResult = std::move(personal);
    return item;
}

// A finished race with one valid lap time per entry (none for 0) created at the instant.
Race finishedRace(const QString& name, const QList<std::pair<QString, std::int64_t>>& drivers, Instant created)
{
    QList<RaceEntry> entries;
    for (const auto& [driver, millis] : drivers) {
        // The first argument runs from 1 to 6 and then starts again: entry one gets 0 % 6 + 1 = 1,
        // entry six gets 6 and entry seven gets 1.
        RaceEntry entry(entries.size() % 6 + 1, Driver(newId(), driver, 0));
        if (millis > 0)
            entry.laps.append(Lap(millis, millis, std::nullopt));
        entries.append(entry);
    }
    Race race = Race::fromJson(newRace().toJson());
    race.name = name;
    race.entries = entries;
    race.created = created;
    race.phase = RacePhase::finished;
    return race;
}

// Whole seconds after one fixed base, so at(20) is ten seconds later than at(10) and two calls
// with the same number give equal instants, which the tie between archived races relies on.
Instant at(int seconds)
{
    return Instant(std::chrono::seconds(800'000'000 + seconds));
}

} // namespace

class HomeTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots. The expected times are written with a decimal comma, as in
    // 5,432 s, so the default locale must not depend on the machine.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void aNewAccount()
    {
        Home home;
        QVERIFY(home.model.signedIn());
        QCOMPARE(home.model.alias(), QStringLiteral("Ada"));
        QCOMPARE(home.model.hostLabel(), QStringLiteral("Rennen hosten"));
        QVERIFY(!home.model.plan());
        QCOMPARE(home.model.bestCaption(), QStringLiteral("Ohne Streckenprofil · letztes Rennen"));
        QCOMPARE(home.model.bestValue(), QStringLiteral("—"));
        QCOMPARE(home.model.bestNote(), QStringLiteral("Noch keine gültige Runde"));
        QVERIFY(!home.model.canResetBest());
        QCOMPARE(home.model.latestHeading(), QStringLiteral("Noch kein Rennen"));
        QCOMPARE(home.model.latestNote(), QString());
        QCOMPARE(home.model.latestRows()->rowCount(), 0);
        QVERIFY(!home.model.hasCar());
        QCOMPARE(home.model.carText(), QStringLiteral("Noch kein Fahrzeug"));
    }

    void theAliasOnlyWhileSignedIn()
    {
        HomeModel model;
        QVERIFY(!model.signedIn());
        QCOMPARE(model.alias(), QString());
        QCOMPARE(model.hostLabel(), QStringLiteral("Rennen hosten"));
    }

    void theHostButtonPerPhase_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("label");
        QTest::newRow("staging") << int(RacePhase::staging) << QStringLiteral("Zum Rennen");
        QTest::newRow("running") << int(RacePhase::running) << QStringLiteral("Zum Rennen");
        QTest::newRow("paused") << int(RacePhase::paused) << QStringLiteral("Zum Rennen");
        QTest::newRow("finishing") << int(RacePhase::finishing) << QStringLiteral("Zum Rennen");
        QTest::newRow("finished") << int(RacePhase::finished) << QStringLiteral("Rennen hosten");
        QTest::newRow("cancelled") << int(RacePhase::cancelled) << QStringLiteral("Rennen hosten");
    }
    void theHostButtonPerPhase()
    {
        QFETCH(int, phase);
        QFETCH(QString, label);
        Home home;
        QSignalSpy changed(&home.model, &HomeModel::hostLabelChanged);
        Race race = newRace();
        race.phase = static_cast<RacePhase>(phase);
        QVERIFY(RaceStoreTestAccess(home.store).setRace(std::move(race)));
        QCOMPARE(home.model.hostLabel(), label);
        // The label starts as "Rennen hosten", so a race still under way changes it once, while a
        // finished or cancelled one leaves the text as it was and must not signal.
        QCOMPARE(changed.size(), label == QStringLiteral("Zum Rennen") ? 1 : 0);
    }

    void thePersonalBest_data()
    {
        QTest::addColumn<bool>("withTrack");
        QTest::addColumn<bool>("withRecord");
        QTest::addColumn<QString>("carName");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("note");
        const QString noTrack = QStringLiteral("Ohne Streckenprofil · letztes Rennen");
        QTest::newRow("track with record")
            << true << true << QStringLiteral("Porsche 911 RSR") << QStringLiteral("Boxenring")
            << QStringLiteral("5,432 s") << QStringLiteral("Porsche 911 RSR");
        QTest::newRow("track without record") << true << false << QString() << QStringLiteral("Boxenring")
                                              << QStringLiteral("—") << QStringLiteral("Noch keine gültige Runde");
        QTest::newRow("last race, no car") << false << true << QString() << noTrack << QStringLiteral("5,432 s")
                                           << QStringLiteral("Fahrzeug unbekannt");
    }
    void thePersonalBest()
    {
        QFETCH(bool, withTrack);
        QFETCH(bool, withRecord);
        QFETCH(QString, carName);
        QFETCH(QString, caption);
        QFETCH(QString, value);
        QFETCH(QString, note);
        Home home;
        TrackRecordsAnswer answer;
        PersonalTrackRecord record;
        record.millis = 5432;
        record.carName = carName;
        if (withTrack)
            answer.lastTrack = lastTrack();
        // A record belongs to a track by its id in the map; without a track the same record
        // travels as the best of the last race.
        if (withRecord && withTrack)
            answer.records.insert(trackId, record);
        if (withRecord && !withTrack)
            answer.lastRaceBest = record;
        QSignalSpy changed(&home.model, &HomeModel::bestChanged);
        home.records(answer);
        // Caption, value and note come from one answer and are announced with one signal; the same
        // answer again, further down, adds none.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(home.model.bestCaption(), caption);
        QCOMPARE(home.model.bestValue(), value);
        QCOMPARE(home.model.bestNote(), note);
        QCOMPARE(home.model.canResetBest(), withRecord);
        QCOMPARE(home.model.resetMessage(),
                 withTrack ? QStringLiteral("Erst eine neu gefahrene gültige Runde auf „Boxenring“ zählt wieder als "
                                            "Bestzeit.")
                           : QStringLiteral("Erst eine neu gefahrene gültige Runde ohne hinterlegte Strecke zählt "
                                            "wieder."));
        // Nothing else on the page moved.
        home.records(answer);
        QCOMPARE(changed.size(), 1);
    }

    // The reset deletes the record of the track the card shows, or of the last race.
    void theResetTakesTheTrackShown_data()
    {
        QTest::addColumn<bool>("withTrack");
        QTest::newRow("track") << true;
        QTest::newRow("last race") << false;
    }
    void theResetTakesTheTrackShown()
    {
        QFETCH(bool, withTrack);
        Home home;
        TrackRecordsAnswer answer;
        PersonalTrackRecord record;
        record.millis = 5432;
        if (withTrack) {
            answer.lastTrack = lastTrack();
            answer.records.insert(trackId, record);
        } else {
            answer.lastRaceBest = record;
        }
        home.records(answer);
        QVERIFY(home.model.canResetBest());
        // The last race has no track id to name, so its record is addressed as "unregistered".
        const QString path = recordsPath + u'/' + (withTrack ? trackId : QStringLiteral("unregistered"));
        home.model.resetBest();
        QCOMPARE(home.transport.callsTo("DELETE", path).size(), 1);
        // The record goes at once; the refresh that follows brings the service's state.
        answer.records.clear();
        answer.lastRaceBest.reset();
        // The new GET answer must be in place before the DELETE is finished. Finishing it sets off
        // a refresh, and with the old answer still prepared that refresh would bring the deleted
        // record back.
        home.transport.answerJson("GET", recordsPath, answer.toJson());
        home.transport.callsTo("DELETE", path).constFirst()->finishJson(Json::object());
        QTRY_VERIFY(!home.model.canResetBest());
        QCOMPARE(home.model.bestValue(), QStringLiteral("—"));
    }

    void aFailedResetKeepsTheRecord()
    {
        Home home;
        TrackRecordsAnswer answer;
        answer.lastTrack = lastTrack();
        PersonalTrackRecord record;
        record.millis = 5432;
        answer.records.insert(trackId, record);
        home.records(answer);
        home.model.resetBest();
        home.transport.callsTo("DELETE", recordsPath + u'/' + trackId).constFirst()->finish(500, "");
        // Waits until the failure has been handled, so that the check below sees the final state
        // and not one in between.
        QTRY_VERIFY(home.store.alertText().startsWith(QStringLiteral("Bestzeit konnte nicht zurückgesetzt werden. ")));
        QVERIFY(home.model.canResetBest());
    }

    void theLastRace_data()
    {
        QTest::addColumn<bool>("withLeaders");
        QTest::addColumn<bool>("withPersonal");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("rows");
        // The personal result keeps its own position, 4, and is shown as "Du" with the mark, not
        // by the name ada it arrives with.
        QTest::newRow("leaders and personal")
            << true << true << QString()
            << QStringList {QStringLiteral("1. Mara 5,100 s"), QStringLiteral("2. Leo 5,200 s"),
                            QStringLiteral("4. Du 5,400 s *")};
        QTest::newRow("leaders only") << true << false << QString()
                                      << QStringList {QStringLiteral("1. Mara 5,100 s"),
                                                      QStringLiteral("2. Leo 5,200 s")};
        QTest::newRow("no leaders") << false << true << QStringLiteral("Keine gültige Rundenzeit") << QStringList();
    }
    // A participation wins over a newer race of the local archive.
    void theLastRace()
    {
        QFETCH(bool, withLeaders);
        QFETCH(bool, withPersonal);
        QFETCH(QString, note);
        QFETCH(QStringList, rows);
        Home home;
        // Archived first and checked, so that the later heading proves a replacement and not
        // merely a first value.
        home.archive(finishedRace(QStringLiteral("Lokal"), {{QStringLiteral("Eva"), 4000}}, at(50)));
        QCOMPARE(home.model.latestHeading(), QStringLiteral("Lokal"));
        std::optional<QList<ParticipationRanking>> leaders;
        if (withLeaders)
            leaders = QList {ranking(1, QStringLiteral("Mara"), 5100), ranking(2, QStringLiteral("Leo"), 5200)};
        std::optional<ParticipationRanking> personal;
        if (withPersonal)
            personal = ranking(4, QStringLiteral("ada"), 5400);
        QSignalSpy changed(&home.model, &HomeModel::latestChanged);
        // The first participation in the list is the one shown. The second has another name, so
        // picking it would give a different heading.
        home.participation({participationNamed(QStringLiteral("Clubabend"), leaders, personal),
                            participationNamed(QStringLiteral("Älter"), std::nullopt)});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(home.model.latestHeading(), QStringLiteral("Clubabend"));
        QCOMPARE(home.model.latestNote(), note);
        QCOMPARE(home.rows(), rows);
        QVERIFY(home.model.hasCar());
        QCOMPARE(home.model.carText(), QStringLiteral("Porsche 911 RSR"));
    }

    void theTopOfTheLocalRace_data()
    {
        QTest::addColumn<QList<std::pair<QString, std::int64_t>>>("drivers");
        QTest::addColumn<QStringList>("rows");
        using Drivers = QList<std::pair<QString, std::int64_t>>;
        // Sorted by time this gives Cem at 4900, then Ada and Zoe at 5000 in order of name, then
        // Dan at 6000. Ben has no lap and drops out, and the list ends after three, so Dan is cut.
        // Equal times still get separate positions, 2 and 3.
        QTest::newRow("equal laps by name, no lap left out")
            << Drivers {{QStringLiteral("Zoe"), 5000},
                        {QStringLiteral("Ben"), 0},
                        {QStringLiteral("Ada"), 5000},
                        {QStringLiteral("Cem"), 4900},
                        {QStringLiteral("Dan"), 6000}}
            << QStringList {QStringLiteral("1. Cem 4,900 s"), QStringLiteral("2. Ada 5,000 s"),
                            QStringLiteral("3. Zoe 5,000 s")};
        // Z has a lower character code than e, so Zoe comes first; a comparison by locale would
        // put eva first.
        QTest::newRow("character codes: upper case first")
            << Drivers {{QStringLiteral("eva"), 5000}, {QStringLiteral("Zoe"), 5000}}
            << QStringList {QStringLiteral("1. Zoe 5,000 s"), QStringLiteral("2. eva 5,000 s")};
        QTest::newRow("one entry") << Drivers {{QStringLiteral("Mara"), 5100}}
                                   << QStringList {QStringLiteral("1. Mara 5,100 s")};
    }
    void theTopOfTheLocalRace()
    {
        using Drivers = QList<std::pair<QString, std::int64_t>>;
        // The alias is needed here, because the comma inside the pair type would otherwise be read
        // as a separator of macro arguments.
        QFETCH(Drivers, drivers);
        QFETCH(QStringList, rows);
        Home home;
        home.archive(finishedRace(QStringLiteral("Lokal"), drivers, at(10)));
        QCOMPARE(home.model.latestHeading(), QStringLiteral("Lokal"));
        QCOMPARE(home.model.latestNote(), QString());
        QCOMPARE(home.rows(), rows);
        // The car card follows only a participation.
        QVERIFY(!home.model.hasCar());
    }

    // Departed entries count; among equal creation dates the first in archive order wins,
    // a strictly later one replaces it; hidden races do not count.
    void theLatestLocalRace()
    {
        Home home;
        Race departed = finishedRace(QStringLiteral("Erstes"), {{QStringLiteral("Mara"), 5100}}, at(10));
        // The optional list has to be given a value before its first entry can take a lap. Leo's
        // 5000 beats Mara's 5100, so a departed driver leads the rows.
        departed.departedEntries = QList {RaceEntry(2, Driver(newId(), QStringLiteral("Leo"), 1))};
        departed.departedEntries->first().laps.append(Lap(5000, 5000, std::nullopt));
        home.archive(departed);
        home.archive(finishedRace(QStringLiteral("Gleichzeitig"), {{QStringLiteral("Eva"), 5000}}, at(10)));
        // Both races have the same creation time, so the archive's own order decides; the test
        // reads it instead of assuming it, and checks the rows where the first race came out on
        // top.
        const QString heading = home.store.library().visibleArchive().constFirst().name;
        QCOMPARE(home.model.latestHeading(), heading);
        if (heading == QStringLiteral("Erstes")) {
            QCOMPARE(home.rows(), (QStringList {QStringLiteral("1. Leo 5,000 s"), QStringLiteral("2. Mara 5,100 s")}));
        }
        const Race later = finishedRace(QStringLiteral("Später"), {{QStringLiteral("Eva"), 5000}}, at(20));
        home.archive(later);
        QCOMPARE(home.model.latestHeading(), QStringLiteral("Später"));
        home.store.applyHistoryExclusions({later.id});
        QCOMPARE(home.model.latestHeading(), heading);
    }

    void theCarPhotoComesFromTheGarage()
    {
        Home home;
        GarageVehicle vehicle;
        vehicle.car = Car(QStringLiteral("Porsche 911 RSR"), QStringLiteral("30950"), QStringLiteral("1:32"), carId,
                          QByteArray("jpeg"));
        // The copy differs from the wanted vehicle in id and photo alone and is listed first in
        // the answer, so a match by name or by position would bring back the other photo.
        GarageVehicle other = vehicle;
        other.car.id = QStringLiteral("9B2D44F0-73A5-4C4E-8E0B-2A1F3C5D6E7F");
        other.car.photo = QByteArray("other");
        home.transport.answerJson("GET", QStringLiteral("/v1/garage"), Json::array({other.toJson(), vehicle.toJson()}));
        finished(home.cloud.garage().loadGarage());
        // With a garage but no participation there is no car to look up, hence no photo.
        QCOMPARE(home.model.carPhoto(), QByteArray());
        QSignalSpy changed(&home.model, &HomeModel::carChanged);
        home.participation({participationNamed(QStringLiteral("Clubabend"), std::nullopt)});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(home.model.carPhoto(), QByteArray("jpeg"));
    }

    // The last track's plan, else the library's plan of that track, else the default
    // circuit; the same plan again keeps its object.
    void thePlanDrawn()
    {
        Home home;
        QSignalSpy changed(&home.model, &HomeModel::planChanged);
        TrackRecordsAnswer answer;
        answer.lastTrack = lastTrack();
        home.records(answer);
        // The answer names a track, but neither it nor the library has a plan. The plan was null
        // before too, so no signal is due.
        QVERIFY(!home.model.plan());
        QCOMPARE(changed.size(), 0);

        // Same track id as in the answer, so this library plan is found for the last track without
        // another load from the service.
        home.store.addTrack(lastTrack(straightPlan(2)));
        QVERIFY(home.model.plan());
        QCOMPARE(home.model.plan()->pieces.size(), 2);
        QCOMPARE(changed.size(), 1);

        // Holding the shared plan keeps its object alive, so equality afterwards means the same
        // object and not a new one at a reused address.
        const SharedTrackPlan kept = home.model.plan();
        home.records(answer);
        QCOMPARE(home.model.plan(), kept);
        QCOMPARE(changed.size(), 1);

        // Now the answer brings a plan of three pieces while the library still has two; the three
        // show that the answer's plan goes first.
        answer.lastTrack = lastTrack(straightPlan(3));
        home.records(answer);
        QCOMPARE(home.model.plan()->pieces.size(), 3);
        QCOMPARE(changed.size(), 2);
    }

    // Each entry asks for the history, the track records and the garage at once.
    void theRefreshOnEntry()
    {
        Home home;
        home.model.refresh();
        QCOMPARE(home.transport.callsTo("GET", QStringLiteral("/v1/me/history")).size(), 1);
        QCOMPARE(home.transport.callsTo("GET", recordsPath).size(), 1);
        QCOMPARE(home.transport.callsTo("GET", QStringLiteral("/v1/garage")).size(), 1);
        // Every answer fails, also those of the calls a failure leads to, so no
        // request is left waiting when the test ends. By index: answering adds calls.
        for (int index = 0; index < home.transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
            home.transport.calls().at(index)->finish(500, "");
    }

    void theLayoutRules_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<bool>("row");
        QTest::addColumn<double>("share");
        QTest::addColumn<double>("opacity");
        // 740 already puts the cards in a row, and 600 still has the narrow plan, with a share of
        // 0.88 and fainter at 0.55. The half steps show that widths between whole pixels follow
        // the same limits: 739.5 has no row yet, and 600.5 already has the larger layout's 0.62
        // and full opacity.
        QTest::newRow("740") << 740.0 << true << 0.62 << 1.0;
        QTest::newRow("739.5") << 739.5 << false << 0.62 << 1.0;
        QTest::newRow("600.5") << 600.5 << false << 0.62 << 1.0;
        QTest::newRow("600") << 600.0 << false << 0.88 << 0.55;
    }
    void theLayoutRules()
    {
        QFETCH(double, width);
        QFETCH(bool, row);
        QFETCH(double, share);
        QFETCH(double, opacity);
        QCOMPARE(HomeModel::cardsInRow(width), row);
        QCOMPARE(HomeModel::planWidthShare(width), share);
        QCOMPARE(HomeModel::planOpacity(width), opacity);
    }

    void pictures_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("filled");
        QTest::newRow("empty-wide") << QSize(900, 700) << false;
        QTest::newRow("filled-wide") << QSize(900, 700) << true;
        QTest::newRow("filled-narrow") << QSize(480, 1100) << true;
    }
    void pictures()
    {
        QFETCH(QSize, size);
        QFETCH(bool, filled);
        Home home;
        // The page loads by itself once it is created, so the answers are prepared before the
        // component exists; the empty picture gets valid empty answers and not errors.
        home.transport.answerJson("GET", QStringLiteral("/v1/me/history"), Json {{"races", Json::array()}});
        home.transport.answerJson("GET", QStringLiteral("/v1/results"), Json::array());
        home.transport.answerJson("GET", QStringLiteral("/v1/garage"), Json::array());
        TrackRecordsAnswer answer;
        Json participation = Json::array();
        if (filled) {
            TrackPlan plan = straightPlan(3);
            plan.pieces.prepend(TrackPiece(TrackPieceKind::controlUnit));
            answer.lastTrack = lastTrack(plan);
            PersonalTrackRecord record;
            record.millis = 5432;
            record.carName = QStringLiteral("Porsche 911 RSR");
            answer.records.insert(trackId, record);
            Json json = participationNamed(
                            QStringLiteral("Clubabend"),
                            QList {ranking(1, QStringLiteral("Mara"), 5100), ranking(2, QStringLiteral("Leo"), 5200)},
                            ranking(4, QStringLiteral("ada"), 5400))
                            .toJson();
            json["channel"] = 1;
            participation.push_back(json);
            Race race = newRace();
            race.phase = RacePhase::running;
            QVERIFY(RaceStoreTestAccess(home.store).setRace(std::move(race)));
        }
        home.transport.answerJson("GET", recordsPath, answer.toJson());
        home.transport.answerJson("GET", participationPath, participation);

        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(view.engine());
        // HomePage is wrapped in a rectangle with the theme's background and margins. Its width
        // follows the window: 900 gives 900 - 44 = 856, above the limit of 740 for cards in a row,
        // and 480 gives 436, below 600, where the narrow plan rules apply.
        component.setData(
            "import QtQuick\n"
            "import Korvelin.Theme\n"
            "import Korvelin.HostScreen\n"
            "Rectangle {\n"
            "    id: frame\n"
            "    required property RaceStore store\n"
            "    required property Cloud cloud\n"
            "    color: Theme.canvas\n"
            "    palette.windowText: Theme.canvasText\n"
            "    HomePage { x: 22; y: 24; width: frame.width - 44; store: frame.store; cloud: frame.cloud }\n"
            "}\n",
            QUrl(QStringLiteral("qrc:/home-picture.qml")));
        // Both properties are required in the QML above, so they must be passed at creation;
        // setting them afterwards would be too late.
        QObject* root =
            component.createWithInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&home.store)},
                                                   {QStringLiteral("cloud"), QVariant::fromValue(&home.cloud)}},
                                                  view.engine()->rootContext());
        QVERIFY2(root, qPrintable(component.errorString()));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.setContent(QUrl(), &component, root);
        view.resize(size);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The page has its own model, separate from home.model, and the test finds it by type.
        auto* model = root->findChild<HomeModel*>();
        QVERIFY(model);
        // The answers may arrive after the page is shown, so both values are waited for before the
        // picture is taken.
        QTRY_COMPARE(model->latestHeading(), filled ? QStringLiteral("Clubabend") : QStringLiteral("Noch kein Rennen"));
        QTRY_COMPARE(model->canResetBest(), filled);
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("home-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));

        // The buttons report to whoever shows the page (the shell selects the route).
        QObject* page = model->parent();
        QVERIFY(page);
        // The page is known here only as a QObject, so its signals are named by their text
        // signature and its buttons by object name.
        for (const auto& [name, signal] :
             {std::pair {"hostButton", SIGNAL(host())}, std::pair {"joinButton", SIGNAL(join())}}) {
            QSignalSpy reported(page, signal);
            const auto* button = page->findChild<QQuickItem*>(QString::fromLatin1(name));
            QVERIFY(button);
            QTest::mouseClick(&view, Qt::LeftButton, {},
                              button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
            QTRY_COMPARE(reported.size(), 1);
        }
    }
};

// The class is declared in this source file, so the generated moc code is included after it.
QTEST_MAIN(HomeTest)
#include "tst_home.moc"
