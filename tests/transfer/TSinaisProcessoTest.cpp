/*
 * Drives TSinaisProcesso through its public calls and checks what a worker gets back from them.
 * Signals such as evento, pausar and pedirAtraso leave state in the object, and aguardarTrabalho
 * turns that state into one TTrabalho per call. The ordering and lag-request tests run on a single
 * thread from tables, with a new object for each run so that nothing pending leaks into the next.
 * The stop and pause tests put the blocking calls on std::async threads and signal them from the
 * test's own thread.
 */
#include "transfer/TSinaisProcesso.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace kovra;
using Clock = std::chrono::steady_clock;
using TTrabalho = TSinaisProcesso::TTrabalho;

namespace {

// Gives the enumerator as text, so that a failed EXPECT_STREQ prints the names of the work and not
// bare numbers.
const char* nome(TTrabalho t)
{
    switch (t) {
    case TTrabalho::Nenhum: return "Nenhum";
    case TTrabalho::Evento: return "Evento";
    case TTrabalho::Verificacao: return "Verificacao";
    case TTrabalho::OuvinteParou: return "OuvinteParou";
    case TTrabalho::Atraso: return "Atraso";
    case TTrabalho::LiberarComandos: return "LiberarComandos";
    }
    return "?";
}

// Accepts the lag request whatever the two flags say, which lets the cases below queue one without
// arming a listener first.
bool sim(bool, bool)
{
    return true;
}

} // namespace

// What the worker is told to do after each wake, in order, from what the other threads said
// before it looked. Every step here finds something to do, or a poll already due, so none sleeps.
TEST(TSinaisProcessoTest, WhatWokeTheWorkerComesInOneOrderAndIsTakenOnce)
{
    using TFazer = std::function<void(TSinaisProcesso&)>;
    struct Passo {
        TFazer antes;
        bool vencida; // the poll's time has come
        TTrabalho esperado;
    };
    struct Caso {
        const char* oQue;
        TFazer preparar;
        std::vector<Passo> passos;
    };
    // A callable that does nothing, since the loop calls antes unconditionally and an empty
    // std::function would throw std::bad_function_call.
    const TFazer nada = [](TSinaisProcesso&) {};
    const std::vector<Caso> casos = {
        {"a notification runs a transfer, once",
         [](TSinaisProcesso& s) { s.evento(); },
         {{nada, false, TTrabalho::Evento}, {nada, true, TTrabalho::Verificacao}}},
        {"a notification before a poll that is due",
         [](TSinaisProcesso& s) { s.evento(); },
         {{nada, true, TTrabalho::Evento}, {nada, true, TTrabalho::Verificacao}}},
        {"a lag request alone is a measurement",
         [](TSinaisProcesso& s) { s.pedirAtraso(sim); },
         {{nada, false, TTrabalho::Atraso}, {nada, true, TTrabalho::Verificacao}}},
        {"a run measures the lag anyway: a request beside a notification is taken by it",
         [](TSinaisProcesso& s) {
             // The second step must give Verificacao and not Atraso, which shows that the Evento
             // step used up the request too.
             s.pedirAtraso(sim);
             s.evento();
         },
         {{nada, false, TTrabalho::Evento}, {nada, true, TTrabalho::Verificacao}}},
        {"a listener that stopped comes before everything",
         [](TSinaisProcesso& s) {
             s.evento();
             s.liberarComandos();
             s.ouvinteParou("conexão perdida");
         },
         {{nada, true, TTrabalho::OuvinteParou}}},
        {"freeing the statements comes before a notification",
         [](TSinaisProcesso& s) {
             // The notification has to survive the LiberarComandos step: the second step's poll is
             // an hour away, so only the notification can end that wait.
             s.evento();
             s.liberarComandos();
         },
         {{nada, false, TTrabalho::LiberarComandos}, {nada, false, TTrabalho::Evento}}},
        {"a run that used the statements since makes the request to free them stale",
         [](TSinaisProcesso& s) {
             // The order of these two calls is the point: comandosEmUso cancels a request made
             // before it.
             s.liberarComandos();
             s.comandosEmUso();
         },
         {{nada, true, TTrabalho::Verificacao}}},
        {"paused: a lag request is answered, a notification and a due poll wait for continue",
         [](TSinaisProcesso& s) {
             // Step 0 passes over both the notification and the due poll and gives Atraso. Step 1
             // continues first and gets the notification that was kept, and step 2 gets the poll.
             s.pausar(true);
             s.evento();
             s.pedirAtraso(sim);
         },
         {{nada, true, TTrabalho::Atraso},
          {[](TSinaisProcesso& s) { s.pausar(false); }, false, TTrabalho::Evento},
          {nada, true, TTrabalho::Verificacao}}},
        {"continue polls at once, whatever the poll's time",
         [](TSinaisProcesso& s) {
             // The poll is an hour away in this step, so Verificacao can come only from the change
             // from paused to running.
             s.pausar(true);
             s.pausar(false);
         },
         {{nada, false, TTrabalho::Verificacao}}},
        {"new connections forget the notifications and the listener of the old ones",
         [](TSinaisProcesso& s) {
             s.evento();
             s.ouvinteParou("conexão perdida");
             s.liberarComandos();
             s.reiniciar();
         },
         {{nada, true, TTrabalho::Verificacao}}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.oQue);
        TSinaisProcesso sinais([] { return false; });
        caso.preparar(sinais);
        for (size_t i = 0; i < caso.passos.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            caso.passos[i].antes(sinais);
            std::string erro;
            // A time one second ago makes the poll due, so the call has a reason to return. One
            // hour ahead rules the poll out, and a signal that got lost would show as a hang, not
            // as a wrong Verificacao.
            const auto verificacao = caso.passos[i].vencida ? Clock::now() - 1s : Clock::now() + 1h;
            const TTrabalho t = sinais.aguardarTrabalho(verificacao, erro);
            EXPECT_STREQ(nome(t), nome(caso.passos[i].esperado));
            EXPECT_EQ(erro, t == TTrabalho::OuvinteParou ? "conexão perdida" : "");
        }
        // One wake is counted per aguardarTrabalho that returned, three in the paused case; the
        // signalling calls add none.
        EXPECT_EQ(sinais.despertares(), caso.passos.size());
    }
}

