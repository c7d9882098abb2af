/*
 * A RecordingDevice hands QPainter its RecordingEngine, which keeps the pen, brush and transform
 * it was last told of and stores them with a path for paths, rectangles, polygons and pixmaps. A
 * test paints on the device, then reads engine.drawn in drawing order. Neither begin() nor end()
 * clears that list, so several painters on one device add to it.
 */
#pragma once
// A paint device that keeps what a painter draws instead of rasterising it, so a test
// can check the paths, pens, brushes and transforms of a drawing routine.

#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainterPath>
#include <QPen>
#include <QTransform>

#include <limits>

namespace korvelin::testing {

// One drawing call as the paint engine saw it.
struct Drawn {
    QPainterPath path;
    QPen pen;
    QBrush brush;
    QTransform transform;
};

class RecordingEngine : public QPaintEngine {
public:
    // With all features claimed, QPainter leaves transforms and brushes to the engine, so paths
    // stay in logical coordinates with the transform kept beside them.
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    { }

    QList<Drawn> drawn;

    bool begin(QPaintDevice* /*device*/) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    void updateState(const QPaintEngineState& state) override
    {
        // QPainter flags just what changed, so the other members must keep their last value.
        if (state.state() & DirtyPen)
            m_pen = state.pen();
        if (state.state() & DirtyBrush)
            m_brush = state.brush();
        if (state.state() & DirtyTransform)
            m_transform = state.transform();
    }
    void drawPath(const QPainterPath& path) override { drawn.append({path, m_pen, m_brush, m_transform}); }
    void drawRects(const QRectF* rects, int count) override
    {
        for (int i = 0; i < count; ++i) {
            QPainterPath path;
            path.addRect(rects[i]);
            drawPath(path);
        }
    }
    void drawPolygon(const QPointF* points, int count, PolygonDrawMode /*mode*/) override
    {
        // The mode is dropped and the path stays open: a polyline and a polygon of the same points
        // record alike.
        QPainterPath path;
        path.addPolygon(QPolygonF(QList<QPointF>(points, points + count)));
        drawPath(path);
    }
    void drawPixmap(const QRectF& rect, const QPixmap& /*pixmap*/, const QRectF& /*source*/) override
    {
        QPainterPath path;
        path.addRect(rect);
        drawPath(path);
    }

private:
    QPen m_pen;
    QBrush m_brush;
    QTransform m_transform;
};

class RecordingDevice : public QPaintDevice {
public:
    // Mutable because paintEngine() is const yet returns a writable engine.
    mutable RecordingEngine engine;

    QPaintEngine* paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
        case PdmHeight:
            return 2000;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmWidthMM:
        case PdmHeightMM:
            return 500;
        case PdmDepth:
            return 32;
        case PdmNumColors:
            return std::numeric_limits<int>::max();
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // Qt divides this by the same scale, which gives a ratio of 1.0.
            return static_cast<int>(devicePixelRatioFScale());
        default:
            return QPaintDevice::metric(metric);
        }
    }
};

} // namespace korvelin::testing
