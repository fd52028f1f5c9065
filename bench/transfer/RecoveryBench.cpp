// How fast a worker heals after its server restarts, and what its safety poll costs.
//
// Runs a Firebird server of its own (the packaged binary, /usr/sbin/firebird, on a free local
// port with its own configuration, lock folder and a copy of the security database), so that
// stopping it touches nobody else's databases. Needs root, as the packaged server's files do.
//
// 1. Recovery: a worker moves rows between two databases of that server, which is stopped
//    (SIGTERM, then SIGKILL after 3 s) and started again, once for each outage given (seconds
//    down), so that the worker's retry delay (1 s doubling to 15 s) is met at different points.
//    For each restart: the time from the server accepting connections again to the first row
//    committed after that moment arriving in the log database. Prints each, the median and the
//    worst.
// 2. Poll cost: the worker idle on its source with the listener off and a poll period of 1 s,
//    for a window: the poll's statements counted through the server's monitoring tables and the
//    server process's processor time read from /proc, both scaled to the real period of 30 s.
//
//   bench/transfer/recovery_bench [outage seconds...]   (default: 1 3 6 10 20 60)
#include "common/ServidorPrivado.h"
#include "common/processorSeconds.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "database/datasetUtil.h"
#include "log/untLog.h"
#include "support/FirebirdTestServer.h"
#include "support/TempFolder.h"
#include "transfer/untProcessaLogTransfer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <unistd.h>

