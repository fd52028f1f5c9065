#pragma once

#include <cmath>

namespace kovra::platform {

// A date and time as the server's messages carry it (days since 1858-11-17, and ten-thousandths
// of a second since midnight), and its conversion to and from an OLE date (days since
// 1899-12-30, the time of day as the fraction), the system's date-time. Plain values; any thread.
struct TIscDateTime {
    int date = 0;
    unsigned time = 0;

    // Firebird counts days from 1858-11-17; OLE dates from 1899-12-30.
    static constexpr int OleEpoch = 15018;
    static constexpr double TicksPerDay = 864000000.0; // 1/10000 s

    double toOle() const noexcept
    {
        const double days = static_cast<double>(date - OleEpoch);
        const double fraction = static_cast<double>(time) / TicksPerDay;
        // Before 1899-12-30 the OLE day count is negative while the time still counts forward.
        return days >= 0 ? days + fraction : days - fraction;
    }

    static TIscDateTime fromOle(double oleDate) noexcept
    {
        double days = std::trunc(oleDate);
        const double fraction = std::fabs(oleDate - days);
        long long ticks = std::llround(fraction * TicksPerDay);
        if (ticks >= static_cast<long long>(TicksPerDay)) {
            ticks = 0;
            days += oleDate >= 0 ? 1 : -1;
        }
        return {static_cast<int>(days) + OleEpoch, static_cast<unsigned>(ticks)};
    }
};

} // namespace kovra::platform
