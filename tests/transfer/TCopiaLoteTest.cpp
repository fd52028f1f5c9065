#include "transfer/TCopiaLote.h"

#include "TransferFixture.h"

#include "platform/firebird/TFIBParams.h"
#include "transfer/TColunasAuditoria.h"
#include "transfer/TConexoes.h"
#include "transfer/TPurga.h"
#include "transfer/untProcessaLogTransfer.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string_view>
#include <thread>

using namespace kovra;
using namespace kovra::test;

// Rows come from the server in whatever order its plan gives; the copy puts them by header, then
// by field row with a header's missing field row first, as ORDER BY would, and keeps rows of
// equal keys as they came.
TEST(TCopiaLote, OrdemPutsRowsByHeaderThenByFieldRow)
{
    using C = TCopiaLote::TChave;
    struct Caso {
        const char* nome;
        std::vector<C> chaves;
        std::vector<size_t> ordem;
    };
    const Caso casos[] = {
        {"already in order", {{1, true, 1}, {1, true, 2}, {2, false, 0}}, {0, 1, 2}},
        {"field rows reversed", {{1, true, 30}, {1, true, 20}, {1, true, 10}}, {2, 1, 0}},
        {"headers interleaved", {{2, true, 5}, {1, true, 4}, {2, true, 3}, {1, false, 0}}, {3, 1, 2, 0}},
        {"a missing field row before field rows of ID 0 and below",
         {{7, true, 1}, {7, true, -3}, {7, true, 0}, {7, false, 0}},
         {3, 1, 2, 0}},
        {"negative and zero header IDs",
         {{0, false, 0}, {-2, false, 0}, {5, false, 0}, {-2147483647 - 1, false, 0}},
         {3, 1, 0, 2}},
        {"equal keys keep their order", {{1, true, 9}, {1, true, 9}, {1, true, 9}}, {0, 1, 2}},
        {"an empty batch", {}, {}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        EXPECT_EQ(TCopiaLote::ordem(caso.chaves), caso.ordem);
    }
}

// Groups are sized by the log database's declared columns: as many rows as the message budget
// holds, at least one and at most MaximoLinhasPorBloco.
TEST(TCopiaLote, LinhasPorBlocoFitsTheMessageBudget)
{
    static_assert(TCopiaLote::OrcamentoMensagem == 256 * 1024 && TCopiaLote::MaximoLinhasPorBloco == 16);
    struct Caso {
        int64_t bytesPorLinha;
        size_t linhas;
    };
    const Caso casos[] = {{-1, 1},    {0, 1},     {1, 16},     {16384, 16}, {16385, 15}, {12600, 16},
                          {87381, 3}, {87382, 2}, {131072, 2}, {262144, 1}, {300000, 1}};
    for (const auto& caso : casos)
        EXPECT_EQ(TCopiaLote::linhasPorBloco(caso.bytesPorLinha), caso.linhas) << caso.bytesPorLinha;
}

// A batch smaller than a full block goes through the short block, any other through the full one;
// where a full block is no longer than the short one, there is only the full one.
TEST(TCopiaLote, ABatchSmallerThanAFullBlockGoesThroughTheShortBlock)
{
    static_assert(TCopiaLote::LinhasBlocoCurto == 4);
    struct Caso {
        int linhasDoLote;
        size_t linhasCheio;
        size_t linhas;
    };
    const Caso casos[] = {{1, 16, 4}, {4, 16, 4}, {10, 16, 4}, {15, 16, 4}, {16, 16, 16}, {1000, 16, 16},
                          {1, 3, 3},  {2, 3, 3},  {10, 3, 3},  {1, 1, 1},   {3, 5, 4},    {5, 5, 5}};
    for (const auto& caso : casos)
        EXPECT_EQ(TCopiaLote::linhasDoBloco(caso.linhasDoLote, caso.linhasCheio), caso.linhas)
            << caso.linhasDoLote << " rows, " << caso.linhasCheio << " in a full block";
}

// The full block has a field slot per row and the header slots that the first slice's rows
// bring in headers, rounded up to an even number (so that a connection prepares few shapes): one
// per row when every header has one field row (or none), about a third as many when each has
// three.
TEST(TCopiaLote, FormaCheiaGivesAFieldSlotPerRowAndTheHeadersTheFirstSliceNeeds)
{
    struct Caso {
        size_t linhasCheio, cabecalhos, linhas;
        size_t slotsCabecalho;
    };
    const Caso casos[] = {
        {16, 250, 750, 6},  {16, 250, 250, 16}, {16, 250, 500, 8}, {16, 250, 1000, 4}, {16, 3, 10, 6},
        {16, 1, 1000, 2},   {16, 0, 0, 16},     {3, 250, 750, 2},  {16, 250, 251, 16}, {1, 7, 8, 1},
        {16, 100, 1600, 2}, {16, 100, 1601, 2}, {16, 2, 33, 2},    {16, 250, 2000, 2}, {15, 250, 251, 15},
        {16, 250, 800, 6},  {16, 250, 700, 6},  {16, 250, 650, 8},
    };
    for (const auto& caso : casos) {
        const TCopiaLote::TForma forma = TCopiaLote::formaCheia(caso.linhasCheio, caso.cabecalhos, caso.linhas);
        EXPECT_EQ(forma.cabecalhos, caso.slotsCabecalho)
            << caso.cabecalhos << " headers in " << caso.linhas << " rows, " << caso.linhasCheio << " a block";
        EXPECT_EQ(forma.campos, caso.linhasCheio);
    }
}

// Every input of a block is positional: the layer's parameter parser finds one "?" for each
// column of each slot and no :NAME, so the inputs are exactly what adicionarEntradas gives.
TEST(TCopiaLote, ABlocksInputsAreOnePositionalParameterPerColumnOfEachSlot)
{
    for (TCopiaLote::TForma forma : {TCopiaLote::TForma{1, 1}, {3, 3}, {6, 16}, {16, 16}, {1, 16}}) {
        SCOPED_TRACE(std::to_string(forma.cabecalhos) + " header slots, " + std::to_string(forma.campos) +
                     " field slots");
        platform::TFIBParams parametros;
        parametros.Parse(TCopiaLote::blocoDeInsercao(forma));
        ASSERT_EQ(size_t(parametros.Count()), forma.cabecalhos * TColunasAuditoria::Cabecalho.size() +
                                                  forma.campos * TColunasAuditoria::Campo.size());
        for (int i = 0; i < parametros.Count(); ++i)
            EXPECT_EQ(parametros.Items(i).Name(), "") << i;
    }
}

// A group's inputs: each header a row inserts in the next header slot, each field row (whatever
// its ID) in the next field slot, NULLs in the slots left over, a DATA of 0 as NULL. A row fits a
// group while both its slots are free.
TEST(TCopiaLote, AdicionarEntradasPutsEachHeaderAndFieldRowInTheNextSlotOfItsKind)
{
    TCopiaLote::TLinha linha;
    linha.insereCabecalho = true;
    linha.cabecalho = {12, "CLIENTE", 5, "José", 0.0, "UPDATE", 2, "Ação", "ID=12"};
    linha.comCampo = true;
    linha.idCampo = 30;
    linha.campo = "NOME";
    linha.chave = "ID=12";
    linha.oldValue = "Joao";
    linha.newValue = "João";
    linha.tipoCampo = "VARCHAR";
    TCopiaLote::TLinha semCabecalho = linha;
    semCabecalho.insereCabecalho = false;
    semCabecalho.idCampo = 31;
    TCopiaLote::TLinha semCampo = linha;
    semCampo.comCampo = false;
    semCampo.cabecalho.id = 13;
    semCampo.cabecalho.data = 45356.25;
    TCopiaLote::TLinha campoZero = linha;
    campoZero.idCampo = 0;
    campoZero.cabecalho.id = -7;

    // Records what each input was set to, as text.
    struct Entradas {
        std::map<unsigned, std::string> valores;
        void SetNull(unsigned i) { valores[i] = "<null>"; }
        void SetInteger(unsigned i, int64_t v) { valores[i] = std::to_string(v); }
        void SetString(unsigned i, std::string_view v) { valores[i] = std::string(v); }
        void SetDateTime(unsigned i, double v) { valores[i] = platform::Variant::Date(v).asString(); }
    };
    auto valores = [](TCopiaLote::TForma forma, const std::vector<const TCopiaLote::TLinha*>& grupo) {
        Entradas entradas;
        TCopiaLote::adicionarEntradas(entradas, forma, grupo);
        std::vector<std::string> texto;
        for (const auto& [i, v] : entradas.valores)
            texto.push_back(std::to_string(i) + "=" + v);
        return texto;
    };
    auto numeradas = [](const std::vector<std::vector<std::string>>& slots) {
        std::vector<std::string> texto;
        for (const auto& slot : slots)
            for (const auto& v : slot)
                texto.push_back(std::to_string(texto.size()) + "=" + v);
        return texto;
    };
    auto cabecalho = [](std::string id, std::string data) {
        return std::vector<std::string>{id, "CLIENTE", "5", "José", data, "UPDATE", "2", "Ação", "ID=12"};
    };
    auto campo = [](std::string id, std::string cabecalhoId) {
        return std::vector<std::string>{id, cabecalhoId, "NOME", "ID=12", "Joao", "João", "VARCHAR"};
    };
    const std::vector<std::string> semCabecalhoSlot(9, "<null>");
    const std::vector<std::string> semCampoSlot(7, "<null>");

    EXPECT_EQ(valores({2, 3}, {&linha, &semCabecalho, &semCampo}),
              numeradas({cabecalho("12", "<null>"), cabecalho("13", "2024-03-05 06:00:00"), campo("30", "12"),
                         campo("31", "12"), semCampoSlot}));
    EXPECT_EQ(valores({1, 1}, {&campoZero}), numeradas({cabecalho("-7", "<null>"), campo("0", "-7")}));
    EXPECT_EQ(valores({2, 2}, {}), numeradas({semCabecalhoSlot, semCabecalhoSlot, semCampoSlot, semCampoSlot}));

    struct Cabe {
        const TCopiaLote::TLinha& linha;
        TCopiaLote::TForma usadas;
        bool cabe;
    };
    const TCopiaLote::TForma forma{2, 3};
    const Cabe casos[] = {{linha, {0, 0}, true},    {linha, {1, 2}, true},        {linha, {2, 0}, false},
                          {linha, {0, 3}, false},   {semCabecalho, {2, 2}, true}, {semCabecalho, {2, 3}, false},
                          {semCampo, {1, 3}, true}, {semCampo, {2, 0}, false}};
    for (const auto& caso : casos)
        EXPECT_EQ(TCopiaLote::cabe(caso.linha, caso.usadas, forma), caso.cabe)
            << caso.linha.insereCabecalho << caso.linha.comCampo << " with " << caso.usadas.cabecalhos << "+"
            << caso.usadas.campos << " used";
}

namespace {

class CopiaLoteTest : public ::testing::Test, public TransferFixture {
protected:
    std::unique_ptr<TProcessaLogTransfer> worker(int ciclo = 1000)
    {
        return std::make_unique<TProcessaLogTransfer>(this->ciclo(ciclo), banco, memoria);
    }
};

} // namespace

// One batch on the worker's own connections: the copy writes it and says what it wrote, one
// progress line a row in copy order, and leaves the commit to its caller.
TEST_F(CopiaLoteTest, CopiesOneBatchAndLeavesTheCommitToItsCaller)
{
    inserirCabecalhos(3, 2);
    op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (10, 'SEM CAMPOS')");
    op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (11, 'ACIMA DO MAXIMO')");
    auto conexoes = TConexoes::abrir(*banco);
    conexoes->transacao->StartTransaction();
    conexoes->transacaoLog->StartTransaction();
    std::vector<std::string> informado;
    TCopiaLote copia(*conexoes->transacao, *conexoes->transacaoLog, [&](std::vector<std::string> linhas) {
        informado.insert(informado.end(), linhas.begin(), linhas.end());
    });

    const TCopiados copiados = copia.copiar(1000, 10);

    EXPECT_EQ(copiados.linhas, 7);
    EXPECT_EQ(copiados.cabecalhos, 4u);
    EXPECT_EQ(copiados.campos, 6u);
    EXPECT_EQ(informado,
              (std::vector<std::string>{" 1 / 7 ", " 2 / 7 ", " 3 / 7 ", " 4 / 7 ", " 5 / 7 ", " 6 / 7 ", " 7 / 7 "}));
    EXPECT_EQ(copia.linhaRejeitada(), "");
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 0); // nothing committed yet
    conexoes->transacao->Commit();
    conexoes->transacaoLog->Commit();
    EXPECT_EQ(linhas(log, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), (std::vector<std::string>{"1", "2", "3", "10"}));
    EXPECT_EQ(contar(log, "KOVRA_LOG_CAMPOS"), 6);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 5); // the copy deletes nothing
}

