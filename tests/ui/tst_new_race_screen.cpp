// The new-race sheet's view model on the race store and fake cloud rigs: the stage
// flow for each format, the limits and their stepper, the target written from seconds
// at the bounds of 64 bits, the track options with German lengths, the summary, the
// account's defaults against the user's own choices, and the last step with a fake
// preparer: one creation at a time, the failure's text, and a sheet closed meanwhile;
// and the sheet's pictures.
#include "services/cloud/cloud_error.h"
#include "services/cloud/cloud_sharing.h"
#include "tests/support/build_paths.h"
#include "tests/support/cloud_store_rig.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/support/race_store_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/new_race_screen/new_race_screen_model.h"
#include "ui/qml_plugins.h"

#include <QAbstractItemModelTester>
#include <QLocale>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

#include <cstdint>
#include <limits>
#include <memory>

// Drives the new-race view model from format choice to the handover to the preparer, with answers
// released by the tests themselves. Most cases build a Sheet, which wires the model to a fake
// store, cloud and preparer; the test then finishes an HTTP call or settles a result by hand, so
// that it can look at the state between two steps. The account's requests form a chain in which
// the next one appears only after the previous answer. Pure helpers for durations, lengths and the
// editor are called without a sheet. The last case loads the real QML from the plugin imported
// here and compares it with stored pictures.
Q_IMPORT_QML_PLUGIN(Korvelin_NewRaceScreenPlugin)

Q_DECLARE_METATYPE(korvelin::RaceMode)
Q_DECLARE_METATYPE(korvelin::new_race::EditorStep)

using namespace korvelin;
using namespace korvelin::testing;
using new_race::Stage;

namespace {

// The model asks for these three in this order: the defaults, then the track shares, then the
// garage. A test that wants the second or third request open has to answer the ones before it
// first.
const QString defaultsPath = QStringLiteral("/v1/me/race-defaults");
const QString sharesPath = QStringLiteral("/v1/me/shares/tracks");
const QString garagePath = QStringLiteral("/v1/garage");
const QString ownTrackId = QStringLiteral("5A0B7C1E-36B4-4D2B-9F43-6C1C0D2A4E11");
// Reaches the model only through the answer to the shares request, whereas ownTrackId is put
// straight into the store's library. Tests use the pair to tell the two origins apart.
const QString sharedTrackId = QStringLiteral("7C3D9E2F-1A4B-4C5D-8E6F-9A0B1C2D3E4F");
const QString otherAccount = QStringLiteral("9E8D7C6B-5A49-4837-8261-504F3E2D1C0B");

// The preparer's awaited step, settled by the test.
QCoro::Task<> waitFor(std::shared_ptr<AsyncResult<>> result)
{
    // The result is a by-value parameter, so the coroutine's frame holds its own reference and the
    // result stays alive while the task is suspended, even after FakePreparer::pending points to a
    // newer one. A failure set by the test leaves through this line to whoever awaits the task.
    co_await result->wait();
}

// Takes the place of the work behind the sheet's last button. Each call is recorded and answered
// with a task that stays suspended until the test resolves or fails it, which lets a test examine
// the busy state for as long as it likes.
struct FakePreparer {
    QList<NewRaceChoices> calls;
    // The result of the latest call only, and null until the first call. A retry replaces it, so a
    // test that needs an earlier result must keep its own pointer.
    std::shared_ptr<AsyncResult<>> pending;
    // Every result handed out so far. The destructor needs this list because pending has lost
    // sight of the earlier ones after a retry.
    QList<std::shared_ptr<AsyncResult<>>> all;

    FakePreparer() = default;
    // The function given to the model captures this, so a copy would go on recording into the
    // original object.
    FakePreparer(const FakePreparer&) = delete;
    FakePreparer& operator=(const FakePreparer&) = delete;
    // A preparation still waiting when the test ends is cancelled, so that no coroutine
    // is left suspended.
    ~FakePreparer()
    {
        // The loop also reaches results that the test has settled already, so it relies on
        // AsyncResult tolerating a second settling.
        for (const std::shared_ptr<AsyncResult<>>& each : std::as_const(all))
            each->fail(std::make_exception_ptr(CancelledError()));
    }

    NewRaceScreenModel::Preparer function()
    {
        // Captures a raw this: the model may call the function only while this FakePreparer
        // exists. Each call gets a fresh result, so settling one attempt leaves the next one
        // untouched.
        return [this](NewRaceChoices choices) {
            calls.append(std::move(choices));
            pending = std::make_shared<AsyncResult<>>();
            all.append(pending);
            // Nothing has settled the new result yet, so the task suspends at once and the model
            // sees a creation in progress until the test acts.
            return waitFor(pending);
        };
    }
};

Json sharesJson(const QList<Track>& tracks)
{
    // Starts as an explicit array because a default-made Json is null: with no tracks the answer
    // has to be an empty list.
    Json list = Json::array();
    for (const Track& track : tracks) {
        TrackSharing share;
        share.track = track;
        // The owner and alias are the same for each share; only the track differs. The JSON comes
        // from TrackSharing's own toJson, so the fake answer follows the format that class writes.
        share.owner = otherAccount;
        share.alias = QStringLiteral("Jule");
        list.push_back(share.toJson());
    }
    return list;
}

// One open sheet with everything it depends on. Members are destroyed in reverse order, after the
// destructor's body has failed the open calls: the preparer goes first and cancels its waiting
// tasks while an unclosed model still exists, then the model, and the services last. Reordering
// the members would change that.
struct Sheet {
    CloudStoreRig services;
    FakeHttpTransport& transport = services.transport;
    // Held by pointer so that a test can close the sheet early with reset() while the services and
    // the preparer live on to deliver late answers.
    std::unique_ptr<NewRaceScreenModel> model = std::make_unique<NewRaceScreenModel>();
    // Watches the track options during the whole test and reports a breach of the item model
    // contract, such as wrong row signals, as a failure of the running test. Its initializer uses
    // model, so it has to be declared after it.
    QAbstractItemModelTester tester {model->trackOptions(), QAbstractItemModelTester::FailureReportingMode::QtTest};
    FakePreparer preparer;

