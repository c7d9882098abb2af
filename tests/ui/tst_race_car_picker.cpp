// The race car picker on the fake cloud rig: the seat's cars as rows with the car in
// use marked, the empty list of a failed load, the retry after a loader that threw,
// the change with its true or false answer, one change at a time, answers for a closed
// sheet dropped, and the sheet's pictures.
#include "services/cloud/cloud_error.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/race_car_picker_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// The QML module is linked in as a static plugin, and nothing else in this file refers to it by
// symbol. Without this import its registration can be missing from the binary, and pictures()
// could not load RaceCarPicker.qml.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

const QByteArray serverError = R"({"error":"server_error"})";
// Requests are expected with the id in this upper case form, while roomJson() answers with it in
// lower case. A taken change is therefore tested with an id that differs in case.
const QString raceId = QStringLiteral("0B5E7A52-6F3B-4B8B-9F1E-3C2D8A7E4F10");
const QString entryId = QStringLiteral("5D2C9E11-8A4F-4E0B-B7C3-1F6A2D9E8B44");
// The car ids contain letters on purpose: carB.toLower() must give a different string for the test
// of ids in either case to mean anything.
const QString carA = QStringLiteral("A1A1A1A1-0000-4000-8000-000000000001");
const QString carB = QStringLiteral("B2B2B2B2-0000-4000-8000-000000000002");
const QString carC = QStringLiteral("C3C3C3C3-0000-4000-8000-000000000003");

QString carsPath()
{
    return QStringLiteral("/v1/rooms/%1/cars").arg(raceId);
}

// One letter apart from carsPath(): the plural lists the cars, the singular changes the car. Both
// are POST, so the path alone tells a load from a change when calls are counted or answered.
QString changePath()
{
    return QStringLiteral("/v1/rooms/%1/car").arg(raceId);
}

// A small JPEG in two colours, as a car photo arrives from the service.
QByteArray photoBytes()
{
    // Red all over, then a dark band over the lower 40 of the 100 rows. The drawing has no varying
    // input, because the load test compares the model's photo with the bytes of a second call.
    QImage image(160, 100, QImage::Format_RGB32);
    image.fill(QColor(0xC8, 0x30, 0x2A));
    QPainter painter(&image);
    painter.fillRect(0, 60, 160, 40, QColor(0x20, 0x24, 0x2C));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// The order matters, since the flags() expectations name the rows by position. The three cars
// cover a subtitle with scale and article, one with the article alone and an empty one, and only
// the first has a photo.
QList<Car> seatCars()
{
    return {
        Car(QStringLiteral("Porsche 911 GT3 RSR"), QStringLiteral("30912"), QStringLiteral("1:32"), carA, photoBytes()),
        Car(QStringLiteral("Ferrari 488 GTE"), QStringLiteral("20030"), QString(), carB),
        Car(QStringLiteral("Eigenbau"), QString(), QString(), carC),
    };
}

Json carsJson(const QList<Car>& cars)
{
    // Starts as an array so that an empty list is sent as [], a valid answer without cars, which
    // the "empty" picture relies on.
    Json list = Json::array();
    for (const Car& car : cars)
        list.push_back(car.toJson());
    return list;
}

// The least a change is answered with here to count as taken; an answer of [] with the same status
// 200 counts as refused.
Json roomJson()
{
    return Json {
        {"id", raceId.toLower().toStdString()}, {"invitation", "T0KEN"}, {"locked", false}, {"seats", Json::array()}};
}

// Reads one role from top to bottom, so a single comparison checks the row count, the order and
// the values together. A row without a value for the role adds an invalid QVariant instead of
// being skipped.
QVariantList column(const QAbstractItemModel& model, int role)
{
    QVariantList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role));
    return values;
}

QVariantList flags(std::initializer_list<bool> values)
{
    QVariantList list;
    for (const bool value : values)
        list.append(value);
    return list;
}

// A signed-in rig with a model set up for one seat, but not yet loading. The member order carries
// the lifetimes: the tester goes first, then the model it watches, then the rig whose client the
// model points to. The destructor body runs before any of them is gone, so failing the open calls
// still finds a live model.
struct Picker {
    CloudRig rig;
    RaceCarPickerModel model;
    QAbstractItemModelTester tester {model.cars(), QAbstractItemModelTester::FailureReportingMode::QtTest};

