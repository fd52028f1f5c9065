#include "untKovraLogTransferService.h"

#include "configuration/TDefaultPassword.h"
#include "configuration/TExecutableFolder.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "log/untLog.h"
#include "platform/service/TRuntimeFolder.h"
#include "platform/service/TServiceDispatcher.h"
#include "platform/service/TStatusChannel.h"
#include "service/TExecucaoServico.h"
#include "service/TLogJournal.h"
#include "transfer/untLogTransfer.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace kovra {

TKovraLogTransferService* KovraLogTransferService = nullptr;

namespace {

void ServiceController(uint32_t code)
{
    if (KovraLogTransferService)
        KovraLogTransferService->Controller(code);
}

} // namespace

TKovraLogTransferService::TKovraLogTransferService()
{
    // Runs in its own process as the system user kovralog (created on install) and is enabled
    // for multi-user.target on install.
    FName = Nome;
    FDisplayName = "KovraLogTransfer";
    FStartType = platform::TStartType::stAuto;
    FAllowStop = true;
    FAllowPause = true;
    FAllowParamChange = true;
    FCredentials = {{"default-password", "default-password"}};
    FServiceStartName = Usuario;
    OnExecute = [this](platform::TService& Sender) { ServiceExecute(Sender); };
    KovraLogTransferService = this;
}

TKovraLogTransferService::~TKovraLogTransferService()
{
    if (KovraLogTransferService == this)
        KovraLogTransferService = nullptr;
}

std::string TKovraLogTransferService::usuario()
{
    const char* usuario = std::getenv("KOVRA_SERVICE_USER");
    return usuario && *usuario ? usuario : Usuario;
}

platform::TServiceAccess TKovraLogTransferService::InstallAccess() const
{
    platform::TServiceAccess access;
    const std::string arquivo = TKovraConfiguracaoDao::getFileName();
    access.ReadFiles.push_back(arquivo);

    // The default folder always, and the configured one when there is a configuration to say it.
    std::vector<std::string> pastas = {(std::filesystem::path(arquivo).parent_path() / "LOG").string()};
    try {
        if (auto configuracao = TKovraConfiguracaoDao::buscar()) {
            std::string pasta = configuracao->getCaminhoLog();
            while (pasta.size() > 1 && pasta.back() == '/')
                pasta.pop_back();
            if (!pasta.empty() && pasta != pastas.front())
                pastas.push_back(pasta);
        }
    } catch (const std::exception&) {
        // A file that does not read now is reported when the service starts; the default folder
        // is still prepared.
    }
    for (const auto& pasta : pastas) {
        access.WriteFolders.push_back(pasta);
        // Days written while the service ran as root: it goes on appending to today's file and
        // deletes the old ones.
        std::error_code erro;
        for (const auto& entrada : std::filesystem::directory_iterator(pasta, erro)) {
            const std::string nome = entrada.path().filename().string();
            if (nome.starts_with("KovraLogTransfer") && nome.ends_with(".log"))
                access.WriteFiles.push_back(entrada.path().string());
        }
    }
    return access;
}

platform::TServiceController TKovraLogTransferService::GetServiceController()
{
    return &ServiceController;
}

void TKovraLogTransferService::sincronizar()
{
    ProcessRequests(false);
}

void TKovraLogTransferService::servirControles()
{
    // Every request reaches the service thread as a posted message, which is also what wakes it:
    // no request waits for a poll, and nothing wakes the thread while there is none.
    ProcessRequests(true);
}

bool TKovraLogTransferService::finalizado()
{
    return Terminated();
}

namespace {

// The service runs on without it when it cannot be opened: the status is a help to watch the
// service, and the transfers matter more.
std::unique_ptr<platform::TStatusChannel> abrirCanalStatus(const std::shared_ptr<ILog>& log,
                                                           platform::TStatusChannel::TReport relatorio)
{
    try {
        return std::make_unique<platform::TStatusChannel>(
            platform::TRuntimeFolder::ForService(TKovraLogTransferService::Nome, TKovraLogTransferService::usuario()),
            TExecutableFolder::executable(), std::move(relatorio));
    } catch (const std::exception& e) {
        log->error(std::string("Falha ao abrir o canal de status: ") + e.what());
        return nullptr;
    }
}

// Hands the service's controls to the supervisor while it lives.
//   - pause and continue: the workers hold still before the status says paused, so whoever reads
//     csPaused (systemd, -status) can count on no run starting from then on;
//   - a parameter change (SIGHUP) reloads the configuration through the watcher, as a change of
//     the file does, while the service thread goes on serving controls: a stop is never queued
//     behind a reload. systemd hears RELOADING=1 now and READY=1 once the reload has ended;
//   - a signal that would have ended the process is written to the log, and the service goes on.
class TControlesNoSupervisor {
public:
    TControlesNoSupervisor(platform::TService& servico, TLogTransfer& supervisor, const std::shared_ptr<ILog>& log)
        : FServico(servico)
    {
        servico.OnPause = [&supervisor](platform::TService&) { supervisor.pausar(true); };
        servico.OnContinue = [&supervisor](platform::TService&) { supervisor.pausar(false); };
        servico.OnParamChange = [&supervisor, log](platform::TService& sender) {
            sender.ReportReloading();
            log->info("SIGHUP recebido: recarregando a configuração");
            supervisor.recarregar([&sender] { sender.ReportReloaded(); });
        };
        servico.OnSignal = [log](platform::TService&, int sinal) {
            log->error("Sinal " + platform::TServiceDispatcher::SignalName(sinal) + " recebido e ignorado");
        };
    }
    ~TControlesNoSupervisor()
    {
        FServico.OnPause = nullptr;
        FServico.OnContinue = nullptr;
        FServico.OnParamChange = nullptr;
        FServico.OnSignal = nullptr;
    }
    TControlesNoSupervisor(const TControlesNoSupervisor&) = delete;
    TControlesNoSupervisor& operator=(const TControlesNoSupervisor&) = delete;

private:
    platform::TService& FServico;
};

} // namespace

void TKovraLogTransferService::ServiceExecute(platform::TService& Sender)
{
    // Read once, before the first configuration builds its connection settings; says so when
    // neither the credential nor the environment gives a default password.
    TDefaultPassword::load();

    std::shared_ptr<IKovraConfiguracao> configuracao = TKovraConfiguracaoDao::buscar();
    if (!configuracao)
        throw std::runtime_error("Arquivo de configuração não encontrado: " + TKovraConfiguracaoDao::getFileName());
    std::string pasta = configuracao->getCaminhoLog();
    if (pasta.empty() || pasta.back() != '/')
        pasta += '/';

    // Under systemd every line also reaches the journal, with its priority and its database.
    std::shared_ptr<ILog> log =
        TLogJournal::paraOJournal(std::make_shared<TLogFile>(pasta + "KovraLogTransfer.log"), Nome);
    log->info("Iniciando serviço");

    auto execucao = std::make_unique<TExecucaoServico>(
        Sender, log, *this, nullptr,
        [&log](platform::TStatusChannel::TReport relatorio) { return abrirCanalStatus(log, std::move(relatorio)); });
    execucao->iniciar();
    {
        const TControlesNoSupervisor controles(*this, execucao->supervisor(), log);
        servirControles();
    }
    // Left to the process as a whole when the stop leaves workers behind: they may still call it,
    // and the program then ends without it once the line below is written (see main).
    TExecucaoServico::encerrar(std::move(execucao));

    log->info("Serviço finalizado");
}

} // namespace kovra
