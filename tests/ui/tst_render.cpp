// Renders the component gallery in every profile to PNG files in the build
// tree and compares some of them with committed reference pictures.
#include <QDir>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include "tests/support/build_paths.h"
#include "tests/ui/picture_check.h"
#include "ui/qml_plugins.h"

namespace {
// Loads the gallery into one window and reuses it for all data rows. A row sets the root object's
// profile to a position in this list, waits for a settled picture and passes it to check() under a
// name built from the same entry. The order here must therefore match the numbers the QML
// understands, or pictures get the wrong name.
const QStringList profileNames {"korvelin", "graphite", "ocean", "violet", "white"};
} // namespace

class RenderTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        m_view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_view.setSource(QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/Gallery.qml")));
        QCOMPARE(m_view.status(), QQuickView::Ready);
        m_view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_view));
    }

    void overlays_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("opener");
        // Positions 0 and 4 are korvelin and white, which gives four rows with two openers each.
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
        m_view.rootObject()->setProperty("profile", index);
        QVERIFY(QMetaObject::invokeMethod(m_view.rootObject(), qPrintable(opener)));
        // The flag is polled while events run, so the picture is not taken before the overlays
        // report themselves open.
        QTRY_VERIFY(m_view.rootObject()->property("overlaysOpened").toBool());
        const QImage picture = grab();
        // The window is shared with the following rows, so the overlays are closed and gone before
        // the comparison, which comes last.
        QVERIFY(QMetaObject::invokeMethod(m_view.rootObject(), "closeAll"));
        QTRY_VERIFY(m_view.rootObject()->property("overlaysGone").toBool());
        check(picture, QStringLiteral("%1-%2.png").arg(opener, profileNames.at(index)), true);
    }

    void profiles_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<bool>("compared");
        // Graphite and violet (1 and 3) are rendered with compared set to false.
        for (int i = 0; i < profileNames.size(); ++i)
            QTest::newRow(qPrintable(profileNames.at(i))) << i << (i == 0 || i == 2 || i == 4);
    }
    void profiles()
    {
        QFETCH(int, index);
        QFETCH(bool, compared);
        m_view.rootObject()->setProperty("profile", index);
        check(grab(), QStringLiteral("gallery-%1.png").arg(profileNames.at(index)), compared);
    }

private:
    void check(const QImage& picture, const QString& name, bool compared)
    {
        korvelin::testing::checkPicture(picture, korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                                        korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR), name, compared);
    }
    QImage grab() { return korvelin::testing::settledPicture(m_view); }

    QQuickView m_view;
};

QTEST_MAIN(RenderTest)
#include "tst_render.moc"
