#include "transfer/TPurga.h"

#include "TransferFixture.h"

#include "transfer/TConexoes.h"

#include <gtest/gtest.h>

#include <climits>

using namespace kovra;
using namespace kovra::test;

namespace {

std::vector<int32_t> intervalo(int32_t desde, int32_t ate)
{
    std::vector<int32_t> ids;
    for (int64_t id = desde; id <= ate; ++id)
        ids.push_back(int32_t(id));
    return ids;
}

std::vector<int32_t> juntos(std::initializer_list<std::vector<int32_t>> partes)
{
    std::vector<int32_t> ids;
    for (const auto& p : partes)
        ids.insert(ids.end(), p.begin(), p.end());
    return ids;
}

TCabecalho cabecalho(int32_t id, std::string tabela = "CLIENTE", double data = 45356.5)
{
    TCabecalho c;
    c.id = id;
    c.tabela = std::move(tabela);
    c.idUsuario = 3;
    c.usuario = "José";
    c.data = data;
    c.tipoEvento = "UPDATE";
    c.codEmpresa = 1;
    c.observacao = "Ação";
    c.chave = "ID=" + std::to_string(id);
    return c;
}

} // namespace

// Runs of MenorFaixa or more consecutive IDs go by range, everything else in the list, and
// together they name exactly the IDs given.
TEST(TPurga, DividirDeletesLongRunsByRangeAndTheRestByList)
{
    static_assert(TPurga::MenorFaixa == 16);
    struct Caso {
        const char* nome;
        std::vector<int32_t> ids;
        std::vector<std::pair<int32_t, int32_t>> faixas;
        std::vector<int32_t> avulsos;
    };
    const Caso casos[] = {
        {"none", {}, {}, {}},
        {"one", {7}, {}, {7}},
        {"a run one short of a range", intervalo(1, 15), {}, intervalo(1, 15)},
        {"a run just long enough", intervalo(1, 16), {{1, 16}}, {}},
        {"a gap splits a run", juntos({intervalo(1, 10), intervalo(12, 27)}), {{12, 27}}, intervalo(1, 10)},
        {"runs and strays interleaved",
         juntos({{-5}, intervalo(0, 20), {40, 42}, intervalo(100, 115), {200}}),
         {{0, 20}, {100, 115}},
         {-5, 40, 42, 200}},
        {"negative IDs", intervalo(-30, -10), {{-30, -10}}, {}},
        {"up to the largest ID", intervalo(INT32_MAX - 15, INT32_MAX), {{INT32_MAX - 15, INT32_MAX}}, {}},
        {"the smallest and the largest ID", {INT32_MIN, INT32_MAX}, {}, {INT32_MIN, INT32_MAX}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        const TPurga::TApagar partes = TPurga::dividir(caso.ids);
        std::vector<std::pair<int32_t, int32_t>> faixas;
        for (const auto& f : partes.faixas)
            faixas.emplace_back(f.desde, f.ate);
        EXPECT_EQ(faixas, caso.faixas);
        EXPECT_EQ(partes.avulsos, caso.avulsos);
    }
}

TEST(TPurga, APageIsAskedAboutByRangeOnlyWhenItIsDense)
{
    static_assert(TPurga::TamanhoLista == 1000);
    EXPECT_TRUE(TPurga::densa({5}));
    EXPECT_TRUE(TPurga::densa({1, 2000}));
    EXPECT_FALSE(TPurga::densa({1, 2001}));
    EXPECT_TRUE(TPurga::densa({-1000, 999}));
    EXPECT_FALSE(TPurga::densa({INT32_MIN, INT32_MAX}));
}

// Every list statement has the same number of inputs, so that its prepared form is reused: a
// short list repeats its last ID, which names no further header.
TEST(TPurga, AListStatementAlwaysTakesAFullListOfPositionalIds)
{
    for (const auto& ids : {std::vector<int32_t>{42}, std::vector<int32_t>{3, 9, -1}, intervalo(1, 1000)}) {
        const std::vector<int32_t> lista = TPurga::idsDaLista(ids);
        ASSERT_EQ(lista.size(), TPurga::TamanhoLista);
        for (size_t i = 0; i < lista.size(); ++i)
            EXPECT_EQ(lista[i], ids[std::min(i, ids.size() - 1)]) << i;
    }
}

// A list of a few IDs goes through the short list statement, filled like the full one; more IDs
// than it takes go through the full list.
TEST(TPurga, AFewIdsGoThroughTheShortListStatement)
{
    static_assert(TPurga::TamanhoListaCurta == 16);
    struct Caso {
        std::vector<int32_t> ids;
        size_t tamanho;
    };
    const Caso casos[] = {
        {{42}, 16}, {{3, 9, -1}, 16}, {intervalo(1, 16), 16}, {intervalo(1, 17), 1000}, {intervalo(1, 1000), 1000}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.ids.size());
        EXPECT_EQ(TPurga::tamanhoDaLista(caso.ids.size()), caso.tamanho);
        const std::vector<int32_t> lista = TPurga::idsDaListaAjustada(caso.ids);
        ASSERT_EQ(lista.size(), caso.tamanho);
        for (size_t i = 0; i < lista.size(); ++i)
            EXPECT_EQ(lista[i], caso.ids[std::min(i, caso.ids.size() - 1)]) << i;
    }
}

