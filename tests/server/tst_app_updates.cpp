// The update check's answer: anonymous, this tree's build as the newest unless the
// service is told another, and the program's switch for it.

#include "tests/server/service_client.h"
#include "tests/support/build_paths.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace korvelin;
using namespace korvelin::server;

// Asks for v1/app-updates in two ways: from a LocalService in this process, whose options are set
// through a callback, and from a separate ServiceProcess started with --latest-build. In both, a
// configured build of 31 must come back as latestBuild. The last test starts the program with
// values the switch cannot take and expects it to end by itself.
class AppUpdatesTest : public QObject {
    Q_OBJECT

private slots:
    void answer_data()
    {
        QTest::addColumn<qint64>("configured"); // -1: the default
        QTest::addColumn<QString>("answer");
        QTest::newRow("this build") << qint64(-1) << R"({"platforms":{"windows":{"latestBuild":29,"minimumBuild":0}}})";
        QTest::newRow("configured") << qint64(31) << R"({"platforms":{"windows":{"latestBuild":31,"minimumBuild":0}}})";
    }
    void answer()
    {
        QFETCH(qint64, configured);
        QFETCH(QString, answer);
        LocalService service([configured](ServiceOptions& options) {
            // The row with -1 leaves the option untouched, so its expected 29 is the build number
            // of this tree and has to follow it.
            if (configured >= 0)
                options.latestAppBuild = configured;
        });
        const Answer reply = service.client().call("GET", QStringLiteral("v1/app-updates"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(jsonText(reply.body), answer);
        // A token changes nothing; the check is made before any sign-in.
        QCOMPARE(
            jsonText(service.client().call("GET", QStringLiteral("v1/app-updates"), QByteArray("not-a-token")).body),
            answer);
        QCOMPARE(service.client().call("POST", QStringLiteral("v1/app-updates"), Json::object()).status, 404);
    }

    void theProgramsSwitch()
    {
        QTemporaryDir dir;
        ServiceProcess process(dir.path(), {QStringLiteral("--latest-build"), QStringLiteral("31")});
        ServiceClient client(process.port(), process.certificatePath());
        const Answer reply = client.call("GET", QStringLiteral("v1/app-updates"));
        QCOMPARE(reply.status, 200);
        QCOMPARE(reply.body["platforms"]["windows"]["latestBuild"].get<qint64>(), 31);
    }

    void aBadSwitchIsRefused_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("negative") << "-1";
        QTest::newRow("not a number") << "neu";
    }
    void aBadSwitchIsRefused()
    {
        QFETCH(QString, value);
        QTemporaryDir dir;
        QProcess process;
        // Port 0 lets the system pick a free port, so only the value of --latest-build can be the
        // reason for the exit.
        process.start(korvelin::testing::inBuildTree(KORVELIN_SERVICE_PROGRAM),
                      {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"), QStringLiteral("--data"), dir.path(),
                       QStringLiteral("--latest-build"), value});
        // A program that took the value and went on serving would still run after ten seconds and
        // fail here, before its exit code is read.
        QVERIFY(process.waitForFinished(10000));
        QCOMPARE(process.exitCode(), 2);
        QVERIFY(process.readAllStandardError().contains("--latest-build"));
    }
};

QTEST_GUILESS_MAIN(AppUpdatesTest)
#include "tst_app_updates.moc"
