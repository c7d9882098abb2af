// The update check: the comparison table, the version's build number, what each
// answer of the service (or none) leads to on the in-process transport, the dialog's
// answers and the alert when the download page cannot be opened, the check against
// the real service, and pictures of the dialog.
#include "tests/server/service_client.h"
#include "tests/support/build_paths.h"
#include "tests/support/fake_cloud_rig.h"
#include "tests/ui/picture_check.h"
#include "ui/app_update_prompt/app_update_notice.h"
#include "ui/app_update_prompt/app_update_prompt_model.h"
#include "ui/qml_plugins.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// Tests the update check in layers: first the pure comparison and version parsing, then the model
// on a scripted transport with hand-driven timers, then the model against a locally started
// service, and last the QML page in a real window. The model tests script an answer, call start(),
// let the posted event run and then read the outcome and the signal spies. The window tests let
// the page start the check itself and click its dialog. The plugin is imported by hand because a
// statically linked QML module is otherwise not registered.
Q_IMPORT_QML_PLUGIN(Korvelin_AppUpdatePromptPlugin)

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;
using Outcome = AppUpdatePromptModel::Outcome;

namespace {

const QString updatePath = QStringLiteral("/v1/app-updates");
// The rig's built-in origin plus a fragment; it is expected both as the opened address and as the
// text of the alert when opening fails.
const QString downloadPage = QStringLiteral("https://127.0.0.1:8443/#app-download");

// The numbers go in as bare JSON integers: answerWith(30, 0) gives latestBuild 30 and minimumBuild
// 0. Malformed entries have to be written out by hand.
QByteArray answerWith(qint64 latest, qint64 minimum)
{
    return QStringLiteral(R"({"platforms":{"windows":{"latestBuild":%1,"minimumBuild":%2}}})")
        .arg(latest)
        .arg(minimum)
        .toUtf8();
}

// A model wired to a fake cloud, with its two signals recorded. The member order matters: the
// spies need the constructed model, and the model is destroyed before the rig whose cloud it was
// given. The version is left at the model's default, which these tests expect to count as build
// 29.
struct Prompt {
    CloudRig rig;
    AppUpdatePromptModel model;
    QSignalSpy offers {&model, &AppUpdatePromptModel::updateOffered};
    QSignalSpy alerts {&model, &AppUpdatePromptModel::alertRequested};

    Prompt() { model.setCloud(rig.cloud.get()); }

