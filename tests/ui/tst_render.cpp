// Renders the component gallery in every profile to PNG files in the build
// tree and compares some of them with committed reference pictures.
#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include "ui/qml_plugins.h"

namespace {
const QStringList profileNames {"korvelin", "graphite", "ocean", "violet", "white"};

// The share of pixels whose channels differ by more than 24 of 255.
double differingShare(const QImage& a, const QImage& b)
{
    if (a.size() != b.size())
        return 1;
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    qint64 differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int column = 0; column < x.width(); ++column) {
            const QRgb u = p[column];
            const QRgb v = q[column];
            if (std::abs(qRed(u) - qRed(v)) > 24 || std::abs(qGreen(u) - qGreen(v)) > 24
                || std::abs(qBlue(u) - qBlue(v)) > 24 || std::abs(qAlpha(u) - qAlpha(v)) > 24)
                ++differing;
        }
    }
    return static_cast<double>(differing) / (static_cast<double>(x.width()) * x.height());
}
} // namespace

class RenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setSource(QUrl::fromLocalFile(QStringLiteral(KORVELIN_RENDER_DIR "/Gallery.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(QDir().mkpath(QStringLiteral(KORVELIN_RENDERED_DIR)));
    }

    void overlays_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("opener");
        for (int i : {0, 4}) {
            QTest::newRow(qPrintable(profileNames.at(i) + QStringLiteral(" menu"))) << i << QStringLiteral("showMenu");
            QTest::newRow(qPrintable(profileNames.at(i) + QStringLiteral(" sheet and alert")))
                << i << QStringLiteral("showSheetAndAlert");
        }
    }
    void overlays()
    {
        QFETCH(int, index);
        QFETCH(QString, opener);
        view.rootObject()->setProperty("profile", index);
        QVERIFY(QMetaObject::invokeMethod(view.rootObject(), qPrintable(opener)));
        QTRY_VERIFY(view.rootObject()->property("overlaysOpened").toBool());
        const QImage picture = grab();
        QVERIFY(QMetaObject::invokeMethod(view.rootObject(), "closeAll"));
        QTRY_VERIFY(view.rootObject()->property("overlaysGone").toBool());
        check(picture, QStringLiteral("%1-%2.png").arg(opener, profileNames.at(index)), true);
    }

    void profiles_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("compared");
        for (int i = 0; i < profileNames.size(); ++i)
            QTest::newRow(qPrintable(profileNames.at(i))) << i << (i == 0 || i == 2 || i == 4);
    }
    void profiles()
    {
        QFETCH(int, index);
        QFETCH(bool, compared);
        view.rootObject()->setProperty("profile", index);
        check(grab(), QStringLiteral("gallery-%1.png").arg(profileNames.at(index)), compared);
    }

private:
    // Saves the picture in the build tree and, when compared, checks it against the reference.
    void check(const QImage& picture, const QString& name, bool compared)
    {
        QVERIFY(!picture.isNull());
        QVERIFY(picture.save(QStringLiteral(KORVELIN_RENDERED_DIR "/") + name));
        if (!compared)
            return;
        const QString referencePath = QStringLiteral(KORVELIN_REFERENCE_DIR "/") + name;
        if (qEnvironmentVariableIsSet("KORVELIN_UPDATE_REFERENCES"))
            QVERIFY(picture.save(referencePath));
        const QImage reference(referencePath);
        QVERIFY2(!reference.isNull(), qPrintable(referencePath));
        const double share = differingShare(picture, reference);
        QVERIFY2(share < 0.005, qPrintable(QStringLiteral("%1: %2 of the pixels differ").arg(name).arg(share)));
    }

    // Two identical frames in a row: the scene has settled.
    QImage grab()
    {
        QImage previous = view.grabWindow();
        for (int attempt = 0; attempt < 50; ++attempt) {
            QTest::qWait(20);
            const QImage next = view.grabWindow();
            if (next == previous)
                return next;
            previous = next;
        }
        return previous;
    }

    QQuickView view;
};

QTEST_MAIN(RenderTest)
#include "tst_render.moc"
