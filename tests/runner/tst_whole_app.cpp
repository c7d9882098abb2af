// The whole app as a user meets it: korvelin-service on 127.0.0.1, the app with its
// window offscreen, the loader, the login gate, a registration through the account
// form, the welcome tour and the main screen with its routes. Each state's picture is
// compared with its reference and kept in the build tree.

#include "runner/main_window.h"
#include "tests/runner/app_driver.h"
#include "tests/runner/test_app.h"
#include "tests/support/build_paths.h"
#include "tests/ui/picture_check.h"

#include <QCoro/QCoroSignal>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtTest>

#include <functional>

using namespace korvelin;
using namespace korvelin::testing;
using namespace std::chrono_literals;

namespace {

// A key store whose reads wait until released: the app stays on its loader meanwhile.
class HeldSecureStore final
    : public QObject
    , public platform::SecureStore {
    Q_OBJECT
public:
    void release()
    {
        m_held = false;
        emit released();
    }

    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        if (m_held)
            co_await qCoro(this, &HeldSecureStore::released);
        co_return co_await m_memory.read(std::move(key));
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        co_await m_memory.write(std::move(key), std::move(value));
    }
    QCoro::Task<> remove(QString key) override { co_await m_memory.remove(std::move(key)); }

signals:
    void released();

private:
    platform::MemorySecureStore m_memory;
    bool m_held = true;
};

} // namespace

class TstWholeApp : public QObject {
    Q_OBJECT

    QString rendered() const { return korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR); }
    QString references() const { return korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR); }

    void picture(QQuickView& view, const QString& name)
    {
        testing::checkPicture(testing::settledPicture(view), rendered(), references(), name);
    }

private slots:
    void signUpAndLandOnTheMainScreen()
    {
        ServiceRun service;
        QVERIFY(service.port() != 0);
        QVERIFY(trustExtraCertificates(service.certificate()));

        auto held = std::make_unique<HeldSecureStore>();
        HeldSecureStore& keyStore = *held;
        testing::TestApp test(std::move(held), service.origin());
        KorvelinApp& app = *test.app;

        MainWindow window(app.root(), test.timers);
        QVERIFY(window.open(QUrl(QString::fromLatin1(appRootQml))));
        QQuickView& view = window.view();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Changes show at once and the tyre stands still: a picture never catches a motion halfway.
        view.engine()
            ->singletonInstance<QObject*>(qmlTypeId("Korvelin.Theme", 1, 0, "Motion"))
            ->setProperty("reduced", true);

        QCOMPARE(app.root().gate(), AppRoot::Gate::Loader);
        picture(view, QStringLiteral("app-loader.png"));

        keyStore.release();
        QTRY_COMPARE(app.root().gate(), AppRoot::Gate::Login);
        picture(view, QStringLiteral("app-login.png"));

        QVERIFY(click(view, withText(view, QStringLiteral("Registrieren"))));
        QVERIFY(type(view, QStringLiteral("Vorname"), QStringLiteral("Greta")));
        QVERIFY(type(view, QStringLiteral("Nachname"), QStringLiteral("Kurvenreich")));
        QVERIFY(type(view, QStringLiteral("E-Mail"), QStringLiteral("greta@example.org")));
        QVERIFY(type(view, QStringLiteral("Passwort"), QStringLiteral("lange-genug-1234")));
        picture(view, QStringLiteral("app-registration.png"));
        QVERIFY(click(view, withText(view, QStringLiteral("Konto erstellen"))));
        QTRY_COMPARE_WITH_TIMEOUT(app.root().gate(), AppRoot::Gate::Welcome, 20000);

        QTRY_VERIFY(withText(view, QStringLiteral("Start & Garage")) != nullptr);
        picture(view, QStringLiteral("app-welcome-first.png"));
        for (int page = 0; page < 4; ++page)
            QVERIFY(click(view, withText(view, QStringLiteral("Weiter"))));
        QTRY_VERIFY(withText(view, QStringLiteral("Datenschutz")) != nullptr);
        QVERIFY(click(view, withText(view, QStringLiteral("Ich stimme den Datenschutzbedingungen zu."))));
        picture(view, QStringLiteral("app-welcome-last.png"));
        QVERIFY(click(view, withText(view, QStringLiteral("Korvelin öffnen"))));

        QTRY_VERIFY(withText(view, QStringLiteral("STARTAUFSTELLUNG")) != nullptr);
        picture(view, QStringLiteral("app-main.png"));

        // The routes, from the sidebar and, in a narrow window, from the tab bar.
        // The collapsed sidebar shows only the symbol cell of each item.
        QQuickItem* garage = named(view.contentItem(), QStringLiteral("Garage"));
        QVERIFY(garage != nullptr);
        QTest::mouseClick(&view, Qt::LeftButton, {}, garage->mapToScene(QPointF(23, garage->height() / 2)).toPoint());
        QTRY_VERIFY(withText(view, QStringLiteral("Garage")) != nullptr);
        picture(view, QStringLiteral("app-main-garage.png"));
        view.resize(700, 720);
        QVERIFY(click(view, named(view.contentItem(), QStringLiteral("Einstellungen"))));
        QTRY_VERIFY(withText(view, QStringLiteral("Mehr")) != nullptr);
        picture(view, QStringLiteral("app-main-narrow-settings.png"));
    }
};

QTEST_MAIN(TstWholeApp)
#include "tst_whole_app.moc"
