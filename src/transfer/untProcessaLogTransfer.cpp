#include "untProcessaLogTransfer.h"

#include "platform/thread/TMutexLock.h"

#include "database/datasetUtil.h"
#include "platform/firebird/EFIBConnectionLost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace kovra {

namespace {

// How often a worker waiting for its connection attempt looks at its stop flag.
constexpr std::chrono::milliseconds IntervaloEspera{100};

// The statements of the transfer. Every statement runs on its transaction's default connection.

// Registers the service's user on the operational connection (once, right after connecting).
const std::string SqlRegistrarUsuario = "EXECUTE PROCEDURE REGISTRAR_USUARIO(1, 1, 'KOVRA')";

// The safety poll and the record's estimate of what waits at the source.
const std::string SqlPendentes = R"(SELECT
  MIN(KOVRA_LOG.ID),
  MAX(KOVRA_LOG.ID)
FROM
  KOVRA_LOG)";

// Whether the log database's KOVRA_LOG has an active unique index (a primary or unique key) on
// ID alone: without one nothing stops a header being copied twice.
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

// Highest header ID of a database (NULL, read as 0, when it has none).
const std::string SqlMaximo = R"(SELECT
  MAX(KOVRA_LOG.ID) CURRENT_ID
FROM
  KOVRA_LOG)";

// A header's columns as the copy writes them, in the order lerCabecalho reads them.
const std::string ColunasCabecalho = R"(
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
const std::string SqlCandidatos = "SELECT FIRST " + std::to_string(TamanhoLista) + ColunasCabecalho + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :CURRENTID
ORDER BY
  KOVRA_LOG.ID)";

// The headers of a list of IDs that the log database holds, with their columns.
const std::string SqlCopiados = "SELECT" + ColunasCabecalho + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID IN ()" + listaDeIds() +
                                ")";

// The same for a range of IDs, when the page holds every ID between its first and last but a
// few: a range is one walk along the key, where a list of IDs is a lookup for each.
const std::string SqlCopiadosFaixa = "SELECT" + ColunasCabecalho + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :ATE)";

// Deletes at the source headers that the log database holds (their field rows go with them).
const std::string SqlPurga = R"(DELETE FROM KOVRA_LOG
WHERE
  ID IN ()" + listaDeIds() + ")";

// The same for a run of consecutive IDs, every one of them a header to delete: the run names
// exactly the IDs the list would.
const std::string SqlPurgaFaixa = R"(DELETE FROM KOVRA_LOG
WHERE
  ID >= :DESDE AND ID <= :ATE)";

// Runs of consecutive IDs at least this long are deleted by range, the rest by list.
constexpr size_t MenorFaixa = 16;

// The next batch: the BUFFER lowest headers not above IDMAX, each with all its field rows. The
// rows are put in order (by header, then by field row) by ordemDoLote: sorted in the server, the
// joined rows with their full-length texts cost several times the rest of the query.
const std::string SqlLote = R"(SELECT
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
  LEFT JOIN KOVRA_LOG_CAMPOS ON KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG)";

const std::string SqlInsereLog = R"(INSERT INTO KOVRA_LOG (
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

const std::string SqlInsereCampo = R"(INSERT INTO KOVRA_LOG_CAMPOS(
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

// The copy writes a batch a group of rows at a time, each group through one EXECUTE BLOCK whose
// inputs are the rows' values: one round trip for the group instead of one per insert. A batch
// row gives a header insert (at the first row of its header) and a field insert (when it has a
// field row with an ID above 0); a NULL ID leaves either out, and pads the last group of a batch
// so that every group has the same text and its prepared form is reused. The inputs take the
// log database's own column types, so the values are converted and checked as by the single
// inserts; a group's input message is as large as its rows' declared columns, and groups are
// sized by it.
struct TColunaBloco {
    const char* variavel;
    const char* coluna;
};
constexpr TColunaBloco ColunasDoCabecalho[] = {
    {"H_ID", "ID"},      {"H_TABELA", "TABELA"},         {"H_ID_USUARIO", "ID_USUARIO"}, {"H_USUARIO", "USUARIO"},
    {"H_DATA", "DATA"},  {"H_TIPOEVENTO", "TIPOEVENTO"}, {"H_CODEMPRESA", "CODEMPRESA"}, {"H_OBSERVACAO", "OBSERVACAO"},
    {"H_CHAVE", "CHAVE"}};
constexpr TColunaBloco ColunasDoCampo[] = {{"C_ID", "ID"},
                                           {"C_ID_KOVRA_LOG", "ID_KOVRA_LOG"},
                                           {"C_CAMPO", "CAMPO"},
                                           {"C_CHAVE", "CHAVE"},
                                           {"C_OLDVALUE", "OLDVALUE"},
                                           {"C_NEWVALUE", "NEWVALUE"},
                                           {"C_TIPOCAMPO", "TIPOCAMPO"}};

