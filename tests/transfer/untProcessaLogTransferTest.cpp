#include "transfer/untProcessaLogTransfer.h"

#include "transfer/TGradeVerificacao.h"
#include "transfer/TPendentes.h"
#include "transfer/TPreparados.h"
#include "transfer/TSondaServidor.h"
#include "transfer/TTentativasConexao.h"

#include "TransferFixture.h"

#include "support/TcpProxy.h"
#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace kovra;
using namespace kovra::test;

namespace {

class ProcessarTest : public ::testing::Test, public TransferFixture {
protected:
    std::unique_ptr<TProcessaLogTransfer> worker(int ciclo = 1000)
    {
        return std::make_unique<TProcessaLogTransfer>(this->ciclo(ciclo), banco, memoria);
    }
    std::vector<std::string> progresso() const
    {
        std::vector<std::string> result;
        for (const auto& l : memoria->lines())
            if (l.find(" / ") != std::string::npos)
                result.push_back(l);
        return result;
    }
};

} // namespace

TEST_F(ProcessarTest, AnEmptySourceOnlyReportsTheRun)
{
    worker()->processar();
    EXPECT_EQ(memoria->lines(),
              (std::vector<std::string>{"I [Matriz] Processando", "I [Matriz] Processado com sucesso"}));
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 0);
}

TEST_F(ProcessarTest, CopiesHeadersWithTheirFieldRowsAndPurgesThemInTheNextPass)
{
    op.execute(
        "INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
        "VALUES (1, 'CLIENTE', 5, 'José', TIMESTAMP '2024-03-05 10:20:30', 'INSERT', 2, 'Ação', 'ID=1')");
    op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (2, 'PEDIDO')");
    op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (3, 'ITEM')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO) "
               "VALUES (10, 1, 'NOME', 'ID=1', 'Joao', 'João', 'VARCHAR')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (11, 1, 'CIDADE')");
    // Field rows are copied whatever their IDs.
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (0, 2, 'ZERO')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (-4, 3, 'NEGATIVO')");

    worker()->processar();

    // Rows: header 1 twice (two field rows), header 2 with its field row 0, header 3 with -4.
    EXPECT_EQ(memoria->lines(), (std::vector<std::string>{"I [Matriz] Processando", "I [Matriz]  1 / 4 ",
                                                          "I [Matriz]  2 / 4 ", "I [Matriz]  3 / 4 ",
                                                          "I [Matriz]  4 / 4 ", "I [Matriz] Processado com sucesso"}));
    // NULL texts and integers arrive as empty texts and 0; a NULL date stays NULL.
    EXPECT_EQ(linhas(log, SqlCabecalhos),
              (std::vector<std::string>{"1|CLIENTE|5|José|2024-03-05 10:20:30|INSERT|2|Ação|ID=1",
                                        "2|PEDIDO|0||<null>||0||", "3|ITEM|0||<null>||0||"}));
    EXPECT_EQ(linhas(log, SqlCampos),
              (std::vector<std::string>{"-4|3|NEGATIVO||||", "0|2|ZERO||||", "10|1|NOME|ID=1|Joao|João|VARCHAR",
                                        "11|1|CIDADE||||"}));
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
}

// No value of a key means "none": headers of ID 0 and below are copied and purged like any other,
// with their field rows, and a run over them ends.
TEST_F(ProcessarTest, HeadersAndFieldRowsOfAnyIdAreCopiedAndPurged)
{
    for (const char* id : {"0", "-5", "-2147483648", "7"}) {
        op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (" + std::string(id) + ", 'T" + id + "')");
        op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (" + std::string(id) + ", " + id +
                   ", 'C" + id + "')");
    }
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (-1, 0, 'SEGUNDO')");

    worker(2)->processar();

    EXPECT_EQ(linhas(log, "SELECT ID, TABELA FROM KOVRA_LOG ORDER BY ID"),
              (std::vector<std::string>{"-2147483648|T-2147483648", "-5|T-5", "0|T0", "7|T7"}));
    EXPECT_EQ(linhas(log, "SELECT ID, ID_KOVRA_LOG, CAMPO FROM KOVRA_LOG_CAMPOS ORDER BY ID"),
              (std::vector<std::string>{"-2147483648|-2147483648|C-2147483648", "-5|-5|C-5", "-1|0|SEGUNDO", "0|0|C0",
                                        "7|7|C7"}));
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 0);
    // Two batches of two headers (2 and 3 rows), then the purge of the last and an empty batch.
    EXPECT_EQ(progresso(), (std::vector<std::string>{"I [Matriz]  1 / 2 ", "I [Matriz]  2 / 2 ", "I [Matriz]  1 / 3 ",
                                                     "I [Matriz]  2 / 3 ", "I [Matriz]  3 / 3 "}));
    EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
}

// A log database that does not keep what it receives (here a trigger takes every header back out)
// would have the same batch copied again and again: the second pass meets it, and the run ends
// with one line naming the rows; nothing is deleted at the source.
TEST_F(ProcessarTest, ABatchThatCannotProgressEndsTheRunWithOneLineNamingItsRows)
{
    log.execute("CREATE TRIGGER SOME_NO_LOG FOR KOVRA_LOG AFTER INSERT AS BEGIN "
                "DELETE FROM KOVRA_LOG WHERE ID = NEW.ID; END");
    for (int id : {4, 5, 6})
        op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (" + std::to_string(id) + ", 'X')");

    for (int run = 1; run <= 2; ++run) {
        auto memoriaRun = std::make_shared<MemoryLog>();
        TProcessaLogTransfer(ciclo(1000), banco, memoriaRun).processar();
        const auto lines = memoriaRun->lines();
        ASSERT_EQ(memoriaRun->countStartingWith("E "), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines.back(),
                  "E [Matriz] Falha ao processar banco Matriz: o lote de KOVRA_LOG 4 a 6 (3 linhas) "
                  "já foi copiado, mas o banco de log " +
                      log.url() +
                      " não o guarda como foi gravado, e nada dele foi apagado na origem; a transferência "
                      "não avança até que KOVRA_LOG e KOVRA_LOG_CAMPOS do banco de log guardem o que "
                      "recebem (gatilhos, visões)");
        // One pass copies the batch, the next meets it again: six progress lines, no more.
        EXPECT_EQ(memoriaRun->countStartingWith("I [Matriz]  "), 6u);
        EXPECT_EQ(contar(op, "KOVRA_LOG"), 3);
    }
}

// Field rows that name no header (a source without the reference) stay where they are, and each
// run says so once: how many, and the lowest and highest ID.
TEST_F(ProcessarTest, FieldRowsWithoutAHeaderAreReportedOncePerRunAndKept)
{
    op.execute("ALTER TABLE KOVRA_LOG_CAMPOS DROP CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG");
    op.execute("ALTER TABLE KOVRA_LOG_CAMPOS ALTER ID_KOVRA_LOG DROP NOT NULL");
    op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (1, 'COM CABECALHO')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (100, 999, 'PERDIDO')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (-3, NULL, 'NULO')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (50, 998, 'OUTRO')");
    const std::string linha = "E [Matriz] 3 linhas de KOVRA_LOG_CAMPOS sem cabeçalho em KOVRA_LOG (ID_KOVRA_LOG nulo "
                              "ou de um cabeçalho que não existe), do ID -3 ao 100: ficam na origem, sem cópia no "
                              "banco de log";

    for (int run = 1; run <= 2; ++run) {
        worker()->processar();
        EXPECT_EQ(memoria->count(linha), size_t(run)) << ::testing::PrintToString(memoria->lines());
        EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
    }
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 1);
    EXPECT_EQ(contar(log, "KOVRA_LOG_CAMPOS"), 0);
    EXPECT_EQ(linhas(op, "SELECT ID FROM KOVRA_LOG_CAMPOS ORDER BY ID"), (std::vector<std::string>{"-3", "50", "100"}));
}

