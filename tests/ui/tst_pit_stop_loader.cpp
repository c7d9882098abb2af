// The loader's tyre: the smoke puffs' places, the colours per profile, where the
// accent arc is drawn as the tyre turns, that reduced motion holds it still, and
// pictures of the loader in a dark and the light profile.
#include "tests/support/build_paths.h"
#include "tests/ui/picture_check.h"
#include "ui/pit_stop_loader/tire_drawing.h"
#include "ui/qml_plugins.h"

#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <cmath>
#include <numbers>

// A static QML plugin has to be imported by name, or the linker may drop it and the module's types
// are missing at run time.
Q_IMPORT_QML_PLUGIN(Korvelin_PitStopLoaderPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Magenta differs from the black ground and the white ink, so an exact match shows where the
// accent was painted.
const QColor accent(0xFF, 0x00, 0xFF);
const QColor ink(Qt::white);

// The points of onArcCircle are used as pixels of this image without scaling, so the 220 x 100
// here and those coordinates belong together.
QImage drawn(double t)
{
    QImage image(220, 100, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter painter(&image);
    loader::paintTire(painter, image.size(), t, accent, ink);
    return image;
}

// The design point at `angle` (radians, clockwise with y down) on the accent's circle.
QPoint onArcCircle(double angle)
{
    // Rounds to whole pixels: -1.05 rad gives (143.4, 31.3) and so the pixel (143, 31), above and
    // right of the hub.
    return QPointF(131 + 25 * std::cos(angle), 53 + 25 * std::sin(angle)).toPoint();
}

// The match is exact, so a blended pixel at the arc's edge does not count; points expected to
// match must lie well within the stroke.
bool isAccent(const QImage& image, QPoint point)
{
    return image.pixelColor(point).rgb() == accent.rgb();
}

} // namespace

class PitStopLoaderTest : public QObject {
    Q_OBJECT
private slots:
    void smokePuffs_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<double>("t");
        QTest::addColumn<QPointF>("centre");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("alpha");
        // The rows follow a progress p = index / 8 + t, wrapped at 1: x = 112 - 90 p, radius = 3 +
        // 9 p, alpha = 0.32 sin(pi p) and y = 81 - rise p p, where the rise is 27 for puffs 0 and
        // 4 and 17 for puffs 1 and 7. Puff 4 at the start has p = 0.5, so x = 67 and y = 81 - 6.75
        // = 74.25.
        QTest::newRow("puff 0 at the start") << 0 << 0.0 << QPointF(112, 81) << 3.0 << 0.0;
        QTest::newRow("puff 4 at the start") << 4 << 0.0 << QPointF(67, 74.25) << 7.5 << 0.32;
        QTest::newRow("odd puffs rise less")
            << 1 << 0.0 << QPointF(100.75, 80.734375) << 4.125 << std::sin(0.125 * std::numbers::pi) * 0.32;
        QTest::newRow("puff 0 half way") << 0 << 0.5 << QPointF(67, 74.25) << 7.5 << 0.32;
        // 7 / 8 + 0.25 = 1.125 wraps to 0.125, the progress that puff 1 has at the start.
        QTest::newRow("puff 7 wraps") << 7 << 0.25 << QPointF(112 - 90 * 0.125, 81 - 17 * 0.125 * 0.125) << 4.125
                                      << std::sin(0.125 * std::numbers::pi) * 0.32;
    }
    void smokePuffs()
    {
        QFETCH(int, index);
        QFETCH(double, t);
        QFETCH(QPointF, centre);
        QFETCH(double, radius);
        QFETCH(double, alpha);
        const loader::SmokePuff puff = loader::smokePuff(index, t);
        QCOMPARE(puff.centre, centre);
        QCOMPARE(puff.radius, radius);
        // The fuzzy comparison behind QCOMPARE is relative and of no use near 0, so alpha gets an
        // absolute bound.
        QVERIFY(std::abs(puff.alpha - alpha) < 1e-12);
    }

    void coloursFollowTheProfile_data()
    {
        QTest::addColumn<AppearanceProfile>("profile");
        QTest::addColumn<QRgb>("accent");
        QTest::addColumn<QRgb>("ink");
        QTest::newRow("korvelin") << AppearanceProfile::korvelin << profileAccent(AppearanceProfile::korvelin).rgba()
                                  << QRgb(0xFFFFFFFF);
        QTest::newRow("ocean") << AppearanceProfile::ocean << profileAccent(AppearanceProfile::ocean).rgba()
                               << QRgb(0xFFFFFFFF);
        QTest::newRow("white") << AppearanceProfile::white << QRgb(0xFF23588D) << QRgb(0xFF000000);
    }
    void coloursFollowTheProfile()
    {
        QFETCH(AppearanceProfile, profile);
        // Within this method accent and ink are the row's expected colours and hide the constants
        // used for drawing.
        QFETCH(QRgb, accent);
        QFETCH(QRgb, ink);
        QCOMPARE(loader::tireAccent(profile).rgba(), accent);
        QCOMPARE(loader::tireInk(profile).rgba(), ink);
    }

    // The arc starts at -1.4 rad and sweeps 0.7 rad clockwise: above and right of the
    // hub at the start, turning clockwise with the tyre.
    void accentArcTurnsClockwise_data()
    {
        QTest::addColumn<double>("t");
        QTest::addColumn<double>("middle"); // the arc's middle, clockwise from 3 o'clock
        QTest::newRow("start") << 0.0 << -1.05;
        QTest::newRow("a quarter turn") << 0.25 << -1.05 + std::numbers::pi / 2;
        QTest::newRow("half a turn") << 0.5 << -1.05 + std::numbers::pi;
    }
    void accentArcTurnsClockwise()
    {
        QFETCH(double, t);
        QFETCH(double, middle);
        const QImage image = drawn(t);
        // The arc reaches 0.35 rad to each side of its middle, so 0.25 lies inside it and 0.6
        // outside.
        QVERIFY(isAccent(image, onArcCircle(middle)));
        QVERIFY(isAccent(image, onArcCircle(middle - 0.25)));
        QVERIFY(isAccent(image, onArcCircle(middle + 0.25)));
        // Not beyond its ends, nor mirrored.
        QVERIFY(!isAccent(image, onArcCircle(middle + 0.6)));
        QVERIFY(!isAccent(image, onArcCircle(middle - 0.6)));
        // The arc comes closest to its mirror image at a quarter turn, with the middle at 0.52
        // rad: the two are 1.04 rad apart, still beyond the 0.35.
        QVERIFY(!isAccent(image, onArcCircle(-middle)));
        // The hub is the accent at every phase.
        QVERIFY(isAccent(image, QPoint(131, 53)));
    }

    void reducedMotionHoldsTheTyre_data()
    {
        QTest::addColumn<bool>("reduced");
        QTest::addColumn<bool>("animated");
        QTest::addColumn<bool>("turning");
        QTest::newRow("turning") << false << true << true;
        QTest::newRow("reduced motion") << true << true << false;
        QTest::newRow("muted") << false << false << false;
    }
    void reducedMotionHoldsTheTyre()
    {
        QFETCH(bool, reduced);
        QFETCH(bool, animated);
        QFETCH(bool, turning);
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Must come before setSource, which creates the page with these values.
        view.setInitialProperties({{QStringLiteral("reducedMotion"), reduced}, {QStringLiteral("animated"), animated}});
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/PitStopLoaderPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        QCOMPARE(view.rootObject()->property("turning").toBool(), turning);
        auto* tire = view.rootObject()->findChild<QQuickItem*>(QStringLiteral("tire"));
        QVERIFY(tire);
        // Only a held tyre has a known phase; a turning one may have moved on by now.
        if (!turning)
            QCOMPARE(tire->property("phase").toDouble(), 0.0);
    }

    void pictures_data()
    {
        QTest::addColumn<int>("profile");
        QTest::newRow("korvelin") << static_cast<int>(AppearanceProfile::korvelin);
        QTest::newRow("white") << static_cast<int>(AppearanceProfile::white);
    }
    void pictures()
    {
        QFETCH(int, profile);
        QQuickView view;
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setInitialProperties({{QStringLiteral("profile"), profile}});
        // The window takes the page's size, so the picture's size is set by the page alone.
        view.setResizeMode(QQuickView::SizeViewToRootObject);
        view.setSource(
            QUrl::fromLocalFile(korvelin::testing::inBuildTree(KORVELIN_RENDER_DIR "/PitStopLoaderPage.qml")));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The row's tag names the picture, loader-korvelin.png or loader-white.png, so a renamed
        // row needs a renamed reference.
        checkPicture(settledPicture(view), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("loader-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }
};

QTEST_MAIN(PitStopLoaderTest)
#include "tst_pit_stop_loader.moc"
