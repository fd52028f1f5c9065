#pragma once

#include <cstdio>
#include <string>

namespace kovra {

// The -status command: asks the service instance running from the program file programa for its
// status and prints it (believing only a socket of root or of the service's user usuario), as text (a monitoring
// plugin's first line, then one line per database) or as one JSON document. Returns the plugin's exit status: 0 OK, 1
// WARNING, 2 CRITICAL (no instance runs from that file), 3 UNKNOWN (the status could not be read). Never throws. Takes
// no lock of the service and works while it runs.
class TComandoStatus {
public:
    TComandoStatus() = delete;

    static int executar(const std::string& servico, const std::string& usuario, const std::string& programa, bool json,
                        std::FILE* saida);
};

} // namespace kovra