TEST_F(ProcessarTest, MovesALargeSourceInBatchesOfCicloHeaders)
{
    inserirCabecalhos(2500, 0);
    auto source = linhas(op, SqlCabecalhos);

    worker(1000)->processar();

    auto p = progresso();
    ASSERT_EQ(p.size(), 2500u);
    EXPECT_EQ(p[0], "I [Matriz]  1 / 1000 ");
    EXPECT_EQ(p[1999], "I [Matriz]  1000 / 1000 ");
    EXPECT_EQ(p[2000], "I [Matriz]  1 / 500 ");
    EXPECT_EQ(linhas(log, SqlCabecalhos), source);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
    EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
}

TEST_F(ProcessarTest, CicloZeroOnlyPurgesWhatTheLogDatabaseHolds)
{
    inserirCabecalhos(3, 1);
    copiarParaOLog(1);
    copiarParaOLog(2);

    worker(0)->processar();

    EXPECT_EQ(linhas(op, "SELECT ID FROM KOVRA_LOG"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 1);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);
    EXPECT_TRUE(progresso().empty());
    EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
}

TEST_F(ProcessarTest, ANegativeCicloFailsAfterThePurgeWithTheRunsMessage)
{
    inserirCabecalhos(3, 0);
    copiarParaOLog(1);

    worker(-1)->processar();

    auto lines = memoria->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u) << lines[1];
    EXPECT_EQ(linhas(op, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
}

// A row the log database rejects fails the run with the database's message and the row named,
// after the progress lines up to it; the run rolls back to its last commit point, and every
// later run meets the same row.
TEST_F(ProcessarTest, ARowTheLogDatabaseRejectsRollsBackToTheLastCommitPointEveryTime)
{
    // Headers 1 to 4 with field rows 1 to 4, and field row 5 of header 2; batches of two
    // headers: (1, 1) (2, 2) (2, 5), then (3, 3) (4, 4).
    struct Caso {
        const char* tabela;
        const char* coluna;
        int id;                      // of the row given a value too long for the log database
        const char* ultimoProgresso; // the last progress line, the rejected row's
        const char* linha;           // how the failure line names the row
        std::vector<std::string> copiados;
        int ficam; // headers left at the source
    };
    const Caso casos[] = {
        {"KOVRA_LOG", "OBSERVACAO", 3, "I [Matriz]  1 / 2 ", " (linha 1 do lote: KOVRA_LOG 3)", {"1", "2"}, 2},
        {"KOVRA_LOG_CAMPOS",
         "NEWVALUE",
         5,
         "I [Matriz]  3 / 3 ",
         " (linha 3 do lote: KOVRA_LOG_CAMPOS 5 de KOVRA_LOG 2)",
         {},
         4},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.tabela);
        TransferFixture f;
        const std::string tabela = caso.tabela;
        f.log.execute("ALTER TABLE " + tabela + " DROP " + caso.coluna);
        f.log.execute("ALTER TABLE " + tabela + " ADD " + caso.coluna + " VARCHAR(12)");
        f.inserirCabecalhos(4, 1);
        f.op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID_KOVRA_LOG, CAMPO) VALUES (2, 'SEGUNDO')");
        f.op.execute("UPDATE " + tabela + " SET " + caso.coluna +
                     " = 'much too long for the log' WHERE ID = " + std::to_string(caso.id));

        for (int run = 1; run <= 2; ++run) {
            auto memoriaCaso = std::make_shared<MemoryLog>();
            TProcessaLogTransfer(f.ciclo(2), f.banco, memoriaCaso).processar();
            const auto lines = memoriaCaso->lines();
            ASSERT_GE(lines.size(), 3u);
            const std::string& falha = lines.back();
            EXPECT_EQ(falha.rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u) << falha;
            EXPECT_NE(falha.find("truncation"), std::string::npos) << falha;
            EXPECT_TRUE(falha.ends_with(caso.linha)) << falha;
            EXPECT_EQ(lines[lines.size() - 2], caso.ultimoProgresso);
            EXPECT_EQ(linhas(f.log, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), caso.copiados);
            EXPECT_EQ(contar(f.op, "KOVRA_LOG"), caso.ficam);
        }
    }
}

