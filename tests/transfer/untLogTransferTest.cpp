#include "transfer/untLogTransfer.h"

#include "configuration/kovraConfiguracaoDao.h"

#include "support/waitUntil.h"

#include "MemoryLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace kovra;
namespace fs = std::filesystem;

using kovra::test::MemoryLog;
using kovra::test::waitUntil;

namespace {

class CountingSincronizar final : public ISincronizar {
public:
    void sincronizar() override { ++calls; }
    bool finalizado() override { return false; }
    std::atomic<int> calls{0};
};

// What the fake workers did, in order: "+A/10" created for entry A with ciclo 10, ">A" started,
// "-A" stopped and destroyed.
class Journal {
public:
    void add(const std::string& event)
    {
        std::lock_guard lock(FMutex);
        FEvents.push_back(event);
    }
    std::vector<std::string> events()
    {
        std::lock_guard lock(FMutex);
        return FEvents;
    }
    // Creations and stops only: the supervisor orders those; a worker's own start is reported
    // from its thread and may come a little later.
    std::vector<std::string> ordered()
    {
        std::vector<std::string> result;
        for (auto& e : events())
            if (e[0] != '>')
                result.push_back(e);
        return result;
    }
    int running()
    {
        int n = 0;
        for (const auto& e : events())
            n += e[0] == '>' ? 1 : e[0] == '-' ? -1 : 0;
        return n;
    }

private:
    std::mutex FMutex;
    std::vector<std::string> FEvents;
};

class FakeWorker final : public TProcesso {
public:
    FakeWorker(Journal& journal, std::string name) : TProcesso(name), FJournal(journal), FName(std::move(name)) {}
    ~FakeWorker() override
    {
        TerminateAndWait();
        if (Started())
            FJournal.add("-" + FName);
    }
    void pausar(bool aPausado) override { pausado = aPausado; }
    void mudar(TEstadoProcesso estado)
    {
        atualizar([&](TSituacaoProcesso& s) {
            s.estado = estado;
            return true;
        });
    }
    // Sets figures as a real worker's runs would.
    void registrar(const std::function<void(TSituacaoProcesso&)>& mudanca)
    {
        atualizar([&](TSituacaoProcesso& s) {
            mudanca(s);
            return true;
        });
    }
    // A lag measurement is asked for when mede is set; the worker's thread then takes it
    // (atrasoMedido, now) unless responde is clear (a server that is slow to answer).
    bool pedirAtraso() override
    {
        ++pedidos;
        if (!mede)
            return false;
        medir = true;
        return true;
    }

    std::atomic<bool> pausado{false};
    // Runs on the worker's thread once it has seen its termination request, before it ends.
    std::function<void(FakeWorker&)> aoTerminar;
    std::atomic<bool> mede{false};
    std::atomic<bool> responde{true};
    std::atomic<std::int64_t> atrasoMedido{0};
    std::atomic<int> pedidos{0};
    std::atomic<bool> medir{false};

protected:
    void Execute() override
    {
        FJournal.add(">" + FName);
        while (!Terminated()) {
            std::this_thread::sleep_for(5ms);
            if (medir.exchange(false) && responde)
                registrar([&](TSituacaoProcesso& s) {
                    s.atraso = atrasoMedido;
                    s.atrasoMedidoEm = std::chrono::steady_clock::now();
                });
        }
        if (aoTerminar)
            aoTerminar(*this);
    }

private:
    Journal& FJournal;
    std::string FName;
};

struct Entry {
    std::string descricao;
    bool usaLog;
};

class SupervisorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("kovra-sup-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        TKovraConfiguracaoDao::initialize(folder / "KovraLogTransferService");
        file = TKovraConfiguracaoDao::getFileName();
    }
    void TearDown() override
    {
        supervisor.reset();
        fs::remove_all(folder);
    }

