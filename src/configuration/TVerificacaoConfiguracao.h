#pragma once

#include "configuration/TProblemaConfiguracao.h"
#include "configuration/kovraConfiguracao.h"

#include <cstddef>
#include <vector>

namespace kovra {

// What is wrong with a loaded configuration as far as its own text tells, without connecting to
// anything: every value the reader could not use, an enabled entry without a database, no
// enabled entry at all, two enabled entries on one source (TEnderecoBanco) or with one
// description, and an enabled entry whose log database is its own source. The service writes
// these at every load and skips the entries that repeat a source; -check lists them.
// Stateless; any thread (the configuration is only read). Never throws but std::bad_alloc.
class TVerificacaoConfiguracao {
public:
    TVerificacaoConfiguracao() = delete;

    // In the order: the reader's values in the file's order, then per enabled entry its missing
    // databases and log-is-source, then the repeated sources and descriptions, then the lack of
    // any enabled entry.
    static std::vector<TProblemaConfiguracao> verificar(const IKovraConfiguracao& configuracao);

    // Whether the entry (counted from 1) must not run: it repeats the source of an earlier
    // enabled entry, which alone runs.
    static bool repete(const std::vector<TProblemaConfiguracao>& problemas, std::size_t entrada);
};

} // namespace kovra