// A run's failure line names the database whose connection raised the error, as the activation's
// do, after the server's text; a row the log database rejects is named after that.
TEST_F(ProcessarTest, ARunsFailureLineNamesTheDatabaseThatFailed)
{
    struct Caso {
        const char* nome;
        std::function<void(TransferFixture&)> quebrar;
        bool noLog;        // the log database failed, else the source
        const char* texto; // in the server's text
        const char* linha; // the rejected row, named last
    };
    const Caso casos[] = {
        {"KOVRA_LOG missing at the log database",
         [](TransferFixture& f) {
             f.log.execute("DROP TABLE KOVRA_LOG_CAMPOS");
             f.log.execute("DROP TABLE KOVRA_LOG");
         },
         true, "KOVRA_LOG", ""},
        {"KOVRA_LOG_CAMPOS missing at the log database",
         [](TransferFixture& f) { f.log.execute("DROP TABLE KOVRA_LOG_CAMPOS"); }, true, "KOVRA_LOG_CAMPOS",
         " (linha 1 do lote: KOVRA_LOG_CAMPOS 1 de KOVRA_LOG 1)"},
        {"a column missing at the source",
         [](TransferFixture& f) { f.op.execute("ALTER TABLE KOVRA_LOG_CAMPOS DROP TIPOCAMPO"); }, false, "TIPOCAMPO",
         ""},
        {"a row the log database rejects",
         [](TransferFixture& f) {
             f.log.execute("ALTER TABLE KOVRA_LOG DROP OBSERVACAO");
             f.log.execute("ALTER TABLE KOVRA_LOG ADD OBSERVACAO VARCHAR(12)");
             f.op.execute("UPDATE KOVRA_LOG SET OBSERVACAO = 'much too long for the log'");
         },
         true, "truncation", " (linha 1 do lote: KOVRA_LOG 1)"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TransferFixture f;
        f.inserirCabecalhos(1, 1);
        caso.quebrar(f);
        auto memoriaCaso = std::make_shared<MemoryLog>();
        TProcessaLogTransfer(f.ciclo(1000), f.banco, memoriaCaso).processar();

        const std::string falha = memoriaCaso->lines().back();
        const std::string qual =
            caso.noLog ? " (banco de log " + f.log.url() + ")" : " (banco de origem " + f.op.url() + ")";
        EXPECT_EQ(falha.rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u) << falha;
        EXPECT_NE(falha.find(caso.texto), std::string::npos) << falha;
        EXPECT_TRUE(falha.ends_with(qual + caso.linha)) << falha;
        const std::string outro = caso.noLog ? "(banco de origem" : "(banco de log";
        EXPECT_EQ(falha.find(outro), std::string::npos) << falha;
        EXPECT_EQ(contar(f.op, "KOVRA_LOG"), 1);
    }
}

TEST_F(ProcessarTest, AHeaderCommittedLateBelowTheLogMaximumIsCopiedNotPurged)
{
    // T1 takes ID 1 from the generator but commits after T2, whose ID 2 is copied first.
    TKovraDataBase conexao;
    configurarConexao(conexao, op);
    conexao.Open();
    TKovraTransaction t1;
    t1.SetDefaultDatabase(&conexao);
    t1.StartTransaction();
    TDatasetUtil::executeSQL(&t1, "INSERT INTO KOVRA_LOG (TABELA, USUARIO) VALUES ('LATE', 'T1')");
    op.execute("INSERT INTO KOVRA_LOG (TABELA, USUARIO) VALUES ('EARLY', 'T2')");

    auto w = worker();
    w->processar();
    ASSERT_EQ(linhas(log, "SELECT ID, TABELA FROM KOVRA_LOG"), (std::vector<std::string>{"2|EARLY"}));

    t1.Commit();
    w->processar();
    EXPECT_EQ(linhas(log, "SELECT ID, TABELA FROM KOVRA_LOG ORDER BY ID"),
              (std::vector<std::string>{"1|LATE", "2|EARLY"}));
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
    EXPECT_EQ(memoria->countStartingWith("E "), 0u);
}

// The worker remembers the log database's highest ID between runs, but the purge's bound is
// always the log database's own: one that others made higher, or that lost its highest headers,
// is read as it is now. Each case ends with the source holding a header the log database holds
// as the same row, above (or, once lowered, at) the remembered highest: the purge must take it,
// or the copy meets the log database's key.
TEST_F(ProcessarTest, ThePurgeIsBoundedByTheLogDatabasesHighestIdAsItIsNowAfterEarlierRuns)
{
    struct Caso {
        const char* nome;
        std::string noLog;            // what changes in the log database between the runs
        int naOrigem;                 // the header then committed at the source, a copy the log holds
        std::vector<std::string> ids; // the log database's headers afterwards
    };
    const std::vector<Caso> casos = {
        {"grown by another writer",
         "EXECUTE BLOCK AS DECLARE H INTEGER = 10; BEGIN " + INSERE_CABECALHO_H + " END",
         10,
         {"1", "2", "3", "10"}},
        {"highest header removed", "DELETE FROM KOVRA_LOG WHERE ID = 3", 2, {"1", "2"}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        TransferFixture bancos;
        bancos.inserirCabecalhos(3, 0);
        auto w = std::make_unique<TProcessaLogTransfer>(ciclo(1000), bancos.banco, bancos.memoria);
        w->processar();
        ASSERT_EQ(contar(bancos.op, "KOVRA_LOG"), 0);

        bancos.log.execute(caso.noLog);
        bancos.op.execute("EXECUTE BLOCK AS DECLARE H INTEGER = " + std::to_string(caso.naOrigem) + "; BEGIN " +
                          INSERE_CABECALHO_H + " END");
        w->processar();
        EXPECT_EQ(bancos.memoria->countStartingWith("E "), 0u) << ::testing::PrintToString(bancos.memoria->lines());
        EXPECT_EQ(contar(bancos.op, "KOVRA_LOG"), 0);
        EXPECT_EQ(linhas(bancos.log, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), caso.ids);
    }
}

// A source whose generator was set back (an older backup restored) hands out IDs that the log
// database already holds for other rows: those headers are not copies and must not be purged.
TEST_F(ProcessarTest, HeadersReusingCopiedIdsStayAtTheSourceAndAreReportedOncePerRun)
{
    inserirCabecalhos(20, 1);
    worker()->processar();
    ASSERT_EQ(contar(log, "KOVRA_LOG"), 20);
    ASSERT_EQ(contar(op, "KOVRA_LOG"), 0);
    const auto copiados = linhas(log, SqlCabecalhos);

    op.execute("ALTER SEQUENCE GEN_KOVRA_LOG_ID RESTART WITH 10");
    op.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE H INTEGER; BEGIN WHILE (I < 10) DO BEGIN "
               "  INSERT INTO KOVRA_LOG (TABELA, USUARIO, DATA) VALUES ('CLIENTE', 'após o restauro', "
               "    TIMESTAMP '2025-01-02 03:04:05') RETURNING ID INTO :H; "
               "  INSERT INTO KOVRA_LOG_CAMPOS (ID_KOVRA_LOG, CAMPO) VALUES (:H, 'NOME'); "
               "  I = I + 1; END END");
    const auto reusados = linhas(op, SqlCabecalhos);
    ASSERT_EQ(reusados.front().substr(0, 3), "11|");

    const std::string conflito = "E [Matriz] KOVRA_LOG 11 não foi apagado na origem: o banco de log " + log.url() +
                                 " já tem este ID com outro conteúdo (difere em TABELA, ID_USUARIO, USUARIO, DATA, "
                                 "TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE); há mais 9 cabeçalhos assim, até o ID 20";
    for (int run = 1; run <= 2; ++run) {
        worker()->processar();
        EXPECT_EQ(memoria->count(conflito), size_t(run)) << ::testing::PrintToString(memoria->lines());
        // The copy then meets the log database's key: the run fails, and nothing is lost.
        EXPECT_EQ(memoria->lines().back().rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u);
        EXPECT_EQ(linhas(op, SqlCabecalhos), reusados);
        EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 10);
        EXPECT_EQ(linhas(log, SqlCabecalhos), copiados);
    }
}

TEST_F(ProcessarTest, AnEmptyDescriptionGivesEmptyBrackets)
{
    banco->setDescricao("");
    worker()->processar();
    EXPECT_EQ(memoria->lines().front(), "I [] Processando");
}

// The worker as a thread: activation, events, the safety poll, faults and recovery.
class WorkerTest : public ProcessarTest {
protected:
    std::unique_ptr<TProcessaLogTransfer> iniciar(int ciclo = 1000,
                                                  std::function<void(TProcessaLogTransfer&)> preparar = {})
    {
        auto w = worker(ciclo);
        if (preparar)
            preparar(*w);
        w->Start();
        return w;
    }
    static void parar(TProcessaLogTransfer& w)
    {
        w.Terminate();
        w.WaitFor();
        EXPECT_EQ(w.FatalException(), nullptr) << w.FatalMessage();
    }
    size_t execucoes() const { return memoria->count("I [Matriz] Processado com sucesso"); }
    std::string todas() const { return ::testing::PrintToString(memoria->lines()); }
    static void viaProxy(IBanco& b, const TcpProxy& proxy)
    {
        b.setHostName("127.0.0.1");
        b.setPort(proxy.porta());
    }
    // Commits one header and waits until the worker has moved it: the listener is armed and heard.
    void aguardarOuvinte(TProcessaLogTransfer& w)
    {
        auto antes = w.notificacoes();
        ASSERT_TRUE(waitUntil([&] {
            inserirCabecalhos(1, 0);
            return waitUntil([&] { return w.notificacoes() > antes; }, 500ms);
        })) << todas();
    }
};

TEST_F(WorkerTest, AnUnstartedWorkerOpensNothingAndTransfersNothing)
{
    inserirCabecalhos(2, 1);
    worker().reset();
    EXPECT_EQ(conexoes(op), 0);
    EXPECT_EQ(conexoes(log), 0);
    EXPECT_TRUE(memoria->lines().empty());
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 2);
}

