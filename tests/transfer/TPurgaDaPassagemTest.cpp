#include "transfer/TPurgaDaPassagem.h"

#include "TransferFixture.h"

#include "transfer/TConexoes.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using namespace kovra;
using namespace kovra::test;

namespace {

class PurgaDaPassagemTest : public ::testing::Test, public TransferFixture {
protected:
    // Headers 1..n at the source, each copied to the log database; header 2 held there with other
    // content when conflito.
    void preparar(int n, bool conflito)
    {
        inserirCabecalhos(n, 1);
        for (int id = 1; id <= n; ++id)
            if (!conflito || id != 2)
                copiarParaOLog(id);
        if (conflito)
            log.execute("INSERT INTO KOVRA_LOG (ID, TABELA) VALUES (2, 'OUTRO')");
        conexoes = TConexoes::abrir(*banco);
        conexoes->transacao->StartTransaction();
        conexoes->transacaoLog->StartTransaction();
    }

    int naOrigem()
    {
        return TDatasetUtil::openSQL(conexoes->transacao.get(), "SELECT COUNT(*) FROM KOVRA_LOG", TParametros{})
            ->Fields(0)
            ->AsInteger();
    }

    std::unique_ptr<TConexoes> conexoes;
    int32_t maximoLog = 0;
};

} // namespace

// When the log database holds every header up to its highest ID, the last deletes wait for
// apagarPendentes and the copy reads from the next ID; once made, a second call deletes nothing
// more. The highest ID read is kept for the next run.
TEST_F(PurgaDaPassagemTest, LeavesTheLastDeletesForLaterWhenNothingStaysBelowTheLogsHighestId)
{
    preparar(30, false);
    TPurgaDaPassagem purga(*conexoes->transacao, *conexoes->transacaoLog, maximoLog, {});

    EXPECT_EQ(purga.purgar().quantidade, 0u);
    EXPECT_EQ(purga.desde(), 31);
    EXPECT_EQ(maximoLog, 30);
    EXPECT_EQ(naOrigem(), 30);
    purga.apagarPendentes();
    purga.apagarPendentes();
    EXPECT_EQ(naOrigem(), 0);
    conexoes->transacao->Commit();
    conexoes->transacaoLog->Commit();
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 0);
}

// A header held with other content stays, the deletes are made at once and the copy reads from
// the lowest header; the conflict is returned by a run's first purge only, and again in a new run.
TEST_F(PurgaDaPassagemTest, AConflictStaysAndIsReturnedOncePerRun)
{
    preparar(30, true);
    TPurgaDaPassagem purga(*conexoes->transacao, *conexoes->transacaoLog, maximoLog, {});

    const TConflitos primeira = purga.purgar();
    EXPECT_EQ(primeira.quantidade, 1u);
    EXPECT_EQ(primeira.primeiro, 2);
    EXPECT_EQ(purga.desde(), INT32_MIN);
    EXPECT_EQ(naOrigem(), 1);
    EXPECT_EQ(purga.purgar().quantidade, 0u);
    EXPECT_EQ(naOrigem(), 1);

    TPurgaDaPassagem outraExecucao(*conexoes->transacao, *conexoes->transacaoLog, maximoLog, {});
    EXPECT_EQ(outraExecucao.purgar().quantidade, 1u);
    conexoes->transacao->Rollback();
    conexoes->transacaoLog->Rollback();
}
