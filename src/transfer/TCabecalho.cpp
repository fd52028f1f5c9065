/*
 * Fills a TCabecalho from cursor columns 0 to 8 by position and compares two headers field by
 * field, so the select list must keep the order of these reads. The ID is not compared.
 */
#include "TCabecalho.h"

#include <cmath>

namespace kovra {

void lerCabecalho(const platform::TFIBCursor& cursor, TCabecalho& c)
{
    c.id = cursor.AsInteger(0);
    cursor.ReadString(1, c.tabela);
    c.idUsuario = cursor.AsInteger(2);
    cursor.ReadString(3, c.usuario);
    c.data = cursor.AsDateTime(4);
    cursor.ReadString(5, c.tipoEvento);
    c.codEmpresa = cursor.AsInteger(6);
    cursor.ReadString(7, c.observacao);
    cursor.ReadString(8, c.chave);
}

std::vector<std::string> diferencas(const TCabecalho& a, const TCabecalho& b)
{
    // Half of a ten-thousandth of a second in days, about 5.8e-10: timestamps one step apart
    // differ by about 1.16e-9 and count as different, while double rounding, under 1e-11 for
    // present-day dates, does not.
    constexpr double MeioDecimoDeMilissegundo = 0.5 / (24.0 * 60 * 60 * 10000);
    std::vector<std::string> colunas;
    auto comparar = [&colunas](bool iguais, const char* coluna) {
        if (!iguais)
            colunas.emplace_back(coluna);
    };
    comparar(a.tabela == b.tabela, "TABELA");
    comparar(a.idUsuario == b.idUsuario, "ID_USUARIO");
    comparar(a.usuario == b.usuario, "USUARIO");
    comparar(std::abs(a.data - b.data) < MeioDecimoDeMilissegundo, "DATA");
    comparar(a.tipoEvento == b.tipoEvento, "TIPOEVENTO");
    comparar(a.codEmpresa == b.codEmpresa, "CODEMPRESA");
    comparar(a.observacao == b.observacao, "OBSERVACAO");
    comparar(a.chave == b.chave, "CHAVE");
    return colunas;
}

} // namespace kovra
