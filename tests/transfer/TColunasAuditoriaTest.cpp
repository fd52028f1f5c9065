/*
 * Checks the SQL that TColunasAuditoria builds from its two column lists, parsing the inserts back
 * into parameters and comparing the select list as exact text, with no database opened.
 */
#include "transfer/TColunasAuditoria.h"

#include "platform/firebird/TFIBParams.h"

#include <gtest/gtest.h>

using namespace kovra;

// An insert's parameters are its columns, in the columns' order: the copy binds them by name.
TEST(TColunasAuditoria, AnInsertTakesOneParameterNamedAfterEachColumn)
{
    // Reading the names back through the parser keeps the check independent of the insert's
    // layout; a positional "?" would show up as an empty name.
    auto parametros = [](const std::string& sql) {
        platform::TFIBParams p;
        p.Parse(sql);
        std::vector<std::string> nomes;
        for (int i = 0; i < p.Count(); ++i)
            nomes.push_back(p.Items(i).Name());
        return nomes;
    };
    EXPECT_EQ(parametros(TColunasAuditoria::insercao("KOVRA_LOG", TColunasAuditoria::Cabecalho)),
              (std::vector<std::string>{"ID", "TABELA", "ID_USUARIO", "USUARIO", "DATA", "TIPOEVENTO", "CODEMPRESA",
                                        "OBSERVACAO", "CHAVE"}));
    EXPECT_EQ(parametros(TColunasAuditoria::insercao("KOVRA_LOG_CAMPOS", TColunasAuditoria::Campo)),
              (std::vector<std::string>{"ID", "ID_KOVRA_LOG", "CAMPO", "CHAVE", "OLDVALUE", "NEWVALUE", "TIPOCAMPO"}));
}

TEST(TColunasAuditoria, ASelectListQualifiesEachColumnAndRenamesThoseGivenAnAlias)
{
    // Aliases are matched on the whole column name: ID gets ID_CAMPOS, while ID_KOVRA_LOG and the
    // other five stay bare.
    EXPECT_EQ(TColunasAuditoria::selecionadas("KOVRA_LOG_CAMPOS", TColunasAuditoria::Campo, {{"ID", "ID_CAMPOS"}}),
              "\n  KOVRA_LOG_CAMPOS.ID ID_CAMPOS,\n  KOVRA_LOG_CAMPOS.ID_KOVRA_LOG,\n  KOVRA_LOG_CAMPOS.CAMPO,\n"
              "  KOVRA_LOG_CAMPOS.CHAVE,\n  KOVRA_LOG_CAMPOS.OLDVALUE,\n  KOVRA_LOG_CAMPOS.NEWVALUE,\n"
              "  KOVRA_LOG_CAMPOS.TIPOCAMPO");
}
