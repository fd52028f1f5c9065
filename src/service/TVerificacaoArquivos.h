#pragma once

#include "platform/file/TUserAccess.h"
#include "service/TResultadoVerificacao.h"

#include <string>

namespace kovra {

// The files of the service that -check looks at without changing them: the configuration (the
// service's user can read it, others cannot) and the log folder (it exists, or the service's
// user can create it, and that user can write it and the log files already in it, and the
// installed unit's sandbox leaves it writable). Adds what it finds to a result.
// Main thread (it may fork to ask as the service's user; see TUserAccess).
class TVerificacaoArquivos {
public:
    TVerificacaoArquivos() = delete;

    // usuario: the account whose access counts, the service's or, when the system has none, the
    // caller's (a service run by hand); instalado tells which, for the words of the result.
    static void verificar(const std::string& arquivo, const std::string& caminhoLog,
                          const platform::TUserAccount& usuario, bool instalado, TResultadoVerificacao& resultado);
};

} // namespace kovra
