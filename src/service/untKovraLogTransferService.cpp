#include "untKovraLogTransferService.h"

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

} // namespace kovra