// What the log database must hold: every source row as the single inserts write it (NULL
// integers and texts as 0 and empty texts, a NULL date kept, every field row whatever its ID).
const std::string SqlCabecalhosEsperados =
    "SELECT ID, COALESCE(TABELA, ''), COALESCE(ID_USUARIO, 0), COALESCE(USUARIO, ''), DATA, COALESCE(TIPOEVENTO, ''), "
    "COALESCE(CODEMPRESA, 0), COALESCE(OBSERVACAO, ''), COALESCE(CHAVE, '') FROM KOVRA_LOG ORDER BY ID";
const std::string SqlCamposEsperados = "SELECT ID, ID_KOVRA_LOG, COALESCE(CAMPO, ''), COALESCE(CHAVE, ''), "
                                       "COALESCE(OLDVALUE, ''), COALESCE(NEWVALUE, ''), "
                                       "COALESCE(TIPOCAMPO, '') FROM KOVRA_LOG_CAMPOS ORDER BY ID";

// The copy writes groups of batch rows per statement; whatever the grouping, the log database
// ends with the same rows, column for column, as row-by-row inserts give, and the log with one
// progress line per batch row in order.
TEST_F(CopiaLoteTest, CopiesEveryColumnAsTheSingleInsertsWouldWhateverTheGrouping)
{
    const std::string cabecalho =
        "INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, "
        "OBSERVACAO, CHAVE) VALUES ";
    const std::string campo =
        "INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO) "
        "VALUES ";
    const std::string acentos = "'Ação é útil: ç, ã, õ, ü, € e «»'";
    struct Caso {
        const char* nome;
        const char* charset; // of both connections
        int ciclo;
        std::vector<std::string> sql; // run at the source
    };
    const std::vector<Caso> casos = {
        {"NULLs in every column",
         "UTF8",
         1000,
         {cabecalho + "(1, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)",
          campo + "(1, 1, NULL, NULL, NULL, NULL, NULL)", campo + "(2, 1, NULL, NULL, NULL, NULL, NULL)"}},
        {"the longest texts",
         "UTF8",
         1000,
         {cabecalho + "(1, RPAD('', 60, 'ç'), 2147483647, RPAD('', 60, 'é'), TIMESTAMP '2099-12-31 23:59:59.9999', "
                      "RPAD('', 20, '€'), -2147483648, RPAD('', 500, 'ã'), RPAD('', 200, 'õ'))",
          campo + "(7, 1, RPAD('', 60, 'ç'), RPAD('', 200, 'ü'), RPAD('', 1000, 'é'), RPAD('', 1000, '€'), "
                  "RPAD('', 20, 'º'))"}},
        {"accents through WIN1252",
         "WIN1252",
         1000,
         {cabecalho + "(1, " + acentos + ", 1, " + acentos + ", NULL, 'ÇÃO', 1, " + acentos + ", " + acentos + ")",
          campo + "(1, 1, " + acentos + ", " + acentos + ", " + acentos + ", " + acentos + ", 'É')"}},
        {"accents through UTF8",
         "UTF8",
         1000,
         {cabecalho + "(1, " + acentos + ", 1, " + acentos + ", NULL, 'ÇÃO', 1, " + acentos + ", " + acentos + ")",
          campo + "(1, 1, " + acentos + ", " + acentos + ", " + acentos + ", " + acentos + ", 'É')"}},
        // 64 and 63 batch rows: one is a multiple of any group size up to 32 that is a power
        // of two, the other of none of them.
        {"64 batch rows", "UTF8", 1000, {}},
        {"63 batch rows", "UTF8", 1000, {}},
        {"ciclo 1", "UTF8", 1, {}},
        // The first slice sets four header slots a block; the next slices' headers without field
        // rows fill them before any field slot, the last ones' field rows the other way round.
        {"header slots filling before field slots", "UTF8", 1000, {}},
        {"headers without field rows among others",
         "UTF8",
         1000,
         {cabecalho + "(1, 'A', 1, 'U', NULL, 'I', 1, 'O', 'C')",
          cabecalho + "(2, 'B', 1, 'U', NULL, 'I', 1, 'O', 'C')", campo + "(3, 2, 'X', '', '', '', '')",
          cabecalho + "(3, 'C', 1, 'U', NULL, 'I', 1, 'O', 'C')",
          cabecalho + "(4, 'D', 1, 'U', NULL, 'I', 1, 'O', 'C')", campo + "(0, 4, 'ZERO', '', '', '', '')",
          campo + "(-1, 4, 'NEGATIVO', '', '', '', '')"}},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        op.execute("DELETE FROM KOVRA_LOG");
        log.execute("DELETE FROM KOVRA_LOG_CAMPOS");
        log.execute("DELETE FROM KOVRA_LOG");
        for (const auto& sql : caso.sql)
            op.execute(sql);
        if (std::string(caso.nome) == "64 batch rows")
            inserirCabecalhos(16, 4);
        else if (std::string(caso.nome) == "63 batch rows" || std::string(caso.nome) == "ciclo 1")
            inserirCabecalhos(21, 3);
        else if (std::string(caso.nome) == "header slots filling before field slots") {
            inserirCabecalhos(250, 4);
            inserirCabecalhos(300, 0);
            inserirCabecalhos(10, 7);
        }
        const auto cabecalhos = linhas(op, SqlCabecalhosEsperados);
        const auto campos = linhas(op, SqlCamposEsperados);
        const int linhasDoLote = std::stoi(op.queryText("SELECT COUNT(*) FROM KOVRA_LOG LEFT JOIN KOVRA_LOG_CAMPOS ON "
                                                        "KOVRA_LOG_CAMPOS.ID_KOVRA_LOG = KOVRA_LOG.ID"));
        banco->setCharset(caso.charset);
        banco->getLog()->setCharset(caso.charset);
        auto memoriaCaso = std::make_shared<MemoryLog>();

        TProcessaLogTransfer(ciclo(caso.ciclo), banco, memoriaCaso).processar();

        EXPECT_EQ(linhas(log, SqlCabecalhos), cabecalhos);
        EXPECT_EQ(linhas(log, SqlCampos), campos);
        EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
        std::vector<std::string> progresso;
        for (const auto& l : memoriaCaso->lines())
            if (l.find(" / ") != std::string::npos)
                progresso.push_back(l);
        ASSERT_EQ(progresso.size(), size_t(linhasDoLote));
        if (caso.ciclo == 1000) {
            for (int i = 0; i < linhasDoLote; ++i)
                EXPECT_EQ(progresso[size_t(i)],
                          "I [Matriz]  " + std::to_string(i + 1) + " / " + std::to_string(linhasDoLote) + " ");
        }
        EXPECT_EQ(memoriaCaso->lines().back(), "I [Matriz] Processado com sucesso");
    }
}

