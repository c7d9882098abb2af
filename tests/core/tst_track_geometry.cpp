/*
 * Checks the geometry of a track plan: the length of pieces and plans, the points of the drawn
 * segments, the driving order and the distance between two check lanes. Small builders make pieces
 * and plans with chosen, often unusable, values. The data slots put them into tables, and the
 * slots of the same name fetch each row, run one query on the plan and compare. Kinds pass through
 * the tables as int and are cast back before use.
 */
#include "core/models/models.h"

#include <QPointF>
#include <QTest>

#include <cmath>
#include <limits>
#include <numbers>

using namespace korvelin;

// Registers TrackPlan with Qt's meta-type system, through which addColumn and QFETCH identify a
// column's type. The macro has to stand outside any namespace, hence the qualified name.
Q_DECLARE_METATYPE(korvelin::TrackPlan)

namespace {

constexpr double pi = std::numbers::pi;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Overwrites the size that the constructor gives the kind, so tests can pass zero, negative or NaN
// values. The size is the length of a straight but the radius of a curve.
TrackPiece piece(TrackPieceKind kind, double size, std::int64_t degrees = 0, const QString& article = {})
{
    TrackPiece result(kind);
    result.size = size;
    result.degrees = degrees;
    result.article = article;
    return result;
}

TrackPiece straight(double size = 0.345)
{
    return piece(TrackPieceKind::straight, size);
}
// Positive degrees turn towards +y and negative ones towards -y. The parameters are in the
// opposite order to piece(), which takes the radius first.
TrackPiece curve(std::int64_t degrees, double radius = 0.3)
{
    return piece(TrackPieceKind::curve, radius, degrees);
}
// A straight that counts as a check lane through its article number alone; in everything else it
// equals straight().
TrackPiece checkLane(const QString& article = "30371")
{
    return piece(TrackPieceKind::straight, 0.345, 0, article);
}
TrackPiece controlUnit()
{
    return TrackPiece(TrackPieceKind::controlUnit);
}

// Without a second argument the plan has no measured distance, so checkLaneDistance() has to
// compute one from the pieces.
TrackPlan planOf(const QList<TrackPiece>& pieces, std::optional<double> measured = std::nullopt)
{
    TrackPlan plan;
    plan.pieces = pieces;
    plan.measuredCheckLaneMeters = measured;
    return plan;
}

// Uses an absolute tolerance because many expected coordinates are 0, where the relative
// comparison of QCOMPARE would reject a rounding error. A NaN coordinate fails both comparisons
// and so is not near anything.
bool near(const TrackPoint& point, QPointF expected)
{
    return std::abs(point.x - expected.x()) < 1e-9 && std::abs(point.y - expected.y()) < 1e-9;
}

// Gives QVERIFY2 the actual point to print, since a failed near() would show just the expression.
QByteArray describe(const TrackPoint& point)
{
    return "(" + QByteArray::number(point.x) + ", " + QByteArray::number(point.y) + ")";
}

// Reduces pieces to their ids in list order, so order can be compared without looking at the other
// fields.
QStringList idsOf(const QList<TrackPiece>& pieces)
{
    QStringList ids;
    for (const TrackPiece& p : pieces)
        ids.append(p.id);
    return ids;
}

} // namespace

// QTest calls a slot ending in _data first to fill the table, then runs the slot of the same name
// once for each row.
class TestTrackGeometry : public QObject {
    Q_OBJECT

private slots:
    void emptyPlan();
    void pieceLength_data();
    void pieceLength();
    void planLengthIsTheSum();
    void segments_data();
    void segments();
    void curvePointsLieOnTheArc();
    void degenerateSizesCollapse_data();
    void degenerateSizesCollapse();
    void drivingOrder_data();
    void drivingOrder();
    void isCheckLane_data();
    void isCheckLane();
    void checkLanesFollowDrivingOrder();
    void checkLaneDistance_data();
    void checkLaneDistance();
};

