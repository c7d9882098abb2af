// The welcome tour's view model on a race store and a service client on fakes: how
// the consent is found (file, recorded session, nothing, failures), the pages and
// their buttons, saving the consent and its failure, the device reports by the
// minute and on return to the foreground, and pictures of every page.
#include "tests/support/build_paths.h"
#include "tests/support/cloud_store_rig.h"
#include "tests/support/library_storage_test_access.h"
#include "tests/ui/picture_check.h"
#include "ui/qml_plugins.h"
#include "ui/welcome_tour/welcome_tour_model.h"

#include <QFile>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QtTest>

// The QML module is linked statically; without this reference its plugin would not be part of the
// program and the page's import would fail.
Q_IMPORT_QML_PLUGIN(Korvelin_WelcomeTourPlugin)

namespace korvelin {

// Lets the tests set the foreground state by hand, so that the reports don't depend on which
// window the desktop has activated. It stands in korvelin itself because a class in the anonymous
// namespace below would be a different type.
class WelcomeTourTestAccess {
public:
    static void setForeground(WelcomeTourModel& model, bool foreground) { model.setForeground(foreground); }
};

} // namespace korvelin

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

const QString devicePath = QStringLiteral("/v1/me/app-device");

// A model wired to fakes but not started, so a test can first prepare files, preferences and
// failures. The rig is declared before the model and so outlives it, which matters because the
// model is handed pointers to the rig's store and cloud.
struct Tour {
    CloudStoreRig rig;
    WelcomeTourModel model;

    Tour()
    {
        // Answers for the device report and for signing out are in place before the model can send
        // either.
        rig.transport.answerJson("POST", devicePath, Json::object());
        rig.transport.answerJson("DELETE", QStringLiteral("/v1/session"), Json::object());
        model.setStore(&rig.store);
        model.setCloud(&rig.cloud);
        model.setAccountId(testAccount.toLower());
        model.setTourSession(rig.cloud.tourSession().value_or(QString()));
    }

    QString consentFile() const { return rig.storeRig.folder() + QStringLiteral("/welcome-v1"); }
    // The content counts, not just the file's existence.
    bool consentStored() const { return bytesOf(consentFile()) == "accepted"; }
    void writeConsent() const
    {
        // The folder may not exist yet. A failing QVERIFY leaves this helper, not the calling
        // test, which runs on but is marked as failed.
        QVERIFY(QDir().mkpath(rig.storeRig.folder()));
        QFile file(consentFile());
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed, and so flushed, when the helper returns, before a test calls
        // start().
        file.write("accepted");
    }
    void recordSession(const QString& value)
    {
        finished(rig.cloudRig.preferences.setText(WelcomeTourModel::sessionPreference, value));
    }
    // Every later write of the consent file fails.
    void failConsentWrites()
    {
        // The hook is asked before each storage step: a text makes the step fail with that
        // message, nullopt lets it go on. It stays in force until allowConsentWrites() replaces
        // it.
        LibraryStorageTestAccess::beforeStep(*rig.storeRig.storage, [](LibraryStorage::Step step, const QString&) {
            return step == LibraryStorage::Step::write ? std::optional(QStringLiteral("Datenträger voll"))
                                                       : std::nullopt;
        });
    }
    void allowConsentWrites() { LibraryStorageTestAccess::beforeStep(*rig.storeRig.storage, {}); }
    // Counts from the creation of the rig, so tests compare running totals, not differences.
    qsizetype reports() const { return rig.transport.callsTo("POST", devicePath).size(); }
    void toLastPage()
    {
        // Checked before each step, because proceed() on the last page would try to save the
        // consent.
        while (!model.lastPage())
            model.proceed();
    }
    // Moves the rig's fake timers, so minutes pass without real waiting.
    void advance(std::chrono::microseconds span) { rig.cloudRig.timers.advance(span); }
};

using Consent = WelcomeTourModel::Consent;

} // namespace

