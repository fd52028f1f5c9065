#include "untProcessaLogTransfer.h"

#include "database/datasetUtil.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>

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

// A header's columns as the copy writes them, in the order lerCabecalho reads them.
const std::string COLUNAS_CABECALHO = R"(
  KOVRA_LOG.ID,
  KOVRA_LOG.TABELA,
  KOVRA_LOG.ID_USUARIO,
  KOVRA_LOG.USUARIO,
  KOVRA_LOG.DATA,
  KOVRA_LOG.TIPOEVENTO,
  KOVRA_LOG.CODEMPRESA,
  KOVRA_LOG.OBSERVACAO,
  KOVRA_LOG.CHAVE)";

// The purge reads the source a page of this many headers at a time, and asks the log database
// about a page and deletes from it in one statement each: lists of this many IDs, each a
// positional parameter, so that the statement texts never change and their prepared forms are
// reused. Firebird takes at most 1500 values in one IN list.
constexpr size_t TamanhoLista = 1000;

std::string listaDeIds()
{
    std::string lista;
    for (size_t i = 0; i < TamanhoLista; ++i)
        lista += i ? ", ?" : "?";
    return lista;
}

// The next page of source headers from ID DESDE up to the log database's highest ID: those the
// log database may already hold.
const std::string SQL_CANDIDATOS = "SELECT FIRST " + std::to_string(TamanhoLista) + COLUNAS_CABECALHO + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :CURRENTID
ORDER BY
  KOVRA_LOG.ID)";

// The headers of a list of IDs that the log database holds, with their columns.
const std::string SQL_COPIADOS = "SELECT" + COLUNAS_CABECALHO + R"(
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

// The parameters of one list statement: ids[inicio, inicio + TamanhoLista), the last one
// repeated to fill the list.
TParametros parametrosDaLista(const std::vector<int32_t>& ids, size_t inicio)
{
    TParametros parametros;
    parametros.reserve(TamanhoLista);
    const size_t fim = std::min(ids.size(), inicio + TamanhoLista);
    for (size_t i = 0; i < TamanhoLista; ++i)
        parametros.emplace_back(std::string(), Variant(ids[std::min(inicio + i, fim - 1)]));
    return parametros;
}

// A header as the copy reads and writes it: NULL integers and texts read as 0 and empty texts,
// a NULL DATA as 0 (which the copy sends as NULL again). Two rows that read the same here are
// the same row for the log database.
struct TCabecalho {
    int32_t id = 0;
    std::string tabela;
    int32_t idUsuario = 0;
    std::string usuario;
    double data = 0;
    std::string tipoEvento;
    int32_t codEmpresa = 0;
    std::string observacao;
    std::string chave;
};

// Reads the current row of a dataset whose first nine columns are COLUNAS_CABECALHO.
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

std::vector<TCabecalho> lerCabecalhos(TKovraDataSet& ds)
{
    std::vector<TCabecalho> cabecalhos;
    cabecalhos.reserve(size_t(ds.RecordCount()));
    for (ds.First(); !ds.Eof(); ds.Next())
        cabecalhos.push_back(lerCabecalho(ds));
    return cabecalhos;
}

// The columns in which two headers of the same ID differ, empty when they are the same row.
// Timestamps keep a ten-thousandth of a second; the day fractions they travel as are compared
// to well under that.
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

std::string juntar(const std::vector<std::string>& partes)
{
    std::string texto;
    for (const auto& parte : partes)
        texto += (texto.empty() ? "" : ", ") + parte;
    return texto;
}

// Source headers whose IDs the log database holds with other content: they stay at the source.
struct TConflitos {
    size_t quantidade = 0;
    int32_t primeiro = 0;
    std::vector<std::string> diferencas; // of the first
    int32_t ultimo = 0;

    void add(int32_t id, std::vector<std::string> colunas)
    {
        if (quantidade++ == 0) {
            primeiro = id;
            diferencas = std::move(colunas);
        }
        ultimo = id;
    }
};

