#pragma once
// Turns the Control Unit's 32-bit millisecond timer, which wraps about every
// 49.7 days, into an ever-growing time; one clock per controller address.

#include <QList>

#include <cstdint>
#include <optional>

namespace korvelin {

class CounterClock {
public:
    // The raw time widened by the wraps seen so far, or none when the value is
    // dropped: a repeat of a recent or of the last refused reading, or a reading
    // that lies behind the last accepted one (counted in backwardCount()).
    std::optional<std::int64_t> time(std::uint32_t raw);

    std::optional<std::uint32_t> last() const { return m_last; }
    std::int64_t wraps() const { return m_wraps; }
    // The last accepted raw times, oldest first, at most eight.
    const QList<std::uint32_t>& recent() const { return m_recent; }
    std::optional<std::uint32_t> rejected() const { return m_rejected; }
    // Consecutive refused readings, each later than the one before.
    int backwardCount() const { return m_backwardCount; }

private:
    std::optional<std::uint32_t> m_last;
    std::int64_t m_wraps = 0;
    QList<std::uint32_t> m_recent;
    std::optional<std::uint32_t> m_rejected;
    int m_backwardCount = 0;
};

} // namespace korvelin