// Tests that need a model build their own Tour, so no consent, hook or call count carries over
// from one to the next.
class WelcomeTourTest : public QObject {
    Q_OBJECT
private slots:
    void consentFoundAtStart_data()
    {
        QTest::addColumn<bool>("file");
        QTest::addColumn<QString>("recorded"); // "<session>" for this session's id; "-" for none
        QTest::addColumn<bool>("emptySession");
        QTest::addColumn<bool>("failing");
        QTest::addColumn<Consent>("consent");
        QTest::addColumn<bool>("storedAfter");
        QTest::newRow("consent file") << true << "-" << false << false << Consent::Given << true;
        // A matching record is turned into the consent file, hence stored afterwards although no
        // file existed at the start.
        QTest::newRow("recorded for this session") << false << "<session>" << false << false << Consent::Given << true;
        QTest::newRow("recorded for another session")
            << false << "B1A6C5E2-0000-5000-8000-000000000000" << false << false << Consent::Missing << false;
        QTest::newRow("nothing recorded") << false << "-" << false << false << Consent::Missing << false;
        // Record and session id are both empty and equal as strings, yet this must not pass as a
        // consent.
        QTest::newRow("no session matches no record") << false << "" << true << false << Consent::Missing << false;
        // The record matches but can't be written as a file, so the consent counts as missing and
        // the tour is shown again.
        QTest::newRow("moving the record fails") << false << "<session>" << false << true << Consent::Missing << false;
    }
    void consentFoundAtStart()
    {
        QFETCH(bool, file);
        QFETCH(QString, recorded);
        QFETCH(bool, emptySession);
        QFETCH(bool, failing);
        QFETCH(Consent, consent);
        QFETCH(bool, storedAfter);
        Tour tour;
        if (file)
            tour.writeConsent();
        if (emptySession)
            tour.model.setTourSession(QString());
        // Reads the session id back from the model, so it has to follow the setTourSession() call
        // above.
        if (recorded != QLatin1String("-"))
            tour.recordSession(recorded == QLatin1String("<session>") ? tour.model.tourSession() : recorded);
        // Has to come before start(), which is what moves the record into the file.
        if (failing)
            tour.failConsentWrites();
        // Setting store, cloud and session does not trigger the lookup; that is left to start().
        QCOMPARE(tour.model.consent(), Consent::Unknown);

        tour.model.start();
        QCOMPARE(tour.model.consent(), consent);
        QCOMPARE(tour.consentStored(), storedAfter);
        QCOMPARE(tour.model.page(), 0);
        // The app only reads the recorded session, never writes it.
        const std::optional<QString> after =
            finished(tour.rig.cloudRig.preferences.text(WelcomeTourModel::sessionPreference));
        // The record stays in the preferences even after it has been moved into the file.
        QCOMPARE(after.has_value(), recorded != QLatin1String("-"));
    }

    void unreadablePreferencesShowTheTour()
    {
        Tour tour;
        tour.rig.cloudRig.preferences.setFailing(true);
        tour.model.start();
        // A failed read ends as Missing, not Unknown, so the user gets the tour instead of waiting
        // for an answer.
        QCOMPARE(tour.model.consent(), Consent::Missing);
    }

    void theAccountIsTakenOnce()
    {
        Tour tour;
        tour.model.start();
        tour.model.setAccountId(QStringLiteral("0D3C4B2A-1111-4222-8333-444455556666"));
        // The id set by Tour stays; the later, different one is ignored.
        QCOMPARE(tour.model.accountId(), testAccount.toLower());
    }

    void pagesForwardAndBack()
    {
        Tour tour;
        tour.model.start();
        QStringList headers;
        QStringList titles;
        // Leaves from the middle, so the last page is checked too, but proceed() is not called on
        // it.
        do {
            headers.append(tour.model.header());
            // Title and symbol are joined, so that one comparison also catches a symbol on the
            // wrong page.
            titles.append(tour.model.title() + u'/' + tour.model.symbol());
            QCOMPARE(tour.model.backShown(), tour.model.page() > 0);
            QCOMPARE(tour.model.primaryText(),
                     tour.model.lastPage() ? QStringLiteral("Korvelin öffnen") : QStringLiteral("Weiter"));
            if (tour.model.lastPage())
                break;
            tour.model.proceed();
        } while (true);
        QCOMPARE(headers.first(), QStringLiteral("Willkommen bei Korvelin · 1 von 5"));
        QCOMPARE(headers.last(), QStringLiteral("Willkommen bei Korvelin · 5 von 5"));
        QCOMPARE(titles,
                 (QStringList {"Start & Garage/car", "Rennen starten/flag.checkered", "Gemeinsam fahren/qrcode",
                               "Nach dem Rennen/clock", "Datenschutz/lock"}));
        // Page indexes start at 0: two steps back from 4 give 2, and three more stop at 0 instead
        // of −1.
        tour.model.back();
        tour.model.back();
        QCOMPARE(tour.model.page(), 2);
        tour.model.back();
        tour.model.back();
        tour.model.back();
        QCOMPARE(tour.model.page(), 0);
    }