    void writeConfig(const std::vector<Entry>& entries, int ciclo = 1000)
    {
        writeConfig(entries, std::to_string(ciclo));
    }
    void writeConfig(const std::vector<Entry>& entries, const std::string& ciclo)
    {
        std::ofstream out(file, std::ios::trunc);
        out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  <caminhoLog>" << folder.string()
            << "/</caminhoLog>\n  <bancos>\n";
        // Each entry has a source and a log database of its own, as a sound file has, also when
        // two share a description.
        int n = 0;
        for (const auto& e : entries) {
            const std::string base = "/db/" + std::to_string(++n) + "-" + e.descricao;
            out << "    <banco><hostName>localhost</hostName><dataBase>" << base
                << ".fdb</dataBase><port>3050</port><descricao>" << e.descricao << "</descricao><usaLog>"
                << (e.usaLog ? 1 : 0) << "</usaLog><log><hostName>localhost</hostName><dataBase>" << base
                << "-log.fdb</dataBase></log></banco>\n";
        }
        out << "  </bancos>\n  <logTransfer><intervalo>60</intervalo><ciclo>" << ciclo
            << "</ciclo></logTransfer>\n</configuracao>\n";
        out.close();
        // Closed to others, as the store writes it: an open file adds a line to every load.
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        touch();
    }

    // A file whose bancos section is given as it stands.
    void writeBancos(const std::string& bancos)
    {
        std::ofstream(file, std::ios::trunc) << "<configuracao><caminhoLog>" << folder.string()
                                             << "/</caminhoLog><bancos>" << bancos << "</bancos></configuracao>";
        fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
        touch();
    }

    // Every write gets a write time of its own, so the watcher sees each one as a change.
    void touch()
    {
        ++mtime;
        timespec times[2] = {{mtime, 0}, {mtime, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    }

    TLogTransfer::TCriarProcesso factory()
    {
        return [this](std::shared_ptr<IKovraLogTransferConfig> cfg, std::shared_ptr<IKovraBanco> banco,
                      std::shared_ptr<ILog> workerLog) -> std::unique_ptr<TProcesso> {
            EXPECT_EQ(workerLog, log);
            if (beforeCreate)
                beforeCreate(banco->getDescricao());
            std::string name = banco->getDescricao() + "/" + std::to_string(cfg->getCiclo());
            auto w = std::make_unique<FakeWorker>(journal, name);
            w->aoTerminar = aoTerminar;
            if (preparar)
                preparar(*w);
            {
                // Listed before the journal tells of it: a test that saw "+name" may look it up.
                std::lock_guard lock(workersLock);
                workers.push_back(w.get());
            }
            journal.add("+" + name);
            return w;
        };
    }

    void startSupervisor()
    {
        supervisor = std::make_unique<TLogTransfer>(log, sincronizar, factory());
        supervisor->Start();
    }

    fs::path folder;
    fs::path file;
    time_t mtime = 1'700'000'000;
    std::shared_ptr<MemoryLog> log = std::make_shared<MemoryLog>();
    CountingSincronizar sincronizar;
    Journal journal;
    std::function<void(const std::string&)> beforeCreate;
    std::function<void(FakeWorker&)> aoTerminar;
    std::function<void(FakeWorker&)> preparar; // on every fake as it is made
    std::mutex workersLock;
    std::vector<FakeWorker*> workers; // every fake made; valid only while it runs
    std::unique_ptr<TLogTransfer> supervisor;

    FakeWorker& worker(size_t i)
    {
        std::lock_guard lock(workersLock);
        return *workers.at(i);
    }
};

using Events = std::vector<std::string>;

// A watcher that is never started: carregarConfiguracao only needs a sender.
std::unique_ptr<TFileChangNotify> watcherFor(const fs::path& file)
{
    return std::make_unique<TFileChangNotify>(file.string(), [](TFileChangNotify&) {});
}

std::string readText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(SupervisorTest, RunsOneWorkerPerEnabledEntryInFileOrderAndStopsThemInTheSameOrder)
{
    writeConfig({{"A", true}, {"B", false}, {"C", true}}, 10);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return sincronizar.calls >= 2; }));

    supervisor->Terminate();
    supervisor->WaitFor();
    EXPECT_EQ(journal.ordered(), (Events{"+A/10", "+C/10", "-A/10", "-C/10"}));
    EXPECT_EQ(log->lines(), (Events{"I Carregando configuração"}));
    EXPECT_EQ(supervisor->FatalException(), nullptr);
}

