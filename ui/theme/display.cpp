/*
 * Formats times, speeds, numbers and dates for display in the locale and time zone given at
 * construction. Decimal numbers pass through fixed, so they share one decimal mark and one
 * rounding; clock is static and ignores the locale. dateTime joins the results of two patterns,
 * which datePattern and timePattern derive from the locale. Race phases given by name are first
 * resolved to the enum, then take the same path as the enum overloads.
 */
#include "ui/theme/display.h"

#include "core/race/race.h"
#include "ui/theme/appearance.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace korvelin {

const QString Display::missing = QStringLiteral("—");

Display::Display(const QLocale& locale, const QTimeZone& zone)
    : m_locale(locale)
    , m_zone(zone)
{ }

QString Display::locale() const
{
    QString language = QLocale::languageToCode(m_locale.language());
    if (m_locale.territory() == QLocale::AnyTerritory)
        return language;
    return language + QLatin1Char('_') + QLocale::territoryToCode(m_locale.territory());
}

QString Display::fixed(int digits, double value) const
{
    // QLocale rounds the exact binary value, halves away from zero.
    return m_locale.toString(value, 'f', digits);
}

QString Display::time(std::optional<qint64> milliseconds) const
{
    if (!milliseconds)
        return missing;
    // Stays in seconds even beyond a minute: 83456 ms is "83,456" in German. Zero is a real time
    // and shows as "0,000", not as missing.
    return fixed(3, static_cast<double>(*milliseconds) / 1000.0);
}

QString Display::clock(qint64 milliseconds)
{
    // Drops the fraction instead of rounding, so 59999 ms is still "00:59"; negative input shows
    // "00:00". From one hour on, unpadded hours come first: 3725000 ms is "1:02:05".
    const qint64 seconds = std::max<qint64>(0, milliseconds / 1000);
    const auto two = [](qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); };
    if (seconds < 3600)
        return two(seconds / 60) + QLatin1Char(':') + two(seconds % 60);
    return QString::number(seconds / 3600) + QLatin1Char(':') + two(seconds / 60 % 60) + QLatin1Char(':')
        + two(seconds % 60);
}

QString Display::speed(std::optional<double> kmh) const
{
    if (!kmh)
        return missing;
    return fixed(1, *kmh) + QStringLiteral(" km/h");
}

QString Display::fraction(double value) const
{
    return fixed(2, value);
}

QString Display::flexible(double value, int maxDigits) const
{
    QString text = fixed(std::max(0, maxDigits), value);
    const QString point = m_locale.decimalPoint();
    // Text without a decimal mark has to leave here, or the loop below would strip "100" down to
    // "1".
    if (maxDigits <= 0 || !text.contains(point))
        return text;
    // The loop stops at the decimal mark at the latest, which keeps zeros of the whole part:
    // "10,00" becomes "10," and then "10", while "2,50" becomes "2,5".
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(point))
        text.chop(point.size());
    return text;
}

QString Display::datePattern() const
{
    // The long date without its weekday and with abbreviated month names is the
    // "yMMMd" skeleton of the locale data: "d. MMM yyyy", "MMM d, yyyy", "d MMM yyyy".
    QString pattern = m_locale.dateFormat(QLocale::LongFormat);
    // Takes the commas and blanks around the weekday with it, so "dddd, MMMM d, yyyy" leaves no
    // stray comma at the front. A weekday in the middle is replaced by one space, which keeps its
    // neighbours apart.
    static const QRegularExpression weekday(QStringLiteral("[,\\s]*dddd[,\\s]*"));
    const QRegularExpressionMatch match = weekday.match(pattern);
    if (match.hasMatch()) {
        const bool atEdge = match.capturedStart() == 0 || match.capturedEnd() == pattern.size();
        pattern.replace(match.capturedStart(), match.capturedLength(), atEdge ? QString() : QStringLiteral(" "));
    }
    pattern.replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
    return pattern.trimmed();
}

QString Display::timePattern() const
{
    return m_locale.timeFormat(QLocale::ShortFormat);
}

QString Display::dateTime(Instant instant) const
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, m_zone);
    const QString language = QLocale::languageToCode(m_locale.language());
    const QString joint = language == QLatin1String("de") ? QStringLiteral(" um ")
        : language == QLatin1String("en")                 ? QStringLiteral(" at ")
                                                          : QStringLiteral(", ");
    // The joining word is added after formatting, not inside a pattern, where the "m" of "um" or
    // the "a" of "at" would be read as a time field.
    return m_locale.toString(local, datePattern()) + joint + m_locale.toString(local, timePattern());
}

namespace {
// In the order of RacePhase.
constexpr std::array<QRgb, racePhaseNames.size()> phaseColors {
    palette::muted, palette::lime, palette::red, palette::amber, palette::muted, palette::red,
};

RacePhase phaseNamed(const QString& name)
{
    // The position in racePhaseNames serves as the enum value, so both must keep the same order.
    // The comparison is exact, and an empty name also ends up as staging.
    for (std::size_t i = 0; i < racePhaseNames.size(); ++i)
        if (name == QLatin1StringView(racePhaseNames.at(i).data(), qsizetype(racePhaseNames.at(i).size())))
            return static_cast<RacePhase>(i);
    return RacePhase::staging;
}
} // namespace

QColor Display::phaseColor(RacePhase phase)
{
    // phaseColors takes its length from racePhaseNames. A phase added there without a colour here
    // would get the value 0, which is fully transparent.
    return argb(phaseColors.at(static_cast<std::size_t>(phase)));
}
QString Display::phaseLabel(RacePhase phase)
{
    return label(phase);
}
QColor Display::phaseColor(const QString& phase)
{
    return phaseColor(phaseNamed(phase));
}
QString Display::phaseLabel(const QString& phase)
{
    return phaseLabel(phaseNamed(phase));
}

} // namespace korvelin
