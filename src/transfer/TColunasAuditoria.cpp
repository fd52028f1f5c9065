/*
 * Makes the items of a select list: selecionadas passes what apelido finds for a column to
 * selecionada.
 */
#include "TColunasAuditoria.h"

namespace kovra {

std::string_view TColunasAuditoria::apelido(std::string_view coluna, std::initializer_list<TApelido> apelidos)
{
    for (const TApelido& a : apelidos)
        if (a.coluna == coluna)
            return a.apelido;
    return {};
}

std::string TColunasAuditoria::selecionada(std::string_view tabela, std::string_view coluna, std::string_view apelido,
                                           bool primeira)
{
    // The separator leads each item, so no comma trails: "\n  T.ID", then ",\n  T.CHAVE".
    std::string item = std::string(primeira ? "\n  " : ",\n  ") + std::string(tabela) + "." + std::string(coluna);
    if (!apelido.empty())
        item += " " + std::string(apelido);
    return item;
}

} // namespace kovra
