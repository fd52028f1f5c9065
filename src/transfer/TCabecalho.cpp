#include "TCabecalho.h"

#include <cmath>

namespace kovra {

TCabecalho lerCabecalho(const TKovraDataSet& ds)
{
    TCabecalho c;
    c.id = ds.Fields(0)->AsInteger();
    c.tabela = ds.Fields(1)->AsString();
    c.idUsuario = ds.Fields(2)->AsInteger();
    c.usuario = ds.Fields(3)->AsString();
    c.data = ds.Fields(4)->AsDateTime();
    c.tipoEvento = ds.Fields(5)->AsString();
    c.codEmpresa = ds.Fields(6)->AsInteger();
    c.observacao = ds.Fields(7)->AsString();
    c.chave = ds.Fields(8)->AsString();
    return c;
}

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

std::vector<TCabecalho> lerCabecalhos(TKovraDataSet& ds)
{
    std::vector<TCabecalho> cabecalhos;
    cabecalhos.reserve(size_t(ds.RecordCount()));
    for (ds.First(); !ds.Eof(); ds.Next())
        cabecalhos.push_back(lerCabecalho(ds));
    return cabecalhos;
}

std::vector<std::string> diferencas(const TCabecalho& a, const TCabecalho& b)
{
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
