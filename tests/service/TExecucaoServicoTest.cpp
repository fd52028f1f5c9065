#include "service/TExecucaoServico.h"

#include "NotifyListener.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/useTestDefaultPassword.h"
#include "support/TempFolder.h"
#include "support/waitUntil.h"
#include "transfer/MemoryLog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono_literals;
using namespace kovra;
namespace fs = std::filesystem;

using kovra::test::MemoryLog;
using kovra::test::waitUntil;

namespace {

class QuietService final : public platform::TService {
public:
    platform::TServiceController GetServiceController() override { return nullptr; }
};

class NoSincronizar final : public ISincronizar {
public:
    void sincronizar() override {}
    bool finalizado() override { return false; }
};

// A worker that is idle until asked to end. Asked to end, it holds on while `segura` is set (a
// server that does not answer the detach), then tells of one last change of state, as a real
// worker does when it finally lets go of its connections, and ends.
class HeldWorker final : public TProcesso {
public:
    HeldWorker(std::string nome, std::atomic<int>& destruidos) : TProcesso(std::move(nome)), FDestruidos(destruidos) {}
    ~HeldWorker() override
    {
        TerminateAndWait();
        ++FDestruidos;
    }
    void pausar(bool) override {}

    std::atomic<bool> segura{false};
    std::atomic<bool> soltar{false};
    std::atomic<bool> avisouDepois{false}; // its last change has been told

protected:
    void Execute() override
    {
        mudar(TEstadoProcesso::Ocioso);
        while (!Terminated())
            std::this_thread::sleep_for(5ms);
        while (segura && !soltar)
            std::this_thread::sleep_for(5ms);
        mudar(TEstadoProcesso::Conectando);
        avisouDepois = true;
    }

private:
    std::atomic<int>& FDestruidos;

    void mudar(TEstadoProcesso estado)
    {
        atualizar([estado](TSituacaoProcesso& s) {
            s.estado = estado;
            return true;
        });
    }
};

// The workers made for the entries of a configuration of its own, each listed by description
// while it exists. Those named in `retidos` hold on past the stop.
class RunFixture {
public:
    explicit RunFixture(std::set<std::string> retidos) : FRetidos(std::move(retidos))
    {
        test::useTestDefaultPassword();
        TKovraConfiguracaoDao::initialize(pasta.path() / "KovraLogTransferService");
        const std::string arquivo = TKovraConfiguracaoDao::getFileName();
        std::ofstream out(arquivo);
        out << "<configuracao><caminhoLog>" << pasta.path().string() << "/</caminhoLog><bancos>";
        for (const char* nome : {"A", "B"})
            out << "<banco><hostName>localhost</hostName><dataBase>/db/" << nome << ".fdb</dataBase><descricao>" << nome
                << "</descricao><usaLog>1</usaLog><log><hostName>localhost"
                << "</hostName><dataBase>/db/" << nome << "-log.fdb</dataBase></log></banco>";
        out << "</bancos></configuracao>\n";
        out.close();
        ::chmod(arquivo.c_str(), 0600);
    }

    TLogTransfer::TCriarProcesso criar()
    {
        return [this](std::shared_ptr<IKovraLogTransferConfig>, std::shared_ptr<IKovraBanco> banco,
                      std::shared_ptr<ILog>) -> std::unique_ptr<TProcesso> {
            auto worker = std::make_unique<HeldWorker>(banco->getDescricao(), destruidos);
            worker->segura = FRetidos.count(banco->getDescricao()) > 0;
            std::lock_guard lock(FLock);
            workers.push_back(worker.get());
            return worker;
        };
    }

    HeldWorker* worker(size_t i)
    {
        std::lock_guard lock(FLock);
        return i < workers.size() ? workers[i] : nullptr;
    }

    test::TempFolder pasta;
    std::shared_ptr<MemoryLog> log = std::make_shared<MemoryLog>();
    QuietService service;
    NoSincronizar sincronizar;
    std::atomic<int> destruidos{0};

private:
    const std::set<std::string> FRetidos;
    std::mutex FLock;
    std::vector<HeldWorker*> workers;
};

// As the program does once the stop has returned: the stop left a worker behind, so the process
// ends without its exit handlers, and that worker, which ends meanwhile, tells of a change of its
// state after the stop has returned. Exits 0 when all went as it should; a crash is what the test
// looks for.
[[noreturn]] void pararDeixandoUmParaTras()
{
    RunFixture run({"B"});
    auto execucao = std::make_unique<TExecucaoServico>(run.service, run.log, run.sincronizar, run.criar());
    execucao->iniciar();
    if (!waitUntil([&] { return run.worker(1) && run.worker(1)->Started(); }))
        std::_Exit(10);
    HeldWorker* b = run.worker(1);

    const size_t antes = TLogTransfer::abandonados();
    TExecucaoServico::encerrar(std::move(execucao));
    if (TLogTransfer::abandonados() != antes + 1) {
        std::fprintf(stderr, "workers left behind: %zu\n", TLogTransfer::abandonados() - antes);
        std::_Exit(11);
    }
    if (run.log->count("E O processo do banco B não terminou em 3 s; o serviço encerra sem aguardá-lo") != 1)
        std::_Exit(12);
    if (b->avisouDepois || run.destruidos != 1) // A ended and went; B changes only after the stop returned
        std::_Exit(13);

    b->soltar = true;
    if (!waitUntil([&] { return b->Finished(); }, 10s) || !b->avisouDepois)
        std::_Exit(14);
    std::fflush(nullptr);
    std::_Exit(0);
}

} // namespace

// A worker that a stop left behind (its server does not answer the detach) and that changes its
// state once the stop has returned reaches the status notifier it tells of its changes, alive:
// the process goes on to its end as usual instead of crashing.
TEST(TExecucaoServico, AWorkerLeftBehindThatChangesAfterTheStopFindsEverythingItCallsAlive)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(pararDeixandoUmParaTras(), ::testing::ExitedWithCode(0), "");
}

// While it runs, systemd's status line follows the workers' changes; a stop that every worker
// ends within destroys them all and writes no line of a worker left behind.
TEST(TExecucaoServico, TheStatusLineFollowsTheWorkersAndAStopThatAllEndDestroysThem)
{
    RunFixture run({});
    test::NotifyListener notify(run.pasta.path() / "notify");
    ::setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
    run.service.ReportStatus(platform::TCurrentStatus::csRunning);
    ASSERT_EQ(notify.next(), "READY=1\nSTATUS=csRunning");

    auto execucao = std::make_unique<TExecucaoServico>(run.service, run.log, run.sincronizar, run.criar());
    execucao->iniciar();
    const auto vistas = notify.until("STATUS=2 bancos: 2 ativos; 0 linhas copiadas; nenhum sucesso ainda");
    ::unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(vistas.empty()) << "the status line never showed both workers idle";

    const size_t antes = TLogTransfer::abandonados();
    TExecucaoServico::encerrar(std::move(execucao));
    EXPECT_EQ(run.destruidos, 2);
    EXPECT_EQ(TLogTransfer::abandonados(), antes);
    EXPECT_EQ(run.log->countStartingWith("E O processo do banco"), 0u);
}