// Of a page of candidates, the purge deletes those the log database holds as the same row; one
// it holds with other content is a conflict, reported with the columns that differ; one it
// lacks is left for the next batch.
TEST(TPurga, CopiadosAreTheCandidatesTheLogDatabaseHoldsAsTheSameRow)
{
    const double umDecimoDeMilissegundo = 1.0 / (24.0 * 60 * 60 * 10000);
    struct Caso {
        const char* nome;
        std::vector<TCabecalho> noLog;
        std::vector<int32_t> copiados;
        size_t conflitos;
        std::vector<std::string> diferencas; // of the first conflict
    };
    const Caso casos[] = {
        {"every candidate copied", {cabecalho(1), cabecalho(2), cabecalho(3)}, {1, 2, 3}, 0, {}},
        {"one absent", {cabecalho(1), cabecalho(3)}, {1, 3}, 0, {}},
        {"one with another table", {cabecalho(1), cabecalho(2, "PEDIDO"), cabecalho(3)}, {1, 3}, 1, {"TABELA"}},
        {"a date within half a ten-thousandth of a second",
         {cabecalho(1), cabecalho(2, "CLIENTE", 45356.5 + umDecimoDeMilissegundo / 3), cabecalho(3)},
         {1, 2, 3},
         0,
         {}},
        {"a date a ten-thousandth of a second apart",
         {cabecalho(1), cabecalho(2, "CLIENTE", 45356.5 + umDecimoDeMilissegundo), cabecalho(3, "X")},
         {1},
         2,
         {"DATA"}},
        {"the same ID twice, the second the same row", {cabecalho(2, "OUTRA"), cabecalho(2)}, {2}, 0, {}},
        {"the same ID twice, neither the same row", {cabecalho(2, "OUTRA"), cabecalho(2, "MAIS")}, {}, 1, {"TABELA"}},
        {"rows of IDs that are not candidates", {cabecalho(4), cabecalho(9)}, {}, 0, {}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TConflitos conflitos;
        EXPECT_EQ(TPurga::copiados({cabecalho(1), cabecalho(2), cabecalho(3)}, caso.noLog, conflitos), caso.copiados);
        EXPECT_EQ(conflitos.quantidade, caso.conflitos);
        EXPECT_EQ(conflitos.diferencas, caso.diferencas);
    }
}

TEST(TPurga, ConflictsAreReportedByTheirFirstIdAndHowManyFollow)
{
    TConflitos conflitos;
    conflitos.add(11, {"TABELA", "DATA"});
    EXPECT_EQ(conflitos.texto("srv/3050:/db/log.fdb"),
              "KOVRA_LOG 11 não foi apagado na origem: o banco de log srv/3050:/db/log.fdb já tem este ID com outro "
              "conteúdo (difere em TABELA, DATA)");
    conflitos.add(12, {"USUARIO"});
    conflitos.add(20, {"CHAVE"});
    EXPECT_EQ(conflitos.texto("L"), "KOVRA_LOG 11 não foi apagado na origem: o banco de log L já tem este ID com outro "
                                    "conteúdo (difere em TABELA, DATA); há mais 2 cabeçalhos assim, até o ID 20");
}

namespace {

// The purge on its own, on the worker's own connections to a fixture's two databases.
class PurgaTest : public ::testing::Test, public TransferFixture {
protected:
    TConflitos purgar(TransferFixture& f)
    {
        auto conexoes = TConexoes::abrir(*f.banco);
        conexoes->transacao->StartTransaction();
        conexoes->transacaoLog->StartTransaction();
        const int32_t maximoLog = std::stoi(f.log.queryText("SELECT COALESCE(MAX(ID), 0) FROM KOVRA_LOG"));
        TConflitos conflitos = TPurga::purgarCopiados(*conexoes->transacao, *conexoes->transacaoLog, maximoLog);
        conexoes->transacao->Commit();
        conexoes->transacaoLog->Commit();
        return conflitos;
    }
};

} // namespace

// Which source headers below the log database's highest ID the purge deletes: exactly those the
// log database holds as the copy would have written them.
TEST_F(PurgaTest, DeletesOnlyHeadersTheLogDatabaseHoldsAsTheSameRow)
{
    const std::string colunas = "INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, "
                                "OBSERVACAO, CHAVE) VALUES ";
    struct Caso {
        const char* nome;
        const char* origem; // the source's values for ID 5
        const char* noLog;  // the log database's values for ID 5, or null when it lacks the ID
        const char* difere; // the columns named in the conflict, or null when the header is deleted
    };
    const Caso casos[] = {
        {"same row", "'CLIENTE', 3, 'José', TIMESTAMP '2024-03-05 10:20:30.1234', 'UPDATE', 2, 'Ação', 'ID=5'",
         "'CLIENTE', 3, 'José', TIMESTAMP '2024-03-05 10:20:30.1234', 'UPDATE', 2, 'Ação', 'ID=5'", nullptr},
        {"NULLs as the copy writes them", "NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL",
         "'', 0, '', NULL, '', 0, '', ''", nullptr},
        {"a ten-thousandth of a second apart", "'T', 1, 'U', TIMESTAMP '2024-03-05 10:20:30.0001', 'I', 1, 'O', 'C'",
         "'T', 1, 'U', TIMESTAMP '2024-03-05 10:20:30.0002', 'I', 1, 'O', 'C'", "DATA"},
        {"NULL date against a date", "'T', 1, 'U', NULL, 'I', 1, 'O', 'C'",
         "'T', 1, 'U', TIMESTAMP '2024-03-05 10:20:30', 'I', 1, 'O', 'C'", "DATA"},
        {"case and accents", "'cliente', 1, 'José', NULL, 'I', 1, 'O', 'C'",
         "'CLIENTE', 1, 'Jose', NULL, 'I', 1, 'O', 'C'", "TABELA, USUARIO"},
        {"integers and a trailing blank", "'T', 1, 'U', NULL, 'I', 1, 'O', 'C'", "'T', 2, 'U', NULL, 'I', 7, 'O', 'C '",
         "ID_USUARIO, CODEMPRESA, CHAVE"},
        {"absent from the log database", "'T', 1, 'U', NULL, 'I', 1, 'O', 'C'", nullptr, nullptr},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        op.execute("DELETE FROM KOVRA_LOG");
        log.execute("DELETE FROM KOVRA_LOG");
        op.execute(colunas + "(5, " + caso.origem + ")");
        log.execute(colunas + "(9, 'MAIOR', 0, '', NULL, '', 0, '', '')");
        if (caso.noLog)
            log.execute(colunas + "(5, " + caso.noLog + ")");

        const TConflitos conflitos = purgar(*this);

        EXPECT_EQ(contar(op, "KOVRA_LOG"), caso.noLog && !caso.difere ? 0 : 1);
        if (caso.difere) {
            EXPECT_EQ(conflitos.quantidade, 1u);
            EXPECT_EQ(conflitos.texto(log.url()), "KOVRA_LOG 5 não foi apagado na origem: o banco de log " + log.url() +
                                                      " já tem este ID com outro conteúdo (difere em " + caso.difere +
                                                      ")");
        } else {
            EXPECT_EQ(conflitos.quantidade, 0u);
        }
    }
}

// More candidates than one page, with gaps, all held by the log database.
TEST_F(PurgaTest, WalksSeveralPagesOfCandidates)
{
    inserirCabecalhos(2500, 1);
    op.execute("DELETE FROM KOVRA_LOG WHERE MOD(ID, 7) = 0");
    log.execute("EXECUTE BLOCK AS DECLARE H INTEGER = 1; BEGIN WHILE (H <= 2500) DO BEGIN "
                "IF (MOD(H, 7) <> 0) THEN " +
                INSERE_CABECALHO_H + " H = H + 1; END END");

    EXPECT_EQ(purgar(*this).quantidade, 0u);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 0);
}

