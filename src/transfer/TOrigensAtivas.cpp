/*
 * Keeps at most one claim per dono in a list; the search and the insertion share one lock, so two
 * workers cannot both claim a source.
 */
#include "TOrigensAtivas.h"

#include "platform/thread/TMutexLock.h"

#include <algorithm>

namespace kovra {

std::optional<TOrigensAtivas::TDono> TOrigensAtivas::reservar(const TIdentidadeBanco& origem, const void* dono,
                                                              const std::string& descricao, const std::string& url)
{
    platform::TMutexLock lock(FLock);
    for (const TReserva& r : FReservas)
        if (r.dono != dono && TVistoriaBanco::mesmoBanco(r.origem, origem))
            return r.quem;
    // Reached only when no other dono holds the source: a refused call leaves the caller's earlier
    // claim in place.
    std::erase_if(FReservas, [&](const TReserva& r) { return r.dono == dono; });
    FReservas.push_back({origem, dono, {descricao, url}});
    return std::nullopt;
}

void TOrigensAtivas::liberar(const void* dono) noexcept
{
    platform::TMutexLock lock(FLock);
    std::erase_if(FReservas, [&](const TReserva& r) { return r.dono == dono; });
}

} // namespace kovra