// The line that reports them, once per run however many passes meet them: the headers stay at
// the source until an administrator settles them, and every run meets them again.
std::string textoDosConflitos(const TConflitos& conflitos, const std::string& bancoLog)
{
    std::string texto = "KOVRA_LOG " + std::to_string(conflitos.primeiro) +
                        " não foi apagado na origem: o banco de log " + bancoLog +
                        " já tem este ID com outro conteúdo (difere em " + juntar(conflitos.diferencas) + ")";
    if (conflitos.quantidade > 1)
        texto += "; há mais " + std::to_string(conflitos.quantidade - 1) + " cabeçalhos assim, até o ID " +
                 std::to_string(conflitos.ultimo);
    return texto;
}

// Deletes at the source those of one page of candidates that the log database holds as the same
// row. A candidate the log database lacks was committed after a higher ID had been copied: it
// stays, and the next batch copies it like any other. A candidate whose ID the log database
// holds with other content (a generator set back, two sources sharing one log database) was
// never copied: it stays too, and is counted in conflitos.
void purgarPagina(TKovraTransaction& origem, TKovraTransaction& log, const std::vector<TCabecalho>& candidatos,
                  TConflitos& conflitos)
{
    std::vector<int32_t> ids;
    ids.reserve(candidatos.size());
    for (const auto& c : candidatos)
        ids.push_back(c.id);
    auto resultado = TDatasetUtil::openSQL(&log, SQL_COPIADOS, parametrosDaLista(ids, 0));
    // Several rows of one ID only in a log database whose ID is not a key.
    std::unordered_multimap<int32_t, TCabecalho> noLog;
    for (auto& c : lerCabecalhos(*resultado))
        noLog.emplace(c.id, std::move(c));

    std::vector<int32_t> copiados;
    for (const auto& candidato : candidatos) {
        auto [de, ate] = noLog.equal_range(candidato.id);
        if (de == ate)
            continue;
        std::vector<std::string> primeiraDiferenca;
        bool mesmaLinha = false;
        for (auto it = de; it != ate && !mesmaLinha; ++it) {
            auto colunas = diferencas(candidato, it->second);
            mesmaLinha = colunas.empty();
            if (primeiraDiferenca.empty())
                primeiraDiferenca = std::move(colunas);
        }
        if (mesmaLinha)
            copiados.push_back(candidato.id);
        else
            conflitos.add(candidato.id, std::move(primeiraDiferenca));
    }
    if (!copiados.empty())
        TDatasetUtil::executeSQL(&origem, SQL_PURGA, parametrosDaLista(copiados, 0));
}

// Deletes at the source every header up to the log database's highest ID that the log database
// holds as the same row, a page at a time.
TConflitos purgarCopiados(TKovraTransaction& origem, TKovraTransaction& log, int32_t maximoLog)
{
    TConflitos conflitos;
    int32_t desde = std::numeric_limits<int32_t>::min();
    for (;;) {
        auto pagina = TDatasetUtil::openSQL(&origem, SQL_CANDIDATOS,
                                            TParametros{{"DESDE", Variant(desde)}, {"CURRENTID", Variant(maximoLog)}});
        const std::vector<TCabecalho> candidatos = lerCabecalhos(*pagina);
        if (!candidatos.empty())
            purgarPagina(origem, log, candidatos, conflitos);
        if (candidatos.size() < TamanhoLista || candidatos.back().id >= maximoLog)
            return conflitos;
        desde = candidatos.back().id + 1;
    }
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
// database holds as the same row, so a failure between any two commit points loses nothing and copies nothing
// twice: an uncommitted copy is made again, an uncommitted purge is repeated.
void TProcessaLogTransfer::processar()
{
    Processando processando(FProcessando);
    logInfo("Processando");
    reiniciar(*FtransacaoLog);
    reiniciar(*Ftransacao);

    std::unique_ptr<TKovraDataSet> lote;
    bool conflitosInformados = false;
    try {
        for (;;) {
            const TConflitos conflitos = purgarCopiados(*Ftransacao, *FtransacaoLog, lerMaximo(*FtransacaoLog));
            if (conflitos.quantidade > 0 && !conflitosInformados) {
                logErro(textoDosConflitos(conflitos, FBanco->getLog()->getUrl()));
                conflitosInformados = true;
            }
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
