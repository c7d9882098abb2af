/*
 * Runs DBusWakeLock against a fake screen saver on a private D-Bus daemon and compares the calls
 * that arrive there and the debug lines logged. The lock and the fake use separate connections, so
 * their messages pass through the daemon. A test switches the lock, calls settle() so that the
 * messages arrive, and uses grant() to choose when a waiting inhibition is answered. The fake, the
 * bus and the captured log are shared by the tests; init() resets the records before each one.
 */
#include "platform/dbus_wake_lock.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace korvelin::platform;

namespace {

// Serves as both the service name and the interface name in the calls below.
const QString screenSaver = QStringLiteral("org.freedesktop.ScreenSaver");
const QString screenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString inhibitCall = QStringLiteral("Inhibit Korvelin / Rennen läuft");
const QString failurePrefix = QStringLiteral("Display-Ruhezustand konnte nicht gesetzt werden: ");

// A bus that knows no services of its own, so nothing real is started or touched.
const QString busConfig = QStringLiteral("<busconfig>\n"
                                         "  <type>session</type>\n"
                                         "  <listen>unix:dir=%1</listen>\n"
                                         "  <auth>EXTERNAL</auth>\n"
                                         "  <policy context=\"default\">\n"
                                         "    <allow send_destination=\"*\"/>\n"
                                         "    <allow receive_sender=\"*\"/>\n"
                                         "    <allow own=\"*\"/>\n"
                                         "  </policy>\n"
                                         "</busconfig>\n");

// The debug log's lines; everything else goes on to Qt's own handler.
QStringList debugLines;
QtMessageHandler qtHandler = nullptr;

void captureDebugLog(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only debug lines of this category are captured, so a test can demand an empty list without
    // being upset by Qt's own output.
    if (type == QtDebugMsg && qstrcmp(context.category, "korvelin.platform") == 0)
        debugLines << text;
    else
        qtHandler(type, context, text);
}

} // namespace

// The desktop's screen saver as the lock sees it: records each call and answers an
// inhibition when the test grants it.
class FakeScreenSaver
    : public QObject
    , protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

public:
    QStringList calls;
    QString refusal; // when set, an inhibition is refused with this message
    // Incremented before use, so the first inhibition granted in a test gets 41 and the second 42.
    uint lastCookie = 40;

    // Takes the list out before sending, so each waiting request is answered once. Replies go out
    // in the order the requests came, each with the next cookie.
    void grant()
    {
        for (const QDBusMessage& request : std::exchange(m_waiting, {}))
            QVERIFY(m_bus.send(request.createReply(QVariant::fromValue(++lastCookie))));
    }

    void setBus(const QDBusConnection& bus) { m_bus = bus; }

public slots:
    // The screen saver's method names, as the D-Bus interface spells them.
    uint Inhibit(const QString& application, const QString& reason) // NOLINT(readability-identifier-naming)
    {
        // Recorded before the answer is chosen, so refused requests count as calls too.
        calls << QStringLiteral("Inhibit ") + application + QStringLiteral(" / ") + reason;
        if (!refusal.isEmpty())
            sendErrorReply(QDBusError::AccessDenied, refusal);
        else {
            // Keeps Qt from replying when the slot returns. The message is stored because grant()
            // needs it later to address the reply.
            setDelayedReply(true);
            m_waiting << message();
        }
        // Never reaches the caller: either the error reply or the delayed reply takes its place.
        return 0;
    }

    void UnInhibit(uint cookie) // NOLINT(readability-identifier-naming)
    {
        calls << QStringLiteral("UnInhibit ") + QString::number(cookie);
    }

    // Answered only after every call sent before it.
    void Probe() { } // NOLINT(readability-identifier-naming)

private:
    QDBusConnection m_bus {QString()};
    QList<QDBusMessage> m_waiting;
};

