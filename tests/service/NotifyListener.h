#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kovra::test {

// The socket systemd would give a Type=notify service: collects the child's sd_notify messages.
class NotifyListener {
public:
    explicit NotifyListener(const std::filesystem::path& socketPath);
    ~NotifyListener();
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    const std::string& path() const { return FPath; }
    // The next message, or nothing when none came within timeout.
    std::optional<std::string> next(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads messages until one holds line; returns every message read, that one last. Empty when
    // line did not come within timeout.
    std::vector<std::string> until(const std::string& line,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    int Ffd = -1;
    std::string FPath;
};

} // namespace kovra::test
