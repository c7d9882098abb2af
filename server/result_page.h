#pragma once
// The page behind a shared result's link: plain German HTML for any browser,
// without script, every text escaped.

#include "core/race/race.h"
#include "server/api.h"

namespace korvelin::server {

// The race's name, standings (position, driver, laps, best lap) and best laps.
Document resultPage(const Race& race);
// What a link that was revoked or never existed shows.
Document missingResultPage();

// A whole page around `content` (HTML already escaped): German, the one inline
// style, and a policy that lets nothing else load or run.
Document htmlPage(const QString& title, const std::string& content);

// "&", "<", ">", '"' and "'" as character references.
std::string htmlEscaped(const QString& text);
// A lap time as "1:02,345" or "9,870".
QString lapTimeText(std::int64_t millis);

} // namespace korvelin::server