TEST_F(SupervisorTest, AWorkerThatCannotBeCreatedIsLoggedAndTheOtherEntriesAreServed)
{
    writeConfig({{"Matriz", true}, {"Filial", true}});
    beforeCreate = [](const std::string& name) {
        if (name == "Matriz")
            throw std::runtime_error("Unable to complete network request to host \"nowhere\"");
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));
    EXPECT_EQ(log->count("E Falha ao ativar processo no banco Matriz: Unable to complete network request to host "
                         "\"nowhere\""),
              1u);
    EXPECT_EQ(supervisor->quantidadeProcessos(), 1u);
}

TEST_F(SupervisorTest, AChangedFileRestartsEveryWorkerWithTheNewSettings)
{
    writeConfig({{"A", true}}, 10);
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));

    writeConfig({{"A", true}, {"B", true}}, 20);
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    EXPECT_EQ(journal.ordered(), (Events{"+A/10", "-A/10", "+A/20", "+B/20"}));

    // Touching the file without changing it restarts the workers all the same.
    touch();
    ASSERT_TRUE(waitUntil([&] { return journal.events().size() == 13; }));
    EXPECT_EQ(journal.running(), 2);
    EXPECT_EQ(log->count("I Carregando configuração"), 3u);
}

// A broken hand edit is reported with the file and the parser's reason, the workers go on with
// the previous settings, and the mended file loads as usual.
TEST_F(SupervisorTest, AFileThatCannotBeReadAtAReloadIsReportedAndLeavesTheWorkersAsTheyWere)
{
    writeConfig({{"A", true}});
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));

    const std::string prefixo = "E Falha ao carregar configuração: " + file.string();
    auto falhas = [&] {
        Events found;
        for (const auto& line : log->lines())
            if (line.rfind("E ", 0) == 0)
                found.push_back(line);
        return found;
    };

    struct Case {
        const char* what;
        std::string content;
        std::string reason; // what follows the file's name in the error line
    };
    const Case cases[] = {
        {"a file cut in half", "<configuracao><bancos>", ":1: Premature end of data in tag bancos line 1"},
        {"an empty file", "", ":1: Document is empty"},
        {"a value that does not read",
         "<configuracao><backupTool><horarios><horario><hora>25:00</hora></horario></horarios></backupTool>"
         "</configuracao>",
         ": ''25:00:00'' is not a valid time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        size_t loads = log->count("I Carregando configuração");
        std::ofstream(file, std::ios::trunc) << c.content;
        touch();
        ASSERT_TRUE(waitUntil([&] { return falhas().size() == 1; }));
        EXPECT_EQ(falhas().front().substr(0, prefixo.size()), prefixo);
        EXPECT_EQ(falhas().front().substr(prefixo.size()), c.reason);
        EXPECT_EQ(log->count("I Carregando configuração"), loads + 1);
        EXPECT_EQ(journal.ordered(), (Events{"+A/1000"}));
        EXPECT_EQ(journal.running(), 1);
        log->clear();
    }

    // The file gone when the load reads it (a watcher never calls for a missing file, but an
    // editor may remove it in between): reported the same way, and the workers stay.
    fs::remove(file);
    EXPECT_THROW(supervisor->carregarConfiguracao(*watcherFor(file)), std::runtime_error);
    EXPECT_EQ(falhas(), (Events{prefixo.substr(0, prefixo.size() - file.string().size()) +
                                "Arquivo de configuração não encontrado: " + file.string()}));
    EXPECT_EQ(journal.running(), 1);

    writeConfig({{"B", true}});
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1 && journal.ordered().back() == "+B/1000"; }));
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000", "-A/1000", "+B/1000"}));
    EXPECT_EQ(falhas().size(), 1u);
}

