#pragma once
// Whether the service's update answer offers a newer build than the running one,
// and the running app's version as the build sets it.

#include "core/sorell_json/sorell_json.h"

#include <QString>
#include <QtGlobal>

#include <optional>

namespace korvelin {

// The version text of this build, "major.minor.patch+build".
QString appVersionText();

// The number after "+" in "major.minor.patch+build"; none when it is not an integer.
std::optional<qint64> buildNumberOf(const QString& version);

// A newer build is available. The record has no members: that it exists is the news.
struct AppUpdateNotice {
    // Reads platforms.windows.latestBuild and .minimumBuild, both integers (30.0 is
    // not); a notice when minimumBuild >= 0, latestBuild >= minimumBuild and the
    // running build (above 0) is older than latestBuild. Anything else: none.
    static std::optional<AppUpdateNotice> compare(const Json& answer, qint64 build);
};

} // namespace korvelin
