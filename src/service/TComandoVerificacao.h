#pragma once

#include "service/TResultadoVerificacao.h"
#include "service/TVerificadorEntrada.h"

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace kovra {

// The -check command: the administrator's (and the package's) test of the configuration beside
// the program, like nginx -t. It loads the file as the service does and checks, without
// changing any file or database:
//   - the file itself: it exists and reads (else the exit status is 2), the service's user can
//     read it and nobody else can;
//   - what the configuration shows by itself (TVerificacaoConfiguracao): values the reader
//     replaced, entries without a database, no enabled entry, repeated sources or descriptions,
//     a log database that is its source;
//   - the log folder (TVerificacaoArquivos);
//   - then every enabled entry with each TVerificadorEntrada of the list, the entries in
//     parallel, each within PrazoEntrada: by default its databases (TVerificacaoBancos);
//   - last, the entries' sources compared by the identities those checks found.
// It prints one line per entry with its verdict, then one line per problem with what to do (or
// the same as one JSON document with -json), and returns 0 when every entry is ready, 1 when
// any problem was found, 2 when the configuration cannot be read or the arguments are wrong.
//
// Main thread, before any other thread of the process starts (it forks to check access as the
// service's user). Never throws but std::bad_alloc.
class TComandoVerificacao {
public:
    TComandoVerificacao() = delete;

    // The time each entry's checks have: the connect timeout of both its connections (10 s each,
    // as the workers connect). A check is given the end of it and must be over by then.
    static constexpr std::chrono::seconds PrazoEntrada{20};

    // The checks that every enabled entry goes through after its configuration: its databases.
    static std::vector<TVerificadorEntrada> verificadoresPadrao();

    // argumentos: what follows the command word; "-json" (any dash, a slash or none, any case)
    // is the only one.
    static int executar(const std::vector<std::string>& argumentos, std::FILE* saida, std::FILE* erros);
    static int executar(const std::vector<std::string>& argumentos, std::FILE* saida, std::FILE* erros,
                        const std::vector<TVerificadorEntrada>& verificadores);

    // The check, without printing.
    static TResultadoVerificacao verificar(const std::vector<TVerificadorEntrada>& verificadores);
};

} // namespace kovra
