#include "configuration/TExecutableFolder.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "platform/service/TRuntimeFolder.h"
#include "platform/service/TServiceApplication.h"
#include "service/TComandoConfiguracao.h"
#include "service/TComandoStatus.h"
#include "service/TComandoVerificacao.h"
#include "service/TInstanciaUnica.h"
#include "service/TLinhaComando.h"
#include "service/untKovraLogTransferService.h"
#include "transfer/untLogTransfer.h"

#include <cstdio>
#include <cstdlib>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Runs the service itself: only a command line without arguments gets here.
int servir()
{
    using kovra::platform::TServiceApplication;

    TServiceApplication Application;
    Application.Initialize();
    Application.SetTitle("Kovra Log Transfer");
    Application.CreateService<kovra::TKovraLogTransferService>();

    // Only a run that serves holds the lock (held until this returns); the commands that install,
    // uninstall or report run beside a running service.
    // The lock lies in the runtime folder, which no other local user can write.
    std::optional<kovra::TInstanciaUnica> instancia;
    Application.BeforeServe = [&instancia] {
        instancia.emplace(std::filesystem::canonical("/proc/self/exe"),
                          kovra::platform::TRuntimeFolder::ForService(kovra::TKovraLogTransferService::Nome,
                                                                      kovra::TKovraLogTransferService::usuario()));
    };

    int status = Application.Serve();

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

int instalar(const kovra::TChamada& chamada)
{
    kovra::platform::TServiceApplication Application;
    Application.CreateService<kovra::TKovraLogTransferService>();
    return chamada.e("install") ? Application.Install(chamada.tem("silent"))
                                : Application.Uninstall(chamada.tem("silent"));
}

} // namespace

int main(int argc, char** argv)
{
    using kovra::TLinhaComando;

    // The command line is read before anything else is set up: a line the program does not take
    // never reaches the configuration, a lock or a database.
    kovra::TChamada chamada;
    try {
        chamada = TLinhaComando::ler(argc, argv);
    } catch (const kovra::ELinhaComando& e) {
        std::fprintf(stderr, "%s\n%s\n", e.what(), TLinhaComando::dica(kovra::TKovraLogTransferService::Nome).c_str());
        return 2;
    }

    // The configuration file lies beside the program's real path; set before any thread starts.
    kovra::TKovraConfiguracaoDao::initialize();

    if (!chamada.Comando)
        return servir();
    if (chamada.e("help")) {
        std::fputs(
            TLinhaComando::uso(kovra::TKovraLogTransferService::Nome, kovra::TKovraConfiguracaoDao::getFileName())
                .c_str(),
            stdout);
        return 0;
    }
    if (chamada.e("version")) {
        std::printf("%s\n", TLinhaComando::versao().c_str());
        return 0;
    }
    // A question to the running instance, not an instance: nothing of the service is set up, and
    // no lock of it is taken.
    if (chamada.e("status")) {
        kovra::TComandoStatus::TOpcoes opcoes;
        try {
            opcoes = kovra::TComandoStatus::lerOpcoes(chamada.Opcoes);
        } catch (const std::invalid_argument& e) {
            return kovra::TComandoStatus::recusar(e.what(), stdout);
        }
        return kovra::TComandoStatus::executar(kovra::TKovraLogTransferService::Nome,
                                               kovra::TKovraLogTransferService::usuario(),
                                               kovra::TExecutableFolder::executable(), opcoes, stdout);
    }
    if (chamada.e("install") || chamada.e("uninstall"))
        return instalar(chamada);
    // The configuration beside the program, read or rewritten; nothing of the service starts.
    if (chamada.e("check"))
        return kovra::TComandoVerificacao::executar(
            chamada.tem("json") ? std::vector<std::string>{"-json"} : std::vector<std::string>{}, stdout, stderr);
    if (chamada.e("config"))
        return kovra::TComandoConfiguracao::executar(chamada, stdin, stdout, stderr);
    std::fprintf(stderr, "%s: comando sem tratamento\n", chamada.Comando->Nome);
    return 2;
}
