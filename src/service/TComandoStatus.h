#pragma once

#include "service/TRelatorioStatus.h"

#include <cstdio>
#include <map>
#include <string>

namespace kovra {

// The -status command: asks the service instance running from the program file programa for its
// status and prints it (believing only a socket of root or of the service's user usuario), as text
// (a monitoring plugin's first line, then one line per database), as one JSON document, or as
// OpenMetrics text. Returns the plugin's exit status: 0 OK, 1 WARNING, 2 CRITICAL (no instance
// runs from that file, or a lag above the critical threshold), 3 UNKNOWN (the status could not be
// read). Never throws. Takes no lock of the service and works while it runs.
class TComandoStatus {
public:
    TComandoStatus() = delete;

    enum class TFormato { Texto, Json, OpenMetrics };
    struct TOpcoes {
        TFormato formato = TFormato::Texto;
        TLimites limites;
    };

    // The options of -status as the command line gives them, by name: the flags "json" and
    // "openmetrics", and "w", "c" with the lag's thresholds in seconds. Throws
    // std::invalid_argument saying what is wrong: a value that is not a whole number of seconds,
    // a warning threshold above the critical one, two formats.
    static TOpcoes lerOpcoes(const std::map<std::string, std::string>& opcoes);

    static int executar(const std::string& servico, const std::string& usuario, const std::string& programa,
                        const TOpcoes& opcoes, std::FILE* saida);

    // What -status prints for options it cannot take: the plugin's UNKNOWN line with the reason;
    // returns 3.
    static int recusar(const std::string& motivo, std::FILE* saida);
};

} // namespace kovra