TEST_F(WorkerTest, ConectarNamesTheDatabaseThatFailedAndLeavesNothingOpen)
{
    struct Caso {
        std::function<void(TKovraBanco&)> quebrar;
        std::string banco;
    };
    const std::vector<Caso> casos = {
        {[&](TKovraBanco& b) { b.setDataBase((folder.path() / "absent.fdb").string()); },
         "(banco de origem " + FirebirdTestServer::get().url(folder.path() / "absent.fdb") + ")"},
        {[&](TKovraBanco& b) { b.getLog()->setPassword("wrong password"); }, "(banco de log " + log.url() + ")"},
    };
    for (const auto& caso : casos) {
        auto b = std::make_shared<TKovraBanco>();
        configurar(*b, op);
        configurar(*b->getLog(), log);
        b->setDescricao("Matriz");
        caso.quebrar(*b);
        TProcessaLogTransfer w(ciclo(1000), b, memoria);
        try {
            w.conectar();
            ADD_FAILURE() << "conectar must fail for " << caso.banco;
        } catch (const std::exception& e) {
            std::string m = e.what();
            EXPECT_GE(m.size(), caso.banco.size());
            EXPECT_EQ(m.substr(m.size() - std::min(m.size(), caso.banco.size())), caso.banco) << m;
        }
        EXPECT_EQ(conexoes(op), 0);
        EXPECT_EQ(conexoes(log), 0);
    }
}

TEST_F(WorkerTest, TransfersAtStartAndOnEveryEventAndKeepsItsRecord)
{
    inserirCabecalhos(5, 2);
    std::vector<TEstadoProcesso> estados;
    std::mutex estadosLock;
    auto w = iniciar(1000, [&](TProcessaLogTransfer& t) {
        t.setAoMudar([&](const TSituacaoProcesso& s) {
            std::lock_guard lock(estadosLock);
            if (estados.empty() || estados.back() != s.estado)
                estados.push_back(s.estado);
        });
    });
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 5);

    aguardarOuvinte(*w);
    inserirCabecalhos(3, 1);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && contar(log, "KOVRA_LOG_CAMPOS") == 13; }));
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));

    TSituacaoProcesso s = w->situacao();
    EXPECT_EQ(s.descricao, "Matriz");
    EXPECT_EQ(s.cabecalhosCopiados, uint64_t(contar(log, "KOVRA_LOG")));
    EXPECT_EQ(s.camposCopiados, 13u);
    EXPECT_EQ(s.pendentes, 0);
    EXPECT_FALSE(s.pendentesEstimado);
    EXPECT_EQ(s.falhasConsecutivas, 0u);
    EXPECT_GT(s.ultimoSucesso.time_since_epoch().count(), 0);
    parar(*w);
    EXPECT_EQ(memoria->countStartingWith("E "), 0u) << todas();
    std::lock_guard lock(estadosLock);
    ASSERT_GE(estados.size(), 2u);
    EXPECT_EQ(estados[0], TEstadoProcesso::Transferindo);
    EXPECT_EQ(estados[1], TEstadoProcesso::Ocioso);
}

TEST_F(WorkerTest, AnIdleWorkerSleepsUntilAPostingAndAStopWakesItAtOnce)
{
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    aguardarOuvinte(*w);
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));

    // A second of idleness is what is measured here, not a wait for something to happen.
    const uint64_t antes = w->despertares();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(w->despertares() - antes, 1u) << "wake-ups of an idle worker in one second";

    // Paused, it sleeps with no time limit at all: only the stop itself can wake it.
    w->pausar(true);
    w->Terminate();
    EXPECT_TRUE(waitUntil([&] { return w->Finished(); }, 10s)) << "a stop waited for a poll";
    if (!w->Finished())
        w->pausar(false); // lets a failed case end instead of hanging
    parar(*w);
}

TEST_F(WorkerTest, PostingsDuringOneTransferCauseExactlyOneMoreTransfer)
{
    // The run of the 600 headers is held at its first commit until three more postings have
    // reached the worker.
    std::mutex m;
    std::condition_variable cv;
    bool segurar = false;
    bool segurando = false;
    auto w = iniciar(50, [&](TProcessaLogTransfer& t) {
        t.setAntesDoCommit([&](const TKovraTransaction&) {
            std::unique_lock lock(m);
            if (!segurar)
                return;
            segurando = true;
            cv.notify_all();
            cv.wait(lock, [&] { return !segurar; });
        });
    });
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; }));
    aguardarOuvinte(*w);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && execucoes() >= 2; }));
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    const size_t antes = memoria->count("I [Matriz] Processando");
    {
        std::lock_guard lock(m);
        segurar = true;
    }
    inserirCabecalhos(600, 1);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return segurando; }));
    }
    const auto notificacoes = w->notificacoes();
    for (int i = 0; i < 3; ++i)
        inserirCabecalhos(1, 0);
    ASSERT_TRUE(waitUntil([&] { return w->notificacoes() >= notificacoes + 1; }));
    // Postings reach the listener one notification or several; wait until all three have come.
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 603; }));
    {
        std::lock_guard lock(m);
        segurar = false;
    }
    cv.notify_all();
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }));
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    // A marker after everything settled: its run is the last; a needless extra run shows as one more.
    inserirCabecalhos(1, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return contar(op, "KOVRA_LOG") == 0 && memoria->count("I [Matriz] Processando") >= antes + 3; }));
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    EXPECT_EQ(memoria->count("I [Matriz] Processando"), antes + 3) << todas();
    parar(*w);
}

TEST_F(WorkerTest, TerminationDuringTheInitialTransferEndsItAfterTheCurrentBatch)
{
    inserirCabecalhos(1000, 0);
    auto w = iniciar(100);
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz]  1 / 100 ") >= 1; }));
    parar(*w);
    EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
    int copied = contar(log, "KOVRA_LOG");
    EXPECT_EQ(copied % 100, 0);
    EXPECT_LT(copied, 1000);
    // The last batch copied stays at the source until the next run purges it.
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 1000 - copied + 100);
    EXPECT_EQ(conexoes(op), 0);
    EXPECT_EQ(conexoes(log), 0);
}

// A database that refuses connections at activation: one line for the streak, retries, and the
// waiting rows arrive once it accepts. Either database may be the one that refuses.
TEST_F(WorkerTest, AnActivationThatFailsIsRetriedUntilTheServerAccepts)
{
    for (bool origem : {true, false}) {
        SCOPED_TRACE(origem ? "source refuses" : "log database refuses");
        memoria = std::make_shared<MemoryLog>();
        TcpProxy proxy(TcpProxy::Modo::Recusa);
        viaProxy(origem ? static_cast<IBanco&>(*banco) : *banco->getLog(), proxy);
        inserirCabecalhos(4, 1);
        auto w = iniciar();
        ASSERT_TRUE(waitUntil([&] { return w->situacao().falhasConsecutivas >= 2; })) << todas();
        EXPECT_EQ(w->situacao().estado, TEstadoProcesso::Reconectando);
        const std::string linha = "E Falha ao ativar processo no banco Matriz: ";
        const std::string qual = std::string(origem ? "(banco de origem " : "(banco de log ") + "127.0.0.1/" +
                                 std::to_string(proxy.porta()) + ":";
        ASSERT_EQ(memoria->countStartingWith(linha), 1u) << todas();
        EXPECT_NE(memoria->lines().front().find(qual), std::string::npos) << todas();

        proxy.setModo(TcpProxy::Modo::Encaminha);
        ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && execucoes() >= 1; })) << todas();
        EXPECT_EQ(memoria->count("I [Matriz] Conexão restabelecida"), 1u) << todas();
        EXPECT_EQ(memoria->countStartingWith("E "), 1u) << todas();
        // The record is brought up to date once the run has returned.
        EXPECT_TRUE(waitUntil([&] { return w->situacao().falhasConsecutivas == 0; }));
        parar(*w);
        configurar(*banco, op);
        configurar(*banco->getLog(), log);
    }
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 8);
}

