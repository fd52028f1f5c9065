// The real service program, started as a child process beside its configuration, on databases of
// the local server:
//  1. latency on an idle service: from the commit of 10 audit headers at the source to their
//     arrival in the log database, median and worst of 20 commits;
//  2. where that time goes: the same transfer worker run in this process, its log lines and
//     commits timed;
//  3. the whole process's peak memory (VmHWM) and the time while two workers each move
//     W headers x 3 field rows (ciclo 1000) that are present when the service starts.
//   bench/service/service_bench [headers-per-worker]
// Or, alone:
//  4. the processor time of an idle service with N databases, and the server's meanwhile (the
//     server is shared: whatever else it serves counts too). Given program files, each of them
//     in turn on the same databases, then a table with one line per program.
//   bench/service/service_bench idle [databases [program...]]
//  5. one service with N databases (100 by default) on a Firebird server of the bench's own (see
//     bench/common/ServidorPrivado.h; root), each source holding rows at start: the time until
//     every first transfer has ended, the idle processor time over 60 s (and the private server's),
//     peak memory and threads, the latency of one database while the others idle, the time until
//     a commit in each source at once has arrived everywhere, optionally an outage of the server
//     with rows waiting in every source (stopped for the seconds given, started again: when the
//     first database's rows, and every database's, had arrived), and the time a stop takes.
//   bench/service/service_bench escala [databases [outage seconds]]
//  6. what one small run costs (a commit of 5 headers x 2 field rows in each of N sources, the
//     workers run one after the other in this process, on the private server): the wall clock, the
//     server's and this process's processor per run, and each phase's time, with statements
//     prepared during the run (fresh connections, as a database whose statements were freed) and
//     kept from the previous run.
//   bench/service/service_bench custo [databases [rounds]]
//  7. the stop alone, as in 5: N databases (100 by default) on a private server, the service idle
//     once every first transfer has ended (the bench's own connections to every database open, as
//     in 5), then stopped; a new service each run (3 by default). Prints each run's stop line and
//     the private server's processor time until it had ended the service's connections, then the
//     median and the worst stop and the most workers left behind at the deadline.
//   bench/service/service_bench parada [databases [runs]]
#include "ChildProcess.h"
#include "RawConnection.h"
#include "common/ServidorPrivado.h"
#include "common/processorSeconds.h"

#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "log/untLog.h"
#include "platform/firebird/TFIBTypedStatement.h"
#include "support/TestDatabase.h"
#include "support/configurarBanco.h"
#include "support/readFile.h"
#include "transfer/TConexoes.h"
#include "transfer/TCopiaLote.h"
#include "transfer/untProcessaLogTransfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace kovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double mediana(std::vector<double> valores)
{
    std::sort(valores.begin(), valores.end());
    size_t n = valores.size();
    return n % 2 ? valores[n / 2] : (valores[n / 2 - 1] + valores[n / 2]) / 2;
}

// An operational database and its log database, made from the repository's schema scripts, and
// the configured entry that points at both.
struct Par {
    Par(const test::TempFolder& pasta, const std::string& nome)
        : op(pasta, nome + ".fdb"), log(pasta, nome + "-log.fdb"), banco(std::make_shared<TKovraBanco>())
    {
        op.runScript(std::string(KOVRA_SQL_DIR) + "/operational.sql");
        log.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
        test::configurarBanco(*banco, op);
        test::configurarBanco(*banco->getLog(), log);
        banco->setDescricao(nome);
        banco->setUsaLog(true);
    }

    std::unique_ptr<bench::RawConnection> conectar(const test::TestDatabase& db) const
    {
        const auto& server = test::FirebirdTestServer::get();
        return std::make_unique<bench::RawConnection>(db.url(), server.user, server.password);
    }

    test::TestDatabase op;
    test::TestDatabase log;
    std::shared_ptr<TKovraBanco> banco;
};

// Headers primeiro..ultimo with the given IDs, each with `campos` field rows (an SQL expression of
// :I), in one statement; the caller's transaction commits them at once.
std::string cabecalhos(int primeiro, int ultimo, const std::string& campos)
{
    return "EXECUTE BLOCK AS DECLARE I INTEGER = " + std::to_string(primeiro) +
           "; DECLARE J INTEGER; BEGIN "
           "WHILE (I <= " +
           std::to_string(ultimo) +
           ") DO BEGIN "
           "  INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
           "  VALUES (:I, 'PRODUTO', MOD(:I, 50), 'usuário ' || MOD(:I, 50), "
           "          DATEADD(:I SECOND TO TIMESTAMP '2024-03-05 08:00:00'), 'UPDATE', 1, "
           "          'alteração de preço pelo cadastro ' || :I, 'CODIGO=' || :I); "
           "  J = 0; "
           "  WHILE (J < " +
           campos +
           ") DO BEGIN "
           "    INSERT INTO KOVRA_LOG_CAMPOS (ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO) "
           "    VALUES (:I, 'PRECO' || :J, 'CODIGO=' || :I, '10,' || :J, '12,' || :J, 'NUMERIC'); "
           "    J = J + 1; "
           "  END "
           "  I = I + 1; "
           "END END";
}

// The program copied into the folder with its configuration (ciclo 1000, the log folder "logs")
// beside it, running until stopped.
class Servico {
public:
    Servico(const test::TempFolder& pasta, const TKovraBancoList& bancos)
        : Servico(pasta.path(), bancos, KOVRA_SERVICE_PROGRAM)
    {
    }

    // The given program file, copied into its own folder pasta.
    Servico(const fs::path& pasta, const TKovraBancoList& bancos, const fs::path& programa)
        : FPasta(pasta), FPrograma(pasta / "KovraLogTransferService")
    {
        fs::create_directories(FPasta);
        fs::copy_file(programa, FPrograma);
        TKovraConfiguracaoDao::initialize(FPrograma);
        bancos.front()->setPadrao(true);
        auto cfg = std::make_shared<TKovraConfiguracao>();
        cfg->setBancos(bancos);
        cfg->getKovraLogTransferConfig()->setCiclo(1000);
        cfg->setCaminhoLog((FPasta / "logs").string());
        TKovraConfiguracaoDao::gravar(cfg);
        FProcesso =
            std::make_unique<test::ChildProcess>(FPrograma.string(), std::vector<std::string>{},
                                                 std::map<std::string, std::string>{{"NOTIFY_SOCKET", ""}}, FPasta);
    }

    pid_t pid() const { return FProcesso->pid(); }
    void sinal(int numero) { FProcesso->signal(numero); }

    // A line of the process's /proc status ("VmHWM", "VmRSS"), in kB.
    long statusKb(const std::string& chave) const
    {
        std::ifstream status("/proc/" + std::to_string(FProcesso->pid()) + "/status");
        std::string linha;
        while (std::getline(status, linha))
            if (linha.rfind(chave + ":", 0) == 0)
                return std::atol(linha.c_str() + chave.size() + 1);
        return -1;
    }