// A ciclo that would make every batch empty is named at every load and replaced by the default.
TEST_F(SupervisorTest, ACicloThatIsNotAPositiveIntegerIsReportedAtEveryLoadAndTheDefaultIsUsed)
{
    writeConfig({{"A", true}}, "1e3");
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));
    const std::string linha = "E Ciclo inválido na configuração: \"1e3\" não é um inteiro positivo; usando 1000";
    EXPECT_EQ(log->lines(), (Events{
                                "I Carregando configuração",
                                linha,
                            }));
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000"}));

    touch();
    ASSERT_TRUE(waitUntil([&] { return log->count(linha) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return journal.ordered() == Events{"+A/1000", "-A/1000", "+A/1000"}; }));

    writeConfig({{"A", true}}, "0");
    ASSERT_TRUE(waitUntil([&] { return journal.ordered().size() == 5 && journal.running() == 1; }));
    EXPECT_EQ(log->count("E Ciclo inválido na configuração: \"0\" não é um inteiro positivo; usando 1000"), 1u);
    EXPECT_EQ(journal.ordered().back(), "+A/1000");
    EXPECT_EQ(log->lines().size(), 6u);

    writeConfig({{"A", true}}, "25");
    ASSERT_TRUE(waitUntil([&] { return journal.ordered().back() == "+A/25" && journal.running() == 1; }));
    EXPECT_EQ(log->lines().back(), "I Carregando configuração");
    // The service only reads the file: the bad value is still there for the administrator to mend.
    writeConfig({{"A", true}}, "abc");
    ASSERT_TRUE(waitUntil([&] { return log->count("I Carregando configuração") == 5 && journal.running() == 1; }));
    EXPECT_NE(readText(file).find("<ciclo>abc</ciclo>"), std::string::npos);
}

TEST_F(SupervisorTest, TheFinalStopLeavesNoWorkerOfAReloadThatOverlapsIt)
{
    writeConfig({{"A", true}});
    supervisor = std::make_unique<TLogTransfer>(log, sincronizar, factory());
    // A reload that arrives after the workers were stopped and before the watcher is: what the
    // watcher would run on a change at that moment.
    std::atomic<bool> recarregou{false};
    supervisor->setAntesDePararObservador([&] {
        writeConfig({{"A", true}, {"B", true}});
        TFileChangNotify sender(file.string(), {});
        supervisor->carregarConfiguracao(sender);
        recarregou = true;
    });
    supervisor->Start();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));

    supervisor->Terminate();
    supervisor->WaitFor();
    EXPECT_EQ(supervisor->FatalException(), nullptr) << supervisor->FatalMessage();
    EXPECT_TRUE(recarregou);
    EXPECT_EQ(journal.running(), 0);
    EXPECT_EQ(supervisor->quantidadeProcessos(), 0u);
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000", "-A/1000"}));
}

TEST_F(SupervisorTest, AStopAsksEveryWorkerBeforeWaitingForTheFirst)
{
    writeConfig({{"A", true}, {"B", true}, {"C", true}});
    // Each worker, once asked to stop, holds on until the last one has been asked too (a worker
    // finishing a batch, say); a stop that waits for one worker before asking the next makes
    // "-A" come before "~C".
    aoTerminar = [this](FakeWorker& w) {
        journal.add("~" + w.situacao().descricao);
        waitUntil(
            [&] {
                auto e = journal.events();
                return std::find(e.begin(), e.end(), "~C/1000") != e.end();
            },
            10s);
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 3; }));
    supervisor->Terminate();
    supervisor->WaitFor();
    auto e = journal.events();
    auto at = [&](const std::string& x) { return std::find(e.begin(), e.end(), x) - e.begin(); };
    EXPECT_LT(at("~C/1000"), at("-A/1000")) << ::testing::PrintToString(e);
    EXPECT_EQ(journal.ordered().back(), "-C/1000");
}

