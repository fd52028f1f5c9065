#include "transfer/untProcessaLogTransfer.h"

#include "TransferFixture.h"

#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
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
    // Field rows whose ID is not above 0 are not copied.
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (0, 2, 'ZERO')");
    op.execute("INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO) VALUES (-4, 3, 'NEGATIVO')");

    worker()->processar();

    // Rows: header 1 twice (two field rows), header 2 with its field row 0, header 3 with -4.
    EXPECT_EQ(memoria->lines(), (std::vector<std::string>{"I [Matriz] Processando", "I [Matriz]  1 / 4 ",
                                                          "I [Matriz]  2 / 4 ", "I [Matriz]  3 / 4 ",
                                                          "I [Matriz]  4 / 4 ", "I [Matriz] Processado com sucesso"}));
    // NULL texts and integers arrive as empty texts and 0; a NULL date stays NULL.
    EXPECT_EQ(linhas(log, SQL_CABECALHOS),
              (std::vector<std::string>{"1|CLIENTE|5|José|2024-03-05 10:20:30|INSERT|2|Ação|ID=1",
                                        "2|PEDIDO|0||<null>||0||", "3|ITEM|0||<null>||0||"}));
    EXPECT_EQ(linhas(log, SQL_CAMPOS),
              (std::vector<std::string>{"10|1|NOME|ID=1|Joao|João|VARCHAR", "11|1|CIDADE||||"}));
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
}

TEST_F(ProcessarTest, MovesALargeSourceInBatchesOfCicloHeaders)
{
    inserirCabecalhos(2500, 0);
    auto source = linhas(op, SQL_CABECALHOS);

    worker(1000)->processar();

    auto p = progresso();
    ASSERT_EQ(p.size(), 2500u);
    EXPECT_EQ(p[0], "I [Matriz]  1 / 1000 ");
    EXPECT_EQ(p[1999], "I [Matriz]  1000 / 1000 ");
    EXPECT_EQ(p[2000], "I [Matriz]  1 / 500 ");
    EXPECT_EQ(linhas(log, SQL_CABECALHOS), source);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
    EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
}

TEST_F(ProcessarTest, CicloZeroOnlyPurgesWhatTheLogDatabaseHolds)
{
    inserirCabecalhos(3, 1);
    log.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (1, 'X')");
    log.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (2, 'X')");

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
    log.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (1, 'X')");

    worker(-1)->processar();

    auto lines = memoria->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u) << lines[1];
    EXPECT_EQ(linhas(op, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), (std::vector<std::string>{"2", "3"}));
}

