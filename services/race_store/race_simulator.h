#pragma once
// The simulated cars of a race without a track: each car laps in a little over four seconds,
// spread at random, its first crossing only starting its first lap.

#include "core/instant.h"
#include "core/race/race.h"

#include <QList>

#include <cstdint>
#include <map>
#include <random>
#include <utility>

namespace korvelin {

class RaceSimulator {
public:
    // A crossing of the finish line: the channel and its timestamp (race time, ms).
    using Crossing = std::pair<std::int64_t, std::int64_t>;

    explicit RaceSimulator(std::uint32_t seed)
        : m_random(seed)
    { }

    // The crossings due up to the race's elapsed time at that instant, in entry order; each
    // car's next crossing is planned as its last one is handed out.
    QList<Crossing> due(const Race& race, Instant now);
    // Plans every car afresh.
    void reset() { m_lapDue.clear(); }
    // Plans the car on that channel afresh: it starts a new lap.
    void resetChannel(std::int64_t channel) { m_lapDue.erase(channel); }

private:
    std::map<std::int64_t, std::int64_t> m_lapDue; // channel to elapsed ms of its next crossing
    std::mt19937 m_random;
};

} // namespace korvelin