// A worker that does not end by the stop's deadline (its server does not answer the detach) is
// left running and counted, so that the service ends without it; the others end as usual.
TEST_F(SupervisorTest, AWorkerStillRunningAtTheStopsDeadlineIsLeftBehindAndCounted)
{
    writeConfig({{"A", true}, {"B", true}, {"C", true}});
    std::atomic<bool> soltar{false};
    aoTerminar = [&soltar](FakeWorker& w) {
        if (w.situacao().descricao == "B/1000")
            waitUntil([&] { return soltar.load(); }, 60s);
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 3; }));
    const size_t antes = TLogTransfer::abandonados();

    supervisor->Terminate();
    supervisor->WaitFor();
    EXPECT_EQ(TLogTransfer::abandonados(), antes + 1);
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000", "+B/1000", "+C/1000", "-A/1000", "-C/1000"}));
    EXPECT_EQ(journal.running(), 1);
    EXPECT_EQ(log->lines().back(),
              "E O processo do banco B/1000 não terminou em 3 s; o serviço encerra sem aguardá-lo");

    // The one left behind belongs to nobody now: the test ends it itself.
    soltar = true;
    FakeWorker* b = workers[1];
    b->WaitFor();
    delete b;
    EXPECT_EQ(journal.running(), 0);
}

TEST_F(SupervisorTest, ReportsEveryWorkersRecordAndTellsOfEachChangeEvenDuringAStop)
{
    writeConfig({{"A", true}, {"B", false}, {"C", true}});
    supervisor = std::make_unique<TLogTransfer>(log, sincronizar, factory());
    std::mutex m;
    std::vector<std::string> vistos;
    // The observer reads the whole table, as a status display would; it runs on the workers'
    // threads, also while the supervisor stops them.
    supervisor->setAoMudar([&](const TSituacaoProcesso& s) {
        auto todas = supervisor->situacoes();
        std::lock_guard lock(m);
        vistos.push_back(s.descricao + "=" + std::to_string(int(s.estado)) + "/" + std::to_string(todas.size()));
    });
    aoTerminar = [](FakeWorker& w) { w.mudar(TEstadoProcesso::Ocioso); };
    supervisor->Start();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));

    auto s = supervisor->situacoes();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].descricao, "A/1000");
    EXPECT_EQ(s[1].descricao, "C/1000");
    EXPECT_EQ(s[0].estado, TEstadoProcesso::Conectando);
    {
        std::lock_guard lock(workersLock);
        workers[1]->mudar(TEstadoProcesso::Transferindo);
    }
    EXPECT_EQ(supervisor->situacoes()[1].estado, TEstadoProcesso::Transferindo);

    supervisor->Terminate();
    supervisor->WaitFor();
    EXPECT_TRUE(supervisor->situacoes().empty());
    std::lock_guard lock(m);
    // The workers stop together, so their last changes come in either order; both are still
    // listed (as stopping) while they end.
    ASSERT_EQ(vistos.size(), 3u);
    std::sort(vistos.begin() + 1, vistos.end());
    EXPECT_EQ(vistos, (Events{"C/1000=2/2", "A/1000=1/2", "C/1000=1/2"}));
}

TEST_F(SupervisorTest, APauseReachesRunningWorkersAndThoseOfLaterLoads)
{
    writeConfig({{"A", true}});
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));
    supervisor->pausar(true);
    {
        std::lock_guard lock(workersLock);
        EXPECT_TRUE(workers[0]->pausado);
    }
    writeConfig({{"B", true}});
    ASSERT_TRUE(waitUntil([&] { return journal.ordered().back() == "+B/1000"; }));
    {
        std::lock_guard lock(workersLock);
        EXPECT_TRUE(workers[1]->pausado);
    }
    supervisor->pausar(false);
    {
        std::lock_guard lock(workersLock);
        EXPECT_FALSE(workers[1]->pausado);
    }
}

TEST_F(SupervisorTest, AfterAFailedFirstLoadALaterReloadStartsWorkersAndDestructionStopsThem)
{
    startSupervisor(); // no configuration file yet
    supervisor->WaitFor();
    EXPECT_EQ(supervisor->FatalMessage(), "Arquivo de configuração não encontrado: " + file.string());
    EXPECT_EQ(log->count("E Falha ao carregar configuração: Arquivo de configuração não encontrado: " + file.string()),
              1u);
    EXPECT_EQ(journal.running(), 0);

    writeConfig({{"A", true}});
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 1; }));

    supervisor.reset();
    EXPECT_EQ(journal.running(), 0);
}

