#include "untProcessaLogTransfer.h"

#include "database/datasetUtil.h"

#include <chrono>
#include <string>
#include <thread>

namespace kovra {

namespace {

constexpr std::chrono::milliseconds IntervaloEspera{100};

// The statements of the transfer. Every statement runs on its transaction's default connection.

// Registers the service's user on the operational connection (once, right after connecting).
const std::string SQL_REGISTRAR_USUARIO = "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'KOVRA')";

// Highest header ID of a database (NULL, read as 0, when it has none).
const std::string SQL_MAXIMO = R"(SELECT
  MAX(KOVRA_LOG.ID) CURRENT_ID
FROM
  KOVRA_LOG)";

// Source headers up to the log database's highest ID: those the log database may already hold.
const std::string SQL_CANDIDATOS = R"(SELECT
  KOVRA_LOG.ID
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID <= :CURRENTID
ORDER BY
  KOVRA_LOG.ID)";

// The purge works on lists of this many IDs, each a parameter, so that the statement text never
// changes and its prepared form is reused.
constexpr size_t TamanhoLista = 100;

std::string listaDeIds()
{
    std::string lista;
    for (size_t i = 0; i < TamanhoLista; ++i)
        lista += (i ? ", :ID" : ":ID") + std::to_string(i);
    return lista;
}

// Which of a list of IDs the log database holds.
const std::string SQL_COPIADOS = R"(SELECT
  KOVRA_LOG.ID
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID IN ()" + listaDeIds() +
                                 ")";

// Deletes at the source headers that the log database holds (their field rows go with them).
const std::string SQL_PURGA = R"(DELETE FROM KOVRA_LOG
WHERE
  ID IN ()" + listaDeIds() + ")";

// The next batch: the BUFFER lowest headers not above IDMAX, each with all its field rows.
const std::string SQL_LOTE = R"(SELECT
  KOVRA_LOG.ID,
  KOVRA_LOG.TABELA,
  KOVRA_LOG.ID_USUARIO,
  KOVRA_LOG.USUARIO,
  KOVRA_LOG.DATA,
  KOVRA_LOG.TIPOEVENTO,
  KOVRA_LOG.CODEMPRESA,
  KOVRA_LOG.OBSERVACAO,
  KOVRA_LOG.KOVRA_LOG_CHAVE,
  KOVRA_LOG_CAMPOS.ID ID_CAMPOS,
  KOVRA_LOG_CAMPOS.ID_KOVRA_LOG,
  KOVRA_LOG_CAMPOS.CAMPO,
  KOVRA_LOG_CAMPOS.CHAVE,
  KOVRA_LOG_CAMPOS.OLDVALUE,
  KOVRA_LOG_CAMPOS.NEWVALUE,
  KOVRA_LOG_CAMPOS.TIPOCAMPO
FROM
  (SELECT FIRST :BUFFER
     KOVRA_LOG.ID,
     KOVRA_LOG.TABELA,
     KOVRA_LOG.ID_USUARIO,
     KOVRA_LOG.USUARIO,
     KOVRA_LOG.DATA,
     KOVRA_LOG.TIPOEVENTO,
     KOVRA_LOG.CODEMPRESA,
     KOVRA_LOG.OBSERVACAO,
     KOVRA_LOG.CHAVE KOVRA_LOG_CHAVE
   FROM
     KOVRA_LOG
   WHERE
     KOVRA_LOG.ID <= :IDMAX
   ORDER BY
     KOVRA_LOG.ID) KOVRA_LOG
  LEFT JOIN KOVRA_LOG_CAMPOS ON KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG
ORDER BY
  KOVRA_LOG.ID,
  KOVRA_LOG_CAMPOS.ID)";

const std::string SQL_INSERE_LOG = R"(INSERT INTO KOVRA_LOG (
  ID,
  TABELA,
  ID_USUARIO,
  USUARIO,
  DATA,
  TIPOEVENTO,
  CODEMPRESA,
  OBSERVACAO,
  CHAVE)
VALUES (
  :ID,
  :TABELA,
  :ID_USUARIO,
  :USUARIO,
  :DATA,
  :TIPOEVENTO,
  :CODEMPRESA,
  :OBSERVACAO,
  :CHAVE))";

const std::string SQL_INSERE_CAMPO = R"(INSERT INTO KOVRA_LOG_CAMPOS(
  ID,
  ID_KOVRA_LOG,
  CAMPO,
  CHAVE,
  OLDVALUE,
  NEWVALUE,
  TIPOCAMPO)
