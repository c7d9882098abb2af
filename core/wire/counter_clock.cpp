#include "core/wire/counter_clock.h"

namespace korvelin {

namespace {
constexpr qsizetype kRecentSize = 8;
constexpr std::uint32_t kHalfRange = 0x8000'0000u;
constexpr std::int64_t kFullRange = 0x1'0000'0000;
} // namespace

std::optional<std::int64_t> CounterClock::time(std::uint32_t raw)
{
    if (recent_.contains(raw) || rejected_ == raw)
        return std::nullopt;
    if (last_) {
        // Unsigned subtraction is the difference modulo 2^32.
        if (static_cast<std::uint32_t>(raw - *last_) >= kHalfRange) {
            backwardCount_ = !rejected_ || *rejected_ >= raw ? 1 : backwardCount_ + 1;
            rejected_ = raw;
            return std::nullopt;
        }
        if (raw < *last_)
            ++wraps_;
    }
    rejected_.reset();
    backwardCount_ = 0;
    last_ = raw;
    recent_.append(raw);
    if (recent_.size() > kRecentSize)
        recent_.removeFirst();
    return raw + wraps_ * kFullRange;
}

} // namespace korvelin