// Bounds of a group. Firebird 3 takes far larger blocks than these (through this API a statement
// text of up to 10 MB; messages of 3 MB and 4,096 inputs were accepted here), but the server's
// cost of a row grows again beyond about 16 rows a block, and more with long declared texts, so
// the cap is 16 rows, and the budget lets a UTF8 table of these columns (about 12.6 KB a row in
// the message) still fill it.
constexpr size_t OrcamentoMensagem = 256 * 1024;
constexpr size_t MaximoLinhasPorBloco = 16;

// Bytes a batch row takes in the block's input message, from the log database's declared
// columns (lengths in bytes of their character sets), with room for each value's length, NULL
// indicator and alignment.
const std::string SqlBytesPorLinha = R"(SELECT
  SUM(RDB$FIELDS.RDB$FIELD_LENGTH + 8)
FROM
  RDB$RELATION_FIELDS
  JOIN RDB$FIELDS ON RDB$FIELDS.RDB$FIELD_NAME = RDB$RELATION_FIELDS.RDB$FIELD_SOURCE
WHERE
  RDB$RELATION_FIELDS.RDB$RELATION_NAME IN ('KOVRA_LOG', 'KOVRA_LOG_CAMPOS'))";

// The block for a group of `linhas` batch rows. Its variables are written quoted (:"H_ID_0"):
// the parameter parser turns every unquoted :NAME into an input of the statement.
std::string blocoDeInsercao(size_t linhas)
{
    std::string entradas;
    std::string corpo;
    auto insercao = [&](const char* tabela, const auto& colunas, const std::string& n) {
        std::string nomes, valores;
        for (const auto& c : colunas) {
            const std::string variavel = std::string("\"") + c.variavel + "_" + n + "\"";
            entradas += std::string(entradas.empty() ? "\n  " : ",\n  ") + variavel + " TYPE OF COLUMN " + tabela +
                        "." + c.coluna + " = ?";
            nomes += std::string(nomes.empty() ? "" : ", ") + c.coluna;
            valores += std::string(valores.empty() ? ":" : ", :") + variavel;
        }
        corpo += std::string("  IF (:\"") + colunas[0].variavel + "_" + n + "\" IS NOT NULL) THEN\n    INSERT INTO " +
                 tabela + " (" + nomes + ")\n    VALUES (" + valores + ");\n";
    };
    for (size_t i = 0; i < linhas; ++i) {
        insercao("KOVRA_LOG", ColunasDoCabecalho, std::to_string(i));
        insercao("KOVRA_LOG_CAMPOS", ColunasDoCampo, std::to_string(i));
    }
    return "EXECUTE BLOCK (" + entradas + ")\nAS\nBEGIN\n" + corpo + "END";
}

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

// Reads the current row of a dataset whose first nine columns are ColunasCabecalho.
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

// One row of a batch as the copy reads it: its header (inserted at the header's first row) and
// its field row (inserted when its ID is above 0), NULL texts and integers as empty texts and 0.
struct TLinhaLote {
    int numero = 0;
    bool insereCabecalho = false;
    TCabecalho cabecalho;
    int32_t idCampo = 0;
    std::string campo;
    std::string chave;
    std::string oldValue;
    std::string newValue;
    std::string tipoCampo;
};