// The purge deletes long runs of consecutive IDs by range and the rest by list, and asks the log
// database about a page by range when the page is dense and by list when it is not: in every
// form it deletes the copies and nothing else.
TEST_F(PurgaTest, ByRangeAndByListDeletesTheCopiesAndNothingElse)
{
    struct Caso {
        const char* nome;
        std::vector<int> avulsos; // headers besides 1..100, copied too
    };
    const Caso casos[] = {{"a dense page", {}}, {"a sparse page", {150, 5000, 9000}}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TransferFixture f;
        // 50 is not in the log database (committed late), 60 is there with other content.
        f.inserirCabecalhos(100, 2);
        f.log.execute("EXECUTE BLOCK AS DECLARE H INTEGER = 1; BEGIN WHILE (H <= 100) DO BEGIN "
                      "IF (H <> 50 AND H <> 60) THEN " +
                      INSERE_CABECALHO_H + " H = H + 1; END END");
        f.log.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (60, 'OUTRO')");
        for (int id : caso.avulsos) {
            f.op.execute("EXECUTE BLOCK AS DECLARE H INTEGER = " + std::to_string(id) + "; BEGIN " +
                         INSERE_CABECALHO_H + " END");
            f.copiarParaOLog(id);
        }

        const TConflitos conflitos = purgar(f);

        EXPECT_EQ(linhas(f.op, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), (std::vector<std::string>{"50", "60"}));
        EXPECT_EQ(linhas(f.op, "SELECT DISTINCT ID_KOVRA_LOG FROM KOVRA_LOG_CAMPOS ORDER BY 1"),
                  (std::vector<std::string>{"50", "60"}));
        EXPECT_EQ(conflitos.quantidade, 1u);
        EXPECT_EQ(conflitos.primeiro, 60);
    }
}

