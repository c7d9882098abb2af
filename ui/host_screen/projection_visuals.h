#pragma once
// The small visuals that give the live timing board the look of a race-track display:
// the five start lamps, the fuel bar, the position plate and the circuit backdrop. Which
// lamp shows which colour, how a fuel reading is coloured and worded, and every shape are
// pure functions here; the items only paint what they are given (QPainter, so the software
// scene graph draws them too), and the QML components around them lay them out.

#include "core/race/race.h"
#include "core/wire/carrera.h"

#include <QColor>
#include <QPainterPath>
#include <QPolygonF>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

class QPainter;

namespace korvelin {

namespace projection {

inline constexpr QRgb offColour = 0xFF1A2028;
inline constexpr QRgb redColour = 0xFFFF4D52;
inline constexpr QRgb amberColour = 0xFFFFBA4D;
inline constexpr QRgb limeColour = 0xFFCFFC45;
inline constexpr QRgb cyanColour = 0xFF4DE6FF;

// ---- Start lamps ----------------------------------------------------------------

inline constexpr int lampCount = 5;
using LampColours = std::array<QColor, lampCount>;

// Whether the Control Unit's light decides the lamps: not once the race is over, and not
// while the app has paused a race that the unit still lets run.
bool lightCounts(RacePhase phase, const std::optional<CarreraLight>& light);

// The colour of every lamp, 0 to 4 from the left: from the light when it counts, else
// from the app's countdown (whole seconds left), else from the phase.
LampColours lampColours(RacePhase phase, std::optional<int> countdownSeconds, const std::optional<CarreraLight>& light);

// What the lamps say, as one text for the whole group.
QString lightsLabel(RacePhase phase, std::optional<int> countdownSeconds, const std::optional<CarreraLight>& light);

// The light as the board footer hands it over (a RaceControlsModel::Light value and the
// lit lamps of a countdown); none for NoLight or a value out of range.
std::optional<CarreraLight> footerLight(int light, int lamps);

// The capsule with its margins around the five lamps.
QSizeF lampsSize();
// The capsule and the lamps, from the top-left corner.
void paintLamps(QPainter& painter, const LampColours& colours);

// ---- Fuel bar -------------------------------------------------------------------

// A reading clamped to 0..100 and coloured: above 50 lime, above 20 amber, else red.
struct FuelLevel {
    int percent = 0;
    QColor colour;
};
FuelLevel fuelLevel(int fuel);

// The text under the bar ("<v> %"), or "Kein Wert" in its place without a reading.
QString fuelText(std::optional<int> fuel);
// "Tank <v> Prozent"; "Kein Wert" without a reading.
QString fuelAccessibleName(std::optional<int> fuel);
// 17 f compact, else 23 f.
double fuelBarHeight(bool compact, double scale);

// A reading as QML passes it: a number, or undefined/null for none. A number that is not
// finite is none; a fraction is rounded.
std::optional<int> fuelFromQml(const QVariant& value);

// The bar over the whole size: the track, the fill over `level.percent` of the width, the
// ticks and the border. The light profile has its own track and border, and maps the fill.
void paintFuelBar(QPainter& painter, QSizeF size, const FuelLevel& level, bool lightProfile);

// ---- Position plate -------------------------------------------------------------

// The plate's outline in a box: square on the left, slanted 10 in at the bottom right.
QPolygonF platePolygon(QSizeF size);
// "Platz <n>".
QString plateAccessibleName(int position);
// The plate, diagonally from the colour at 94 % (top left) to 46 % (bottom right).
void paintPlate(QPainter& painter, QSizeF size, const QColor& colour);

// ---- Circuit backdrop -----------------------------------------------------------

// The piece of track in a box: in from the left near the bottom, across two bends and out
// at the top right.
QPainterPath circuitPath(QSizeF size);
// The filled (white) squares of the 4 x 4 start grid.
QList<QRectF> circuitStartSquares(QSizeF size);

// The backdrop depends on nothing but its size, so a new painter never needs a repaint.
class CircuitPainter {
public:
    void paint(QPainter& painter, QSizeF size) const;
    bool shouldRepaint(const CircuitPainter& /*old*/) const { return false; }
};

} // namespace projection

// The five start lamps on their capsule. The label says what they show for the whole
// group; the QML component reads it to accessibility.
class ProjectionLamps : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // A RacePhase value.
    Q_PROPERTY(int phase READ phase WRITE setPhase NOTIFY inputsChanged)
    // Whole seconds left of the app's countdown; -1 without one.
    Q_PROPERTY(int countdownSeconds READ countdownSeconds WRITE setCountdownSeconds NOTIFY inputsChanged)
    // A RaceControlsModel.Light value, and the lit lamps of a countdown light.
    Q_PROPERTY(int light READ light WRITE setLight NOTIFY inputsChanged)
    Q_PROPERTY(int lightLamps READ lightLamps WRITE setLightLamps NOTIFY inputsChanged)
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)