    // Call this before start() to have the request answered at once; without it the request stays
    // pending until the test finishes it or the time limit passes.
    void answer(int status, const QByteArray& body) { rig.transport.answer("GET", updatePath, status, body); }
    // Runs what the model left for after the current event (the dialog's opening).
    void settle() { QCoreApplication::sendPostedEvents(&model, QEvent::MetaCall); }
    // Counts requests whether or not they were answered, so a pending check already reads 1.
    qsizetype checks() const { return rig.transport.callsTo("GET", updatePath).size(); }
};

// Depth-first over the visual children, a parent before its children, so the first visible match
// wins when a name occurs twice. A hidden item of that name is passed over, which lets callers
// test that a dialog has gone by expecting null.
const QQuickItem* itemNamed(const QQuickItem* item, const QString& name)
{
    if (item->isVisible() && item->objectName() == name)
        return item;
    for (const QQuickItem* child : item->childItems()) {
        if (const QQuickItem* found = itemNamed(child, name))
            return found;
    }
    return nullptr;
}

// The item's opacity with its ancestors': 1 once a popup has faded in.
double shownOpacity(const QQuickItem* item)
{
    // Opacity is not inherited in the property itself, so the factors are multiplied up to the
    // root: an opaque label in a popup at 0.5 gives 0.5. A null item would give 1, so callers
    // check for null first.
    double opacity = 1;
    for (; item; item = item->parentItem())
        opacity *= item->opacity();
    return opacity;
}

// The named item once it is fully shown (its popup faded in).
const QQuickItem* shown(QQuickWindow& window, const QString& name)
{
    // Looked up afresh on each poll, since the item may not exist yet when waiting begins. An item
    // that was found but had not fully faded in by the timeout still gives null, so a non-null
    // result can be clicked or photographed.
    const QQuickItem* found = nullptr;
    const bool appeared = QTest::qWaitFor([&] {
        found = itemNamed(window.contentItem(), name);
        return found && shownOpacity(found) == 1.0;
    });
    return appeared ? found : nullptr;
}

// Aims at the item's centre, converted to scene coordinates because the mouse event is addressed
// to the window. The item has to be in its final place already, so wait for it first.
void click(QQuickWindow& window, const QQuickItem* item)
{
    QTest::mouseClick(&window, Qt::LeftButton, {},
                      item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
}

} // namespace

// Tests that need a model create it and its surroundings inside the function, so no outcome
// carries over from one row to the next. A slot ending in _data fills the table for the slot of
// the same name.
class AppUpdatePromptTest : public QObject {
    Q_OBJECT
private slots:
    void compare_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<qint64>("build");
        QTest::addColumn<bool>("notice");
        const QString windows = QStringLiteral(R"({"platforms":{"windows":%1}})");
        // Takes the numbers as text so that a row can insert something that is not a plain
        // integer: entry("30.0", "0") puts 30.0 into the JSON unchanged, which a qint64 parameter
        // could not do.
        const auto entry = [&windows](const QString& latest, const QString& minimum) {
            return windows.arg(QStringLiteral(R"({"latestBuild":%1,"minimumBuild":%2})").arg(latest, minimum));
        };
        QTest::newRow("newer build") << entry("30", "0") << qint64(29) << true;
        QTest::newRow("same build") << entry("29", "0") << qint64(29) << false;
        QTest::newRow("older build") << entry("28", "0") << qint64(29) << false;
        // A contradictory entry gives no notice even though 30 is above 29; the next row sets the
        // boundary, where a minimum equal to the latest build is still accepted.
        QTest::newRow("minimum above latest") << entry("30", "31") << qint64(29) << false;
        QTest::newRow("minimum equal to latest") << entry("30", "30") << qint64(29) << true;
        QTest::newRow("negative minimum") << entry("30", "-1") << qint64(29) << false;
        // The spelling counts, not just the value: 30.0 and 3e1 both equal 30 but are refused
        // because they are not written as integers.
        QTest::newRow("latest with a fraction") << entry("30.0", "0") << qint64(29) << false;
        QTest::newRow("minimum with a fraction") << entry("30", "0.0") << qint64(29) << false;
        QTest::newRow("latest as exponent") << entry("3e1", "0") << qint64(29) << false;
        QTest::newRow("latest as text") << entry(R"("30")", "0") << qint64(29) << false;
        // This is 2^64 - 1, too large for a qint64, and must be refused rather than wrapped or
        // clamped. The next row holds 2^63 - 1, the largest value that fits, and is accepted.
        QTest::newRow("latest beyond 64 bits") << entry("18446744073709551615", "0") << qint64(29) << false;
        QTest::newRow("largest latest") << entry("9223372036854775807", "0") << qint64(29) << true;
        QTest::newRow("minimum missing") << windows.arg(R"({"latestBuild":30})") << qint64(29) << false;
        QTest::newRow("no windows member")
            << QStringLiteral(R"({"platforms":{"linux":{"latestBuild":30,"minimumBuild":0}}})") << qint64(29) << false;
        QTest::newRow("windows not an object") << windows.arg("[30, 0]") << qint64(29) << false;
        QTest::newRow("platforms not an object") << QStringLiteral(R"({"platforms":[]})") << qint64(29) << false;
        QTest::newRow("not an object") << QStringLiteral("[1]") << qint64(29) << false;
        QTest::newRow("unknown members ignored")
            << QStringLiteral(R"({"x":1,"platforms":{"windows":{"latestBuild":30,"minimumBuild":0,"url":"?"}}})")
            << qint64(29) << true;
        // An installed build has to be positive: 30 is above both 0 and -5, yet neither gives a
        // notice.
        QTest::newRow("build 0") << entry("30", "0") << qint64(0) << false;
        QTest::newRow("negative build") << entry("30", "0") << qint64(-5) << false;
    }
    void compare()
    {
        QFETCH(QString, answer);
        QFETCH(qint64, build);
        QFETCH(bool, notice);
        // Checks just whether there is a notice, not what it contains. The text goes through
        // parseJson first, so the number rows cover the parser's handling of integers as well.
        QCOMPARE(AppUpdateNotice::compare(parseJson(answer.toStdString()), build).has_value(), notice);
    }