using namespace kovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double segundos(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Processor seconds (user + system) of a process so far; 0 when unreadable.
double cpu(pid_t pid)
{
    return std::max(0.0, bench::processorSeconds("/proc/" + std::to_string(pid) + "/stat"));
}

// One short-lived connection for each step: connections do not survive the restarts.
class Cliente {
public:
    Cliente(std::string url, const test::FirebirdTestServer& login) : FUrl(std::move(url))
    {
        FBanco.SetDatabaseName(FUrl);
        FBanco.DBParams().SetValue("user_name", login.user);
        FBanco.DBParams().SetValue("password", login.password);
        FBanco.DBParams().SetValue("lc_ctype", "UTF8");
        FBanco.Open();
        FTransacao.SetDefaultDatabase(&FBanco);
        FTransacao.StartTransaction();
    }
    void executar(const std::string& sql) { TDatasetUtil::executeSQL(&FTransacao, sql, TParametros{}); }
    std::int64_t numero(const std::string& sql)
    {
        auto r = TDatasetUtil::openSQL(&FTransacao, sql, TParametros{});
        return r->Fields(0)->AsLargeInt();
    }
    void commit() { FTransacao.Commit(); }

private:
    std::string FUrl;
    TKovraDataBase FBanco;
    TKovraTransaction FTransacao;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> quedas;
    for (int i = 1; i < argc; ++i)
        quedas.push_back(std::atoi(argv[i]));
    if (quedas.empty())
        quedas = {1, 3, 6, 10, 20, 60};

    try {
        const auto& login = test::FirebirdTestServer::get();

        test::TempFolder pasta;
        bench::ServidorPrivado servidor(pasta.path());
        servidor.iniciar();
        std::printf("private server: pid %d on 127.0.0.1:%u\n", int(servidor.pid()), unsigned(servidor.porta()));
        const std::string op = servidor.url(pasta.path() / "operacional.fdb");
        const std::string log = servidor.url(pasta.path() / "log.fdb");
        servidor.criar(pasta.path() / "operacional.fdb", "operational.sql");
        servidor.criar(pasta.path() / "log.fdb", "log.sql");

        auto banco = std::make_shared<TKovraBanco>();
        for (IBanco* b : {static_cast<IBanco*>(banco.get()), static_cast<IBanco*>(banco->getLog().get())}) {
            b->setHostName("127.0.0.1");
            b->setPort(servidor.porta());
            b->setUserName(login.user);
            b->setPassword(login.password);
            b->setRole("");
            b->setCharset("UTF8");
        }
        banco->setDataBase((pasta.path() / "operacional.fdb").string());
        banco->getLog()->setDataBase((pasta.path() / "log.fdb").string());
        banco->setDescricao("Bench");
        auto configuracao = std::make_shared<TKovraLogTransferConfig>();

        // 1. Recovery.
        std::vector<double> tempos;
        {
            TProcessaLogTransfer worker(configuracao, banco, std::make_shared<TLogNull>());
            worker.Start();
            std::int64_t esperado = 0;
            auto inserirEEsperar = [&](Clock::time_point desde) {
                // The port may accept a moment before the server takes attachments.
                for (;;) {
                    try {
                        Cliente c(op, login);
                        c.executar("INSERT INTO KOVRA_LOG (TABELA) VALUES ('BENCH')");
                        c.commit();
                        break;
                    } catch (const std::exception&) {
                        std::this_thread::sleep_for(5ms);
                    }
                }
                ++esperado;
                for (;;) {
                    try {
                        Cliente c(log, login);
                        if (c.numero("SELECT COUNT(*) FROM KOVRA_LOG") >= esperado)
                            break;
                    } catch (const std::exception&) {
                    }
                    std::this_thread::sleep_for(10ms);
                }
                return segundos(Clock::now() - desde);
            };
            std::printf("first row before any restart: %.3f s\n", inserirEEsperar(Clock::now()));

            for (int queda : quedas) {
                const bool morto = servidor.parar();
                std::this_thread::sleep_for(std::chrono::seconds(queda));
                servidor.iniciar();
                const auto aceitou = Clock::now();
                const double t = inserirEEsperar(aceitou);
                tempos.push_back(t);
                std::printf("outage %2d s (stopped with %s): first row %.3f s after the server accepted again\n", queda,
                            morto ? "SIGKILL" : "SIGTERM", t);
                std::fflush(stdout);
            }
            worker.Terminate();
            worker.WaitFor();
        }
        std::printf("recovery over %zu restarts: median %.3f s, worst %.3f s (goal: every one < 5 s)\n", tempos.size(),
                    mediana(tempos), *std::max_element(tempos.begin(), tempos.end()));

        // 2. Poll cost: one poll a second for the window, on an idle source with no listener;
        // the server serves nothing else meanwhile.
        {
            constexpr auto Periodo = 1000ms;
            constexpr auto Janela = 60s;
            // The private server's own idle cost, without any worker.
            const double cpuBase = cpu(servidor.pid());
            const auto inicioBase = Clock::now();
            std::this_thread::sleep_for(20s);
            const double base = (cpu(servidor.pid()) - cpuBase) / segundos(Clock::now() - inicioBase);
            std::printf("private server idle, no worker: %.4f %% of a core\n", base * 100);
            TProcessaLogTransfer worker(configuracao, banco, std::make_shared<TLogNull>());
            worker.setSemOuvinte(true);
            worker.setIntervaloVerificacao(Periodo);
            worker.Start();
            // Connected and past its first run: the source is empty.
            while (worker.situacao().ultimoSucesso == std::chrono::system_clock::time_point{})
                std::this_thread::sleep_for(10ms);
            // Each poll runs its query in a transaction of its own: the database's transaction
            // counter counts them, less the one each reading takes itself.
            auto transacoes = [&] {
                Cliente c(op, login);
                return c.numero("SELECT MON$NEXT_TRANSACTION FROM MON$DATABASE");
            };
            const auto t0 = transacoes();
            const double cpu0 = cpu(servidor.pid());
            const auto inicio = Clock::now();
            std::this_thread::sleep_for(Janela);
            const double decorrido = segundos(Clock::now() - inicio);
            const double doServidor = cpu(servidor.pid()) - cpu0;
            const auto consultas = transacoes() - t0 - 1;
            worker.Terminate();
            worker.WaitFor();
            const double porPoll = (doServidor - base * decorrido) / double(std::max<std::int64_t>(consultas, 1));
            std::printf("poll every %lld ms for %.1f s: %lld queries counted by the server (%.1f per minute); server "
                        "processor %.3f s, %.3f s above its idle baseline: %.3f ms per query\n",
                        static_cast<long long>(Periodo.count()), decorrido, static_cast<long long>(consultas),
                        double(consultas) * 60 / decorrido, doServidor, doServidor - base * decorrido, porPoll * 1000);
            std::printf("poll at its real period of %lld s: %.1f queries per minute per idle database; server "
                        "processor %.5f %% of a core per database, %.4f %% for 50\n",
                        static_cast<long long>(TProcessaLogTransfer::IntervaloVerificacao.count() / 1000), 60.0 / 30,
                        porPoll / 30 * 100, porPoll * 50 / 30 * 100);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "recovery_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