    explicit Picker(const QString& selected = carA)
    {
        rig.signIn();
        model.setCloud(rig.cloud.get());
        model.setRaceId(raceId);
        model.setEntryId(entryId);
        model.setDriverName(QStringLiteral("Mara"));
        model.setSelectedCarId(selected);
    }
    // Loaded with the seat's cars through the canned answer.
    void loaded()
    {
        // The canned answer has to be in place before componentComplete(), which sends the
        // request. It is delivered within that call, so the rows can be counted straight away
        // without running the event loop.
        rig.transport.answerJson("POST", carsPath(), carsJson(seatCars()));
        model.componentComplete();
        QCOMPARE(model.cars()->rowCount(), 3);
    }
    // Counts only the change requests; the load that came before goes to another path and does not
    // add to the number.
    qsizetype changes() const { return rig.transport.callsTo("POST", changePath()).size(); }

    Picker(const Picker&) = delete;
    Picker& operator=(const Picker&) = delete;
    // A call still open when a test ends fails, so no request is left waiting on it.
    // By index: a failure can lead to further calls.
    ~Picker()
    {
        for (int index = 0; index < rig.transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
            rig.transport.calls().at(index)->failTransport();
    }
};

} // namespace

class RaceCarPickerTest : public QObject {
    Q_OBJECT
private slots:
    void subtitle_data()
    {
        QTest::addColumn<QString>("scale");
        QTest::addColumn<QString>("article");
        QTest::addColumn<QString>("subtitle");
        QTest::newRow("none") << QString() << QString() << QString();
        QTest::newRow("only the article") << QString() << QStringLiteral("20030") << QStringLiteral("20030");
        QTest::newRow("only the scale") << QStringLiteral("1:24") << QString() << QStringLiteral("1:24");
        QTest::newRow("both") << QStringLiteral("1:32") << QStringLiteral("30912") << QStringLiteral("1:32 · 30912");
    }
    void subtitle()
    {
        QFETCH(QString, scale);
        QFETCH(QString, article);
        QFETCH(QString, subtitle);
        // Car takes the article before the scale, while the subtitle shows the scale first:
        // article "30912" and scale "1:32" give "1:32 · 30912". With one part missing, no
        // separator may remain.
        QCOMPARE(carChoiceSubtitle(Car(QStringLiteral("Auto"), article, scale, carA)), subtitle);
    }

    // No canned answer is set here, so the request stays open and the loading state can be checked
    // before the cars are handed over by hand.
    void loadsTheSeatsCarsWithTheCarInUseMarked()
    {
        Picker picker;
        QCOMPARE(picker.model.title(), QStringLiteral("Auto für Mara"));
        picker.model.componentComplete();
        QVERIFY(picker.model.loading());
        QCOMPARE(picker.model.cars()->rowCount(), 0);
        const auto calls = picker.rig.transport.callsTo("POST", carsPath());
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls.first()->json(), (Json {{"id", entryId.toStdString()}}));

