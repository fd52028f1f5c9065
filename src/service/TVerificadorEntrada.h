#pragma once

#include "configuration/kovraConfiguracao.h"
#include "service/TResultadoVerificacao.h"
#include "transfer/TVistoriaBanco.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// What a check of one enabled entry is given by -check.
struct TContextoEntrada {
    const IKovraConfiguracao& configuracao;
    const IKovraBanco& banco;
    std::size_t numero; // counted from 1 in the file's order, as TProblemaVerificacao::entrada
    // Whether the configuration check found nothing wrong with this entry's own settings; a
    // check that needs them whole (a connection) may leave the entry alone otherwise.
    bool configuracaoSa;
    // The kinds of the problems the configuration check found for this entry ("logDatabaseIsSource",
    // ...): a check need not say again what these say.
    std::vector<std::string> tiposDaConfiguracao;
    // When every attempt of this entry must be over (the connect timeout from the start).
    std::chrono::steady_clock::time_point prazo;
    // Where a check that reached the source leaves its identity as the server gives it, so that
    // the entries can be compared once every check has ended. This entry's thread alone writes it.
    std::optional<TIdentidadeBanco>* identidadeOrigem = nullptr;
};

// One check of an entry beyond its configuration: returns what it found wrong. Runs on a thread
// of its own, one per entry, beside the checks of the other entries; it must not touch anything
// shared but the configuration, which it only reads. An exception counts as one problem that
// carries its message.
using TVerificadorEntrada = std::function<std::vector<TProblemaVerificacao>(const TContextoEntrada&)>;

} // namespace kovra