VALUES(
  :ID,
  :ID_KOVRA_LOG,
  :CAMPO,
  :CHAVE,
  :OLDVALUE,
  :NEWVALUE,
  :TIPOCAMPO))";

// Sets FProcessando for the life of one run, whatever way the run ends.
class Processando {
public:
    explicit Processando(std::atomic<bool>& flag) : FFlag(flag) { FFlag = true; }
    ~Processando() { FFlag = false; }
    Processando(const Processando&) = delete;
    Processando& operator=(const Processando&) = delete;

private:
    std::atomic<bool>& FFlag;
};

void reiniciar(TKovraTransaction& transacao)
{
    if (transacao.Active())
        transacao.Rollback();
    transacao.StartTransaction();
}

void iniciarSeInativa(TKovraTransaction& transacao)
{
    if (!transacao.Active())
        transacao.StartTransaction();
}

void rollbackSeAtiva(TKovraTransaction& transacao)
{
    if (transacao.Active())
        transacao.Rollback();
}

// The IDs of one list statement: candidatos[inicio, inicio + TamanhoLista), the last one repeated
// to fill the list.
TParametros parametrosDaLista(const std::vector<int>& ids, size_t inicio)
{
    TParametros parametros;
    parametros.reserve(TamanhoLista);
    size_t fim = std::min(ids.size(), inicio + TamanhoLista);
    for (size_t i = 0; i < TamanhoLista; ++i)
        parametros.emplace_back("ID" + std::to_string(i), Variant(int32_t(ids[std::min(inicio + i, fim - 1)])));
    return parametros;
}

} // namespace

TProcessaLogTransfer::TProcessaLogTransfer(std::shared_ptr<IKovraLogTransferConfig> aConfiguracao,
                                           std::shared_ptr<IKovraBanco> aBanco, std::shared_ptr<ILog> aLog)
    : FConfiguracao(std::move(aConfiguracao)), FBanco(std::move(aBanco)), FLog(std::move(aLog))
{
    try {
        conectar();
    } catch (...) {
        liberar();
        throw;
    }
}

TProcessaLogTransfer::~TProcessaLogTransfer()
{
    TerminateAndWait();
    liberar();
}

void TProcessaLogTransfer::conectar()
{
    Fdatabase = std::make_unique<TKovraDataBase>();
    Ftransacao = std::make_unique<TKovraTransaction>();

    FeventAlert = std::make_unique<platform::TSIBfibEventAlerter>();
    FeventAlert->Events().Clear();
    FeventAlert->Events().Add(NomeEvento);
    FeventAlert->OnEventAlert = [this](platform::TObject* sender, const std::string& name, int count) {
        tratarEvento(sender, name, count);
    };
    FeventAlert->OnError = [this](platform::TObject*, const std::string& message) noexcept {
        try {
            logErro("Falha ao aguardar o evento " + std::string(NomeEvento) +
                    "; as transferências deste banco param até a configuração ser recarregada ou o serviço "
                    "reiniciado: " +
                    message);
        } catch (...) {
            // Nothing else can report it: the log itself has failed.
        }
    };
    FeventAlert->SetAutoRegister(false);
    FeventAlert->SetVCLSynchronize(false);
    FeventAlert->SetDatabase(Fdatabase.get());

    configurarConexao(*Fdatabase, *FBanco);
    Ftransacao->SetDefaultDatabase(Fdatabase.get());
    Fdatabase->Open();

    Ftransacao->StartTransaction();
    TDatasetUtil::executeSQL(Ftransacao.get(), SQL_REGISTRAR_USUARIO, TParametros{});
    Ftransacao->Commit();

    FdatabaseLog = std::make_unique<TKovraDataBase>();
    FtransacaoLog = std::make_unique<TKovraTransaction>();
    configurarConexao(*FdatabaseLog, *FBanco->getLog());
    FtransacaoLog->SetDefaultDatabase(FdatabaseLog.get());
    FdatabaseLog->Open();
}

void TProcessaLogTransfer::configurarConexao(TKovraDataBase& database, const IBanco& banco)
{
    database.SetDatabaseName(banco.getUrl());
    database.DBParams().SetValue("user_name", banco.getUserName());
    database.DBParams().SetValue("password", banco.getPassword());
    database.DBParams().SetValue("sql_role_name", banco.getRole());
    database.DBParams().SetValue("lc_ctype", banco.getCharset());
}

