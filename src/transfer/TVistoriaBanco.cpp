/*
 * Answers questions about a Firebird database from its system and monitoring tables. The queries
 * go through consultar, which opens a short read-only transaction, hands the result to a callback
 * and ends the transaction before returning; contar narrows that to a single integer. Callbacks
 * copy what they need into locals of the caller, because the dataset is gone once consultar
 * returns. The identity functions bypass this path and work from what the connection reports.
 * Nothing is kept between calls, so an answer describes the database only at the moment it was
 * asked.
 */
#include "TVistoriaBanco.h"

#include "database/datasetUtil.h"
#include "transfer/rollbackSeAtiva.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>

namespace kovra {

namespace {

// modo reads these columns by position, so their order must match Fields(0) and Fields(1) there.
const std::string SqlModo = R"(SELECT
  MON$SHUTDOWN_MODE,
  MON$READ_ONLY
FROM
  MON$DATABASE)";

// The sources of the active triggers that someone wrote on both audit tables (not those the
// server makes for a foreign key, which have none), then those of the procedures they call (one
// level down: the usual shape of a trigger that hands its work to a procedure).
const std::string CondicaoGatilho = R"(T.RDB$RELATION_NAME IN ('KOVRA_LOG', 'KOVRA_LOG_CAMPOS')
  AND COALESCE(T.RDB$TRIGGER_INACTIVE, 0) = 0
  AND COALESCE(T.RDB$SYSTEM_FLAG, 0) = 0
  AND NOT EXISTS (SELECT 1 FROM RDB$CHECK_CONSTRAINTS C WHERE C.RDB$TRIGGER_NAME = T.RDB$TRIGGER_NAME))";

// Built from CondicaoGatilho at startup, so it must stay defined below it: objects in one source
// file are initialised in the order they are written. The condition also expects the alias T.
const std::string SqlGatilhos = R"(SELECT
  T.RDB$TRIGGER_SOURCE
FROM
  RDB$TRIGGERS T
WHERE
  )" + CondicaoGatilho;

// Reusing the condition under the same alias T makes this query start from exactly the triggers
// that SqlGatilhos reads. The parenthesis appended at the end closes the IN list.
const std::string SqlProcedimentosDosGatilhos = R"(SELECT
  P.RDB$PROCEDURE_SOURCE
FROM
  RDB$PROCEDURES P
WHERE
  P.RDB$PROCEDURE_NAME IN (
    SELECT D.RDB$DEPENDED_ON_NAME
    FROM RDB$DEPENDENCIES D
    JOIN RDB$TRIGGERS T ON T.RDB$TRIGGER_NAME = D.RDB$DEPENDENT_NAME
    WHERE D.RDB$DEPENDED_ON_TYPE = 5
      AND )" + CondicaoGatilho + ")";

// One segment, and that segment being ID, together mean ID alone is unique. A unique index on (ID,
// X) has two segments and is rejected, since it would still allow the same ID twice.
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

const std::string SqlTabela = R"(SELECT
  COUNT(*)
FROM
  RDB$RELATIONS R
WHERE
  R.RDB$RELATION_NAME = :TABELA)";

const std::string SqlColunas = R"(SELECT
  TRIM(F.RDB$FIELD_NAME)
FROM
  RDB$RELATION_FIELDS F
WHERE
  F.RDB$RELATION_NAME = :TABELA)";

// A procedure of the same name inside a package does not count, because a call without the
// package's name would not reach it.
const std::string SqlProcedimento = R"(SELECT
  COUNT(*)
FROM
  RDB$PROCEDURES P
WHERE
  P.RDB$PROCEDURE_NAME = :PROCEDIMENTO
  AND P.RDB$PACKAGE_NAME IS NULL)";

const std::string SqlPapel = "SELECT CURRENT_ROLE FROM RDB$DATABASE";

// Runs ler on the rows of one select, in a read-only transaction of its own.
void consultar(TKovraDataBase& banco, const std::string& sql, const TParametros& parametros,
               const std::function<void(TKovraDataSet&)>& ler)
{
    TKovraTransaction transacao;
    transacao.TRParams().Clear();
    // With rec_version the reads take the last committed version of a row instead of failing on
    // one that another transaction is changing, and nowait keeps the check from waiting on a lock.
    for (const char* linha : {"read", "nowait", "rec_version", "read_committed"})
        transacao.TRParams().Add(linha);
    transacao.SetDefaultDatabase(&banco);
    transacao.StartTransaction();
    try {
        auto resultado = TDatasetUtil::openSQL(&transacao, sql, parametros);
        ler(*resultado);
        // The dataset was opened on this transaction, so it is released before the commit.
        resultado.reset();
        transacao.Commit();
    } catch (...) {
        try {
            rollbackSeAtiva(transacao);
        } catch (...) {
            // The query's error is the one to report.
        }
        // The inner handler has finished by now, so this rethrows the query's exception and not
        // one from the rollback.
        throw;
    }
}

int contar(TKovraDataBase& banco, const std::string& sql, const TParametros& parametros = {})
{
    int quantidade = 0;
    // A COUNT(*) without grouping yields exactly one row, even when nothing matches, so the field
    // is read without testing for the end.
    consultar(banco, sql, parametros, [&](TKovraDataSet& r) { quantidade = r.Fields(0)->AsInteger(); });
    return quantidade;
}