    explicit Sheet(RaceMode mode = RaceMode::laps)
    {
        model->setStore(&services.store);
        model->setCloud(&services.cloud);
        model->setMode(static_cast<int>(mode));
        model->setPreparer(preparer.function());
        // In QML the engine makes this call once the initial properties are set. Here it is made
        // by hand and comes last, because a setMode after it leaves the format as it is.
        model->componentComplete();
    }
    Sheet(const Sheet&) = delete;
    Sheet& operator=(const Sheet&) = delete;
    // A call still open when a test ends fails, so no request is left waiting on it.
    // By index: a failure can lead to further calls.
    ~Sheet()
    {
        for (int index = 0; index < transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
            transport.calls().at(index)->failTransport();
    }

    std::shared_ptr<FakeHttpCall> openCall(const QString& path) const
    {
        // Only the latest request to the path counts. The result is null when there was none or
        // when the latest is no longer open, so one check in the test covers both cases; an older
        // request that is still open is not found.
        const auto calls = transport.callsTo("GET", path);
        return calls.isEmpty() || calls.last()->state != FakeHttpCall::State::open ? nullptr : calls.last();
    }
    // The defaults task's first request: it starts after the event that built the sheet.
    std::shared_ptr<FakeHttpCall> defaultsCall() const
    {
        // Gives the queued start of the defaults task its turn. Without it a freshly built sheet
        // has sent nothing yet and the lookup would return null.
        QCoreApplication::processEvents();
        return openCall(defaultsPath);
    }
    // Answers the defaults and the track shares; the garage request stays open.
    void defaultsArrive(const Json& defaults, const QList<Track>& shared = {})
    {
        const auto defaultsRequest = defaultsCall();
        QVERIFY(defaultsRequest);
        defaultsRequest->finishJson(defaults);
        // No turn of the event loop is needed here: finishing the first answer resumes the model,
        // which sends the shares request before finishJson returns.
        const auto sharesRequest = openCall(sharesPath);
        // A failed QVERIFY returns from this helper only. The calling test is marked as failed but
        // runs on, so later checks may fail as a consequence.
        QVERIFY(sharesRequest);
        sharesRequest->finishJson(sharesJson(shared));
    }
    // Walks forward to the stage, with the simulation on for the last two.
    void walkTo(Stage stage)
    {
        model->setSimulate(true);
        // Works forward only. Asked for a stage behind the current one, it would walk on to the
        // last stage and press its button, which starts a creation.
        while (model->stage() != stage) {
            const Stage before = model->stage();
            model->advance();
            // Ends a loop that would otherwise never finish when a stage refuses to move on, for
            // example the limit stage with 999 laps.
            QVERIFY2(model->stage() != before, "the sheet did not move on");
        }
    }
};

// Reads one role over the rows, top to bottom, as text. Booleans turn into "true" and "false",
// which is why the selected column is compared with strings.
QStringList optionColumn(const QAbstractItemModel& model, int role)
{
    QStringList values;
    for (int row = 0; row < model.rowCount(); ++row)
        values.append(model.data(model.index(row, 0), role).toString());
    return values;
}

} // namespace

class NewRaceScreenTest : public QObject {
    Q_OBJECT
private slots:
    // Runs once before the other slots. The default locale is shared by the whole process, so it
    // is set before any model exists; otherwise texts formatted with it would depend on the
    // machine's settings.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }

    void opensWithTheFormatsTarget_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<QString>("lapInput");
        QTest::addColumn<QString>("summary");
        QTest::newRow("laps") << RaceMode::laps << QStringLiteral("12") << QStringLiteral("Rundenrennen · 12 Runden");
        // The lap field holds 12 here too, although the summary of a timed race shows only the
        // duration: each format fills the fields it does not use as well.
        QTest::newRow("timed") << RaceMode::timed << QStringLiteral("12") << QStringLiteral("Zeitrennen · 00:01:00");
        // Practice counts laps like a lap race but starts with 5 instead of 12.
        QTest::newRow("practice") << RaceMode::practice << QStringLiteral("5")
                                  << QStringLiteral("Qualifying · 5 Runden");
    }
    void opensWithTheFormatsTarget()
    {
        QFETCH(RaceMode, mode);
        QFETCH(QString, lapInput);
        QFETCH(QString, summary);
        Sheet sheet(mode);
        NewRaceScreenModel& model = *sheet.model;
        QCOMPARE(model.raceMode(), mode);
        QCOMPARE(model.lapInput(), lapInput);
        // The duration is one minute in all three formats, so a later switch to the timed format
        // finds a usable target.
        QCOMPARE(model.hours(), QStringLiteral("0"));
        QCOMPARE(model.minutes(), QStringLiteral("1"));
        QCOMPARE(model.seconds(), QStringLiteral("0"));
        QCOMPARE(model.summaryTitle(), summary);
        QCOMPARE(model.summaryLineUp(), QStringLiteral("0 Fahrer · 0 Ghost Cars"));
        QCOMPARE(model.summarySource(), QStringLiteral("Carrera Control Unit"));
        QVERIFY(model.publicRoom());
        QVERIFY(model.trackId().isEmpty());
        QVERIFY(!model.busy());
        QVERIFY(model.error().isEmpty());
        // Set after the sheet is built, the opening format no longer changes anything.
        model.setMode(static_cast<int>(mode == RaceMode::timed ? RaceMode::laps : RaceMode::timed));
        QCOMPARE(model.raceMode(), mode);
        QVariantList selected;
        for (const QVariant& card : model.formatOptions())
            selected.append(card.toMap().value(QStringLiteral("selected")));
        // Exactly one of the three comparisons is true, in the order of the cards: a timed race
        // gives false, true, false. The outer parentheses keep the commas of the list from
        // splitting the macro's arguments.
        QCOMPARE(selected,
                 (QVariantList {mode == RaceMode::laps, mode == RaceMode::timed, mode == RaceMode::practice}));
    }

    void theFormatCards()
    {
        Sheet sheet;
        QStringList titles;
        QStringList symbols;
        for (const QVariant& card : sheet.model->formatOptions()) {
            titles.append(card.toMap().value(QStringLiteral("title")).toString());
            symbols.append(card.toMap().value(QStringLiteral("symbol")).toString());
        }
        QCOMPARE(titles, (QStringList {"Rundenrennen", "Zeitrennen", "Qualifying"}));
        QCOMPARE(symbols, (QStringList {"flag.checkered", "timer", "stopwatch"}));
        // selectMode is the user's tap on a card and works at any time before a creation, unlike
        // setMode, which lost its effect when the sheet was completed.
        sheet.model->selectMode(static_cast<int>(RaceMode::timed));
        // Before the defaults arrive the timed format starts at one minute.
        QCOMPARE(sheet.model->durationText(), QStringLiteral("00:01:00"));
        // A preset filled in by choosing a format is no edit. The flag matters because defaults
        // that arrive late replace an unedited target and leave an edited one alone.
        QVERIFY(!sheet.model->targetEdited());
    }