// What the purge prepares on each connection, as the server lists the statements each connection
// holds: a small batch's purge never prepares a list of a thousand inputs (the costliest
// statements the server prepares for it), and deletes the same rows as ever.
TEST_F(PurgaTest, ASmallBatchsPurgePreparesNoFullList)
{
    struct Caso {
        const char* nome;
        std::vector<int> copiados; // headers copied to the log database, all purged
        int naOrigem;              // the most inputs of a delete prepared at the source
        int noLog;                 // the most inputs of a question prepared on the log database
    };
    const Caso casos[] = {
        {"a few consecutive headers", {1, 2, 3, 4, 5}, 16, 2},
        {"a few scattered headers", {1, 3000, 6000, 9000, 12000}, 16, 16},
        {"a run long enough for a range", intervalo(1, 16), 2, 2},
        {"more scattered headers than the short list takes",
         [] {
             std::vector<int> ids;
             for (int id = 1; id <= 17 * 3000; id += 3000)
                 ids.push_back(id);
             return ids;
         }(),
         1000, 1000},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TransferFixture f;
        for (int id : caso.copiados) {
            f.op.execute("EXECUTE BLOCK AS DECLARE H INTEGER = " + std::to_string(id) + "; BEGIN " +
                         INSERE_CABECALHO_H + " END");
            f.copiarParaOLog(id);
        }
        auto conexoes = TConexoes::abrir(*f.banco);
        conexoes->transacao->StartTransaction();
        conexoes->transacaoLog->StartTransaction();
        EXPECT_EQ(
            TPurga::purgarCopiados(*conexoes->transacao, *conexoes->transacaoLog, caso.copiados.back()).quantidade, 0u);
        conexoes->transacao->Commit();
        conexoes->transacaoLog->Commit();

        EXPECT_EQ(contar(f.op, "KOVRA_LOG"), 0);
        EXPECT_EQ(maisEntradasPreparadas(*conexoes->transacao, "DELETE"), caso.naOrigem);
        EXPECT_EQ(maisEntradasPreparadas(*conexoes->transacaoLog, "SELECT"), caso.noLog);
    }
}