// A server that refuses connections for long enough that the worker waits 8 s before its next
// attempt. While the port refuses, the worker only probes it (a refused TCP connect, which the
// server never sees): no further attempt. Once the port accepts, the worker connects before the
// attempt it had scheduled would have come, and the rows that waited arrive.
TEST_F(WorkerTest, AServerThatAcceptsAgainIsTriedAtOnceWhateverTheDelayReached)
{
    TcpProxy proxy(TcpProxy::Modo::Recusa);
    viaProxy(*banco, proxy);
    inserirCabecalhos(2, 1);
    auto w = iniciar();
    // Four failed attempts (after waits of 1, 2 and 4 s): the next one is due 8 s after the fourth.
    ASSERT_TRUE(waitUntil([&] { return w->situacao().falhasConsecutivas >= 4; }, 60s)) << todas();
    const auto agendada = std::chrono::steady_clock::now() + 8s;
    const auto sondagens = TSondaServidor::sondagens();

    std::this_thread::sleep_for(2s);
    EXPECT_EQ(w->situacao().falhasConsecutivas, 4u) << "an attempt was made while the port still refused";
    EXPECT_GE(TSondaServidor::sondagens() - sondagens, 2u) << "the refusing port was not probed between attempts";
    EXPECT_EQ(memoria->count("I [Matriz] Conexão restabelecida"), 0u) << todas();

    proxy.setModo(TcpProxy::Modo::Encaminha);
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz] Conexão restabelecida") == 1; })) << todas();
    // The fourth failure was seen a little after it happened: half a second absorbs that, and
    // still no attempt made on the old schedule can pass.
    EXPECT_LT(std::chrono::steady_clock::now(), agendada - 500ms)
        << "the worker waited out its delay instead of trying when the server came back";
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; })) << todas();
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);
    parar(*w);
}

// The worker's own attachment deleted through MON$ATTACHMENTS: one error line, a new
// connection, and commits made while it was away and after it came back arrive. The server says
// nothing on the connection it dropped, and the listener hears no posting on it any more: on the
// source the safety poll meets the loss, on the log database the next run does.
TEST_F(WorkerTest, AnAttachmentDeletedByTheServerIsReconnectedAndLaterCommitsArrive)
{
    for (bool origem : {true, false}) {
        SCOPED_TRACE(origem ? "source" : "log database");
        memoria = std::make_shared<MemoryLog>();
        auto w = iniciar(1000, [](TProcessaLogTransfer& t) { t.setIntervaloVerificacao(500ms); });
        ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
        aguardarOuvinte(*w);
        ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }));

        const TestDatabase& alvo = origem ? op : log;
        alvo.execute(
            "DELETE FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
        inserirCabecalhos(2, 1);
        ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz] Conexão restabelecida") == 1; })) << todas();
        EXPECT_EQ(memoria->countStartingWith("E "), 1u) << todas();
        EXPECT_EQ(memoria->countStartingWith("E [Matriz] Falha ao processar banco Matriz: "), 1u) << todas();

        inserirCabecalhos(3, 1);
        ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; })) << todas();
        parar(*w);
    }
    EXPECT_EQ(linhas(log, "SELECT COUNT(*), COUNT(DISTINCT ID) FROM KOVRA_LOG"),
              (std::vector<std::string>{std::to_string(contar(log, "KOVRA_LOG")) + "|" +
                                        std::to_string(contar(log, "KOVRA_LOG"))}));
}

// The source's connection dropped under an idle worker, as a network or a server going away
// would: the listener hears of it at once through the client, long before the safety poll, and
// costs the server no round trip while it waits.
TEST_F(WorkerTest, AConnectionThatGoesAwayIsNoticedByTheListenerWithoutWaitingForThePoll)
{
    TcpProxy proxy(TcpProxy::Modo::Encaminha);
    viaProxy(*banco, proxy);
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    aguardarOuvinte(*w);
    // The runs that the listener's check caused have ended: the connection goes while the
    // worker waits, not under a run (which would meet the loss itself).
    ASSERT_TRUE(waitUntil([&] {
        return contar(op, "KOVRA_LOG") == 0 && w->situacao().estado == TEstadoProcesso::Ocioso &&
               memoria->count("I [Matriz] Processando") == execucoes();
    })) << todas();

    proxy.setModo(TcpProxy::Modo::Recusa);
    const std::string perda =
        "E [Matriz] Falha ao aguardar o evento EVT_INS_KOVRA_LOG; as transferências deste banco param: ";
    ASSERT_TRUE(waitUntil([&] { return memoria->countStartingWith(perda) == 1; }, 10s)) << todas();
    inserirCabecalhos(3, 1); // committed while the service cannot reach the source
    proxy.setModo(TcpProxy::Modo::Encaminha);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; })) << todas();
    EXPECT_EQ(memoria->count("I [Matriz] Conexão restabelecida"), 1u) << todas();
    parar(*w);
    EXPECT_EQ(memoria->countStartingWith(perda), 1u) << todas();
}

TEST_F(WorkerTest, WithoutTheListenerThePollMovesCommittedRowsAndAnIdleSourceAddsNoLine)
{
    auto w = iniciar(1000, [](TProcessaLogTransfer& t) {
        t.setSemOuvinte(true);
        t.setIntervaloVerificacao(200ms);
    });
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    inserirCabecalhos(3, 1);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && contar(log, "KOVRA_LOG") == 3; })) << todas();
    inserirCabecalhos(2, 0);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && contar(log, "KOVRA_LOG") == 5; })) << todas();
    parar(*w);
    // The first run and one for each commit: the polls between them found nothing and said nothing.
    EXPECT_EQ(memoria->count("I [Matriz] Processando"), 3u) << todas();
    EXPECT_EQ(w->notificacoes(), 0u);
    EXPECT_EQ(memoria->countStartingWith("E "), 0u) << todas();
}

// The safety poll falls on the service's common grid of its interval, not an interval after the
// worker's own run: the first poll comes sooner than that, at the grid's next point, and each
// poll after it at the point after, one poll a point. The polls are seen through the instant each
// records of its check (an empty poll writes no line).
TEST_F(WorkerTest, ThePollFallsOnTheServicesCommonGridOfItsInterval)
{
    constexpr std::chrono::milliseconds intervalo = 1000ms;
    const TGradeVerificacao& grade = TGradeVerificacao::doServico();
    // Started past the middle of a cell: an interval after the first run lies past a middle too.
    std::this_thread::sleep_until(grade.proxima(intervalo) + intervalo * 3 / 5);
    auto w = iniciar(1000, [&](TProcessaLogTransfer& t) {
        t.setSemOuvinte(true);
        t.setIntervaloVerificacao(intervalo);
    });
    // The instants of the checks: the first run's, then one per poll.
    std::vector<std::chrono::steady_clock::time_point> checagens;
    ASSERT_TRUE(waitUntil(
        [&] {
            const TSituacaoProcesso s = w->situacao();
            if (s.estado == TEstadoProcesso::Ocioso && s.atrasoMedidoEm != std::chrono::steady_clock::time_point{} &&
                (checagens.empty() || checagens.back() != s.atrasoMedidoEm))
                checagens.push_back(s.atrasoMedidoEm);
            return checagens.size() == 4;
        },
        10s))
        << checagens.size() << " " << todas();
    parar(*w);
    EXPECT_EQ(execucoes(), 1u) << todas();

    auto celula = [&](std::chrono::steady_clock::time_point t) { return (t - grade.origem()) / intervalo; };
    EXPECT_LT(checagens[1] - checagens[0], intervalo);
    for (size_t i = 1; i < checagens.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(celula(checagens[i]), celula(checagens[0]) + static_cast<std::int64_t>(i));
        // Close after its point: the worker's wake-up and one query, with room for a loaded machine.
        EXPECT_LT((checagens[i] - grade.origem()) % intervalo, intervalo / 2);
    }
}

