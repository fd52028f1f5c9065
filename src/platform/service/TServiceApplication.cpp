#include "TServiceApplication.h"

#include "TServiceDispatcher.h"
#include "TServiceInstaller.h"
#include "TServiceThread.h"

#include <cstdio>
#include <stdexcept>
#include <string_view>

#include <strings.h>

namespace kovra::platform {

namespace {

void printLine(std::FILE* to, const std::string& text)
{
    std::fprintf(to, "%s\n", text.c_str());
    std::fflush(to);
}

} // namespace

bool TServiceApplication::HasSwitch(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() > 1 && (arg[0] == '-' || arg[0] == '/') && ::strcasecmp(arg.data() + 1, name) == 0)
            return true;
    }
    return false;
}

void TServiceApplication::Initialize()
{
    TServiceDispatcher::BlockControlSignals();
}

int TServiceApplication::Run(int argc, char** argv)
{
    if (!FService)
        throw std::logic_error("No service was created");
    const bool silent = HasSwitch(argc, argv, "SILENT");
    if (HasSwitch(argc, argv, "INSTALL"))
        return install(silent);
    if (HasSwitch(argc, argv, "UNINSTALL"))
        return uninstall(silent);
    return serve();
}

int TServiceApplication::install(bool silent)
{
    try {
        TServiceInstaller::Install(*FService, TServiceInstallPaths::ForThisProcess(*FService));
    } catch (const std::exception& e) {
        printLine(stderr,
                  "Service \"" + FService->DisplayName() + "\" failed to install with error: \"" + e.what() + "\"");
        return 1;
    }
    if (!silent)
        printLine(stdout, "Service installed successfully");
    return 0;
}

int TServiceApplication::uninstall(bool silent)
{
    try {
        TServiceInstaller::Uninstall(*FService, TServiceInstallPaths::ForThisProcess(*FService));
    } catch (const std::exception& e) {
        printLine(stderr,
                  "Service \"" + FService->DisplayName() + "\" failed to uninstall with error: \"" + e.what() + "\"");
        return 1;
    }
    if (!silent)
        printLine(stdout, "Service uninstalled successfully");
    return 0;
}

int TServiceApplication::serve()
{
    if (BeforeServe) {
        try {
            BeforeServe();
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
    dispatcher.Stop();
    return serviceThread.Failed() ? 1 : 0;
}

} // namespace kovra::platform
