#include "TConexoes.h"

#include "database/datasetUtil.h"
#include "transfer/rollbackSeAtiva.h"

#include <stdexcept>
#include <string>

namespace kovra {

namespace {

// Registers the service's user on the operational connection (once, right after connecting).
const std::string SqlRegistrarUsuario = "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'KOVRA')";

// Whether the log database's KOVRA_LOG has an active unique index (a primary or unique key) on
// ID alone.
const std::string SqlChaveEmId = R"(SELECT
  COUNT(*)
FROM
  RDB$INDICES I
WHERE
  I.RDB$RELATION_NAME = 'KOVRA_LOG'
  AND I.RDB$UNIQUE_FLAG = 1
  AND COALESCE(I.RDB$INDEX_INACTIVE, 0) = 0
  AND I.RDB$SEGMENT_COUNT = 1
  AND EXISTS (SELECT 1 FROM RDB$INDEX_SEGMENTS S
              WHERE S.RDB$INDEX_NAME = I.RDB$INDEX_NAME AND TRIM(S.RDB$FIELD_NAME) = 'ID'))";

void configurarConexao(TKovraDataBase& database, const IBanco& banco)
{
    database.SetDatabaseName(banco.getUrl());
    database.DBParams().SetValue("user_name", banco.getUserName());
    database.DBParams().SetValue("password", banco.getPassword());
    database.DBParams().SetValue("sql_role_name", banco.getRole());
    database.DBParams().SetValue("lc_ctype", banco.getCharset());
}

// Runs passo; an error leaves it naming which database failed, after the error's own text.
template <typename Passo> void noBanco(const char* qual, const IBanco& banco, Passo passo)
{
    try {
        passo();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " (" + qual + " " + banco.getUrl() + ")");
    }
}

bool temChaveEmId(TKovraTransaction& transacaoLog)
{
    transacaoLog.StartTransaction();
    auto resultado = TDatasetUtil::openSQL(&transacaoLog, SqlChaveEmId, TParametros{});
    bool tem = resultado->Fields(0)->AsInteger() > 0;
    resultado.reset();
    transacaoLog.Commit();
    return tem;
}

} // namespace

TConexoes::~TConexoes()
{
    for (auto* t : {transacao.get(), transacaoLog.get()})
        if (t)
            try {
                rollbackSeAtiva(*t);
            } catch (...) {
                // The connection is gone, and the transaction with it.
            }
    transacao.reset();
    database.reset();
    transacaoLog.reset();
    databaseLog.reset();
}

std::unique_ptr<TConexoes> TConexoes::abrir(const IKovraBanco& banco)
{
    auto c = std::make_unique<TConexoes>();
    c->database = std::make_unique<TKovraDataBase>();
    c->transacao = std::make_unique<TKovraTransaction>();
    noBanco("banco de origem", banco, [&] {
        configurarConexao(*c->database, banco);
        c->transacao->SetDefaultDatabase(c->database.get());
        c->database->Open();
        c->transacao->StartTransaction();
        TDatasetUtil::executeSQL(c->transacao.get(), SqlRegistrarUsuario, TParametros{});
        c->transacao->Commit();
    });

    const IBanco& log = *banco.getLog();
    c->databaseLog = std::make_unique<TKovraDataBase>();
    c->transacaoLog = std::make_unique<TKovraTransaction>();
    noBanco("banco de log", log, [&] {
        configurarConexao(*c->databaseLog, log);
        c->transacaoLog->SetDefaultDatabase(c->databaseLog.get());
        c->databaseLog->Open();
        c->semChave = !temChaveEmId(*c->transacaoLog);
    });
    return c;
}

} // namespace kovra
