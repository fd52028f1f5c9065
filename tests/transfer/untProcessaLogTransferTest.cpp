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

// A source whose generator was set back (an older backup restored) hands out IDs that the log
// database already holds for other rows: those headers are not copies and must not be purged.
TEST_F(ProcessarTest, HeadersReusingCopiedIdsStayAtTheSourceAndAreReportedOncePerRun)
{
    inserirCabecalhos(20, 1);
    worker()->processar();
    ASSERT_EQ(contar(log, "KOVRA_LOG"), 20);
    ASSERT_EQ(contar(op, "KOVRA_LOG"), 0);
    const auto copiados = linhas(log, SQL_CABECALHOS);

    op.execute("ALTER SEQUENCE GEN_KOVRA_LOG_ID RESTART WITH 10");
    op.execute("EXECUTE BLOCK AS DECLARE I INTEGER = 0; DECLARE H INTEGER; BEGIN WHILE (I < 10) DO BEGIN "
               "  INSERT INTO KOVRA_LOG (TABELA, USUARIO, DATA) VALUES ('CLIENTE', 'após o restauro', "
               "    TIMESTAMP '2025-01-02 03:04:05') RETURNING ID INTO :H; "
               "  INSERT INTO KOVRA_LOG_CAMPOS (ID_KOVRA_LOG, CAMPO) VALUES (:H, 'NOME'); "
               "  I = I + 1; END END");
    const auto reusados = linhas(op, SQL_CABECALHOS);
    ASSERT_EQ(reusados.front().substr(0, 3), "11|");

    const std::string conflito = "E [Matriz] KOVRA_LOG 11 não foi apagado na origem: o banco de log " + log.url() +
                                 " já tem este ID com outro conteúdo (difere em TABELA, ID_USUARIO, USUARIO, DATA, "
                                 "TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE); há mais 9 cabeçalhos assim, até o ID 20";
    for (int run = 1; run <= 2; ++run) {
        worker()->processar();
        EXPECT_EQ(memoria->count(conflito), size_t(run)) << ::testing::PrintToString(memoria->lines());
        // The copy then meets the log database's key: the run fails, and nothing is lost.
        EXPECT_EQ(memoria->lines().back().rfind("E [Matriz] Falha ao processar banco Matriz: ", 0), 0u);
        EXPECT_EQ(linhas(op, SQL_CABECALHOS), reusados);
        EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 10);
        EXPECT_EQ(linhas(log, SQL_CABECALHOS), copiados);
    }
}

// Which source headers below the log database's highest ID the purge deletes: exactly those the
// log database holds as the copy would have written them.
TEST_F(ProcessarTest, ThePurgeDeletesOnlyHeadersTheLogDatabaseHoldsAsTheSameRow)
{
    const std::string colunas = "INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, "
                                "OBSERVACAO, CHAVE) VALUES ";
    struct Caso {
        const char* nome;
        const char* origem; // the source's values for ID 5
        const char* noLog;  // the log database's values for ID 5, or null when it lacks the ID
        const char* difere; // the columns named in the error line, or null when the header is deleted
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
        auto memoriaCaso = std::make_shared<MemoryLog>();
        op.execute(colunas + "(5, " + caso.origem + ")");
        log.execute(colunas + "(9, 'MAIOR', 0, '', NULL, '', 0, '', '')");
        if (caso.noLog)
            log.execute(colunas + "(5, " + caso.noLog + ")");

        TProcessaLogTransfer(ciclo(0), banco, memoriaCaso).processar();

        EXPECT_EQ(contar(op, "KOVRA_LOG"), caso.noLog && !caso.difere ? 0 : 1);
        EXPECT_EQ(memoriaCaso->lines().back(), "I [Matriz] Processado com sucesso");
        if (caso.difere)
            EXPECT_EQ(memoriaCaso->count("E [Matriz] KOVRA_LOG 5 não foi apagado na origem: o banco de log " +
                                         log.url() + " já tem este ID com outro conteúdo (difere em " + caso.difere +
                                         ")"),
                      1u)
                << ::testing::PrintToString(memoriaCaso->lines());
        else
            EXPECT_EQ(memoriaCaso->countStartingWith("E "), 0u) << ::testing::PrintToString(memoriaCaso->lines());
    }
}

// More candidates than one page of the purge, with gaps, all held by the log database.
TEST_F(ProcessarTest, ThePurgeWalksSeveralPagesOfCandidates)
{
    inserirCabecalhos(2500, 1);
    op.execute("DELETE FROM KOVRA_LOG WHERE MOD(ID, 7) = 0");
    const auto origem = linhas(op, SQL_CABECALHOS);
    worker(3000)->processar();
    EXPECT_EQ(linhas(log, SQL_CABECALHOS), origem);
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
