#pragma once
// The start grid: a track drawn as a small race circuit (a faint grid, the course as a
// glowing track with a dark lane and a dashed centre line, a checkered start at the
// Control Unit piece), the dashed line it is drawn with, and the item that shows it.
// Pure drawing on QPainter; the geometry is in a design box of 480 x 260 units mapped
// into the drawing area.

#include "core/models/models.h"

#include <QList>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QQuickPaintedItem>
#include <QSizeF>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>
#include <utility>

class QPainter;

namespace korvelin {

// A plan shared between the view that holds it and the painters that draw it. Painters
// compare plans by identity: a plan rebuilt with the same content is a new drawing.
using SharedTrackPlan = std::shared_ptr<const TrackPlan>;

namespace grid {

inline constexpr double designWidth = 480;
inline constexpr double designHeight = 260;

// The one uniform scale from the design box into a drawing area: the box sits at the
// right edge and is centred vertically.
struct DesignMapping {
    double scale = 0;
    QPointF origin;

    QPointF map(QPointF design) const { return origin + design * scale; }
};
DesignMapping designMapping(QSizeF size);

// Where the checkered start stands, in design units; the angle in radians, turning
// from +x towards +y (clockwise on screen).
struct StartMarker {
    QPointF position;
    double angle = 0;
};

// A plan's course fitted into the design box: the flattened points of its segments,
// whether its ends meet, and the start at its first Control Unit piece.
struct PlanCourse {
    QList<QPointF> points;
    bool closed = false;
    std::optional<StartMarker> marker;
};
// None for a plan without points; no points when the plan is too large to fit.
std::optional<PlanCourse> planCourse(const TrackPlan& plan);

// What the painter strokes, in design units. `strokeUnit` scales the stroke widths and
// the checker relative to the design scale.
struct Course {
    QPainterPath path;
    std::optional<StartMarker> marker;
    double strokeUnit = 1;
};
// The plan's course, or the default circuit without a plan or without pieces.
Course courseOf(const TrackPlan* plan);

// The stretches [from, to] that a dash list draws along a contour of `length`: drawn,
// skipped, drawn, ... cyclically from 0. Empty when a dash is not a positive finite
// length, the list is empty or the length is not finite.
QList<std::pair<qreal, qreal>> dashStretches(qreal length, const QList<qreal>& dashes);

} // namespace grid

// Draws the dashes of every contour of `path`, each contour starting again with the
// first dash, drawing; every dash is a sub-path of its own stroked with `pen`. Draws
// nothing for an empty dash list, a dash that is not a positive finite length or a
// contour whose length is not finite.
void dashedPath(QPainter& painter, const QPainterPath& path, const QList<qreal>& dashes, const QPen& pen);

// Keeps nothing between frames; a new painter needs a repaint only for a different plan.
class StartingGridPainter {
public:
    explicit StartingGridPainter(SharedTrackPlan plan = {})
        : plan(std::move(plan))
    { }

    SharedTrackPlan plan;

    // Draws nothing in an area without width or height.
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const StartingGridPainter& old) const { return plan != old.plan; }
};

// The start grid as a painted item (QPainter, so the software scene graph draws it too).
// A view sets `plan` from its view model; without one it shows the default circuit.
class StartingGridItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // Compared by identity: the same plan again changes nothing, a new plan object repaints
    // even when its content is equal.
    Q_PROPERTY(korvelin::SharedTrackPlan plan READ plan WRITE setPlan NOTIFY planChanged)

public:
    explicit StartingGridItem(QQuickItem* parent = nullptr);

    SharedTrackPlan plan() const { return m_painter.plan; }
    void setPlan(SharedTrackPlan plan);

    void paint(QPainter* painter) override;

signals:
    void planChanged();

private:
    StartingGridPainter m_painter;
};

} // namespace korvelin
