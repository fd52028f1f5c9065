/*
 * Walks the source's headers in ascending ID order, a page at a time, asks the log database for
 * the same IDs and compares the rows in memory. IDs whose rows match are split into ranges and a
 * list to be deleted at the source; a row that differs becomes a conflict, and one that is absent
 * is left alone. Each page but the last is deleted before the next is read. The last page's
 * deletes are returned, and must be made through apagar in the same source transaction.
 */
#include "TPurga.h"

#include "platform/firebird/TFIBCursor.h"
#include "platform/firebird/TFIBTypedStatement.h"
#include "transfer/TColunasAuditoria.h"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>

namespace kovra {

namespace {

// The text depends on the size alone, never on the IDs: 3 gives ?, ?, ?.
std::string listaDeIds(size_t tamanho)
{
    std::string lista;
    for (size_t i = 0; i < tamanho; ++i)
        lista += i ? ", ?" : "?";
    return lista;
}

// Must stay above the statements built from it: constants of one source file are initialised in
// the order they are written.
const std::string ColunasCabecalho = TColunasAuditoria::selecionadas("KOVRA_LOG", TColunasAuditoria::Cabecalho);

// The next page of source headers from ID DESDE up to the log database's highest ID: those the
// log database may already hold.
const std::string SqlCandidatos = "SELECT FIRST " + std::to_string(TPurga::TamanhoLista) + ColunasCabecalho + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :CURRENTID
ORDER BY
  KOVRA_LOG.ID)";

// The headers of a list of IDs that the log database holds, with their columns.
std::string sqlCopiados(size_t tamanho)
{
    return "SELECT" + ColunasCabecalho + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID IN ()" +
           listaDeIds(tamanho) + ")";
}
const std::string SqlCopiados = sqlCopiados(TPurga::TamanhoLista);
const std::string SqlCopiadosCurta = sqlCopiados(TPurga::TamanhoListaCurta);

// The same for a range of IDs.
const std::string SqlCopiadosFaixa = "SELECT" + ColunasCabecalho + R"(
FROM
  KOVRA_LOG
WHERE
  KOVRA_LOG.ID >= :DESDE AND KOVRA_LOG.ID <= :ATE)";

// Deletes at the source headers that the log database holds (their field rows go with them).
std::string sqlPurga(size_t tamanho)
{
    return R"(DELETE FROM KOVRA_LOG
WHERE
  ID IN ()" +
           listaDeIds(tamanho) + ")";
}
const std::string SqlPurga = sqlPurga(TPurga::TamanhoLista);
const std::string SqlPurgaCurta = sqlPurga(TPurga::TamanhoListaCurta);

// The same for a run of consecutive IDs, every one of them a header to delete.
const std::string SqlPurgaFaixa = R"(DELETE FROM KOVRA_LOG
WHERE
  ID >= :DESDE AND ID <= :ATE)";

// The deletes of a purge, each prepared once per connection.
struct TApagadores {
    explicit TApagadores(TKovraTransaction& origem)
        : purga(origem, SqlPurga), purgaCurta(origem, SqlPurgaCurta), purgaFaixa(origem, SqlPurgaFaixa)
    {
    }
    platform::TFIBTypedStatement purga;
    platform::TFIBTypedStatement purgaCurta;
    platform::TFIBTypedStatement purgaFaixa;

    // The list statement that takes ids.
    platform::TFIBTypedStatement& purgaDe(const std::vector<int32_t>& ids)
    {
        return TPurga::tamanhoDaLista(ids.size()) == TPurga::TamanhoLista ? purga : purgaCurta;
    }
};

// The questions of one purge, each prepared once per connection.
struct TComandos {
    TComandos(TKovraTransaction& origem, TKovraTransaction& log)
        : candidatos(origem, SqlCandidatos), copiados(log, SqlCopiados), copiadosCurta(log, SqlCopiadosCurta),
          copiadosFaixa(log, SqlCopiadosFaixa), apagadores(origem)
    {
    }
    platform::TFIBCursor candidatos;
    platform::TFIBCursor copiados;
    platform::TFIBCursor copiadosCurta;
    platform::TFIBCursor copiadosFaixa;
    TApagadores apagadores;

    // The list statement that takes ids.
    platform::TFIBCursor& copiadosDe(const std::vector<int32_t>& ids)
    {
        return TPurga::tamanhoDaLista(ids.size()) == TPurga::TamanhoLista ? copiados : copiadosCurta;
    }
};