class TestWakeLock : public QObject {
    Q_OBJECT

private slots:
    // A private bus with nothing on it but the fake.
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        QVERIFY2(!daemon.isEmpty(), "dbus-daemon is missing (scripts/install-deps installs it)");
        const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(busConfig.arg(m_dir.path()).toUtf8());
        // Closing writes the buffered text to disk before the daemon reads it.
        file.close();
        m_daemon.start(
            daemon,
            {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        QVERIFY(m_daemon.waitForStarted());
        QByteArray address;
        // The address may arrive in pieces, so it is complete only with its newline. The loop
        // gives up when 10 seconds pass without output or the daemon ends.
        while (!address.contains('\n') && m_daemon.waitForReadyRead(10000))
            address += m_daemon.readAllStandardOutput();
        QVERIFY2(address.contains('\n'), m_daemon.readAllStandardError().constData());

        // The two names must differ: connectToBus() returns the existing connection when a name is
        // already in use.
        m_serviceBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address.trimmed()), QStringLiteral("screen-saver")));
        m_lockBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QString::fromUtf8(address.trimmed()), QStringLiteral("lock")));
        QVERIFY(m_serviceBus->isConnected());
        QVERIFY(m_lockBus->isConnected());
        // Set before the object is registered, since grant() sends its replies over this
        // connection.
        m_fake.setBus(*m_serviceBus);
        QVERIFY(m_serviceBus->registerObject(screenSaverPath, &m_fake, QDBusConnection::ExportAllSlots));
        QVERIFY(m_serviceBus->registerService(screenSaver));
        qtHandler = qInstallMessageHandler(captureDebugLog);
    }

    void cleanupTestCase()
    {
        qInstallMessageHandler(qtHandler);
        m_serviceBus.reset();
        m_lockBus.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-saver"));
        QDBusConnection::disconnectFromBus(QStringLiteral("lock"));
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    void init()
    {
        m_fake.calls.clear();
        m_fake.refusal.clear();
        m_fake.lastCookie = 40;
        debugLines.clear();
    }

    // Repeated requests must not add calls: two before the answer and one after it give a single
    // Inhibit. Off, off, on then gives one UnInhibit 41 and a new Inhibit, and destroying the lock
    // releases 42.
    void holdsOneInhibitionAndReleasesIt()
    {
        auto lock = std::make_unique<DBusWakeLock>(*m_lockBus);
        lock->keepDisplayOn(true);
        lock->keepDisplayOn(true);
        settle();
        m_fake.grant();
        settle();
        lock->keepDisplayOn(true);
        settle();
        QCOMPARE(m_fake.calls, QStringList {inhibitCall});

        lock->keepDisplayOn(false);
        lock->keepDisplayOn(false);
        lock->keepDisplayOn(true);
        settle();
        m_fake.grant();
        settle();
        QCOMPARE(m_fake.calls, (QStringList {inhibitCall, QStringLiteral("UnInhibit 41"), inhibitCall}));

        lock.reset();
        settle();
        QCOMPARE(
            m_fake.calls,
            (QStringList {inhibitCall, QStringLiteral("UnInhibit 41"), inhibitCall, QStringLiteral("UnInhibit 42")}));
        QCOMPARE(debugLines, QStringList());
    }

    // What happens between asking and the answer decides whether the granted
    // inhibition is kept; none may be left behind.
    void inhibitionGrantedLate_data()
    {
        QTest::addColumn<QList<int>>("requestsMeanwhile"); // 1 = on, 0 = off, -1 = lock destroyed
        QTest::addColumn<bool>("kept");
        QTest::newRow("off") << QList<int> {0} << false;
        QTest::newRow("off, on again") << QList<int> {0, 1} << true;
        QTest::newRow("off, on, off") << QList<int> {0, 1, 0} << false;
        QTest::newRow("lock destroyed") << QList<int> {-1} << false;
    }

    void inhibitionGrantedLate()
    {
        QFETCH(QList<int>, requestsMeanwhile);
        QFETCH(bool, kept);
        auto lock = std::make_unique<DBusWakeLock>(*m_lockBus);
        lock->keepDisplayOn(true);
        settle();
        for (int request : requestsMeanwhile) {
            if (request < 0)
                lock.reset();
            else
                lock->keepDisplayOn(request == 1);
        }
        // Delivers whatever the lock sent in the meantime while the first request is still open.
        // With "off, on again" a second Inhibit would show up here, but the expected list holds
        // just one.
        settle();
        m_fake.grant();
        settle();
        QStringList expected {inhibitCall};
        if (!kept)
            expected << QStringLiteral("UnInhibit 41");
        QCOMPARE(m_fake.calls, expected);
        // A surviving lock ends with the same two calls in every row: a kept inhibition is
        // released now, and one already released is not released twice.
        if (lock) {
            lock->keepDisplayOn(false);
            settle();
            QCOMPARE(m_fake.calls, (QStringList {inhibitCall, QStringLiteral("UnInhibit 41")}));
        }
        QCOMPARE(debugLines, QStringList());
    }

    void refusalIsLoggedAndAskedAgain()
    {
        DBusWakeLock lock(*m_lockBus);
        m_fake.refusal = QStringLiteral("nicht erlaubt");
        lock.keepDisplayOn(true);
        settle();
        QCOMPARE(debugLines, QStringList {failurePrefix + QStringLiteral("nicht erlaubt")});
        m_fake.refusal.clear();
        // The same request as before, yet it must send a new Inhibit, because the refused one left
        // nothing held.
        lock.keepDisplayOn(true);
        settle();
        QCOMPARE(m_fake.calls, (QStringList {inhibitCall, inhibitCall}));
    }

    void missingScreenSaverIsLogged()
    {
        QVERIFY(m_serviceBus->unregisterService(screenSaver));
        DBusWakeLock lock(*m_lockBus);
        lock.keepDisplayOn(true);
        settle();
        // Registered again before the checks, as a failing check leaves the function and later
        // tests would find no service.
        QVERIFY(m_serviceBus->registerService(screenSaver));
        QCOMPARE(debugLines.size(), 1);
        // The text after the prefix comes from D-Bus, so the test only asks that there is some.
        QVERIFY2(debugLines[0].startsWith(failurePrefix) && debugLines[0].size() > failurePrefix.size(),
                 qPrintable(debugLines[0]));
    }

    void missingBusIsLogged()
    {
        const QString name = QStringLiteral("nowhere");
        {
            // The inner scope destroys the lock before its connection is closed by name.
            DBusWakeLock lock(QDBusConnection::connectToBus(
                QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("no-bus")), name));
            lock.keepDisplayOn(true);
            // Polls instead of calling settle(), which probes m_lockBus and says nothing about
            // this connection.
            QTRY_COMPARE(debugLines.size(), 1);
        }
        QDBusConnection::disconnectFromBus(name);
        QVERIFY2(debugLines[0].startsWith(failurePrefix) && debugLines[0].size() > failurePrefix.size(),
                 qPrintable(debugLines[0]));
    }

