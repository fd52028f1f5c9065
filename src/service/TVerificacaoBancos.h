#pragma once

#include "service/TResultadoVerificacao.h"
#include "service/TVerificadorEntrada.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace kovra {

// -check's look at the databases of one enabled entry, the way its worker would find them:
//   - both connections open with the configured user, password, role and character set (set up
//     by TConexoes::configurar, as the workers do), each within what is left of the entry's time;
//     a role the server dropped, and a database the administrator has in maintenance, are named;
//   - the source has KOVRA_LOG and KOVRA_LOG_CAMPOS with the columns the transfer reads, a
//     trigger that posts the event and the procedure REGISTRAR_USUARIO;
//   - the log database has both tables with the columns the transfer writes and a primary or
//     unique key on KOVRA_LOG.ID, and is not the source itself however the settings spell it.
// Every query runs in a read-only transaction (TVistoriaBanco); nothing is executed, so nothing
// in either database changes.
//
// Stateless. verificar runs on the entry's own check thread, and fails only on memory
// exhaustion: what the server says becomes a problem. origensRepetidas runs once, after every
// entry's thread has ended.
class TVerificacaoBancos final {
public:
    TVerificacaoBancos() = delete;

    // The problems of one entry, in the order: the source's, then the log database's. Leaves
    // the source's identity in contexto.identidadeOrigem when it connected.
    static std::vector<TProblemaVerificacao> verificar(const TContextoEntrada& contexto);

    // One "repeatedSource" problem for each enabled entry whose source, as its server names it,
    // is that of an earlier entry, unless the problems found so far already say so for it.
    struct TOrigemVista {
        std::size_t numero = 0;
        const IKovraBanco* banco = nullptr;
        std::optional<TIdentidadeBanco> identidade;
    };
    static std::vector<TProblemaVerificacao> origensRepetidas(const std::vector<TOrigemVista>& origens,
                                                              const std::vector<TProblemaVerificacao>& jaAchados);
};

} // namespace kovra