// Fills every input of the statement that purgaDe or copiadosDe picks for the same ids, since both
// sizes come from tamanhoDaLista. IDs 7, 9 and 12 go to inputs 0 to 2, and inputs 3 to 15 repeat
// 12.
void definirLista(platform::TFIBInputMessage& entradas, const std::vector<int32_t>& ids)
{
    const std::vector<int32_t> lista = TPurga::idsDaListaAjustada(ids);
    for (size_t i = 0; i < lista.size(); ++i)
        entradas.SetInteger(unsigned(i), lista[i]);
}

// Values go by position, so each range statement must name its lower bound first and its upper
// bound second.
void definirFaixa(platform::TFIBInputMessage& entradas, int32_t desde, int32_t ate)
{
    entradas.SetInteger(0, desde);
    entradas.SetInteger(1, ate);
}

// Every row of an opened cursor whose first columns are the header's, into cabecalhos.
void lerTodos(platform::TFIBCursor& cursor, std::vector<TCabecalho>& cabecalhos)
{
    // Elements left from the previous page are filled again rather than rebuilt; the resize at the
    // end drops those this page did not reach.
    size_t usados = 0;
    while (cursor.Next()) {
        if (usados == cabecalhos.size())
            cabecalhos.emplace_back();
        lerCabecalho(cursor, cabecalhos[usados++]);
    }
    cabecalhos.resize(usados);
}

void apagarPartes(TApagadores& apagadores, const TPurga::TApagar& partes)
{
    for (const TPurga::TFaixa& faixa : partes.faixas) {
        definirFaixa(apagadores.purgaFaixa.Inputs(), faixa.desde, faixa.ate);
        apagadores.purgaFaixa.Execute();
    }
    // An empty list has no last ID to repeat in the unused inputs, so its statement is not run.
    if (!partes.avulsos.empty()) {
        platform::TFIBTypedStatement& purga = apagadores.purgaDe(partes.avulsos);
        definirLista(purga.Inputs(), partes.avulsos);
        purga.Execute();
    }
}

// Of one page of candidates, the IDs the log database holds as the same row.
std::vector<int32_t> copiadosDaPagina(TComandos& comandos, const std::vector<TCabecalho>& candidatos,
                                      std::vector<TCabecalho>& noLog, TConflitos& conflitos)
{
    std::vector<int32_t> ids;
    ids.reserve(candidatos.size());
    for (const auto& c : candidatos)
        ids.push_back(c.id);
    // Rows in the range's gaps that the log database keeps from earlier purges match no candidate.
    platform::TFIBCursor& pergunta = TPurga::densa(ids) ? comandos.copiadosFaixa : comandos.copiadosDe(ids);
    // The same test that chose the statement must choose its inputs: two bounds for a range, a
    // filled list otherwise.
    if (TPurga::densa(ids))
        definirFaixa(pergunta.Inputs(), ids.front(), ids.back());
    else
        definirLista(pergunta.Inputs(), ids);
    pergunta.Open();
    lerTodos(pergunta, noLog);
    return TPurga::copiados(candidatos, noLog, conflitos);
}

} // namespace

TConflitos TPurga::purgarCopiados(TKovraTransaction& origem, TKovraTransaction& log, int32_t maximoLog)
{
    TAdiada purga = purgarAdiando(origem, log, maximoLog);
    apagar(origem, purga.apagar);
    return purga.conflitos;
}

TPurga::TAdiada TPurga::purgarAdiando(TKovraTransaction& origem, TKovraTransaction& log, int32_t maximoLog)
{
    TAdiada purga;
    TComandos comandos(origem, log);
    std::vector<TCabecalho> candidatos;
    std::vector<TCabecalho> noLog;
    // The lowest value rather than 0, so that headers with negative IDs are read too.
    int32_t desde = std::numeric_limits<int32_t>::min();
    for (;;) {
        definirFaixa(comandos.candidatos.Inputs(), desde, maximoLog);
        comandos.candidatos.Open();
        lerTodos(comandos.candidatos, candidatos);
        // A short page, even an empty one, has nothing after it, and the size is tested first so
        // that back() is never called on an empty page. A full page that reaches maximoLog also
        // ends the walk, which spares an empty read and keeps the + 1 below from overflowing.
        const bool ultima = candidatos.size() < TamanhoLista || candidatos.back().id >= maximoLog;
        if (!candidatos.empty()) {
            const std::vector<int32_t> ids = copiadosDaPagina(comandos, candidatos, noLog, purga.conflitos);
            // One candidate that stays, absent or in conflict, on whichever page, makes the purge
            // incomplete for good.
            purga.completa = purga.completa && ids.size() == candidatos.size();
            if (ultima) {
                purga.apagar = dividir(ids);
                return purga;
            }
            apagarPartes(comandos.apagadores, dividir(ids));
        }
        if (ultima)
            return purga;
        // Moves past the headers that stay as well: with the old bound, a full page of them would
        // be read again without end.
        desde = candidatos.back().id + 1;
    }
}

