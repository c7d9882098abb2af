#pragma once
// What the service keeps beside an uploaded result so that lists, records and
// participation need not read every stored race: its name, track and date,
// who drove in it, and the laps that can still be a best lap after any reset.

#include "core/race/race.h"
#include "server/store.h"

#include <QString>
#include <QVariant>

#include <cstdint>

namespace korvelin::server {

// A text for a NOT NULL column: a null QString would bind as NULL.
QVariant plainText(const QString& text);

// Microseconds since the Unix epoch.
std::int64_t microsOf(Instant instant);

// Replaces what is kept of the account's result `race`. Runs inside the
// caller's transaction.
void indexResult(Store& store, const QString& accountId, const Race& race);

// The valid laps of `race` that a best lap counted from some instant on can
// be: each is faster than every valid lap after it. A lap without its instant
// counts at the race's start plus its race time.
struct KeptLap {
    std::int64_t millis = 0;
    std::int64_t recorded = 0; // microseconds since the Unix epoch
    QString carName;
    QString driverName;
};
QList<KeptLap> lapsThatCanBeBest(const Race& race);

} // namespace korvelin::server