    // How often the service has logged `parte` so far (one file a day; a run never spans two here).
    size_t registrou(const std::string& parte) const
    {
        size_t n = 0;
        if (fs::is_directory(FPasta / "logs"))
            for (const auto& f : fs::directory_iterator(FPasta / "logs")) {
                std::string texto = test::readFile(f.path());
                for (auto at = texto.find(parte); at != std::string::npos; at = texto.find(parte, at + parte.size()))
                    ++n;
            }
        return n;
    }

    // The lines the service has logged since the last call, without their line ends: only what
    // was added is read, so that watching a long log costs the machine under test little.
    std::vector<std::string> novasLinhas()
    {
        std::vector<std::string> linhas;
        std::error_code erro;
        for (const auto& f : fs::directory_iterator(FPasta / "logs", erro)) {
            std::streamoff& lido = FLido[f.path().string()];
            std::ifstream arquivo(f.path(), std::ios::binary);
            arquivo.seekg(lido);
            const std::string novo((std::istreambuf_iterator<char>(arquivo)), std::istreambuf_iterator<char>());
            const auto fim = novo.rfind('\n');
            if (fim == std::string::npos)
                continue;
            lido += static_cast<std::streamoff>(fim + 1);
            std::istringstream texto(novo.substr(0, fim + 1));
            for (std::string linha; std::getline(texto, linha);) {
                if (!linha.empty() && linha.back() == '\r')
                    linha.pop_back();
                linhas.push_back(std::move(linha));
            }
        }
        return linhas;
    }

    // SIGTERM; prints the exit status and how long the stop took, with when the process was down
    // to a handful of threads and when its log's last line was written, and returns that time in
    // ms. Throws unless it exited with 0.
    double parar()
    {
        auto t0 = Clock::now();
        FProcesso->signal(SIGTERM);
        double poucosThreads = -1;
        double ultimaLinha = -1;
        size_t abandonados = 0;
        auto lerLinhas = [&] {
            for (const std::string& linha : novasLinhas()) {
                if (ultimaLinha < 0 && linha.find("Serviço finalizado") != std::string::npos)
                    ultimaLinha = ms(Clock::now() - t0);
                if (linha.find("o serviço encerra sem aguardá-lo") != std::string::npos)
                    ++abandonados;
            }
        };
        novasLinhas(); // what came before the stop
        while (FProcesso->running() && Clock::now() - t0 < 120s) {
            if (poucosThreads < 0 && statusKb("Threads") >= 0 && statusKb("Threads") <= 10)
                poucosThreads = ms(Clock::now() - t0);
            lerLinhas();
            std::this_thread::sleep_for(10ms);
        }
        lerLinhas();
        auto status = FProcesso->waitExit(0ms);
        const double total = ms(Clock::now() - t0);
        FAbandonados = abandonados;
        if (!status)
            std::printf("stop: the service did NOT stop within 120 s\n");
        else
            std::printf("stop: exit status %d after %.0f ms (%s); down to 10 threads after %.0f ms, "
                        "\"Serviço finalizado\" seen after %.0f ms; %zu workers left behind at the deadline\n",
                        *status, total, *status == 0 ? "ok" : "FAILED", poucosThreads, ultimaLinha, abandonados);
        if (!status || *status != 0)
            throw std::runtime_error("the service did not stop cleanly; its stderr:\n" + FProcesso->err());
        return total;
    }

    // The workers the last stop left behind at its deadline, as its log said.
    size_t abandonados() const { return FAbandonados; }

private:
    fs::path FPasta;
    fs::path FPrograma;
    std::unique_ptr<test::ChildProcess> FProcesso;
    size_t FAbandonados = 0;
    std::map<std::string, std::streamoff> FLido; // how far each log file was read
};

// Polls until headers [de, ate] are all in the log database; the time since `desde`, or a
// negative value after `limite`.
double chegada(bench::RawConnection& log, int de, int ate, Clock::time_point desde, Clock::duration limite)
{
    while (log.headersBetween(de, ate) < ate - de + 1) {
        if (Clock::now() - desde > limite)
            return -1;
        std::this_thread::sleep_for(1ms);
    }
    return ms(Clock::now() - desde);
}

void latencia()
{
    constexpr int Commits = 20;
    constexpr int PorCommit = 10;
    std::printf("== latency on an idle service: %d commits of %d headers with 1 or 2 field rows each\n", Commits,
                PorCommit);
    test::TempFolder pasta;
    Par par(pasta, "Matriz");
    auto op = par.conectar(par.op);
    auto log = par.conectar(par.log);
    Servico servico(pasta, {par.banco});

    // Ready once a header committed after the first transfer arrives: the listener is armed.
    auto inicio = Clock::now();
    while (servico.registrou("[Matriz] Processado com sucesso") == 0) {
        if (Clock::now() - inicio > 60s)
            throw std::runtime_error("the service's first transfer did not end within 60 s");
        std::this_thread::sleep_for(10ms);
    }
    int proximo = 1;
    for (;; ++proximo) {
        op->execute(cabecalhos(proximo, proximo, "1"));
        if (chegada(*log, proximo, proximo, Clock::now(), 2s) >= 0)
            break;
        if (Clock::now() - inicio > 60s)
            throw std::runtime_error("the service moved nothing within 60 s");
    }
    std::printf("ready after %.0f ms (%d probe commit%s)\n", ms(Clock::now() - inicio), proximo,
                proximo == 1 ? "" : "s");
    ++proximo;

    std::vector<double> tempos;
    std::vector<double> escrita;
    for (int i = 0; i < Commits; ++i, proximo += PorCommit) {
        std::this_thread::sleep_for(500ms); // the service finishes its run and idles
        auto antes = Clock::now();
        op->execute(cabecalhos(proximo, proximo + PorCommit - 1, "1 + MOD(:I, 2)"));
        escrita.push_back(ms(Clock::now() - antes));
        double t = chegada(*log, proximo, proximo + PorCommit - 1, Clock::now(), 30s);
        if (t < 0)
            throw std::runtime_error("headers of commit " + std::to_string(i + 1) + " did not arrive within 30 s");
        tempos.push_back(t);
    }
    std::printf("each (ms):");
    for (double t : tempos)
        std::printf(" %.1f", t);
    std::printf("\n");
    std::printf("writing them at the source (insert + commit) took %.1f ms (median)\n", mediana(escrita));
    double meio = mediana(tempos);
    std::sort(tempos.begin(), tempos.end());
    std::printf("latency: median %.1f ms, best %.1f ms, worst %.1f ms (target: median under 100 ms: %s)\n", meio,
                tempos.front(), tempos.back(), meio < 100 ? "met" : "MISSED");
    std::printf("idle service: VmHWM %ld kB, VmRSS %ld kB\n", servico.statusKb("VmHWM"), servico.statusKb("VmRSS"));
    servico.parar();
}

