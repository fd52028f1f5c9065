#pragma once

#include <cstdint>

namespace kovra::platform {

// 10 to the power n, the unit of a scaled integer column with n decimals (1 for n below 1).
constexpr int64_t powerOfTen(int n)
{
    int64_t p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

} // namespace kovra::platform
