// Lengths, drawing segments, driving order and check lanes of a track plan.
// Plan coordinates start at (0, 0) heading along +x; a positive angle turns toward +y.

#include "core/models/models.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace korvelin {

namespace {

constexpr double radiansPerDegree = std::numbers::pi / 180.0;
// A curve is drawn as this many steps (seventeen points).
constexpr int curveSteps = 16;

// A size that is not a positive finite number counts as nothing.
double usableSize(double size)
{
    return std::isfinite(size) && size > 0 ? size : 0.0;
}

} // namespace

double TrackPiece::length() const
{
    const double r = usableSize(size);
    if (kind == TrackPieceKind::curve)
        return r * std::abs(static_cast<double>(degrees)) * radiansPerDegree;
    return r;
}

bool TrackPiece::isCheckLane() const
{
    return kind == TrackPieceKind::straight && Car::articleKey(article) == u"30371";
}

double TrackPlan::length() const
{
    double total = 0.0;
    for (const TrackPiece& piece : pieces)
        total += piece.length();
    return total;
}

QList<Segment> TrackPlan::segments() const
{
    QList<Segment> result;
    result.reserve(pieces.size());
    TrackPoint point;
    double heading = 0.0;
    for (const TrackPiece& piece : pieces) {
        Segment segment;
        if (piece.kind != TrackPieceKind::curve) {
            const double length = piece.length();
            const TrackPoint end {point.x + length * std::cos(heading), point.y + length * std::sin(heading)};
            segment = {point, end};
        } else {
            // More than a half turn would draw over itself; the length above keeps the full angle.
            const double angle =
                static_cast<double>(std::clamp<std::int64_t>(piece.degrees, -180, 180)) * radiansPerDegree;
            const double r = usableSize(piece.size);
            const double side = angle >= 0 ? 1.0 : -1.0;
            segment.reserve(curveSteps + 1);
            for (int i = 0; i <= curveSteps; ++i) {
                const double f = heading + angle * i / curveSteps;
                segment.append({point.x + (std::sin(f) - std::sin(heading)) * side * r,
                                point.y + side * r * (std::cos(heading) - std::cos(f))});
            }
            heading += angle;
        }
        point = segment.last();
        result.append(std::move(segment));
    }
    return result;
}

QList<TrackPiece> TrackPlan::piecesInDrivingOrder() const
{
    const auto controlUnit = std::find_if(pieces.cbegin(), pieces.cend(), [](const TrackPiece& piece) {
        return piece.kind == TrackPieceKind::controlUnit;
    });
    if (controlUnit == pieces.cend())
        return pieces;
    // A lap starts just after the Control Unit piece, which therefore comes last.
    const qsizetype split = (controlUnit - pieces.cbegin()) + 1;
    return pieces.mid(split) + pieces.first(split);
}

QList<TrackPiece> TrackPlan::checkLanes() const
{
    QList<TrackPiece> lanes;
    for (const TrackPiece& piece : piecesInDrivingOrder()) {
        if (piece.isCheckLane())
            lanes.append(piece);
    }
    return lanes;
}

std::optional<double> TrackPlan::checkLaneDistance() const
{
    const QList<TrackPiece> order = piecesInDrivingOrder();
    QList<qsizetype> lanes;
    for (qsizetype i = 0; i < order.size(); ++i) {
        if (order[i].isCheckLane())
            lanes.append(i);
    }
    if (lanes.size() != 2)
        return std::nullopt;
    if (measuredCheckLaneMeters && std::isfinite(*measuredCheckLaneMeters) && *measuredCheckLaneMeters > 0)
        return measuredCheckLaneMeters;
    // Forward from the middle of the first check lane to the middle of the second.
    const qsizetype first = lanes[0];
    const qsizetype second = lanes[1];
    double distance = order[first].length() / 2;
    for (qsizetype i = first + 1; i < second; ++i)
        distance += order[i].length();
    distance += order[second].length() / 2;
    if (!std::isfinite(distance) || distance <= 0)
        return std::nullopt;
    return distance;
}

} // namespace korvelin