public:
    explicit ProjectionLamps(QQuickItem* parent = nullptr);

    int phase() const { return static_cast<int>(m_phase); }
    void setPhase(int phase);
    int countdownSeconds() const { return m_countdownSeconds.value_or(-1); }
    void setCountdownSeconds(int seconds);
    int light() const { return m_light; }
    void setLight(int light);
    int lightLamps() const { return m_lightLamps; }
    void setLightLamps(int lamps);

    QString label() const { return m_label; }
    // The colour of lamp i, 0 to 4 from the left; transparent out of range.
    Q_INVOKABLE QColor lamp(int index) const;

    void paint(QPainter* painter) override;

signals:
    void inputsChanged();
    void labelChanged();

private:
    // Derives colours and label again; repaints only when a colour changed.
    void follow();

    RacePhase m_phase = RacePhase::staging;
    std::optional<int> m_countdownSeconds;
    int m_light = 0;
    int m_lightLamps = 0;
    projection::LampColours m_colours;
    QString m_label;
};

// The fuel bar of a board row; also the reading's texts for the component around it.
class FuelBar : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // Percent, or undefined without a reading.
    Q_PROPERTY(QVariant fuel READ fuel WRITE setFuel NOTIFY readingChanged)
    // An appearance profile (Theme.profile).
    Q_PROPERTY(int profile READ profile WRITE setProfile NOTIFY profileChanged)
    // The implicit height: 17 x factor when compact, else 23 x factor.
    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY sizingChanged)
    Q_PROPERTY(double factor READ factor WRITE setFactor NOTIFY sizingChanged)
    Q_PROPERTY(bool hasValue READ hasValue NOTIFY readingChanged)
    Q_PROPERTY(int percent READ percent NOTIFY readingChanged)
    Q_PROPERTY(QColor color READ color NOTIFY readingChanged)
    Q_PROPERTY(QString text READ text NOTIFY readingChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY readingChanged)

public:
    explicit FuelBar(QQuickItem* parent = nullptr);

    QVariant fuel() const { return m_fuelValue; }
    void setFuel(const QVariant& fuel);
    int profile() const { return m_profile; }
    void setProfile(int profile);
    bool compact() const { return m_compact; }
    void setCompact(bool compact);
    double factor() const { return m_factor; }
    void setFactor(double factor);

    bool hasValue() const { return m_fuel.has_value(); }
    int percent() const { return m_level.percent; }
    QColor color() const { return m_level.colour; }
    QString text() const { return projection::fuelText(m_fuel); }
    QString accessibleName() const { return projection::fuelAccessibleName(m_fuel); }

    void paint(QPainter* painter) override;

signals:
    void readingChanged();
    void profileChanged();
    void sizingChanged();

private:
    QVariant m_fuelValue;
    std::optional<int> m_fuel;
    projection::FuelLevel m_level;
    int m_profile = 0;
    bool m_compact = false;
    double m_factor = 1;
};

// The plate behind a row's position. Repaints only when its colour changes: the number
// over it is text.
class PlatePainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit PlatePainter(QQuickItem* parent = nullptr);

    QColor color() const { return m_color; }
    void setColor(const QColor& color);

    // "Platz <position>", read to accessibility for the plate.
    Q_INVOKABLE QString accessibleName(int position) const { return projection::plateAccessibleName(position); }

    void paint(QPainter* painter) override;

signals:
    void colorChanged();

private:
    QColor m_color = QColor(Qt::transparent);
};

// A piece of track painted behind the board and the host page's empty card. Fills the box
// it is given; takes no pointer input, so what lies under it stays reachable.
class CircuitBackdrop : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit CircuitBackdrop(QQuickItem* parent = nullptr);

    void paint(QPainter* painter) override;

private:
    projection::CircuitPainter m_painter;
};

} // namespace korvelin
