// The start grid: where the design box lands in a drawing area, how a plan is fitted,
// closed and marked, what the painter strokes with and without a plan, the dashed line's
// stretches per contour and its refusal of bad dash lists, the item's plan identity, and
// pictures of the item.
#include "tests/support/build_paths.h"
#include "tests/ui/paint_recorder.h"
#include "tests/ui/picture_check.h"
#include "ui/host_screen/starting_grid.h"
#include "ui/qml_plugins.h"

#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

// Creates a reference to the statically linked QML plugin. Without it the linker may drop the
// plugin, and the tests that import Korvelin.HostScreen would find no module.
Q_IMPORT_QML_PLUGIN(Korvelin_HostScreenPlugin)

using namespace korvelin;
using namespace korvelin::testing;

namespace {

// Paints a plan, or the default circuit for a null one, into a device that records draw calls, and
// returns them in painting order. The tests below index into that order.
QList<Drawn> painted(const SharedTrackPlan& plan, QSizeF size)
{
    RecordingDevice device;
    {
        // The inner block ends the painter before the record is read, and the device outlives the
        // painter that draws on it.
        QPainter painter(&device);
        StartingGridPainter(plan).paint(painter, size);
    }
    return device.engine.drawn;
}

// Records what dashedPath draws. The default pen serves tests that ask merely whether anything is
// drawn.
QList<Drawn> dashed(const QPainterPath& path, const QList<qreal>& dashes, const QPen& pen = QPen(Qt::red, 2))
{
    RecordingDevice device;
    {
        QPainter painter(&device);
        dashedPath(painter, path, dashes, pen);
    }
    return device.engine.drawn;
}

// Flattens a path to its element positions. The element types are lost, so a move and a line to
// the same place look alike; callers compare coordinates alone.
QList<QPointF> pointsOf(const QPainterPath& path)
{
    QList<QPointF> points;
    for (int i = 0; i < path.elementCount(); ++i)
        points.append(path.elementAt(i));
    return points;
}

// Builds a piece and overrides just what the caller gives. A negative size and 0 degrees mean
// "keep what TrackPiece sets itself", so a size of 0 can be passed on but an explicit turn of 0
// degrees cannot.
TrackPiece piece(TrackPieceKind kind, double size = -1, int degrees = 0)
{
    TrackPiece result(kind);
    if (size >= 0)
        result.size = size;
    if (degrees != 0)
        result.degrees = degrees;
    return result;
}

// Wraps the pieces in a newly allocated plan. Two calls with the same pieces give equal contents
// but different pointers, which matters wherever identity is compared.
SharedTrackPlan planOf(const QList<TrackPiece>& pieces)
{
    auto plan = std::make_shared<TrackPlan>();
    plan->pieces = pieces;
    return plan;
}

// A closed oval: the Control Unit and a straight above, two straights below.
SharedTrackPlan oval()
{
    // The four quarter turns add up to 360 degrees with equal radii, and two pieces of default
    // size lie on either side, so the course comes back to its start.
    return planOf({piece(TrackPieceKind::controlUnit), piece(TrackPieceKind::straight),
                   piece(TrackPieceKind::curve, 0.3, 90), piece(TrackPieceKind::curve, 0.3, 90),
                   piece(TrackPieceKind::straight), piece(TrackPieceKind::straight),
                   piece(TrackPieceKind::curve, 0.3, 90), piece(TrackPieceKind::curve, 0.3, 90)});
}

// Compares with an absolute tolerance. QCOMPARE on doubles is relative, so a rounding error such
// as 1e-17 against an expected 0 would fail there.
bool near(double a, double b)
{
    return std::abs(a - b) < 1e-9;
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH by the exact
// column name and type.
class StartingGridTest : public QObject {
    Q_OBJECT
private slots:
    void mapping_data()
    {
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QPointF>("origin");
        // The scale is the smaller of width / 480 and height / 260. Spare width goes to the left
        // of the box and spare height is split in two: 960 wide leaves 960 - 480 = 480 on the
        // left, 460 tall leaves (460 - 260) / 2 = 100 above.
        QTest::newRow("the design size") << QSizeF(480, 260) << 1.0 << QPointF(0, 0);
        QTest::newRow("twice as wide: the box at the right") << QSizeF(960, 260) << 1.0 << QPointF(480, 0);
        QTest::newRow("taller: centred vertically") << QSizeF(480, 460) << 1.0 << QPointF(0, 100);
        QTest::newRow("half the size") << QSizeF(240, 130) << 0.5 << QPointF(0, 0);
        // With no width the scale is 0 and the box shrinks to a point, at half the height: 260 / 2
        // = 130.
        QTest::newRow("no width") << QSizeF(0, 260) << 0.0 << QPointF(0, 130);
    }
    void mapping()
    {
        QFETCH(QSizeF, size);
        QFETCH(double, scale);
        QFETCH(QPointF, origin);
        const grid::DesignMapping mapping = grid::designMapping(size);
        QCOMPARE(mapping.scale, scale);
        QCOMPARE(mapping.origin, origin);
        // The box's far corner checks that map scales first and then shifts. For the half size it
        // lands on (240, 130), for the double width on (960, 260).
        QCOMPARE(mapping.map(QPointF(480, 260)), origin + QPointF(480, 260) * scale);
    }

    // What the mapping says shows in the picture: outside the box nothing is painted.
    void paintsOnlyInsideTheBox_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("box");
        QTest::newRow("twice as wide") << QSize(960, 260) << QRect(480, 0, 480, 260);
        QTest::newRow("taller") << QSize(480, 460) << QRect(0, 100, 480, 260);
    }
    void paintsOnlyInsideTheBox()
    {
        QFETCH(QSize, size);
        QFETCH(QRect, box);
        // The image starts with alpha 0 everywhere, so a pixel with any alpha at all was touched
        // by the painter, however faint the stroke.
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            // A painter built without a plan draws the default circuit. It has to end before the
            // pixels are read.
            QPainter painter(&image);
            StartingGridPainter().paint(painter, image.size());
        }
        // The grid's edge lines are one pixel wide on the box's border.
        const QRect inked = box.adjusted(-1, -1, 1, 1);
        int outside = 0;
        int inside = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) == 0)
                    continue;
                // The conditional yields the counter itself, not a copy, so the increment lands on
                // whichever of the two was chosen.
                ++(inked.contains(x, y) ? inside : outside);
            }
        }
        QCOMPARE(outside, 0);
        // A blank image would also have nothing outside the box. Asking for more than a tenth of
        // the box, 480 * 260 / 10 = 12480 pixels, rules that out.
        QVERIFY(inside > box.width() * box.height() / 10);
    }

    // A single straight has no height: its span becomes 0.1, so the fitted scale is
    // 414 / 0.345 = 1200 and the 0.1-tall box is centred, which puts the line at
    // y = (260 - 0.1 * 1200) / 2 = 70, not at the box's middle; across it is centred.
    void planOfOneStraightPiece_data()
    {
        QTest::addColumn<TrackPieceKind>("kind");
        QTest::addColumn<bool>("marked");
        QTest::newRow("straight") << TrackPieceKind::straight << false;
        QTest::newRow("Control Unit") << TrackPieceKind::controlUnit << true;
    }
    void planOfOneStraightPiece()
    {
        QFETCH(TrackPieceKind, kind);
        QFETCH(bool, marked);
        // The temporary plan is gone after this statement, so the course must carry its own points
        // and marker.
        const std::optional<grid::PlanCourse> course = grid::planCourse(*planOf({piece(kind)}));
        QVERIFY(course);
        QCOMPARE(course->points, QList<QPointF>({QPointF(33, 70), QPointF(447, 70)}));
        QVERIFY(!course->closed);
        QCOMPARE(course->marker.has_value(), marked);
        if (marked) {
            // The marker sits halfway along the piece: (33 + 447) / 2 = 240. The piece runs to the
            // right, which is angle 0.
            QCOMPARE(course->marker->position, QPointF(240, 70));
            QCOMPARE(course->marker->angle, 0.0);
        }
    }

    // An empty plan yields no course rather than an empty one. The painter then shows the default
    // circuit, as the row "a plan without pieces" in strokes checks.
    void planWithoutPointsHasNoCourse() { QVERIFY(!grid::planCourse(TrackPlan()).has_value()); }

    // straight 1, half turn (radius 0.5), straight 1 - gap, half turn: the course ends
    // `gap` short of its start.
    void closedWhenTheEndsMeet_data()
    {
        QTest::addColumn<double>("gap");
        QTest::addColumn<bool>("closed");
        // The gap is measured in plan units, before fitting. The first half turn ends 1 below the
        // line, the shortened straight runs back 1 - gap, and the second half turn climbs back to
        // the start's height, so the end lies exactly gap away from the start.
        QTest::newRow("ends meet") << 0.0 << true;
        QTest::newRow("just within 0.001") << 0.0009 << true;
        QTest::newRow("just beyond 0.001") << 0.0011 << false;
        QTest::newRow("far apart") << 0.5 << false;
    }
    void closedWhenTheEndsMeet()
    {
        QFETCH(double, gap);
        QFETCH(bool, closed);
        const SharedTrackPlan plan =
            planOf({piece(TrackPieceKind::straight, 1), piece(TrackPieceKind::curve, 0.5, 180),
                    piece(TrackPieceKind::straight, 1 - gap), piece(TrackPieceKind::curve, 0.5, 180)});
        const std::optional<grid::PlanCourse> fitted = grid::planCourse(*plan);
        QVERIFY(fitted);
        QCOMPARE(fitted->closed, closed);
        // Closing joins the last point back to the first; an open course ends where it ends.
        const QPainterPath path = grid::courseOf(plan.get()).path;
        // With a gap of 0.0009 the fitted ends still differ by a fraction of a unit, so first and
        // last point can be equal here just because closing added a line back to the start.
        const QList<QPointF> points = pointsOf(path);
        QCOMPARE(points.last() == points.first(), closed);
    }

    void markerAtTheFirstControlUnit_data()
    {
        QTest::addColumn<SharedTrackPlan>("plan");
        QTest::addColumn<int>("firstPoint"); // of the marked segment, -1 for no marker
        QTest::addColumn<double>("angle");
        // Every piece adds its own start point, even where it repeats the previous end: a straight
        // adds 2 points and a curve 17, for 90 and 180 degrees alike. A Control Unit after one
        // straight therefore starts at index 2, and after one curve at 17.
        QTest::newRow("none") << planOf({piece(TrackPieceKind::straight), piece(TrackPieceKind::curve)}) << -1 << 0.0;
        QTest::newRow("the first of two")
            << planOf({piece(TrackPieceKind::straight), piece(TrackPieceKind::controlUnit),
                       piece(TrackPieceKind::curve, 0.3, 90), piece(TrackPieceKind::controlUnit)})
            << 2 << 0.0;
        // After a right quarter turn the Control Unit runs down the screen.
        QTest::newRow("turned") << planOf({piece(TrackPieceKind::curve, 0.3, 90), piece(TrackPieceKind::controlUnit),
                                           piece(TrackPieceKind::controlUnit)})
                                << 17 << std::numbers::pi / 2;
        // The course now runs to the left. An angle of pi or -pi describes the same direction, and
        // either is accepted below.
        QTest::newRow("left turn, backwards")
            << planOf({piece(TrackPieceKind::curve, 0.3, -180), piece(TrackPieceKind::controlUnit)}) << 17
            << std::numbers::pi;
    }
    void markerAtTheFirstControlUnit()
    {
        QFETCH(SharedTrackPlan, plan);
        QFETCH(int, firstPoint);
        QFETCH(double, angle);
        const std::optional<grid::PlanCourse> course = grid::planCourse(*plan);
        QVERIFY(course);
        QCOMPARE(course->marker.has_value(), firstPoint >= 0);
        // The rest would index the points with -1 where no marker is expected.
        if (firstPoint < 0)
            return;
        const QPointF middle = (course->points[firstPoint] + course->points[firstPoint + 1]) / 2;
        QVERIFY2(QLineF(course->marker->position, middle).length() < 1e-9, qPrintable(QString::number(firstPoint)));
        // The remainder drops whole turns, so -pi against an expected pi gives -2 pi and counts as
        // 0. It also keeps a difference around 0 from showing up as almost 2 pi.
        QVERIFY2(near(std::remainder(course->marker->angle - angle, 2 * std::numbers::pi), 0),
                 qPrintable(QString::number(course->marker->angle)));
    }

    // What the painter strokes: the grid, three course strokes, the dashes, the checker.
    void strokes_data()
    {
        QTest::addColumn<SharedTrackPlan>("plan");
        QTest::addColumn<double>("d");       // the stroke unit at the scale of 2
        QTest::addColumn<QPointF>("marker"); // in the area
        QTest::addColumn<double>("markerDegrees");
        // The area of 960 x 520 is the design box at scale 2 with no offset. The default circuit's
        // marker at (265, 191) thus lands on (530, 382), and the one-piece plan's at (240, 70) on
        // (480, 140). That plan has a smaller stroke unit, 0.56 * 2 = 1.12.
        QTest::newRow("no plan: the default circuit") << SharedTrackPlan() << 2.0 << QPointF(530, 382) << 0.0;
        QTest::newRow("a plan without pieces") << planOf({}) << 2.0 << QPointF(530, 382) << 0.0;
        QTest::newRow("a plan") << planOf({piece(TrackPieceKind::controlUnit)}) << 1.12 << QPointF(480, 140) << 0.0;
    }
    void strokes()
    {
        QFETCH(SharedTrackPlan, plan);
        QFETCH(double, d);
        QFETCH(QPointF, marker);
        QFETCH(double, markerDegrees);
        const QList<Drawn> drawn = painted(plan, QSizeF(960, 520));
        // One grid call, three course strokes and eight checker squares make 12, so more than 12
        // means at least one dash. The indices below rely on this order.
        QVERIFY(drawn.size() > 12);

        const Drawn& grid = drawn[0];
        // The grid pen stays 1 wide at scale 2, while the grid's path is given in area coordinates
        // and grows with the scale.
        QCOMPARE(grid.pen.widthF(), 1.0);
        QCOMPARE(grid.pen.color().rgb(), QColor(0x4D, 0xE6, 0xFF).rgb());
        QCOMPARE(grid.pen.color().alpha(), 26);
        // 22 vertical and 12 horizontal lines, 0 to 462 and 0 to 242.
        QCOMPARE(grid.path.elementCount(), 2 * (22 + 12));
        QCOMPARE(grid.path.boundingRect(), QRectF(0, 0, 960, 520));

        struct Stroke {
            double width;
            QRgb colour;
            int alpha;
        };
        // The strokes go from widest to narrowest over one shared path, so each later one covers
        // the middle of the one before and leaves its rim showing. At d = 2 the widths are 88, 58
        // and 50, leaving a rim of 4 on each side of the last. Another order would hide the
        // narrower strokes.
        const QList<Stroke> course {{44 * d, 0xCFFC45, 31}, {29 * d, 0xCFFC45, 214}, {25 * d, 0x0F141A, 255}};
        for (qsizetype i = 0; i < course.size(); ++i) {
            const QPen& pen = drawn[1 + i].pen;
            QVERIFY(near(pen.widthF(), course[i].width));
            // QColor::rgb reports an opaque alpha in the top byte whatever the colour's real alpha
            // is. The mask removes it, and the alpha is compared separately.
            QCOMPARE(pen.color().rgb() & 0xFFFFFF, course[i].colour);
            QCOMPARE(pen.color().alpha(), course[i].alpha);
            QCOMPARE(pen.capStyle(), Qt::RoundCap);
            QCOMPARE(pen.joinStyle(), Qt::RoundJoin);
            QCOMPARE(drawn[1 + i].path, drawn[1].path);
        }

        // The dashes are 14 long (7 a) and stroked 2 wide (a) in white at 30 %.
        const QList<Drawn> dashes = drawn.mid(4, drawn.size() - 4 - 8);
        QVERIFY(!dashes.isEmpty());
        for (const Drawn& dash : dashes) {
            // The dash width follows the area's scale and not the stroke unit: it stays 2 in the
            // plan row, where d is 1.12.
            QCOMPARE(dash.pen.widthF(), 2.0);
            QCOMPARE(dash.pen.color().rgb(), QColor(Qt::white).rgb());
            QCOMPARE(dash.pen.color().alpha(), 77);
        }
        const QList<QPointF> first = pointsOf(dashes.first().path);
        // The dash pattern starts with a stroke, not a gap, so the first dash begins on the
        // course's first point.
        QCOMPARE(first.first(), pointsOf(drawn[1].path).first());

        // The checker: 4 rows across by 2 columns along, squares of 6 d, centred on the marker.
        const QList<Drawn> squares = drawn.mid(drawn.size() - 8);
        for (int k = 0; k < 8; ++k) {
            // Two squares per row: k = 5 is row 2, column 1. Its left is (6 - 6) d = 0, its top
            // (12 - 12) d = 0, and 2 + 1 is odd, so it is dark.
            const int i = k / 2;
            const int j = k % 2;
            const Drawn& square = squares[k];
            // The squares are drawn in coordinates local to the marker. The transform carries the
            // position, and its m11 and m12 hold the cosine and sine of the rotation, from which
            // atan2 gets the angle back.
            QCOMPARE(square.transform.map(QPointF(0, 0)), marker);
            QVERIFY(near(std::atan2(square.transform.m12(), square.transform.m11()) * 180 / std::numbers::pi,
                         markerDegrees));
            const QRectF rect = square.path.boundingRect();
            QVERIFY(near(rect.left(), (6 * j - 6) * d));
            QVERIFY(near(rect.top(), (6 * i - 12) * d));
            QVERIFY(near(rect.width(), 6 * d));
            QVERIFY(near(rect.height(), 6 * d));
            QCOMPARE(square.brush.color(), (i + j) % 2 == 0 ? QColor(Qt::white) : QColor(0x0F, 0x14, 0x1A));
        }
    }

    void noMarkerWithoutControlUnit()
    {
        const QList<Drawn> drawn = painted(planOf({piece(TrackPieceKind::straight)}), QSizeF(480, 260));
        // The grid, three course strokes and at least one dash are still drawn. The checker is
        // what moves the painter's transform, so identity throughout means there is no checker.
        QVERIFY(drawn.size() > 4);
        for (const Drawn& call : drawn)
            QVERIFY(call.transform.isIdentity());
    }

    void nothingInAnEmptyArea_data()
    {
        QTest::addColumn<SharedTrackPlan>("plan");
        QTest::addColumn<QSizeF>("size");
        // A zero width gives a scale of 0 but still an origin, so the painter has to stop by
        // itself. The rows cover it both with and without a plan.
        QTest::newRow("no width") << SharedTrackPlan() << QSizeF(0, 260);
        QTest::newRow("no height") << oval() << QSizeF(480, 0);
        QTest::newRow("nothing") << SharedTrackPlan() << QSizeF(0, 0);
        QTest::newRow("negative") << oval() << QSizeF(-10, 260);
    }
    void nothingInAnEmptyArea()
    {
        QFETCH(SharedTrackPlan, plan);
        QFETCH(QSizeF, size);
        QVERIFY(painted(plan, size).isEmpty());
    }

    void dashStretches_data()
    {
        QTest::addColumn<double>("length");
        QTest::addColumn<QList<qreal>>("dashes");
        QTest::addColumn<QList<QPointF>>("stretches");
        // The list alternates stroke and gap, and a stretch is a pair of distances from the
        // contour's start. The third dash would run from 24 to 31 and is cut at 30.
        QTest::newRow("7, 5 over 30") << 30.0 << QList<qreal> {7, 5} << QList<QPointF> {{0, 7}, {12, 19}, {24, 30}};
        // With an odd count, strokes and gaps swap roles on the second pass: stroke 2, gap 1,
        // stroke 3, then gap 2, stroke 1, gap 3. That gives 0 to 2, 3 to 6 and 8 to 9.
        QTest::newRow("three dashes cycle")
            << 12.0 << QList<qreal> {2, 1, 3} << QList<QPointF> {{0, 2}, {3, 6}, {8, 9}};
        QTest::newRow("shorter than the first dash") << 4.0 << QList<qreal> {7, 5} << QList<QPointF> {{0, 4}};
        QTest::newRow("nothing to dash") << 0.0 << QList<qreal> {7, 5} << QList<QPointF> {};
        // A QPainterPath holds no coordinate beyond 1e128, so only a direct caller gets here.
        QTest::newRow("an endless contour")
            << std::numeric_limits<double>::infinity() << QList<qreal> {7, 5} << QList<QPointF> {};
        // One zero entry refuses the whole list, even though the 7 beside it is usable.
        QTest::newRow("a zero dash") << 30.0 << QList<qreal> {7, 0} << QList<QPointF> {};
    }
    void dashStretches()
    {
        QFETCH(double, length);
        QFETCH(QList<qreal>, dashes);
        QFETCH(QList<QPointF>, stretches);
        QList<QPointF> got;
        for (const auto& [from, to] : grid::dashStretches(length, dashes))
            got.append({from, to});
        // Start and end are packed as the x and y of a point, purely so that QCOMPARE can compare
        // and print the lists.
        QCOMPARE(got, stretches);
    }

    // Each dash is a sub-path of its own along the contour, corners included.
    void dashedPathDrawsEachStretch_data()
    {
        QTest::addColumn<QPainterPath>("path");
        QTest::addColumn<QList<qreal>>("dashes");
        QTest::addColumn<QList<QList<QPointF>>>("subPaths");
        QPainterPath line(QPointF(0, 0));
        line.lineTo(30, 0);
        QTest::newRow("7, 5 over 30") << line << QList<qreal> {7, 5}
                                      << QList<QList<QPointF>> {
                                             {{0, 0}, {7, 0}}, {{12, 0}, {19, 0}}, {{24, 0}, {30, 0}}};
        QPainterPath corner(QPointF(0, 0));
        corner.lineTo(10, 0);
        corner.lineTo(10, 20);
        // The first dash is 15 long: 10 to the corner, then 5 down, with the corner kept as a
        // point of its own. After the gap it goes on at 20 along, which is 10 down the second
        // side.
        QTest::newRow("round a corner") << corner << QList<qreal> {15, 5}
                                        << QList<QList<QPointF>> {{{0, 0}, {10, 0}, {10, 5}}, {{10, 10}, {10, 20}}};
        QPainterPath box;
        box.addRect(0, 0, 10, 5);
        // The outline is 30 long, its corners at 10, 15 and 25. The stretch from 12 to 19 starts 2
        // down the right side and turns at 15; the one from 24 to 30 includes the closing side
        // back to the start.
        QTest::newRow("closed contour") << box << QList<qreal> {7, 5}
                                        << QList<QList<QPointF>> {
                                               {{0, 0}, {7, 0}}, {{10, 2}, {10, 5}, {6, 5}}, {{1, 5}, {0, 5}, {0, 0}}};
        // The second contour does not go on from the first's last dash.
        QPainterPath two(QPointF(0, 0));
        two.lineTo(10, 0);
        two.moveTo(0, 5);
        two.lineTo(10, 5);
        // Both contours are 10 long, so the gap from 7 to 12 is cut at the first one's end. A
        // pattern carried over would put the next dash at x = 2 of the second contour instead of
        // 0.
        QTest::newRow("each contour restarts")
            << two << QList<qreal> {7, 5} << QList<QList<QPointF>> {{{0, 0}, {7, 0}}, {{0, 5}, {7, 5}}};
    }
    void dashedPathDrawsEachStretch()
    {
        QFETCH(QPainterPath, path);
        QFETCH(QList<qreal>, dashes);
        QFETCH(QList<QList<QPointF>>, subPaths);
        const QPen pen(Qt::red, 2);
        const QList<Drawn> drawn = dashed(path, dashes, pen);
        QList<QList<QPointF>> got;
        for (const Drawn& call : drawn) {
            // The pen arrives unchanged, as the dashes are cut into the path and not set on the
            // pen. Without a brush, a dash that bends round a corner is not filled.
            QCOMPARE(call.pen, pen);
            QCOMPARE(call.brush.style(), Qt::NoBrush);
            got.append(pointsOf(call.path));
        }
        QCOMPARE(got, subPaths);
    }

    void dashedPathRefusesBadDashes_data()
    {
        QTest::addColumn<QList<qreal>>("dashes");
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double infinity = std::numeric_limits<double>::infinity();
        // An empty list draws nothing at all, not a solid line.
        QTest::newRow("no dashes") << QList<qreal> {};
        QTest::newRow("a zero dash") << QList<qreal> {7, 0};
        QTest::newRow("a negative dash") << QList<qreal> {-7, 5};
        // Comparisons with NaN are false, so a test for "zero or less" alone would let this row
        // through.
        QTest::newRow("a NaN dash") << QList<qreal> {nan};
        QTest::newRow("an infinite dash") << QList<qreal> {7, infinity};
    }
    void dashedPathRefusesBadDashes()
    {
        QFETCH(QList<qreal>, dashes);
        QPainterPath line(QPointF(0, 0));
        line.lineTo(30, 0);
        QVERIFY(dashed(line, dashes).isEmpty());
    }

    // A plan repaints when a new plan object is set, equal or not; the same one again
    // changes nothing.
    void itemFollowsPlanIdentity()
    {
        // The engine is declared first and the object last, so the object is destroyed before the
        // engine it came from.
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Korvelin.HostScreen\nStartingGridItem {}", QUrl());
        std::unique_ptr<QObject> object(component.create());
        // create returns null when the QML does not compile or the import is not found, and
        // errorString then tells which.
        QVERIFY2(object, qPrintable(component.errorString()));
        auto* item = qobject_cast<StartingGridItem*>(object.get());
        QVERIFY(item);
        QCOMPARE(item->implicitWidth(), 480.0);
        QCOMPARE(item->implicitHeight(), 260.0);
        QVERIFY(!item->plan());

        QSignalSpy changes(item, &StartingGridItem::planChanged);
        const SharedTrackPlan plan = oval();
        item->setPlan(plan);
        QCOMPARE(changes.size(), 1);
        // Sets the same pointer by property name, the way the meta-object system does it. The call
        // succeeds, yet no change is signalled.
        QVERIFY(item->setProperty("plan", QVariant::fromValue(plan)));
        QCOMPARE(changes.size(), 1);
        // A copy with equal contents is a different object, so it counts as a change. Contents are
        // not compared.
        item->setPlan(std::make_shared<TrackPlan>(*plan));
        QCOMPARE(changes.size(), 2);
        QVERIFY(item->plan() != plan);
        item->setPlan({});
        QCOMPARE(changes.size(), 3);
        // Null is compared like any other plan: the step from a plan to null signalled once, null
        // to null does not.
        item->setPlan({});
        QCOMPARE(changes.size(), 3);
    }

    // A view binds the plan through QML as it is, so identity survives the binding.
    void bindingPassesThePlanOn()
    {
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The inner item is a visual child of the outer one, so parent.plan reads the outer plan,
        // and the outer item's planChanged makes the binding run again.
        component.setData("import QtQuick\nimport Korvelin.HostScreen\n"
                          "StartingGridItem { StartingGridItem { objectName: \"copy\"; plan: parent.plan } }",
                          QUrl());
        std::unique_ptr<QObject> object(component.create());
        auto* source = qobject_cast<StartingGridItem*>(object.get());
        QVERIFY2(source, qPrintable(component.errorString()));
        auto* copy = source->findChild<StartingGridItem*>(QStringLiteral("copy"));
        QVERIFY(copy);
        const SharedTrackPlan plan = oval();
        source->setPlan(plan);
        // Compares the pointers, so a plan copied on its way through QML would fail here even with
        // the same pieces.
        QCOMPARE(copy->plan(), plan);
        source->setPlan({});
        QVERIFY(!copy->plan());
    }

    void pictures_data()
    {
        QTest::addColumn<SharedTrackPlan>("plan");
        QTest::addColumn<QSize>("size");
        // The row names become part of the picture file names, for example start-grid-default.png,
        // so renaming a row means renaming its reference picture too.
        QTest::newRow("default") << SharedTrackPlan() << QSize(480, 260);
        // 360 x 240 is not in the design box's proportions: the scale is 360 / 480 = 0.75, the box
        // 195 tall with 22.5 free above and below.
        QTest::newRow("plan") << oval() << QSize(360, 240);
    }
    void pictures()
    {
        QFETCH(SharedTrackPlan, plan);
        QFETCH(QSize, size);
        // The window must outlive the item. Setting the parent item gives the item a place in the
        // scene but not an owner; the unique_ptr, declared later, still deletes it first.
        QQuickWindow window;
        window.setColor(QColor(0x0B, 0x10, 0x16));
        window.resize(size);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData("import Korvelin.HostScreen\nStartingGridItem {}", QUrl());
        std::unique_ptr<QObject> object(component.create());
        auto* item = qobject_cast<StartingGridItem*>(object.get());
        QVERIFY2(item, qPrintable(component.errorString()));
        item->setParentItem(window.contentItem());
        item->setSize(size);
        item->setPlan(plan);
        window.show();
        // Before the window is exposed the scene may not have been rendered, and there would be no
        // picture to take.
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        checkPicture(settledPicture(window), korvelin::testing::inBuildTree(KORVELIN_RENDERED_DIR),
                     korvelin::testing::inBuildTree(KORVELIN_REFERENCE_DIR),
                     QStringLiteral("start-grid-%1.png").arg(QString::fromLatin1(QTest::currentDataTag())));
    }

    // A new size draws anew at the new scale rather than stretching the old picture: the
    // default circuit's first white square sits at (265, 191) + (-3, -9) in the box.
    void itemRepaintsOnResize()
    {
        QQuickWindow window;
        window.setColor(Qt::black);
        window.resize(960, 260);
        // The item is built directly, without QML. It lies on the stack below the window, so it is
        // destroyed first and has left its parent before the window cleans up.
        StartingGridItem item(window.contentItem());
        item.setSize(QSizeF(480, 260));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(settledPicture(window).pixelColor(262, 182), QColor(Qt::white));
        item.setWidth(960);
        // At 960 wide the scale stays 1 and the box moves 480 to the right, so the square is at
        // 742. The old picture stretched to double width would have it around 2 * 262 = 524.
        QCOMPARE(settledPicture(window).pixelColor(480 + 262, 182), QColor(Qt::white));
    }
};

// The test class is declared in this source file, so the moc output has to be included after it to
// supply its meta-object code.
QTEST_MAIN(StartingGridTest)
#include "tst_starting_grid.moc"
