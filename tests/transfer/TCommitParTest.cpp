#include "transfer/TCommitPar.h"

#include "TransferFixture.h"

#include "database/datasetUtil.h"
#include "support/waitUntil.h"
#include "transfer/TConexoes.h"

#include <gtest/gtest.h>

#include <future>

using namespace kovra;
using namespace kovra::test;
using namespace std::chrono_literals;

namespace {

// Both databases get a commit trigger that, for a transaction that asks for it, fails with a text
// naming its database ("FALHAR") or waits until a row is committed in SINAL ("ESPERAR", at most
// 30 s).
class CommitParTest : public ::testing::Test, public TransferFixture {
protected:
    CommitParTest()
    {
        for (auto [db, nome] : {std::pair{&op, "origem"}, std::pair{&log, "log"}}) {
            db->execute("CREATE TABLE SINAL (ID INTEGER)");
            db->execute(std::string("CREATE EXCEPTION E_COMMIT_RECUSADO 'commit recusado: ") + nome + "'");
            db->execute("CREATE TRIGGER COMMIT_DE_TESTE ON TRANSACTION COMMIT AS\n"
                        "DECLARE LIMITE TIMESTAMP;\n"
                        "BEGIN\n"
                        "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'FALHAR') = '1') THEN\n"
                        "    EXCEPTION E_COMMIT_RECUSADO;\n"
                        "  IF (RDB$GET_CONTEXT('USER_TRANSACTION', 'ESPERAR') = '1') THEN BEGIN\n"
                        "    LIMITE = DATEADD(30 SECOND TO CAST('NOW' AS TIMESTAMP));\n"
                        "    WHILE (NOT EXISTS (SELECT 1 FROM SINAL) AND CAST('NOW' AS TIMESTAMP) < LIMITE) DO\n"
                        "      LIMITE = LIMITE;\n"
                        "  END\n"
                        "END");
        }
        conexoes = TConexoes::abrir(*banco);
        recomecar();
    }
    ~CommitParTest() override
    {
        for (TKovraTransaction* t : {conexoes->transacao.get(), conexoes->transacaoLog.get()})
            if (t->Active())
                t->Rollback();
    }

    // Both databases empty again, and a header inserted on each transaction, uncommitted.
    void recomecar()
    {
        for (TestDatabase* db : {&op, &log})
            db->execute("EXECUTE BLOCK AS BEGIN DELETE FROM KOVRA_LOG; DELETE FROM SINAL; END");
        for (TKovraTransaction* t : {conexoes->transacao.get(), conexoes->transacaoLog.get()}) {
            if (t->Active())
                t->Rollback();
            t->StartTransaction();
            TDatasetUtil::executeSQL(t, "INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (1, 'CLIENTE')");
        }
    }

    static void pedir(TKovraTransaction& t, const char* variavel)
    {
        TDatasetUtil::executeSQL(&t, std::string("EXECUTE BLOCK AS DECLARE X INTEGER; BEGIN X = "
                                                 "RDB$SET_CONTEXT('USER_TRANSACTION', '") +
                                         variavel + "', '1'); END");
    }

    void commitar(const TCommitPar::TAntes& antes = {}, const TCronometro& cronometro = {})
    {
        TCommitPar::commitar(*conexoes->transacao, *conexoes->transacaoLog, antes, cronometro, "commit da passagem");
    }

    std::unique_ptr<TConexoes> conexoes;
};

} // namespace

// Both transactions commit and stay open for the next pass; the hook sees each of them before
// either has committed, and the cronometro is told the pair once.
TEST_F(CommitParTest, CommitsBothAndAnnouncesEachBeforeEitherStarts)
{
    std::vector<const TKovraTransaction*> anunciadas;
    std::vector<int> visiveis;
    std::vector<std::string> fases;

    commitar(
        [&](const TKovraTransaction& t) {
            anunciadas.push_back(&t);
            visiveis.push_back(contar(op, "KOVRA_LOG") + contar(log, "KOVRA_LOG"));
        },
        [&](const char* fase, std::chrono::steady_clock::duration) { fases.push_back(fase); });

    EXPECT_EQ(anunciadas,
              (std::vector<const TKovraTransaction*>{conexoes->transacao.get(), conexoes->transacaoLog.get()}));
    EXPECT_EQ(visiveis, (std::vector<int>{0, 0}));
    EXPECT_EQ(fases, (std::vector<std::string>{"commit da passagem"}));
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 1);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 1);
    EXPECT_TRUE(conexoes->transacao->Active());
    EXPECT_TRUE(conexoes->transacaoLog->Active());
}

// A commit that fails undoes nothing of the other; the error that leaves is the log database's
// when it failed, the source's otherwise.
TEST_F(CommitParTest, AFailedCommitLeavesTheOtherCommittedAndItsErrorLeaves)
{
    struct Caso {
        bool falhaOrigem;
        bool falhaLog;
        const char* erro;
    };
    const Caso casos[] = {
        {true, false, "commit recusado: origem"},
        {false, true, "commit recusado: log"},
        {true, true, "commit recusado: log"},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.erro + std::string(caso.falhaOrigem && caso.falhaLog ? " (both)" : ""));
        recomecar();
        if (caso.falhaOrigem)
            pedir(*conexoes->transacao, "FALHAR");
        if (caso.falhaLog)
            pedir(*conexoes->transacaoLog, "FALHAR");

        std::string erro;
        try {
            commitar();
        } catch (const std::exception& e) {
            erro = e.what();
        }

        EXPECT_NE(erro.find(caso.erro), std::string::npos) << erro;
        EXPECT_EQ(contar(op, "KOVRA_LOG"), caso.falhaOrigem ? 0 : 1);
        EXPECT_EQ(contar(log, "KOVRA_LOG"), caso.falhaLog ? 0 : 1);
    }
}

// The two commits go at once: while either database's commit is held, the other's lands.
TEST_F(CommitParTest, NeitherCommitWaitsForTheOther)
{
    for (bool seguraLog : {true, false}) {
        SCOPED_TRACE(seguraLog ? "the log database's commit held" : "the source's commit held");
        TestDatabase& segura = seguraLog ? log : op;
        TestDatabase& outra = seguraLog ? op : log;
        recomecar();
        pedir(seguraLog ? *conexoes->transacaoLog : *conexoes->transacao, "ESPERAR");

        auto commit = std::async(std::launch::async, [this] { commitar(); });
        const bool outraChegou = waitUntil([&] { return contar(outra, "KOVRA_LOG") == 1; }, 10s);
        const int seguraAntes = contar(segura, "KOVRA_LOG");
        segura.execute("INSERT INTO SINAL (ID) VALUES (1)");
        commit.get();

        EXPECT_TRUE(outraChegou);
        EXPECT_EQ(seguraAntes, 0);
        EXPECT_EQ(contar(segura, "KOVRA_LOG"), 1);
    }
}