// A batch read from a given header on, with a closing step on the source: the step is made once,
// on the copy's reading thread while the last slices are written when there was anything to read
// (so that the source's work there overlaps the log database's writes), on the caller's otherwise;
// it sees the source's transaction, and its error leaves the copy.
TEST_F(CopiaLoteTest, ABatchFromAGivenHeaderMakesItsClosingStepOnceAfterItsLastRead)
{
    struct Caso {
        const char* nome;
        int cabecalhos; // headers 1..n at the source, one field row each
        int32_t desde;
        int linhas;     // rows the batch copies
        bool naLeitura; // the step is made on the reading thread
    };
    const Caso casos[] = {
        {"several slices", 700, 101, 600, true},
        {"one slice", 10, 3, 8, true},
        {"nothing from there on", 10, 11, 0, false},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TransferFixture f;
        f.inserirCabecalhos(caso.cabecalhos, 1);
        auto conexoes = TConexoes::abrir(*f.banco);
        conexoes->transacao->StartTransaction();
        conexoes->transacaoLog->StartTransaction();
        std::string ultimaLinha;
        TCopiaLote copia(*conexoes->transacao, *conexoes->transacaoLog,
                         [&](std::vector<std::string> linhas) { ultimaLinha = linhas.back(); });
        int feitos = 0;
        std::thread::id onde;

        // The step deletes the headers below desde, as a purge left for later would.
        const TCopiados copiados = copia.copiar(1000, 1000, caso.desde, [&] {
            ++feitos;
            onde = std::this_thread::get_id();
            TPurga::apagar(*conexoes->transacao, TPurga::TApagar{{{1, caso.desde - 1}}, {}});
        });
        conexoes->transacao->Commit();
        conexoes->transacaoLog->Commit();

        EXPECT_EQ(copiados.linhas, caso.linhas);
        // The count starts at desde too.
        if (caso.linhas > 0) {
            EXPECT_EQ(ultimaLinha, " " + std::to_string(caso.linhas) + " / " + std::to_string(caso.linhas) + " ");
        }
        EXPECT_EQ(feitos, 1);
        EXPECT_EQ(onde != std::this_thread::get_id(), caso.naLeitura);
        EXPECT_EQ(contar(f.log, "KOVRA_LOG"), caso.linhas);
        EXPECT_EQ(std::stoi(f.log.queryText("SELECT COALESCE(MIN(ID), 0) FROM KOVRA_LOG")),
                  caso.linhas ? caso.desde : 0);
        EXPECT_EQ(contar(f.op, "KOVRA_LOG"), caso.cabecalhos - caso.desde + 1);
    }

    inserirCabecalhos(10, 1);
    auto conexoes = TConexoes::abrir(*banco);
    conexoes->transacao->StartTransaction();
    conexoes->transacaoLog->StartTransaction();
    TCopiaLote copia(*conexoes->transacao, *conexoes->transacaoLog, [](std::vector<std::string>) {});
    EXPECT_THROW(
        {
            try {
                copia.copiar(1000, 1000, 1, [] { throw std::runtime_error("falha depois da leitura"); });
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "falha depois da leitura");
                throw;
            }
        },
        std::runtime_error);
    conexoes->transacao->Rollback();
    conexoes->transacaoLog->Rollback();
}