void TProcessaLogTransfer::liberar() noexcept
{
    try {
        if (Ftransacao)
            rollbackSeAtiva(*Ftransacao);
    } catch (...) {
    }
    try {
        if (FtransacaoLog)
            rollbackSeAtiva(*FtransacaoLog);
    } catch (...) {
    }
    // The listener first: it must be disarmed before its connection closes.
    FeventAlert.reset();
    Ftransacao.reset();
    Fdatabase.reset();
    FtransacaoLog.reset();
    FdatabaseLog.reset();
}

void TProcessaLogTransfer::Execute()
{
    processar();
    FeventAlert->RegisterEvents();
    while (!Terminated())
        std::this_thread::sleep_for(IntervaloEspera);
    // Returns once the listener's thread has ended, so a transfer running there has returned.
    FeventAlert->UnRegisterEvents();
    while (FProcessando)
        std::this_thread::sleep_for(IntervaloEspera);
}

void TProcessaLogTransfer::tratarEvento(platform::TObject*, const std::string&, int)
{
    processar();
}

void TProcessaLogTransfer::logInfo(const std::string& text)
{
    FLog->info("[" + FBanco->getDescricao() + "] " + text);
}

void TProcessaLogTransfer::logErro(const std::string& text)
{
    FLog->error("[" + FBanco->getDescricao() + "] " + text);
}