// Adds a row's inputs to a block's list: the header's and the field row's values, or NULLs for
// what the row does not insert. A DATA of 0 (NULL at the source) goes as NULL again.
void adicionarEntradas(IParametroBuild& entradas, const TLinhaLote* linha)
{
    if (linha && linha->insereCabecalho) {
        const TCabecalho& c = linha->cabecalho;
        entradas.add("", c.id)
            .add("", c.tabela)
            .add("", c.idUsuario)
            .add("", c.usuario)
            .addDateTime("", c.data)
            .add("", c.tipoEvento)
            .add("", c.codEmpresa)
            .add("", c.observacao)
            .add("", c.chave);
    } else {
        for (size_t i = 0; i < std::size(ColunasDoCabecalho); ++i)
            entradas.add("");
    }
    if (linha && linha->idCampo > 0) {
        entradas.add("", linha->idCampo)
            .add("", linha->cabecalho.id)
            .add("", linha->campo)
            .add("", linha->chave)
            .add("", linha->oldValue)
            .add("", linha->newValue)
            .add("", linha->tipoCampo);
    } else {
        for (size_t i = 0; i < std::size(ColunasDoCampo); ++i)
            entradas.add("");
    }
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

// Deletes the headers of ids (ascending, at most TamanhoLista) at the source: each run of
// MenorFaixa or more consecutive IDs by range, the others in one list.
void apagar(TKovraTransaction& origem, const std::vector<int32_t>& ids)
{
    std::vector<int32_t> avulsos;
    for (size_t inicio = 0; inicio < ids.size();) {
        size_t fim = inicio + 1;
        while (fim < ids.size() && int64_t(ids[fim]) == int64_t(ids[fim - 1]) + 1)
            ++fim;
        if (fim - inicio >= MenorFaixa)
            TDatasetUtil::executeSQL(&origem, SqlPurgaFaixa,
                                     TParametros{{"DESDE", Variant(ids[inicio])}, {"ATE", Variant(ids[fim - 1])}});
        else
            avulsos.insert(avulsos.end(), ids.begin() + std::ptrdiff_t(inicio), ids.begin() + std::ptrdiff_t(fim));
        inicio = fim;
    }
    if (!avulsos.empty())
        TDatasetUtil::executeSQL(&origem, SqlPurga, parametrosDaLista(avulsos, 0));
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
    // A range over the page returns at most twice its headers (and rows in its gaps that the
    // log database keeps from earlier purges, which match no candidate).
    const bool densa = int64_t(ids.back()) - ids.front() < int64_t(2 * TamanhoLista);
    auto resultado =
        densa ? TDatasetUtil::openSQL(&log, SqlCopiadosFaixa,
                                      TParametros{{"DESDE", Variant(ids.front())}, {"ATE", Variant(ids.back())}})
              : TDatasetUtil::openSQL(&log, SqlCopiados, parametrosDaLista(ids, 0));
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
    apagar(origem, copiados);
}

// Deletes at the source every header up to the log database's highest ID that the log database
// holds as the same row, a page at a time.
TConflitos purgarCopiados(TKovraTransaction& origem, TKovraTransaction& log, int32_t maximoLog)
{
    TConflitos conflitos;
    int32_t desde = std::numeric_limits<int32_t>::min();
    for (;;) {
        auto pagina = TDatasetUtil::openSQL(&origem, SqlCandidatos,
                                            TParametros{{"DESDE", Variant(desde)}, {"CURRENTID", Variant(maximoLog)}});
        const std::vector<TCabecalho> candidatos = lerCabecalhos(*pagina);
        if (!candidatos.empty())
            purgarPagina(origem, log, candidatos, conflitos);
        if (candidatos.size() < TamanhoLista || candidatos.back().id >= maximoLog)
            return conflitos;
        desde = candidatos.back().id + 1;
    }
}

// Batch rows per block for the log database's columns as they are declared now.
size_t linhasPorBloco(TKovraTransaction& log)
{
    auto resultado = TDatasetUtil::openSQL(&log, SqlBytesPorLinha, TParametros{});
    const int64_t bytes = resultado->Fields(0)->AsLargeInt();
    if (bytes <= 0)
        return 1;
    return std::clamp<size_t>(OrcamentoMensagem / size_t(bytes), 1, MaximoLinhasPorBloco);
}

// One batch row through the single inserts. linhaRejeitada names the row while its inserts run,
// for the run's failure line.
void gravarLinha(TKovraTransaction& log, const TLinhaLote& linha, std::string& linhaRejeitada)
{
    const TCabecalho& c = linha.cabecalho;
    const std::string naLinha = " (linha " + std::to_string(linha.numero) + " do lote: ";
    if (linha.insereCabecalho) {
        linhaRejeitada = naLinha + "KOVRA_LOG " + std::to_string(c.id) + ")";
        TDatasetUtil::executeSQL(&log, SqlInsereLog,
                                 TParametroBuild::construirBooleanString()
                                     ->add("ID", c.id)
                                     .add("TABELA", c.tabela)
                                     .add("ID_USUARIO", c.idUsuario)
                                     .add("USUARIO", c.usuario)
                                     .addDateTime("DATA", c.data)
                                     .add("TIPOEVENTO", c.tipoEvento)
                                     .add("CODEMPRESA", c.codEmpresa)
                                     .add("OBSERVACAO", c.observacao)
                                     .add("CHAVE", c.chave)
                                     .build());
    }
    if (linha.idCampo > 0) {
        linhaRejeitada = naLinha + "KOVRA_LOG_CAMPOS " + std::to_string(linha.idCampo) + " de KOVRA_LOG " +
                         std::to_string(c.id) + ")";
        TDatasetUtil::executeSQL(&log, SqlInsereCampo,
                                 TParametroBuild::construirBooleanString()
                                     ->add("ID", linha.idCampo)
                                     .add("ID_KOVRA_LOG", c.id)
                                     .add("CAMPO", linha.campo)
                                     .add("CHAVE", linha.chave)
                                     .add("OLDVALUE", linha.oldValue)
                                     .add("NEWVALUE", linha.newValue)
                                     .add("TIPOCAMPO", linha.tipoCampo)
                                     .build());
    }
    linhaRejeitada.clear();
}

// Writes a group of batch rows through the block, then calls progresso with each row's number.
void gravarGrupo(TKovraTransaction& log, const std::string& bloco, size_t porBloco,
                 const std::vector<TLinhaLote>& grupo, const std::function<void(int)>& progresso,
                 std::string& linhaRejeitada)
{
    auto entradas = TParametroBuild::construirBooleanString();
    for (size_t i = 0; i < porBloco; ++i)
        adicionarEntradas(*entradas, i < grupo.size() ? &grupo[i] : nullptr);
    try {
        TDatasetUtil::executeSQL(&log, bloco, entradas->build());
    } catch (const platform::EFIBConnectionLost&) {
        // No row is at fault, and nothing more can be written on this connection.
        throw;
    } catch (const std::exception&) {
        // The block is undone as a whole. The rows again one at a time meet the one the log
        // database rejects, fail with the database's own message for it, and write the progress
        // lines just as far as that row.
        for (const TLinhaLote& linha : grupo) {
            progresso(linha.numero);
            gravarLinha(log, linha, linhaRejeitada);
        }
        return;
    }
    for (const TLinhaLote& linha : grupo)
        progresso(linha.numero);
}

// The positions of a batch's rows in the order they are copied: by header ID, then by field-row ID
// (NULL first, as the database orders it), so that the rows of one header are adjacent and its
// field rows follow their IDs whatever plan the server chose.
std::vector<platform::TBookmark> ordemDoLote(TKovraDataSet& lote)
{
    struct TChave {
        int32_t id;
        bool comCampo;
        int32_t idCampo;
        platform::TBookmark posicao;
    };
    platform::TField* id = lote.FieldByName("ID");
    platform::TField* idCampos = lote.FieldByName("ID_CAMPOS");
    std::vector<TChave> chaves;
    chaves.reserve(size_t(lote.RecordCount()));
    for (lote.First(); !lote.Eof(); lote.Next())
        chaves.push_back({id->AsInteger(), !idCampos->IsNull(), idCampos->AsInteger(), lote.GetBookmark()});
    std::stable_sort(chaves.begin(), chaves.end(), [](const TChave& a, const TChave& b) {
        return std::tie(a.id, a.comCampo, a.idCampo) < std::tie(b.id, b.comCampo, b.idCampo);
    });
    std::vector<platform::TBookmark> ordem;
    ordem.reserve(chaves.size());
    for (const TChave& c : chaves)
        ordem.push_back(c.posicao);
    return ordem;
}

// What a batch puts in the log database: each header once, and each field row whose ID is above
// 0 (the rows of one header are adjacent). Read from the fetched batch, after its copy.
struct TCopiados {
    std::uint64_t cabecalhos = 0;
    std::uint64_t campos = 0;
};

TCopiados contarCopiados(TKovraDataSet& lote, const std::vector<platform::TBookmark>& ordem)
{
    TCopiados copiados;
    platform::TField* id = lote.FieldByName("ID");
    platform::TField* idCampos = lote.FieldByName("ID_CAMPOS");
    int32_t ultimoId = 0;
    bool primeiro = true;
    for (platform::TBookmark posicao : ordem) {
        lote.GotoBookmark(posicao);
        if (primeiro || id->AsInteger() != ultimoId)
            ++copiados.cabecalhos;
        primeiro = false;
        ultimoId = id->AsInteger();
        if (idCampos->AsInteger() > 0)
            ++copiados.campos;
    }
    return copiados;
}

} // namespace