void TestTrackGeometry::emptyPlan()
{
    const TrackPlan plan;
    QCOMPARE(plan.length(), 0.0);
    QVERIFY(plan.segments().isEmpty());
    QVERIFY(plan.piecesInDrivingOrder().isEmpty());
    QVERIFY(plan.checkLanes().isEmpty());
    // With no check lanes the result is an empty optional, which differs from a distance of 0.
    QVERIFY(!plan.checkLaneDistance());
}

void TestTrackGeometry::pieceLength_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("degrees");
    QTest::addColumn<double>("length");

    const int straightKind = int(TrackPieceKind::straight);
    const int curveKind = int(TrackPieceKind::curve);
    // A curve's length is its radius times the angle in radians: 0.3 * 60 * pi / 180, about 0.314
    // m.
    QTest::newRow("curve 60") << curveKind << 0.3 << 60 << 0.3 * pi / 3;
    // The sign gives the turning direction only, so the length must use the absolute angle.
    QTest::newRow("curve -60") << curveKind << 0.3 << -60 << 0.3 * pi / 3;
    // Length counts the full angle, 0.3 * 400 * pi / 180 or about 2.094 m, although drawing stops
    // at a half circle (see segments_data).
    QTest::newRow("curve 400 is not limited") << curveKind << 0.3 << 400 << 0.3 * 400 * pi / 180;
    QTest::newRow("curve 0") << curveKind << 0.3 << 0 << 0.0;
    // An unusable radius gives length 0; a negative one must not shorten the plan.
    QTest::newRow("curve negative radius") << curveKind << -0.3 << 60 << 0.0;
    QTest::newRow("curve NaN radius") << curveKind << notANumber << 60 << 0.0;
    QTest::newRow("straight") << straightKind << 0.345 << 0 << 0.345;
    QTest::newRow("straight ignores degrees") << straightKind << 0.345 << 90 << 0.345;
    QTest::newRow("crossover") << int(TrackPieceKind::crossover) << 0.69 << 0 << 0.69;
    // Straights follow the same rule as curves: negative, NaN and infinite sizes count as 0, so
    // one bad piece cannot spoil the plan's sum.
    QTest::newRow("straight negative") << straightKind << -1.0 << 0 << 0.0;
    QTest::newRow("straight NaN") << straightKind << notANumber << 0 << 0.0;
    QTest::newRow("straight infinity") << straightKind << infinity << 0 << 0.0;
}

void TestTrackGeometry::pieceLength()
{
    QFETCH(int, kind);
    QFETCH(double, size);
    QFETCH(int, degrees);
    QFETCH(double, length);
    // QCOMPARE allows doubles a small relative error, which means that an expected 0.0 is met by
    // exactly 0 and nothing near it.
    QCOMPARE(piece(static_cast<TrackPieceKind>(kind), size, degrees).length(), length);
}

void TestTrackGeometry::planLengthIsTheSum()
{
    // The NaN straight adds 0 and the short straight keeps its kind's default size of 0.115, so
    // the sum is about 0.345 + 0.314 + 0.115 = 0.774 m.
    const TrackPlan plan =
        planOf({straight(), curve(-60), straight(notANumber), TrackPiece(TrackPieceKind::shortStraight)});
    QCOMPARE(plan.length(), 0.345 + 0.3 * pi / 3 + 0.115);
}

