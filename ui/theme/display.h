#pragma once
// The formatters every screen uses for lap times, race clocks, speeds, numbers
// and dates, in one locale. A missing value is always "—".

#include "core/instant.h"

#include <QColor>
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace korvelin {

enum class RacePhase;

class Display {
public:
    // Screens use the platform locale; tests pin one.
    explicit Display(const QLocale& locale = QLocale::system(), const QTimeZone& zone = QTimeZone::systemTimeZone());

    static const QString missing; // "—"

    QString locale() const; // "de_DE", or "de" when the locale has no country
    QString time(std::optional<qint64> milliseconds) const;
    static QString clock(qint64 milliseconds);
    QString speed(std::optional<double> kmh) const;
    QString fraction(double value) const;
    QString flexible(double value, int maxDigits = 2) const;
    QString dateTime(Instant instant) const;
    QString fixed(int digits, double value) const;

    // The date pattern of the skeleton "yMMMd" and the time pattern of "jm",
    // in QDateTime's pattern language.
    QString datePattern() const;
    QString timePattern() const;

    // The badge colour and the German label of a race phase; by its stored name,
    // an unknown name gets the staging look.
    static QColor phaseColor(RacePhase phase);
    static QString phaseLabel(RacePhase phase);
    static QColor phaseColor(const QString& phase);
    static QString phaseLabel(const QString& phase);

private:
    QLocale m_locale;
    QTimeZone m_zone;
};

} // namespace korvelin
