/*
 * Turns race phase, countdown, Control Unit light, fuel readings and plate colours into colours,
 * wording and shapes, and paints them with QPainter. The functions in the projection namespace
 * hold no state; the Qt Quick items after them keep the inputs QML sets and call these functions.
 * For the lamps, each accepted setter runs follow(), which derives colours and label together,
 * stores them and schedules a repaint, so paint() only reads stored results. The fuel bar and the
 * plate work alike with fewer steps, while the circuit depends on its size alone. Setters return
 * early on an unchanged value, which keeps bindings from causing needless repaints.
 */
#include "ui/host_screen/projection_visuals.h"

#include "ui/host_screen/race_controls.h"
#include "ui/host_screen/starting_grid.h"
#include "ui/theme/appearance.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPen>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvelin {

namespace projection {

namespace {

// The capsule: five lamps of 22, 5 apart, with a margin of 7.
constexpr double lampDiameter = 22;
constexpr double lampGap = 5;
constexpr double capsuleMargin = 7;
// The lit part stops this far inside the lamp's edge and leaves a black ring: radius 11 outside, 8
// for the fill.
constexpr double lampInset = 3;
constexpr double glowBlur = 5;
constexpr double glowAlpha = 0.45;

constexpr double barRadius = 4;
constexpr double plateSlant = 10;

// Takes alpha as 0 to 1, whereas colorAt() is given percent. The colour is a copy, so the caller's
// stays as it was.
QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

// The last branch takes every state not named before it, LightUnknown included, and leaves the
// lamp dark. Ready lights only index 2, the middle of the five; a countdown with 3 lamps turns 0,
// 1 and 2 red.
QColor lampOfLight(const CarreraLight& light, int lamp)
{
    return std::visit(
        [lamp](const auto& state) {
            using State = std::decay_t<decltype(state)>;
            if constexpr (std::is_same_v<State, LightFalseStart>)
                return argb(amberColour);
            else if constexpr (std::is_same_v<State, LightRunning>)
                return argb(limeColour);
            else if constexpr (std::is_same_v<State, LightCountdown>)
                return argb(lamp < state.lamps ? redColour : offColour);
            else if constexpr (std::is_same_v<State, LightStopped>)
                return argb(redColour);
            else if constexpr (std::is_same_v<State, LightReady>)
                return argb(lamp == lampCount / 2 ? redColour : offColour);
            else
                return argb(offColour);
        },
        light.state());
}

// One colour for all five lamps, used when neither a light nor a countdown decides. Staging leaves
// the switch for the dark colour at the end, which also catches a value outside the enumerators.
QColor lampOfPhase(RacePhase phase)
{
    switch (phase) {
    case RacePhase::running:
        return argb(limeColour);
    case RacePhase::paused:
    case RacePhase::finishing:
        return argb(amberColour);
    case RacePhase::cancelled:
        return argb(redColour);
    case RacePhase::finished:
        return argb(cyanColour);
    case RacePhase::staging:
        break;
    }
    return argb(offColour);
}

// The app's pause and the unit's light can disagree; here the pause wins, so the lamps don't show
// lime over a paused race. A paused race under any other light still follows that light.
bool pausedWhileRunning(RacePhase phase, const std::optional<CarreraLight>& light)
{
    return phase == RacePhase::paused && light && light->is<LightRunning>();
}

// A soft disc of `colour` around the lamp, as a blur of 5 would spread it: full inside,
// half at the lamp's edge, gone 5 beyond it.
void paintGlow(QPainter& painter, QPointF centre, double radius, const QColor& colour)
{
    // With radius 11 the disc reaches 16, and the stops sit at 8.5, 11 and 13.5 of it, that is at
    // about 0.53, 0.69 and 0.84. They stay in rising order as long as the radius exceeds half the
    // blur.
    const double outer = radius + glowBlur;
    QRadialGradient glow(centre, outer);
    glow.setColorAt(0, withAlpha(colour, glowAlpha));
    glow.setColorAt((radius - glowBlur / 2) / outer, withAlpha(colour, glowAlpha * 0.84));
    glow.setColorAt(radius / outer, withAlpha(colour, glowAlpha * 0.5));
    glow.setColorAt((radius + glowBlur / 2) / outer, withAlpha(colour, glowAlpha * 0.16));
    glow.setColorAt(1, withAlpha(colour, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(centre, outer, outer);
}

} // namespace

bool lightCounts(RacePhase phase, const std::optional<CarreraLight>& light)
{
    return light && !hasEnded(phase) && !pausedWhileRunning(phase, light);
}

LampColours lampColours(RacePhase phase, std::optional<int> countdownSeconds, const std::optional<CarreraLight>& light)
{
    LampColours colours;
    // lightCounts() is already false without a light; testing the light here as well keeps the
    // dereference below visibly guarded.
    if (light && lightCounts(phase, light)) {
        for (int i = 0; i < lampCount; ++i)
            colours[i] = lampOfLight(*light, i);
    } else if (countdownSeconds) {
        // 3 s light two lamps, 2 s four and 1 s all five; 4 s or more none.
        const std::int64_t lit = std::min<std::int64_t>(lampCount, 2 * (4 - std::int64_t {*countdownSeconds}));
        // The count may be negative, -12 at 10 s, and then no index lies below it. At 0 s it would
        // be 8 and is capped at 5. The 64-bit arithmetic keeps the doubling from overflowing for
        // extreme countdowns.
        for (int i = 0; i < lampCount; ++i)
            colours[i] = argb(i < lit ? redColour : offColour);
    } else {
        // A light that doesn't count ends up here too when no countdown is set: paused over a
        // running light gives five amber lamps.
        colours.fill(lampOfPhase(phase));
    }
    return colours;
}

QString lightsLabel(RacePhase phase, std::optional<int> countdownSeconds, const std::optional<CarreraLight>& light)
{
    // These are the cases in which lightCounts() turns down a light that is present, so a light
    // that gets past this test does count. An ended race is named by its phase even if a countdown
    // is still set.
    if (hasEnded(phase) || pausedWhileRunning(phase, light))
        return label(phase);
    if (light)
        return light->label();
    if (countdownSeconds)
        return QStringLiteral("Start in %1 Sekunden").arg(*countdownSeconds);
    return label(phase);
}

// Only the countdown uses the lamp count, and it is brought into 1 to 5 first: 0 becomes 1 and 9
// becomes 5. The other lights ignore it.
std::optional<CarreraLight> footerLight(int light, int lamps)
{
    switch (light) {
    case RaceControlsModel::ReadyLight:
        return LightReady {};
    case RaceControlsModel::StoppedLight:
        return LightStopped {};
    case RaceControlsModel::CountdownLight:
        return LightCountdown {std::clamp(lamps, 1, lampCount)};
    case RaceControlsModel::RunningLight:
        return LightRunning {};
    case RaceControlsModel::FalseStartLight:
        return LightFalseStart {};
    case RaceControlsModel::UnknownLight:
        return LightUnknown {};
    default:
        return std::nullopt;
    }
}

// Comes to 144 x 36: 110 for the lamps, 20 for the gaps and 14 for the margins.
QSizeF lampsSize()
{
    return {lampCount * lampDiameter + (lampCount - 1) * lampGap + 2 * capsuleMargin, lampDiameter + 2 * capsuleMargin};
}

void paintLamps(QPainter& painter, const LampColours& colours)
{
    const QSizeF size = lampsSize();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 0.70));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), size), size.height() / 2, size.height() / 2);

    const double radius = lampDiameter / 2;
    for (int i = 0; i < lampCount; ++i) {
        const QColor& colour = colours[i];
        // Centres fall at x = 18, 45, 72, 99 and 126, all at y = 18. A glow reaches 16 from its
        // centre, just to the neighbour's edge 27 - 11 = 16 away, so a later glow doesn't tint a
        // lamp already painted. Changing the gap or the blur alone breaks this.
        const QPointF centre(capsuleMargin + radius + i * (lampDiameter + lampGap), capsuleMargin + radius);
        paintGlow(painter, centre, radius, colour);

        // The black body goes over the glow's inner part, so only the halo outside the lamp stays
        // visible.
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawEllipse(centre, radius, radius);
        // The rim's 1 px lies just inside the lamp's edge.
        painter.setPen(QPen(withAlpha(Qt::white, 0.16), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, radius - 0.5, radius - 0.5);

        const double inner = radius - lampInset;
        QLinearGradient fill(centre.x(), centre.y() - inner, centre.x(), centre.y() + inner);
        fill.setColorAt(0, lighten(colour));
        fill.setColorAt(1, colour);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(centre, inner, inner);
    }
    painter.restore();
}

