#pragma once
// Which app build runs on which computer, as the body of the device report.

#include "core/sorell_json/sorell_json.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace korvelin {

// The system this build runs on: "windows", else that system's own name.
QString appPlatformName();

// {"platform", "model", "version", "build"} from a packaged version text of the form
// "<version>+<build>" and the computer's name. A build number that is not a decimal
// integer throws JsonFormatError.
Json appDeviceDetailsFrom(const QString& packagedVersion, const QString& computerName);

// The details of this app: the application's version text and the host name.
QCoro::Task<Json> appDeviceDetails();

} // namespace korvelin
