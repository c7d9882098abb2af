/*
 * Fits a track plan into a 480 x 260 design box and strokes it as a small circuit over a faint
 * grid. courseOf chooses between the plan's fitted course and a built-in circuit; the painter maps
 * the resulting path from design units into the drawing area and strokes it there. The centre
 * line's dashes are cut from that mapped path by running length, so dash lengths are in area
 * units. The item keeps only a painter with its shared plan, and the geometry is computed anew in
 * each paint.
 */
#include "ui/host_screen/starting_grid.h"

#include <QColor>
#include <QLineF>
#include <QPainter>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvelin {

namespace grid {

namespace {

// A plan's bounding box is fitted into this much of the design box, centred.
constexpr double fitWidth = 414;
// The fit leaves at least 33 units free left and right and 28 above and below. That holds the
// widest plan stroke, which reaches 44 x 0.56 / 2 = 12.32 units beyond the course line.
constexpr double fitHeight = 204;
// The smallest span a plan is fitted by, so that a straight line does not divide by zero.
constexpr double minimumSpan = 0.1;
// Ends of a plan closer than this (plan units) make a closed course.
constexpr double closingDistance = 0.001;
// Plans are drawn narrower than the default circuit, whose shape is drawn for the box.
constexpr double planStrokeUnit = 0.56;
constexpr int gridStep = 22;

const QColor gridColour(0x4D, 0xE6, 0xFF);
const QColor glowColour(0xCF, 0xFC, 0x45);
const QColor laneColour(0x0F, 0x14, 0x1A);

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

QPen roundPen(const QColor& color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The last curve ends at the starting point (65, 191), so closing the sub-path joins the ends. The
// marker lies on the first straight, which runs along +x at y = 191, hence its angle of 0.
Course defaultCircuit()
{
    QPainterPath path(QPointF(65, 191));
    path.lineTo(289, 191);
    path.cubicTo(351, 191, 388, 181, 397, 131);
    path.cubicTo(407, 88, 384, 55, 348, 60);
    path.cubicTo(323, 63, 275, 102, 239, 100);
    path.cubicTo(205, 98, 185, 50, 148, 50);
    path.cubicTo(108, 48, 125, 91, 90, 106);
    path.cubicTo(54, 117, 32, 113, 30, 144);
    path.quadTo(26, 191, 65, 191);
    path.closeSubpath();
    return {path, StartMarker {QPointF(265, 191), 0}, 1};
}

// A dash of zero would keep the loop in dashStretches from advancing, so one bad entry rejects the
// whole list.
bool usableDashes(const QList<qreal>& dashes)
{
    return !dashes.isEmpty()
        && std::all_of(dashes.cbegin(), dashes.cend(), [](qreal dash) { return std::isfinite(dash) && dash > 0; });
}

// The point at `distance` along a polyline whose running lengths are `along`.
QPointF pointAt(const QPolygonF& polyline, const QList<qreal>& along, qreal distance)
{
    // With running lengths 0, 10, 30 a distance of 15 gives k = 1 and t = 5 / 20 = 0.25. At the
    // full length upper_bound returns the end, and the clamp brings k back to the last segment
    // with t = 1. `along` must have at least two entries, or the clamp's bounds cross.
    const auto after = std::upper_bound(along.cbegin(), along.cend(), distance);
    const qsizetype k = std::clamp<qsizetype>((after - along.cbegin()) - 1, 0, along.size() - 2);
    const qreal span = along[k + 1] - along[k];
    const qreal t = span > 0 ? std::clamp((distance - along[k]) / span, 0.0, 1.0) : 0.0;
    return polyline[k] + (polyline[k + 1] - polyline[k]) * t;
}

QPainterPath stretchOf(const QPolygonF& polyline, const QList<qreal>& along, qreal from, qreal to)
{
    QPainterPath stretch(pointAt(polyline, along, from));
    // Vertices strictly between the two ends are kept, so a dash bends with the course instead of
    // cutting the corner: from 7 to 14 over running lengths 0, 10, 30 it passes through the vertex
    // at 10.
    for (auto vertex = std::upper_bound(along.cbegin(), along.cend(), from); vertex != along.cend() && *vertex < to;
         ++vertex)
        stretch.lineTo(polyline[vertex - along.cbegin()]);
    stretch.lineTo(pointAt(polyline, along, to));
    return stretch;
}

} // namespace

DesignMapping designMapping(QSizeF size)
{
    // The smaller ratio keeps the whole box visible. An area of 600 x 260 gives scale 1 and origin
    // (120, 0); one of 960 x 600 gives scale 2 and origin (0, 40).
    const double scale = std::min(size.width() / designWidth, size.height() / designHeight);
    return {scale, QPointF(size.width() - designWidth * scale, (size.height() - designHeight * scale) / 2)};
}

std::optional<PlanCourse> planCourse(const TrackPlan& plan)
{
    const QList<Segment> segments = plan.segments();
    QList<TrackPoint> points;
    for (const Segment& segment : segments)
        points.append(segment);
    if (points.isEmpty())
        return std::nullopt;

    double minX = points.first().x;
    double maxX = minX;
    double minY = points.first().y;
    double maxY = minY;
    for (const TrackPoint& point : points) {
        minX = std::min(minX, point.x);
        maxX = std::max(maxX, point.x);
        minY = std::min(minY, point.y);
        maxY = std::max(maxY, point.y);
    }
    const double spanX = std::max(maxX - minX, minimumSpan);
    const double spanY = std::max(maxY - minY, minimumSpan);
    // One factor for both axes keeps the course's proportions. Spans of 2 x 1 give min(207, 204) =
    // 204, so the course is 408 x 204 and starts at (36, 28).
    const double m = std::min(fitWidth / spanX, fitHeight / spanY);
    // Pieces of absurd sizes overflow the plan; there is then nothing sensible to draw.
    if (!std::isfinite(spanX) || !std::isfinite(spanY) || !std::isfinite(m))
        return PlanCourse {};
    const auto toDesign = [&](double x, double y) {
        return QPointF((x - minX) * m + (designWidth - spanX * m) / 2, (y - minY) * m + (designHeight - spanY * m) / 2);
    };

    PlanCourse course;
    course.points.reserve(points.size());
    for (const TrackPoint& point : points)
        course.points.append(toDesign(point.x, point.y));
    const TrackPoint& first = points.first();
    const TrackPoint& last = points.last();
    course.closed = std::hypot(last.x - first.x, last.y - first.y) < closingDistance;

    const auto controlUnit = std::find_if(plan.pieces.cbegin(), plan.pieces.cend(), [](const TrackPiece& piece) {
        return piece.kind == TrackPieceKind::controlUnit;
    });
    // The piece's index is used to look up its segment, so segments() has to list the segments in
    // the order of the pieces. Without a Control Unit piece the index equals the number of pieces.
    const qsizetype index = controlUnit - plan.pieces.cbegin();
    if (index < segments.size() && !segments[index].isEmpty()) {
        const TrackPoint& from = segments[index].first();
        const TrackPoint& to = segments[index].last();
        // The marker sits midway between the segment's end points, on their chord. The angle can
        // be taken in plan units because the uniform scale does not change it.
        course.marker =
            StartMarker {toDesign((from.x + to.x) / 2, (from.y + to.y) / 2), std::atan2(to.y - from.y, to.x - from.x)};
    }
    return course;
}

Course courseOf(const TrackPlan* plan)
{
    // Only a missing plan or one without pieces gets the default circuit. A plan whose pieces
    // yield no points, or which is too large to fit, gives an empty path and no marker, so only
    // the grid shows.
    if (plan == nullptr || plan->pieces.isEmpty())
        return defaultCircuit();
    Course course;
    course.strokeUnit = planStrokeUnit;
    if (const std::optional<PlanCourse> fitted = planCourse(*plan)) {
        if (!fitted->points.isEmpty()) {
            course.path.moveTo(fitted->points.first());
            for (qsizetype i = 1; i < fitted->points.size(); ++i)
                course.path.lineTo(fitted->points[i]);
            if (fitted->closed)
                course.path.closeSubpath();
        }
        course.marker = fitted->marker;
    }
    return course;
}

QList<std::pair<qreal, qreal>> dashStretches(qreal length, const QList<qreal>& dashes)
{
    QList<std::pair<qreal, qreal>> stretches;
    if (!usableDashes(dashes) || !std::isfinite(length))
        return stretches;
    qreal distance = 0;
    qsizetype index = 0;
    bool drawing = true;
    // A length of 30 with dashes 7 and 5 gives 0 to 7, 12 to 19 and 24 to 30, the last one cut at
    // the end. Drawing flips with each entry and not with each pass through the list, so a single
    // dash of 4 draws 0 to 4, skips 4 to 8 and draws 8 to 12.
    while (distance < length) {
        const qreal next = distance + dashes[index % dashes.size()];
        if (drawing)
            stretches.append({distance, std::min(next, length)});
        distance = next;
        drawing = !drawing;
        ++index;
    }
    return stretches;
}

} // namespace grid

void dashedPath(QPainter& painter, const QPainterPath& path, const QList<qreal>& dashes, const QPen& pen)
{
    if (!grid::usableDashes(dashes))
        return;
    // QPen's own dash pattern counts in pen widths and follows its own rules where a
    // contour starts, so the dashes are cut by hand along the flattened contours.
    const QList<QPolygonF> contours = path.toSubpathPolygons();
    // All contours are measured before the painter is touched, so a length that is not finite
    // leaves nothing half drawn. A contour of a single point has length 0 and yields no stretches,
    // which keeps it away from pointAt.
    QList<QList<qreal>> alongs;
    alongs.reserve(contours.size());
    for (const QPolygonF& contour : contours) {
        QList<qreal> along {0};
        along.reserve(contour.size());
        for (qsizetype k = 1; k < contour.size(); ++k)
            along.append(along.last() + QLineF(contour[k - 1], contour[k]).length());
        if (!std::isfinite(along.last()))
            return;
        alongs.append(std::move(along));
    }

    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    for (qsizetype i = 0; i < contours.size(); ++i) {
        for (const auto& [from, to] : grid::dashStretches(alongs[i].last(), dashes))
            painter.drawPath(grid::stretchOf(contours[i], alongs[i], from, to));
    }
    painter.restore();
}

void StartingGridPainter::paint(QPainter& painter, QSizeF size) const
{
    const grid::DesignMapping mapping = grid::designMapping(size);
    const double a = mapping.scale;
    if (!std::isfinite(a) || a <= 0)
        return;
    const QTransform toArea = QTransform::fromTranslate(mapping.origin.x(), mapping.origin.y()).scale(a, a);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);

