#pragma once

#include <cstdint>

namespace kovra {

// Times of day and dates are doubles counting days since 30 December 1899, the time of day being
// the fraction. These helpers bring them to whole milliseconds, the resolution at which the
// configuration compares and writes them. Stateless; any thread.
class TTimeUtil {
public:
    TTimeUtil() = delete;

    static constexpr std::int64_t MillisecondsPerDay = 86'400'000;

    // The time of day of the value in milliseconds, 0 to MillisecondsPerDay - 1. The fraction
    // is taken without its sign, as negative dates carry their time of day; NaN and infinities
    // give 0.
    static std::int64_t timeOfDayMs(double value);
    // True when the two values have the same time of day to the millisecond.
    static bool sameTime(double left, double right);
    static double encodeTime(int hours, int minutes, int seconds);
};

} // namespace kovra
