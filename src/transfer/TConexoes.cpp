#include "TConexoes.h"

#include "database/datasetUtil.h"
#include "transfer/rollbackSeAtiva.h"

#include <stdexcept>
#include <string>

namespace kovra {

namespace {

// Registers the service's user on the operational connection (once, right after connecting).
const std::string SqlRegistrarUsuario = "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'KOVRA')";

// Runs passo; an error leaves it naming which database failed, after the error's own text. The
// outcomes that say what the configuration or the administrator did pass unchanged.
template <typename Passo> void noBanco(const char* qual, const IBanco& banco, Passo passo)
{
    try {
        passo();
    } catch (const EBancoEmManutencao&) {
        throw;
    } catch (const EMesmoBanco&) {
        throw;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string(e.what()) + " (" + qual + " " + banco.getUrl() + ")");
    }
}

// Opens the connection unless the administrator has the database in maintenance; then the
// connection is closed again at once, so that gfix finds the database free.
void abrirForaDeManutencao(TKovraDataBase& database, const std::string& qual, const IBanco& banco)
{
    try {
        database.Open();
    } catch (const platform::EFIBError& e) {
        if (e.DatabaseShutDown())
            throw EBancoEmManutencao(qual, banco.getUrl(), "shutdown");
        if (e.ShutdownInProgress())
            throw EBancoEmManutencao(qual, banco.getUrl(), "shutdown em andamento");
        throw;
    }
    const TModoBanco modo = TVistoriaBanco::modo(database);
    if (modo.emManutencao()) {
        database.Close();
        throw EBancoEmManutencao(qual, banco.getUrl(), modo.texto());
    }
}

} // namespace

void TConexoes::configurar(TKovraDataBase& database, const IBanco& banco)
{
    database.SetDatabaseName(banco.getUrl());
    database.DBParams().SetValue("user_name", banco.getUserName());
    database.DBParams().SetValue("password", banco.getPassword());
    database.DBParams().SetValue("sql_role_name", banco.getRole());
    database.DBParams().SetValue("lc_ctype", banco.getCharset());
}

std::string TConexoes::textoMesmoBanco(const std::string& urlLog, const std::string& urlOrigem,
                                       const TIdentidadeBanco& identidade)
{
    return "O banco de log " + urlLog + " é o próprio banco de origem " + urlOrigem + " (" +
           TVistoriaBanco::descrever(identidade) +
           "): nada é copiado nem apagado até que a configuração seja corrigida";
}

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
        configurar(*c->database, banco);
        c->transacao->SetDefaultDatabase(c->database.get());
        abrirForaDeManutencao(*c->database, "origem", banco);
        c->transacao->StartTransaction();
        TDatasetUtil::executeSQL(c->transacao.get(), SqlRegistrarUsuario, TParametros{});
        c->transacao->Commit();
        c->identidadeOrigem = TVistoriaBanco::identidade(*c->database);
        c->semGatilho = TVistoriaBanco::gatilhoDoEvento(*c->database) == TGatilhoEvento::NaoPosta;
    });

    const IBanco& log = *banco.getLog();
    c->databaseLog = std::make_unique<TKovraDataBase>();
    c->transacaoLog = std::make_unique<TKovraTransaction>();
    noBanco("banco de log", log, [&] {
        configurar(*c->databaseLog, log);
        c->transacaoLog->SetDefaultDatabase(c->databaseLog.get());
        abrirForaDeManutencao(*c->databaseLog, "log", log);
        const TIdentidadeBanco identidadeLog = TVistoriaBanco::identidade(*c->databaseLog);
        if (TVistoriaBanco::mesmoBanco(c->identidadeOrigem, identidadeLog))
            throw EMesmoBanco(textoMesmoBanco(log.getUrl(), banco.getUrl(), identidadeLog));
        c->semChave = !TVistoriaBanco::temChaveEmId(*c->databaseLog);
    });
    return c;
}

} // namespace kovra
