/*
 * Keeps a running summary of conflicting headers, not a list: add updates the count and the last
 * ID, and texto turns them into one line.
 */
#include "TConflitos.h"

namespace kovra {

namespace {

std::string juntar(const std::vector<std::string>& partes)
{
    std::string texto;
    for (const auto& parte : partes)
        texto += (texto.empty() ? "" : ", ") + parte;
    return texto;
}

} // namespace

void TConflitos::add(int32_t id, std::vector<std::string> colunas)
{
    // Only the first call sees 0: after IDs 7, 9 and 12, primeiro is 7, ultimo 12, and texto
    // reports 2 more.
    if (quantidade++ == 0) {
        primeiro = id;
        diferencas = std::move(colunas);
    }
    ultimo = id;
}

std::string TConflitos::texto(const std::string& bancoLog) const
{
    std::string linha = "KOVRA_LOG " + std::to_string(primeiro) + " não foi apagado na origem: o banco de log " +
                        bancoLog + " já tem este ID com outro conteúdo (difere em " + juntar(diferencas) + ")";
    if (quantidade > 1)
        linha +=
            "; há mais " + std::to_string(quantidade - 1) + " cabeçalhos assim, até o ID " + std::to_string(ultimo);
    return linha;
}

} // namespace kovra
