#pragma once

#include <exception>
#include <string>

namespace kovra::test {

// The message of the E that action throws, or "(no error)" when it throws nothing. An exception
// of another type passes through and fails the test, so naming E also checks the error's type.
template <typename E = std::exception, typename Action> std::string errorOf(Action&& action)
{
    try {
        action();
    } catch (const E& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace kovra::test