// The limits belong to the lower colour: 51 is lime and 50 amber, 21 amber and 20 red. Clamping
// comes first, so 130 reads as 100.
FuelLevel fuelLevel(int fuel)
{
    const int percent = std::clamp(fuel, 0, 100);
    const QRgb colour = percent > 50 ? limeColour : percent > 20 ? amberColour : redColour;
    return {percent, argb(colour)};
}

// Goes through fuelLevel() so that the text shows the same clamped number as the bar: 130 reads
// "100 %".
QString fuelText(std::optional<int> fuel)
{
    if (!fuel)
        return QStringLiteral("Kein Wert");
    return QStringLiteral("%1 %").arg(fuelLevel(*fuel).percent);
}

QString fuelAccessibleName(std::optional<int> fuel)
{
    if (!fuel)
        return QStringLiteral("Kein Wert");
    return QStringLiteral("Tank %1 Prozent").arg(fuelLevel(*fuel).percent);
}

double fuelBarHeight(bool compact, double scale)
{
    return (compact ? 17 : 23) * scale;
}

// The result is rounded but not yet limited to 0..100; fuelLevel() does that. Halves round away
// from zero, so 49.5 becomes 50.
std::optional<int> fuelFromQml(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool number = false;
    const double read = value.toDouble(&number);
    // NaN and infinities have to go before the clamp and the rounding, which give no usable
    // integer for NaN.
    if (!number || !std::isfinite(read))
        return std::nullopt;
    // Far beyond either end still clamps to the same bar; keep the cast in range.
    return static_cast<int>(std::lround(std::clamp(read, -1000.0, 1000.0)));
}

