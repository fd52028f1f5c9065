#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kovra::test {

// A program started for one test with posix_spawn, its standard output and error going to files.
// The destructor kills a child that is still running and reaps it.
class ChildProcess {
public:
    // env holds additions to (or, with an empty value, removals from) this process's environment.
    ChildProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& env, const std::filesystem::path& outputFolder);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return FPid; }
    void signal(int sig) const;
    // The exit status once the child has exited within timeout; nothing if it is still running.
    // A child killed by a signal gives 128 + the signal.
    std::optional<int> waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool running();

    std::string out() const;
    std::string err() const;

private:
    pid_t FPid = -1;
    std::optional<int> FStatus;
    std::filesystem::path FOut;
    std::filesystem::path FErr;
};

// Runs a program to its end and gives its exit status and outputs.
struct RunResult {
    int status;
    std::string out;
    std::string err;
};
RunResult runToEnd(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::filesystem::path& outputFolder);

} // namespace kovra::test
