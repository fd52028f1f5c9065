/*
 * Reduces day-count doubles to whole milliseconds, so that two times compare as integers rather
 * than as inexact fractions.
 */
#include "configuration/TTimeUtil.h"

#include <cmath>

namespace kovra {

std::int64_t TTimeUtil::timeOfDayMs(double value)
{
    if (!std::isfinite(value))
        return 0;
    double wholeDays = 0;
    const double fraction = std::fabs(std::modf(value, &wholeDays));
    const auto ms = static_cast<std::int64_t>(std::llround(fraction * MillisecondsPerDay));
    // Rounding can reach a full day: 0.999999999 gives 86400000, which must wrap to 0.
    return ms % MillisecondsPerDay;
}

bool TTimeUtil::sameTime(double left, double right)
{
    return timeOfDayMs(left) == timeOfDayMs(right);
}

double TTimeUtil::encodeTime(int hours, int minutes, int seconds)
{
    return (hours * 3600.0 + minutes * 60.0 + seconds) / 86400.0;
}

} // namespace kovra
