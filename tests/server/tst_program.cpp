// The korvelin-service program: its command line, its default of no test
// grants, and its data across a restart.

#include "tests/server/service_client.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

namespace {

// Starts the program on a free port of 127.0.0.1 and returns the port it
// reports, or 0 when it does not come up.
quint16 startService(QProcess& process, const QString& dataDir, const QStringList& extra = {})
{
    // Port 0 lets the system pick a free port, so the service cannot collide with one already in
    // use. The real number is then known only from the program's own output, which the loop below
    // reads.
    process.start(
        korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM),
        QStringList {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), dataDir}
            + extra);
    // The port is what follows this prefix, less one closing character: from a rest of "49152/"
    // the chop leaves "49152".
    const QByteArray prefix = "korvelin-service: https://127.0.0.1:";
    // The wait ends on new output, on the timeout or on the program's exit. The second condition
    // still reads lines that were buffered when the wait failed. An incomplete line stays in the
    // buffer until its rest arrives.
    while (process.waitForReadyRead(20000) || process.canReadLine()) {
        while (process.canReadLine()) {
            const QByteArray line = process.readLine().trimmed();
            if (line.startsWith(prefix))
                return static_cast<quint16>(line.sliced(prefix.size()).chopped(1).toUInt());
        }
    }
    return 0;
}

// Waits for the exit after asking for it, so that the next start on the same directory does not
// meet a process still using it.
void stop(QProcess& process)
{
    process.terminate();
    process.waitForFinished(10000);
}

// A file that cannot be opened gives the same empty array as an empty file, so a caller has to
// check the content before comparing two results.
QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class ProgramTest : public QObject {
    Q_OBJECT

private slots:
    // Runs two processes one after the other on one data directory. What the second one knows of
    // the certificate, the account and the token can only come from the files the first one left.
    void dataSurvivesARestart()
    {
        QTemporaryDir dir;
        const QString certificate = QDir(dir.path()).filePath(QStringLiteral("tls-certificate.pem"));
        const Json credentials {{"username", "anna"}, {"password", "correct horse battery"}};
        Json registration = credentials;
        registration["firstName"] = "Anna";
        registration["lastName"] = "Berg";

        QProcess first;
        const quint16 firstPort = startService(first, dir.path());
        QVERIFY(firstPort != 0);
        // Kept in memory because the second start could overwrite the file; the check below also
        // rules out that two unreadable files compare equal later.
        const QByteArray certificateBytes = fileBytes(certificate);
        QVERIFY(certificateBytes.startsWith("-----BEGIN CERTIFICATE-----"));
        ServiceClient before(firstPort, certificate);
        const Answer registered = before.call("POST", QStringLiteral("v1/auth/register"), registration);
        QCOMPARE(registered.status, 200);
        stop(first);

        QProcess second;
        const quint16 secondPort = startService(second, dir.path());
        QVERIFY(secondPort != 0);
        QCOMPARE(fileBytes(certificate), certificateBytes);
        // The second process may report another port, so the first client cannot be reused.
        ServiceClient after(secondPort, certificate);
        const Answer signedIn = after.call("POST", QStringLiteral("v1/auth/password"), credentials);
        QCOMPARE(signedIn.status, 200);
        QCOMPARE(jsonText(signedIn.body["id"]), jsonText(registered.body["id"]));
        // This token was issued by the first process. A status of 200 means that sessions are
        // stored with the data and not just held in memory.
        const QByteArray oldToken = QByteArray::fromStdString(registered.body["token"].get<std::string>());
        const Answer profile = after.call("GET", QStringLiteral("v1/me/profile"), oldToken);
        QCOMPARE(profile.status, 200);
        QCOMPARE(jsonText(profile.body["lastName"]), QStringLiteral("\"Berg\""));
        stop(second);
    }

    void testGrantsNeedTheSwitch_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::newRow("default") << QStringList() << 503;
        QTest::newRow("--test-grants") << QStringList {QStringLiteral("--test-grants")} << 200;
    }

    void testGrantsNeedTheSwitch()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QTemporaryDir dir;
        QProcess process;
        const quint16 port = startService(process, dir.path(), arguments);
        QVERIFY(port != 0);
        ServiceClient client(port, QDir(dir.path()).filePath(QStringLiteral("tls-certificate.pem")));
        QCOMPARE(client.call("POST", QStringLiteral("v1/auth/google/browser/start")).status, status);
        stop(process);
    }

    // 70000 lies above 65535, the highest port, and localhost is a name where a numeric address is
    // expected.
    void badListenAddressIsRefused_data()
    {
        QTest::addColumn<QString>("listen");
        QTest::newRow("no port") << "127.0.0.1";
        QTest::newRow("port out of range") << "127.0.0.1:70000";
        QTest::newRow("not an address") << "localhost:8443";
    }

    void badListenAddressIsRefused()
    {
        QFETCH(QString, listen);
        QTemporaryDir dir;
        QProcess process;
        // Started directly because startService() waits for a port line, while here the program
        // has to end by itself with exit code 2 and name the option on its error output.
        process.start(korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM),
                      {QStringLiteral("--listen"), listen, QStringLiteral("--data"), dir.path()});
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("--listen"));
    }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
