// The whole app as a user meets it: korvelin-service on 127.0.0.1, the app with its
// window offscreen, the loader, the login gate, a registration through the account
// form, the welcome tour and the main screen with its routes. Each state's picture is
// compared with its reference and kept in the build tree.

#include "runner/main_window.h"
#include "tests/runner/test_app.h"
#include "tests/ui/picture_check.h"

#include <QCoro/QCoroSignal>
#include <QProcess>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace korvelin;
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

// korvelin-service as a program on a free port of 127.0.0.1, its data in a temporary folder.
// (The service tests' helper for this links the service's own code, which the app library
// holds a second copy of; this test links the app library only.)
class ServiceRun {
public:
    ServiceRun()
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(
            QStringLiteral(KORVELIN_SERVICE_PROGRAM),
            {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), m_data.path()});
        const QByteArray prefix = "korvelin-service: https://127.0.0.1:";
        while (m_port == 0 && (m_process.waitForReadyRead(20000) || m_process.canReadLine())) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix))
                    m_port = static_cast<quint16>(line.sliced(prefix.size()).chopped(1).toUInt());
            }
        }
    }
    ~ServiceRun()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
    }
    ServiceRun(const ServiceRun&) = delete;
    ServiceRun& operator=(const ServiceRun&) = delete;

    quint16 port() const { return m_port; }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(m_port); }
    QString certificate() const { return m_data.filePath(QStringLiteral("tls-certificate.pem")); }

private:
    QTemporaryDir m_data;
    QProcess m_process;
    quint16 m_port = 0;
};

// The visible item under `root` whose property `name` holds `value`, first in depth order.
QQuickItem* findItem(QQuickItem* root, const char* name, const QString& value)
{
    if (root == nullptr || !root->isVisible())
        return nullptr;
    if (root->property(name).toString() == value)
        return root;
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name, value))
            return found;
    }
    return nullptr;
}

} // namespace

class TstWholeApp : public QObject {
    Q_OBJECT

    QString rendered() const { return QStringLiteral(KORVELIN_RENDERED_DIR); }
    QString references() const { return QStringLiteral(KORVELIN_REFERENCE_DIR); }

    void picture(QQuickView& view, const QString& name)
    {
        testing::checkPicture(testing::settledPicture(view), rendered(), references(), name);
    }

    static QQuickItem* withText(QQuickView& view, const QString& text)
    {
        return findItem(view.contentItem(), "text", text);
    }

    // The item that assistive technology announces under this name.
    static QQuickItem* named(QQuickItem* root, const QString& name)
    {
        if (root == nullptr || !root->isVisible())
            return nullptr;
        const auto objects = root->children();
        for (const QObject* object : objects) {
            if (qstrcmp(object->metaObject()->className(), "QQuickAccessibleAttached") == 0
                && object->property("name").toString() == name)
                return root;
        }
        const auto children = root->childItems();
        for (QQuickItem* child : children) {
            if (QQuickItem* found = named(child, name))
                return found;
        }
        return nullptr;
    }

    static void click(QQuickView& view, QQuickItem* item)
    {
        QVERIFY(item != nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(&view, Qt::LeftButton, {}, centre.toPoint());
    }

    // Types into the text field whose placeholder is given, as a user who clicked it would.
    static void type(QQuickView& view, const QString& placeholder, const QString& text)
    {
        QQuickItem* field = findItem(view.contentItem(), "placeholder", placeholder);
        QVERIFY2(field != nullptr, qPrintable(placeholder));
        QQuickItem* input = findInput(field);
        QVERIFY2(input != nullptr, qPrintable(placeholder));
        input->forceActiveFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(input->hasActiveFocus());
        for (const QChar character : text)
            QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }

    // The editable text inside a field.
    static QQuickItem* findInput(QQuickItem* item)
    {
        if (item->metaObject()->indexOfProperty("cursorPosition") >= 0)
            return item;
        const auto children = item->childItems();
        for (QQuickItem* child : children) {
            if (QQuickItem* input = findInput(child))
                return input;
        }
        return nullptr;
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

        click(view, withText(view, QStringLiteral("Registrieren")));
        type(view, QStringLiteral("Vorname"), QStringLiteral("Greta"));
        type(view, QStringLiteral("Nachname"), QStringLiteral("Kurvenreich"));
        type(view, QStringLiteral("E-Mail"), QStringLiteral("greta@example.org"));
        type(view, QStringLiteral("Passwort"), QStringLiteral("lange-genug-1234"));
        picture(view, QStringLiteral("app-registration.png"));
        click(view, withText(view, QStringLiteral("Konto erstellen")));
        QTRY_COMPARE_WITH_TIMEOUT(app.root().gate(), AppRoot::Gate::Welcome, 20000);

        QTRY_VERIFY(withText(view, QStringLiteral("Start & Garage")) != nullptr);
        picture(view, QStringLiteral("app-welcome-first.png"));
        for (int page = 0; page < 4; ++page)
            click(view, withText(view, QStringLiteral("Weiter")));
        QTRY_VERIFY(withText(view, QStringLiteral("Datenschutz")) != nullptr);
        click(view, withText(view, QStringLiteral("Ich stimme den Datenschutzbedingungen zu.")));
        picture(view, QStringLiteral("app-welcome-last.png"));
        click(view, withText(view, QStringLiteral("Korvelin öffnen")));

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
        click(view, named(view.contentItem(), QStringLiteral("Einstellungen")));
        QTRY_VERIFY(withText(view, QStringLiteral("Mehr")) != nullptr);
        picture(view, QStringLiteral("app-main-narrow-settings.png"));
    }
};

QTEST_MAIN(TstWholeApp)
#include "tst_whole_app.moc"