std::string maiusculas(std::string texto)
{
    // The cast to unsigned char matters: a byte above 127 may be a negative char, for which
    // toupper is undefined.
    for (char& c : texto)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return texto;
}

// The event's name is case-sensitive, the statement's keyword is not.
bool postaOEvento(const std::string& fonte)
{
    // "post_event 'EVT_INS_KOVRA_LOG'" matches, while the event written as 'evt_ins_kovra_log'
    // does not, since only the keyword is sought in the uppercase copy.
    return maiusculas(fonte).find("POST_EVENT") != std::string::npos &&
           fonte.find("'EVT_INS_KOVRA_LOG'") != std::string::npos;
}

} // namespace

std::string TModoBanco::texto() const
{
    static const char* const Desligamentos[] = {"", "shutdown multi", "shutdown single", "shutdown full"};
    std::string texto;
    // Values from 4 up have no entry in the table and are shown as a number, so 5 gives "shutdown
    // 5".
    if (desligamento > 0)
        texto = desligamento < 4 ? Desligamentos[desligamento] : "shutdown " + std::to_string(desligamento);
    if (somenteLeitura)
        texto += std::string(texto.empty() ? "" : ", ") + "read_only";
    return texto;
}

TIdentidadeBanco TVistoriaBanco::identidade(TKovraDataBase& banco)
{
    return banco.Identity();
}

bool TVistoriaBanco::mesmoBanco(const TIdentidadeBanco& a, const TIdentidadeBanco& b) noexcept
{
    // Compared first because a file id or path means something only within one server. The
    // creation date tells apart two databases that held the same path at different times.
    if (a.Site != b.Site || a.CreationDate != b.CreationDate)
        return false;
    // The server's id of the file sees through hard links too; a server that gives none is
    // left with the name, links already resolved.
    if (!a.FileId.empty() && !b.FileId.empty())
        return a.FileId == b.FileId;
    return a.FileName == b.FileName;
}

std::string TVistoriaBanco::descrever(const TIdentidadeBanco& identidade)
{
    return identidade.FileName + " em " + identidade.Site;
}

TModoBanco TVistoriaBanco::modo(TKovraDataBase& banco)
{
    TModoBanco modo;
    consultar(banco, SqlModo, {}, [&](TKovraDataSet& r) {
        modo.desligamento = r.Fields(0)->AsInteger();
        modo.somenteLeitura = r.Fields(1)->AsInteger() != 0;
    });
    return modo;
}

TGatilhoEvento TVistoriaBanco::gatilhoDoEvento(TKovraDataBase& banco)
{
    // Both flags gather over the two queries, and the second runs only if the first found no
    // posting source. One visible source that posts outweighs hidden ones; a hidden source matters
    // only when nothing posts, and no rows at all gives NaoPosta.
    bool posta = false;
    bool oculto = false;
    auto ler = [&](TKovraDataSet& r) {
        for (r.First(); !r.Eof(); r.Next()) {
            if (r.Fields(0)->IsNull())
                oculto = true;
            else if (postaOEvento(r.Fields(0)->AsString()))
                posta = true;
        }
    };
    consultar(banco, SqlGatilhos, {}, ler);
    if (!posta)
        consultar(banco, SqlProcedimentosDosGatilhos, {}, ler);
    if (posta)
        return TGatilhoEvento::Posta;
    return oculto ? TGatilhoEvento::Desconhecido : TGatilhoEvento::NaoPosta;
}

bool TVistoriaBanco::temChaveEmId(TKovraDataBase& banco)
{
    return contar(banco, SqlChaveEmId) > 0;
}

bool TVistoriaBanco::temTabela(TKovraDataBase& banco, std::string_view tabela)
{
    // The name must be spelled as the server stores it, uppercase unless it was created quoted.
    // Views are listed in RDB$RELATIONS too, so one of that name also counts.
    return contar(banco, SqlTabela, {TParametro("TABELA", Variant(std::string(tabela)))}) > 0;
}

std::vector<std::string> TVistoriaBanco::colunasAusentes(TKovraDataBase& banco, std::string_view tabela,
                                                         std::span<const std::string_view> colunas)
{
    // A table that does not exist yields no rows, so the whole list comes back as missing rather
    // than an error. The comparison is case-sensitive.
    std::set<std::string> existentes;
    consultar(banco, SqlColunas, {TParametro("TABELA", Variant(std::string(tabela)))}, [&](TKovraDataSet& r) {
        for (r.First(); !r.Eof(); r.Next())
            existentes.insert(r.Fields(0)->AsString());
    });
    std::vector<std::string> ausentes;
    for (std::string_view coluna : colunas)
        if (!existentes.count(std::string(coluna)))
            ausentes.emplace_back(coluna);
    return ausentes;
}

bool TVistoriaBanco::temProcedimento(TKovraDataBase& banco, std::string_view procedimento)
{
    return contar(banco, SqlProcedimento, {TParametro("PROCEDIMENTO", Variant(std::string(procedimento)))}) > 0;
}

std::string TVistoriaBanco::papelAtual(TKovraDataBase& banco)
{
    std::string papel;
    consultar(banco, SqlPapel, {}, [&](TKovraDataSet& r) { papel = r.Fields(0)->AsString(); });
    // Trailing blanks are removed so that callers can compare the role with plain text such as
    // "NONE".
    while (!papel.empty() && papel.back() == ' ')
        papel.pop_back();
    return papel;
}

} // namespace kovra