// A stop does not wait for a server that accepts the connection and never answers: the attempt
// is abandoned, and it closes what it opened when it ends.
TEST_F(WorkerTest, AStopAbandonsAConnectionAttemptInProgress)
{
    const int antes = TTentativasConexao::emCurso();
    TcpProxy proxy(TcpProxy::Modo::Silencio);
    viaProxy(*banco, proxy);
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return proxy.aceitas() >= 1; }));
    parar(*w);
    // The server has not answered yet, so the attempt is still under way.
    EXPECT_EQ(TTentativasConexao::emCurso(), antes + 1);
    EXPECT_EQ(w->situacao().estado, TEstadoProcesso::Conectando);
    proxy.setModo(TcpProxy::Modo::Recusa);
    ASSERT_TRUE(waitUntil([&] { return TTentativasConexao::emCurso() == antes; }));
    EXPECT_TRUE(memoria->lines().empty()) << todas();
}

// After a run a worker keeps its statements prepared; once other databases have run since, it is
// asked to free them and does so on its own thread, keeping only the safety poll's, and runs as
// before.
TEST_F(WorkerTest, AWorkerPushedOutOfTheMostRecentlyRunFreesItsStatements)
{
    // The statements the server holds for the worker's attachment to a database.
    auto comandos = [](const TestDatabase& db) {
        return std::stoi(db.queryText("SELECT COUNT(*) FROM MON$STATEMENTS S JOIN MON$ATTACHMENTS A "
                                      "ON A.MON$ATTACHMENT_ID = S.MON$ATTACHMENT_ID WHERE A.MON$SYSTEM_FLAG = 0 "
                                      "AND A.MON$ATTACHMENT_ID <> CURRENT_CONNECTION"));
    };
    inserirCabecalhos(3, 1);
    auto w = iniciar(1000, [](TProcessaLogTransfer& t) { t.setIntervaloVerificacao(300ms); });
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    EXPECT_TRUE(waitUntil([&] { return TPreparados::doServico().mantem(w.get()); }));
    EXPECT_GT(comandos(op), 1);
    EXPECT_GT(comandos(log), 0);

    std::vector<int> outros(TPreparados::PreparadosDoServico);
    for (int& outro : outros)
        TPreparados::doServico().usou(&outro, {});
    EXPECT_FALSE(TPreparados::doServico().mantem(w.get()));
    // The client tells the server with the connection's next request: at the source the next
    // poll, at the log database the next run.
    EXPECT_TRUE(waitUntil([&] { return comandos(op) == 1; })) << comandos(op);
    for (int& outro : outros)
        TPreparados::doServico().sair(&outro);

    inserirCabecalhos(2, 1);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && contar(log, "KOVRA_LOG") == 5; })) << todas();
    // The run keeps its statements once it has ended, a moment after its last commit.
    EXPECT_TRUE(waitUntil([&] { return TPreparados::doServico().mantem(w.get()); }));
    parar(*w);
    EXPECT_EQ(memoria->countStartingWith("E "), 0u) << todas();
}

TEST_F(WorkerTest, WhilePausedNoRunStartsAndOnContinueOneRunTakesWhatArrived)
{
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; }));
    aguardarOuvinte(*w);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }));
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    const size_t antes = memoria->count("I [Matriz] Processando");

    w->pausar(true);
    const auto notificacoes = w->notificacoes();
    inserirCabecalhos(3, 1); // one commit, one posting
    ASSERT_TRUE(waitUntil([&] { return w->notificacoes() > notificacoes; }));
    EXPECT_EQ(memoria->count("I [Matriz] Processando"), antes);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 3);

    w->pausar(false);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; })) << todas();
    parar(*w);
    EXPECT_EQ(memoria->count("I [Matriz] Processando"), antes + 1) << todas();
}

// A database whose batch cannot progress (the log database takes every header back out) is shown
// as failed from its first failed run on, never as idle or transferring, and its worker does not
// spin: each run writes one error line, and the poll behind it backs off, so a few seconds hold a
// handful of runs, not thousands. Nothing is deleted at the source.
TEST_F(WorkerTest, ABatchThatCannotProgressIsShownAsFailedAndTheWorkerDoesNotSpin)
{
    log.execute("CREATE TRIGGER SOME_NO_LOG FOR KOVRA_LOG AFTER INSERT AS BEGIN "
                "DELETE FROM KOVRA_LOG WHERE ID = NEW.ID; END");
    for (int id : {-3, 0})
        op.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (" + std::to_string(id) + ", 'X')");
    auto w = iniciar(1000, [](TProcessaLogTransfer& t) { t.setIntervaloVerificacao(200ms); });
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Falhou; })) << todas();
    std::set<TEstadoProcesso> vistos;
    for (auto fim = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < fim;) {
        vistos.insert(w->situacao().estado);
        std::this_thread::sleep_for(2ms);
    }
    // Stopped between runs (the next one is at least 1.6 s away): a stop during a run ends it after
    // the pass in hand, before that pass can meet the batch again.
    const std::string falha = "E [Matriz] Falha ao processar banco Matriz: o lote de KOVRA_LOG -3 a 0";
    ASSERT_TRUE(waitUntil([&] {
        return memoria->count("I [Matriz] Processando") == memoria->countStartingWith(falha);
    })) << todas();
    const TSituacaoProcesso situacao = w->situacao();
    parar(*w);

    EXPECT_EQ(vistos, std::set<TEstadoProcesso>{TEstadoProcesso::Falhou});
    EXPECT_NE(situacao.ultimoErro.find("o lote de KOVRA_LOG -3 a 0 (2 linhas) já foi copiado"), std::string::npos)
        << situacao.ultimoErro;
    const size_t execucoes = memoria->count("I [Matriz] Processando");
    EXPECT_GE(execucoes, 2u) << todas();
    EXPECT_EQ(memoria->countStartingWith(falha), execucoes) << todas();
    // Runs after 0, 0.4, 0.8 and 1.6 s of back-off fit in the time; a spinning worker makes thousands.
    EXPECT_LE(execucoes, 6u) << todas();
    EXPECT_EQ(memoria->count("I [Matriz] Processado com sucesso"), 0u) << todas();
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 2);
}

TEST_F(WorkerTest, ALogDatabaseWithoutAKeyOnIdIsReportedOnceAndStillServed)
{
    log.execute("ALTER TABLE KOVRA_LOG_CAMPOS DROP CONSTRAINT FK_KOVRA_LOG_CAMPOS_LOG");
    log.execute("ALTER TABLE KOVRA_LOG DROP CONSTRAINT PK_KOVRA_LOG");
    inserirCabecalhos(2, 1);
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    parar(*w);
    EXPECT_EQ(memoria->countStartingWith("E [Matriz] A tabela KOVRA_LOG do banco de log " + log.url() +
                                         " não tem chave primária nem única em ID"),
              1u)
        << todas();
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);
}