        calls.first()->finishJson(carsJson(seatCars()));
        QVERIFY(!picker.model.loading());
        QVERIFY(!picker.model.empty());
        QVERIFY(!picker.model.retryShown());
        QVERIFY(picker.model.errorText().isEmpty());
        const CarChoiceList& cars = *picker.model.cars();
        QCOMPARE(column(cars, CarChoiceList::DesignationRole),
                 (QVariantList {QStringLiteral("Porsche 911 GT3 RSR"), QStringLiteral("Ferrari 488 GTE"),
                                QStringLiteral("Eigenbau")}));
        QCOMPARE(column(cars, CarChoiceList::SubtitleRole),
                 (QVariantList {QStringLiteral("1:32 · 30912"), QStringLiteral("20030"), QString()}));
        QCOMPARE(column(cars, CarChoiceList::InUseRole), flags({true, false, false}));
        QCOMPARE(column(cars, CarChoiceList::SelectableRole), flags({false, true, true}));
        QCOMPARE(cars.data(cars.index(0), CarChoiceList::PhotoRole).toByteArray(), photoBytes());
        // A car without a photo gives an invalid QVariant, not an empty byte array.
        QVERIFY(!cars.data(cars.index(1), CarChoiceList::PhotoRole).isValid());
    }

    void aFailedLoadShowsNoCars_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("service error") << 500 << serverError;
        QTest::newRow("not a list") << 200 << QByteArray(R"({"cars":[]})");
        QTest::newRow("a car without id") << 200 << QByteArray(R"([{"designation":"Ohne Id"}])");
        // Status 0 is this table's mark for no answer at all; the test turns it into an offline
        // transport instead of sending it as an HTTP status.
        QTest::newRow("no connection") << 0 << QByteArray();
    }
    void aFailedLoadShowsNoCars()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        Picker picker;
        if (status == 0)
            picker.rig.transport.answerOffline("POST", carsPath());
        else
            picker.rig.transport.answer("POST", carsPath(), status, body);
        picker.model.componentComplete();
        // The seat's loader swallows its failures: the empty list, not the failure text.
        QVERIFY(picker.model.empty());
        QVERIFY(!picker.model.loading());
        QVERIFY(picker.model.errorText().isEmpty());
        QVERIFY(!picker.model.retryShown());
        QCOMPARE(picker.model.cars()->rowCount(), 0);
    }

    void aLoaderThatThrowsOffersTheRetry()
    {
        Picker picker;
        // Without a client the loader fails rather than answering.
        picker.model.setCloud(nullptr);
        picker.model.componentComplete();
        QVERIFY(!picker.model.loading());
        // There are no rows, yet empty() stays false: a seat without cars and a load that threw
        // are separate states, and only the second offers the retry.
        QVERIFY(!picker.model.empty());
        QCOMPARE(picker.model.errorText(), RaceCarPickerModel::loadFailedText);
        QVERIFY(picker.model.retryShown());

        picker.model.setCloud(picker.rig.cloud.get());
        picker.model.load();
        // The call is still open at this point, so the old error text and the retry must vanish
        // when the new attempt starts, not when it succeeds.
        QVERIFY(picker.model.loading());
        QVERIFY(picker.model.errorText().isEmpty());
        QVERIFY(!picker.model.retryShown());
        picker.rig.transport.last()->finishJson(carsJson(seatCars()));
        QCOMPARE(picker.model.cars()->rowCount(), 3);
        QVERIFY(!picker.model.retryShown());
    }

    void aTakenChangeClosesTheSheet()
    {
        Picker picker;
        picker.loaded();
        QSignalSpy finished(&picker.model, &RaceCarPickerModel::finished);
        picker.model.select(carB);
        QVERIFY(picker.model.busy());
        QCOMPARE(column(*picker.model.cars(), CarChoiceList::SelectableRole), flags({false, false, false}));
        QCOMPARE(picker.changes(), 1);
        QCOMPARE(picker.rig.transport.last()->json(),
                 (Json {{"id", entryId.toStdString()}, {"car", carB.toStdString()}}));

        picker.rig.transport.last()->finishJson(roomJson());
        // The sheet closes after the answer's own event; the rows stay disabled meanwhile.
        QCOMPARE(finished.size(), 0);
        // Runs the event loop until the signal arrives, since finished is not emitted while the
        // answer is being delivered.
        QTRY_COMPARE(finished.size(), 1);
        QVERIFY(picker.model.busy());
        QVERIFY(picker.model.errorText().isEmpty());
    }

    void aRefusedChangeKeepsTheSheetWithItsText_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("service error") << 500;
        // The body sent for this row is [], which is valid JSON but no room, so a status of 200
        // alone does not make a change succeed.
        QTest::newRow("unreadable answer") << 200;
        QTest::newRow("no connection") << 0;
    }
    void aRefusedChangeKeepsTheSheetWithItsText()
    {
        QFETCH(int, status);
        Picker picker;
        picker.loaded();
        QSignalSpy finished(&picker.model, &RaceCarPickerModel::finished);
        picker.model.select(carC);
        const std::shared_ptr<FakeHttpCall> call = picker.rig.transport.last();
        if (status == 0)
            call->failTransport();
        else if (status == 200)
            call->finish(200, QByteArrayLiteral("[]"));
        else
            call->finish(status, serverError);

        QVERIFY(!picker.model.busy());
        QCOMPARE(picker.model.errorText(), RaceCarPickerModel::changeFailedText);
        QVERIFY(!picker.model.retryShown());
        QCOMPARE(column(*picker.model.cars(), CarChoiceList::SelectableRole), flags({false, true, true}));
        // The service's own reason is the client's message, not the picker's.
        QVERIFY(!picker.rig.cloud->message().isEmpty());
        QVERIFY(picker.rig.cloud->message() != picker.model.errorText());
        // A success emits finished only once events run, so the count of zero means something only
        // after pending events have had their turn.
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);

        // The next try clears the text while it runs, and its success closes the sheet.
        picker.model.select(carB);
        QVERIFY(picker.model.errorText().isEmpty());
        QCOMPARE(picker.changes(), 2);
        picker.rig.transport.last()->finishJson(roomJson());
        QTRY_COMPARE(finished.size(), 1);
    }

    void theCarInUseCannotBeChosen()
    {
        Picker picker;
        picker.loaded();
        picker.model.select(carA);
        // Ids compare ignoring case, as the board may hold them in either.
        picker.model.setSelectedCarId(carB.toLower());
        picker.model.select(carB);
        // An id that matches no row sends no request either.
        picker.model.select(QStringLiteral("not a car"));
        QCOMPARE(picker.changes(), 0);
        QVERIFY(!picker.model.busy());
    }

    // The spies are created after loading, so they see only what the change of the mark causes. A
    // reset would make a view rebuild all its rows, which is why none may occur.
    void theMarkFollowsTheCarInUseByDifference()
    {
        Picker picker;
        picker.loaded();
        QSignalSpy resets(picker.model.cars(), &QAbstractItemModel::modelReset);
        QSignalSpy changed(picker.model.cars(), &QAbstractItemModel::dataChanged);
        picker.model.setSelectedCarId(carC);
        QCOMPARE(column(*picker.model.cars(), CarChoiceList::InUseRole), flags({false, false, true}));
        QCOMPARE(column(*picker.model.cars(), CarChoiceList::SelectableRole), flags({true, true, false}));
        // Moving the mark from carA to carC touches row 0, which loses it, and row 2, which gains
        // it; carB in between is not reported.
        QCOMPARE(changed.size(), 2);
        picker.model.setSelectedCarId(QString());
        QCOMPARE(column(*picker.model.cars(), CarChoiceList::InUseRole), flags({false, false, false}));
        QCOMPARE(resets.size(), 0);
    }

    void aSecondSelectWhileOneRunsIsIgnored()
    {
        Picker picker;
        picker.loaded();
        picker.model.select(carB);
        picker.model.select(carC);
        picker.model.select(carB);
        QCOMPARE(picker.changes(), 1);
        QCOMPARE(picker.rig.transport.last()->json().at("car"), Json(carB.toStdString()));
        // The failure ends the running change, so the next select is accepted and the count goes
        // from 1 to 2.
        picker.rig.transport.last()->finish(500, serverError);
        picker.model.select(carC);
        QCOMPARE(picker.changes(), 2);
    }

    void answersForAClosedSheetAreDropped_data()
    {
        QTest::addColumn<bool>("duringChange");
        QTest::newRow("load") << false;
        QTest::newRow("change") << true;
    }
    void answersForAClosedSheetAreDropped()
    {
        QFETCH(bool, duringChange);
        // Built without Picker, because the model has to be destroyed while the rig and its open
        // call live on.
        CloudRig rig;
        rig.signIn();
        auto model = std::make_unique<RaceCarPickerModel>();
        model->setCloud(rig.cloud.get());
        model->setRaceId(raceId);
        model->setEntryId(entryId);
        if (duringChange)
            rig.transport.answerJson("POST", carsPath(), carsJson(seatCars()));
        model->componentComplete();
        if (duringChange)
            model->select(carB);
        // With duringChange the load was answered at once and this is the change; otherwise it is
        // the load itself, still open. The shared pointer keeps the call usable after the model is
        // gone.
        const std::shared_ptr<FakeHttpCall> call = rig.transport.last();
        QSignalSpy finished(model.get(), &RaceCarPickerModel::finished);
        model.reset();
        if (duringChange)
            call->finishJson(roomJson());
        else
            call->finishJson(carsJson(seatCars()));
        QCoreApplication::processEvents();
        // Shows that the late answer really was delivered, so the missing signal is not merely due
        // to a call that never ended.
        QCOMPARE(call->state, FakeHttpCall::State::finished);
        QCOMPARE(finished.size(), 0);
    }

    // The sheet as the board opens it: the seat's three cars with the one in use marked,
    // and a seat without cars.
    void pictures_data()
    {
        QTest::addColumn<bool>("withCars");
        QTest::newRow("cars") << true;
        QTest::newRow("empty") << false;
    }
    void pictures()
    {
        QFETCH(bool, withCars);
        CloudRig rig;
        rig.signIn();
        rig.transport.answerJson("POST", carsPath(), carsJson(withCars ? seatCars() : QList<Car>()));

        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Set before setSource(), so the component has its client and ids when it completes and
        // starts the load. carB is in use here, which puts the mark on the second row, while the
        // photo belongs to the first.
        view.setInitialProperties({
            {QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())},
            {QStringLiteral("raceId"), raceId},
            {QStringLiteral("entryId"), entryId},
            {QStringLiteral("driverName"), QStringLiteral("Mara")},
            {QStringLiteral("selectedCarId"), carB},
        });
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/HostScreen/RaceCarPicker.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The row's tag becomes part of the file name, as in race-car-picker-cars.png. Renaming a
        // row in pictures_data() therefore means renaming its reference picture too.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("race-car-picker-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(RaceCarPickerTest)
#include "tst_race_car_picker.moc"
