#include "transfer/TAcumulado.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using kovra::TAcumulado;
using kovra::TEstadoProcesso;
using kovra::TSituacaoProcesso;
using Steady = std::chrono::steady_clock;
using System = std::chrono::system_clock;

namespace {

const Steady::time_point Agora = Steady::time_point(1000h);

TSituacaoProcesso registro(TEstadoProcesso estado, std::uint64_t cabecalhos, std::uint64_t campos,
                           std::int64_t atraso = -1, Steady::duration idade = 0s)
{
    TSituacaoProcesso s;
    s.descricao = "Matriz";
    s.estado = estado;
    s.cabecalhosCopiados = cabecalhos;
    s.camposCopiados = campos;
    s.atraso = atraso;
    s.atrasoMedidoEm = Agora - idade;
    return s;
}

} // namespace

TEST(TAcumuladoTest, TheLagAgesWithTheClockAndNothingWaitingHoldsOnlyWhileSomeoneWouldNotice)
{
    struct Caso {
        const char* what;
        std::int64_t atraso;
        Steady::duration idade;
        bool conectado;
        std::int64_t esperado;
    };
    const Caso casos[] = {
        {"a waiting header ages by the time since the measurement", 40, 5500ms, true, 45},
        {"and so it does with no worker connected: nobody purged it", 40, 20s, false, 60},
        {"nothing waiting, connected: an arrival would wake the worker", 0, 1h, true, 0},
        {"nothing waiting, not connected, measured a moment ago", 0, 4s, false, 0},
        {"nothing waiting, not connected for longer than the figure is believed", 0, 6s, false, -1},
        {"unknown stays unknown", -1, 0s, true, -1},
    };
    for (const auto& c : casos) {
        TSituacaoProcesso s = registro(TEstadoProcesso::Ocioso, 0, 0, c.atraso, c.idade);
        EXPECT_EQ(TAcumulado::atrasoEm(s, c.conectado, Agora), c.esperado) << c.what;
    }
}

// A reload ends a worker and starts its successor: the counters go on from where they were, the
// last success is not forgotten, and until the successor reports, its predecessor's figures of
// what waits stand.
TEST(TAcumuladoTest, CountersAddUpOverSuccessiveWorkersAndTheLastFiguresStandUntilTheSuccessorReports)
{
    TAcumulado acumulado;
    const auto ontem = System::now() - 24h;

    TSituacaoProcesso primeiro = registro(TEstadoProcesso::Ocioso, 10, 30, 12, 0s);
    primeiro.ultimoSucesso = ontem;
    primeiro.pendentes = 7;
    primeiro.pendentesEstimado = true;
    primeiro.falhasConsecutivas = 2;
    primeiro.ultimoErro = "lost";

    // Running, then asked to end: its own figures, marked stopping.
    auto s = acumulado.vista(&primeiro, true, Agora);
    EXPECT_EQ(s.estado, TEstadoProcesso::Parando);
    EXPECT_EQ(s.cabecalhosCopiados, 10u);
    EXPECT_EQ(s.atraso, 12);

    // Ended, no successor yet: its last record, still stopping, the lag aging with the clock.
    acumulado.encerrar(primeiro);
    s = acumulado.vista(nullptr, true, Agora + 3s);
    EXPECT_EQ(s.descricao, "Matriz");
    EXPECT_EQ(s.estado, TEstadoProcesso::Parando);
    EXPECT_EQ(s.cabecalhosCopiados, 10u);
    EXPECT_EQ(s.camposCopiados, 30u);
    EXPECT_EQ(s.atraso, 15);
    EXPECT_EQ(s.pendentes, 7);

    // The successor connects: its state, the sums, and what its predecessor knew.
    TSituacaoProcesso segundo = registro(TEstadoProcesso::Conectando, 0, 0);
    s = acumulado.vista(&segundo, false, Agora + 4s);
    EXPECT_EQ(s.estado, TEstadoProcesso::Conectando);
    EXPECT_EQ(s.cabecalhosCopiados, 10u);
    EXPECT_EQ(s.ultimoSucesso, ontem);
    EXPECT_EQ(s.pendentes, 7);
    EXPECT_TRUE(s.pendentesEstimado);
    EXPECT_EQ(s.atraso, 16);
    EXPECT_EQ(s.falhasConsecutivas, 2u);
    EXPECT_EQ(s.ultimoErro, "lost");

    // Once it reports, its own figures, with the counters still added up.
    segundo = registro(TEstadoProcesso::Ocioso, 5, 1, 0, 0s);
    segundo.pendentes = 0;
    segundo.pendentesEstimado = false;
    s = acumulado.vista(&segundo, false, Agora + 5s);
    EXPECT_EQ(s.estado, TEstadoProcesso::Ocioso);
    EXPECT_EQ(s.cabecalhosCopiados, 15u);
    EXPECT_EQ(s.camposCopiados, 31u);
    EXPECT_EQ(s.pendentes, 0);
    EXPECT_EQ(s.atraso, 0);
    EXPECT_EQ(s.falhasConsecutivas, 0u);
    EXPECT_TRUE(s.ultimoErro.empty());
    EXPECT_EQ(s.ultimoSucesso, ontem);

    // A third generation adds to both before it.
    acumulado.encerrar(segundo);
    TSituacaoProcesso terceiro = registro(TEstadoProcesso::Transferindo, 100, 200, 3, 0s);
    terceiro.ultimoSucesso = System::now();
    s = acumulado.vista(&terceiro, false, Agora);
    EXPECT_EQ(s.cabecalhosCopiados, 115u);
    EXPECT_EQ(s.camposCopiados, 231u);
    EXPECT_EQ(s.ultimoSucesso, terceiro.ultimoSucesso);
}

TEST(TAcumuladoTest, AFirstWorkerIsShownAsItIs)
{
    TAcumulado acumulado;
    TSituacaoProcesso s = registro(TEstadoProcesso::Conectando, 0, 0);
    const auto vista = acumulado.vista(&s, false, Agora);
    EXPECT_EQ(vista.estado, TEstadoProcesso::Conectando);
    EXPECT_EQ(vista.cabecalhosCopiados, 0u);
    EXPECT_EQ(vista.pendentes, -1);
    EXPECT_EQ(vista.atraso, -1);
}
