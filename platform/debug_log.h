#pragma once
// The debug log: diagnostic lines for developers, never shown to users.

#include <QLoggingCategory>
#include <QString>

namespace korvelin::platform {

Q_DECLARE_LOGGING_CATEGORY(korvelinLog) // category "korvelin"

// Writes one line at debug level in the "korvelin" category.
void debugLog(const QString& line);

} // namespace korvelin::platform