// The batch arrives in whatever order the server's plan gives; a header's field rows are still
// copied, numbered and, when one is rejected, named in the order of their IDs.
TEST_F(CopiaLoteTest, FieldRowsGoInTheOrderOfTheirIdsWhateverOrderTheSourceStoresThem)
{
    log.execute("ALTER TABLE KOVRA_LOG_CAMPOS DROP NEWVALUE");
    log.execute("ALTER TABLE KOVRA_LOG_CAMPOS ADD NEWVALUE VARCHAR(12)");
    op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (1, 'CLIENTE')");
    for (const char* valores : {"20, 1, 'B', 'ok'", "10, 1, 'A', 'much too long for the log'", "30, 1, 'C', 'ok'"})
        op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO, NEWVALUE) VALUES (" + std::string(valores) +
                   ")");

    worker()->processar();

    const auto lines = memoria->lines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "I [Matriz]  1 / 3 ");
    EXPECT_TRUE(lines[2].ends_with(" (linha 1 do lote: KOVRA_LOG_CAMPOS 10 de KOVRA_LOG 1)")) << lines[2];

    log.execute("ALTER TABLE KOVRA_LOG_CAMPOS DROP NEWVALUE");
    log.execute("ALTER TABLE KOVRA_LOG_CAMPOS ADD NEWVALUE VARCHAR(100)");
    auto memoriaDepois = std::make_shared<MemoryLog>();
    TProcessaLogTransfer(ciclo(1000), banco, memoriaDepois).processar();
    EXPECT_EQ(linhas(log, "SELECT ID, CAMPO FROM KOVRA_LOG_CAMPOS ORDER BY ID"),
              (std::vector<std::string>{"10|A", "20|B", "30|C"}));
    EXPECT_EQ(memoriaDepois->lines().back(), "I [Matriz] Processado com sucesso");
}

