/*
 * Converts loosely typed QML arguments for the C++ theme code: integers are clamped to enum
 * ranges, option maps become SfOptions, and null or undefined becomes an empty optional before it
 * is passed on. Style values are copied and never edited in place, while the theme and motion
 * setters compare first and emit changed only after the new state is stored.
 */
#include "ui/theme/theme_qml.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Q_GUI_EXPORT int qt_defaultDpiY(); // the DPI Qt Quick converts point sizes with

namespace korvelin {

namespace {
TS toTs(int style)
{
    // The ends of the clamp are the first and last enumerators: -1 gives largeTitle and 99 gives
    // caption2, so the table lookups by style stay in bounds.
    return static_cast<TS>(std::clamp(style, 0, static_cast<int>(TS::caption2)));
}

SfOptions readOptions(const QVariantMap& options)
{
    SfOptions result;
    const QVariant color = options.value(QStringLiteral("color"));
    if (color.isValid() && !color.isNull())
        result.color = color.value<QColor>();
    if (options.value(QStringLiteral("monospaced")).toBool())
        result.design = Design::monospaced;
    result.monospacedDigit = options.value(QStringLiteral("monospacedDigit")).toBool();
    // An absent key would read as 0, so size and weight are set only when present and otherwise
    // keep the style's own value.
    if (options.contains(QStringLiteral("size")))
        result.size = options.value(QStringLiteral("size")).toDouble();
    result.strikethrough = options.value(QStringLiteral("strikethrough")).toBool();
    result.tracking = options.value(QStringLiteral("tracking")).toDouble();
    if (options.contains(QStringLiteral("weight")))
        result.weight = options.value(QStringLiteral("weight")).toInt();
    return result;
}

bool missing(const QVariant& value)
{
    return !value.isValid() || value.isNull();
}

// QML numbers are doubles; anything outside the representable range is clamped
// before the cast, and NaN counts as 0.
qint64 toMillis(double value)
{
    // std::clamp would hand NaN back, and casting NaN to an integer is undefined.
    if (std::isnan(value))
        return 0;
    return static_cast<qint64>(std::clamp(value, -9.0e15, 9.0e15));
}
} // namespace

QFont TextStyleValue::font() const
{
    // Dividing by the DPI that Qt Quick multiplies with cancels out: at 120 DPI a size of 15
    // becomes 9 pt, drawn as 15 pixels.
    return m_style.font(qt_defaultDpiY() / 72.0);
}

TextStyleValue TextStyleValue::withSize(double size) const
{
    TextStyle style = m_style;
    style.size = size;
    return TextStyleValue(style);
}

TextStyleValue TextStyleValue::withColor(const QColor& color) const
{
    TextStyle style = m_style;
    style.color = color;
    return TextStyleValue(style);
}

bool operator==(const TextStyleValue& a, const TextStyleValue& b)
{
    const TextStyle& x = a.m_style;
    const TextStyle& y = b.m_style;
    // Colours are compared as 8-bit RGBA, so differences below that precision don't count; no
    // colour at all still differs from transparent.
    const auto rgba = [](const std::optional<QColor>& c) { return c ? std::optional(c->rgba()) : std::nullopt; };
    return x.size == y.size && x.weight == y.weight && rgba(x.color) == rgba(y.color) && x.tracking == y.tracking
        && x.design == y.design && x.monospacedDigit == y.monospacedDigit && x.strikethrough == y.strikethrough;
}

TextStyleValue TextStyles::sf(int style, const QVariantMap& options) const
{
    return TextStyleValue(korvelin::sf(toTs(style), readOptions(options)));
}

TextStyleValue TextStyles::sfSize(const QVariant& color, double size, const QVariantMap& options) const
{
    SfOptions read = readOptions(options);
    // The colour argument replaces a color option even when it is null, which means inherit.
    read.color = missing(color) ? std::nullopt : std::optional(color.value<QColor>());
    read.size = size;
    read.weight = read.weight.value_or(400);
    return TextStyleValue(korvelin::sf(TS::body, read));
}

double TextStyles::styleSize(int style) const
{
    return korvelin::styleSize(toTs(style));
}

void ThemeObject::setProfile(int profile)
{
    const auto next =
        static_cast<AppearanceProfile>(std::clamp(profile, 0, static_cast<int>(AppearanceProfile::white)));
    if (next == m_profile)
        return;
    m_profile = next;
    // The mapping must hold the new profile before the signal, because bindings re-evaluated by
    // changed may call into it at once.
    m_mapping->profile = next;
    emit changed();
}

TextStyleValue ProfileMapping::textStyle(const TextStyleValue& style) const
{
    // A given style always maps to one.
    return TextStyleValue(mapTextStyle(profile, style.style()).value_or(style.style()));
}

QString ThemeObject::labelOf(int profile) const
{
    return profileLabel(
        static_cast<AppearanceProfile>(std::clamp(profile, 0, static_cast<int>(AppearanceProfile::white))));
}

QString DisplayObject::time(const QVariant& milliseconds) const
{
    if (missing(milliseconds))
        return m_display.time(std::nullopt);
    return m_display.time(toMillis(milliseconds.toDouble()));
}

QString DisplayObject::clock(double milliseconds) const
{
    return Display::clock(toMillis(milliseconds));
}

QString DisplayObject::speed(const QVariant& kmh) const
{
    return m_display.speed(missing(kmh) ? std::nullopt : std::optional(kmh.toDouble()));
}

QString DisplayObject::dateTime(const QDateTime& instant) const
{
    if (!instant.isValid())
        return Display::missing;
    return m_display.dateTime(Instant(std::chrono::milliseconds(instant.toMSecsSinceEpoch())));
}

Motion::Motion(QObject* parent)
    : QObject(parent)
{
#ifdef Q_OS_WIN
    BOOL animations = TRUE;
    // If the query fails, m_reduced keeps its default of false and animations stay on.
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        m_reduced = !animations;
#endif
}

void Motion::setReduced(bool reduced)
{
    if (reduced == m_reduced)
        return;
    m_reduced = reduced;
    emit changed();
}

RacePhase racePhaseFromQml(int value)
{
    // Cancelled is the highest valid number; the static_assert in race_enums.h ties it to the
    // engine's count.
    return value >= 0 && value <= qml_race_phase::Cancelled ? static_cast<RacePhase>(value) : RacePhase::staging;
}

} // namespace korvelin