// The end of the last segment; a trailing 1 m straight shows the heading left by a curve.
void TestTrackGeometry::segments_data()
{
    QTest::addColumn<TrackPlan>("plan");
    // One entry per segment: a straight has 2 points, a curve 17, whatever its angle or radius.
    QTest::addColumn<QList<int>>("pointCounts");
    QTest::addColumn<QPointF>("end");

    QTest::newRow("one straight") << planOf({straight()}) << QList {2} << QPointF(0.345, 0);
    // From (0, 0) with heading 0 the arc's centre is (0, 0.3), so a quarter turn ends at (0.3,
    // 0.3).
    QTest::newRow("curve 90") << planOf({curve(90)}) << QList {17} << QPointF(0.3, 0.3);
    QTest::newRow("curve -90") << planOf({curve(-90)}) << QList {17} << QPointF(0.3, -0.3);
    // After the quarter turn the heading is pi/2, so the straight adds 1 to y alone: 0.3 becomes
    // 1.3.
    QTest::newRow("curve 90 turns to pi/2") << planOf({curve(90), straight(1)}) << QList {17, 2} << QPointF(0.3, 1.3);
    QTest::newRow("curve -90 turns to -pi/2")
        << planOf({curve(-90), straight(1)}) << QList {17, 2} << QPointF(0.3, -1.3);
    // The drawn angle is limited to 180 degrees: the arc ends at (0, 0.6) with heading pi, and the
    // straight leads back to x = -1.
    QTest::newRow("curve 400 draws a half circle")
        << planOf({curve(400), straight(1)}) << QList {17, 2} << QPointF(-1, 0.6);
    QTest::newRow("curve -400 draws a half circle")
        << planOf({curve(-400), straight(1)}) << QList {17, 2} << QPointF(-1, -0.6);
    // The 17 points collapse onto the start, but the heading still turns by 90 degrees, so the
    // straight runs from (0, 0) to (0, 1).
    QTest::newRow("zero-size curve still turns")
        << planOf({piece(TrackPieceKind::curve, -1, 90), straight(1)}) << QList {17, 2} << QPointF(0, 1);
    QTest::newRow("NaN-size curve still turns")
        << planOf({piece(TrackPieceKind::curve, notANumber, -90), straight(1)}) << QList {17, 2} << QPointF(0, -1);
    // Six turns of 60 degrees make 360, so the end meets the start except for rounding, which
    // near() tolerates.
    QTest::newRow("six 60 degree curves close a circle")
        << planOf({curve(60), curve(60), curve(60), curve(60), curve(60), curve(60)}) << QList {17, 17, 17, 17, 17, 17}
        << QPointF(0, 0);
    // The path runs to (1, 0), through the half circle to (1, 0.6) and back to (0.5, 0.6). The gap
    // to the start has to remain.
    QTest::newRow("oval is not closed by force")
        << planOf({straight(1), curve(180), straight(0.5)}) << QList {2, 17, 2} << QPointF(0.5, 0.6);
}

void TestTrackGeometry::segments()
{
    QFETCH(TrackPlan, plan);
    QFETCH(QList<int>, pointCounts);
    QFETCH(QPointF, end);

    const QList<Segment> segments = plan.segments();
    // Must come before the loop, which indexes pointCounts by segment; a failed QCOMPARE leaves
    // the function.
    QCOMPARE(segments.size(), pointCounts.size());
    for (qsizetype i = 0; i < segments.size(); ++i) {
        QCOMPARE(segments[i].size(), qsizetype(pointCounts[i]));
        // Each segment starts where the previous one ended.
        const TrackPoint start = i == 0 ? TrackPoint {0, 0} : segments[i - 1].last();
        QVERIFY2(near(segments[i].first(), QPointF(start.x, start.y)), describe(segments[i].first()));
    }
    // Calling last() needs at least one segment, so a new row must hold at least one piece.
    QVERIFY2(near(segments.last().last(), end), describe(segments.last().last()));
}

void TestTrackGeometry::curvePointsLieOnTheArc()
{
    const double r = 0.3;
    // Laid after a straight, the curve starts at (1, 0) with heading 0.
    const Segment arc = planOf({straight(1), curve(90, r)}).segments().at(1);
    // Sixteen equal steps need 17 points, as both ends are included.
    QCOMPARE(arc.size(), qsizetype(17));
    for (int i = 0; i <= 16; ++i) {
        // The angle covered up to point i. At i = 8 it is pi/4, and the expected point is about
        // (1.212, 0.088).
        const double f = pi / 2 * i / 16;
        QVERIFY2(near(arc[i], QPointF(1 + r * std::sin(f), r * (1 - std::cos(f)))), describe(arc[i]));
    }
}

void TestTrackGeometry::degenerateSizesCollapse_data()
{
    QTest::addColumn<TrackPlan>("plan");

    QTest::newRow("straight NaN") << planOf({straight(notANumber)});
    QTest::newRow("straight negative") << planOf({straight(-1)});
    QTest::newRow("curve infinity") << planOf({piece(TrackPieceKind::curve, infinity, 60)});
    QTest::newRow("curve negative") << planOf({piece(TrackPieceKind::curve, -0.3, -60)});
}

