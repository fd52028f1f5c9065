#include "transfer/TTentativasConexao.h"

#include "configuration/kovraBancoImpl.h"
#include "transfer/TSondaServidor.h"

#include "support/TcpProxy.h"
#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using namespace kovra;
using namespace kovra::test;
using Clock = std::chrono::steady_clock;

namespace {

// An entry "Matriz" whose databases are local (no host name: never probed) until a test points
// one at a port.
std::shared_ptr<TKovraBanco> bancoLocal()
{
    auto banco = std::make_shared<TKovraBanco>();
    banco->setDescricao("Matriz");
    banco->setHostName("");
    banco->setDataBase("/nada/origem.fdb");
    banco->getLog()->setHostName("");
    banco->getLog()->setDataBase("/nada/log.fdb");
    return banco;
}

std::chrono::milliseconds arredondada(Clock::duration d)
{
    return (std::chrono::duration_cast<std::chrono::milliseconds>(d) + 50ms) / 100ms * 100ms;
}

// The waits asked of the worker, rounded to 100 ms, without sleeping.
struct Esperas {
    std::vector<std::chrono::milliseconds> pedidas;
    TTentativasConexao::TAguardar aguardar()
    {
        return [this](Clock::time_point ate) {
            pedidas.push_back(arredondada(ate - Clock::now()));
            return true;
        };
    }
};

} // namespace

// What a streak of failed attempts writes and records: one line for the failures, one for each
// maintenance mode met, the end of the streak told once it connects; a configuration that names
// one database twice is not retried.
TEST(TTentativasConexaoTest, AStreakOfFailuresSaysEachThingOnceAndItsEnd)
{
    const auto rede = [](const char* texto) { return std::make_exception_ptr(std::runtime_error(texto)); };
    const auto manutencao = [](const char* qual, const char* modo) {
        return std::make_exception_ptr(EBancoEmManutencao(qual, "srv:/db.fdb", modo));
    };
    const std::string linhaDe = "Falha ao ativar processo no banco Matriz: ";
    const std::string singular = "Banco de origem srv:/db.fdb em manutenção (shutdown single): conexões liberadas "
                                 "até que ele volte";
    const std::string leitura = "Banco de log srv:/db.fdb em manutenção (read_only): conexões liberadas até que ele "
                                "volte";
    enum class Acao { Falha, Conecta, Perde };
    struct Passo {
        Acao acao;
        std::exception_ptr falha;
        std::string linha;
        TEstadoProcesso estado = TEstadoProcesso::Reconectando;
        std::string erro;
        bool contaFalha = true;
        bool tentarDeNovo = true;
        bool aberta = false; // what conectou says: the streak had told the log something
    };
    const auto conecta = [](bool aberta) {
        return Passo{Acao::Conecta, nullptr, "", TEstadoProcesso::Reconectando, "", true, true, aberta};
    };
    const Passo perde{Acao::Perde, nullptr, "", TEstadoProcesso::Reconectando, "", true, true, false};
    struct Caso {
        const char* oQue;
        std::vector<Passo> passos;
    };
    const std::vector<Caso> casos = {
        {"a server that refuses: one line for the streak, another for the next streak",
         {{Acao::Falha, rede("recusada"), linhaDe + "recusada", TEstadoProcesso::Reconectando, "recusada"},
          {Acao::Falha, rede("outra"), "", TEstadoProcesso::Reconectando, "outra"},
          conecta(true),
          {Acao::Falha, rede("de novo"), linhaDe + "de novo", TEstadoProcesso::Reconectando, "de novo"},
          conecta(true)}},
        {"maintenance: a line for each mode, not counted as a failure",
         {{Acao::Falha, manutencao("origem", "shutdown single"), "[Matriz] " + singular, TEstadoProcesso::Manutencao,
           singular, false},
          {Acao::Falha, manutencao("origem", "shutdown single"), "", TEstadoProcesso::Manutencao, singular, false},
          {Acao::Falha, manutencao("log", "read_only"), "[Matriz] " + leitura, TEstadoProcesso::Manutencao, leitura,
           false},
          conecta(true)}},
        {"a failure between two findings of one mode: the mode is not said again",
         {{Acao::Falha, manutencao("origem", "shutdown single"), "[Matriz] " + singular, TEstadoProcesso::Manutencao,
           singular, false},
          {Acao::Falha, rede("recusada"), linhaDe + "recusada", TEstadoProcesso::Reconectando, "recusada"},
          {Acao::Falha, manutencao("origem", "shutdown single"), "", TEstadoProcesso::Manutencao, singular, false},
          conecta(true),
          {Acao::Falha, manutencao("origem", "shutdown single"), "[Matriz] " + singular, TEstadoProcesso::Manutencao,
           singular, false}}},
        {"a lost connection: the worker said it, so the streak after it is open already",
         {conecta(false),
          perde,
          {Acao::Falha, rede("recusada"), "", TEstadoProcesso::Reconectando, "recusada"},
          conecta(true)}},
        {"one database named twice: said, blocked, not retried",
         {{Acao::Falha, std::make_exception_ptr(EMesmoBanco("O banco de log é o de origem")),
           "[Matriz] O banco de log é o de origem", TEstadoProcesso::Bloqueado, "O banco de log é o de origem", true,
           false}}},
        {"an error that is no std::exception",
         {{Acao::Falha, std::make_exception_ptr(42), linhaDe + "Erro desconhecido", TEstadoProcesso::Reconectando,
           "Erro desconhecido"}}},
    };
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.oQue);
        TTentativasConexao tentativas(
            bancoLocal(), [] { return false; }, [](Clock::time_point) { return true; });
        for (size_t i = 0; i < caso.passos.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Passo& p = caso.passos[i];
            if (p.acao == Acao::Conecta) {
                EXPECT_EQ(tentativas.conectou(), p.aberta);
                continue;
            }
            if (p.acao == Acao::Perde) {
                tentativas.perdeu();
                continue;
            }
            const TTentativasConexao::TFalha f = tentativas.falhou(p.falha);
            EXPECT_EQ(f.linha, p.linha);
            EXPECT_EQ(f.estado, p.estado);
            EXPECT_EQ(f.erro, p.erro);
            EXPECT_EQ(f.contaFalha, p.contaFalha);
            EXPECT_EQ(f.tentarDeNovo, p.tentarDeNovo);
        }
    }
}

