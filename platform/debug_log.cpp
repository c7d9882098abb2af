#include "platform/debug_log.h"

namespace korvelin::platform {

Q_LOGGING_CATEGORY(korvelinLog, "korvelin")

void debugLog(const QString& line)
{
    qCDebug(korvelinLog).noquote() << line;
}

} // namespace korvelin::platform