void TestTrackGeometry::degenerateSizesCollapse()
{
    QFETCH(TrackPlan, plan);
    const Segment segment = plan.segments().at(0);
    // Length and drawing have to agree: a piece that counts as 0 must not take up room in the
    // picture either.
    QCOMPARE(plan.length(), 0.0);
    // Compares exactly with 0 instead of using near(), because a collapsed piece may not leave the
    // start at all; NaN fails here too.
    for (const TrackPoint& point : segment)
        QVERIFY2(point.x == 0 && point.y == 0, describe(point));
}

void TestTrackGeometry::drivingOrder_data()
{
    QTest::addColumn<TrackPlan>("plan");
    QTest::addColumn<QList<int>>("order"); // indices into the plan's pieces

    QTest::newRow("no pieces") << TrackPlan() << QList<int>();
    QTest::newRow("no Control Unit") << planOf({straight(), curve(60), straight()}) << QList {0, 1, 2};
    // Driving starts behind the Control Unit, so the pieces after it come first and the unit
    // itself comes last.
    QTest::newRow("Control Unit first") << planOf({controlUnit(), straight(), curve(60)}) << QList {1, 2, 0};
    // The unit is at index 1: the order begins with 2 and 3, wraps round to 0 and ends with the
    // unit.
    QTest::newRow("Control Unit inside") << planOf({straight(), controlUnit(), curve(60), straight()})
                                         << QList {2, 3, 0, 1};
    QTest::newRow("Control Unit last") << planOf({straight(), curve(60), controlUnit()}) << QList {0, 1, 2};
    // The first unit, at index 1, sets the start; the second, at index 3, is moved along like
    // other pieces.
    QTest::newRow("first of two Control Units")
        << planOf({straight(), controlUnit(), curve(60), controlUnit()}) << QList {2, 3, 0, 1};
}

void TestTrackGeometry::drivingOrder()
{
    QFETCH(TrackPlan, plan);
    QFETCH(QList<int>, order);

    // The table holds indices because the ids belong to the pieces; they are looked up in the same
    // fetched plan that is then queried.
    QStringList expected;
    for (int index : order)
        expected.append(plan.pieces.at(index).id);
    QCOMPARE(idsOf(plan.piecesInDrivingOrder()), expected);
}

void TestTrackGeometry::isCheckLane_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("article");
    QTest::addColumn<bool>("checkLane");

    const int straightKind = int(TrackPieceKind::straight);
    QTest::newRow("straight 30371") << straightKind << "30371" << true;
    QTest::newRow("straight 20030371") << straightKind << "20030371" << true;
    // The longer number has 30371 directly before its last digit, and that is enough to match.
    QTest::newRow("straight EAN") << straightKind << "4007486303715" << true;
    // Blanks before, within and after the number must not matter.
    QTest::newRow("straight 30371 with blanks") << straightKind << " 30 371 " << true;
    QTest::newRow("straight other article") << straightKind << "20020509" << false;
    QTest::newRow("straight without article") << straightKind << "" << false;
    // The article alone is not enough: the kind has to be straight as well, as this and the next
    // two rows show.
    QTest::newRow("shortStraight 30371") << int(TrackPieceKind::shortStraight) << "30371" << false;
    QTest::newRow("curve 30371") << int(TrackPieceKind::curve) << "30371" << false;
    QTest::newRow("controlUnit 30371") << int(TrackPieceKind::controlUnit) << "30371" << false;
}

void TestTrackGeometry::isCheckLane()
{
    QFETCH(int, kind);
    QFETCH(QString, article);
    QFETCH(bool, checkLane);
    QCOMPARE(piece(static_cast<TrackPieceKind>(kind), 0.345, 0, article).isCheckLane(), checkLane);
}