// Every moment the worker reached: each log line (with the time the file took) and each commit.
class Cronologia final : public ILog {
public:
    explicit Cronologia(std::shared_ptr<ILog> destino) : FDestino(std::move(destino)) {}

    void info(const std::string& msg) override
    {
        escrever([&] { FDestino->info(msg); });
    }
    void error(const std::string& msg) override
    {
        escrever([&] { FDestino->error(msg); });
    }
    void commit()
    {
        std::lock_guard lock(FMutex);
        FCommits.push_back(Clock::now());
    }

    struct Run {
        Clock::time_point inicio; // the run's first line
        Clock::time_point fim;    // its last line
        std::vector<Clock::time_point> commits;
        std::vector<Clock::time_point> linhas;
        Clock::duration arquivo{}; // spent writing lines before the rows' commit
    };
    // What happened since the last call.
    Run tomar()
    {
        std::lock_guard lock(FMutex);
        Run run;
        run.commits = std::move(FCommits);
        run.linhas = std::move(FLinhas);
        FCommits.clear();
        FLinhas.clear();
        if (!run.linhas.empty()) {
            run.inicio = run.linhas.front();
            run.fim = run.linhas.back();
        }
        // The rows become visible at the first pass's commit, whose two commits (source, log) are
        // announced together before either starts.
        for (size_t i = 0; i < FDuracoes.size() && (run.commits.size() < 2 || run.linhas[i] < run.commits[1]); ++i)
            run.arquivo += FDuracoes[i];
        FDuracoes.clear();
        return run;
    }

private:
    template <typename F> void escrever(F&& linha)
    {
        auto t0 = Clock::now();
        linha();
        std::lock_guard lock(FMutex);
        FLinhas.push_back(t0);
        FDuracoes.push_back(Clock::now() - t0);
    }

    std::shared_ptr<ILog> FDestino;
    std::mutex FMutex;
    std::vector<Clock::time_point> FCommits;
    std::vector<Clock::time_point> FLinhas;
    std::vector<Clock::duration> FDuracoes;
};

// The service's transfer worker in this process, same connections, listener and log file, so
// that the moments between the commit and the rows' arrival can be taken apart.
void decomposicao()
{
    constexpr int Commits = 20;
    constexpr int PorCommit = 10;
    std::printf("== where the time goes: the same worker in this process, %d commits of %d headers\n", Commits,
                PorCommit);
    test::TempFolder pasta;
    Par par(pasta, "Bench");
    auto op = par.conectar(par.op);
    auto log = par.conectar(par.log);
    auto cronologia = std::make_shared<Cronologia>(
        std::make_shared<TLogFile>((pasta.path() / "logs" / "KovraLogTransfer.log").string()));
    auto configuracao = std::make_shared<TKovraLogTransferConfig>();
    configuracao->setCiclo(1000);
    TProcessaLogTransfer worker(configuracao, par.banco, cronologia);
    worker.setAntesDoCommit([&](const TKovraTransaction&) { cronologia->commit(); });
    worker.Start();

    int proximo = 1;
    for (auto inicio = Clock::now();; ++proximo) {
        std::this_thread::sleep_for(200ms);
        op->execute(cabecalhos(proximo, proximo, "1"));
        if (chegada(*log, proximo, proximo, Clock::now(), 2s) >= 0)
            break;
        if (Clock::now() - inicio > 60s)
            throw std::runtime_error("the worker moved nothing within 60 s");
    }
    ++proximo;

    std::vector<double> evento, passagem, arquivo, commitEPoll, total, run;
    for (int i = 0; i < Commits; ++i, proximo += PorCommit) {
        std::this_thread::sleep_for(500ms);
        cronologia->tomar();
        op->execute(cabecalhos(proximo, proximo + PorCommit - 1, "1 + MOD(:I, 2)"));
        auto t0 = Clock::now();
        double t = chegada(*log, proximo, proximo + PorCommit - 1, t0, 30s);
        if (t < 0)
            throw std::runtime_error("headers of commit " + std::to_string(i + 1) + " did not arrive within 30 s");
        std::this_thread::sleep_for(300ms); // the run ends
        auto r = cronologia->tomar();
        if (r.commits.size() < 2)
            throw std::runtime_error("a run without its commits");
        evento.push_back(ms(r.inicio - t0));
        passagem.push_back(ms(r.commits[1] - r.inicio));
        arquivo.push_back(ms(r.arquivo));
        commitEPoll.push_back(t - ms(r.commits[1] - t0));
        total.push_back(t);
        run.push_back(ms(r.fim - r.inicio));
    }
    std::printf("medians (ms) from the commit at the source to the rows seen in the log database:\n"
                "  event delivery to the listener thread, up to the run's first line  %5.1f\n"
                "  the pass up to its commit (highest log ID, purge, batch, inserts)  %5.1f\n"
                "  the rows' commit in the log database + this side's poll            %5.1f\n"
                "  total                                                              %5.1f\n"
                "  of which writing log lines (before the rows' commit)               %5.1f\n"
                "  the whole run (until its last line)                                %5.1f\n",
                mediana(evento), mediana(passagem), mediana(commitEPoll), mediana(total), mediana(arquivo),
                mediana(run));
    worker.Terminate();
    worker.WaitFor();
}

void memoria(int cabecalhosPorBanco)
{
    std::printf("== two workers, each moving %d headers x 3 field rows (ciclo 1000) present at start\n",
                cabecalhosPorBanco);
    test::TempFolder pasta;
    Par matriz(pasta, "Matriz");
    Par filial(pasta, "Filial");
    auto t0 = Clock::now();
    for (Par* par : {&matriz, &filial})
        par->conectar(par->op)->execute(cabecalhos(1, cabecalhosPorBanco, "3"));
    std::printf("filled both sources in %.1f s\n", ms(Clock::now() - t0) / 1000);
    auto logMatriz = matriz.conectar(matriz.log);
    auto logFilial = filial.conectar(filial.log);

    // The last header arrives with the last batch: copies go in ID order, a batch in one commit.
    t0 = Clock::now();
    Servico servico(pasta, {matriz.banco, filial.banco});
    double fimMatriz = -1;
    double fimFilial = -1;
    while (fimMatriz < 0 || fimFilial < 0) {
        if (fimMatriz < 0 && logMatriz->headersBetween(cabecalhosPorBanco, cabecalhosPorBanco) == 1)
            fimMatriz = ms(Clock::now() - t0);
        if (fimFilial < 0 && logFilial->headersBetween(cabecalhosPorBanco, cabecalhosPorBanco) == 1)
            fimFilial = ms(Clock::now() - t0);
        if (Clock::now() - t0 > 30min)
            throw std::runtime_error("the transfers did not finish within 30 minutes");
        std::this_thread::sleep_for(20ms);
    }
    long hwm = servico.statusKb("VmHWM");
    // The run ends with the purge of the last batch at the source.
    while (servico.registrou("Processado com sucesso") < 2) {
        if (Clock::now() - t0 > 30min)
            throw std::runtime_error("the runs did not end within 30 minutes");
        std::this_thread::sleep_for(20ms);
    }
    double fimRuns = ms(Clock::now() - t0);
    long hwmFim = servico.statusKb("VmHWM");
    long rss = servico.statusKb("VmRSS");
    const long linhas = cabecalhosPorBanco * 4L;
    std::printf("Matriz done after %.2f s, Filial after %.2f s (from the program's start)\n", fimMatriz / 1000,
                fimFilial / 1000);
    double ambos = std::max(fimMatriz, fimFilial) / 1000;
    std::printf("both: %ld rows in %.2f s = %.0f rows/s together\n", 2 * linhas, ambos, 2 * linhas / ambos);
    std::printf("both runs ended (sources purged) after %.2f s\n", fimRuns / 1000);
    std::printf("service peak memory: VmHWM %ld kB (%.1f MB) when both log databases were full, "
                "%ld kB after both runs ended; VmRSS then %ld kB\n",
                hwm, hwm / 1024.0, hwmFim, rss);
    for (Par* par : {&matriz, &filial})
        std::printf("%s log database: %s headers, %s field rows; source left: %s headers\n",
                    par->banco->getDescricao().c_str(), par->log.queryText("SELECT COUNT(*) FROM KOVRA_LOG").c_str(),
                    par->log.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS").c_str(),
                    par->op.queryText("SELECT COUNT(*) FROM KOVRA_LOG").c_str());
    servico.parar();
}

