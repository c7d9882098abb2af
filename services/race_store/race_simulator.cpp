#include "services/race_store/race_simulator.h"

#include <algorithm>

namespace korvelin {

QList<RaceSimulator::Crossing> RaceSimulator::due(const Race& race, Instant now)
{
    const std::int64_t elapsed = race.elapsed(now);
    std::uniform_int_distribution<std::int64_t> spread(0, 1250);
    QList<Crossing> crossings;
    for (const RaceEntry& entry : race.entries) {
        if (entry.finished)
            continue;
        const std::int64_t channel = entry.channel;
        // Bounded so that a stored race with any channel cannot overflow the arithmetic.
        const std::int64_t c = std::clamp<std::int64_t>(channel, -1'000'000, 1'000'000);
        // A car's first crossing only starts its first lap.
        const auto slot = m_lapDue.try_emplace(channel, saturatingAdd(elapsed, 800 + 190 * c)).first;
        const std::int64_t at = slot->second;
        if (elapsed < at)
            continue;
        slot->second = saturatingAdd(at, 4200 + 95 * c + spread(m_random));
        crossings.append({channel, at});
    }
    return crossings;
}

} // namespace korvelin
