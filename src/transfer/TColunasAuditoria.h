#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kovra {

// The columns of KOVRA_LOG and KOVRA_LOG_CAMPOS that the transfer reads and writes, written once:
// every SQL text of the copy and the purge is built from these lists, so a column is added or
// renamed in one place and every statement follows.
//
// Owns nothing; the lists are constant and the builders pure, so any thread may use them. Nothing
// here fails but on memory exhaustion.
class TColunasAuditoria final {
public:
    // KOVRA_LOG as the copy writes it: ID first, then the columns in the order the header is read.
    static constexpr std::array<std::string_view, 9> Cabecalho = {
        "ID", "TABELA", "ID_USUARIO", "USUARIO", "DATA", "TIPOEVENTO", "CODEMPRESA", "OBSERVACAO", "CHAVE"};
    // KOVRA_LOG_CAMPOS as the copy writes it: ID first, then its header's ID.
    static constexpr std::array<std::string_view, 7> Campo = {"ID",       "ID_KOVRA_LOG", "CAMPO",    "CHAVE",
                                                              "OLDVALUE", "NEWVALUE",     "TIPOCAMPO"};

    // What a select list names for one column: the column, and the name the result gives it
    // (empty for the column's own).
    struct TApelido {
        std::string_view coluna;
        std::string_view apelido;
    };

    // "\n  <tabela>.<coluna>,\n  <tabela>.<coluna>...", each column under the name that apelidos
    // gives it, if any: a select list, one column a line.
    template <size_t N>
    static std::string selecionadas(std::string_view tabela, const std::array<std::string_view, N>& colunas,
                                    std::initializer_list<TApelido> apelidos = {})
    {
        std::string lista;
        for (std::string_view coluna : colunas)
            lista += selecionada(tabela, coluna, apelido(coluna, apelidos), lista.empty());
        return lista;
    }

    // "\n  <c1>,\n  <c2>...", with each name behind prefixo (":" for the parameters of an insert).
    template <size_t N>
    static std::string nomes(const std::array<std::string_view, N>& colunas, std::string_view prefixo = "")
    {
        std::string lista;
        for (std::string_view coluna : colunas)
            lista += std::string(lista.empty() ? "\n  " : ",\n  ") + std::string(prefixo) + std::string(coluna);
        return lista;
    }

    // "INSERT INTO <tabela> (<colunas>) VALUES (:<colunas>)": one row, its parameters named after
    // the columns.
    template <size_t N>
    static std::string insercao(std::string_view tabela, const std::array<std::string_view, N>& colunas)
    {
        return "INSERT INTO " + std::string(tabela) + " (" + nomes(colunas) + ")\nVALUES (" + nomes(colunas, ":") + ")";
    }

private:
    static std::string_view apelido(std::string_view coluna, std::initializer_list<TApelido> apelidos);
    static std::string selecionada(std::string_view tabela, std::string_view coluna, std::string_view apelido,
                                   bool primeira);
};

} // namespace kovra