void TPurga::apagar(TKovraTransaction& origem, const TApagar& partes)
{
    if (partes.vazio())
        return;
    // The walk's own statements ended with purgarAdiando, so the deferred deletes need a set of
    // their own.
    TApagadores apagadores(origem);
    apagarPartes(apagadores, partes);
}

// With IDs 1 to 20, 30 and 31, the first run has 20 IDs and becomes the range 1 to 20, while 30
// and 31 go to the list.
TPurga::TApagar TPurga::dividir(const std::vector<int32_t>& ids)
{
    TApagar partes;
    for (size_t inicio = 0; inicio < ids.size();) {
        size_t fim = inicio + 1;
        // Compared in 64 bits, because adding 1 to the highest 32-bit ID would overflow.
        while (fim < ids.size() && int64_t(ids[fim]) == int64_t(ids[fim - 1]) + 1)
            ++fim;
        if (fim - inicio >= MenorFaixa)
            partes.faixas.push_back({ids[inicio], ids[fim - 1]});
        else
            partes.avulsos.insert(partes.avulsos.end(), ids.begin() + std::ptrdiff_t(inicio),
                                  ids.begin() + std::ptrdiff_t(fim));
        inicio = fim;
    }
    return partes;
}

bool TPurga::densa(const std::vector<int32_t>& ids)
{
    // The distance between the ends decides, not how many IDs there are: 1 to 2000 differs by 1999
    // and goes by range, 1 to 2001 by list. It is taken in 64 bits, as a negative and a positive
    // ID may lie further apart than 32 bits hold.
    return int64_t(ids.back()) - ids.front() < int64_t(2 * TamanhoLista);
}

std::vector<int32_t> TPurga::idsDaLista(const std::vector<int32_t>& ids)
{
    std::vector<int32_t> lista(TamanhoLista);
    // Past the end of ids the index stays on the last one, so ids must not be empty. The repeats
    // change nothing, since IN matches a row once however often its ID is listed.
    for (size_t i = 0; i < TamanhoLista; ++i)
        lista[i] = ids[std::min(i, ids.size() - 1)];
    return lista;
}

size_t TPurga::tamanhoDaLista(size_t ids)
{
    // 16 IDs take the short list, 17 the full one.
    return ids <= TamanhoListaCurta ? TamanhoListaCurta : TamanhoLista;
}

std::vector<int32_t> TPurga::idsDaListaAjustada(const std::vector<int32_t>& ids)
{
    // The cut loses no ID: the list shrinks to 16 only when ids has at most 16, and what follows
    // them is repeats.
    std::vector<int32_t> lista = idsDaLista(ids);
    lista.resize(tamanhoDaLista(ids.size()));
    return lista;
}

std::vector<int32_t> TPurga::copiados(const std::vector<TCabecalho>& candidatos, const std::vector<TCabecalho>& noLog,
                                      TConflitos& conflitos)
{
    // Holds pointers into noLog, which must not change while the map is in use. Several rows may
    // share an ID, and one equal row among them is enough.
    std::unordered_multimap<int32_t, const TCabecalho*> porId;
    for (const auto& c : noLog)
        porId.emplace(c.id, &c);

    // Filled in the candidates' order, which is ascending, as dividir needs to find its runs.
    std::vector<int32_t> ids;
    for (const auto& candidato : candidatos) {
        auto [de, ate] = porId.equal_range(candidato.id);
        // Neither deleted nor a conflict; its lack in ids is what tells purgarAdiando that a
        // header stays.
        if (de == ate)
            continue;
        std::vector<std::string> primeiraDiferenca;
        bool mesmaLinha = false;
        for (auto it = de; it != ate && !mesmaLinha; ++it) {
            auto colunas = diferencas(candidato, *it->second);
            mesmaLinha = colunas.empty();
            // When no row is equal, the conflict reports the columns of the first row compared,
            // not a mix of several.
            if (primeiraDiferenca.empty())
                primeiraDiferenca = std::move(colunas);
        }
        if (mesmaLinha)
            ids.push_back(candidato.id);
        else
            conflitos.add(candidato.id, std::move(primeiraDiferenca));
    }
    return ids;
}

} // namespace kovra
