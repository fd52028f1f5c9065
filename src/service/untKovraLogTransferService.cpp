#include "untKovraLogTransferService.h"

#include "configuration/defaultPassword.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "log/untLog.h"
#include "transfer/untLogTransfer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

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
    // Runs in its own process as root (the unit names no user) and is enabled for
    // multi-user.target on install.
    FName = "KovraLogTransferService";
    FDisplayName = "KovraLogTransfer";
    FStartType = platform::TStartType::stAuto;
    FAllowStop = true;
    FAllowPause = true;
    FCredentials = {{"default-password", "default-password"}};
    OnExecute = [this](platform::TService& Sender) { ServiceExecute(Sender); };
    KovraLogTransferService = this;
}

TKovraLogTransferService::~TKovraLogTransferService()
{
    if (KovraLogTransferService == this)
        KovraLogTransferService = nullptr;
}

platform::TServiceController TKovraLogTransferService::GetServiceController()
{
    return &ServiceController;
}

void TKovraLogTransferService::sincronizar()
{
    ProcessRequests(false);
}

bool TKovraLogTransferService::finalizado()
{
    return Terminated();
}

std::shared_ptr<ISincronizar> TKovraLogTransferService::comoSincronizar()
{
    return std::shared_ptr<ISincronizar>(std::shared_ptr<void>(), static_cast<ISincronizar*>(this));
}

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

    std::shared_ptr<ILog> log = std::make_shared<TLogFile>(pasta + "KovraLogTransfer.log");
    log->info("Iniciando serviço");

    auto supervisor = std::make_unique<TLogTransfer>(log, comoSincronizar());
    supervisor->Start();
    while (!Sender.Terminated()) {
        Sender.ProcessRequests(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    supervisor->Terminate();
    supervisor->WaitFor();
    // Destroying it also stops what a reload started after a failed first load.
    supervisor.reset();

    log->info("Serviço finalizado");
}

} // namespace kovra