TEST_F(SupervisorTest, AConfigurationWithoutEnabledEntriesRunsNoWorker)
{
    writeConfig({{"A", false}});
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return sincronizar.calls >= 1; }));
    EXPECT_EQ(supervisor->quantidadeProcessos(), 0u);
    EXPECT_EQ(log->lines(), (Events{"I Carregando configuração",
                                    "E Nenhum banco da configuração tem usaLog 1: nada será transferido"}));
}

// What the reader could not use is named at the first load and again at every reload, with the
// entry, the element and the text found (never a password's); the values that apply are the
// reader's, so the entries run as they always did.
TEST_F(SupervisorTest, EveryValueTheReaderReplacedIsNamedAtEveryLoadAndTheReadersValuesApply)
{
    const std::string comLog = "<log><hostName>h</hostName><dataBase>/db/l.fdb</dataBase></log>";
    writeBancos("<banco><hostName>h</hostName><dataBase>/db/a.fdb</dataBase><port>abc</port>"
                "<password>minha senha</password><descricao>A</descricao><usaLog>1</usaLog>" +
                comLog +
                "</banco>"
                "<banco><hostName>h</hostName><dataBase>/db/b.fdb</dataBase><descricao>B</descricao>"
                "<usaLog>1</usaLog></banco>"
                "<banco><hostName>h</hostName><dataBase>/db/c.fdb</dataBase><descricao>C</descricao>"
                "<usaLog>sim</usaLog>" +
                comLog + "</banco>");
    const Events esperadas = {
        "I Carregando configuração",
        "E Valor inválido na configuração: banco \"A\" (nº 1), <port>: \"abc\" não é um número inteiro; usando 0, "
        "sem porta: a padrão do servidor (3050)",
        "E Valor inválido na configuração: banco \"A\" (nº 1), <password>: o texto (não mostrado) não é base64; "
        "usando o que a leitura tolerante dá dele, que não é a senha",
        "E Valor inválido na configuração: banco \"B\" (nº 2), <log>: ausente, e o banco tem usaLog 1; usando o "
        "banco de log padrão localhost/3050:, que não tem dataBase",
        "E Valor inválido na configuração: banco \"C\" (nº 3), <usaLog>: \"sim\" não é 0 nem 1; usando 0: a "
        "transferência deste banco fica desativada",
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    EXPECT_EQ(log->lines(), esperadas);
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000", "+B/1000"}));
    for (const auto& line : log->lines())
        EXPECT_EQ(line.find("minha senha"), std::string::npos) << line;

    log->clear();
    touch();
    ASSERT_TRUE(waitUntil([&] { return log->lines().size() == esperadas.size() && journal.running() == 2; }));
    EXPECT_EQ(log->lines(), esperadas);
}

// Two workers on one source would fight over its rows: only the first of two enabled entries that
// name one source, however they spell it, runs; a repeated description only makes the lines
// alike, so both run, after one line that says so.
TEST_F(SupervisorTest, OfTwoEnabledEntriesOnOneSourceOnlyTheFirstRunsAndARepeatedDescriptionIsNamed)
{
    auto banco = [](const std::string& descricao, const std::string& conexao, bool usaLog = true) {
        return "<banco>" + conexao + "<descricao>" + descricao + "</descricao><usaLog>" + (usaLog ? "1" : "0") +
               "</usaLog><log><hostName>logs</hostName><dataBase>/db/" + descricao + ".fdb</dataBase></log></banco>";
    };
    writeBancos(banco("Matriz", "<hostName>LocalHost</hostName><dataBase>/db/loja.fdb</dataBase><port>3050</port>") +
                banco("Desligada", "<hostName>localhost</hostName><dataBase>/db/loja.fdb</dataBase>", false) +
                banco("Filial", "<hostName>127.0.0.1</hostName><dataBase>/db//x/../loja.fdb</dataBase>") +
                banco("Matriz", "<hostName>localhost</hostName><dataBase>/db/outra.fdb</dataBase>"));
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    EXPECT_EQ(journal.ordered(), (Events{"+Matriz/1000", "+Matriz/1000"}));
    EXPECT_EQ(log->lines(),
              (Events{"I Carregando configuração",
                      "E Os bancos \"Matriz\" (nº 1) e \"Filial\" (nº 3) têm a mesma origem "
                      "(LocalHost/3050:/db/loja.fdb e 127.0.0.1:/db//x/../loja.fdb): só \"Matriz\" será transferido",
                      "E Os bancos nº 1 e nº 4 têm a mesma descrição \"Matriz\": as linhas do log e o -status não os "
                      "distinguem; os dois são transferidos"}));
    // What a status shows of the load: the same two, with the entries they are about.
    const auto problemas = supervisor->problemasConfiguracao();
    ASSERT_EQ(problemas.size(), 2u);
    EXPECT_EQ(problemas[0].tipo, TTipoProblema::OrigemRepetida);
    EXPECT_EQ(problemas[0].entrada, 3u);
    EXPECT_EQ(problemas[0].outraEntrada, 1u);
    EXPECT_EQ(problemas[1].tipo, TTipoProblema::DescricaoRepetida);
}

// A reload ends every worker before it starts their successors, and one may take long to end (a
// long batch in hand). Meanwhile every database stays listed, as stopping, with its figures; the
// successor shows them until it reports, and the counters go on from where they were.
TEST_F(SupervisorTest, AReloadKeepsEveryDatabaseListedAndItsFiguresAndTheCountersGoOn)
{
    writeConfig({{"A", true}, {"B", true}});
    std::atomic<bool> soltar{false}, segurando{false};
    aoTerminar = [&](FakeWorker& w) {
        if (w.situacao().descricao == "A/1000" && !soltar) {
            segurando = true;
            waitUntil([&] { return soltar.load(); }, 60s);
        }
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    worker(0).registrar([](TSituacaoProcesso& s) {
        s.estado = TEstadoProcesso::Transferindo;
        s.cabecalhosCopiados = 10;
        s.camposCopiados = 20;
        s.pendentes = 100;
        s.atraso = 50;
        s.atrasoMedidoEm = std::chrono::steady_clock::now();
    });
    worker(1).registrar([](TSituacaoProcesso& s) {
        s.estado = TEstadoProcesso::Ocioso;
        s.cabecalhosCopiados = 1;
    });

    // The reload waits for A, which holds on to its batch.
    touch();
    ASSERT_TRUE(waitUntil([&] { return segurando.load(); }));
    auto s = supervisor->situacoes();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].descricao, "A/1000");
    EXPECT_EQ(s[0].estado, TEstadoProcesso::Parando);
    EXPECT_EQ(s[0].cabecalhosCopiados, 10u);
    EXPECT_EQ(s[0].pendentes, 100);
    EXPECT_GE(s[0].atraso, 50);
    EXPECT_EQ(s[1].descricao, "B/1000");
    EXPECT_EQ(s[1].estado, TEstadoProcesso::Parando);
    EXPECT_EQ(s[1].cabecalhosCopiados, 1u);

    soltar = true;
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2 && journal.ordered().size() == 6; }));
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000", "+B/1000", "-A/1000", "-B/1000", "+A/1000", "+B/1000"}));
    // The successors have not reported: connecting, with what their predecessors knew.
    s = supervisor->situacoes();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].estado, TEstadoProcesso::Conectando);
    EXPECT_EQ(s[0].cabecalhosCopiados, 10u);
    EXPECT_EQ(s[0].camposCopiados, 20u);
    EXPECT_EQ(s[0].pendentes, 100);
    EXPECT_GE(s[0].atraso, 50);
    EXPECT_EQ(s[1].cabecalhosCopiados, 1u);

    worker(2).registrar([](TSituacaoProcesso& r) {
        r.estado = TEstadoProcesso::Ocioso;
        r.cabecalhosCopiados = 5;
        r.pendentes = 0;
        r.atraso = 0;
        r.atrasoMedidoEm = std::chrono::steady_clock::now();
    });
    s = supervisor->situacoes();
    EXPECT_EQ(s[0].estado, TEstadoProcesso::Ocioso);
    EXPECT_EQ(s[0].cabecalhosCopiados, 15u);
    EXPECT_EQ(s[0].camposCopiados, 20u);
    EXPECT_EQ(s[0].pendentes, 0);
    EXPECT_EQ(s[0].atraso, 0);

    // A bare touch restarts them again: the counters still count from the start.
    touch();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2 && journal.ordered().size() == 10; }));
    s = supervisor->situacoes();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].cabecalhosCopiados, 15u);
    EXPECT_EQ(s[1].cabecalhosCopiados, 1u);
}

