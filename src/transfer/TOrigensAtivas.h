#pragma once

#include "platform/thread/TMutex.h"
#include "transfer/TVistoriaBanco.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// The operational databases that workers of one supervisor serve, by their identity as the
// servers see them: two entries whose settings differ (a host name and its address, an alias, a
// path through a link) but reach one source must not both transfer from it.
//
// The first worker to connect claims the source; a later one is told who holds it and stays off
// until the next load. A worker holds its claim until it is asked to stop or its thread ends (it
// calls liberar), so a connection lost and found again keeps it.
//
// Threads: any; one lock, held only inside these calls.
class TOrigensAtivas final {
public:
    // The worker that already holds that source, when another does.
    struct TDono {
        std::string descricao;
        std::string url;
    };

    // Claims origem for dono (any address that tells the workers apart) and returns nothing, or
    // returns who holds it already. A new claim of the same dono replaces its previous one (its
    // source was replaced on the server, a restored copy at the same path).
    std::optional<TDono> reservar(const TIdentidadeBanco& origem, const void* dono, const std::string& descricao,
                                  const std::string& url);
    void liberar(const void* dono) noexcept;

private:
    struct TReserva {
        TIdentidadeBanco origem;
        const void* dono;
        TDono quem;
    };
    platform::TMutex FLock;
    std::vector<TReserva> FReservas GUARDED_BY(FLock);
};

} // namespace kovra
