#pragma once

#include "TService.h"

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace kovra::platform {

// The exit status of a start refused because another instance runs (EX_TEMPFAIL): the unit
// restarts on it (RestartForceExitStatus=), so the service starts once the other has ended.
constexpr int ExitAlreadyRunning = 75;

// A start refused for a reason with an exit status of its own, which the unit may act on (retry
// a start that another instance blocked, where a failure is not retried).
class EServiceStartRefused : public std::runtime_error {
public:
    EServiceStartRefused(const std::string& message, int exitStatus)
        : std::runtime_error(message), FExitStatus(exitStatus)
    {
    }
    int ExitStatus() const { return FExitStatus; }

private:
    int FExitStatus;
};

// The service process: holds its one service and runs it.
//
//   Initialize     blocks the control signals; call first thing in main, before any thread.
//   Title          the application's title.
//   CreateService  makes the one service.
//   Install        registers the systemd unit ("silent": nothing on standard output on success);
//   Uninstall      removes it;
//   Serve          runs the service until its thread ends, with a dispatcher thread turning
//                  signals into control codes.
//   Each returns the process's exit status: 0, or 1 after a failed install, uninstall or run
//   (the failure is on standard error), or the status a refused start asks for (BeforeServe).
//   The program's entry reads its command line and calls one of them.
//
// Main thread only.
class TServiceApplication {
public:
    TServiceApplication() = default;
    TServiceApplication(const TServiceApplication&) = delete;
    TServiceApplication& operator=(const TServiceApplication&) = delete;

    void Initialize();

    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& title) { FTitle = title; }

    template <class T> T& CreateService()
    {
        auto service = std::make_unique<T>();
        T& result = *service;
        FService = std::move(service);
        return result;
    }
    TService* Service() const { return FService.get(); }

    // Called on the main thread when Serve is about to serve the service. An exception refuses
    // the start: its message goes to standard error and the system log, and Serve returns 1
    // (EServiceStartRefused: its own status) without starting any thread.
    std::function<void()> BeforeServe;

    int Install(bool silent);
    int Uninstall(bool silent);
    int Serve();

private:
    TService& service() const;

    std::string FTitle;
    std::unique_ptr<TService> FService;
};

} // namespace kovra::platform
