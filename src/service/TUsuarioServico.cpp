/*
 * Takes the user's name from the service class and looks the account up anew on each call.
 */
#include "TUsuarioServico.h"

#include "untKovraLogTransferService.h"

namespace kovra {

std::string TUsuarioServico::nome()
{
    return TKovraLogTransferService::usuario();
}

std::optional<platform::TUserAccount> TUsuarioServico::conta()
{
    return platform::TUserAccount::find(nome());
}

} // namespace kovra
