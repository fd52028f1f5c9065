#include "transfer/TPendentes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>

using namespace std::chrono_literals;
using namespace kovra;
using Clock = std::chrono::steady_clock;

// The figure a status query shows is measured only when it may be stale: never during a run
// (which measures after every purge) nor without a connection; not when it is 0 for sure (idle,
// nothing waiting, and any arrival would wake the worker); not when one taken within IdadeAtraso
// stands and nothing was announced since.
TEST(TPendentesTest, AStatusQueryAsksForTheLagOnlyWhenTheFigureMayBeStale)
{
    const auto agora = Clock::now();
    const auto antiga = agora - TPendentes::IdadeAtraso - 1ms;
    const auto recente = agora - TPendentes::IdadeAtraso + 500ms;
    struct Caso {
        const char* oQue;
        TEstadoProcesso estado;
        std::int64_t pendentes;
        std::int64_t atraso;
        Clock::time_point medidoEm;
        bool atento;
        bool anunciados;
        bool pede;
    };
    const Caso casos[] = {
        {"a run measures as it goes", TEstadoProcesso::Transferindo, 5, 30, antiga, false, true, false},
        {"not connected", TEstadoProcesso::Conectando, -1, -1, {}, false, false, false},
        {"reconnecting", TEstadoProcesso::Reconectando, 5, 30, antiga, false, true, false},
        {"in maintenance", TEstadoProcesso::Manutencao, 5, 30, antiga, false, false, false},
        {"blocked", TEstadoProcesso::Bloqueado, 5, 30, antiga, false, false, false},
        {"idle, nothing waiting, attentive: 0 for sure", TEstadoProcesso::Ocioso, 0, 0, antiga, true, false, false},
        {"idle, nothing waiting, but paused", TEstadoProcesso::Ocioso, 0, 0, antiga, false, false, true},
        {"idle and paused, a figure just taken", TEstadoProcesso::Ocioso, 0, 0, recente, false, false, false},
        {"a figure just taken, but rows announced since", TEstadoProcesso::Ocioso, 0, 0, recente, false, true, true},
        {"idle with rows counted: the figure ages", TEstadoProcesso::Ocioso, 3, 12, antiga, true, false, true},
        {"after a failed run, a figure just taken", TEstadoProcesso::Falhou, 5, 30, recente, true, false, false},
        {"after a failed run, an old figure", TEstadoProcesso::Falhou, 5, 30, antiga, true, false, true},
        {"a header without DATA: no figure stands", TEstadoProcesso::Falhou, 5, -1, recente, true, false, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        TSituacaoProcesso s;
        s.estado = c.estado;
        s.pendentes = c.pendentes;
        s.atraso = c.atraso;
        s.atrasoMedidoEm = c.medidoEm;
        EXPECT_EQ(TPendentes::pedirAtraso(s, c.atento, c.anunciados, agora), c.pede);
    }
}

// A lag measured alone: nothing waiting also says the count is 0, exactly; rows waiting where
// the record counted none make the count unknown until a run counts them; a count already there
// stays.
TEST(TPendentesTest, ALagMeasuredAloneSaysWhatItCanOfTheCount)
{
    struct Caso {
        const char* oQue;
        std::int64_t pendentesAntes;
        bool estimadoAntes;
        std::optional<std::int64_t> atraso;
        std::int64_t pendentes;
        bool estimado;
        std::int64_t atrasoGravado;
    };
    const Caso casos[] = {
        {"nothing waits", 7, true, std::nullopt, 0, false, 0},
        {"rows where none were counted", 0, false, 42, -1, false, 42},
        {"rows where some were counted", 7, true, 42, 7, true, 42},
        {"the next header has no DATA", 0, false, -1, -1, false, -1},
        {"unknown count stays unknown", -1, true, 5, -1, true, 5},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.oQue);
        TSituacaoProcesso s;
        s.pendentes = c.pendentesAntes;
        s.pendentesEstimado = c.estimadoAntes;
        const auto medidoEm = Clock::now();
        TPendentes::registrarAtraso(s, c.atraso, medidoEm);
        EXPECT_EQ(s.pendentes, c.pendentes);
        EXPECT_EQ(s.pendentesEstimado, c.estimado);
        EXPECT_EQ(s.atraso, c.atrasoGravado);
        EXPECT_EQ(s.atrasoMedidoEm, medidoEm);
    }
}

// The poll's figures replace the record's; the observer is told only when the count moved.
TEST(TPendentesTest, ThePollsFiguresReplaceTheRecordsAndSayWhetherTheCountMoved)
{
    TSituacaoProcesso s;
    TPendentes vazio;
    vazio.medidoEm = Clock::now();
    EXPECT_TRUE(vazio.registrar(s)) << "from unknown (-1) to 0";
    EXPECT_EQ(s.pendentes, 0);
    EXPECT_FALSE(s.pendentesEstimado);
    EXPECT_EQ(s.atraso, 0);
    EXPECT_EQ(s.atrasoMedidoEm, vazio.medidoEm);
    EXPECT_FALSE(vazio.registrar(s));

    const TPendentes cheio{120, true, 35, Clock::now()};
    EXPECT_TRUE(cheio.registrar(s));
    EXPECT_EQ(s.pendentes, 120);
    EXPECT_TRUE(s.pendentesEstimado);
    EXPECT_EQ(s.atraso, 35);
    EXPECT_EQ(s.atrasoMedidoEm, cheio.medidoEm);
}