// Both connections of one attempt, handed from the thread that opened them to the worker.
struct TProcessaLogTransfer::TConexoes {
    std::unique_ptr<TKovraDataBase> database;
    std::unique_ptr<TKovraTransaction> transacao;
    std::unique_ptr<TKovraDataBase> databaseLog;
    std::unique_ptr<TKovraTransaction> transacaoLog;
    // The log database's KOVRA_LOG.ID has no primary or unique key.
    bool semChave = false;

    ~TConexoes()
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
};

// One connection attempt, shared by the worker and the thread that makes it: whichever lets go
// last frees it, so an abandoned attempt closes its own connections when it ends.
struct TProcessaLogTransfer::TTentativa {
    platform::TMutex lock;
    std::condition_variable_any terminou;
    bool pronta GUARDED_BY(lock) = false;
    std::unique_ptr<TConexoes> conexoes GUARDED_BY(lock);
    std::string erro GUARDED_BY(lock);
};

namespace {

std::atomic<int> GTentativasEmCurso{0};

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

bool conexaoPerdida(const std::exception_ptr& erro)
{
    try {
        std::rethrow_exception(erro);
    } catch (const platform::EFIBConnectionLost&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

TProcessaLogTransfer::TProcessaLogTransfer(std::shared_ptr<IKovraLogTransferConfig> aConfiguracao,
                                           std::shared_ptr<IKovraBanco> aBanco, std::shared_ptr<ILog> aLog)
    : TProcesso(aBanco->getDescricao()), FConfiguracao(std::move(aConfiguracao)), FBanco(std::move(aBanco)),
      FLog(std::move(aLog))
{
}

TProcessaLogTransfer::~TProcessaLogTransfer()
{
    TerminateAndWait();
    liberar();
}

int TProcessaLogTransfer::tentativasEmCurso() noexcept
{
    return GTentativasEmCurso.load();
}

std::unique_ptr<TProcessaLogTransfer::TConexoes> TProcessaLogTransfer::abrirConexoes(const IKovraBanco& banco)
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

bool TProcessaLogTransfer::temChaveEmId(TKovraTransaction& transacaoLog)
{
    transacaoLog.StartTransaction();
    auto resultado = TDatasetUtil::openSQL(&transacaoLog, SqlChaveEmId, TParametros{});
    bool tem = resultado->Fields(0)->AsInteger() > 0;
    resultado.reset();
    transacaoLog.Commit();
    return tem;
}

void TProcessaLogTransfer::conectar()
{
    liberar();
    assumir(abrirConexoes(*FBanco));
}

// Opens both connections on a thread of its own and waits for it, or for a termination request,
// which abandons the attempt.
std::unique_ptr<TProcessaLogTransfer::TConexoes> TProcessaLogTransfer::tentarConectar(std::string& erro)
{
    auto tentativa = std::make_shared<TTentativa>();
    ++GTentativasEmCurso;
    try {
        std::thread([tentativa, banco = FBanco]() mutable {
            std::unique_ptr<TConexoes> conexoes;
            std::string falha;
            try {
                conexoes = abrirConexoes(*banco);
            } catch (const std::exception& e) {
                falha = e.what();
            } catch (...) {
                falha = "Erro desconhecido";
            }
            {
                platform::TMutexLock lock(tentativa->lock);
                tentativa->conexoes = std::move(conexoes);
                tentativa->erro = std::move(falha);
                tentativa->pronta = true;
            }
            tentativa->terminou.notify_all();
            // When the worker has abandoned the attempt, this is the last reference: the
            // connections close here, before the attempt counts as over.
            tentativa.reset();
            --GTentativasEmCurso;
        }).detach();
    } catch (...) {
        --GTentativasEmCurso;
        throw;
    }

    platform::TMutexLock lock(tentativa->lock);
    while (!tentativa->pronta) {
        if (Terminated())
            return nullptr;
        tentativa->terminou.wait_for(lock, IntervaloEspera);
    }
    erro = tentativa->erro;
    return std::move(tentativa->conexoes);
}

void TProcessaLogTransfer::assumir(std::unique_ptr<TConexoes> conexoes)
{
    Fdatabase = std::move(conexoes->database);
    Ftransacao = std::move(conexoes->transacao);
    FdatabaseLog = std::move(conexoes->databaseLog);
    FtransacaoLog = std::move(conexoes->transacaoLog);

    FeventAlert = std::make_unique<platform::TSIBfibEventAlerter>();
    FeventAlert->Events().Clear();
    FeventAlert->Events().Add(NomeEvento);
    FeventAlert->OnEventAlert = [this](platform::TObject* sender, const std::string& name, int count) {
        tratarEvento(sender, name, count);
    };
    FeventAlert->OnError = [this](platform::TObject*, const std::string& message) noexcept {
        try {
            {
                platform::TMutexLock lock(FSinalLock);
                FOuvinteParou = true;
                FErroOuvinte = message;
            }
            FSinal.notify_all();
        } catch (...) {
            // Nothing may cross into the listener's thread; the worker's poll still runs.
        }
    };
    FeventAlert->SetAutoRegister(false);
    FeventAlert->SetVCLSynchronize(false);
    FeventAlert->SetDatabase(Fdatabase.get());

    {
        platform::TMutexLock lock(FSinalLock);
        FEventoPendente = false;
        FOuvinteParou = false;
        FErroOuvinte.clear();
    }

    if (conexoes->semChave && !FChaveAvisada) {
        FChaveAvisada = true;
        logErro("A tabela KOVRA_LOG do banco de log " + FBanco->getLog()->getUrl() +
                " não tem chave primária nem única em ID: as cópias não ficam protegidas contra duplicação");
    }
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
    auto espera = PrimeiraEspera;
    // Whether this streak of failures has written its line: one line per streak, and one
    // "Conexão restabelecida" when it ends.
    bool falhaEscrita = false;
    while (!Terminated()) {
        std::string erro;
        auto conexoes = tentarConectar(erro);
        if (Terminated())
            break;
        if (!conexoes) {
            atualizar([&](TSituacaoProcesso& s) {
                s.estado = TEstadoProcesso::Reconectando;
                ++s.falhasConsecutivas;
                s.ultimoErro = erro;
                return true;
            });
            if (!falhaEscrita)
                FLog->error("Falha ao ativar processo no banco " + FBanco->getDescricao() + ": " + erro);
            falhaEscrita = true;
            aguardar(std::chrono::steady_clock::now() + espera);
            espera = std::min(espera * 2, MaiorEspera);
            continue;
        }

        assumir(std::move(conexoes));
        if (falhaEscrita)
            logInfo("Conexão restabelecida");
        falhaEscrita = false;
        espera = PrimeiraEspera;

        servir();
        liberar();
        if (Terminated())
            break;
        // servir returns early only when the connection was lost, after writing its line.
        falhaEscrita = true;
        mudarEstado(TEstadoProcesso::Reconectando);
    }
    liberar();
}

// Connected: the listener armed, a transfer at once, then one on every notification and on every
// poll that finds rows, until termination or a lost connection.
void TProcessaLogTransfer::servir()
{
    armarOuvinte();
    if (executar() == TResultado::ConexaoPerdida)
        return;

    auto proximaVerificacao = [this] {
        // After failed runs the poll backs off, so a row the log database keeps rejecting is not
        // reported every period; a notification still runs a transfer at once.
        auto intervalo = FIntervaloVerificacao;
        for (uint32_t i = situacao().falhasConsecutivas; i > 0 && intervalo < MaiorIntervaloVerificacao; --i)
            intervalo *= 2;
        return std::chrono::steady_clock::now() + std::min(intervalo, MaiorIntervaloVerificacao);
    };
    auto verificacao = proximaVerificacao();
    while (!Terminated()) {
        bool evento = false;
        bool verificar = false;
        {
            platform::TMutexLock lock(FSinalLock);
            // While paused nothing starts: events and a poll that comes due are kept for later.
            // Only a notification, the poll, a pause's end or a stop wakes the thread.
            auto acordar = [&]() REQUIRES(FSinalLock) {
                return Terminated() || FOuvinteParou || (!FPausado && (FEventoPendente || FVerificarJa));
            };
            if (FPausado)
                FSinal.wait(lock, acordar);
            else
                FSinal.wait_until(lock, verificacao, acordar);
            ++FDespertares;
            if (FOuvinteParou) {
                std::string erro = FErroOuvinte;
                lock.unlock();
                registrarPerda("Falha ao aguardar o evento " + std::string(NomeEvento) +
                               "; as transferências deste banco param: " + erro);
                return;
            }
            if (FPausado)
                continue;
            evento = FEventoPendente;
            verificar = FVerificarJa || std::chrono::steady_clock::now() >= verificacao;
            FEventoPendente = false;
            FVerificarJa = false;
        }
        if (Terminated())
            return;
        TResultado resultado = TResultado::Sucesso;
        if (evento)
            resultado = executar();
        else if (verificar)
            resultado = verificarPendentes();
        else
            continue;
        if (resultado == TResultado::ConexaoPerdida)
            return;
        verificacao = proximaVerificacao();
    }
}

void TProcessaLogTransfer::armarOuvinte()
{
    if (FSemOuvinte)
        return;
    try {
        FeventAlert->RegisterEvents();
    } catch (const std::exception& e) {
        // Without the listener the poll still finds the rows, more slowly; a lost connection is
        // found by the first run.
        logErro("Falha ao aguardar o evento " + std::string(NomeEvento) + ": " + e.what());
    }
}

// One run of processar on the worker's thread, with the record kept current and the outcome
// classified: a lost connection sends the worker back to connecting.
TProcessaLogTransfer::TResultado TProcessaLogTransfer::executar()
{
    if (!aguardarContinuar())
        return TResultado::Interrompido;
    mudarEstado(TEstadoProcesso::Transferindo);
    FFalhaDaExecucao = nullptr;
    try {
        processar();
    } catch (const std::exception& e) {
        // The run's own error path failed too (a rollback on a connection that is gone): the
        // run's failure line is written here instead.
        FFalhaDaExecucao = std::current_exception();
        logErro("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
    }

    if (FFalhaDaExecucao && conexaoPerdida(FFalhaDaExecucao)) {
        atualizar([&](TSituacaoProcesso& s) {
            ++s.falhasConsecutivas;
            s.ultimoErro = descrever(FFalhaDaExecucao);
            return false;
        });
        return TResultado::ConexaoPerdida;
    }

    std::optional<Pendentes> pendentes;
    try {
        pendentes = lerPendentes();
    } catch (...) {
        // Only a figure for the record; the next run or poll meets the fault, if any.
    }
    const bool falhou = FFalhaDaExecucao != nullptr;
    atualizar([&](TSituacaoProcesso& s) {
        s.estado = falhou ? TEstadoProcesso::Falhou : TEstadoProcesso::Ocioso;
        if (falhou) {
            ++s.falhasConsecutivas;
            s.ultimoErro = descrever(FFalhaDaExecucao);
        } else {
            s.ultimoSucesso = std::chrono::system_clock::now();
            s.falhasConsecutivas = 0;
            s.ultimoErro.clear();
        }
        if (pendentes) {
            s.pendentes = pendentes->quantidade;
            s.pendentesEstimado = pendentes->estimado;
        }
        return true;
    });
    return falhou ? TResultado::Falhou : TResultado::Sucesso;
}

// The safety poll: one cheap query; a transfer only when the source holds rows.
TProcessaLogTransfer::TResultado TProcessaLogTransfer::verificarPendentes()
{
    Pendentes pendentes;
    try {
        pendentes = lerPendentes();
    } catch (const platform::EFIBConnectionLost& e) {
        registrarPerda("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
        return TResultado::ConexaoPerdida;
    } catch (const std::exception&) {
        // Whatever keeps the query from running keeps the transfer from running too: let the run
        // meet it and report it in its own words.
        return executar();
    }
    if (pendentes.quantidade == 0) {
        atualizar([&](TSituacaoProcesso& s) {
            bool mudou = s.pendentes != 0;
            s.pendentes = 0;
            s.pendentesEstimado = false;
            return mudou;
        });
        return TResultado::Sucesso;
    }
    return executar();
}

// Headers waiting at the source, from the lowest and highest ID: exact when there are none, an
// upper estimate otherwise (IDs may have gaps, and headers already copied wait there for the next
// purge). Two index-backed aggregates, not a count, so that it costs the same on a large backlog.
TProcessaLogTransfer::Pendentes TProcessaLogTransfer::lerPendentes()
{
    try {
        reiniciar(*Ftransacao);
        auto resultado = TDatasetUtil::openSQL(Ftransacao.get(), SqlPendentes, TParametros{});
        Pendentes pendentes;
        if (!resultado->Fields(0)->IsNull()) {
            pendentes.quantidade =
                std::int64_t(resultado->Fields(1)->AsInteger()) - resultado->Fields(0)->AsInteger() + 1;
            pendentes.estimado = true;
        }
        resultado.reset();
        Ftransacao->Commit();
        return pendentes;
    } catch (...) {
        try {
            rollbackSeAtiva(*Ftransacao);
        } catch (...) {
        }
        throw;
    }
}

// While paused, waits for continue; false when termination was requested meanwhile.
bool TProcessaLogTransfer::aguardarContinuar()
{
    platform::TMutexLock lock(FSinalLock);
    FSinal.wait(lock, [this]() REQUIRES(FSinalLock) { return !FPausado || Terminated(); });
    return !FPausado;
}

// Sleeps until ate or a termination request; true when the time ran out.
bool TProcessaLogTransfer::aguardar(std::chrono::steady_clock::time_point ate)
{
    platform::TMutexLock lock(FSinalLock);
    return !FSinal.wait_until(lock, ate, [this] { return Terminated(); });
}

void TProcessaLogTransfer::TerminatedSet() noexcept
{
    // Taken and let go so that a waiter that has just found the flag clear is already waiting
    // when the notification comes.
    {
        platform::TMutexLock lock(FSinalLock);
    }
    FSinal.notify_all();
}

void TProcessaLogTransfer::registrarPerda(const std::string& linha)
{
    logErro(linha);
    atualizar([&](TSituacaoProcesso& s) {
        s.ultimoErro = linha;
        return false;
    });
}

// Which of the two connections an error came through, as the activation's errors say it; empty
// for an error that concerns neither (a fault of the log, a value the layer cannot convert
// before it reaches a connection).
std::string TProcessaLogTransfer::bancoDoErro(const std::exception& erro) const
{
    const auto* fib = dynamic_cast<const platform::EFIBError*>(&erro);
    if (!fib || !fib->Database())
        return {};
    if (Fdatabase && fib->Database() == Fdatabase.get())
        return " (banco de origem " + FBanco->getUrl() + ")";
    if (FdatabaseLog && fib->Database() == FdatabaseLog.get())
        return " (banco de log " + FBanco->getLog()->getUrl() + ")";
    return {};
}

std::string TProcessaLogTransfer::descrever(const std::exception_ptr& erro) const
{
    try {
        std::rethrow_exception(erro);
    } catch (const std::exception& e) {
        return e.what() + bancoDoErro(e);
    } catch (...) {
        return "Erro desconhecido";
    }
}

void TProcessaLogTransfer::mudarEstado(TEstadoProcesso estado)
{
    atualizar([&](TSituacaoProcesso& s) {
        if (s.estado == estado)
            return false;
        s.estado = estado;
        return true;
    });
}

void TProcessaLogTransfer::tratarEvento(platform::TObject*, const std::string&, int)
{
    {
        platform::TMutexLock lock(FSinalLock);
        FEventoPendente = true;
        ++FNotificacoes;
    }
    FSinal.notify_all();
}

void TProcessaLogTransfer::pausar(bool aPausado)
{
    {
        platform::TMutexLock lock(FSinalLock);
        // On continue, whatever a poll would have found while paused runs at once.
        if (FPausado && !aPausado)
            FVerificarJa = true;
        FPausado = aPausado;
    }
    FSinal.notify_all();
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
    if (!Fdatabase)
        conectar();
    logInfo("Processando");
    reiniciar(*FtransacaoLog);
    reiniciar(*Ftransacao);

    std::unique_ptr<TKovraDataSet> lote;
    bool conflitosInformados = false;
    std::string linhaRejeitada;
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
            lote = TDatasetUtil::openSQL(Ftransacao.get(), SqlLote,
                                         TParametros{{"BUFFER", Variant(int32_t(FConfiguracao->getCiclo()))},
                                                     {"IDMAX", Variant(int32_t(maximoOrigem))}});
            lote->Last();
            lote->First();
            const std::vector<platform::TBookmark> ordem = ordemDoLote(*lote);
            copiarLote(*lote, ordem, linhaRejeitada);
            const TCopiados copiados = contarCopiados(*lote, ordem);
            commitRetaining(*Ftransacao);
            commitRetaining(*FtransacaoLog);
            atualizar([&](TSituacaoProcesso& s) {
                s.cabecalhosCopiados += copiados.cabecalhos;
                s.camposCopiados += copiados.campos;
                return false;
            });

            if (lote->RecordCount() == 0 || Terminated())
                break;
            lote.reset();
        }
        lote.reset();
        commitSeAtiva(*Ftransacao);
        commitSeAtiva(*FtransacaoLog);
        logInfo("Processado com sucesso");
    } catch (const std::exception& e) {
        FFalhaDaExecucao = std::current_exception();
        lote.reset();
        rollbackSeAtiva(*Ftransacao);
        rollbackSeAtiva(*FtransacaoLog);
        // The database first, then the row of the batch within it.
        logErro("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e) +
                linhaRejeitada);
    }
}

int TProcessaLogTransfer::lerMaximo(TKovraTransaction& transacao)
{
    auto resultado = TDatasetUtil::openSQL(&transacao, SqlMaximo, TParametros{});
    return resultado->Fields(0)->AsInteger();
}

// Inserts each header once, at its first row, and each field row whose ID is above 0, a group
// of rows per statement; each row's progress line is written once its group is in. NULL
// integers and texts arrive as 0 and empty texts; a NULL DATA reads as 0, which the parameter
// rule sends as NULL again.
void TProcessaLogTransfer::copiarLote(TKovraDataSet& lote, const std::vector<platform::TBookmark>& ordem,
                                      std::string& linhaRejeitada)
{
    platform::TField* idCampos = lote.FieldByName("ID_CAMPOS");
    platform::TField* nomeCampo = lote.FieldByName("CAMPO");
    platform::TField* chave = lote.FieldByName("CHAVE");
    platform::TField* oldValue = lote.FieldByName("OLDVALUE");
    platform::TField* newValue = lote.FieldByName("NEWVALUE");
    platform::TField* tipoCampo = lote.FieldByName("TIPOCAMPO");

    const int total = lote.RecordCount();
    if (total == 0)
        return;
    const size_t porBloco = linhasPorBloco(*FtransacaoLog);
    const std::string deTotal = " / " + std::to_string(total) + " ";
    auto progresso = [this, &deTotal](int numero) { logInfo(" " + std::to_string(numero) + deTotal); };
    const std::string bloco = blocoDeInsercao(porBloco);
    std::vector<TLinhaLote> grupo;
    grupo.reserve(porBloco);
    int32_t ultimoId = 0;
    int numero = 0;
    for (platform::TBookmark posicao : ordem) {
        lote.GotoBookmark(posicao);
        iniciarSeInativa(*FtransacaoLog);
        iniciarSeInativa(*Ftransacao);
        TLinhaLote& linha = grupo.emplace_back();
        linha.numero = ++numero;
        linha.cabecalho = lerCabecalho(lote);
        linha.insereCabecalho = linha.cabecalho.id != ultimoId;
        ultimoId = linha.cabecalho.id;
        linha.idCampo = idCampos->AsInteger();
        linha.campo = nomeCampo->AsString();
        linha.chave = chave->AsString();
        linha.oldValue = oldValue->AsString();
        linha.newValue = newValue->AsString();
        linha.tipoCampo = tipoCampo->AsString();
        if (grupo.size() == porBloco) {
            gravarGrupo(*FtransacaoLog, bloco, porBloco, grupo, progresso, linhaRejeitada);
            grupo.clear();
        }
    }
    if (!grupo.empty())
        gravarGrupo(*FtransacaoLog, bloco, porBloco, grupo, progresso, linhaRejeitada);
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