TEST_F(ProcessarTest, ARowTheLogDatabaseRejectsRollsBackToTheLastCommitPointEveryTime)
{
    log.execute("ALTER TABLE KOVRA_LOG DROP OBSERVACAO");
    log.execute("ALTER TABLE KOVRA_LOG ADD OBSERVACAO VARCHAR(12)");
    inserirCabecalhos(4, 1);
    op.execute("UPDATE KOVRA_LOG SET OBSERVACAO = 'much too long for the log' WHERE ID = 3");

    for (int run = 1; run <= 2; ++run) {
        worker(2)->processar();
        auto lines = memoria->lines();
        EXPECT_EQ(lines.back().rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u) << lines.back();
        EXPECT_NE(lines.back().find("truncation"), std::string::npos) << lines.back();
        EXPECT_EQ(linhas(log, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(linhas(op, "SELECT ID FROM KOVRA_LOG ORDER BY ID"), (std::vector<std::string>{"3", "4"}));
        EXPECT_EQ(contar(log, "KOVRA_LOG_CAMPOS"), 2);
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

TEST_F(ProcessarTest, AnEmptyDescriptionGivesEmptyBrackets)
{
    banco->setDescricao("");
    worker()->processar();
    EXPECT_EQ(memoria->lines().front(), "I [] Processando");
}

class WorkerTest : public ProcessarTest {};

TEST_F(WorkerTest, AnUnreachableOperationalDatabaseFailsConstructionLeavingNothingOpen)
{
    banco->setDataBase((folder.path() / "absent.fdb").string());
    try {
        TProcessaLogTransfer w(ciclo(1000), banco, memoria);
        FAIL() << "construction must fail";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("absent.fdb"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(memoria->lines().empty());
}

TEST_F(WorkerTest, AnUnreachableLogDatabaseClosesTheOperationalConnectionAgain)
{
    banco->getLog()->setPassword("wrong password");
    EXPECT_THROW(TProcessaLogTransfer(ciclo(1000), banco, memoria), std::exception);
    EXPECT_EQ(conexoes(op), 0);
    EXPECT_EQ(conexoes(log), 0);
}

TEST_F(WorkerTest, ADestroyedUnstartedWorkerTransfersNothingAndClosesBothConnections)
{
    inserirCabecalhos(2, 1);
    {
        TProcessaLogTransfer w(ciclo(1000), banco, memoria);
        EXPECT_EQ(conexoes(op), 1);
        EXPECT_EQ(conexoes(log), 1);
    }
    EXPECT_EQ(conexoes(op), 0);
    EXPECT_EQ(conexoes(log), 0);
    EXPECT_TRUE(memoria->lines().empty());
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 2);
}

TEST_F(WorkerTest, TransfersAtStartAndOnEveryEventUntilTerminated)
{
    inserirCabecalhos(5, 2);
    TProcessaLogTransfer w(ciclo(1000), banco, memoria);
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz] Processado com sucesso") == 1; }));
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 5);

    // The listener is armed right after the first run; post until a posting reaches it.
    int sondas = 0;
    ASSERT_TRUE(waitUntil([&] {
        inserirCabecalhos(1, 0);
        ++sondas;
        return waitUntil([&] { return memoria->count("I [Matriz] Processado com sucesso") >= 2; }, 500ms);
    }));
    inserirCabecalhos(3, 1);
    // A run ends on an empty batch, so its last pass has purged everything it copied.
    ASSERT_TRUE(waitUntil([&] { return contar(log, "KOVRA_LOG") == 5 + sondas + 3 && contar(op, "KOVRA_LOG") == 0; }));

    w.Terminate();
    w.WaitFor();
    EXPECT_EQ(w.FatalException(), nullptr) << w.FatalMessage();
    EXPECT_EQ(memoria->countStartingWith("E "), 0u);
}

TEST_F(WorkerTest, SeveralPostingsDuringOneTransferCauseExactlyOneMoreTransfer)
{
    TProcessaLogTransfer w(ciclo(50), banco, memoria);
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz] Processado com sucesso") == 1; }));
    ASSERT_TRUE(waitUntil([&] {
        inserirCabecalhos(1, 0);
        return waitUntil([&] { return memoria->count("I [Matriz] Processado com sucesso") >= 2; }, 500ms);
    }));
    size_t runsBefore = memoria->count("I [Matriz] Processando");

    inserirCabecalhos(600, 1); // a transfer long enough to post into
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz] Processando") == runsBefore + 1; }));
    for (int i = 0; i < 3; ++i)
        inserirCabecalhos(1, 0);
    ASSERT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 || contar(log, "KOVRA_LOG") >= 604; }));
    ASSERT_TRUE(waitUntil([&] {
        return memoria->count("I [Matriz] Processado com sucesso") == memoria->count("I [Matriz] Processando");
    }));
    std::this_thread::sleep_for(1500ms); // room for a wrong extra run to show
    EXPECT_EQ(memoria->count("I [Matriz] Processando"), runsBefore + 2);
    w.Terminate();
    w.WaitFor();
}

TEST_F(WorkerTest, TerminationDuringTheInitialTransferEndsItAfterTheCurrentBatch)
{
    inserirCabecalhos(1000, 0);
    TProcessaLogTransfer w(ciclo(100), banco, memoria);
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz]  1 / 100 ") >= 1; }));
    w.Terminate();
    w.WaitFor();
    EXPECT_EQ(w.FatalException(), nullptr) << w.FatalMessage();
    EXPECT_EQ(memoria->lines().back(), "I [Matriz] Processado com sucesso");
    int copied = contar(log, "KOVRA_LOG");
    EXPECT_EQ(copied % 100, 0);
    EXPECT_LT(copied, 1000);
    // The last batch copied stays at the source until the next run purges it.
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 1000 - copied + 100);
}

TEST_F(WorkerTest, ALostConnectionWhileListeningIsLogged)
{
    TProcessaLogTransfer w(ciclo(1000), banco, memoria);
    w.Start();
    ASSERT_TRUE(waitUntil([&] { return memoria->count("I [Matriz] Processado com sucesso") == 1; }));
    std::this_thread::sleep_for(300ms); // the listener arms after the first run
    op.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    ASSERT_TRUE(waitUntil([&] {
        return memoria->countStartingWith("E [Matriz] Falha ao aguardar o evento EVT_INS_KOVRA_LOG") == 1;
    })) << ::testing::PrintToString(memoria->lines());
    w.Terminate();
    w.WaitFor();
}