// Two entries with one description are two databases: their counters are kept apart.
TEST_F(SupervisorTest, EntriesThatShareADescriptionKeepTheirOwnCountersOverReloads)
{
    writeConfig({{"A", true}, {"A", true}});
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    worker(0).registrar([](TSituacaoProcesso& r) { r.cabecalhosCopiados = 7; });
    worker(1).registrar([](TSituacaoProcesso& r) { r.cabecalhosCopiados = 3; });
    touch();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2 && journal.ordered().size() == 6; }));
    auto s = supervisor->situacoes();
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].cabecalhosCopiados, 7u);
    EXPECT_EQ(s[1].cabecalhosCopiados, 3u);
}

// A stop asked for while a reload waits for a worker that does not end (a long batch in hand)
// ends within the stop's own deadline: the worker is left behind, nothing new starts.
TEST_F(SupervisorTest, AStopDuringAReloadEndsWithinTheStopsDeadline)
{
    writeConfig({{"A", true}, {"B", true}});
    std::atomic<bool> soltar{false}, segurando{false};
    aoTerminar = [&](FakeWorker& w) {
        if (w.situacao().descricao == "A/1000") {
            segurando = true;
            waitUntil([&] { return soltar.load(); }, 120s);
        }
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 2; }));
    const size_t antes = TLogTransfer::abandonados();

    touch();
    ASSERT_TRUE(waitUntil([&] { return segurando.load(); }));
    supervisor->Terminate();
    const bool terminou = waitUntil([&] { return supervisor->Finished(); }, TLogTransfer::PrazoParada + 2s);
    soltar = !terminou; // a failed case ends instead of hanging
    ASSERT_TRUE(terminou) << "the stop waited for the reload";
    supervisor->WaitFor();
    EXPECT_EQ(supervisor->FatalException(), nullptr) << supervisor->FatalMessage();
    EXPECT_EQ(TLogTransfer::abandonados(), antes + 1);
    EXPECT_EQ(journal.ordered(), (Events{"+A/1000", "+B/1000", "-B/1000"}));
    EXPECT_EQ(log->count("E O processo do banco A/1000 não terminou em 3 s; o serviço encerra sem aguardá-lo"), 1u);
    EXPECT_EQ(supervisor->quantidadeProcessos(), 0u);
    EXPECT_TRUE(supervisor->situacoes().empty());

    // The one left behind belongs to nobody now: the test ends it itself.
    soltar = true;
    FakeWorker* a = &worker(0);
    a->WaitFor();
    delete a;
    EXPECT_EQ(journal.running(), 0);
}

// A status query asks the workers whose lag may be stale, waits for their figures up to its bound,
// and shows what the others had.
TEST_F(SupervisorTest, AStatusQueryWaitsBoundedlyForTheLagsItAskedFor)
{
    writeConfig({{"A", true}, {"B", true}, {"C", true}});
    preparar = [](FakeWorker& w) {
        const std::string nome = w.situacao().descricao;
        w.mede = nome != "B/1000";     // B's figure is current without a query
        w.responde = nome != "C/1000"; // C's server does not answer in time
        w.atrasoMedido = nome == "A/1000" ? 77 : 1;
    };
    startSupervisor();
    ASSERT_TRUE(waitUntil([&] { return journal.running() == 3; }));
    worker(2).registrar([](TSituacaoProcesso& s) {
        s.atraso = 9;
        s.atrasoMedidoEm = std::chrono::steady_clock::now();
    });

    auto s = supervisor->situacoes(300ms);
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].atraso, 77);
    EXPECT_EQ(s[1].atraso, -1);
    EXPECT_GE(s[2].atraso, 9);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(worker(i).pedidos, 1) << i;

    // The plain reading asks nobody.
    supervisor->situacoes();
    EXPECT_EQ(worker(0).pedidos, 1);
}