// A run: purge what the log database holds, copy a batch, commit, and again, until a batch is
// empty or termination was requested. A copy is durable at the log commit of its pass; the purge
// of those rows at the operational commit of the next pass. The purge names only headers the log
// database holds, so a failure between any two commit points loses nothing and copies nothing
// twice: an uncommitted copy is made again, an uncommitted purge is repeated.
void TProcessaLogTransfer::processar()
{
    Processando processando(FProcessando);
    logInfo("Processando");
    reiniciar(*FtransacaoLog);
    reiniciar(*Ftransacao);

    std::unique_ptr<TKovraDataSet> lote;
    try {
        for (;;) {
            purgarCopiados(lerMaximo(*FtransacaoLog));
            commitRetaining(*Ftransacao);
            commitRetaining(*FtransacaoLog);

            int maximoOrigem = lerMaximo(*Ftransacao);
            lote = TDatasetUtil::openSQL(Ftransacao.get(), SQL_LOTE,
                                         TParametros{{"BUFFER", Variant(int32_t(FConfiguracao->getCiclo()))},
                                                     {"IDMAX", Variant(int32_t(maximoOrigem))}});
            lote->Last();
            lote->First();
            copiarLote(*lote);
            commitRetaining(*Ftransacao);
            commitRetaining(*FtransacaoLog);

            if (lote->RecordCount() == 0 || Terminated())
                break;
            lote.reset();
        }
        lote.reset();
        commitSeAtiva(*Ftransacao);
        commitSeAtiva(*FtransacaoLog);
        logInfo("Processado com sucesso");
    } catch (const std::exception& e) {
        lote.reset();
        rollbackSeAtiva(*Ftransacao);
        rollbackSeAtiva(*FtransacaoLog);
        logErro("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what());
    }
}

int TProcessaLogTransfer::lerMaximo(TKovraTransaction& transacao)
{
    auto resultado = TDatasetUtil::openSQL(&transacao, SQL_MAXIMO, TParametros{});
    return resultado->Fields(0)->AsInteger();
}

// Deletes at the source the headers that the log database holds. A header whose transaction
// committed after a higher ID had been copied lies below the log database's highest ID without
// having been copied; it stays, and the next batch copies it like any other.
void TProcessaLogTransfer::purgarCopiados(int maximoLog)
{
    std::vector<int> candidatos = idsAte(maximoLog);
    for (size_t inicio = 0; inicio < candidatos.size(); inicio += TamanhoLista) {
        std::vector<int> copiados = copiadosEntre(candidatos, inicio);
        for (size_t parte = 0; parte < copiados.size(); parte += TamanhoLista)
            TDatasetUtil::executeSQL(Ftransacao.get(), SQL_PURGA, parametrosDaLista(copiados, parte));
    }
}

std::vector<int> TProcessaLogTransfer::idsAte(int maximoLog)
{
    auto resultado = TDatasetUtil::openSQL(Ftransacao.get(), SQL_CANDIDATOS,
                                           TParametros{{"CURRENTID", Variant(int32_t(maximoLog))}});
    std::vector<int> ids;
    ids.reserve(size_t(resultado->RecordCount()));
    platform::TField* id = resultado->Fields(0);
    for (resultado->First(); !resultado->Eof(); resultado->Next())
        ids.push_back(id->AsInteger());
    return ids;
}

std::vector<int> TProcessaLogTransfer::copiadosEntre(const std::vector<int>& candidatos, size_t inicio)
{
    auto resultado = TDatasetUtil::openSQL(FtransacaoLog.get(), SQL_COPIADOS, parametrosDaLista(candidatos, inicio));
    std::vector<int> ids;
    platform::TField* id = resultado->Fields(0);
    for (resultado->First(); !resultado->Eof(); resultado->Next())
        ids.push_back(id->AsInteger());
    return ids;
}

// Inserts each header once, at its first row, and each field row whose ID is above 0.
// NULL integers and texts arrive as 0 and empty texts; a NULL DATA reads as 0, which the
// parameter rule sends as NULL again.
void TProcessaLogTransfer::copiarLote(TKovraDataSet& lote)
{
    auto campo = [&lote](const char* nome) { return lote.FieldByName(nome); };
    platform::TField* id = campo("ID");
    platform::TField* tabela = campo("TABELA");
    platform::TField* idUsuario = campo("ID_USUARIO");
    platform::TField* usuario = campo("USUARIO");
    platform::TField* data = campo("DATA");
    platform::TField* tipoEvento = campo("TIPOEVENTO");
    platform::TField* codEmpresa = campo("CODEMPRESA");
    platform::TField* observacao = campo("OBSERVACAO");
    platform::TField* chaveLog = campo("KOVRA_LOG_CHAVE");
    platform::TField* idCampos = campo("ID_CAMPOS");
    platform::TField* nomeCampo = campo("CAMPO");
    platform::TField* chave = campo("CHAVE");
    platform::TField* oldValue = campo("OLDVALUE");
    platform::TField* newValue = campo("NEWVALUE");
    platform::TField* tipoCampo = campo("TIPOCAMPO");

    const int total = lote.RecordCount();
    const std::string deTotal = " / " + std::to_string(total) + " ";
    int ultimoId = 0;
    int linha = 0;
    for (lote.First(); !lote.Eof(); lote.Next()) {
        iniciarSeInativa(*FtransacaoLog);
        iniciarSeInativa(*Ftransacao);
        logInfo(" " + std::to_string(++linha) + deTotal);

        if (id->AsInteger() != ultimoId) {
            ultimoId = id->AsInteger();
            TDatasetUtil::executeSQL(FtransacaoLog.get(), SQL_INSERE_LOG,
                                     TParametroBuild::construirBooleanString()
                                         ->add("ID", id->AsInteger())
                                         .add("TABELA", tabela->AsString())
                                         .add("ID_USUARIO", idUsuario->AsInteger())
                                         .add("USUARIO", usuario->AsString())
                                         .addDateTime("DATA", data->AsDateTime())
                                         .add("TIPOEVENTO", tipoEvento->AsString())
                                         .add("CODEMPRESA", codEmpresa->AsInteger())
                                         .add("OBSERVACAO", observacao->AsString())
                                         .add("CHAVE", chaveLog->AsString())
                                         .build());
        }
        if (idCampos->AsInteger() > 0) {
            TDatasetUtil::executeSQL(FtransacaoLog.get(), SQL_INSERE_CAMPO,
                                     TParametroBuild::construirBooleanString()
                                         ->add("ID", idCampos->AsInteger())
                                         .add("ID_KOVRA_LOG", id->AsInteger())
                                         .add("CAMPO", nomeCampo->AsString())
                                         .add("CHAVE", chave->AsString())
                                         .add("OLDVALUE", oldValue->AsString())
                                         .add("NEWVALUE", newValue->AsString())
                                         .add("TIPOCAMPO", tipoCampo->AsString())
                                         .build());
        }
    }
}

void TProcessaLogTransfer::commitRetaining(TKovraTransaction& transacao)
{
    commitar(transacao, &TKovraTransaction::CommitRetaining);
}

void TProcessaLogTransfer::commitSeAtiva(TKovraTransaction& transacao)
{
    commitar(transacao, &TKovraTransaction::Commit);
}

void TProcessaLogTransfer::commitar(TKovraTransaction& transacao, void (TKovraTransaction::*commit)())
{
    if (!transacao.Active())
        return;
    if (FAntesDoCommit)
        FAntesDoCommit(transacao);
    (transacao.*commit)();
}

} // namespace kovra