void paintFuelBar(QPainter& painter, QSizeF size, const FuelLevel& level, bool lightProfile)
{
    // Written as a negated comparison so that a NaN size is turned away along with zero and
    // negative ones.
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    const QRectF box(QPointF(0, 0), size);
    QPainterPath shape;
    shape.addRoundedRect(box, barRadius, barRadius);

    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, argb(lightProfile ? 0xFFD8E1ED : 0xFF353F4B));

    // The fill and the ticks are plain rectangles; the clip gives them the bar's rounded corners.
    // It replaces any clip the painter had, which restore() brings back at the end.
    painter.setClipPath(shape);
    const QColor fillColour = lightProfile ? iconColor(AppearanceProfile::white, level.colour) : level.colour;
    QLinearGradient fill(0, 0, 0, size.height());
    fill.setColorAt(0, lighten(fillColour));
    fill.setColorAt(1, fillColour);
    // At 40 percent a bar 200 wide is filled up to x = 80. The gradient runs from top to bottom,
    // so the colouring doesn't shift with the level.
    painter.fillRect(QRectF(0, 0, size.width() * level.percent / 100.0, size.height()), fill);
    const QColor tick = colorAt(argb(0xFF202A34), 33);
    // Painted after the fill, so the marks show on the filled and the empty part alike.
    for (const int at : {20, 40, 60, 80})
        painter.fillRect(QRectF(size.width() * at / 100.0, 0, 1, size.height()), tick);
    painter.setClipping(false);

    // The border's pixel lies inside the box.
    painter.setPen(QPen(lightProfile ? argb(palette::lightBorder) : palette::hairline(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), barRadius - 0.5, barRadius - 0.5);
    painter.restore();
}

// The slant is a fixed 10 whatever the size: a 60 x 40 box gives (0, 0), (60, 0), (50, 40) and (0,
// 40).
QPolygonF platePolygon(QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    return QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w - plateSlant, h), QPointF(0, h)});
}