    void buildNumber_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("build"); // -1: none
        QTest::newRow("version and build") << "1.1.9+29" << qint64(29);
        QTest::newRow("no build") << "1.1.9" << qint64(-1);
        // Everything after the plus must be one integer: an empty rest gives none, and 29.1 must
        // not be cut down to 29.
        QTest::newRow("empty build") << "1.1.9+" << qint64(-1);
        QTest::newRow("not a number") << "1.1.9+x1" << qint64(-1);
        QTest::newRow("fraction") << "1.1.9+29.1" << qint64(-1);
    }
    void buildNumber()
    {
        QFETCH(QString, version);
        QFETCH(qint64, build);
        // The -1 from value_or() stands for an empty result, matching the table's marker for none.
        QCOMPARE(buildNumberOf(version).value_or(-1), build);
    }

    // The answers in the other tests are chosen around this build, 29 being the same and 30 newer,
    // so a new version number means changing those values too.
    void thisBuildsVersion() { QCOMPARE(appVersionText(), QStringLiteral("1.1.9+29")); }

    void answers_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("newer build") << 200 << answerWith(30, 0) << Outcome::Offered;
        QTest::newRow("this build") << 200 << answerWith(29, 0) << Outcome::UpToDate;
        // A success status is not enough: without a JSON object in the body the check fails, and a
        // redirect counts as a failure as well.
        QTest::newRow("no content") << 204 << QByteArray() << Outcome::Failed;
        QTest::newRow("server error") << 500 << QByteArray(R"({"error":"internal_error"})") << Outcome::Failed;
        QTest::newRow("redirect") << 302 << QByteArray() << Outcome::Failed;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << Outcome::Failed;
        QTest::newRow("not an object") << 200 << QByteArray("[30]") << Outcome::Failed;
        // The body is a valid JSON object, so the check itself succeeded; the unusable entry
        // inside just yields no notice. That is why this row ends in UpToDate while a top-level
        // array ends in Failed.
        QTest::newRow("malformed entry") << 200 << QByteArray(R"({"platforms":{"windows":{"latestBuild":"30"}}})")
                                         << Outcome::UpToDate;
    }
    void answers()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Outcome, outcome);
        Prompt prompt;
        prompt.answer(status, body);
        prompt.model.start();
        // An offer is decided in a posted event, so the outcome is read after settle(); for the
        // failing rows the call does no harm.
        prompt.settle();
        QCOMPARE(prompt.model.outcome(), outcome);
        QCOMPARE(prompt.offers.count(), outcome == Outcome::Offered ? 1 : 0);
        // Silent whatever happened: no message, no alert.
        QVERIFY(prompt.rig.cloud->message().isEmpty());
        QCOMPARE(prompt.alerts.count(), 0);
    }

    void noConnectionEndsTheCheck()
    {
        Prompt prompt;
        prompt.rig.transport.answerOffline("GET", updatePath);
        prompt.model.start();
        // No settle() is needed here: a failed request sets the outcome before start() returns.
        QCOMPARE(prompt.model.outcome(), Outcome::Failed);
        QVERIFY(prompt.rig.cloud->message().isEmpty());
    }

    void waitsSixSecondsAtMost()
    {
        Prompt prompt;
        // No answer is scripted, so the request stays open and the fake timers alone decide when
        // the check ends.
        prompt.model.start();
        QCOMPARE(prompt.checks(), 1);
        // One millisecond short of the limit the check still runs; the next advance reaches the
        // limit exactly and ends it.
        prompt.rig.timers.advance(AppUpdatePromptModel::timeLimit - 1ms);
        QCOMPARE(prompt.model.outcome(), Outcome::Checking);
        prompt.rig.timers.advance(1ms);
        QCOMPARE(prompt.model.outcome(), Outcome::Failed);
        // A late answer changes nothing.
        prompt.rig.transport.last()->finish(200, answerWith(30, 0));
        QCOMPARE(prompt.model.outcome(), Outcome::Failed);
        QCOMPARE(prompt.offers.count(), 0);
    }

    void anAnonymousGetOnTheBuiltInOrigin()
    {
        Prompt prompt;
        // Signed in to another origin: the check still goes to the built-in one, without the token.
        finished(prompt.rig.preferences.setText(Cloud::backendKey, QStringLiteral("https://elsewhere.example:9443")));
        prompt.rig.signIn();
        // Confirms the premise: the cloud really points elsewhere, so the built-in address found
        // below cannot come from the current origin.
        QCOMPARE(prompt.rig.cloud->origin(), QStringLiteral("https://elsewhere.example:9443"));
        prompt.answer(200, answerWith(29, 0));
        prompt.model.start();
        const auto calls = prompt.rig.transport.callsTo("GET", updatePath);
        QCOMPARE(calls.size(), 1);
        const HttpRequest& request = calls.first()->request;
        QCOMPARE(request.url, QUrl(QStringLiteral("https://127.0.0.1:8443/v1/app-updates")));
        // No headers at all means that no token went along, although the rig is signed in.
        QVERIFY(request.headers.isEmpty());
        QVERIFY(!request.body);
    }

    void onceWhateverHappens()
    {
        Prompt prompt;
        prompt.answer(500, {});
        prompt.model.start();
        // The second start() must send nothing, even though the first check failed: a failure is
        // not retried.
        prompt.model.start();
        QCOMPARE(prompt.checks(), 1);
    }

    void aVersionWithoutBuildAsksNothing()
    {
        Prompt prompt;
        prompt.model.setVersion(QStringLiteral("1.1.9"));
        // Without a build number there is nothing to compare, so the check ends before any request
        // is sent.
        prompt.model.start();
        QCOMPARE(prompt.model.outcome(), Outcome::NoBuildNumber);
        QCOMPARE(prompt.checks(), 0);
    }

    void noDialogOverAnotherPage()
    {
        Prompt prompt;
        prompt.answer(200, answerWith(30, 0));
        prompt.model.setHomeOnTop(false);
        prompt.model.start();
        prompt.settle();
        // The answer names a newer build, so Covered rather than UpToDate shows that the offer was
        // held back by the page on top.
        QCOMPARE(prompt.model.outcome(), Outcome::Covered);
        QCOMPARE(prompt.offers.count(), 0);
    }

    // The answer may arrive inside a frame callback or a notification: the dialog
    // opens after that event, and only if the home page is still on top then.
    void theDialogWaitsForTheCurrentEvent_data()
    {
        QTest::addColumn<bool>("coveredMeanwhile");
        QTest::newRow("home still on top") << false;
        QTest::newRow("covered meanwhile") << true;
    }
    void theDialogWaitsForTheCurrentEvent()
    {
        QFETCH(bool, coveredMeanwhile);
        Prompt prompt;
        prompt.answer(200, answerWith(30, 0));
        prompt.model.start();
        // The scripted answer is already in, yet the outcome is still Checking because the
        // decision waits in the event queue. The home page is changed in exactly this gap, before
        // settle() lets the event run.
        QCOMPARE(prompt.model.outcome(), Outcome::Checking);
        QCOMPARE(prompt.offers.count(), 0);
        prompt.model.setHomeOnTop(!coveredMeanwhile);
        prompt.settle();
        QCOMPARE(prompt.model.outcome(), coveredMeanwhile ? Outcome::Covered : Outcome::Offered);
        QCOMPARE(prompt.offers.count(), coveredMeanwhile ? 0 : 1);
    }

    void aPromptGoneBeforeTheAnswer()
    {
        CloudRig rig;
        // Held by pointer so that it can be destroyed while the request is pending, with the rig
        // and the spy still alive. Finishing the request afterwards must not reach the deleted
        // model.
        auto model = std::make_unique<AppUpdatePromptModel>();
        model->setCloud(rig.cloud.get());
        QSignalSpy offers(model.get(), &AppUpdatePromptModel::updateOffered);
        model->start();
        model.reset();
        rig.transport.last()->finish(200, answerWith(30, 0));
        QCOMPARE(offers.count(), 0);
    }

    void theDialogsAnswer_data()
    {
        QTest::addColumn<bool>("open");
        QTest::addColumn<bool>("browser");
        QTest::addColumn<Outcome>("outcome");
        // Counts attempts, not successes: without a browser the opener still records the address,
        // so that row expects 1.
        QTest::addColumn<int>("opened");
        QTest::newRow("open") << true << true << Outcome::Opened << 1;
        QTest::newRow("open without a browser") << true << false << Outcome::OpenFailed << 1;
        QTest::newRow("later") << false << true << Outcome::Declined << 0;
    }
    void theDialogsAnswer()
    {
        QFETCH(bool, open);
        QFETCH(bool, browser);
        QFETCH(Outcome, outcome);
        QFETCH(int, opened);
        Prompt prompt;
        prompt.rig.urlOpener.setResult(browser);
        prompt.answer(200, answerWith(30, 0));
        prompt.model.start();
        prompt.settle();
        // The answer has to follow settle(), since the dialog is offered only once the posted
        // event has run.
        prompt.model.answer(open);
        QCOMPARE(prompt.model.outcome(), outcome);
        QCOMPARE(prompt.rig.urlOpener.opened().size(), opened);
        if (opened > 0)
            QCOMPARE(prompt.rig.urlOpener.opened().first(), QUrl(downloadPage));
        if (outcome == Outcome::OpenFailed) {
            QCOMPARE(prompt.alerts.count(), 1);
            // The expected list is in parentheses because the preprocessor would otherwise split
            // the macro's arguments at the comma inside the braces.
            QCOMPARE(prompt.alerts.first(), (QVariantList {QStringLiteral("Download-Seite"), downloadPage}));
        } else {
            QCOMPARE(prompt.alerts.count(), 0);
        }
        // One answer per dialog.
        prompt.model.answer(true);
        // A second answer is ignored: the count stays at 1 after opening, and stays at 0 after
        // declining although this answer says open.
        QCOMPARE(prompt.rig.urlOpener.opened().size(), opened);
    }

    // The real service names this tree's build, so the same build hears of no update;
    // configured with a newer one it offers it.
    void againstTheService_data()
    {
        QTest::addColumn<int>("latest"); // -1: the service's default
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("default") << -1 << Outcome::UpToDate;
        QTest::newRow("newer build") << 30 << Outcome::Offered;
    }
    void againstTheService()
    {
        QFETCH(int, latest);
        QFETCH(Outcome, outcome);
        // A row with -1 leaves the option untouched, so the service's own default is what gets
        // compared with this build.
        server::LocalService service([latest](server::ServiceOptions& options) {
            if (latest >= 0)
                options.latestAppBuild = latest;
        });
        // Must come before the first request, or the TLS connection to the local service would be
        // refused for its unknown certificate.
        QVERIFY(trustExtraCertificates(service.service().certificatePath()));
        // Declared before the cloud and the model, so these objects are destroyed after both.
        // Requests and timers run for real here and need the event loop, while preferences,
        // secrets and opened addresses stay in memory.
        NetworkHttpTransport transport;
        platform::SystemClock clock;
        platform::QtTimerSource timers;
        platform::MemorySecureStore secureStore;
        platform::MemoryAsyncPreferences preferences;
        platform::RecordingUrlOpener urlOpener;
        FakeAppleAuthorizer apple;
        Cloud cloud(Cloud::Platform {.transport = transport,
                                     .secureStore = secureStore,
                                     .preferences = preferences,
                                     .clock = clock,
                                     .timers = timers,
                                     .urlOpener = urlOpener,
                                     .apple = apple,
                                     .defaultOrigin = QStringLiteral("https://127.0.0.1:%1").arg(service.port())});
        AppUpdatePromptModel model;
        model.setCloud(&cloud);
        model.start();
        // Waits for any end of the check instead of the expected one, so a wrong outcome fails on
        // the next line without using up the 20 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(model.outcome() != Outcome::Checking, 20000);
        QCOMPARE(model.outcome(), outcome);
    }

    // The dialog over the home page in a dark and the light profile.
    void pictures_data()
    {
        // The row's name becomes part of the file name, as in update-dialog-white.png, so renaming
        // a row means renaming its reference picture.
        QTest::addColumn<int>("profile");
        QTest::newRow("korvelin") << 0;
        QTest::newRow("white") << 4;
    }
    void pictures()
    {
        QFETCH(int, profile);
        CloudRig rig;
        // Scripted before the page loads, because the page starts the check on its own once it is
        // shown.
        rig.transport.answer("GET", updatePath, 200, answerWith(30, 0));
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Initial properties take effect only if they are set before setSource() creates the root
        // object.
        view.setInitialProperties(
            {{QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())}, {QStringLiteral("profile"), profile}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/UpdatePromptPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto* model = view.rootObject()->property("prompt").value<AppUpdatePromptModel*>();
        QVERIFY(model);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The check starts after the first frame.
        QTRY_COMPARE(model->outcome(), Outcome::Offered);
        // Offered is reached before the dialog has faded in, so the title is awaited before the
        // picture is taken.
        QVERIFY(shown(view, QStringLiteral("updateTitle")));
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("update-dialog-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    void theDialogsButtons_data()
    {
        QTest::addColumn<QString>("button"); // "" taps outside the dialog
        QTest::addColumn<Outcome>("outcome");
        QTest::newRow("Downloads öffnen") << "openDownloads" << Outcome::Opened;
        QTest::newRow("Später aktualisieren") << "later" << Outcome::Declined;
        QTest::newRow("a tap outside") << "" << Outcome::Declined;
    }
    // The same path as theDialogsAnswer(), but driven by mouse clicks through the QML dialog
    // instead of a direct call to answer().
    void theDialogsButtons()
    {
        QFETCH(QString, button);
        QFETCH(Outcome, outcome);
        CloudRig rig;
        rig.transport.answer("GET", updatePath, 200, answerWith(30, 0));
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/UpdatePromptPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto* model = view.rootObject()->property("prompt").value<AppUpdatePromptModel*>();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(model->outcome(), Outcome::Offered);
        QVERIFY(shown(view, QStringLiteral("updateTitle")));
        if (button.isEmpty()) {
            // A point close to the window's top left corner, which the dialog must not cover;
            // tapping there has to count as declining.
            QTest::mouseClick(&view, Qt::LeftButton, {}, QPoint(5, 5));
        } else {
            // A plain lookup is enough, as the wait for the title has already seen the dialog
            // fully shown.
            const QQuickItem* pressed = itemNamed(view.contentItem(), button);
            QVERIFY(pressed);
            click(view, pressed);
        }
        QTRY_COMPARE(model->outcome(), outcome);
        QCOMPARE(rig.urlOpener.opened().size(), outcome == Outcome::Opened ? 1 : 0);
    }

    void noDialogOverAnAlert()
    {
        CloudRig rig;
        rig.transport.answer("GET", updatePath, 200, answerWith(30, 0));
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/UpdatePromptPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto* model = view.rootObject()->property("prompt").value<AppUpdatePromptModel*>();
        // Covers the home page before the window is shown. The check starts only after the first
        // frame, so the answer is sure to find the page covered.
        QVERIFY(QMetaObject::invokeMethod(view.rootObject(), "coverHome"));
        QVERIFY(!model->homeOnTop());
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(model->outcome(), Outcome::Covered);
    }

    void theAlertWhenNoBrowserOpens()
    {
        CloudRig rig;
        // Makes the opener report failure, which has to be in place before the button is clicked.
        rig.urlOpener.setResult(false);
        rig.transport.answer("GET", updatePath, 200, answerWith(30, 0));
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("cloud"), QVariant::fromValue(rig.cloud.get())}});
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/UpdatePromptPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        auto* model = view.rootObject()->property("prompt").value<AppUpdatePromptModel*>();
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QTRY_COMPARE(model->outcome(), Outcome::Offered);
        // Waits for the button itself, since a click during the fade-in could miss it.
        const QQuickItem* open = shown(view, QStringLiteral("openDownloads"));
        QVERIFY(open);
        click(view, open);
        QTRY_COMPARE(model->outcome(), Outcome::OpenFailed);
        const QQuickItem* alertTitle = shown(view, QStringLiteral("alertTitle"));
        QVERIFY(alertTitle);
        QCOMPARE(alertTitle->property("text").toString(), QStringLiteral("Download-Seite"));
        // The update dialog has gone.
        QTRY_VERIFY(!itemNamed(view.contentItem(), QStringLiteral("updateTitle")));
        // Taken after the update dialog has gone, so that the picture holds the alert alone over
        // the page. There is one row only, hence the fixed file name.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR), QStringLiteral("update-open-failed.png"));
    }
};

// Runs the private slots in the order of their declaration. The moc output is included below
// because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(AppUpdatePromptTest)
#include "tst_app_update_prompt.moc"