// User and system time of a process so far, in seconds; -1 when unreadable.
double cpuSegundos(pid_t pid)
{
    return bench::processorSeconds("/proc/" + std::to_string(pid) + "/stat");
}

// Each thread of a process: its name and processor time so far, by thread id.
std::map<pid_t, std::pair<std::string, double>> porThread(pid_t pid)
{
    std::map<pid_t, std::pair<std::string, double>> threads;
    std::error_code ignorado;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignorado)) {
        std::ifstream comm(e.path() / "comm");
        std::string nome;
        std::getline(comm, nome);
        const double segundos = bench::processorSeconds((e.path() / "stat").string());
        if (segundos < 0)
            continue;
        const auto tid = static_cast<pid_t>(std::stol(e.path().filename().string()));
        threads[tid] = {nome, segundos};
    }
    return threads;
}

// How often the threads of a process have given up the processor so far (their voluntary context
// switches): nearly one per wake-up of a thread that sleeps or waits.
long esperas(pid_t pid)
{
    long total = 0;
    std::error_code ignorado;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ignorado)) {
        std::ifstream status(e.path() / "status");
        std::string linha;
        while (std::getline(status, linha))
            if (linha.rfind("voluntary_ctxt_switches:", 0) == 0)
                total += std::atol(linha.c_str() + 24);
    }
    return total;
}

// How often one thread of a process has given up the processor so far (its voluntary context
// switches); -1 when unreadable.
long esperasDaThread(pid_t pid, pid_t tid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atol(linha.c_str() + 24);
    return -1;
}

// The local Firebird server's processes (comm "firebird" or "fb_smp_server").
std::vector<pid_t> servidor()
{
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string nome = e.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(e.path() / "comm");
        std::string c;
        std::getline(comm, c);
        if (c == "firebird" || c == "fb_smp_server")
            pids.push_back(static_cast<pid_t>(std::stol(nome)));
    }
    return pids;
}

// The processor time of the local server's processes so far, in seconds.
double servidorCpu(const std::vector<pid_t>& fb)
{
    double total = 0;
    for (pid_t pid : fb)
        total += std::max(0.0, cpuSegundos(pid));
    return total;
}

// What the server spends in `janela` seconds with no service of ours: the server is shared, and
// this is its baseline.
void baseServidor(const std::vector<pid_t>& fb, double janela)
{
    const double antes = servidorCpu(fb);
    const auto inicio = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(janela));
    const double segundos = ms(Clock::now() - inicio) / 1000;
    std::printf("server before the service starts: %.2f s of processor in %.1f s = %.2f %% of a core\n",
                servidorCpu(fb) - antes, segundos, 100 * (servidorCpu(fb) - antes) / segundos);
}

struct Consumo {
    double servico = 0;  // % of a core
    double servidor = 0; // % of a core
};

// The processor time of the service and of the server over `janela` seconds, printed with the
// service's busiest threads.
Consumo consumoOcioso(const Servico& servico, const std::vector<pid_t>& fb, double janela)
{
    const pid_t pid = servico.pid();
    const auto threads0 = porThread(pid);
    const long esperas0 = esperas(pid);
    const double servico0 = cpuSegundos(pid);
    const double servidor0 = servidorCpu(fb);
    const long rede0 = fb.size() == 1 ? esperasDaThread(fb.front(), fb.front()) : 0;
    const auto inicio = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(janela));
    const double segundos = ms(Clock::now() - inicio) / 1000;
    const double doServico = cpuSegundos(pid) - servico0;
    const double doServidor = servidorCpu(fb) - servidor0;
    const auto threads1 = porThread(pid);
    const long acordou = esperas(pid) - esperas0;
    std::printf("service: %.2f s of processor in %.1f s = %.2f %% of a core; its threads woke %.0f times a second\n",
                doServico, segundos, 100 * doServico / segundos, acordou / segundos);
    // Where it goes: the busiest threads (they share the program's name, so by thread id).
    std::vector<std::pair<double, pid_t>> porThreadCpu;
    for (const auto& [tid, t1] : threads1) {
        auto it = threads0.find(tid);
        porThreadCpu.emplace_back(t1.second - (it == threads0.end() ? 0 : it->second.second), tid);
    }
    std::sort(porThreadCpu.rbegin(), porThreadCpu.rend());
    std::printf("  %zu threads; the busiest (thread id: s):", porThreadCpu.size());
    double resto = 0;
    for (std::size_t i = 0; i < porThreadCpu.size(); ++i)
        if (i < 5)
            std::printf(" %d: %.2f;", static_cast<int>(porThreadCpu[i].second), porThreadCpu[i].first);
        else
            resto += porThreadCpu[i].first;
    std::printf(" all others together: %.2f\n", resto);
    std::printf("server (%zu process%s): %.2f s of processor in %.1f s = %.2f %% of a core\n", fb.size(),
                fb.size() == 1 ? "" : "es", doServidor, segundos, 100 * doServidor / segundos);
    // The server's main thread waits on every client socket at once and looks at all of them each
    // time one has something to read: its cost grows with the sockets times these wake-ups.
    if (fb.size() == 1)
        std::printf("  the server's network thread woke %.1f times a second\n",
                    (esperasDaThread(fb.front(), fb.front()) - rede0) / segundos);
    return {100 * doServico / segundos, 100 * doServidor / segundos};
}

