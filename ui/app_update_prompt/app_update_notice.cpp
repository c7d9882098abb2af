/*
 * Decides from a server answer and the running build number whether to show an update notice. The
 * build number is read from the part after the plus sign of a version text. Missing, malformed or
 * contradictory data gives no notice rather than an error.
 */
#include "ui/app_update_prompt/app_update_notice.h"

#include <cstdint>
#include <limits>

#if !defined(KORVELIN_APP_VERSION) || !defined(KORVELIN_BUILD_NUMBER)
#error "KORVELIN_APP_VERSION and KORVELIN_BUILD_NUMBER must be set by the build"
#endif

namespace korvelin {

namespace {

// An integer literal only; a number written with a fraction or exponent is refused.
std::optional<qint64> strictInteger(const Json& value)
{
    // Asked first, because is_number_integer() is also true for unsigned values, and one above the
    // qint64 range would wrap to a negative number.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

const Json* member(const Json& object, const char* name)
{
    // The returned pointer leads into the given object and is valid no longer than that object.
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
}

} // namespace

QString appVersionText()
{
    return QStringLiteral(KORVELIN_APP_VERSION "+" KORVELIN_BUILD_NUMBER);
}

std::optional<qint64> buildNumberOf(const QString& version)
{
    const qsizetype plus = version.indexOf(u'+');
    if (plus < 0)
        return std::nullopt;
    bool ok = false;
    // "1.4.0+57" gives 57; "1.4.0+" or "1.4.0+57b" gives nothing.
    const qint64 build = version.mid(plus + 1).toLongLong(&ok);
    return ok ? std::optional(build) : std::nullopt;
}

std::optional<AppUpdateNotice> AppUpdateNotice::compare(const Json& answer, qint64 build)
{
    if (build <= 0)
        return std::nullopt;
    const Json* platforms = member(answer, "platforms");
    const Json* windows = platforms ? member(*platforms, "windows") : nullptr;
    if (!windows || !windows->is_object())
        return std::nullopt;
    const Json* latestValue = member(*windows, "latestBuild");
    const Json* minimumValue = member(*windows, "minimumBuild");
    const std::optional<qint64> latest = latestValue ? strictInteger(*latestValue) : std::nullopt;
    const std::optional<qint64> minimum = minimumValue ? strictInteger(*minimumValue) : std::nullopt;
    if (!latest || !minimum)
        return std::nullopt;
    // With minimum 50 and latest 60, build 57 gets a notice and build 60 does not. A minimum above
    // the latest build voids the answer.
    if (*minimum >= 0 && *latest >= *minimum && build < *latest)
        return AppUpdateNotice {};
    return std::nullopt;
}

} // namespace korvelin