// A purge that leaves its last page's deletes for later: the pages before it are deleted at once,
// the last page's are returned, and whether they leave no candidate behind says when the copy may
// read past the log database's highest ID before they are made.
TEST_F(PurgaTest, APurgeLeavesItsLastPagesDeletesForLater)
{
    struct Caso {
        const char* nome;
        int cabecalhos; // headers 1..n at the source, all copied to the log database but those below
        int tardio;     // a header the log database lacks (committed late), or 0
        bool conflito;  // header 2 is held by the log database with other content
        int antes;      // headers left at the source before the deletes are made
        bool completa;
        int depois; // and after
    };
    const Caso casos[] = {
        {"one page, all held", 300, 0, false, 300, true, 0},
        {"two pages, all held", 1300, 0, false, 300, true, 0},
        {"a header committed late", 300, 7, false, 300, false, 1},
        {"a header held with other content", 300, 0, true, 300, false, 1},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TransferFixture f;
        f.inserirCabecalhos(caso.cabecalhos, 1);
        f.log.execute("EXECUTE BLOCK AS DECLARE H INTEGER = 1; BEGIN WHILE (H <= " + std::to_string(caso.cabecalhos) +
                      ") DO BEGIN IF (H <> " + std::to_string(caso.tardio) + (caso.conflito ? " AND H <> 2" : "") +
                      ") THEN " + INSERE_CABECALHO_H + " H = H + 1; END END");
        if (caso.conflito)
            f.log.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (2, 'OUTRO')");
        auto conexoes = TConexoes::abrir(*f.banco);
        conexoes->transacao->StartTransaction();
        conexoes->transacaoLog->StartTransaction();

        TPurga::TAdiada purga = TPurga::purgarAdiando(*conexoes->transacao, *conexoes->transacaoLog, caso.cabecalhos);
        // Headers the purge's own transaction still sees at the source.
        const auto restantes = [&] {
            return TDatasetUtil::openSQL(conexoes->transacao.get(), "SELECT COUNT(*) FROM KOVRA_LOG", TParametros{})
                ->Fields(0)
                ->AsInteger();
        };
        EXPECT_EQ(restantes(), caso.antes);
        EXPECT_EQ(purga.completa, caso.completa);
        EXPECT_EQ(purga.conflitos.quantidade, caso.conflito ? 1u : 0u);

        TPurga::apagar(*conexoes->transacao, purga.apagar);
        TPurga::apagar(*conexoes->transacao, purga.apagar);
        EXPECT_EQ(restantes(), caso.depois);
        conexoes->transacao->Commit();
        conexoes->transacaoLog->Commit();
        EXPECT_EQ(contar(f.op, "KOVRA_LOG"), caso.depois);
        EXPECT_EQ(contar(f.op, "KOVRA_LOG_CAMPOS"), caso.depois);
    }
}
