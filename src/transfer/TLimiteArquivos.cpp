/*
 * Raises the process's descriptor limit and words a warning when that limit is too low for a
 * number of databases.
 */
#include "TLimiteArquivos.h"

#include <sys/resource.h>

namespace kovra {

std::uint64_t TLimiteArquivos::elevar() noexcept
{
    rlimit limite{};
    if (::getrlimit(RLIMIT_NOFILE, &limite) != 0)
        return 0;
    if (limite.rlim_cur < limite.rlim_max) {
        rlimit elevado = limite;
        elevado.rlim_cur = limite.rlim_max;
        // When this fails, limite keeps the old soft limit, which is still the one in force.
        if (::setrlimit(RLIMIT_NOFILE, &elevado) == 0)
            limite = elevado;
    }
    return limite.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limite.rlim_cur);
}

std::string TLimiteArquivos::falta(std::uint64_t limite, std::uint64_t bancos)
{
    const std::uint64_t precisa = bancos * PorBanco + Reserva;
    // With a limit of 1024, 320 databases need exactly 1024 and pass; 321 need 1027 and get the
    // message.
    if (limite == 0 || precisa <= limite)
        return {};
    return "O limite de arquivos abertos do serviço (" + std::to_string(limite) + ") não basta para " +
           std::to_string(bancos) + " bancos, que precisam de cerca de " + std::to_string(precisa) +
           ": aumente LimitNOFILE na unidade do serviço ou divida os bancos entre instalações";
}

} // namespace kovra
