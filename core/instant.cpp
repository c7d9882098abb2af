/*
 * Reads the system clock and rounds toward the past, even before 1970.
 */
#include "core/instant.h"

namespace korvelin {

Instant utcNow()
{
    return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

} // namespace korvelin
