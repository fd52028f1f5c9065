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
//   bench/transfer/recovery_bench [outage seconds...]   (default: 1 3 6 10 20)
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

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace kovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* Pacote = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

double segundos(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double mediana(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

std::uint16_t portaLivre()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("no free port");
    ::close(s);
    return ntohs(a.sin_port);
}

bool aceita(std::uint16_t porta)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Processor seconds (user + system) of a process so far; 0 when unreadable.
double cpu(pid_t pid)
{
    return std::max(0.0, bench::processorSeconds("/proc/" + std::to_string(pid) + "/stat"));
}

// The packaged server binary in a root folder of its own.
class ServidorPrivado {
public:
    explicit ServidorPrivado(const test::TempFolder& pasta) : FRaiz(pasta.path() / "fb"), FPorta(portaLivre())
    {
        fs::create_directories(FRaiz / "lock");
        for (const char* parte : {"lib", "plugins", "intl", "UDF", "firebird.msg"})
            fs::create_symlink(fs::path(Pacote) / parte, FRaiz / parte);
        fs::copy_file("/etc/firebird/3.0/plugins.conf", FRaiz / "plugins.conf");
        fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", FRaiz / "security3.fdb");
        std::ofstream(FRaiz / "firebird.conf") << "RemoteServicePort = " << FPorta
                                               << "\nRemoteBindAddress = 127.0.0.1\nUdfAccess = None\n"
                                                  "ServerMode = Super\nSecurityDatabase = "
                                               << (FRaiz / "security3.fdb").string() << "\n";
        std::ofstream(FRaiz / "databases.conf")
            << "security.db = " << (FRaiz / "security3.fdb").string() << "\n{\n  RemoteAccess = false\n}\n";
    }
    ~ServidorPrivado() { parar(); }

    std::uint16_t porta() const { return FPorta; }
    pid_t pid() const { return FPid; }
    std::string url(const fs::path& arquivo) const
    {
        return "127.0.0.1/" + std::to_string(FPorta) + ":" + arquivo.string();
    }

    // Starts the server; returns once it accepts connections.
    void iniciar()
    {
        std::vector<std::string> ambiente = {"FIREBIRD=" + FRaiz.string(),
                                             "FIREBIRD_LOCK=" + (FRaiz / "lock").string()};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "FIREBIRD", 8) != 0 && std::strncmp(*e, "ISC_", 4) != 0)
                ambiente.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : ambiente)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string programa = "/usr/sbin/firebird";
        char* argv[] = {programa.data(), nullptr};
        posix_spawn_file_actions_t acoes;
        posix_spawn_file_actions_init(&acoes);
        posix_spawn_file_actions_addopen(&acoes, 1, (FRaiz / "server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&acoes, 1, 2);
        const int erro = posix_spawn(&FPid, programa.c_str(), &acoes, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&acoes);
        if (erro != 0)
            throw std::runtime_error(std::string("cannot start /usr/sbin/firebird: ") + std::strerror(erro));
        const auto limite = Clock::now() + 30s;
        while (!aceita(FPorta)) {
            if (Clock::now() > limite)
                throw std::runtime_error("the private server did not listen within 30 s; see " +
                                         (FRaiz / "server.out").string());
            std::this_thread::sleep_for(5ms);
        }
    }

    // SIGTERM, and SIGKILL when it has not ended within 3 s; true when SIGKILL was needed.
    bool parar()
    {
        if (FPid <= 0)
            return false;
        ::kill(FPid, SIGTERM);
        bool morto = false;
        const auto limite = Clock::now() + 3s;
        int status = 0;
        while (::waitpid(FPid, &status, WNOHANG) == 0) {
            if (!morto && Clock::now() > limite) {
                ::kill(FPid, SIGKILL);
                morto = true;
            }
            std::this_thread::sleep_for(5ms);
        }
        FPid = -1;
        return morto;
    }

private:
    fs::path FRaiz;
    std::uint16_t FPorta;
    pid_t FPid = -1;
};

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

// Creates a database on the private server and runs a schema script of the repository in it.
void criar(const std::string& url, const std::string& script)
{
    const std::string criar = "echo \"CREATE DATABASE '" + url + "' DEFAULT CHARACTER SET UTF8;\" | isql-fb -q -b";
    const std::string rodar =
        "cd '" + std::string(KOVRA_SQL_DIR) + "' && isql-fb -q -b -i " + script + " '" + url + "'";
    if (std::system(criar.c_str()) != 0 || std::system(rodar.c_str()) != 0)
        throw std::runtime_error("cannot create " + url);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> quedas;
    for (int i = 1; i < argc; ++i)
        quedas.push_back(std::atoi(argv[i]));
    if (quedas.empty())
        quedas = {1, 3, 6, 10, 20};

    try {
        const auto& login = test::FirebirdTestServer::get();
        // The server's command-line tool takes the login from its environment, never its command line.
        ::setenv("ISC_USER", login.user.c_str(), 1);
        ::setenv("ISC_PASSWORD", login.password.c_str(), 1);

        test::TempFolder pasta;
        ServidorPrivado servidor(pasta);
        servidor.iniciar();
        std::printf("private server: pid %d on 127.0.0.1:%u\n", int(servidor.pid()), unsigned(servidor.porta()));
        const std::string op = servidor.url(pasta.path() / "operacional.fdb");
        const std::string log = servidor.url(pasta.path() / "log.fdb");
        criar(op, "operational.sql");
        criar(log, "log.sql");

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
        std::printf("recovery over %zu restarts: median %.3f s, worst %.3f s (goal: median < 5 s, worst < 16 s)\n",
                    tempos.size(), mediana(tempos), *std::max_element(tempos.begin(), tempos.end()));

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
