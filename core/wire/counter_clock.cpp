/*
 * Widens each accepted raw reading by 2^32 per wrap seen; a refused one leaves the last value, the
 * wraps and the recent list untouched.
 */
#include "core/wire/counter_clock.h"

namespace korvelin {

namespace {
constexpr qsizetype kRecentSize = 8;
constexpr std::uint32_t kHalfRange = 0x8000'0000u;
constexpr std::int64_t kFullRange = 0x1'0000'0000;
} // namespace

std::optional<std::int64_t> CounterClock::time(std::uint32_t raw)
{
    // Tested first, so that repeats do not raise the backward count.
    if (m_recent.contains(raw) || m_rejected == raw)
        return std::nullopt;
    if (m_last) {
        // Unsigned subtraction is the difference modulo 2^32.
        if (static_cast<std::uint32_t>(raw - *m_last) >= kHalfRange) {
            m_backwardCount = !m_rejected || *m_rejected >= raw ? 1 : m_backwardCount + 1;
            m_rejected = raw;
            return std::nullopt;
        }
        // Ahead yet smaller means a wrap: 0xFFFFFFF0, then 0x10 gives 2^32 + 16.
        if (raw < *m_last)
            ++m_wraps;
    }
    m_rejected.reset();
    m_backwardCount = 0;
    m_last = raw;
    m_recent.append(raw);
    if (m_recent.size() > kRecentSize)
        m_recent.removeFirst();
    return raw + m_wraps * kFullRange;
}

} // namespace korvelin
