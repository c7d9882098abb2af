/*
 * Checks how a packaged version such as "1.1.9+29" and a model name become the JSON that describes
 * an app device. The table test hands both to appDeviceDetailsFrom and expects either the full
 * object or a JsonFormatError. The last test goes through appDeviceDetails, which takes the
 * version from the running application, so it has to be set first.
 */
#include "services/app_device/app_device.h"
#include "tests/support/fake_tasks.h"

#include <QCoreApplication>
#include <QtTest>

using namespace korvelin;

class TstAppDevice : public QObject {
    Q_OBJECT

private slots:
    void detailsFromThePackage_data()
    {
        QTest::addColumn<QString>("packaged");
        QTest::addColumn<QString>("version");
        QTest::addColumn<qint64>("build"); // -1: not a build number
        QTest::newRow("version and build") << "1.1.9+29"
                                           << "1.1.9" << qint64(29);
        QTest::newRow("no build") << "1.1.9"
                                  << "" << qint64(-1);
        QTest::newRow("empty build") << "1.1.9+"
                                     << "" << qint64(-1);
        QTest::newRow("letters") << "1.1.9+2a"
                                 << "" << qint64(-1);
        // A plain number conversion would accept "-2", so the sign needs a refusal of its own.
        QTest::newRow("signed") << "1.1.9+-2"
                                << "" << qint64(-1);
        // Twenty nines do not fit into 64 bits, so the row covers overflow.
        QTest::newRow("too large") << "1.0+99999999999999999999"
                                   << "" << qint64(-1);
    }
    void detailsFromThePackage()
    {
        QFETCH(QString, packaged);
        QFETCH(QString, version);
        QFETCH(qint64, build);
        if (build < 0) {
            QVERIFY_THROWS_EXCEPTION(JsonFormatError, appDeviceDetailsFrom(packaged, QStringLiteral("PC")));
            return;
        }
        const Json details = appDeviceDetailsFrom(packaged, QStringLiteral("Werkstatt-PC"));
        // Uses appPlatformName() so the row holds on any system; the names themselves are checked
        // in platformName.
        const Json expected {{"platform", appPlatformName().toStdString()},
                             {"model", "Werkstatt-PC"},
                             {"version", version.toStdString()},
                             {"build", build}};
        QCOMPARE(QString::fromStdString(encodeJson(details)), QString::fromStdString(encodeJson(expected)));
    }

    void platformName()
    {
#if defined(Q_OS_WIN)
        QCOMPARE(appPlatformName(), QStringLiteral("windows"));
#elif defined(Q_OS_LINUX)
        QCOMPARE(appPlatformName(), QStringLiteral("linux"));
#endif
    }

    void detailsOfThisApp()
    {
        // "2.0.0+7" splits at the plus sign into the text "2.0.0" and the number 7.
        QCoreApplication::setApplicationVersion(QStringLiteral("2.0.0+7"));
        const Json details = testing::finished(appDeviceDetails());
        QCOMPARE(details["build"], Json(7));
        QCOMPARE(details["version"], Json("2.0.0"));
        // The model depends on the machine running the test, so it only has to be non-empty.
        QVERIFY(!details["model"].get<std::string>().empty());
    }
};

QTEST_GUILESS_MAIN(TstAppDevice)
#include "tst_app_device.moc"
