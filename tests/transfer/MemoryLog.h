/*
 * Collects log lines in order behind a mutex, so that a test can read them while other threads
 * still write. Both counting methods work on the copy that lines() returns, so the lock is not
 * held while they compare.
 */
#pragma once

#include "log/untLog.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace kovra::test {

// Keeps every line in memory, tagged "I " or "E ".
class MemoryLog final : public ILog {
public:
    void info(const std::string& msg) override { add("I " + msg); }
    void error(const std::string& msg) override { add("E " + msg); }
    std::vector<std::string> lines() const
    {
        std::lock_guard lock(FMutex);
        return FLines;
    }
    void clear()
    {
        std::lock_guard lock(FMutex);
        FLines.clear();
    }
    size_t count(const std::string& line) const
    {
        auto all = lines();
        return size_t(std::count(all.begin(), all.end(), line));
    }
    size_t countStartingWith(const std::string& prefix) const
    {
        auto all = lines();
        // rfind from position 0 can match only at the start, so "E " counts the error lines.
        return size_t(
            std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

private:
    void add(std::string line)
    {
        std::lock_guard lock(FMutex);
        FLines.push_back(std::move(line));
    }
    mutable std::mutex FMutex;
    std::vector<std::string> FLines;
};

} // namespace kovra::test