    QPainterPath lines;
    // The step does not divide the box evenly: the last lines stand at x = 462 and y = 242,
    // leaving 18 units open at the right and bottom.
    for (int x = 0; x <= grid::designWidth; x += grid::gridStep) {
        lines.moveTo(x, 0);
        lines.lineTo(x, grid::designHeight);
    }
    for (int y = 0; y <= grid::designHeight; y += grid::gridStep) {
        lines.moveTo(0, y);
        lines.lineTo(grid::designWidth, y);
    }
    // One device pixel wide at every scale: the grid stays faint in a large card.
    painter.setPen(QPen(grid::withAlpha(grid::gridColour, 0.10), 1, Qt::SolidLine, Qt::FlatCap));
    painter.drawPath(toArea.map(lines));

    const grid::Course course = grid::courseOf(plan.get());
    // The path is mapped instead of transforming the painter, so pen widths are not scaled along
    // and have to carry the factor a or d themselves.
    const QPainterPath path = toArea.map(course.path);
    const double d = course.strokeUnit * a;
    // The strokes go from wide to narrow, each covering the middle of the one before. The lane of
    // 25 d leaves a bright rim of 2 d on each side, and the faint glow reaches 7.5 d beyond that.
    painter.setPen(grid::roundPen(grid::withAlpha(grid::glowColour, 0.12), 44 * d));
    painter.drawPath(path);
    painter.setPen(grid::roundPen(grid::withAlpha(grid::glowColour, 0.84), 29 * d));
    painter.drawPath(path);
    painter.setPen(grid::roundPen(grid::laneColour, 25 * d));
    painter.drawPath(path);

