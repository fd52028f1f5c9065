#include "configuration/kovraConfiguracaoDao.h"
#include "platform/service/TServiceApplication.h"
#include "service/TComandoStatus.h"
#include "service/TInstanciaUnica.h"
#include "service/untKovraLogTransferService.h"
#include "transfer/untLogTransfer.h"

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <optional>

int main(int argc, char** argv)
{
    using kovra::platform::TServiceApplication;

    // A question to the running instance, not an instance: nothing of the service is set up, and
    // no lock of it is taken.
    if (TServiceApplication::HasSwitch(argc, argv, "STATUS")) {
        std::error_code error;
        const auto programa = std::filesystem::read_symlink("/proc/self/exe", error);
        return kovra::TComandoStatus::executar(kovra::TKovraLogTransferService::Nome, programa.string(),
                                               TServiceApplication::HasSwitch(argc, argv, "JSON"), stdout);
    }

    TServiceApplication Application;
    Application.Initialize();
    Application.SetTitle("Kovra Log Transfer");
    Application.CreateService<kovra::TKovraLogTransferService>();

    // Before any thread starts: the configuration file lies beside the program's real path.
    kovra::TKovraConfiguracaoDao::initialize();

    // Only a run that serves holds the lock (held until main returns); the switches that install,
    // uninstall or report run beside a running service.
    std::optional<kovra::TInstanciaUnica> instancia;
    Application.BeforeServe = [&instancia] { instancia.emplace(std::filesystem::canonical("/proc/self/exe")); };

    int status = Application.Run(argc, argv);

    // A served run ends without the exit handlers: everything of the service has stopped and been
    // written by now, while the client library's handler may still wait for servers, seconds at a
    // time with many databases: for the detaches it closes, for a connection attempt the stop
    // abandoned, or for a worker whose detach the stop gave up on.
    if (instancia || kovra::TLogTransfer::restaTrabalho()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