// What the copy prepares on the log database, as the server lists the statements the connection
// holds: a batch smaller than a full block prepares only the short block, whose preparation costs
// the server a fraction of the full one's; a larger batch the full block, with the header slots
// its rows need. Every row arrives either way.
TEST_F(CopiaLoteTest, ASmallBatchPreparesOnlyTheShortBlock)
{
    const int porCabecalho = int(TColunasAuditoria::Cabecalho.size());
    const int porCampo = int(TColunasAuditoria::Campo.size());
    struct Caso {
        int cabecalhos;
        int campos;
        int slotsCabecalho; // of the largest block prepared
        int slotsCampo;
    };
    const Caso casos[] = {{1, 0, 4, 4},   {5, 2, 4, 4},   {5, 3, 4, 4},   {8, 2, 8, 16},
                          {20, 2, 8, 16}, {20, 3, 6, 16}, {20, 0, 16, 16}};
    for (const auto& caso : casos) {
        SCOPED_TRACE(std::to_string(caso.cabecalhos) + " headers x " + std::to_string(caso.campos) + " field rows");
        TransferFixture f;
        f.inserirCabecalhos(caso.cabecalhos, caso.campos);
        auto conexoes = TConexoes::abrir(*f.banco);
        conexoes->transacao->StartTransaction();
        conexoes->transacaoLog->StartTransaction();
        TCopiaLote copia(*conexoes->transacao, *conexoes->transacaoLog, [](std::vector<std::string>) {});

        const TCopiados copiados = copia.copiar(1000, 1000);
        conexoes->transacao->Commit();
        conexoes->transacaoLog->Commit();

        EXPECT_EQ(copiados.linhas, caso.cabecalhos * std::max(caso.campos, 1));
        EXPECT_EQ(contar(f.log, "KOVRA_LOG"), caso.cabecalhos);
        EXPECT_EQ(contar(f.log, "KOVRA_LOG_CAMPOS"), caso.cabecalhos * caso.campos);
        EXPECT_EQ(maisEntradasPreparadas(*conexoes->transacaoLog, "EXECUTE BLOCK"),
                  caso.slotsCabecalho * porCabecalho + caso.slotsCampo * porCampo);
    }
}
