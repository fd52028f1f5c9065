#pragma once

#include <string>

namespace kovra::bench {

struct Credenciais {
    std::string user;
    std::string password;
};

// The yardstick of the transfer: the same rows, batches and commits written straight over the
// client's object API, every statement prepared once, no purge and no log lines. Copies the audit
// rows of `origem` into `destino` in batches of `ciclo` headers and returns the rows written.
long copiarDireto(const std::string& origem, const std::string& destino, const Credenciais& login, int ciclo);

} // namespace kovra::bench