    void theStagesForwardAndBack_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<QString>("lapCaption");
        QTest::newRow("laps") << RaceMode::laps << QStringLiteral("Rundenzahl");
        QTest::newRow("timed") << RaceMode::timed << QStringLiteral("Rundenzahl");
        QTest::newRow("practice") << RaceMode::practice << QStringLiteral("Runden pro Fahrer");
    }
    void theStagesForwardAndBack()
    {
        QFETCH(RaceMode, mode);
        QFETCH(QString, lapCaption);
        Sheet sheet(mode);
        NewRaceScreenModel& model = *sheet.model;
        QCOMPARE(model.lapCaption(), lapCaption);
        // Without a timing source the last two stages would refuse to act, and the walk would stop
        // at the fourth.
        model.setSimulate(true);
        QSignalSpy moved(&model, &NewRaceScreenModel::stageMoved);

        // The texts are UTF-8 literals with umlauts, so the comparisons convert them with fromUtf8
        // instead of treating each byte as a character.
        struct Expected {
            Stage stage;
            const char* title;
            const char* subtitle;
            const char* symbol;
            const char* main;
            const char* mainSymbol;
        };
        // One table serves both directions: the forward walk checks the full row, the way back
        // only the stage.
        const QList<Expected> stages {
            {Stage::format, "Rennart wählen", "Wähle, wie das Rennen gewertet wird.", "flag.checkered", "Weiter",
             "arrow.right"},
            {Stage::limit, "Ziel festlegen", "Lege fest, wann das Rennen endet.", "timer", "Weiter", "arrow.right"},
            {Stage::drivers, "Startaufstellung", "Wähle Fahrer, Auto und Regler. Einladungen gehen auch danach.",
             "person.2.fill", "Weiter", "arrow.right"},
            {Stage::track, "Carrera-Bahn verbinden",
             "Verbinde die Control Unit oder wähle für einen Test die Simulation.", "antenna.radiowaves.left.and.right",
             "Weiter", "arrow.right"},
            {Stage::visibility, "Wer darf zuschauen?",
             "Prüfe die Aufstellung und wähle, ob Zuschauer das Rennen finden können.", "eye", "Rennen erstellen",
             "flag.checkered"},
        };
        for (int index = 0; index < stages.size(); ++index) {
            const Expected& expected = stages.at(index);
            QCOMPARE(model.stage(), expected.stage);
            QCOMPARE(model.step(), index + 1);
            QCOMPARE(model.stepCount(), 5);
            QCOMPARE(model.stageTitle(), QString::fromUtf8(expected.title));
            QCOMPARE(model.stageSubtitle(), QString::fromUtf8(expected.subtitle));
            QCOMPARE(model.stageSymbol(), QString::fromUtf8(expected.symbol));
            QCOMPARE(model.mainLabel(), QString::fromUtf8(expected.main));
            QCOMPARE(model.mainSymbol(), QString::fromUtf8(expected.mainSymbol));
            QCOMPARE(model.backShown(), index > 0);
            QVERIFY(model.mainActs());
            // Stops before the last stage's button, which would start a creation instead of a
            // move; the empty call list below confirms that none began.
            if (index + 1 < stages.size())
                model.advance();
        }
        QCOMPARE(moved.size(), 4);
        QVERIFY(sheet.preparer.calls.isEmpty());

        // Back, step by step, to the first stage; nothing lies before it.
        for (int index = static_cast<int>(stages.size()) - 2; index >= 0; --index) {
            // The loop starts at index 3, one before the last stage, because each move is made
            // before the comparison.
            model.move(-1);
            QCOMPARE(model.stage(), stages.at(index).stage);
        }
        model.move(-1);
        QCOMPARE(model.stage(), Stage::format);
        // Four moves forward and four back. The ninth attempt, back from the first stage, changes
        // nothing and so emits nothing.
        QCOMPARE(moved.size(), 8);
    }

    void aMoveClearsTheErrorLine()
    {
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        // Emits the line-up's signal directly, so the error line can be tested without a request
        // that fails.
        emit model.lineUp()->errorRaised(QStringLiteral("Zeitüberschreitung bei der Anfrage."));
        QCOMPARE(model.error(), QStringLiteral("Zeitüberschreitung bei der Anfrage."));
        emit model.lineUp()->errorCleared();
        QVERIFY(model.error().isEmpty());
        // Raised once more because errorCleared has just emptied the line; now only the move
        // itself can clear it.
        emit model.lineUp()->errorRaised(QStringLiteral("Zeitüberschreitung bei der Anfrage."));
        model.advance();
        QCOMPARE(model.stage(), Stage::limit);
        QVERIFY(model.error().isEmpty());
    }

    void theLimits_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<QStringList>("fields"); // laps, or hours, minutes, seconds
        QTest::addColumn<bool>("canAdvance");
        QTest::addColumn<QString>("readout"); // the laps, or the duration's text
        // The stepper's value is held within 1 to 250, while the readout keeps the number as
        // typed. For 251 the readout says 251 and the stepper stands at 250; for 0 they say 0 and
        // 1. Timed rows carry a 0 here that is not checked.
        QTest::addColumn<int>("stepper");
        QTest::addColumn<bool>("rangeText");

        QTest::newRow("laps 12") << RaceMode::laps << QStringList {"12"} << true << "12" << 12 << false;
        QTest::newRow("laps 1") << RaceMode::laps << QStringList {"1"} << true << "1" << 1 << false;
        QTest::newRow("laps 250") << RaceMode::laps << QStringList {"250"} << true << "250" << 250 << false;
        QTest::newRow("laps 0") << RaceMode::laps << QStringList {"0"} << false << "0" << 1 << false;
        QTest::newRow("laps 251") << RaceMode::laps << QStringList {"251"} << false << "251" << 250 << false;
        QTest::newRow("laps 999") << RaceMode::laps << QStringList {"999"} << false << "999" << 250 << false;
        QTest::newRow("laps empty") << RaceMode::laps << QStringList {""} << false << "0" << 1 << false;
        // Text that is not wholly a number counts as 0, the same as an empty field, instead of
        // being read up to the first wrong character as 1.
        QTest::newRow("laps not a number") << RaceMode::laps << QStringList {"1x"} << false << "0" << 1 << false;
        QTest::newRow("practice 250") << RaceMode::practice << QStringList {"250"} << true << "250" << 250 << false;
        QTest::newRow("practice 0") << RaceMode::practice << QStringList {"0"} << false << "0" << 1 << false;

        QTest::newRow("one minute") << RaceMode::timed << QStringList {"0", "1", "0"} << true << "00:01:00" << 0
                                    << false;
        // A minute value above 59 is shown as 59, not carried over into an hour, so the readout is
        // 00:59:00 and not 01:00:00. The range text appears and the stage refuses to move on,
        // although the readout itself looks like a proper duration.
        QTest::newRow("minutes 60") << RaceMode::timed << QStringList {"0", "60", "0"} << false << "00:59:00" << 0
                                    << true;
        QTest::newRow("seconds 60") << RaceMode::timed << QStringList {"0", "0", "60"} << false << "00:00:59" << 0
                                    << true;
        // Empty fields count as 0, and a duration of 0 is refused. The range text stays empty
        // because each field lies between 0 and 59; what is missing is a length, not a valid
        // field.
        QTest::newRow("all empty") << RaceMode::timed << QStringList {"", "", ""} << false << "00:00:00" << 0 << false;
        QTest::newRow("all zero") << RaceMode::timed << QStringList {"0", "0", "0"} << false << "00:00:00" << 0
                                  << false;
        // A single filled field is enough: the two empty ones count as 0, which leaves 2 hours.
        QTest::newRow("two hours") << RaceMode::timed << QStringList {"2", "", ""} << true << "02:00:00" << 0 << false;
        QTest::newRow("the longest") << RaceMode::timed << QStringList {"99", "59", "59"} << true << "99:59:59" << 0
                                     << false;
    }
    void theLimits()
    {
        QFETCH(RaceMode, mode);
        QFETCH(QStringList, fields);
        QFETCH(bool, canAdvance);
        QFETCH(QString, readout);
        QFETCH(int, stepper);
        QFETCH(bool, rangeText);
        Sheet sheet(mode);
        NewRaceScreenModel& model = *sheet.model;
        model.advance();
        QCOMPARE(model.stage(), Stage::limit);
        if (mode == RaceMode::timed) {
            model.setHours(fields.at(0));
            model.setMinutes(fields.at(1));
            model.setSeconds(fields.at(2));
            QCOMPARE(model.durationText(), readout);
            QCOMPARE(model.validDuration(), canAdvance);
        } else {
            model.setLapInput(fields.at(0));
            QCOMPARE(QString::number(model.laps()), readout);
            QCOMPARE(model.lapStepperValue(), stepper);
        }
        QCOMPARE(model.rangeText(),
                 rangeText ? QStringLiteral("Minuten und Sekunden müssen zwischen 0 und 59 liegen.") : QString());
        QCOMPARE(model.canAdvance(), canAdvance);
        QCOMPARE(model.mainActs(), canAdvance);
        // The main action is tried even where canAdvance is false, so the rows also prove that the
        // stage itself refuses and not just that the button looks disabled.
        model.advance();
        QCOMPARE(model.stage(), canAdvance ? Stage::drivers : Stage::limit);
    }

    void theStepperWritesTheLapCount_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("lapInput");
        QTest::newRow("inside") << 40 << QStringLiteral("40");
        // Unlike a typed number, a stepped one is limited before it is written: 0 becomes 1 and
        // 300 becomes 250, so the stepper cannot leave the field in a state that the limit stage
        // refuses.
        QTest::newRow("below") << 0 << QStringLiteral("1");
        QTest::newRow("above") << 300 << QStringLiteral("250");
    }
    void theStepperWritesTheLapCount()
    {
        QFETCH(int, value);
        QFETCH(QString, lapInput);
        Sheet sheet;
        sheet.model->stepLaps(value);
        QCOMPARE(sheet.model->lapInput(), lapInput);
        // Stepping counts as an edit just like typing, so late defaults will not replace the
        // number.
        QVERIFY(sheet.model->targetEdited());
    }

    void aTargetFromSeconds_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        constexpr qint64 max = std::numeric_limits<qint64>::max();
        QTest::newRow("one minute") << qint64 {60} << QStringList {"0", "1", "0"} << "00:01:00" << true;
        QTest::newRow("one second") << qint64 {1} << QStringList {"0", "0", "1"} << "00:00:01" << true;
        QTest::newRow("zero") << qint64 {0} << QStringList {"0", "0", "0"} << "00:00:00" << false;
        QTest::newRow("longest typed") << qint64 {359999} << QStringList {"99", "59", "59"} << "99:59:59" << true;
        // The hours are not cut to two digits or carried into days: 360000 seconds are 100 full
        // hours and still a valid target.
        QTest::newRow("100 hours") << qint64 {360000} << QStringList {"100", "0", "0"} << "100:00:00" << true;
        // Floor division: the fields still add up to the seconds.
        QTest::newRow("minus one") << qint64 {-1} << QStringList {"-1", "59", "59"} << "-1:59:59" << false;
        // Rounded down, -61 seconds are -1 hour, and the rest is 3600 - 61 = 3539 seconds, which
        // makes 58 minutes and 59 seconds. Rounding towards zero would give 0 hours and negative
        // minutes and seconds.
        QTest::newRow("minus 61") << qint64 {-61} << QStringList {"-1", "58", "59"} << "-1:58:59" << false;
        // 2562047788015215 hours are 9223372036854774000 seconds. The remaining 1807 seconds are
        // 30 minutes and 7 seconds, so the way back to seconds ends exactly on the maximum without
        // passing it.
        QTest::newRow("64-bit maximum") << max << QStringList {"2562047788015215", "30", "7"}
                                        << "2562047788015215:30:07" << true;
    }
    void aTargetFromSeconds()
    {
        QFETCH(qint64, seconds);
        QFETCH(QStringList, fields);
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const new_race::DurationFields written = new_race::durationFields(seconds);
        QCOMPARE((QStringList {written.hours, written.minutes, written.seconds}), fields);
        // Each row has to survive the way to the fields and back, including the negative and the
        // largest values. Validity is a separate question: -61 converts back exactly and is still
        // refused.
        QCOMPARE(new_race::durationSeconds(written), seconds);
        QCOMPARE(new_race::durationText(seconds), text);
        QCOMPARE(new_race::validDuration(written), valid);
    }

    void theSmallestTargetSaturates()
    {
        constexpr qint64 min = std::numeric_limits<qint64>::min();
        // Rounding down gives -2562047788015216 hours, which are -9223372036854777600 seconds,
        // 1792 below the minimum. Those 1792 seconds come back as 29 minutes and 52 seconds, but
        // an intermediate product of the hours alone does not fit.
        const new_race::DurationFields written = new_race::durationFields(min);
        QCOMPARE((QStringList {written.hours, written.minutes, written.seconds}),
                 (QStringList {"-2562047788015216", "29", "52"}));
        // The hours alone lie below 64 bits: the sum saturates instead of wrapping over.
        QVERIFY(new_race::durationSeconds(written) < 0);
        QVERIFY(!new_race::validDuration(written));
        // Hours beyond 64 bits are no number.
        const new_race::DurationFields tooLong {QStringLiteral("99999999999999999999"), QStringLiteral("0"),
                                                QStringLiteral("0")};
        // The hours have twenty digits, one more than the largest 64-bit value, and count as 0
        // like other text that is no number. With 0 minutes and 0 seconds the sum is 0, not a
        // saturated maximum.
        QCOMPARE(new_race::durationSeconds(tooLong), std::int64_t {0});
    }

    void applyTargetFromTheDefaults_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<QByteArray>("targets");
        QTest::addColumn<QString>("lapInput");
        QTest::addColumn<QString>("duration");
        QTest::newRow("laps") << RaceMode::laps << QByteArray(R"({"laps":30})") << "30"
                              << "00:01:00";
        QTest::newRow("practice") << RaceMode::practice << QByteArray(R"({"practice":8})") << "8"
                                  << "00:01:00";
        // 3725 seconds are 3600 + 2 * 60 + 5, hence 01:02:05. The lap field keeps its built-in 12.
        QTest::newRow("timed") << RaceMode::timed << QByteArray(R"({"timed":3725})") << "12"
                               << "01:02:05";
        // Only the entry under the sheet's own format is applied. The timed value leaves both the
        // 12 laps and the displayed minute alone.
        QTest::newRow("another format's") << RaceMode::laps << QByteArray(R"({"timed":3725})") << "12"
                                          << "00:01:00";
        // Defaults are written into the fields as they come, without a range check; refusing them
        // is left to the limit stage. The row below shows the same for 999 laps.
        QTest::newRow("negative seconds") << RaceMode::timed << QByteArray(R"({"timed":-61})") << "12"
                                          << "-1:58:59";
        QTest::newRow("laps beyond the limit") << RaceMode::laps << QByteArray(R"({"laps":999})") << "999"
                                               << "00:01:00";
    }
    void applyTargetFromTheDefaults()
    {
        QFETCH(RaceMode, mode);
        QFETCH(QByteArray, targets);
        QFETCH(QString, lapInput);
        QFETCH(QString, duration);
        Sheet sheet(mode);
        sheet.defaultsArrive(Json {{"targets", parseJson(targets.toStdString())}});
        QCOMPARE(sheet.model->lapInput(), lapInput);
        QCOMPARE(sheet.model->durationText(), duration);
        // Values from the account are no edit by the user, so choosing another format may still
        // replace them.
        QVERIFY(!sheet.model->targetEdited());
    }

    void choosingAFormatReplacesOrKeepsTheTarget()
    {
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        sheet.defaultsArrive(Json {{"targets", {{"laps", 20}, {"timed", 600}}}});
        QCOMPARE(model.lapInput(), QStringLiteral("20"));
        model.setLapInput(QStringLiteral("33"));
        // The chosen format again keeps what was typed.
        model.selectMode(static_cast<int>(RaceMode::laps));
        QCOMPARE(model.lapInput(), QStringLiteral("33"));
        QVERIFY(model.targetEdited());
        // Switching to a different format discards the typed 33 and writes that format's default,
        // here 600 seconds as 10 minutes, and the edited flag is reset with it.
        model.selectMode(static_cast<int>(RaceMode::timed));
        QCOMPARE(model.durationText(), QStringLiteral("00:10:00"));
        QVERIFY(!model.targetEdited());
        model.selectMode(static_cast<int>(RaceMode::practice));
        // The defaults hold no entry for practice, so the built-in 5 is used, not the 20 of the
        // lap race.
        QCOMPARE(model.lapInput(), QStringLiteral("5"));
        QCOMPARE(model.summaryTitle(), QStringLiteral("Qualifying · 5 Runden"));
        model.selectMode(static_cast<int>(RaceMode::laps));
        // Back in the first format the account's 20 returns. The 33 typed earlier was not
        // remembered.
        QCOMPARE(model.lapInput(), QStringLiteral("20"));
    }

    void theEditorOnAForwardMove_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("canCommit");
        QTest::addColumn<new_race::EditorStep>("step");
        using new_race::EditorStep;
        QTest::newRow("closed") << Stage::drivers << false << false << EditorStep::none;
        // An open editor whose entry is complete is committed by the forward move, at the drivers
        // stage as well as at an earlier one.
        QTest::newRow("drivers, committable") << Stage::drivers << true << true << EditorStep::commit;
        // Refusing is tied to the drivers stage: there the half-filled entry is on screen, and
        // moving on would drop it unnoticed.
        QTest::newRow("drivers, incomplete") << Stage::drivers << true << false << EditorStep::refuse;
        // Left open by a move back: the earlier stages still move on.
        QTest::newRow("format, incomplete") << Stage::format << true << false << EditorStep::none;
        QTest::newRow("limit, incomplete") << Stage::limit << true << false << EditorStep::none;
        QTest::newRow("limit, committable") << Stage::limit << true << true << EditorStep::commit;
        QTest::newRow("track, incomplete") << Stage::track << true << false << EditorStep::none;
    }
    void theEditorOnAForwardMove()
    {
        QFETCH(Stage, stage);
        QFETCH(bool, open);
        QFETCH(bool, canCommit);
        QFETCH(new_race::EditorStep, step);
        QCOMPARE(new_race::editorStepOnForward(stage, open, canCommit), step);
    }

    void theTrackAndVisibilityStagesNeedATimingSource_data()
    {
        QTest::addColumn<Stage>("stage");
        QTest::newRow("track") << Stage::track;
        QTest::newRow("visibility") << Stage::visibility;
    }
    void theTrackAndVisibilityStagesNeedATimingSource()
    {
        QFETCH(Stage, stage);
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        sheet.walkTo(stage);
        // The walk had to switch the simulation on to get here. Switching it off again takes away
        // the only timing source and leaves the model on a stage it could not have reached without
        // one.
        model.setSimulate(false);
        QVERIFY(!model.linked());
        QVERIFY(!model.canAdvance());
        QVERIFY(!model.mainActs());
        model.advance();
        QCOMPARE(model.stage(), stage);
        // Matters for the visibility row, where the main action would otherwise start a creation.
        // In the track row no creation is due in either case.
        QVERIFY(sheet.preparer.calls.isEmpty());
        // "Zurück" still works.
        QVERIFY(model.backActs());
        model.setSimulate(true);
        QVERIFY(model.canAdvance());
        QCOMPARE(model.summarySource(), QStringLiteral("Simulation"));
    }

    void aLinkedTrackLetsTheLastStagesAct()
    {
        CloudRig cloudRig;
        // This case needs a control unit that can connect, so it builds its own rigs instead of a
        // Sheet. They are declared before the model, which holds pointers into them and therefore
        // has to be destroyed first.
        ControlUnitRig storeRig;
        NewRaceScreenModel model;
        model.setStore(storeRig.store.get());
        model.setCloud(cloudRig.cloud.get());
        QSignalSpy changed(&model, &NewRaceScreenModel::changed);
        // Three steps lead from the format over the limit and the drivers to the track. The
        // built-in 12 laps pass the limit stage, and the simulation stays off so that only a real
        // link can open the way.
        for (int step = 0; step < 3; ++step)
            model.advance();
        QCOMPARE(model.stage(), Stage::track);
        QVERIFY(!model.canAdvance());
        QVERIFY(!model.statusText().isEmpty());
        storeRig.store->selectAccount(testAccount);
        // The link arrives while the track stage is already open, so the model has to pick it up
        // from the store without a move or a reload.
        storeRig.connect();
        QVERIFY(model.linked());
        QVERIFY(model.canAdvance());
        QVERIFY(!changed.isEmpty());
        QCOMPARE(model.summarySource(), QStringLiteral("Carrera Control Unit"));
    }

    void theLengthInGerman_data()
    {
        QTest::addColumn<double>("meters");
        QTest::addColumn<QString>("text");
        QTest::newRow("12.5") << 12.5 << QStringLiteral("12,5 m");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0 m");
        QTest::newRow("three decimals") << 18.125 << QStringLiteral("18,125 m");
        // Rounded to three decimals the value is 7.000, and the trailing zeros are dropped
        // together with the comma.
        QTest::newRow("rounded to three") << 7.00049 << QStringLiteral("7 m");
        QTest::newRow("whole") << 42.0 << QStringLiteral("42 m");
        QTest::newRow("grouped") << 1234.5 << QStringLiteral("1.234,5 m");
    }
    void theLengthInGerman()
    {
        QFETCH(double, meters);
        QFETCH(QString, text);
        QCOMPARE(new_race::trackLengthText(meters, korvelin::Display(QLocale(QLocale::German, QLocale::Germany))),
                 text);
    }

    void theTrackOptions()
    {
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        // Neither a library track nor a shared one: no picker.
        QVERIFY(!model.trackPickerShown());
        QCOMPARE(model.trackOptions()->rowCount(), 0);

        sheet.services.store.addTrack(Track(QStringLiteral("Boxenring"), 12.5, ownTrackId));
        QVERIFY(model.trackPickerShown());
        // The shares come in after the library track was added, so this also tests that the open
        // list grows by a row instead of being fixed when the sheet is built.
        sheet.defaultsArrive(Json::object(), {Track(QStringLiteral("Hügelkurs"), 0, sharedTrackId)});
        const TrackOptionList& options = *model.trackOptions();
        // The row for no profile comes first and has an empty id, followed by the library's tracks
        // and then the received ones.
        QCOMPARE(optionColumn(options, TrackOptionList::TrackIdRole), (QStringList {"", ownTrackId, sharedTrackId}));
        QCOMPARE(optionColumn(options, TrackOptionList::TitleRole),
                 (QStringList {"Ohne Streckenprofil", "Boxenring", "Hügelkurs"}));
        // A track with length 0 still shows "0 m"; only the row without a profile has no length at
        // all and leaves the subtitle empty.
        QCOMPARE(optionColumn(options, TrackOptionList::SubtitleRole), (QStringList {"", "12,5 m", "0 m"}));
        QCOMPARE(optionColumn(options, TrackOptionList::SymbolRole), (QStringList {"minus.circle", "map", "map"}));
        QCOMPARE(optionColumn(options, TrackOptionList::SelectedRole), (QStringList {"true", "false", "false"}));

        // The picker's own list holds the same options.
        QStringList values;
        for (const QVariant& choice : model.trackChoices())
            values.append(choice.toMap().value(QStringLiteral("value")).toString());
        QCOMPARE(values, (QStringList {"", ownTrackId, sharedTrackId}));

        model.selectTrack(sharedTrackId);
        QVERIFY(model.trackTouched());
        QCOMPARE(model.trackId(), sharedTrackId);
        QCOMPARE(optionColumn(options, TrackOptionList::SelectedRole), (QStringList {"false", "false", "true"}));
        // The empty id is a choice of its own and moves the selection back to the first row.
        model.selectTrack(QString());
        QVERIFY(model.trackId().isEmpty());
        QCOMPARE(optionColumn(options, TrackOptionList::SelectedRole), (QStringList {"true", "false", "false"}));
    }

    void theVisibility()
    {
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        QVERIFY(model.publicRoom());
        // Tapping either option marks the visibility as chosen by the user, even when it repeats
        // the current value; lateDefaultsKeepTheUsersChoices relies on that.
        model.selectVisibility(false);
        QVERIFY(!model.publicRoom());
        QVERIFY(model.visibilityTouched());
        model.selectVisibility(true);
        QVERIFY(model.publicRoom());
    }

    void theSummary_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("title");
        QTest::newRow("laps") << RaceMode::laps << QStringList {"40"} << QStringLiteral("Rundenrennen · 40 Runden");
        QTest::newRow("practice") << RaceMode::practice << QStringList {"3"} << QStringLiteral("Qualifying · 3 Runden");
        QTest::newRow("timed") << RaceMode::timed << QStringList {"1", "30", "5"}
                               << QStringLiteral("Zeitrennen · 01:30:05");
    }
    void theSummary()
    {
        QFETCH(RaceMode, mode);
        QFETCH(QStringList, fields);
        QFETCH(QString, title);
        Sheet sheet(mode);
        NewRaceScreenModel& model = *sheet.model;
        if (mode == RaceMode::timed) {
            model.setHours(fields.at(0));
            model.setMinutes(fields.at(1));
            model.setSeconds(fields.at(2));
        } else {
            model.setLapInput(fields.at(0));
        }
        // The walk also switches the simulation on, which is why the source below reads
        // "Simulation" and not the control unit.
        sheet.walkTo(Stage::visibility);
        QCOMPARE(model.summaryTitle(), title);
        QCOMPARE(model.summaryLineUp(), QStringLiteral("0 Fahrer · 0 Ghost Cars"));
        QCOMPARE(model.summarySource(), QStringLiteral("Simulation"));
    }

    void lateDefaultsKeepTheUsersChoices_data()
    {
        QTest::addColumn<bool>("editTarget");
        QTest::addColumn<bool>("pickVisibility");
        QTest::addColumn<bool>("pickTrack");
        QTest::newRow("nothing touched") << false << false << false;
        QTest::newRow("target typed") << true << false << false;
        QTest::newRow("private chosen") << false << true << false;
        QTest::newRow("no profile chosen") << false << false << true;
        QTest::newRow("everything") << true << true << true;
    }
    void lateDefaultsKeepTheUsersChoices()
    {
        QFETCH(bool, editTarget);
        QFETCH(bool, pickVisibility);
        QFETCH(bool, pickTrack);
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        sheet.services.store.addTrack(Track(QStringLiteral("Boxenring"), 12.5, ownTrackId));
        if (editTarget)
            model.setLapInput(QStringLiteral("7"));
        // Picks public, which is what the sheet already shows. Only the touched flag tells this
        // apart from doing nothing, and it must keep the default of private from taking over.
        if (pickVisibility)
            model.selectVisibility(true);
        // The same idea for the track: choosing no profile on a sheet without one changes no
        // value, yet it has to hold against the default track.
        if (pickTrack)
            model.selectTrack(QString());
        sheet.defaultsArrive(
            Json {{"targets", {{"laps", 30}}}, {"public", false}, {"track", ownTrackId.toStdString()}});
        QCOMPARE(model.lapInput(), editTarget ? QStringLiteral("7") : QStringLiteral("30"));
        // Reads as two cases in one: untouched, the default false wins; touched, the user's true
        // stays. That is just the value of pickVisibility.
        QCOMPARE(model.publicRoom(), pickVisibility);
        QCOMPARE(model.trackId(), pickTrack ? QString() : ownTrackId);
        // The received defaults are kept in full, whatever the user has chosen. Only applying them
        // to the sheet is held back.
        QCOMPARE(model.defaults().track, std::optional(ownTrackId));
        // Then the garage loads, for the drivers stage.
        QVERIFY(sheet.openCall(garagePath));
    }

    void aDefaultTrackNobodyOffersIsIgnored()
    {
        Sheet sheet;
        sheet.services.store.addTrack(Track(QStringLiteral("Boxenring"), 12.5, ownTrackId));
        // The id belongs to a track that is neither in the library nor among the shares, which are
        // empty here. Selecting it would leave the sheet with a track that the list cannot show.
        sheet.defaultsArrive(Json {{"track", sharedTrackId.toStdString()}});
        QVERIFY(sheet.model->trackId().isEmpty());
        // One of the received tracks counts.
        Sheet other;
        other.defaultsArrive(Json {{"track", sharedTrackId.toStdString()}},
                             {Track(QStringLiteral("Hügelkurs"), 3, sharedTrackId)});
        QCOMPARE(other.model->trackId(), sharedTrackId);
    }

    void aClosedSheetAppliesNoDefaults()
    {
        Sheet sheet;
        const auto defaultsRequest = sheet.defaultsCall();
        QVERIFY(defaultsRequest);
        defaultsRequest->finishJson(Json {{"targets", {{"laps", 30}}}});
        const auto sharesRequest = sheet.openCall(sharesPath);
        QVERIFY(sharesRequest);
        // Closes the sheet between two requests, while the defaults task waits for the shares. The
        // answer that follows resumes or drops a task whose model is gone, and no garage request
        // may come of it.
        sheet.model.reset();
        sharesRequest->finishJson(Json::array());
        QCoreApplication::processEvents();
        QVERIFY(sheet.transport.callsTo("GET", garagePath).isEmpty());
    }

    void lateDefaultsBeyondTheLimitSendTheUserBack()
    {
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        const auto defaultsRequest = sheet.defaultsCall();
        QVERIFY(defaultsRequest);
        // The limit stage is passed with the built-in 12 laps; then the service's 999 arrive.
        sheet.walkTo(Stage::visibility);
        defaultsRequest->finishJson(Json {{"targets", {{"laps", 999}}}});
        sheet.openCall(sharesPath)->finishJson(Json::array());
        QCOMPARE(model.lapInput(), QStringLiteral("999"));
        // The last step checks the target again and goes back to the limit stage instead of
        // calling the preparer. A check only when leaving the limit stage would let the 999
        // through.
        model.advance();
        QVERIFY(sheet.preparer.calls.isEmpty());
        QCOMPARE(model.stage(), Stage::limit);
        QVERIFY(!model.canAdvance());
        model.stepLaps(250);
        sheet.walkTo(Stage::visibility);
        model.advance();
        QCOMPARE(sheet.preparer.calls.size(), 1);
        QCOMPARE(sheet.preparer.calls.first().target, std::int64_t {250});
    }

    void theLastStepHandsOverTheChoices()
    {
        Sheet sheet(RaceMode::timed);
        NewRaceScreenModel& model = *sheet.model;
        sheet.services.store.addTrack(Track(QStringLiteral("Boxenring"), 12.5, ownTrackId));
        model.setHours(QStringLiteral("1"));
        model.setMinutes(QStringLiteral("2"));
        model.setSeconds(QStringLiteral("3"));
        model.selectTrack(ownTrackId);
        model.selectVisibility(false);
        sheet.walkTo(Stage::visibility);
        // Connected before the creation starts, so that a signal sent too early would be counted
        // as well.
        QSignalSpy finished(&model, &NewRaceScreenModel::finished);
        model.advance();
        QCOMPARE(sheet.preparer.calls.size(), 1);
        const NewRaceChoices& choices = sheet.preparer.calls.first();
        QCOMPARE(choices.raceId, model.raceId());
        QCOMPARE(choices.mode, RaceMode::timed);
        // 1 * 3600 + 2 * 60 + 3: the target of a timed race is handed over in seconds, that of a
        // lap race as the number of laps.
        QCOMPARE(choices.target, std::int64_t {3723});
        QCOMPARE(choices.trackId, std::optional(ownTrackId));
        QVERIFY(choices.simulate);
        QVERIFY(!choices.isPublic);
        QVERIFY(choices.lineup.isEmpty());
        QVERIFY(choices.ghostCars.isEmpty());

        sheet.preparer.pending->resolve();
        QVERIFY(!model.busy());
        QVERIFY(model.error().isEmpty());
        // The sheet closes after the answer's own event, and creates nothing more.
        QCOMPARE(finished.size(), 0);
        // Runs the event loop until the signal arrives; the comparison just before it shows that
        // resolving the result alone does not emit it.
        QTRY_COMPARE(finished.size(), 1);
        // After a success the model is no longer busy, so something other than the busy flag has
        // to block the button until the sheet is gone. The second advance proves that it does.
        QVERIFY(!model.mainActs());
        model.advance();
        QCOMPARE(sheet.preparer.calls.size(), 1);
    }

    void oneCreationAtATime()
    {
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        sheet.walkTo(Stage::visibility);
        model.advance();
        // The first creation is still suspended in the fake preparer, so this press meets a busy
        // model and must not lead to a second call.
        model.advance();
        QCOMPARE(sheet.preparer.calls.size(), 1);
        QVERIFY(model.busy());
        QCOMPARE(model.mainLabel(), QStringLiteral("Wird erstellt …"));
        QVERIFY(!model.mainActs());
        QVERIFY(!model.backActs());
        model.move(-1);
        QCOMPARE(model.stage(), Stage::visibility);
        // The choices have been handed over already. A change now would make the sheet show
        // something other than what is being created, so the setter is ignored while busy.
        model.setSimulate(false);
        QVERIFY(model.simulate());
        sheet.preparer.pending->resolve();
        QVERIFY(!model.busy());
    }

    void aFailedCreationShowsItsTextAndRetriesWithTheSameRace_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        // A service error shows the message it carries, another exception shows its own text, and
        // a cancellation ends the creation without any message.
        QTest::newRow("service") << QStringLiteral("cloud") << cloud_text::offline;
        QTest::newRow("other") << QStringLiteral("runtime") << QStringLiteral("Ungültige UUID: x");
        QTest::newRow("cancelled") << QStringLiteral("cancelled") << QString();
    }
    void aFailedCreationShowsItsTextAndRetriesWithTheSameRace()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        Sheet sheet;
        NewRaceScreenModel& model = *sheet.model;
        QSignalSpy finished(&model, &NewRaceScreenModel::finished);
        sheet.walkTo(Stage::visibility);
        model.advance();
        std::exception_ptr failure;
        if (kind == QStringLiteral("cloud"))
            failure = std::make_exception_ptr(CloudError(cloud_text::offline, QStringLiteral("offline")));
        else if (kind == QStringLiteral("runtime"))
            failure = std::make_exception_ptr(std::runtime_error("Ungültige UUID: x"));
        else
            failure = std::make_exception_ptr(CancelledError());
        // Settling the result resumes the model before fail returns, so the checks that follow
        // need no turn of the event loop.
        sheet.preparer.pending->fail(failure);
        QVERIFY(!model.busy());
        QCOMPARE(model.error(), text);
        QCOMPARE(model.stage(), Stage::visibility);
        QVERIFY(model.mainActs());

        model.advance();
        QVERIFY(model.error().isEmpty());
        QCOMPARE(sheet.preparer.calls.size(), 2);
        // The race's id belongs to the sheet and not to the attempt, so a retry after a lost
        // answer still speaks of the same race.
        QCOMPARE(sheet.preparer.calls.at(1).raceId, sheet.preparer.calls.at(0).raceId);
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
    }

    void closingTheSheetDuringTheCreation()
    {
        Sheet sheet;
        sheet.walkTo(Stage::visibility);
        sheet.model->advance();
        QCOMPARE(sheet.preparer.calls.size(), 1);
        // Takes its own reference, so the result can be settled after the model and whatever it
        // held are gone.
        const std::shared_ptr<AsyncResult<>> pending = sheet.preparer.pending;
        sheet.model.reset();
        pending->resolve();
        // There is no value left to compare. The case holds if neither the late answer nor the
        // events queued by it reach into the destroyed model.
        QCoreApplication::processEvents();

        // Also a failure that arrives for a closed sheet goes nowhere.
        Sheet failing;
        failing.walkTo(Stage::visibility);
        failing.model->advance();
        const std::shared_ptr<AsyncResult<>> failed = failing.preparer.pending;
        failing.model.reset();
        failed->fail(std::make_exception_ptr(CloudError(cloud_text::timeout, QStringLiteral("timeout"))));
        QCoreApplication::processEvents();
    }

    void pictures_data()
    {
        QTest::addColumn<RaceMode>("mode");
        QTest::addColumn<Stage>("stage");
        // The row names become part of the picture's file name, as in new-race-format.png, so
        // renaming a row needs the reference picture renamed too.
        QTest::newRow("format") << RaceMode::practice << Stage::format;
        QTest::newRow("limit-laps") << RaceMode::laps << Stage::limit;
        QTest::newRow("limit-timed") << RaceMode::timed << Stage::limit;
        QTest::newRow("track") << RaceMode::laps << Stage::track;
        QTest::newRow("visibility") << RaceMode::timed << Stage::visibility;
    }
    void pictures()
    {
        QFETCH(RaceMode, mode);
        QFETCH(Stage, stage);
        // Declared outside the inner block so that the store and the cloud outlive the view, whose
        // model works on them.
        CloudStoreRig services;
        services.store.addTrack(Track(QStringLiteral("Boxenring"), 12.5, ownTrackId));
        {
            QQuickView view;
            view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
            // Must come before setSource: initial properties are applied while the root object is
            // created, and the model then completes with its store, cloud and format in place.
            view.setInitialProperties({
                {QStringLiteral("store"), QVariant::fromValue(&services.store)},
                {QStringLiteral("cloud"), QVariant::fromValue(&services.cloud)},
                {QStringLiteral("mode"), static_cast<int>(mode)},
            });
            view.setResizeMode(QQuickView::SizeViewToRootObject);
            view.setSource(QUrl(QStringLiteral("qrc:/qt/qml/Korvelin/NewRaceScreen/NewRaceScreen.qml")));
            QCOMPARE(view.status(), QQuickView::Ready);
            // Stage changes show at once: a picture never catches a fade halfway.
            view.engine()
                ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
                ->setProperty("reduced", true);
            auto* model = view.rootObject()->findChild<NewRaceScreenModel*>();
            QVERIFY(model);
            // 75 minutes are out of range on purpose, so the picture includes the range text and
            // the disabled button.
            if (stage == Stage::limit && mode == RaceMode::timed)
                model->setMinutes(QStringLiteral("75"));
            // The simulation is needed to get past the track stage. The choice of private puts the
            // option that is not preselected into the picture.
            if (stage == Stage::visibility) {
                model->setSimulate(true);
                model->selectVisibility(false);
            }
            // Has no guard like the one in Sheet::walkTo, so the settings above must let each
            // earlier stage pass; a stage that refuses would keep this loop running forever.
            while (model->stage() != stage)
                model->advance();
            view.show();
            QVERIFY(QTest::qWaitForWindowExposed(&view));
            checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                         korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                         QStringLiteral("new-race-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
            // Fails the open calls while the view and its model still exist, as Sheet does in its
            // destructor. The size is read again in each round because a failure may add further
            // calls.
            for (int index = 0; index < services.transport.calls().size(); ++index) // NOLINT(modernize-loop-convert)
                services.transport.calls().at(index)->failTransport();
        }
    }
};

// Supplies the main function with an application object and runs the slots. The moc file is
// included below it because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(NewRaceScreenTest)
#include "tst_new_race_screen.moc"