TEST(TTentativasConexaoTest, TheDelaysDoubleUpToTheLongestAndStartOverOnceConnected)
{
    Esperas esperas;
    TTentativasConexao tentativas(
        bancoLocal(), [] { return false; }, esperas.aguardar());
    for (int i = 0; i < 6; ++i)
        tentativas.aguardarProxima();
    tentativas.conectou();
    tentativas.aguardarProxima();
    EXPECT_EQ(esperas.pedidas,
              (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms, 15000ms, 15000ms, 1000ms}));
}

// A database whose server refused: while its port refuses, the wait goes on in steps of
// IntervaloSonda, each followed by a probe; once it accepts, the wait ends at once, whatever the
// delay reached, and the delays start over.
TEST(TTentativasConexaoTest, AServerThatAcceptsAgainEndsTheDelayAtOnceAndTheDelaysStartOver)
{
    auto banco = bancoLocal();
    std::vector<std::chrono::milliseconds> pedidas;
    std::function<void()> aoEsperar;
    bool dormir = false;
    TTentativasConexao tentativas(
        banco, [] { return false; },
        [&](Clock::time_point ate) {
            pedidas.push_back(arredondada(ate - Clock::now()));
            if (aoEsperar)
                aoEsperar();
            if (dormir)
                std::this_thread::sleep_until(ate);
            return true;
        });
    // Three waits, not slept (local databases are not probed): the next delay is 8 s.
    for (int i = 0; i < 3; ++i)
        tentativas.aguardarProxima();
    ASSERT_EQ(pedidas, (std::vector<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms}));
    pedidas.clear();
    dormir = true;

    TcpProxy porta(TcpProxy::Modo::Recusa);
    banco->getLog()->setHostName("127.0.0.1");
    banco->getLog()->setPort(porta.porta());
    const auto sondagens = TSondaServidor::sondagens();
    aoEsperar = [&] {
        if (pedidas.size() == 2)
            porta.setModo(TcpProxy::Modo::Silencio); // it listens: the probe after this step finds it
    };
    const auto inicio = Clock::now();
    tentativas.aguardarProxima();
    const auto durou = Clock::now() - inicio;
    EXPECT_EQ(pedidas, (std::vector<std::chrono::milliseconds>{500ms, 500ms}));
    EXPECT_LT(durou, 3s) << "the wait did not end when the port accepted";
    EXPECT_EQ(TSondaServidor::sondagens() - sondagens, 3u) << "one probe before the wait, one after each step";
    EXPECT_TRUE(waitUntil([&] { return porta.aceitas() >= 1; }, 5s)) << "the probe never reached the port";

    // Back at the first delay; a local database again, so the next wait is the whole delay.
    pedidas.clear();
    aoEsperar = nullptr;
    dormir = false;
    banco->getLog()->setHostName("");
    tentativas.aguardarProxima();
    EXPECT_EQ(pedidas, (std::vector<std::chrono::milliseconds>{1000ms}));
}

// An attempt that fails gives its error, naming the database; one abandoned by a stop while its
// server says nothing is counted until its thread has ended, once the server lets it go.
TEST(TTentativasConexaoTest, AnAttemptGivesItsErrorOrIsAbandonedByAStopAndCountedUntilItEnds)
{
    const int antes = TTentativasConexao::emCurso();
    {
        TcpProxy recusa(TcpProxy::Modo::Recusa);
        auto banco = bancoLocal();
        banco->setHostName("127.0.0.1");
        banco->setPort(recusa.porta());
        TTentativasConexao tentativas(
            banco, [] { return false; }, [](Clock::time_point) { return true; });
        std::exception_ptr erro;
        EXPECT_EQ(tentativas.tentar(erro), nullptr);
        ASSERT_NE(erro, nullptr);
        try {
            std::rethrow_exception(erro);
        } catch (const std::exception& e) {
            const std::string qual = "(banco de origem 127.0.0.1/" + std::to_string(recusa.porta()) + ":";
            EXPECT_NE(std::string(e.what()).find(qual), std::string::npos) << e.what();
        }
    }

    // The failed attempt's thread ends a moment after it has handed its error over.
    ASSERT_TRUE(waitUntil([&] { return TTentativasConexao::emCurso() == antes; }));
    TcpProxy silencio(TcpProxy::Modo::Silencio);
    auto banco = bancoLocal();
    banco->setHostName("127.0.0.1");
    banco->setPort(silencio.porta());
    TTentativasConexao tentativas(
        banco, [&] { return silencio.aceitas() >= 1; }, [](Clock::time_point) { return true; });
    std::exception_ptr erro;
    EXPECT_EQ(tentativas.tentar(erro), nullptr);
    EXPECT_EQ(erro, nullptr) << "an abandoned attempt has no error to give";
    EXPECT_EQ(TTentativasConexao::emCurso(), antes + 1);
    silencio.setModo(TcpProxy::Modo::Recusa);
    EXPECT_TRUE(waitUntil([&] { return TTentativasConexao::emCurso() == antes; }));
}