QString plateAccessibleName(int position)
{
    return QStringLiteral("Platz %1").arg(position);
}

void paintPlate(QPainter& painter, QSizeF size, const QColor& colour)
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    QLinearGradient fill(0, 0, size.width(), size.height());
    fill.setColorAt(0, colorAt(colour, 94));
    fill.setColorAt(1, colorAt(colour, 46));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPolygon(platePolygon(size));
    painter.restore();
}

// Points are fractions of the box, so the bends stretch with it. The path starts left of the box
// and ends right of it, which puts the stroke's ends beyond the sides. Neighbouring control points
// lie in line, or nearly so, across each joint, as 0.43/0.72, 0.49/0.70 and 0.55/0.68 do; moving
// one alone puts a kink in the track.
QPainterPath circuitPath(QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    QPainterPath path(QPointF(-0.08 * w, 0.96 * h));
    path.lineTo(0.33 * w, 0.96 * h);
    path.cubicTo(0.41 * w, 0.96 * h, 0.43 * w, 0.72 * h, 0.49 * w, 0.70 * h);
    path.quadTo(0.55 * w, 0.68 * h, 0.64 * w, 0.80 * h);
    path.quadTo(0.73 * w, 0.92 * h, 0.79 * w, 0.68 * h);
    path.cubicTo(0.86 * w, 0.44 * h, 0.93 * w, 0.26 * h, 1.05 * w, 0.18 * h);
    return path;
}

QList<QRectF> circuitStartSquares(QSizeF size)
{
    constexpr double side = 5;
    // The grid is 20 high, so starting 10 above 0.96 of the height centres it on the straight that
    // circuitPath() draws there.
    const QPointF corner(0.27 * size.width(), 0.96 * size.height() - 10);
    QList<QRectF> squares;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // Keeps every other square in checkerboard fashion, 8 of the 16.
            if ((i + j) % 2 == 0)
                squares.append(QRectF(corner + QPointF(j * side, i * side), QSizeF(side, side)));
        }
    }
    return squares;
}

