#pragma once
// The debug log: diagnostic lines for developers, never shown to users. One category
// per area, written at the call site with qCDebug/qCWarning, so that a developer can
// switch an area on with QT_LOGGING_RULES (for example "korvelin.track.debug=true").

#include <QLoggingCategory>

namespace korvelin {

Q_DECLARE_LOGGING_CATEGORY(lcTrack)    // "korvelin.track": the Control Unit link
Q_DECLARE_LOGGING_CATEGORY(lcStore)    // "korvelin.store": the race store
Q_DECLARE_LOGGING_CATEGORY(lcStorage)  // "korvelin.storage": the library files
Q_DECLARE_LOGGING_CATEGORY(lcCloud)    // "korvelin.cloud": the online service client
Q_DECLARE_LOGGING_CATEGORY(lcTasks)    // "korvelin.tasks": background tasks and timers
Q_DECLARE_LOGGING_CATEGORY(lcPlatform) // "korvelin.platform": sound, wake lock, key store
Q_DECLARE_LOGGING_CATEGORY(lcService)  // "korvelin.service": korvelin-service

} // namespace korvelin
