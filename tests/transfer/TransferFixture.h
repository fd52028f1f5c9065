#pragma once

#include "MemoryLog.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "database/datasetUtil.h"
#include "support/TestDatabase.h"
#include "support/configurarBanco.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kovra::test {

// Inserts the header of ID :H as inserirCabecalhos makes it (inside an EXECUTE BLOCK).
inline const std::string INSERE_CABECALHO_H =
    "INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
    "VALUES (:H, 'PRODUTO', MOD(:H, 7), 'usuário ' || :H, DATEADD(:H SECOND TO TIMESTAMP '2024-03-05 10:00:00'), "
    "        'UPDATE', 1 + MOD(:H, 3), 'observação ' || :H, 'COD=' || :H); ";

// An operational database and its log database, made from the repository's schema scripts, and
// a configured entry "Matriz" that points at both.
class TransferFixture {
public:
    TransferFixture() : op(folder, "operacional.fdb"), log(folder, "log.fdb")
    {
        op.runScript(std::string(KOVRA_SQL_DIR) + "/operational.sql");
        log.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
        banco = std::make_shared<TKovraBanco>();
        configurar(*banco, op);
        configurar(*banco->getLog(), log);
        banco->setDescricao("Matriz");
        banco->setUsaLog(true);
    }

    static void configurar(IBanco& b, const TestDatabase& db) { configurarBanco(b, db); }

    std::shared_ptr<IKovraLogTransferConfig> ciclo(int value)
    {
        auto cfg = std::make_shared<TKovraLogTransferConfig>();
        cfg->setCiclo(value);
        return cfg;
    }

    // Headers 1..n (through the generator), each with `campos` field rows, committed at once.
    void inserirCabecalhos(int n, int campos)
    {
        op.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE J INTEGER; DECLARE H INTEGER; BEGIN "
                   "WHILE (I < " +
                   std::to_string(n) +
                   ") DO BEGIN "
                   "  H = NEXT VALUE FOR GEN_KOVRA_LOG_ID; " +
                   INSERE_CABECALHO_H +
                   "  J = 0; "
                   "  WHILE (J < " +
                   std::to_string(campos) +
                   ") DO BEGIN "
                   "    INSERT INTO KOVRA_LOG_CAMPOS (ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO) "
                   "    VALUES (:H, 'CAMPO' || :J, 'COD=' || :H, 'antes ' || :J, 'depois ção ' || :J, 'VARCHAR'); "
                   "    J = J + 1; "
                   "  END "
                   "  I = I + 1; "
                   "END END");
    }

    // The header inserirCabecalhos writes for this ID, written into the log database as a copy.
    void copiarParaOLog(int id)
    {
        log.execute("EXECUTE BLOCK AS DECLARE H INTEGER = " + std::to_string(id) + "; BEGIN " + INSERE_CABECALHO_H +
                    " END");
    }

    // Every row of a query, its columns joined by "|", NULL as "<null>".
    static std::vector<std::string> linhas(const TestDatabase& db, const std::string& sql)
    {
        TKovraDataBase conexao;
        configurarConexao(conexao, db);
        conexao.Open();
        TKovraTransaction transacao;
        transacao.SetDefaultDatabase(&conexao);
        transacao.StartTransaction();
        auto ds = TDatasetUtil::openSQL(&transacao, sql);
        std::vector<std::string> result;
        for (ds->First(); !ds->Eof(); ds->Next()) {
            std::string linha;
            for (int i = 0; i < ds->FieldCount(); ++i)
                linha += (i ? "|" : "") + (ds->Fields(i)->IsNull() ? std::string("<null>") : ds->Fields(i)->AsString());
            result.push_back(linha);
        }
        transacao.Commit();
        return result;
    }

    static void configurarConexao(TKovraDataBase& conexao, const TestDatabase& db)
    {
        const auto& server = FirebirdTestServer::get();
        conexao.SetDatabaseName(db.url());
        conexao.DBParams().SetValue("user_name", server.user);
        conexao.DBParams().SetValue("password", server.password);
        conexao.DBParams().SetValue("lc_ctype", "UTF8");
    }

    static int contar(const TestDatabase& db, const std::string& tabela)
    {
        return std::stoi(db.queryText("SELECT COUNT(*) FROM " + tabela));
    }

    // The most inputs ("?") among the statements that the connection of `transacao` holds prepared
    // and whose text starts with `inicio`, as the server lists them; 0 when it holds none. Runs in a
    // transaction of its own on that connection, which must have none active.
    static int maisEntradasPreparadas(TKovraTransaction& transacao, const std::string& inicio)
    {
        transacao.StartTransaction();
        auto ds = TDatasetUtil::openSQL(
            &transacao, "SELECT COALESCE(MAX(CHAR_LENGTH(MON$SQL_TEXT) - "
                        "CHAR_LENGTH(REPLACE(MON$SQL_TEXT, ASCII_CHAR(63), ''))), 0) FROM MON$STATEMENTS "
                        "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION AND MON$SQL_TEXT STARTING WITH '" +
                            inicio + "' AND MON$SQL_TEXT NOT CONTAINING 'MON$'");
        const int entradas = ds->Fields(0)->AsInteger();
        ds.reset();
        transacao.Commit();
        return entradas;
    }

    // Attachments of users (not the server's own) to a database, besides the asking one.
    static int conexoes(const TestDatabase& db)
    {
        return std::stoi(db.queryText("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
                                      "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    }

    TempFolder folder;
    TestDatabase op;
    TestDatabase log;
    std::shared_ptr<TKovraBanco> banco;
    std::shared_ptr<MemoryLog> memoria = std::make_shared<MemoryLog>();
};

// The columns of both tables as the log database must hold them, in ID order.
inline const std::string SqlCabecalhos = "SELECT ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, "
                                         "OBSERVACAO, CHAVE FROM KOVRA_LOG ORDER BY ID";
inline const std::string SqlCampos = "SELECT ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO "
                                     "FROM KOVRA_LOG_CAMPOS ORDER BY ID";

} // namespace kovra::test
