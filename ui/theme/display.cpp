#include "ui/theme/display.h"

#include "ui/theme/appearance.h"

#include <QRegularExpression>

#include <array>
#include <cmath>

namespace korvelin {

const QString Display::missing = QStringLiteral("—");

Display::Display(QLocale locale, QTimeZone zone)
    : locale_(std::move(locale))
    , zone_(std::move(zone))
{ }

QString Display::locale() const
{
    const QString language = QLocale::languageToCode(locale_.language());
    if (locale_.territory() == QLocale::AnyTerritory)
        return language;
    return language + QLatin1Char('_') + QLocale::territoryToCode(locale_.territory());
}

QString Display::fixed(int digits, double value) const
{
    // QLocale rounds the exact binary value, halves away from zero.
    return locale_.toString(value, 'f', digits);
}

QString Display::time(std::optional<qint64> milliseconds) const
{
    if (!milliseconds)
        return missing;
    return fixed(3, static_cast<double>(*milliseconds) / 1000.0);
}

QString Display::clock(qint64 milliseconds)
{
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
    const QString point = locale_.decimalPoint();
    if (maxDigits <= 0 || !text.contains(point))
        return text;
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
    QString pattern = locale_.dateFormat(QLocale::LongFormat);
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
    return locale_.timeFormat(QLocale::ShortFormat);
}

QString Display::dateTime(Instant instant) const
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms, zone_);
    const QString language = QLocale::languageToCode(locale_.language());
    const QString joint = language == QLatin1String("de") ? QStringLiteral(" um ")
        : language == QLatin1String("en")                 ? QStringLiteral(" at ")
                                                          : QStringLiteral(", ");
    return locale_.toString(local, datePattern()) + joint + locale_.toString(local, timePattern());
}

namespace {
struct PhaseLook {
    const char* name;
    QRgb color;
    const char* label;
};
constexpr std::array<PhaseLook, 6> phases {{
    {"staging", palette::muted, "Startaufstellung"},
    {"running", palette::lime, "Läuft"},
    {"paused", palette::red, "Pausiert"},
    {"finishing", palette::amber, "Letzte Runde"},
    {"finished", palette::muted, "Beendet"},
    {"cancelled", palette::red, "Abgebrochen"},
}};

const PhaseLook& phaseLook(const QString& phase)
{
    for (const PhaseLook& look : phases)
        if (phase == QLatin1String(look.name))
            return look;
    return phases.front();
}
} // namespace

QColor Display::phaseColor(const QString& phase)
{
    return argb(phaseLook(phase).color);
}
QString Display::phaseLabel(const QString& phase)
{
    return QString::fromUtf8(phaseLook(phase).label);
}

} // namespace korvelin
