#pragma once

#include "TService.h"

#include <functional>
#include <memory>
#include <string>

namespace kovra::platform {

// The service process: holds its one service and runs it.
//
//   Initialize     blocks the control signals; call first thing in main, before any thread.
//   Title          the application's title.
//   CreateService  makes the one service.
//   Run            with "-INSTALL"/"/INSTALL" (or UNINSTALL, case ignored, "SILENT" to keep quiet
//                  on success) registers or removes the systemd unit and returns; otherwise runs
//                  the service until its thread ends, with a dispatcher thread turning signals
//                  into control codes. Returns the process's exit status: 0, or 1 after a failed
//                  install, uninstall or run (the failure is on standard error).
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

    // Called on the main thread when Run is about to serve the service, never for the install
    // and uninstall switches. An exception refuses the start: its message goes to standard error
    // and the system log, and Run returns 1 without starting any thread.
    std::function<void()> BeforeServe;

    int Run(int argc, char** argv);

    // True when the command line holds "-NAME" or "/NAME", letter case ignored.
    static bool HasSwitch(int argc, char** argv, const char* name);

private:
    int install(bool silent);
    int uninstall(bool silent);
    int serve();

    std::string FTitle;
    std::unique_ptr<TService> FService;
};

} // namespace kovra::platform