// The log database set to the source itself, however the entry spells it: one line naming both
// settings, nothing deleted or copied, the record blocked, and no further attempt (only a reload,
// which replaces the worker, tries again). The source goes through a proxy that counts attempts.
TEST_F(WorkerTest, ALogDatabaseThatIsTheSourceMovesNothingAndIsNotRetried)
{
    std::filesystem::create_symlink(op.file(), folder.path() / "link.fdb");
    struct Caso {
        const char* oQue;
        std::string host;
        std::string arquivo;
    };
    const Caso casos[] = {
        {"localhost for the address", "localhost", op.file().string()},
        {"a link to the file", FirebirdTestServer::get().host, (folder.path() / "link.fdb").string()},
    };
    inserirCabecalhos(5, 2);
    TcpProxy proxy(TcpProxy::Modo::Encaminha);
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.oQue);
        memoria = std::make_shared<MemoryLog>();
        viaProxy(*banco, proxy);
        banco->getLog()->setHostName(caso.host);
        banco->getLog()->setDataBase(caso.arquivo);
        auto w = iniciar();
        ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Bloqueado; })) << todas();
        const int tentativas = proxy.aceitas();
        const std::string linha = "E [Matriz] O banco de log " + banco->getLog()->getUrl() +
                                  " é o próprio banco de origem " + banco->getUrl() + " (" +
                                  std::filesystem::canonical(op.file()).string() + " em ";
        ASSERT_EQ(memoria->lines().size(), 1u) << todas();
        EXPECT_EQ(memoria->lines().front().rfind(linha, 0), 0u) << todas();
        EXPECT_NE(memoria->lines().front().find("nada é copiado nem apagado"), std::string::npos) << todas();
        EXPECT_EQ(w->situacao().ultimoErro, memoria->lines().front().substr(std::string("E [Matriz] ").size()));
        // Longer than the first two delays between attempts.
        std::this_thread::sleep_for(3500ms);
        EXPECT_EQ(proxy.aceitas(), tentativas);
        EXPECT_EQ(memoria->lines().size(), 1u) << todas();
        parar(*w);
    }
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 5);
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 10);
}

// Two entries that reach one source by different spellings, each with a log database of its own:
// the first to connect transfers; the other names it, moves nothing and waits for a reload, even
// after the first has stopped.
TEST_F(WorkerTest, OfTwoEntriesOnOneSourceOnlyTheFirstToConnectTransfers)
{
    TestDatabase outroLog(folder, "outro-log.fdb");
    outroLog.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
    auto origens = std::make_shared<TOrigensAtivas>();
    auto matriz = iniciar(1000, [&](TProcessaLogTransfer& t) { t.setOrigensAtivas(origens); });
    ASSERT_TRUE(waitUntil([&] { return matriz->situacao().estado == TEstadoProcesso::Ocioso; })) << todas();

    auto filial = std::make_shared<TKovraBanco>();
    configurar(*filial, op);
    filial->setHostName("localhost");
    configurar(*filial->getLog(), outroLog);
    filial->setDescricao("Filial");
    TProcessaLogTransfer outro(ciclo(1000), filial, memoria);
    outro.setOrigensAtivas(origens);
    outro.Start();
    ASSERT_TRUE(waitUntil([&] { return outro.situacao().estado == TEstadoProcesso::Bloqueado; })) << todas();
    const std::string linha = "E [Filial] O banco de origem " + filial->getUrl() + " é o mesmo do banco Matriz (" +
                              banco->getUrl() + ", " + std::filesystem::canonical(op.file()).string() + " em ";
    EXPECT_EQ(memoria->countStartingWith(linha), 1u) << todas();

    inserirCabecalhos(4, 1);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; })) << todas();
    parar(*matriz);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 4);
    EXPECT_EQ(contar(outroLog, "KOVRA_LOG"), 0);
    EXPECT_EQ(conexoes(outroLog), 0);
    EXPECT_EQ(outro.situacao().estado, TEstadoProcesso::Bloqueado);
    parar(outro);
    EXPECT_EQ(memoria->countStartingWith("E "), 1u) << todas();
}

// The administrator's single-user shutdown of either database under a running worker (gfix as
// the owner): the worker takes the one attachment allowed only long enough to see the mode, says
// so once, and gfix -online succeeds within seconds; the rows that waited arrive once it is back.
TEST_F(WorkerTest, ASingleUserShutdownIsLetGoOfAndGfixOnlineSucceeds)
{
    for (bool origem : {false, true}) {
        SCOPED_TRACE(origem ? "source" : "log database");
        memoria = std::make_shared<MemoryLog>();
        auto w = iniciar();
        ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
        aguardarOuvinte(*w);
        ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }));

        const TestDatabase& alvo = origem ? op : log;
        std::string saida;
        ASSERT_TRUE(alvo.gfix({"-shut", "single", "-force", "0"}, &saida)) << saida;
        // The source's loss reaches the listener at once; the log database's, the next run.
        if (!origem)
            inserirCabecalhos(2, 1);
        ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Manutencao; })) << todas();
        ASSERT_TRUE(waitUntil([&] { return alvo.gfix({"-online"}, &saida); }, 5s)) << saida;

        inserirCabecalhos(3, 1);
        ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; })) << todas();
        const std::string linha = std::string("E [Matriz] Banco de ") + (origem ? "origem " : "log ") + alvo.url() +
                                  " em manutenção (shutdown single): conexões liberadas até que ele volte";
        EXPECT_EQ(memoria->count(linha), 1u) << todas();
        EXPECT_EQ(memoria->count("I [Matriz] Conexão restabelecida"), 1u) << todas();
        parar(*w);
    }
}

// A read-only log database: the worker does not stay attached (gfix -mode read_write needs the
// database to itself), says so once in its log and record, and moves the rows once it can.
TEST_F(WorkerTest, AReadOnlyLogDatabaseIsLetGoOfUntilItCanBeWrittenAgain)
{
    inserirCabecalhos(3, 1);
    std::string saida;
    ASSERT_TRUE(log.gfix({"-mode", "read_only"}, &saida)) << saida;
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Manutencao; })) << todas();
    const std::string texto =
        "Banco de log " + log.url() + " em manutenção (read_only): conexões liberadas até que ele volte";
    EXPECT_EQ(w->situacao().ultimoErro, texto);
    ASSERT_TRUE(waitUntil([&] { return log.gfix({"-mode", "read_write"}, &saida); }, 5s)) << saida;

    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && execucoes() >= 1; })) << todas();
    parar(*w);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 3);
    EXPECT_EQ(memoria->count("E [Matriz] " + texto), 1u) << todas();
    EXPECT_EQ(memoria->countStartingWith("E "), 1u) << todas();
}

// A source whose audit tables post no event: said once when the worker connects; the safety poll
// moves the rows.
TEST_F(WorkerTest, ASourceWithoutTheTriggerIsReportedOnceAndServedByThePoll)
{
    op.execute("DROP TRIGGER KOVRA_LOG_AI");
    auto w = iniciar(1000, [](TProcessaLogTransfer& t) { t.setIntervaloVerificacao(200ms); });
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    inserirCabecalhos(3, 1);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && contar(log, "KOVRA_LOG") == 3; })) << todas();
    parar(*w);
    EXPECT_EQ(memoria->count("E [Matriz] Nenhum gatilho de KOVRA_LOG ou KOVRA_LOG_CAMPOS no banco de origem " +
                             op.url() +
                             " posta o evento EVT_INS_KOVRA_LOG: as linhas chegarão só pela verificação a cada 30 s"),
              1u)
        << todas();
    EXPECT_EQ(memoria->countStartingWith("E "), 1u) << todas();
    EXPECT_EQ(w->notificacoes(), 0u);
}