    // Dashes scale with a and not with d, so they are equally long on a plan and on the default
    // circuit. Flat caps keep the gaps at their full 5 a.
    dashedPath(painter, path, {7 * a, 5 * a},
               QPen(grid::withAlpha(Qt::white, 0.30), a, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));

    if (course.marker) {
        painter.save();
        painter.translate(mapping.map(course.marker->position));
        painter.rotate(course.marker->angle * 180 / std::numbers::pi);
        // 12 d along the course and 24 d across it, centred on the marker.
        const double side = 6 * d;
        for (int i = 0; i < 4; ++i) {
            for (int j = 0; j < 2; ++j)
                painter.fillRect(QRectF((j - 1) * side, (i - 2) * side, side, side),
                                 (i + j) % 2 == 0 ? QColor(Qt::white) : grid::laneColour);
        }
        painter.restore();
    }
    painter.restore();
}

StartingGridItem::StartingGridItem(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setImplicitSize(grid::designWidth, grid::designHeight);
    setAntialiasing(true);
}

void StartingGridItem::setPlan(SharedTrackPlan plan)
{
    StartingGridPainter next(std::move(plan));
    if (!next.shouldRepaint(m_painter))
        return;
    // The painter is replaced before the signal, so a handler that reads plan() already gets the
    // new one.
    m_painter = std::move(next);
    emit planChanged();
    update();
}

void StartingGridItem::paint(QPainter* painter)
{
    // A new size repaints through the scene graph; nothing is kept between frames.
    m_painter.paint(*painter, size());
}

} // namespace korvelin