TEST(TSinaisProcessoTest, AStopEndsEveryWaitAndWinsOverWhatWaits)
{
    // Atomic because the waiting threads read it through the stop condition while this thread
    // writes it. It is declared before sinais and the futures, so it outlives them all.
    std::atomic<bool> parar{false};
    TSinaisProcesso sinais([&] { return parar.load(); });
    // The time runs out: true.
    EXPECT_TRUE(sinais.aguardar(Clock::now() + 20ms));

    sinais.pausar(true);
    auto espera = std::async(std::launch::async, [&] { return sinais.aguardar(Clock::now() + 1h); });
    auto continuar = std::async(std::launch::async, [&] { return sinais.aguardarContinuar(); });
    auto termino = std::async(std::launch::async, [&] { sinais.aguardarTermino(); });
    // The 200 ms given here cover the other wait as well, so the next line only looks, with 0 ms.
    EXPECT_EQ(continuar.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(termino.wait_for(0ms), std::future_status::timeout);
    // The flag is set before acordar, because a waiter woken first could still read false and go
    // back to sleep.
    parar = true;
    sinais.acordar();
    ASSERT_EQ(espera.wait_for(10s), std::future_status::ready);
    // False means that a stop ended the wait, as against the true of a time that ran out.
    EXPECT_FALSE(espera.get());
    ASSERT_EQ(continuar.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(continuar.get()) << "still paused: the stop came first";
    ASSERT_EQ(termino.wait_for(10s), std::future_status::ready);

    // A notification is pending and the poll is due, yet the stop gives Nenhum. The pause set
    // above still holds, so without the stop this call would sleep.
    sinais.evento();
    std::string erro;
    EXPECT_STREQ(nome(sinais.aguardarTrabalho(Clock::now() - 1s, erro)), "Nenhum");
}

// While paused the worker sleeps through notifications and the poll's time; continue wakes it
// to run what arrived.
TEST(TSinaisProcessoTest, APausedWorkerSleepsThroughNotificationsUntilContinue)
{
    TSinaisProcesso sinais([] { return false; });
    sinais.pausar(true);
    EXPECT_TRUE(sinais.pausado());
    auto trabalho = std::async(std::launch::async, [&] {
        std::string erro;
        return sinais.aguardarTrabalho(Clock::now() + 50ms, erro);
    });
    sinais.evento();
    // The 300 ms outlast the worker's 50 ms poll time, so this covers the notification and an
    // overdue poll together.
    EXPECT_EQ(trabalho.wait_for(300ms), std::future_status::timeout);
    auto continuar = std::async(std::launch::async, [&] { return sinais.aguardarContinuar(); });
    EXPECT_EQ(continuar.wait_for(0ms), std::future_status::timeout);
    // One continue releases both threads. The poll is overdue by now, but the notification comes
    // first, hence Evento below.
    sinais.pausar(false);
    EXPECT_FALSE(sinais.pausado());
    ASSERT_EQ(trabalho.wait_for(10s), std::future_status::ready);
    EXPECT_STREQ(nome(trabalho.get()), "Evento");
    ASSERT_EQ(continuar.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(continuar.get());
    // The count still includes the notification after the worker has taken it.
    EXPECT_EQ(sinais.notificacoes(), 1u);
}

// A status query's request is decided on what the worker would wake for; one that is refused
// wakes nothing.
TEST(TSinaisProcessoTest, ARequestForTheLagIsToldWhetherTheWorkerIsAttentive)
{
    struct Caso {
        const char* oQue;
        std::function<void(TSinaisProcesso&)> preparar;
        bool atento;
        bool anunciados;
    };
    const Caso casos[] = {
        {"listener not armed yet", [](TSinaisProcesso&) {}, false, false},
        {"listener armed", [](TSinaisProcesso& s) { s.ouvinteArmado(); }, true, false},
        {"listener stopped",
         [](TSinaisProcesso& s) {
             s.ouvinteArmado();
             s.ouvinteParou("x");
         },
         false, false},
        {"paused",
         [](TSinaisProcesso& s) {
             s.ouvinteArmado();
             s.pausar(true);
         },
         false, false},
        {"a notification not run for yet",
         [](TSinaisProcesso& s) {
             // A pending notification makes the worker inattentive even with its listener armed,
             // and it is the one case that sets the second flag.
             s.ouvinteArmado();
             s.evento();
         },
         false, true},
        {"armed again after new connections",
         [](TSinaisProcesso& s) {
             // reiniciar clears the armed state and nothing arms the listener again here, so the
             // worker is not attentive.
             s.ouvinteArmado();
             s.reiniciar();
         },
         false, false},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.oQue);
        // Both answers are tried because pedirAtraso must return the callback's own answer, while
        // the flags it passes stay the same.
        for (bool resposta : {false, true}) {
            TSinaisProcesso sinais([] { return false; });
            caso.preparar(sinais);
            // Both start as the opposite of what is expected, so a callback that is never called
            // fails the checks below.
            bool atento = !caso.atento, anunciados = !caso.anunciados;
            EXPECT_EQ(sinais.pedirAtraso([&](bool a, bool n) {
                atento = a;
                anunciados = n;
                return resposta;
            }),
                      resposta);
            EXPECT_EQ(atento, caso.atento);
            EXPECT_EQ(anunciados, caso.anunciados);
        }
    }

    TSinaisProcesso sinais([] { return false; });
    // With the poll due, a request kept despite the refusal could surface as Atraso in the wait
    // below.
    EXPECT_FALSE(sinais.pedirAtraso([](bool, bool) { return false; }));
    std::string erro;
    EXPECT_STREQ(nome(sinais.aguardarTrabalho(Clock::now() - 1s, erro)), "Verificacao") << "a refused request woke it";
}
