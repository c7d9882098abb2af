/*
 * Turns a race into one self-contained German HTML document. resultPage gathers the heading, the
 * standings and the ten fastest valid laps in one string, with cell escaping each value, and hands
 * it to htmlPage, which adds the head, the inline style and the policy that admits just this
 * style. The content is inserted there untouched, so escaping has to be done before the call; only
 * the title is escaped inside.
 */
#include "server/result_page.h"

#include <QCryptographicHash>

#include <algorithm>

namespace korvelin::server {

namespace {

constexpr std::string_view kStyle =
    "body{font-family:system-ui,sans-serif;margin:2rem auto;max-width:46rem;padding:0 1rem;color:#1b2530}"
    "table{border-collapse:collapse;width:100%}th,td{text-align:left;padding:.3rem .5rem;"
    "border-bottom:1px solid #d0d7de}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "p.sub{color:#5b6b7b}";

// Only the one inline style block, by its hash; nothing else loads or runs.
std::string policy()
{
    // Built on the first call and then reused: the style is a constant, so its hash stays the same
    // while the process runs.
    static const std::string text = [] {
        const QByteArray hash =
            QCryptographicHash::hash(QByteArray(kStyle.data(), static_cast<qsizetype>(kStyle.size())),
                                     QCryptographicHash::Sha256)
                .toBase64();
        return "default-src 'none'; style-src 'sha256-" + hash.toStdString()
            + "'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
    }();
    return text;
}

} // namespace

Document htmlPage(const QString& title, const std::string& content)
{
    std::string html = "<!DOCTYPE html>\n<html lang=\"de\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<meta name=\"robots\" content=\"noindex\"><title>";
    html += htmlEscaped(title);
    html += "</title><style>";
    // The browser hashes the exact bytes between the style tags. A space or line break added here
    // but not in kStyle would no longer fit the hash from policy(), and the page would lose its
    // styling.
    html += kStyle;
    html += "</style></head><body><main>";
    html += content;
    html += "</main></body></html>\n";
    return Document {"text/html; charset=utf-8", std::move(html), policy()};
}

namespace {

std::string cell(const QString& text, bool number = false)
{
    return (number ? "<td class=\"n\">" : "<td>") + htmlEscaped(text) + "</td>";
}

QString bestText(const std::optional<std::int64_t>& millis)
{
    return millis ? lapTimeText(*millis) + QStringLiteral(" s") : QStringLiteral("—");
}

} // namespace

std::string htmlEscaped(const QString& text)
{
    std::string out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(static_cast<std::size_t>(utf8.size()));
    // Going byte by byte works on UTF-8, because the bytes of a multi-byte character are 0x80 or
    // above and can't equal one of the five ASCII characters.
    for (const char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString lapTimeText(std::int64_t millis)
{
    // Negative times count as 0 and give "0,000". 62345 splits into 1 minute, 2 seconds and 345
    // ms. Minutes are not folded into hours, so one hour reads "60:00,000".
    const std::int64_t clamped = std::max<std::int64_t>(0, millis);
    const std::int64_t minutes = clamped / 60000;
    const std::int64_t seconds = (clamped / 1000) % 60;
    const std::int64_t rest = clamped % 1000;
    // Seconds get a leading zero only behind minutes, while thousandths keep three digits: 62005
    // gives "1:02,005" and 9870 gives "9,870".
    const QString fraction = QStringLiteral("%1,%2")
                                 .arg(seconds, minutes > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                 .arg(rest, 3, 10, QLatin1Char('0'));
    return minutes > 0 ? QStringLiteral("%1:%2").arg(minutes).arg(fraction) : fraction;
}

Document resultPage(const Race& race)
{
    const QString name = race.name.isEmpty() ? QStringLiteral("Rennen") : race.name;
    std::string content = "<h1>" + htmlEscaped(name) + "</h1><p class=\"sub\">";
    content += htmlEscaped(race.track.name.isEmpty() ? QStringLiteral("Ohne Streckenprofil") : race.track.name);
    content += " · " + htmlEscaped(label(race.phase)) + "</p>";

    content += "<h2>Wertung</h2><table><thead><tr><th>Platz</th><th>Fahrer</th><th>Fahrzeug</th>"
               "<th>Runden</th><th>Beste Runde</th></tr></thead><tbody>";
    int position = 0;
    for (const RaceEntry& entry : race.standings()) {
        content += "<tr>" + cell(QStringLiteral("%1.").arg(++position), true) + cell(entry.driver.name)
            + cell(entry.carName) + cell(QString::number(entry.count()), true) + cell(bestText(entry.best()), true)
            + "</tr>";
    }
    content += "</tbody></table>";

    struct Best {
        std::int64_t millis;
        QString driver;
        QString car;
    };
    QList<Best> bests;
    // Collects single laps, not one best per entry, so a driver can fill several rows. A lap's own
    // car name goes before that of the entry.
    for (const RaceEntry& entry : race.entries)
        for (const Lap& lap : entry.laps)
            if (lap.valid)
                bests.push_back(Best {lap.millis, entry.driver.name, lap.carName.value_or(entry.carName)});
    // Stable, so laps with equal times keep the order of the entries and of the laps within them.
    std::stable_sort(bests.begin(), bests.end(), [](const Best& a, const Best& b) { return a.millis < b.millis; });
    content += "<h2>Beste Runden</h2>";
    if (bests.isEmpty()) {
        content += "<p>Keine gültige Rundenzeit.</p>";
    } else {
        content += "<table><thead><tr><th></th><th>Zeit</th><th>Fahrer</th><th>Fahrzeug</th></tr></thead><tbody>";
        for (qsizetype i = 0; i < std::min<qsizetype>(bests.size(), 10); ++i)
            content += "<tr>" + cell(QStringLiteral("%1.").arg(i + 1), true)
                + cell(lapTimeText(bests[i].millis) + QStringLiteral(" s"), true) + cell(bests[i].driver)
                + cell(bests[i].car) + "</tr>";
        content += "</tbody></table>";
    }
    // The raw name goes in because htmlPage escapes the title; escaping it here as well would show
    // the character references as text.
    return htmlPage(name + QStringLiteral(" – Ergebnis"), content);
}

Document missingResultPage()
{
    return htmlPage(QStringLiteral("Ergebnis nicht gefunden"),
                    "<h1>Ergebnis nicht gefunden</h1><p>Dieses Ergebnis ist nicht (mehr) freigegeben.</p>");
}

} // namespace korvelin::server
