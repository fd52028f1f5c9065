/*
 * Runs the one service held by the application, or hands it to the installer. The mask set by
 * Initialize keeps control signals pending until the dispatcher started in Serve takes them. In
 * Serve the main thread starts two threads and then only waits: the service thread does the work,
 * and its end decides the exit status.
 */
#include "TServiceApplication.h"

#include "TServiceDispatcher.h"
#include "TServiceInstaller.h"
#include "TServiceThread.h"

#include <cstdio>
#include <stdexcept>

namespace kovra::platform {

namespace {

void printLine(std::FILE* to, const std::string& text)
{
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
}

} // namespace

TService& TServiceApplication::service() const
{
    if (!FService)
        throw std::logic_error("No service was created");
    return *FService;
}

void TServiceApplication::Initialize()
{
    TServiceDispatcher::BlockControlSignals();
}

int TServiceApplication::Install(bool silent)
{
    // Outside the try: with no service created, the logic_error reaches the caller instead of
    // becoming status 1.
    TService& installed = service();
    try {
        TServiceInstaller::Install(installed, TServiceInstallPaths::ForThisProcess(installed));
    } catch (const std::exception& e) {
        printLine(stderr,
                  "Service \"" + installed.DisplayName() + "\" failed to install with error: \"" + e.what() + "\"");
        return 1;
    }
    if (!silent)
        printLine(stdout, "Service installed successfully");
    return 0;
}

int TServiceApplication::Uninstall(bool silent)
{
    TService& installed = service();
    try {
        // The paths are worked out inside the try, so a failure to find the executable is reported
        // like a failed removal.
        TServiceInstaller::Uninstall(installed, TServiceInstallPaths::ForThisProcess(installed));
    } catch (const std::exception& e) {
        printLine(stderr,
                  "Service \"" + installed.DisplayName() + "\" failed to uninstall with error: \"" + e.what() + "\"");
        return 1;
    }
    if (!silent)
        printLine(stdout, "Service uninstalled successfully");
    return 0;
}

int TServiceApplication::Serve()
{
    TServiceDispatcher::ReportFatalSignals(service().Name());
    if (BeforeServe) {
        try {
            BeforeServe();
        } catch (const EServiceStartRefused& e) {
            FService->LogError(e.what());
            return e.ExitStatus();
        } catch (const std::exception& e) {
            FService->LogError(e.what());
            return 1;
        }
    }
    TServiceThread serviceThread(*FService);
    FService->ReportStatus(TCurrentStatus::csStartPending);
    serviceThread.Start();
    // Started after the service thread, so every code it hands over has a queue to go to;
    // signals that come earlier stay pending until it waits for them.
    TServiceDispatcher dispatcher(*FService);
    dispatcher.Start();

    serviceThread.WaitFor();
    // Stopped only now, so control codes such as stop still reach the service while its thread
    // runs.
    dispatcher.Stop();
    return serviceThread.Failed() ? 1 : 0;
}

} // namespace kovra::platform