private:
    // Lets every answer sent so far reach the lock, and everything the lock sent in
    // reply reach the fake: a probe on the lock's connection is answered only after
    // the calls before it, and its answer arrives only after the answers before it.
    void settle()
    {
        // One round brings the answers to the lock, the next carries its reaction to the fake.
        // After a late grant, the first probe returns behind cookie 41, the lock sends UnInhibit
        // 41, and the second probe follows that call.
        for (int round = 0; round < 2; ++round) {
            QDBusPendingCallWatcher probe(m_lockBus->asyncCall(
                QDBusMessage::createMethodCall(screenSaver, screenSaverPath, screenSaver, QStringLiteral("Probe"))));
            // An error reply also finishes the probe, so this works while the service is
            // unregistered.
            QVERIFY(QSignalSpy(&probe, &QDBusPendingCallWatcher::finished).wait(10000));
        }
    }

    // Declared before the daemon and so destroyed after it: the folder holds the daemon's
    // configuration and socket.
    QTemporaryDir m_dir;
    QProcess m_daemon;
    FakeScreenSaver m_fake;
    std::unique_ptr<QDBusConnection> m_serviceBus;
    std::unique_ptr<QDBusConnection> m_lockBus;
};

QTEST_GUILESS_MAIN(TestWakeLock)
#include "tst_wake_lock.moc"
