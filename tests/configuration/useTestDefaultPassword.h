#pragma once

#include "configuration/TDefaultPassword.h"

#include <string>

namespace kovra::test {

// A value of the tests' own for the installation's default password.
inline const std::string TestDefaultPassword = "Test-Fallback#77";

inline void useTestDefaultPassword()
{
    TDefaultPassword::setForTest(TestDefaultPassword);
}

} // namespace kovra::test
