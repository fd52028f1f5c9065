// How long a stop takes while a server holds a connection attempt open without answering.
//
// The real service program runs beside a configuration of two entries: "Mudo", whose server is a
// local TCP port that accepts the connection and never answers, and "Matriz", a database pair
// of the local server. Once Matriz has run its first transfer and the silent port has accepted
// the attempt, the bench sends SIGTERM and times the exit. Prints every run, the median and the
// worst; a stop that is not clean (an exit status other than 0) ends the bench with status 1.
//   bench/service/stop_bench [runs]   (default 5)
#include "ChildProcess.h"

#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "support/TcpProxy.h"
#include "support/TempFolder.h"
#include "support/TestDatabase.h"
#include "support/configurarBanco.h"
#include "support/readFile.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace kovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

size_t vezes(const fs::path& pasta, const std::string& parte)
{
    size_t n = 0;
    std::error_code ignorado;
    if (fs::is_directory(pasta, ignorado))
        for (const auto& f : fs::directory_iterator(pasta)) {
            const std::string texto = test::readFile(f.path());
            for (auto at = texto.find(parte); at != std::string::npos; at = texto.find(parte, at + parte.size()))
                ++n;
        }
    return n;
}

template <typename Condicao> void esperar(Condicao condicao, const char* oQue)
{
    const auto limite = Clock::now() + 2min;
    while (!condicao()) {
        if (Clock::now() > limite)
            throw std::runtime_error(std::string("waited 2 minutes for ") + oQue);
        std::this_thread::sleep_for(10ms);
    }
}

// One run: seconds from SIGTERM to the exit.
double umaParada()
{
    test::TempFolder pasta;
    test::TestDatabase op(pasta, "matriz.fdb");
    test::TestDatabase log(pasta, "matriz-log.fdb");
    op.runScript(std::string(KOVRA_SQL_DIR) + "/operational.sql");
    log.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
    test::TcpProxy mudo(test::TcpProxy::Modo::Silencio);

    auto matriz = std::make_shared<TKovraBanco>();
    test::configurarBanco(*matriz, op);
    test::configurarBanco(*matriz->getLog(), log);
    matriz->setDescricao("Matriz");
    matriz->setUsaLog(true);
    matriz->setPadrao(true);
    auto silencioso = std::make_shared<TKovraBanco>();
    test::configurarBanco(*silencioso, op);
    test::configurarBanco(*silencioso->getLog(), log);
    silencioso->setHostName("127.0.0.1");
    silencioso->setPort(mudo.porta());
    silencioso->setDescricao("Mudo");
    silencioso->setUsaLog(true);

    const fs::path programa = pasta.path() / "KovraLogTransferService";
    fs::copy_file(KOVRA_SERVICE_PROGRAM, programa);
    TKovraConfiguracaoDao::initialize(programa);
    auto cfg = std::make_shared<TKovraConfiguracao>();
    cfg->setBancos({silencioso, matriz});
    cfg->setCaminhoLog((pasta.path() / "logs").string());
    TKovraConfiguracaoDao::gravar(cfg);

    test::ChildProcess servico(programa.string(), {}, {{"NOTIFY_SOCKET", ""}}, pasta.path());
    esperar([&] { return vezes(pasta.path() / "logs", "[Matriz] Processado com sucesso") >= 1; },
            "Matriz's first transfer");
    esperar([&] { return mudo.aceitas() >= 1; }, "the silent server to accept");

    const auto t0 = Clock::now();
    servico.signal(SIGTERM);
    const auto status = servico.waitExit(300s);
    const double segundos = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!status)
        throw std::runtime_error("the service did not stop within 300 s");
    if (*status != 0)
        throw std::runtime_error("the stop ended with status " + std::to_string(*status) + "; stderr:\n" +
                                 servico.err());
    return segundos;
}

} // namespace

int main(int argc, char** argv)
{
    const int execucoes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    try {
        std::vector<double> tempos;
        for (int i = 0; i < execucoes; ++i) {
            tempos.push_back(umaParada());
            std::printf("stop with a silent server, run %d: %.3f s\n", i + 1, tempos.back());
            std::fflush(stdout);
        }
        std::sort(tempos.begin(), tempos.end());
        const size_t n = tempos.size();
        const double mediana = n % 2 ? tempos[n / 2] : (tempos[n / 2 - 1] + tempos[n / 2]) / 2;
        std::printf("stop with a silent server over %zu runs: median %.3f s, worst %.3f s\n", n, mediana,
                    tempos.back());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "stop_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
