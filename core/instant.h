#pragma once
// The one time type of the tree: a UTC instant with microsecond resolution. Kept apart
// from the JSON conventions so that clocks and formatters need not pull in JSON.

#include <chrono>

namespace korvelin {

using Instant = std::chrono::sys_time<std::chrono::microseconds>;

// The present moment, floored to the microsecond. Services read time through an
// injectable clock instead; this is for that clock and for tools.
Instant utcNow();

} // namespace korvelin
