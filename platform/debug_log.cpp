/*
 * Defines the logging categories that the header declares, each with the name by which the logging
 * rules address it.
 */
#include "platform/debug_log.h"

namespace korvelin {

Q_LOGGING_CATEGORY(lcTrack, "korvelin.track")
Q_LOGGING_CATEGORY(lcStore, "korvelin.store")
Q_LOGGING_CATEGORY(lcStorage, "korvelin.storage")
Q_LOGGING_CATEGORY(lcCloud, "korvelin.cloud")
Q_LOGGING_CATEGORY(lcTasks, "korvelin.tasks")
Q_LOGGING_CATEGORY(lcPlatform, "korvelin.platform")
Q_LOGGING_CATEGORY(lcService, "korvelin.service")

} // namespace korvelin
