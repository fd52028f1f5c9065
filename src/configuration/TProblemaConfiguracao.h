#pragma once

#include "configuration/TValorSubstituido.h"

#include <cstddef>
#include <optional>
#include <string>

namespace kovra {

enum class TTipoProblema {
    ValorSubstituido,  // a value the reader could not use (valor says which)
    SemDataBase,       // an enabled entry, or its log database, names no database
    NenhumBancoAtivo,  // no entry has usaLog 1
    OrigemRepetida,    // an enabled entry has the source of an earlier one, and does not run
    DescricaoRepetida, // two enabled entries share a description
    LogNaOrigem,       // an enabled entry's log database is its own source, by the settings
};

// One fault of a configuration that can be seen without connecting to anything. A plain value.
struct TProblemaConfiguracao {
    TTipoProblema tipo = TTipoProblema::ValorSubstituido;
    // The entry it is about, counted from 1 in the file's order; 0 for the whole configuration.
    std::size_t entrada = 0;
    // The earlier entry whose source or description this one repeats; 0 otherwise.
    std::size_t outraEntrada = 0;
    // One line, as the log writes it, and what the administrator does about it.
    std::string mensagem;
    std::string acao;
    std::optional<TValorSubstituido> valor;
};

} // namespace kovra
