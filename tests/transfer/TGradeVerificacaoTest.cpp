#include "transfer/TGradeVerificacao.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using namespace kovra;
using Relogio = TGradeVerificacao::Relogio;

// The next poll is the first point of the interval's grid strictly after the clock: on a point,
// the next one; before the origin, the grid goes on backwards; a doubled interval lands on a point
// of its own grid, which is also a point of the smaller one.
TEST(TGradeVerificacaoTest, TheNextPollIsTheFirstPointOfTheIntervalsGridAfterTheClock)
{
    const Relogio::time_point origem = Relogio::time_point{} + 1000s;
    const TGradeVerificacao grade(origem);
    struct Caso {
        const char* oQue;
        Relogio::duration agora; // from the origin
        std::chrono::milliseconds intervalo;
        Relogio::duration proxima; // from the origin
    };
    const Caso casos[] = {
        {"on the origin", 0s, 30s, 30s},
        {"on a later point", 60s, 30s, 90s},
        {"just before a point", 30s - 1ns, 30s, 30s},
        {"just after a point", 30s + 1ns, 30s, 60s},
        {"inside a cell", 47s, 30s, 60s},
        {"doubled once", 47s, 60s, 60s},
        {"doubled twice", 47s, 120s, 120s},
        {"doubled four times", 47s, 480s, 480s},
        {"the longest back-off", 47s, 600s, 600s},
        {"doubled, past its first point", 130s, 60s, 180s},
        {"doubled twice, past its first point", 130s, 120s, 240s},
        {"doubled, on a point of the smaller grid only", 90s, 60s, 120s},
        {"doubled, on a point of its own grid", 120s, 60s, 180s},
        {"short interval", 1234ms, 200ms, 1400ms},
        {"before the origin", -10s, 30s, 0s},
        {"on a point before the origin", -30s, 30s, 0s},
        {"a cell before the origin", -31s, 30s, -30s},
        {"no interval", 47s, 0ms, 47s},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.oQue);
        EXPECT_EQ(grade.proxima(caso.intervalo, origem + caso.agora) - origem, caso.proxima);
    }
}

// Clocks anywhere in one cell of the grid get the same instant, never more than an interval
// away: workers that ended their runs at different moments poll together.
TEST(TGradeVerificacaoTest, EveryClockInOneCellGetsTheSameInstantWithinAnInterval)
{
    const Relogio::time_point origem = Relogio::now();
    const TGradeVerificacao grade(origem);
    for (const std::chrono::milliseconds intervalo : {200ms, 30000ms, 60000ms, 600000ms}) {
        SCOPED_TRACE(intervalo.count());
        for (int celula : {-3, 0, 1, 7}) {
            const Relogio::time_point ponto = origem + celula * intervalo;
            const Relogio::duration dentros[] = {Relogio::duration::zero(), 1ns, intervalo / 3, intervalo - 1ns};
            for (const Relogio::duration dentro : dentros) {
                const Relogio::time_point agora = ponto + dentro;
                const Relogio::time_point proxima = grade.proxima(intervalo, agora);
                EXPECT_EQ(proxima, ponto + intervalo) << celula << " + " << dentro.count() << " ns";
                EXPECT_GT(proxima, agora);
                EXPECT_LE(proxima - agora, intervalo);
            }
        }
    }
}

// The workers of one process share one origin.
TEST(TGradeVerificacaoTest, TheServicesGridKeepsOneOrigin)
{
    const TGradeVerificacao& grade = TGradeVerificacao::doServico();
    const Relogio::time_point origem = grade.origem();
    const Relogio::time_point antes = Relogio::now();
    const Relogio::time_point proxima = TGradeVerificacao::doServico().proxima(30s);
    EXPECT_EQ(TGradeVerificacao::doServico().origem(), origem);
    EXPECT_LE(origem, antes);
    EXPECT_GT(proxima, antes);
    EXPECT_EQ((proxima - origem) % 30s, Relogio::duration::zero());
}
