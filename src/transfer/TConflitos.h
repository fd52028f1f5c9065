#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kovra {

// Source headers whose IDs the log database holds with other content (a generator set back, two
// sources sharing one log database): they were never copied, so the purge leaves them at the
// source, and the run reports them.
//
// A plain value, built by the purge on the worker's thread.
struct TConflitos {
    size_t quantidade = 0;
    int32_t primeiro = 0;
    std::vector<std::string> diferencas; // the columns in which the first one differs
    int32_t ultimo = 0;

    // Counts one more, in ascending order of ID.
    void add(int32_t id, std::vector<std::string> colunas);

    // The line that reports them, naming columns, not values, to keep audit data out of the log:
    // "KOVRA_LOG <first> não foi apagado na origem: o banco de log <bancoLog> já tem este ID com
    // outro conteúdo (difere em <columns>)", and when there are more "; há mais <n> cabeçalhos
    // assim, até o ID <last>".
    std::string texto(const std::string& bancoLog) const;
};

} // namespace kovra