// Pairs Banco1..BancoN made from the schema scripts.
std::vector<std::unique_ptr<Par>> criarPares(const test::TempFolder& pasta, int bancos, TKovraBancoList& lista)
{
    std::vector<std::unique_ptr<Par>> pares;
    auto t0 = Clock::now();
    for (int i = 0; i < bancos; ++i) {
        pares.push_back(std::make_unique<Par>(pasta, "Banco" + std::to_string(i + 1)));
        lista.push_back(pares.back()->banco);
    }
    std::printf("made %d database pairs in %.1f s\n", bancos, ms(Clock::now() - t0) / 1000);
    return pares;
}

void ocioso(int bancos, std::vector<std::string> programas)
{
    constexpr double Janela = 10;
    std::printf("== an idle service with %d database%s: processor time over %.0f s\n", bancos, bancos == 1 ? "" : "s",
                Janela);
    if (programas.empty())
        programas.push_back(KOVRA_SERVICE_PROGRAM);
    test::TempFolder pasta;
    TKovraBancoList lista;
    auto pares = criarPares(pasta, bancos, lista);
    const auto fb = servidor();
    baseServidor(fb, Janela);
    std::vector<Consumo> consumos;
    for (std::size_t p = 0; p < programas.size(); ++p) {
        std::printf("-- %s\n", programas[p].c_str());
        Servico servico(pasta.path() / ("servico" + std::to_string(p + 1)), lista, programas[p]);
        // Every worker has run its first transfer and armed its listener.
        const auto t0 = Clock::now();
        while (servico.registrou("Processado com sucesso") < static_cast<size_t>(bancos)) {
            if (Clock::now() - t0 > 5min)
                throw std::runtime_error("the first transfers did not end within 5 minutes");
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(2s); // settles: the listeners' first answers are taken in
        consumos.push_back(consumoOcioso(servico, fb, Janela));
        servico.parar();
    }
    std::printf("idle, %d database%s (%% of a core over %.0f s) | service | server | program\n", bancos,
                bancos == 1 ? "" : "s", Janela);
    for (std::size_t p = 0; p < programas.size(); ++p)
        std::printf("idle, %d database%s | %7.2f | %7.2f | %s\n", bancos, bancos == 1 ? "" : "s", consumos[p].servico,
                    consumos[p].servidor, programas[p].c_str());
}

// One line per goal: the figure, the goal and whether it is met.
void meta(const char* oque, double valor, const char* unidade, double limite)
{
    std::printf("GOAL %-55s %9.1f %-6s (goal < %g %s): %s\n", oque, valor, unidade, limite, unidade,
                valor >= 0 && valor < limite ? "met" : "MISSED");
}

// Runs faca(i) for every i in [0, n) on a few threads at once; the first error is thrown again
// once all have ended. For the bench's own work on many databases, which would otherwise take
// longer than what it measures.
template <typename F> void paraCada(size_t n, F faca)
{
    constexpr size_t Threads = 8;
    std::atomic<size_t> proximo{0};
    std::mutex errosLock;
    std::exception_ptr erro;
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(Threads, n); ++t)
        threads.emplace_back([&] {
            for (size_t i = proximo++; i < n; i = proximo++) {
                try {
                    faca(i);
                } catch (...) {
                    std::lock_guard lock(errosLock);
                    if (!erro)
                        erro = std::current_exception();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    if (erro)
        std::rethrow_exception(erro);
}

// Databases of the private server for the scale run: Banco1..BancoN and their log databases, copies
// of one pair made from the schema scripts (making each from the scripts would take minutes).
struct ParPrivado {
    std::string op; // connection strings
    std::string log;
    std::shared_ptr<TKovraBanco> banco;
};

std::vector<ParPrivado> criarParesPrivados(const bench::ServidorPrivado& servidor, const fs::path& pasta, int bancos,
                                           TKovraBancoList& lista)
{
    const auto t0 = Clock::now();
    servidor.criar(pasta / "modelo.fdb", "operational.sql");
    servidor.criar(pasta / "modelo-log.fdb", "log.sql");
    const auto& login = test::FirebirdTestServer::get();
    std::vector<ParPrivado> pares;
    for (int i = 0; i < bancos; ++i) {
        const std::string nome = "Banco" + std::to_string(i + 1);
        fs::copy_file(pasta / "modelo.fdb", pasta / (nome + ".fdb"));
        fs::copy_file(pasta / "modelo-log.fdb", pasta / (nome + "-log.fdb"));
        ParPrivado par{servidor.url(pasta / (nome + ".fdb")), servidor.url(pasta / (nome + "-log.fdb")),
                       std::make_shared<TKovraBanco>()};
        for (IBanco* b : {static_cast<IBanco*>(par.banco.get()), static_cast<IBanco*>(par.banco->getLog().get())}) {
            b->setHostName("127.0.0.1");
            b->setPort(servidor.porta());
            b->setUserName(login.user);
            b->setPassword(login.password);
            b->setRole("");
            b->setCharset("UTF8");
        }
        par.banco->setDataBase((pasta / (nome + ".fdb")).string());
        par.banco->getLog()->setDataBase((pasta / (nome + "-log.fdb")).string());
        par.banco->setDescricao(nome);
        par.banco->setUsaLog(true);
        lista.push_back(par.banco);
        pares.push_back(std::move(par));
    }
    std::printf("made %d database pairs in %.1f s\n", bancos, ms(Clock::now() - t0) / 1000);
    return pares;
}

// Waits until every source's headers [de, ate] are in its log database; each database's time
// since `desde` (ms), or throws after `limite`. `logs` are reopened when the server restarted.
std::vector<double> chegadasEmTodos(std::vector<std::unique_ptr<bench::RawConnection>>& logs, int de, int ate,
                                    Clock::time_point desde, Clock::duration limite)
{
    std::vector<double> chegadas(logs.size(), -1);
    size_t faltam = logs.size();
    while (faltam > 0) {
        if (Clock::now() - desde > limite)
            throw std::runtime_error(std::to_string(faltam) + " databases did not receive their rows in time");
        for (size_t i = 0; i < logs.size(); ++i)
            if (chegadas[i] < 0 && logs[i]->headersBetween(de, ate) == ate - de + 1) {
                chegadas[i] = ms(Clock::now() - desde);
                --faltam;
            }
    }
    return chegadas;
}

// The private server's resident memory, in MB.
double memoriaServidor(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind("VmRSS:", 0) == 0)
            return std::atol(linha.c_str() + 6) / 1024.0;
    return -1;
}

// Counts, for entries Banco1..BancoN (by index), the runs that ended ("[BancoK] Processado com
// sucesso") among the lines the service logged since the last look.
void contarProcessados(Servico& servico, std::vector<int>& contagem)
{
    const std::string fim = "] Processado com sucesso";
    for (const std::string& linha : servico.novasLinhas()) {
        const auto f = linha.find(fim);
        if (f == std::string::npos || f + fim.size() != linha.size())
            continue;
        const auto i = linha.rfind("[Banco", f);
        if (i == std::string::npos)
            continue;
        const long k = std::atol(linha.c_str() + i + 6);
        if (k >= 1 && static_cast<size_t>(k) <= contagem.size())
            ++contagem[static_cast<size_t>(k - 1)];
    }
}

void escala(int bancos, int queda)
{
    constexpr int CabecalhosIniciais = 20;
    constexpr double JanelaOcioso = 60;
    constexpr int Commits = 20;
    // Pages of each database's cache on the private server: 2 MB a database at 8 KB a page, so
    // that a thousand databases fit in a machine's memory beside everything else.
    constexpr int PaginasCache = 256;
    const auto inicioBench = Clock::now();
    std::printf("== one service with %d databases on a private server (%d cache pages a database), each source "
                "holding %d headers x 2 field rows at start\n",
                bancos, PaginasCache, CabecalhosIniciais);
    test::TempFolder pasta;
    bench::ServidorPrivado servidor(pasta.path(), PaginasCache);
    servidor.iniciar();
    TKovraBancoList lista;
    auto pares = criarParesPrivados(servidor, pasta.path(), bancos, lista);
    const auto& login = test::FirebirdTestServer::get();
    std::vector<std::unique_ptr<bench::RawConnection>> ops(pares.size());
    std::vector<std::unique_ptr<bench::RawConnection>> logs(pares.size());
    // Opens the bench's own two connections to source i and commits `sql` there.
    auto abrir = [&](size_t i, const std::string& sql) {
        ops[i] = std::make_unique<bench::RawConnection>(pares[i].op, login.user, login.password);
        logs[i] = std::make_unique<bench::RawConnection>(pares[i].log, login.user, login.password);
        ops[i]->execute(sql);
    };
    paraCada(pares.size(), [&](size_t i) { abrir(i, cabecalhos(1, CabecalhosIniciais, "2")); });
    const std::vector<pid_t> fb{servidor.pid()};
    std::printf("private server: pid %d on 127.0.0.1:%u, %.0f MB resident with the bench's own attachments\n",
                int(servidor.pid()), unsigned(servidor.porta()), memoriaServidor(servidor.pid()));
    baseServidor(fb, 10);

    // 1. Start until every entry's first run has ended ("[BancoK] Processado com sucesso").
    auto t0 = Clock::now();
    Servico servico(pasta.path() / "servico", lista, KOVRA_SERVICE_PROGRAM);
    std::vector<double> primeiro(bancos, -1);
    std::vector<int> execucoes(bancos, 0);
    int faltam = bancos;
    while (faltam > 0) {
        if (Clock::now() - t0 > 5min)
            throw std::runtime_error(std::to_string(faltam) + " first transfers did not end within 5 minutes");
        std::this_thread::sleep_for(20ms);
        contarProcessados(servico, execucoes);
        const double agora = ms(Clock::now() - t0);
        for (int i = 0; i < bancos; ++i)
            if (primeiro[i] < 0 && execucoes[i] > 0) {
                primeiro[i] = agora;
                --faltam;
            }
    }
    for (int i = 0; i < bancos; ++i)
        if (logs[i]->headersBetween(1, CabecalhosIniciais) != CabecalhosIniciais)
            throw std::runtime_error("Banco" + std::to_string(i + 1) + ": its first run ended without its rows");
    const double todosPrimeiros = *std::max_element(primeiro.begin(), primeiro.end());
    std::printf("first transfers: the first ended %.2f s after the start, the median %.2f s, the last %.2f s\n",
                *std::min_element(primeiro.begin(), primeiro.end()) / 1000, mediana(primeiro) / 1000,
                todosPrimeiros / 1000);
    const long hwmInicio = servico.statusKb("VmHWM");

    // 2. Idle.
    std::this_thread::sleep_for(2s); // settles: the listeners' first answers are taken in
    std::printf("idle over %.0f s:\n", JanelaOcioso);
    const Consumo ocioso = consumoOcioso(servico, fb, JanelaOcioso);
    std::printf("idle service: VmHWM %ld kB, VmRSS %ld kB, %ld threads; private server: %.0f MB resident\n",
                servico.statusKb("VmHWM"), servico.statusKb("VmRSS"), servico.statusKb("Threads"),
                memoriaServidor(servidor.pid()));

    // 3. One database while the others idle. Ready once a probe commit arrives: armed.
    int proximo = 1000;
    for (auto inicio = Clock::now();; ++proximo) {
        ops[0]->execute(cabecalhos(proximo, proximo, "1"));
        if (chegada(*logs[0], proximo, proximo, Clock::now(), 2s) >= 0)
            break;
        if (Clock::now() - inicio > 60s)
            throw std::runtime_error("Banco1 moved nothing within 60 s");
    }
    ++proximo;
    std::vector<double> tempos;
    for (int i = 0; i < Commits; ++i, proximo += 10) {
        std::this_thread::sleep_for(300ms); // the run ends and the service idles
        ops[0]->execute(cabecalhos(proximo, proximo + 9, "1 + MOD(:I, 2)"));
        const double t = chegada(*logs[0], proximo, proximo + 9, Clock::now(), 30s);
        if (t < 0)
            throw std::runtime_error("Banco1: commit " + std::to_string(i + 1) + " did not arrive within 30 s");
        tempos.push_back(t);
    }
    const double umMediana = mediana(tempos);
    const double umPior = *std::max_element(tempos.begin(), tempos.end());
    std::printf("one database, %d commits of 10 headers while %d idle: median %.1f ms, best %.1f ms, worst %.1f ms\n",
                Commits, bancos - 1, umMediana, *std::min_element(tempos.begin(), tempos.end()), umPior);
    std::printf("service: VmHWM %ld kB\n", servico.statusKb("VmHWM"));

    // 4. A commit in every source at once: from the first commit until the last arrival.
    std::this_thread::sleep_for(1s);
    int id = 100000;
    const auto inicioTodos = Clock::now();
    paraCada(ops.size(), [&](size_t i) { ops[i]->execute(cabecalhos(id, id + 4, "2")); });
    const double commits = ms(Clock::now() - inicioTodos);
    const auto chegadas = chegadasEmTodos(logs, id, id + 4, inicioTodos, 2min);
    const double todos = *std::max_element(chegadas.begin(), chegadas.end());
    std::printf("a commit of 5 headers in each of the %d sources (the commits took %.0f ms): arrived in all "
                "after %.0f ms (median %.0f ms)\n",
                bancos, commits, todos, mediana(chegadas));
    std::printf("service: VmHWM %ld kB\n", servico.statusKb("VmHWM"));

    // 5. An outage with rows waiting in every source: the service paused (SIGTSTP) while they are
    // committed, the server stopped for `queda` seconds and started again, the service continued
    // (SIGCONT) as soon as the server accepts. From that moment: when each database's rows had
    // arrived (its first run that ended after the restart).
    double primeiraLinha = -1;
    double todasLinhas = -1;
    if (queda > 0) {
        std::this_thread::sleep_for(1s);
        servico.sinal(SIGTSTP);
        std::this_thread::sleep_for(1s); // the workers hold still
        contarProcessados(servico, execucoes);
        const std::vector<int> antes = execucoes;
        id += 10;
        paraCada(ops.size(), [&](size_t i) { ops[i]->execute(cabecalhos(id, id + 4, "2")); });
        std::this_thread::sleep_for(500ms);
        if (logs[0]->headersBetween(id, id + 4) != 0)
            std::printf("(the pause did not hold: Banco1's rows moved before the outage)\n");
        ops.clear();
        logs.clear();
        const bool morto = servidor.parar();
        std::this_thread::sleep_for(std::chrono::seconds(queda));
        servidor.iniciar();
        const auto aceitou = Clock::now();
        servico.sinal(SIGCONT);
        std::vector<double> depois(bancos, -1);
        faltam = bancos;
        while (faltam > 0) {
            if (Clock::now() - aceitou > 10min)
                throw std::runtime_error(std::to_string(faltam) + " databases were not back within 10 minutes");
            std::this_thread::sleep_for(20ms);
            contarProcessados(servico, execucoes);
            const double agora = ms(Clock::now() - aceitou);
            for (int i = 0; i < bancos; ++i)
                if (depois[i] < 0 && execucoes[i] > antes[i]) {
                    depois[i] = agora;
                    --faltam;
                }
        }
        primeiraLinha = *std::min_element(depois.begin(), depois.end());
        todasLinhas = *std::max_element(depois.begin(), depois.end());
        std::printf("outage of %d s (stopped with %s), rows waiting in all %d sources: after the server accepted "
                    "again, the first database's rows arrived after %.0f ms, Banco1's after %.0f ms, half of them "
                    "after %.0f ms, all after %.0f ms\n",
                    queda, morto ? "SIGKILL" : "SIGTERM", bancos, primeiraLinha, depois[0], mediana(depois),
                    todasLinhas);
        // Their rows, checked (not timed).
        paraCada(pares.size(), [&](size_t i) {
            bench::RawConnection log(pares[i].log, login.user, login.password);
            if (log.headersBetween(id, id + 4) != 5)
                throw std::runtime_error("Banco" + std::to_string(i + 1) + ": its rows are not all there");
        });
    }
    const long hwm = servico.statusKb("VmHWM");
    const long threads = servico.statusKb("Threads");
    std::printf("service: VmHWM %ld kB (%.1f MB; %.1f MB when the first transfers had ended), %ld threads\n", hwm,
                hwm / 1024.0, hwmInicio / 1024.0, threads);

    // 6. The stop.
    const double parada = servico.parar();

    std::printf("== %d databases against the goals (set for 500)\n", bancos);
    meta("all first transfers ended after the start", todosPrimeiros / 1000, "s", 60);
    meta("idle service's processor time", ocioso.servico, "%core", 2);
    meta("idle server's processor time", ocioso.servidor, "%core", 10);
    meta("peak memory (VmHWM)", hwm / 1024.0, "MB", 400);
    std::printf("     (threads: %ld)\n", threads);
    meta("one database's commit-to-arrival median", umMediana, "ms", 50);
    std::printf("     (worst: %.1f ms)\n", umPior);
    meta("a commit in each source: arrived everywhere", todos / 1000, "s", 30);
    meta("stop (SIGTERM to exit)", parada / 1000, "s", 5);
    if (queda > 0) {
        meta("after an outage: first rows after the server accepted", primeiraLinha / 1000, "s", 5);
        std::printf("     (every source's rows: %.1f s)\n", todasLinhas / 1000);
    }
    std::printf("the whole run took %.0f s\n", ms(Clock::now() - inicioBench) / 1000);
}

// What preparing one statement costs the server and the wall clock: each text prepared 20 times
// on a connection to the first pair's log or source, freed each time.
void preparos(const bench::ServidorPrivado& servidor, const ParPrivado& par)
{
    constexpr int Vezes = 20;
    auto lista = [](size_t n) {
        std::string texto;
        for (size_t i = 0; i < n; ++i)
            texto += i ? ", ?" : "?";
        return texto;
    };
    struct Texto {
        std::string nome;
        bool noLog;
        std::string sql;
    };
    std::vector<Texto> textos;
    for (size_t linhas : {1, 2, 4, 8, 16})
        textos.push_back({"insert block of " + std::to_string(linhas) + " rows", true,
                          TCopiaLote::blocoDeInsercao({linhas, linhas})});
    for (size_t n : {16, 1000}) {
        textos.push_back({"delete by a list of " + std::to_string(n), false,
                          "DELETE FROM KOVRA_LOG WHERE ID IN (" + lista(n) + ")"});
        textos.push_back({"select by a list of " + std::to_string(n), true,
                          "SELECT ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE "
                          "FROM KOVRA_LOG WHERE ID IN (" +
                              lista(n) + ")"});
    }
    textos.push_back({"delete by range", false, "DELETE FROM KOVRA_LOG WHERE ID >= ? AND ID <= ?"});
    textos.push_back({"highest ID", false, "SELECT MAX(KOVRA_LOG.ID) CURRENT_ID FROM KOVRA_LOG"});
    std::printf("preparing one statement (mean of %d):\n", Vezes);
    for (const Texto& texto : textos) {
        TKovraDataBase database;
        TKovraTransaction transacao;
        TConexoes::configurar(database, texto.noLog ? *par.banco->getLog() : *par.banco);
        transacao.SetDefaultDatabase(&database);
        database.Open();
        transacao.StartTransaction();
        const double s0 = servidorCpu({servidor.pid()});
        const auto t0 = Clock::now();
        for (int i = 0; i < Vezes; ++i) {
            platform::TFIBTypedStatement(transacao, texto.sql).Inputs();
            database.FreeCachedStatements();
        }
        std::printf("  %-28s %6zu characters: %6.2f ms wall, server %6.2f ms of processor\n", texto.nome.c_str(),
                    texto.sql.size(), ms(Clock::now() - t0) / Vezes,
                    1000 * (servidorCpu({servidor.pid()}) - s0) / Vezes);
        transacao.Commit();
    }
}

// What one small run costs, prepared afresh ("cold": every run on new connections, as a database
// whose statements were freed) and with its statements kept from the previous run ("warm").
void custo(int bancos, int rodadas)
{
    constexpr int PaginasCache = 256;
    std::printf("== what one run of 5 headers x 2 field rows costs, %d databases on a private server, the runs one "
                "after the other\n",
                bancos);
    test::TempFolder pasta;
    bench::ServidorPrivado servidor(pasta.path(), PaginasCache);
    servidor.iniciar();
    TKovraBancoList lista;
    auto pares = criarParesPrivados(servidor, pasta.path(), bancos, lista);
    const auto& login = test::FirebirdTestServer::get();
    std::vector<std::unique_ptr<bench::RawConnection>> ops(pares.size());
    paraCada(pares.size(), [&](size_t i) {
        ops[i] = std::make_unique<bench::RawConnection>(pares[i].op, login.user, login.password);
    });
    auto configuracao = std::make_shared<TKovraLogTransferConfig>();
    configuracao->setCiclo(1000);
    std::vector<std::unique_ptr<TProcessaLogTransfer>> workers;
    std::map<std::string, double> fases;
    for (auto& par : pares) {
        workers.push_back(
            std::make_unique<TProcessaLogTransfer>(configuracao, par.banco, std::make_shared<TLogNull>()));
        workers.back()->setCronometro([&fases](const char* fase, Clock::duration d) { fases[fase] += ms(d); });
    }
    paraCada(workers.size(), [&](size_t i) { workers[i]->conectar(); });
    preparos(servidor, pares.front());
    const pid_t eu = getpid();
    int id = 1;
    for (int rodada = 0; rodada < 2 * rodadas; ++rodada) {
        const bool frio = rodada % 2 == 0;
        paraCada(ops.size(), [&](size_t i) { ops[i]->execute(cabecalhos(id, id + 4, "2")); });
        id += 5;
        if (frio) {
            const double s0 = servidorCpu({servidor.pid()});
            const auto t0 = Clock::now();
            for (auto& worker : workers)
                worker->conectar();
            std::printf("connecting a worker (both connections, the checks): %.2f ms wall, server %.2f ms of "
                        "processor\n",
                        ms(Clock::now() - t0) / double(workers.size()),
                        1000 * (servidorCpu({servidor.pid()}) - s0) / double(workers.size()));
        }
        fases.clear();
        double parede = 0, doServidor = 0, desteProcesso = 0;
        for (auto& worker : workers) {
            const double s0 = servidorCpu({servidor.pid()});
            const double p0 = cpuSegundos(eu);
            const auto t0 = Clock::now();
            worker->processar();
            parede += ms(Clock::now() - t0);
            doServidor += servidorCpu({servidor.pid()}) - s0;
            desteProcesso += cpuSegundos(eu) - p0;
        }
        const double n = double(workers.size());
        std::printf("%s: per run %.2f ms wall, server %.2f ms of processor, this process %.2f ms\n  phases (ms a run):",
                    frio ? "cold (statements prepared in the run)" : "warm (statements kept)", parede / n,
                    1000 * doServidor / n, 1000 * desteProcesso / n);
        for (const auto& [fase, total] : fases)
            std::printf(" %s %.2f;", fase.c_str(), total / n);
        std::printf("\n");
    }
}

// Waits until every entry's first run has ended (each source holds rows), and a little longer, so
// that the service idles.
void aguardarPrimeiros(Servico& servico, size_t bancos)
{
    const auto t0 = Clock::now();
    std::vector<int> execucoes(bancos, 0);
    while (std::count(execucoes.begin(), execucoes.end(), 0) > 0) {
        if (Clock::now() - t0 > 5min)
            throw std::runtime_error("the first transfers did not end within 5 minutes");
        std::this_thread::sleep_for(20ms);
        contarProcessados(servico, execucoes);
    }
    std::printf("first transfers ended after %.1f s\n", ms(Clock::now() - t0) / 1000);
    std::this_thread::sleep_for(2s);
}

void parada(int bancos, int vezes)
{
    constexpr int PaginasCache = 256; // as in escala
    std::printf("== the stop of one idle service with %d databases on a private server, %d runs\n", bancos, vezes);
    test::TempFolder pasta;
    bench::ServidorPrivado servidor(pasta.path(), PaginasCache);
    servidor.iniciar();
    TKovraBancoList lista;
    auto pares = criarParesPrivados(servidor, pasta.path(), bancos, lista);
    const auto& login = test::FirebirdTestServer::get();
    std::vector<std::unique_ptr<bench::RawConnection>> ops(pares.size());
    std::vector<std::unique_ptr<bench::RawConnection>> logs(pares.size());
    paraCada(pares.size(), [&](size_t i) {
        ops[i] = std::make_unique<bench::RawConnection>(pares[i].op, login.user, login.password);
        logs[i] = std::make_unique<bench::RawConnection>(pares[i].log, login.user, login.password);
    });
    std::vector<double> paradas;
    size_t maisAbandonados = 0;
    for (int vez = 0; vez < vezes; ++vez) {
        // Rows in every source, so that each first run ends with a line of its own.
        paraCada(ops.size(), [&](size_t i) { ops[i]->execute(cabecalhos(vez * 10 + 1, vez * 10 + 5, "2")); });
        Servico servico(pasta.path() / ("servico" + std::to_string(vez)), lista, KOVRA_SERVICE_PROGRAM);
        aguardarPrimeiros(servico, pares.size());
        const std::string estatisticas = "/proc/" + std::to_string(servidor.pid()) + "/stat";
        const double antes = bench::processorSeconds(estatisticas);
        const auto sinal = Clock::now();
        paradas.push_back(servico.parar());
        maisAbandonados = std::max(maisAbandonados, servico.abandonados());
        // The server goes on ending the connections that the exit closed: it is done once it uses
        // less than 5 % of a core over half a second.
        double usado = bench::processorSeconds(estatisticas);
        auto quieto = Clock::now();
        for (double agora; Clock::now() - sinal < 2min; usado = agora, quieto = Clock::now()) {
            std::this_thread::sleep_for(500ms);
            agora = bench::processorSeconds(estatisticas);
            if (agora - usado < 0.025)
                break;
        }
        std::printf("private server: %.2f s of processor from the SIGTERM until it was quiet again, %.1f s after it\n",
                    usado - antes, ms(quieto - sinal) / 1000);
    }
    std::printf("stop of %d idle databases over %d runs: median %.0f ms, worst %.0f ms; at most %zu workers left "
                "behind\n",
                bancos, vezes, mediana(paradas), *std::max_element(paradas.begin(), paradas.end()), maisAbandonados);
}

} // namespace

int main(int argc, char** argv)
{
    // Figures appear as they are taken, also when written to a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        if (argc > 1 && std::string(argv[1]) == "idle") {
            ocioso(argc > 2 ? std::atoi(argv[2]) : 1, std::vector<std::string>(argv + std::min(argc, 3), argv + argc));
            return 0;
        }
        if (argc > 1 && std::string(argv[1]) == "custo") {
            custo(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 2);
            return 0;
        }
        if (argc > 1 && std::string(argv[1]) == "parada") {
            parada(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 3);
            return 0;
        }
        if (argc > 1 && std::string(argv[1]) == "escala") {
            escala(argc > 2 ? std::atoi(argv[2]) : 100, argc > 3 ? std::atoi(argv[3]) : 0);
            return 0;
        }
        const int cabecalhos = argc > 1 ? std::atoi(argv[1]) : 20000;
        latencia();
        decomposicao();
        memoria(cabecalhos);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "service_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