    void progressBarsLightUpToThePage_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("light");
        QTest::addColumn<QRgb>("colour");
        // The bar of the current page counts as lit: index 2 on page 2 is lit, index 3 is not.
        QTest::newRow("lit") << 2 << 2 << false << QRgb(0xFF4DE6FF);
        QTest::newRow("unlit") << 3 << 2 << false << qRgba(255, 255, 255, 33);
        QTest::newRow("lit, white") << 0 << 4 << true << QRgb(0xFF23588D);
        QTest::newRow("unlit, white") << 4 << 3 << true << QRgb(0xFF71849D);
    }
    void progressBarsLightUpToThePage()
    {
        QFETCH(int, index);
        QFETCH(int, page);
        QFETCH(bool, light);
        QFETCH(QRgb, colour);
        QCOMPARE(WelcomeTourModel::barColor(index, page, light).rgba(), colour);
    }

    void openingNeedsTheConsentToggle()
    {
        Tour tour;
        tour.model.start();
        tour.toLastPage();
        QVERIFY(!tour.model.primaryEnabled());
        // The model refuses by itself; it does not rely on the button being disabled.
        tour.model.proceed();
        QCOMPARE(tour.model.consent(), Consent::Missing);
        QVERIFY(!tour.consentStored());

        // Created after the paging, so that it counts nothing but the toggle's signal.
        QSignalSpy form(&tour.model, &WelcomeTourModel::formChanged);
        tour.model.setAgreed(true);
        QCOMPARE(form.count(), 1);
        QVERIFY(tour.model.primaryEnabled());
        tour.model.proceed();
        QCOMPARE(tour.model.consent(), Consent::Given);
        QVERIFY(tour.consentStored());
    }

    void aFailedSaveKeepsThePageAndTheToggle()
    {
        Tour tour;
        tour.model.start();
        tour.toLastPage();
        tour.model.setAgreed(true);
        tour.failConsentWrites();
        // Has to be announced before proceed() logs it. The test also fails if this exact warning
        // never comes.
        QTest::ignoreMessage(QtWarningMsg,
                             "Korvelin: Zustimmung konnte nicht gespeichert werden (korvelin::StorageError).");
        tour.model.proceed();
        QCOMPARE(tour.model.consent(), Consent::Missing);
        QCOMPARE(tour.model.error(), QStringLiteral("Speichern fehlgeschlagen. Bitte versuche es erneut."));
        QVERIFY(tour.model.lastPage());
        QVERIFY(tour.model.agreed());
        // Saving has to be reset after a failure, or the button would stay blocked and no second
        // attempt would be possible.
        QVERIFY(!tour.model.saving());
        QVERIFY(tour.model.primaryEnabled());
        QCOMPARE(tour.reports(), 0);

        // Another attempt, once the disk takes it.
        tour.allowConsentWrites();
        // The toggle is still set, so pressing the button again is enough.
        tour.model.proceed();
        QCOMPARE(tour.model.consent(), Consent::Given);
        QVERIFY(tour.consentStored());
    }

    void signingOutFromThePrivacyPage()
    {
        Tour tour;
        tour.model.start();
        tour.model.logOut(); // not on the first page
        QVERIFY(tour.rig.transport.callsTo("DELETE", QStringLiteral("/v1/session")).isEmpty());
        tour.toLastPage();
        tour.model.logOut();
        QCOMPARE(tour.rig.transport.callsTo("DELETE", QStringLiteral("/v1/session")).size(), 1);
        // Signing out finishes through the event loop, so the state is polled rather than read at
        // once.
        QTRY_VERIFY(!tour.rig.cloud.signedIn());
        // The consent was never given; the account stays (no deletion asked for).
        QVERIFY(tour.rig.transport.callsTo("DELETE", QStringLiteral("/v1/me")).isEmpty());
    }

    void reportsEveryMinuteInTheForeground()
    {
        Tour tour;
        tour.writeConsent();
        // Set before start(), so that the first report goes out with it and not a minute later.
        WelcomeTourTestAccess::setForeground(tour.model, true);
        tour.model.start();
        QCOMPARE(tour.reports(), 1);
        tour.advance(WelcomeTourModel::reportInterval);
        QCOMPARE(tour.reports(), 2);

        // In the background the minutes pass without reports.
        WelcomeTourTestAccess::setForeground(tour.model, false);
        // Three whole intervals, so a timer that kept running would show up as extra reports.
        tour.advance(WelcomeTourModel::reportInterval * 3);
        QCOMPARE(tour.reports(), 2);

        // Back in front: one at once, and the period starts anew.
        tour.advance(20s);
        WelcomeTourTestAccess::setForeground(tour.model, true);
        QCOMPARE(tour.reports(), 3);
        // The old period was 20 s in and would have fired after 40 s. Nothing within 59 s and a
        // report at 60 s show that the count restarted on return.
        tour.advance(59s);
        QCOMPARE(tour.reports(), 3);
        tour.advance(1s);
        QCOMPARE(tour.reports(), 4);
    }

    void reportsStartWithTheGivenConsent()
    {
        Tour tour;
        WelcomeTourTestAccess::setForeground(tour.model, true);
        tour.model.start();
        // Being in the foreground is not enough: without a consent two intervals pass silently.
        tour.advance(WelcomeTourModel::reportInterval * 2);
        QCOMPARE(tour.reports(), 0);
        tour.toLastPage();
        tour.model.setAgreed(true);
        tour.model.proceed();
        // Saving the consent sends the first report at once, without waiting for an interval.
        QCOMPARE(tour.reports(), 1);
    }

    void noReportsOnceTheTourIsGone()
    {
        Tour tour;
        tour.writeConsent();
        // A second model that can be destroyed while the rig and its timers live on. The Tour's
        // own model is never started here, so the reports counted come from this one.
        auto model = std::make_unique<WelcomeTourModel>();
        model->setStore(&tour.rig.store);
        model->setCloud(&tour.rig.cloud);
        model->setAccountId(testAccount);
        WelcomeTourTestAccess::setForeground(*model, true);
        model->start();
        QCOMPARE(tour.reports(), 1);
        // Destroying the model has to end its timer; a callback left in the rig would reach a
        // deleted object.
        model.reset();
        tour.advance(WelcomeTourModel::reportInterval * 2);
        QCOMPARE(tour.reports(), 1);
    }

    // Every page of the tour, the privacy page agreed, and after a failed save.
    void pictures_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("agreed");
        QTest::addColumn<bool>("failed");
        for (int page = 0; page < WelcomeTourModel::pageCount(); ++page)
            QTest::addRow("page-%d", page + 1) << page << false << false;
        // Index 4 is page 5, the privacy page, the one with the toggle.
        QTest::newRow("page-5-agreed") << 4 << true << false;
        QTest::newRow("page-5-failed") << 4 << true << true;
    }
    void pictures()
    {
        QFETCH(int, page);
        QFETCH(bool, agreed);
        QFETCH(bool, failed);
        Tour tour;
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Has to come before setSource(), which creates the root object with these values.
        view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&tour.rig.store)},
                                   {QStringLiteral("cloud"), QVariant::fromValue(&tour.rig.cloud)},
                                   {QStringLiteral("accountId"), testAccount}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        // A fixed size, so the grabbed picture can be compared with the reference.
        view.resize(720, 640);
        view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/WelcomeTourPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        // Pages change at once: a picture never catches the titles' cross-fade halfway,
        // which a busy machine can hold still for two grabs in a row.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);
        auto* model = view.rootObject()->property("tour").value<WelcomeTourModel*>();
        QVERIFY(model);
        // The lookup runs after the view is built. Paging waits for its result, so that it starts
        // from a tour that is really shown.
        QTRY_COMPARE(model->consent(), Consent::Missing);
        for (int i = 0; i < page; ++i)
            model->proceed();
        // Set before the failing save: without the toggle proceed() would not try to save, and the
        // expected warning would be missing.
        model->setAgreed(agreed);
        if (failed) {
            tour.failConsentWrites();
            QTest::ignoreMessage(QtWarningMsg,
                                 "Korvelin: Zustimmung konnte nicht gespeichert werden (korvelin::StorageError).");
            model->proceed();
        }
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The row's tag names the picture, for example welcome-page-5-failed.png, so renaming a
        // row means renaming its reference.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("welcome-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // Once the consent is known to be given, the content replaces the tour.
    void theContentFollowsTheConsent()
    {
        Tour tour;
        tour.writeConsent();
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("store"), QVariant::fromValue(&tour.rig.store)},
                                   {QStringLiteral("cloud"), QVariant::fromValue(&tour.rig.cloud)},
                                   {QStringLiteral("accountId"), testAccount}});
        view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/WelcomeTourPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        // Not while the view is being built: the lookup runs after that event.
        auto* model = view.rootObject()->property("tour").value<WelcomeTourModel*>();
        QCOMPARE(model->consent(), Consent::Unknown);
        // The content is not merely hidden while the consent is unknown; it must not have been
        // created.
        QVERIFY(!view.rootObject()->findChild<QQuickItem*>(QStringLiteral("signedInContent")));
        // Polling lets the event loop run, and with it the pending lookup.
        QTRY_COMPARE(model->consent(), Consent::Given);
        auto* content = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("signedInContent"));
        QVERIFY(content);
        QVERIFY(content->isVisible());
    }
};

// Supplies the GUI application that the QQuickView tests need.
QTEST_MAIN(WelcomeTourTest)
#include "tst_welcome_tour.moc"