// How far behind the source is: the age of the header next in line, by the server's clock. Taken
// after every purge of a run, so a long run keeps it current; the service's own time zone never
// enters it.
TEST_F(WorkerTest, TheLagIsTheAgeOfTheHeaderNextInLineByTheServersClockAndARunKeepsItCurrent)
{
    const char* tz = std::getenv("TZ");
    const std::string tzAntes = tz ? tz : "";
    ::setenv("TZ", "Pacific/Kiritimati", 1); // fourteen hours ahead of UTC
    ::tzset();
    // Header ID i was written 1000 - i seconds ago by the server's clock.
    op.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 1; BEGIN WHILE (I <= 300) DO BEGIN "
               "INSERT INTO KOVRA_LOG (ID, TABELA, DATA) VALUES (:I, 'P', DATEADD((:I - 1000) SECOND TO "
               "CURRENT_TIMESTAMP)); I = I + 1; END END");

    // Held at the first commit after the second pass's purge: headers 1 to 100 are gone from the
    // source, so header 101 (899 s old) is next in line.
    std::mutex m;
    std::condition_variable cv;
    bool segurando = false, soltar = false;
    int commits = 0; // a pass commits both databases
    auto w = iniciar(100, [&](TProcessaLogTransfer& t) {
        t.setAntesDoCommit([&](const TKovraTransaction&) {
            std::unique_lock lock(m);
            if (soltar || ++commits != 3)
                return;
            segurando = true;
            cv.notify_all();
            cv.wait(lock, [&] { return soltar; });
        });
    });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return segurando; })) << todas();
    }
    const TSituacaoProcesso durante = w->situacao();
    {
        std::lock_guard lock(m);
        soltar = true;
    }
    cv.notify_all();
    EXPECT_EQ(durante.estado, TEstadoProcesso::Transferindo);
    EXPECT_GE(durante.atraso, 899);
    EXPECT_LE(durante.atraso, 902) << "a DATEDIFF of whole seconds, plus the time the passes took";

    // Nothing waits once the run has ended.
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    const TSituacaoProcesso depois = w->situacao();
    EXPECT_EQ(depois.atraso, 0);
    EXPECT_EQ(depois.pendentes, 0);
    parar(*w);
    if (tz)
        ::setenv("TZ", tzAntes.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

// An idle worker with nothing waiting and its listener armed knows its lag is 0 without asking
// the server; one that cannot know (paused, with rows announced meanwhile) measures when asked,
// without starting a run.
TEST_F(WorkerTest, TheLagIsMeasuredOnlyWhenAskedAndOnlyWhenItMayBeStale)
{
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    aguardarOuvinte(*w);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }));
    ASSERT_TRUE(waitUntil([&] { return w->situacao().estado == TEstadoProcesso::Ocioso; }));
    // Older than a figure that stands on its own age.
    std::this_thread::sleep_for(TPendentes::IdadeAtraso + 100ms);
    EXPECT_EQ(w->situacao().atraso, 0);
    const auto despertares = w->despertares();
    EXPECT_FALSE(w->pedirAtraso());
    EXPECT_EQ(w->despertares(), despertares);

    w->pausar(true);
    const size_t execucoesAntes = memoria->count("I [Matriz] Processando");
    struct Caso {
        const char* what;
        std::string data;
        std::int64_t minimo, maximo;
    };
    const Caso casos[] = {
        {"written 100 s ago by the server's clock", "DATEADD(-100 SECOND TO CURRENT_TIMESTAMP)", 100, 102},
        {"a header without DATA cannot be dated", "NULL", -1, -1},
        {"a DATA ahead of the server's clock has not waited", "DATEADD(1 HOUR TO CURRENT_TIMESTAMP)", 0, 0},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.what);
        const auto notificacoes = w->notificacoes();
        // The header next in line, and a newer one behind it that does not count.
        op.execute("INSERT INTO KOVRA_LOG (ID, TABELA, DATA) VALUES (-1, 'P', " + c.data + ")");
        op.execute("INSERT INTO KOVRA_LOG (ID, TABELA, DATA) VALUES (100000, 'P', CURRENT_TIMESTAMP)");
        ASSERT_TRUE(waitUntil([&] { return w->notificacoes() > notificacoes; }));
        const auto pedido = std::chrono::steady_clock::now();
        ASSERT_TRUE(w->pedirAtraso());
        ASSERT_TRUE(waitUntil([&] { return w->situacao().atrasoMedidoEm >= pedido; })) << todas();
        const TSituacaoProcesso s = w->situacao();
        EXPECT_GE(s.atraso, c.minimo);
        EXPECT_LE(s.atraso, c.maximo);
        EXPECT_EQ(s.pendentes, -1) << "rows arrived that no run has counted";
        EXPECT_EQ(memoria->count("I [Matriz] Processando"), execucoesAntes) << "a measurement is not a run";
        op.execute("DELETE FROM KOVRA_LOG");
    }
    w->pausar(false);
    parar(*w);
}

// The real server taken away under a running worker. These stop or kill the local server, so
// they run alone, after every other suite; each leaves the server running.
class ServerRestartTest : public WorkerTest {
protected:
    static int script(const std::string& comando)
    {
        return std::system((std::string(KOVRA_SCRIPTS_DIR) + "/" + comando).c_str());
    }
    void TearDown() override { EXPECT_EQ(script("start-firebird"), 0); }
    // Takes the server away once the worker has a connection to lose, waits until the worker
    // knows, and starts it again.
    void reiniciarServidor(TProcessaLogTransfer& w, const std::string& parar)
    {
        ASSERT_EQ(script(parar), 0);
        ASSERT_TRUE(waitUntil([&] { return w.situacao().estado == TEstadoProcesso::Reconectando; }, 60s)) << todas();
        ASSERT_EQ(script("start-firebird"), 0);
    }
};

TEST_F(ServerRestartTest, RowsCommittedAfterTheServerIsStoppedAndStartedArrive)
{
    auto w = iniciar();
    ASSERT_TRUE(waitUntil([&] { return execucoes() == 1; })) << todas();
    aguardarOuvinte(*w);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }));
    const int antes = contar(log, "KOVRA_LOG");

    reiniciarServidor(*w, "stop-firebird");
    inserirCabecalhos(3, 1);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }, 60s)) << todas();
    EXPECT_EQ(contar(log, "KOVRA_LOG"), antes + 3);
    EXPECT_EQ(memoria->count("I [Matriz] Conexão restabelecida"), 1u) << todas();
    EXPECT_EQ(memoria->countStartingWith("E "), 1u) << todas();
    parar(*w);
}

TEST_F(ServerRestartTest, AServerKilledInTheMiddleOfATransferLosesNothingAndCopiesNothingTwice)
{
    inserirCabecalhos(20000, 3);
    const auto cabecalhos = linhas(op, SqlCabecalhos);
    const auto campos = linhas(op, SqlCampos);
    ASSERT_EQ(campos.size(), 60000u);

    auto w = iniciar(1000);
    ASSERT_TRUE(waitUntil([&] { return contar(log, "KOVRA_LOG") >= 3000; }, 120s)) << todas();
    reiniciarServidor(*w, "stop-firebird --kill");
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }, 300s)) << todas();
    parar(*w);

    EXPECT_EQ(linhas(log, SqlCabecalhos), cabecalhos);
    EXPECT_EQ(linhas(log, SqlCampos), campos);
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 0);
    EXPECT_EQ(memoria->count("I [Matriz] Conexão restabelecida"), 1u);
}