void TestTrackGeometry::checkLanesFollowDrivingOrder()
{
    // The unit at index 2 gives the driving order 3, 0, 1, 2, so the check lane laid last comes
    // first.
    const TrackPlan plan = planOf({checkLane(), straight(), controlUnit(), checkLane("20030371")});
    // The parentheses keep the comma inside the braces from splitting the macro's arguments.
    QCOMPARE(idsOf(plan.checkLanes()), (QStringList {plan.pieces[3].id, plan.pieces[0].id}));
}

void TestTrackGeometry::checkLaneDistance_data()
{
    QTest::addColumn<TrackPlan>("plan");
    QTest::addColumn<double>("distance"); // NaN: none

    const double quarter = 0.3 * pi / 2;
    // A distance needs exactly two check lanes. With one or three there is none, even when a
    // measured value is set.
    QTest::newRow("one check lane, measured set") << planOf({checkLane(), straight()}, 2.0) << notANumber;
    QTest::newRow("three check lanes, measured set")
        << planOf({checkLane(), checkLane(), straight(), checkLane()}, 2.0) << notANumber;
    // Measured from middle to middle: half of each lane, 0.1725 + 0.1725.
    QTest::newRow("adjacent") << planOf({checkLane(), checkLane()}) << 0.345;
    // Only what lies between the lanes counts, so the leading curve and the last straight are left
    // out: 0.1725 + 0.345 + 0.471 + 0.1725, about 1.161 m.
    QTest::newRow("pieces between") << planOf({curve(90), checkLane(), straight(), curve(-90), checkLane(), straight()})
                                    << 0.345 / 2 + 0.345 + quarter + 0.345 / 2;
    // The measured value replaces the computed one, which would be 0.69.
    QTest::newRow("measured") << planOf({checkLane(), straight(), checkLane()}, 2.5) << 2.5;
    // A measured value must be finite and above 0; otherwise the computed distance is used, as in
    // this and the next three rows.
    QTest::newRow("measured 0 ignored") << planOf({checkLane(), checkLane()}, 0.0) << 0.345;
    QTest::newRow("measured negative ignored") << planOf({checkLane(), checkLane()}, -1.0) << 0.345;
    QTest::newRow("measured infinity ignored") << planOf({checkLane(), checkLane()}, infinity) << 0.345;
    QTest::newRow("measured NaN ignored") << planOf({checkLane(), checkLane()}, notANumber) << 0.345;
    QTest::newRow("eight-character article counts") << planOf({checkLane("20030371"), checkLane()}) << 0.345;
    // If the short straight counted there would be three lanes and no distance. It adds its 0.115
    // as an ordinary piece between, giving 0.46.
    QTest::newRow("shortStraight 30371 does not count")
        << planOf({checkLane(), piece(TrackPieceKind::shortStraight, 0.115, 0, "30371"), checkLane()})
        << 0.345 / 2 + 0.115 + 0.345 / 2;
    // Forward from the first check lane after the Control Unit, not in laying order.
    QTest::newRow("counted from the Control Unit")
        << planOf({checkLane(), straight(), controlUnit(), checkLane()}) << 0.345;
    // Both lanes have length 0, so the computed distance is 0, which is reported as none.
    QTest::newRow("zero-size check lanes give none") << planOf(
        {piece(TrackPieceKind::straight, 0, 0, "30371"), piece(TrackPieceKind::straight, notANumber, 0, "30371")})
                                                     << notANumber;
    // The radius is finite and so not treated as 0, but multiplied by the huge angle the length
    // overflows to infinity. An infinite distance is reported as none.
    QTest::newRow("an endless piece between gives none")
        << planOf({checkLane(), curve(std::numeric_limits<std::int64_t>::max(), 1e300), checkLane()}) << notANumber;
}

void TestTrackGeometry::checkLaneDistance()
{
    QFETCH(TrackPlan, plan);
    QFETCH(double, distance);

    const std::optional<double> result = plan.checkLaneDistance();
    // NaN compares unequal even to itself, so the marker needs isnan().
    if (std::isnan(distance)) {
        QVERIFY(!result);
    } else {
        QVERIFY(result.has_value());
        QCOMPARE(*result, distance);
    }
}

// Runs on a QCoreApplication, so no display is needed. The moc include below is required because
// the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestTrackGeometry)
#include "tst_track_geometry.moc"