void CircuitPainter::paint(QPainter& painter, QSizeF size) const
{
    if (!(size.width() > 0) || !(size.height() > 0))
        return;
    const QPainterPath path = circuitPath(size);
    const auto stroke = [&](const QColor& colour, double width) {
        painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    };
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    // Widest first: each narrower stroke covers the middle of the one before. What remains on
    // either side is 4 of the outer band, (58 - 50) / 2, and 1.5 of the cyan edge, (50 - 47) / 2.
    // The widths don't scale with the box.
    stroke(colorAt(argb(palette::canvas), 70), 58);
    stroke(colorAt(argb(cyanColour), 17), 50);
    stroke(argb(palette::section), 47);
    dashedPath(painter, path, {8, 8}, QPen(colorAt(Qt::white, 16), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QColor square = colorAt(Qt::white, 23);
    for (const QRectF& rect : circuitStartSquares(size))
        painter.fillRect(rect, square);
    painter.restore();
}

} // namespace projection

ProjectionLamps::ProjectionLamps(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    const QSizeF size = projection::lampsSize();
    setImplicitSize(size.width(), size.height());
    setAntialiasing(true);
    // Gives the lamps and the label values that fit the defaults before QML sets an input; until
    // then the colours are invalid ones.
    follow();
}

void ProjectionLamps::setPhase(int phase)
{
    // Out of range reads as staging, as everywhere a phase comes from QML.
    const RacePhase read =
        phase >= 0 && std::cmp_less(phase, racePhaseNames.size()) ? static_cast<RacePhase>(phase) : RacePhase::staging;
    // Compared after the mapping, so an out-of-range number during staging changes nothing and
    // emits nothing.
    if (read == m_phase)
        return;
    m_phase = read;
    // Goes out before follow(), so a handler that reads label or lamp() here still gets the
    // previous result. The label announces itself through labelChanged.
    emit inputsChanged();
    follow();
}

void ProjectionLamps::setCountdownSeconds(int seconds)
{
    // Any negative number means no countdown, so going from -1 to -5 is no change. 0 is still a
    // countdown and lights all five lamps.
    const std::optional<int> read = seconds >= 0 ? std::optional(seconds) : std::nullopt;
    if (read == m_countdownSeconds)
        return;
    m_countdownSeconds = read;
    emit inputsChanged();
    follow();
}

void ProjectionLamps::setLight(int light)
{
    if (light == m_light)
        return;
    // Stored as given, even out of range; follow() has footerLight() interpret it each time.
    m_light = light;
    emit inputsChanged();
    follow();
}

void ProjectionLamps::setLightLamps(int lamps)
{
    if (lamps == m_lightLamps)
        return;
    m_lightLamps = lamps;
    emit inputsChanged();
    follow();
}

QColor ProjectionLamps::lamp(int index) const
{
    if (index < 0 || index >= projection::lampCount)
        return QColor(Qt::transparent);
    return m_colours[index];
}

void ProjectionLamps::follow()
{
    const std::optional<CarreraLight> light = projection::footerLight(m_light, m_lightLamps);
    const projection::LampColours colours = projection::lampColours(m_phase, m_countdownSeconds, light);
    const bool repaint =
        !std::equal(colours.cbegin(), colours.cend(), m_colours.cbegin(),
                    [](const QColor& a, const QColor& b) { return sameColor(a, b) && a.isValid() == b.isValid(); });
    // Stored before update(), since the scheduled paint() reads only this array. The validity test
    // above makes the first real colours count as a change from the default ones.
    if (repaint) {
        m_colours = colours;
        update();
    }
    QString text = projection::lightsLabel(m_phase, m_countdownSeconds, light);
    if (text != m_label) {
        m_label = std::move(text);
        emit labelChanged();
    }
}

void ProjectionLamps::paint(QPainter* painter)
{
    projection::paintLamps(*painter, m_colours);
}

FuelBar::FuelBar(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitHeight(projection::fuelBarHeight(m_compact, m_factor));
}

void FuelBar::setCompact(bool compact)
{
    if (compact == m_compact)
        return;
    m_compact = compact;
    emit sizingChanged();
    // The height is derived from both sizing inputs, so each of their setters has to set it again.
    setImplicitHeight(projection::fuelBarHeight(m_compact, m_factor));
}

void FuelBar::setFactor(double factor)
{
    if (factor == m_factor)
        return;
    m_factor = factor;
    emit sizingChanged();
    setImplicitHeight(projection::fuelBarHeight(m_compact, m_factor));
}

void FuelBar::setFuel(const QVariant& fuel)
{
    const std::optional<int> read = projection::fuelFromQml(fuel);
    // The raw value is kept before the comparison, so fuel() returns what QML passed last. 42.2
    // after 42 rounds to the same reading and neither signals nor repaints.
    m_fuelValue = fuel;
    if (read == m_fuel)
        return;
    m_fuel = read;
    // Without a reading the level falls back to 0 percent and an invalid colour, so percent and
    // color don't keep the last reading.
    m_level = m_fuel ? projection::fuelLevel(*m_fuel) : projection::FuelLevel {};
    emit readingChanged();
    update();
}

void FuelBar::setProfile(int profile)
{
    if (profile == m_profile)
        return;
    m_profile = profile;
    emit profileChanged();
    update();
}

void FuelBar::paint(QPainter* painter)
{
    // Without a reading not even the empty track is painted.
    if (m_fuel)
        projection::paintFuelBar(*painter, size(), m_level, m_profile == static_cast<int>(AppearanceProfile::white));
}

PlatePainter::PlatePainter(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void PlatePainter::setColor(const QColor& color)
{
    // The plate starts out transparent, so setting that colour first has no effect.
    if (sameColor(color, m_color))
        return;
    m_color = color;
    emit colorChanged();
    update();
}

void PlatePainter::paint(QPainter* painter)
{
    projection::paintPlate(*painter, size(), m_color);
}

CircuitBackdrop::CircuitBackdrop(QQuickItem* parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
}

void CircuitBackdrop::paint(QPainter* painter)
{
    // A new size repaints through the scene graph; nothing else changes the drawing.
    m_painter.paint(*painter, size());
}

} // namespace korvelin
