/*
 * Looks up a signal's sound name by its enum value, so enum and name table must share one order,
 * and picks its volume.
 */
#include "core/race/race_signal.h"

#include <cstddef>

namespace korvelin {

QString nameOf(RaceSignal signal)
{
    const std::string_view name = raceSignalNames.at(static_cast<std::size_t>(signal));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

double volumeOf(RaceSignal signal)
{
    if (isFuelSignal(signal))
        return 1.0;
    return signal == RaceSignal::alarm ? 0.65 : 0.36;
}

} // namespace korvelin
