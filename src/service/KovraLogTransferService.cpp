#include "configuration/kovraConfiguracaoDao.h"
#include "platform/service/TServiceApplication.h"
#include "service/TComandoStatus.h"
#include "service/TInstanciaUnica.h"
#include "service/untKovraLogTransferService.h"
#include "transfer/untProcessaLogTransfer.h"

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
        return kovra::TComandoStatus::executar(kovra::TKovraLogTransferService::kNome, programa.string(),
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

    // A connection attempt that the stop abandoned may still wait for a server that does not
    // answer, and the client library's exit handler would wait for it in turn. Everything of the
    // service has stopped and been written by now, so end without that handler.
    if (kovra::TProcessaLogTransfer::tentativasEmCurso() > 0) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
