#pragma once

#include <chrono>
#include <thread>

namespace kovra::test {

// Polls pred until it holds or the limit passes; true when it held. For states that another
// thread or process reaches in its own time; never a way to let time pass.
template <typename Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30),
               std::chrono::milliseconds step = std::chrono::milliseconds(5))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(step);
    }
    return true;
}

} // namespace kovra::test
