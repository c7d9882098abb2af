// The laps of a race as comma-separated values for spreadsheets.

#include "core/race/race.h"

namespace korvelin {

namespace {

const QString lineEnd = QStringLiteral("\r\n");

// Always quoted; a leading character a spreadsheet would read as a formula gets a "'"
// in front, so opening the file never runs anything.
QString textCell(const QString& text)
{
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    QString cell = text;
    if (!cell.isEmpty() && formulaStarts.contains(cell.front()))
        cell.prepend(QLatin1Char('\''));
    cell.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + cell + QLatin1Char('"');
}

void appendLaps(QString& text, const RaceEntry& entry, const QString& source)
{
    qsizetype number = 0;
    for (const Lap& lap : entry.laps) {
        ++number;
        text += textCell(entry.driver.name) + QLatin1Char(',') + textCell(lap.carName.value_or(entry.carName))
            + QLatin1Char(',') + QString::number(entry.channel) + QLatin1Char(',') + QString::number(number)
            + QLatin1Char(',') + QString::number(lap.millis) + QLatin1Char(',')
            + (lap.valid ? QStringLiteral("true") : QStringLiteral("false")) + QLatin1Char(',') + source + lineEnd;
    }
}

} // namespace

QString Race::csv() const
{
    const std::string_view sourceName = nameOf(source);
    const QString sourceText = QString::fromLatin1(sourceName.data(), static_cast<qsizetype>(sourceName.size()));
    QString text = QStringLiteral("Fahrer,Fahrzeug,Kanal,Runde,Millisekunden,Gültig,Quelle") + lineEnd;
    for (const RaceEntry& entry : standings())
        appendLaps(text, entry, sourceText);
    if (departedEntries) {
        for (const RaceEntry& entry : *departedEntries)
            appendLaps(text, entry, sourceText);
    }
    return text;
}

} // namespace korvelin
