#include "ChildProcess.h"
#include "NotifyListener.h"

#include "support/readFile.h"
#include "transfer/TransferFixture.h"
#include "transfer/untLogTransfer.h"

#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "platform/service/TStatusChannel.h"
#include "service/TInstanciaUnica.h"
#include "service/untKovraLogTransferService.h"

#include "support/TcpProxy.h"
#include "support/TempFolder.h"
#include "support/waitUntil.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace kovra;
using namespace kovra::test;
using kovra::platform::TStatusChannel;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        result.push_back(l);
    return result;
}

// "Overall exposure level for X.service: 1.7 OK" -> 1.7; -1 when the line is missing.
double exposureOf(const std::string& analysis)
{
    const std::string mark = "Overall exposure level for ";
    auto at = analysis.find(mark);
    if (at == std::string::npos)
        return -1;
    at = analysis.find(": ", at);
    return at == std::string::npos ? -1 : std::stod(analysis.substr(at + 2));
}

// INSTALL and UNINSTALL of the shipped program, always aimed at a temporary folder: a copy of
// the program lies there with its own configuration, and the user is one that exists already.
class ServiceInstallTest : public ::testing::Test {
public:
    ServiceInstallTest()
    {
        fs::create_directories(unitFolder);
        fs::create_directories(program.parent_path());
        fs::copy_file(KOVRA_SERVICE_PROGRAM, program);
        fs::copy_file(KOVRA_PACKAGED_PASSWORD, program.parent_path() / "default-password");
    }

    kovra::test::RunResult run(std::vector<std::string> args)
    {
        return runToEnd(program.string(), args,
                        {{"KOVRA_SYSTEMD_UNIT_DIR", unitFolder.string()},
                         {"KOVRA_CREDENTIAL_DIR", credentialFolder.string()},
                         {"KOVRA_SERVICE_USER", "nobody"},
                         {"KOVRA_DEFAULT_PASSWORD", "unused"}},
                        tmp.path());
    }
    fs::path unit() const { return unitFolder / "KovraLogTransferService.service"; }
    fs::path link() const { return unitFolder / "multi-user.target.wants" / "KovraLogTransferService.service"; }
    fs::path credential() const { return credentialFolder / "default-password"; }

    kovra::test::TempFolder tmp;
    fs::path unitFolder = tmp.path() / "systemd";
    fs::path credentialFolder = tmp.path() / "etc" / "KovraLogTransferService";
    fs::path program = tmp.path() / "opt" / "KovraLogTransferService";
};

} // namespace

TEST_F(ServiceInstallTest, SilentInstallWritesTheUnitTheLinkAndTheCredentialQuietly)
{
    auto result = run({"-INSTALL", "-SILENT"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    // The installer's own test reads the whole text; here, what this service's registration
    // settings make of it: its name names the unit, its display name describes it, its credential
    // is loaded, and its automatic start links it into multi-user.target.
    auto unitLines = lines(readFile(unit()));
    for (const std::string& line :
         std::vector<std::string>{"Description=KovraLogTransfer", "ExecStart=" + fs::canonical(program).string(),
                                  "User=nobody", "LoadCredential=default-password:" + credential().string(),
                                  std::string("RuntimeDirectory=KovraLogTransferService")})
        EXPECT_NE(std::find(unitLines.begin(), unitLines.end(), line), unitLines.end()) << line;
    EXPECT_EQ(fs::read_symlink(link()), unit());

    // The credential is the packaged file, readable by root alone.
    EXPECT_EQ(readFile(credential()), readFile(KOVRA_PACKAGED_PASSWORD));
    EXPECT_FALSE(readFile(credential()).empty());
    struct stat st {};
    ASSERT_EQ(::stat(credential().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    result = run({"/uninstall", "/silent"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::is_symlink(link()));
    EXPECT_TRUE(fs::exists(credential()));
}

TEST_F(ServiceInstallTest, TheUserReadsTheConfigurationAndWritesTheDefaultAndConfiguredLogFolders)
{
    const fs::path config = program.parent_path() / "KovraConfiguracao.xml";
    const fs::path logFolder = tmp.path() / "var" / "log" / "kovra";
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<configuracao><caminhoLog>"
                          << logFolder.string()
                          << "/</caminhoLog>"
                             "</configuracao>\n";
    fs::permissions(config, fs::perms(0644));

    auto result = run({"-INSTALL", "-SILENT"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the configuration holds passwords";
    EXPECT_EQ(st.st_gid, 65534u); // nobody's group
    for (const fs::path& folder : {program.parent_path() / "LOG", logFolder}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, 65534u) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
    }
}

TEST_F(ServiceInstallTest, TheWrittenUnitRatesTwoOrBetterInSystemdsSecurityAnalysis)
{
    ASSERT_EQ(run({"-INSTALL", "-SILENT"}).status, 0);
    auto analysis =
        runToEnd("/usr/bin/systemd-analyze", {"security", "--offline=true", unit().string()}, {}, tmp.path());
    const double exposure = exposureOf(analysis.out);
    ASSERT_GE(exposure, 0) << analysis.out << analysis.err;
    EXPECT_LE(exposure, 2.0) << analysis.out;
    RecordProperty("exposure", std::to_string(exposure));
}

TEST_F(ServiceInstallTest, SwitchesTakeEitherPrefixAndAnyLetterCaseAndReportSuccess)
{
    for (const char* install : {"-INSTALL", "/install", "-Install"}) {
        SCOPED_TRACE(install);
        auto result = run({install});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Service installed successfully\n");
        EXPECT_TRUE(fs::exists(unit()));

        result = run({"/UnInstall"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Service uninstalled successfully\n");
        EXPECT_FALSE(fs::exists(unit()));
    }
}

TEST_F(ServiceInstallTest, AnExistingCredentialIsKept)
{
    fs::create_directories(credentialFolder);
    std::ofstream(credential(), std::ios::binary) << "changed by the administrator";
    auto result = run({"-install", "-silent"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(credential()), "changed by the administrator");
}

TEST_F(ServiceInstallTest, FailuresGoToStandardErrorWithANonZeroStatus)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::function<void(ServiceInstallTest&)> arrange;
        std::string err;
    };
    const Case cases[] = {
        {"install, unit folder missing",
         {"-INSTALL", "-SILENT"},
         [](ServiceInstallTest& t) { fs::remove_all(t.unitFolder); },
         "Service \"KovraLogTransfer\" failed to install with error: \"No such file or directory\"\n"},
        {"install, unit folder is a file",
         {"-INSTALL"},
         [](ServiceInstallTest& t) {
             fs::remove_all(t.unitFolder);
             std::ofstream(t.unitFolder) << "x";
         },
         "Service \"KovraLogTransfer\" failed to install with error: \"Not a directory\"\n"},
        {"install twice",
         {"-INSTALL", "-SILENT"},
         [](ServiceInstallTest& t) { t.run({"-INSTALL"}); },
         "Service \"KovraLogTransfer\" failed to install with error: \"The specified service already exists.\"\n"},
        {"uninstall, not installed",
         {"-UNINSTALL", "-SILENT"},
         [](ServiceInstallTest&) {},
         "Service \"KovraLogTransfer\" failed to uninstall with error: "
         "\"The specified service does not exist as an installed service.\"\n"},
        {"uninstall, unit folder missing",
         {"-UNINSTALL"},
         [](ServiceInstallTest& t) { fs::remove_all(t.unitFolder); },
         "Service \"KovraLogTransfer\" failed to uninstall with error: "
         "\"The specified service does not exist as an installed service.\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(unitFolder);
        fs::create_directories(unitFolder);
        c.arrange(*this);
        auto result = run(c.args);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

// The real program, copied into a folder of its own with its configuration beside it, moving
// audit rows between real databases and answering signals as systemd sends them.
namespace {

size_t countOf(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// Everything the service has logged in a folder so far (one file a day; a run never spans two
// here).
std::string registroEm(const fs::path& pasta)
{
    std::string text;
    std::error_code ignored;
    if (fs::is_directory(pasta, ignored))
        for (const auto& f : fs::directory_iterator(pasta))
            if (f.path().filename().string().rfind("KovraLogTransfer", 0) == 0)
                text += readFile(f.path());
    return text;
}

// A second database pair with its own entry, for configurations of two entries.
struct OutroBanco {
    explicit OutroBanco(const TempFolder& folder) : op(folder, "filial.fdb"), log(folder, "filial-log.fdb")
    {
        op.runScript(std::string(KOVRA_SQL_DIR) + "/operational.sql");
        log.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
        banco = std::make_shared<TKovraBanco>();
        TransferFixture::configurar(*banco, op);
        TransferFixture::configurar(*banco->getLog(), log);
        banco->setDescricao("Filial");
        banco->setUsaLog(true);
    }
    TestDatabase op;
    TestDatabase log;
    std::shared_ptr<TKovraBanco> banco;
};

class ServiceEndToEndTest : public ::testing::Test, public TransferFixture {
protected:
    ServiceEndToEndTest()
    {
        fs::copy_file(KOVRA_SERVICE_PROGRAM, programa);
        TKovraConfiguracaoDao::initialize(programa);
        banco->setPadrao(true);
    }

    // Saves a configuration through the store, as the sibling tools do.
    void gravar(const TKovraBancoList& bancos, int ciclo = 1000, const std::string& caminhoLog = "")
    {
        auto cfg = std::make_shared<TKovraConfiguracao>();
        cfg->setBancos(bancos);
        cfg->getKovraLogTransferConfig()->setCiclo(ciclo);
        cfg->setCaminhoLog(caminhoLog.empty() ? pastaLog.string() : caminhoLog);
        TKovraConfiguracaoDao::gravar(cfg);
    }

    void iniciar()
    {
        servico =
            std::make_unique<ChildProcess>(programa.string(), std::vector<std::string>{},
                                           std::map<std::string, std::string>{{"NOTIFY_SOCKET", ""}}, folder.path());
    }

    std::string registro() const { return registroEm(pastaLog); }

    // Rows committed now at the source reach the log database, whatever the log file does. A
    // further row goes in while none arrive: the listener arms only after a worker's first run,
    // and an event posted before that is not heard.
    void transfereAinda(int cabecalhos)
    {
        const int antes = contar(log, "KOVRA_LOG");
        inserirCabecalhos(cabecalhos, 1);
        EXPECT_TRUE(waitUntil([&] {
            if (waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }, 1s))
                return true;
            inserirCabecalhos(1, 1);
            return false;
        })) << contar(op, "KOVRA_LOG")
            << " headers left at the source";
        EXPECT_GE(contar(log, "KOVRA_LOG"), antes + cabecalhos);
    }

    // The log is a witness, not a gate: while its folder cannot be written, rows keep moving and
    // the failure is said once on standard error; once it can be written again the lines resume,
    // owning up to what was lost; a stop while it cannot be written still ends with status 0.
    void testemunha(const std::function<void()>& quebrar, const std::function<void()>& consertar)
    {
        gravar({banco});
        iniciar();
        ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
        const std::string falha = "Falha ao gravar o log \"" + pastaLog.string() + "/KovraLogTransfer_";

        quebrar();
        // Enough lines to fill what is left of a page of the file.
        transfereAinda(200);
        ASSERT_TRUE(waitUntil([&] { return countOf(servico->err(), falha) == 1; })) << servico->err();
        transfereAinda(3);
        EXPECT_EQ(countOf(servico->err(), falha), 1u) << servico->err();

        consertar();
        transfereAinda(2);
        // The first line written again owns up to the loss, and the run's lines follow it.
        ASSERT_TRUE(waitUntil([&] {
            const std::string texto = registro();
            const auto perdidas = texto.find(" mensagens não foram gravadas no log: ");
            return perdidas != std::string::npos &&
                   texto.find("[Matriz] Processado com sucesso", perdidas) != std::string::npos;
        })) << registro();
        EXPECT_NE(servico->err().find("\" gravado novamente; "), std::string::npos) << servico->err();

        // A new streak is reported afresh, and a stop in the middle of it still ends well.
        quebrar();
        transfereAinda(200);
        ASSERT_TRUE(waitUntil([&] { return countOf(servico->err(), falha) == 2; })) << servico->err();
        servico->signal(SIGTERM);
        auto status = servico->waitExit(60s);
        ASSERT_TRUE(status) << "the service did not stop";
        EXPECT_EQ(*status, 0) << servico->err();
        EXPECT_EQ(registro().find("Serviço finalizado"), std::string::npos);
    }

    bool registrou(const std::string& part, size_t vezes = 1)
    {
        return waitUntil([&] { return countOf(registro(), part) >= vezes; });
    }

    void parar()
    {
        servico->signal(SIGTERM);
        auto status = servico->waitExit(60s);
        ASSERT_TRUE(status) << "the service did not stop";
        EXPECT_EQ(*status, 0) << servico->err();
        const std::string fim = "(Info): Serviço finalizado\r\n";
        std::string texto = registro();
        ASSERT_GE(texto.size(), fim.size());
        EXPECT_EQ(texto.substr(texto.size() - fim.size()), fim);
    }

    fs::path programa = folder.path() / "KovraLogTransferService";
    fs::path pastaLog = folder.path() / "logs";
    std::unique_ptr<ChildProcess> servico;
};

} // namespace

TEST_F(ServiceEndToEndTest, TransfersAtStartAndOnTheEventUntilStopped)
{
    inserirCabecalhos(3, 2);
    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 3);
    EXPECT_EQ(contar(log, "KOVRA_LOG_CAMPOS"), 6);
    std::string inicio = registro();
    EXPECT_NE(inicio.find("(Info): Iniciando serviço\r\n"), std::string::npos);
    EXPECT_NE(inicio.find("(Info): Carregando configuração\r\n"), std::string::npos);
    EXPECT_NE(inicio.find("(Info): [Matriz]  1 / 6 \r\n"), std::string::npos);

    // New audit rows post the event; the listener arms right after the first transfer.
    ASSERT_TRUE(waitUntil([&] {
        inserirCabecalhos(1, 1);
        return waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }, 1s);
    }));
    EXPECT_GE(contar(log, "KOVRA_LOG"), 4);
    parar();
}

TEST_F(ServiceEndToEndTest, AChangedFileRestartsTheWorkersWithTheNewEntriesAndSettings)
{
    OutroBanco filial(folder);
    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));

    filial.op.execute("INSERT INTO KOVRA_LOG (TABELA) VALUES ('A')");
    gravar({banco, filial.banco}, 2);
    ASSERT_TRUE(registrou("[Filial] Processado com sucesso"));
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso", 2));
    EXPECT_EQ(contar(filial.log, "KOVRA_LOG"), 1);
    EXPECT_EQ(countOf(registro(), "(Info): Carregando configuração"), 2u);

    // The new ciclo: three headers now go in batches of two and one.
    size_t desde = registro().size();
    ASSERT_TRUE(waitUntil([&] {
        inserirCabecalhos(3, 0);
        return waitUntil([&] { return contar(op, "KOVRA_LOG") == 0; }, 1s);
    }));
    std::string depois = registro().substr(desde);
    EXPECT_NE(depois.find("[Matriz]  2 / 2 "), std::string::npos) << depois;
    EXPECT_NE(depois.find("[Matriz]  1 / 1 "), std::string::npos) << depois;
    EXPECT_EQ(depois.find(" / 3 "), std::string::npos) << depois;
    parar();
}

TEST_F(ServiceEndToEndTest, AnUnreachableEntryIsLoggedWhileTheOtherOneWorks)
{
    auto ruim = std::make_shared<TKovraBanco>();
    configurar(*ruim, op);
    ruim->setDataBase((folder.path() / "nao-existe.fdb").string());
    ruim->setDescricao("Ruim");
    ruim->setUsaLog(true);
    inserirCabecalhos(2, 1);
    gravar({ruim, banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    std::string texto = registro();
    auto erro = texto.find("(Erro): Falha ao ativar processo no banco Ruim: ");
    ASSERT_NE(erro, std::string::npos) << texto;
    EXPECT_NE(texto.find("nao-existe.fdb", erro), std::string::npos);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);
    parar();
}

TEST_F(ServiceEndToEndTest, AConfigurationDeletedAndRecreatedStillReloads)
{
    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    fs::remove(TKovraConfiguracaoDao::getFileName());
    std::this_thread::sleep_for(500ms); // several polls see no file
    gravar({banco}, 7);
    ASSERT_TRUE(registrou("(Info): Carregando configuração", 2));
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso", 2));
    parar();
}

TEST_F(ServiceEndToEndTest, AStopDuringALongTransferFinishesTheBatchFirst)
{
    inserirCabecalhos(3000, 1);
    gravar({banco}, 100);
    iniciar();
    ASSERT_TRUE(registrou("[Matriz]  1 / 100 "));
    parar();
    std::string texto = registro();
    EXPECT_LT(texto.find("[Matriz] Processado com sucesso"), texto.find("Serviço finalizado"));
    // Whole batches only: every header of a batch arrived with its field row.
    int copiados = contar(log, "KOVRA_LOG");
    EXPECT_EQ(copiados % 100, 0);
    EXPECT_EQ(contar(log, "KOVRA_LOG_CAMPOS"), copiados);
    EXPECT_LT(copiados, 3000);
}

TEST_F(ServiceEndToEndTest, ALogFolderRemovedNeitherStopsTransfersNorTheStop)
{
    const fs::path longe = folder.path() / "logs-away";
    testemunha([&] { fs::rename(pastaLog, longe); }, [&] { fs::rename(longe, pastaLog); });
}

TEST_F(ServiceEndToEndTest, AFullLogDiskNeitherStopsTransfersNorTheStop)
{
    // A small file system of its own for the log folder, filled up while the service runs.
    fs::create_directories(pastaLog);
    if (::mount("tmpfs", pastaLog.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                     << "); ALogFolderRemovedNeitherStopsTransfersNorTheStop covers the same path";
    struct Desmontar {
        fs::path pasta;
        ~Desmontar() { ::umount2(pasta.c_str(), MNT_DETACH); }
    } desmontar{pastaLog};

    const fs::path enchimento = pastaLog / "enchimento";
    testemunha(
        [&] {
            std::ofstream out(enchimento, std::ios::binary);
            const std::string bloco(4096, 'x');
            while (out.write(bloco.data(), bloco.size()))
                out.flush();
        },
        [&] { fs::remove(enchimento); });
}

// One instance per program file: a second start, by the same path or a link, refuses with a clear
// message and leaves the first untouched; a killed instance blocks no later start.
TEST_F(ServiceEndToEndTest, ASecondStartOfTheSameProgramRefusesAndTheFirstGoesOn)
{
    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));

    const std::string pid = std::to_string(servico->pid());
    const std::string recusa = "Outra instância de " + fs::canonical(programa).string() +
                               " já está em execução (processo " + pid +
                               "): pare-a antes de iniciar esta (systemctl stop KovraLogTransferService, se for a do "
                               "systemd, ou kill " +
                               pid + "); -status consulta a que está em execução\n";
    fs::create_symlink(programa, folder.path() / "atalho");
    for (const fs::path& segunda : {programa, folder.path() / "atalho"}) {
        SCOPED_TRACE(segunda);
        auto resultado = runToEnd(segunda.string(), {}, {{"NOTIFY_SOCKET", ""}}, folder.path());
        // The status on which the unit tries again (RestartForceExitStatus=75).
        EXPECT_EQ(resultado.status, 75);
        EXPECT_EQ(resultado.err, recusa);
    }
    // A switch that only touches the unit runs beside the service.
    auto desinstalar =
        runToEnd(programa.string(), {"-UNINSTALL"},
                 {{"KOVRA_SYSTEMD_UNIT_DIR", folder.path().string()}, {"KOVRA_CREDENTIAL_DIR", folder.path().string()}},
                 folder.path());
    EXPECT_EQ(desinstalar.err.find("já está em execução"), std::string::npos) << desinstalar.err;

    EXPECT_TRUE(servico->running());
    EXPECT_EQ(countOf(registro(), "(Info): Iniciando serviço"), 1u);
    transfereAinda(2);

    // Killed outright, it leaves its lock file behind, which blocks nothing.
    servico->signal(SIGKILL);
    ASSERT_TRUE(servico->waitExit());
    iniciar();
    ASSERT_TRUE(registrou("(Info): Iniciando serviço", 2));
    transfereAinda(2);
    parar();
}

TEST_F(ServiceEndToEndTest, WithoutAConfigurationFileTheRunFailsAndWritesNoLog)
{
    iniciar();
    auto status = servico->waitExit();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_LT(*status, 128);
    EXPECT_NE(servico->err().find("Service failed on execute: Arquivo de configuração não encontrado: " +
                                  TKovraConfiguracaoDao::getFileName() + "\n"),
              std::string::npos)
        << servico->err();
    EXPECT_FALSE(fs::exists(pastaLog));
    EXPECT_FALSE(fs::exists(folder.path() / "LOG"));
}

// An entry added with -config while the service runs is transferred without a restart (the
// service sees the new file); -check then finds both entries ready; a change the check would
// reject leaves the file, and the service, alone. The password goes through standard input.
TEST_F(ServiceEndToEndTest, AnEntryAddedWithConfigIsServedWithoutARestartAndCheckFindsItReady)
{
    OutroBanco filial(folder);
    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    filial.op.execute("INSERT INTO KOVRA_LOG (TABELA) VALUES ('A')");

    const auto& servidor = FirebirdTestServer::get();
    auto config = [&](const std::vector<std::string>& argumentos) {
        std::string linha = "printf '%s\\n' \"$SENHA\" | \"$PROGRAMA\" -config";
        for (const auto& a : argumentos)
            linha += " '" + a + "'";
        return runToEnd("/bin/sh", {"-c", linha},
                        {{"SENHA", servidor.password}, {"PROGRAMA", programa.string()}, {"KOVRA_SERVICE_USER", "root"}},
                        folder.path());
    };
    const std::string carregamentos = "(Info): Carregando configuração";
    const std::string antes = readFile(TKovraConfiguracaoDao::getFileName());
    auto recusada =
        config({"add", "Copia", "--source", "LOCALHOST/3050:" + op.file().string(), "--log",
                servidor.host + ":" + filial.log.file().string(), "--user", servidor.user, "--password-stdin"});
    EXPECT_EQ(recusada.status, 1) << recusada.err;
    EXPECT_NE(recusada.err.find("têm a mesma origem"), std::string::npos) << recusada.err;
    EXPECT_EQ(readFile(TKovraConfiguracaoDao::getFileName()), antes);

    auto r = config({"add", "Filial", "--source", servidor.host + "/3050:" + filial.op.file().string(), "--log",
                     servidor.host + ":" + filial.log.file().string(), "--user", servidor.user, "--role", "",
                     "--charset", "UTF8", "--password-stdin"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(TKovraConfiguracaoDao::getFileName()).find(servidor.password), std::string::npos);
    ASSERT_TRUE(registrou("[Filial] Processado com sucesso"));
    EXPECT_EQ(contar(filial.log, "KOVRA_LOG"), 1);
    EXPECT_EQ(countOf(registro(), carregamentos), 2u) << "the refused change made no reload";

    auto check = runToEnd(programa.string(), {"-check"}, {{"KOVRA_SERVICE_USER", "root"}}, folder.path());
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find("  nº 1 \"Matriz\": pronto\n  nº 2 \"Filial\": pronto\n"), std::string::npos) << check.out;
    parar();
}

// -check and -config only read or rewrite the configuration: they never serve, never take the
// instance's lock and never open the log, even beside a running service.
TEST_F(ServiceEndToEndTest, CheckAndConfigNeverServe)
{
    auto semArquivo = runToEnd(programa.string(), {"--CHECK"}, {}, folder.path());
    EXPECT_EQ(semArquivo.status, 2);
    EXPECT_NE(semArquivo.out.find("Arquivo de configuração não encontrado: " + TKovraConfiguracaoDao::getFileName()),
              std::string::npos)
        << semArquivo.out;
    EXPECT_EQ(runToEnd(programa.string(), {"/config", "list"}, {}, folder.path()).status, 2);
    EXPECT_FALSE(fs::exists(pastaLog));
    EXPECT_FALSE(fs::exists(folder.path() / "LOG"));

    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    auto lista = runToEnd(programa.string(), {"-config", "LIST"}, {}, folder.path());
    EXPECT_EQ(lista.status, 0) << lista.err;
    EXPECT_NE(lista.out.find("Matriz"), std::string::npos) << lista.out;
    auto json = runToEnd(programa.string(), {"-json", "-check"}, {{"KOVRA_SERVICE_USER", "root"}}, folder.path());
    EXPECT_EQ(nlohmann::json::parse(json.out)["status"], "ready") << json.out;
    EXPECT_TRUE(servico->running());
    EXPECT_EQ(countOf(registro(), "Iniciando serviço"), 1u);
    parar();
}

TEST_F(ServiceEndToEndTest, ABlankLogFolderMeansTheLogFolderBesideTheProgram)
{
    gravar({banco}, 1000, "   ");
    iniciar();
    pastaLog = folder.path() / "LOG";
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    parar();
}

TEST_F(ServiceEndToEndTest, AConfigurationOthersMayReadIsReportedAtStartAndAtEveryLoadAndTheServiceGoesOn)
{
    const std::string aviso =
        "(Erro): Arquivo de configuração legível por todos os usuários: " + TKovraConfiguracaoDao::getFileName() +
        " (modo 0644)";
    inserirCabecalhos(2, 1);
    gravar({banco});
    fs::permissions(TKovraConfiguracaoDao::getFileName(), fs::perms(0644));
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    EXPECT_EQ(countOf(registro(), aviso), 1u) << registro();
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);

    // A reload of the same open file says it again; closed, it says nothing (the fourth load,
    // open again, shows that the third one has passed).
    gravar({banco}, 500);
    ASSERT_TRUE(registrou(aviso, 2));
    fs::permissions(TKovraConfiguracaoDao::getFileName(), fs::perms(0640));
    // A worker stopped by the next load while it still connects runs nothing, so count the
    // runs after this load only.
    const size_t desde = registro().size();
    gravar({banco}, 400);
    ASSERT_TRUE(registrou("Carregando configuração", 3));
    ASSERT_TRUE(waitUntil([&] { return countOf(registro().substr(desde), "[Matriz] Processado com sucesso") >= 1; }));
    EXPECT_EQ(countOf(registro(), aviso), 2u);
    parar();
}

// A server that accepts the connection and never answers holds up neither the other entry,
// which transfers at once, nor the stop, which abandons the attempt in progress and exits
// cleanly within 5 s, half the connect timeout (it takes well under a second).
TEST_F(ServiceEndToEndTest, ASilentServerHoldsUpNeitherTheOtherEntryNorTheStop)
{
    TcpProxy mudo(TcpProxy::Modo::Silencio);
    auto silencioso = std::make_shared<TKovraBanco>();
    configurar(*silencioso, op);
    silencioso->setHostName("127.0.0.1");
    silencioso->setPort(mudo.porta());
    silencioso->setDescricao("Mudo");
    silencioso->setUsaLog(true);
    inserirCabecalhos(2, 1);
    gravar({silencioso, banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    ASSERT_TRUE(waitUntil([&] { return mudo.aceitas() >= 1; }));

    servico->signal(SIGTERM);
    auto status = servico->waitExit(5s);
    ASSERT_TRUE(status) << "the stop waited for the silent server";
    EXPECT_EQ(*status, 0) << servico->err();
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);
}

// A server that stops answering an open connection (a hung host) leaves the worker waiting in
// its detach for as long as the network keeps the connection up. The stop gives up on it after
// its deadline, writes its last line and ends with status 0 within 5 s; the other entry's rows
// all arrived before.
TEST_F(ServiceEndToEndTest, AServerThatStopsAnsweringDoesNotHoldUpTheStop)
{
    TcpProxy rede(TcpProxy::Modo::Encaminha);
    OutroBanco filial(folder);
    filial.banco->setHostName("127.0.0.1");
    filial.banco->setPort(rede.porta());
    inserirCabecalhos(2, 1);
    gravar({filial.banco, banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    ASSERT_TRUE(registrou("[Filial] Processado com sucesso"));

    rede.congelar();
    servico->signal(SIGTERM);
    auto status = servico->waitExit(5s);
    ASSERT_TRUE(status) << "the stop waited for the server that stopped answering";
    EXPECT_EQ(*status, 0) << servico->err();
    const std::string texto = registro();
    EXPECT_NE(texto.find("(Erro): O processo do banco Filial não terminou em 3 s; o serviço encerra sem aguardá-lo"),
              std::string::npos)
        << texto;
    const std::string fim = "(Info): Serviço finalizado\r\n";
    ASSERT_GE(texto.size(), fim.size());
    EXPECT_EQ(texto.substr(texto.size() - fim.size()), fim);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 2);
}

// -status against the real service process: what a monitoring system sees of a healthy database,
// of one that cannot be reached, and of a service that is not there.
namespace {

std::vector<std::string> linhasDe(const std::string& texto)
{
    std::vector<std::string> result;
    std::istringstream in(texto);
    for (std::string l; std::getline(in, l);)
        result.push_back(l);
    return result;
}

class ServiceStatusTest : public ::testing::Test, public TransferFixture {
protected:
    ServiceStatusTest()
    {
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms(0700));
        fs::copy_file(KOVRA_SERVICE_PROGRAM, programa);
        TKovraConfiguracaoDao::initialize(programa);
        banco->setPadrao(true);
    }

    // Matriz transfers; Fora points at a port where no server listens.
    void gravar(bool comFora)
    {
        TKovraBancoList bancos = {banco};
        if (comFora) {
            auto fora = std::make_shared<TKovraBanco>();
            TransferFixture::configurar(*fora, op);
            TransferFixture::configurar(*fora->getLog(), log);
            fora->setPort(1);
            fora->getLog()->setPort(1);
            fora->setDescricao("Fora");
            fora->setUsaLog(true);
            bancos.push_back(fora);
        }
        gravar(bancos);
    }
    void gravar(const TKovraBancoList& bancos, int ciclo = 1000)
    {
        auto cfg = std::make_shared<TKovraConfiguracao>();
        cfg->setBancos(bancos);
        cfg->getKovraLogTransferConfig()->setCiclo(ciclo);
        cfg->setCaminhoLog((folder.path() / "logs").string());
        TKovraConfiguracaoDao::gravar(cfg);
    }
    std::string registro() const { return registroEm(folder.path() / "logs"); }

    std::map<std::string, std::string> ambiente() const
    {
        return {{"NOTIFY_SOCKET", ""}, {"KOVRA_RUNTIME_DIR", runtime.string()}};
    }

    void iniciar()
    {
        servico =
            std::make_unique<ChildProcess>(programa.string(), std::vector<std::string>{}, ambiente(), folder.path());
    }

    RunResult status(std::vector<std::string> args = {"-status"}, const fs::path& qual = {})
    {
        return runToEnd((qual.empty() ? programa : qual).string(), args, ambiente(), folder.path());
    }

    // Asks until the answer holds every part; the last answer.
    RunResult statusAte(const std::vector<std::string>& partes, std::vector<std::string> args = {"-status"})
    {
        RunResult ultimo{};
        waitUntil([&] {
            ultimo = status(args);
            return std::all_of(partes.begin(), partes.end(),
                               [&](const std::string& parte) { return ultimo.out.find(parte) != std::string::npos; });
        });
        return ultimo;
    }

    // In a folder that only root may change, as the runtime folder's parent must be.
    fs::path runtime = [this] {
        fs::create_directories(folder.path() / "root");
        fs::permissions(folder.path() / "root", fs::perms(0755));
        return folder.path() / "root" / "run";
    }();
    fs::path programa = folder.path() / "KovraLogTransferService";
    std::unique_ptr<ChildProcess> servico;
};

} // namespace

TEST_F(ServiceStatusTest, AHealthyDatabaseIsOkAndAnUnreachableOneAWarningInTextAndJson)
{
    inserirCabecalhos(3, 2);
    gravar(false);
    iniciar();
    ASSERT_TRUE(waitUntil([&] { return contar(log, "KOVRA_LOG") == 3; }));

    // Idle once the run has ended with its figures.
    auto ok = statusAte({"'Matriz_copied'=9c", "\nMatriz    idle"});
    EXPECT_EQ(ok.status, 0) << ok.out << ok.err;
    auto texto = linhasDe(ok.out);
    ASSERT_EQ(texto.size(), 3u) << ok.out;
    EXPECT_EQ(
        texto[0],
        "KOVRA OK - 1 of 1 databases idle | 'Matriz_waiting'=0;;; 'Matriz_copied'=9c;;; 'Matriz_lag'=0s;300;3600");
    EXPECT_EQ(texto[1].rfind("DATABASE  STATE", 0), 0u) << texto[1];
    EXPECT_EQ(texto[2].rfind("Matriz    idle", 0), 0u) << texto[2];

    // The switch as INSTALL takes it: either prefix, any letter case.
    auto json = status({"/STATUS", "-Json"});
    EXPECT_EQ(json.status, 0) << json.err;
    auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["status"], "OK");
    EXPECT_EQ(j["service"]["pid"], servico->pid());
    EXPECT_EQ(j["service"]["program"], fs::canonical(programa).string());
    ASSERT_EQ(j["databases"].size(), 1u);
    EXPECT_EQ(j["databases"][0]["headersCopied"], 3);
    EXPECT_EQ(j["databases"][0]["fieldsCopied"], 6);
    EXPECT_FALSE(j["databases"][0]["lastSuccess"].is_null());

    // A second entry that cannot be reached. The reload restarts both workers; the counters go on
    // counting from the service's start.
    gravar(true);
    auto aviso = statusAte({"KOVRA WARNING - 1 of 2 databases idle, 1 reconnecting; Fora: reconnecting"});
    EXPECT_EQ(aviso.status, 1) << aviso.out;
    texto = linhasDe(aviso.out);
    ASSERT_EQ(texto.size(), 4u) << aviso.out;
    EXPECT_EQ(texto[0].rfind("KOVRA WARNING - 1 of 2 databases idle, 1 reconnecting; Fora: reconnecting | ", 0), 0u)
        << texto[0];
    EXPECT_NE(texto[0].find("'Matriz_copied'=9c;;;"), std::string::npos) << texto[0];
    EXPECT_EQ(texto[3].rfind("Fora      reconnecting", 0), 0u) << texto[3];
    EXPECT_NE(texto[3].find("127.0.0.1"), std::string::npos) << "the last error is shown: " << texto[3];
    const auto avisoJson = status({"-status", "-json"});
    // Kept in the test report, to show what a monitor reads.
    RecordProperty("healthy", ok.out + json.out);
    RecordProperty("failing", aviso.out + avisoJson.out);
    j = nlohmann::json::parse(avisoJson.out);
    EXPECT_EQ(j["status"], "WARNING");
    EXPECT_EQ(j["exitCode"], 1);
    EXPECT_EQ(j["databases"][1]["state"], "reconnecting");
    EXPECT_GE(j["databases"][1]["consecutiveFailures"], 1);

    servico->signal(SIGTERM);
    ASSERT_EQ(servico->waitExit(60s), 0) << servico->err();
    auto parado = status();
    EXPECT_EQ(parado.status, 2);
    EXPECT_EQ(parado.out, "KOVRA CRITICAL - service not running\n");
}

// SIGTSTP pauses the transfers, not only the state the service reports: rows committed while it
// is paused stay at the source and no run starts; SIGCONT moves them at once.
TEST_F(ServiceStatusTest, WhilePausedNoRunStartsAndOnContinueTheWaitingRowsArrive)
{
    inserirCabecalhos(1, 1);
    gravar(false);
    iniciar();
    // Idle after its first run, with the listener armed before that run began.
    ASSERT_EQ(statusAte({"'Matriz_copied'=2c", "\nMatriz    idle"}).status, 0);
    ASSERT_EQ(contar(log, "KOVRA_LOG"), 1);

    servico->signal(SIGTSTP);
    const auto pausado = statusAte({"service csPaused"});
    ASSERT_NE(pausado.out.find("service csPaused"), std::string::npos) << pausado.out;
    // The workers were told before the status said paused: no margin is needed here.
    const auto execucoes = [&] { return countOf(registroEm(folder.path() / "logs"), "[Matriz] Processando"); };
    const size_t antes = execucoes();
    inserirCabecalhos(3, 1);
    // An absence: a bounded wait far longer than a commit takes to arrive (tens of milliseconds).
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 3);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 1);
    EXPECT_EQ(execucoes(), antes);

    servico->signal(SIGCONT);
    EXPECT_TRUE(waitUntil([&] { return contar(op, "KOVRA_LOG") == 0 && contar(log, "KOVRA_LOG") == 4; }))
        << contar(op, "KOVRA_LOG") << " headers left at the source";
    EXPECT_EQ(contar(log, "KOVRA_LOG_CAMPOS"), 4);
    EXPECT_NE(statusAte({"KOVRA OK"}).out.find("KOVRA OK"), std::string::npos);
    servico->signal(SIGTERM);
    EXPECT_EQ(servico->waitExit(60s), 0) << servico->err();
}

TEST_F(ServiceStatusTest, AKilledInstanceIsNotRunningAndAnotherProgramFileIsNeverAnswered)
{
    gravar(false);
    iniciar();
    ASSERT_EQ(statusAte({"KOVRA OK"}).status, 0);

    // A copy of the program in another folder asks for its own instance: there is none.
    const fs::path outro = folder.path() / "outro" / "KovraLogTransferService";
    fs::create_directories(outro.parent_path());
    fs::copy_file(KOVRA_SERVICE_PROGRAM, outro);
    auto alheio = status({"-status"}, outro);
    EXPECT_EQ(alheio.status, 2);
    EXPECT_EQ(alheio.out, "KOVRA CRITICAL - service not running\n");

    // Killed: its socket stays behind, and still nothing is reported as running.
    servico->signal(SIGKILL);
    servico->waitExit();
    ASSERT_FALSE(fs::is_empty(runtime));
    for (auto args : {std::vector<std::string>{"-status"}, std::vector<std::string>{"-status", "-json"}}) {
        auto morto = status(args);
        EXPECT_EQ(morto.status, 2);
        EXPECT_NE(morto.out.find("service not running"), std::string::npos) << morto.out;
    }

    // A new instance takes the place over.
    iniciar();
    EXPECT_EQ(statusAte({"KOVRA OK"}).status, 0);
    servico->signal(SIGTERM);
    EXPECT_EQ(servico->waitExit(60s), 0);
}

// The command line against the real program: help and version print and end with 0; anything the
// program does not take is refused with status 2 before it reads its configuration, takes its
// lock or reaches a database.
namespace {

class CommandLineTest : public ::testing::Test, public TransferFixture {
protected:
    CommandLineTest()
    {
        fs::copy_file(KOVRA_SERVICE_PROGRAM, programa);
        TKovraConfiguracaoDao::initialize(programa);
        banco->setPadrao(true);
        auto cfg = std::make_shared<TKovraConfiguracao>();
        cfg->setBancos({banco});
        cfg->setCaminhoLog(pastaLog.string());
        TKovraConfiguracaoDao::gravar(cfg);
        fs::create_directories(unidades);
    }

    RunResult executar(const std::vector<std::string>& args)
    {
        return runToEnd(programa.string(), args,
                        {{"NOTIFY_SOCKET", ""},
                         {"KOVRA_RUNTIME_DIR", runtime.string()},
                         {"KOVRA_SYSTEMD_UNIT_DIR", unidades.string()},
                         {"KOVRA_CREDENTIAL_DIR", (folder.path() / "credenciais").string()}},
                        folder.path());
    }

    fs::path programa = folder.path() / "KovraLogTransferService";
    fs::path pastaLog = folder.path() / "logs";
    fs::path runtime = folder.path() / "run";
    fs::path unidades = folder.path() / "systemd";
};

} // namespace

TEST_F(CommandLineTest, HelpAndVersionPrintToStandardOutputAndEndWithZeroInEverySpelling)
{
    const auto ajuda = executar({"-help"});
    EXPECT_EQ(ajuda.status, 0);
    EXPECT_EQ(ajuda.err, "");
    EXPECT_EQ(ajuda.out.rfind("Uso: KovraLogTransferService [comando [opções]]\n", 0), 0u) << ajuda.out;
    // The files named are this program's own.
    EXPECT_NE(ajuda.out.find("\n  " + TKovraConfiguracaoDao::getFileName() + "\n"), std::string::npos) << ajuda.out;
    RecordProperty("usage", ajuda.out);
    for (const char* grafia : {"--help", "-h", "-?", "/?", "/HELP", "--Help"}) {
        SCOPED_TRACE(grafia);
        const auto outra = executar({grafia});
        EXPECT_EQ(outra.status, 0);
        EXPECT_EQ(outra.out, ajuda.out);
        EXPECT_EQ(outra.err, "");
    }
    for (const char* grafia : {"-version", "--version", "/VERSION"}) {
        SCOPED_TRACE(grafia);
        const auto versao = executar({grafia});
        EXPECT_EQ(versao.status, 0);
        EXPECT_EQ(versao.out, std::string("KovraLogTransferService ") + KOVRA_VERSAO + "\n");
        EXPECT_EQ(versao.err, "");
    }
}

TEST_F(CommandLineTest, AnArgumentTheProgramDoesNotTakeIsRefusedAndMovesNothing)
{
    inserirCabecalhos(3, 2);
    const std::string dica = "Use \"KovraLogTransferService -help\" para ver os comandos e as opções.\n";
    struct Case {
        std::vector<std::string> args;
        std::string primeira;
    };
    const Case cases[] = {
        {{"--hepl"}, "Opção desconhecida: --hepl"},
        {{"status"}, "Opção desconhecida: status"},
        {{"-status", "-bogus"}, "Opção desconhecida: -bogus"},
        {{"-json"}, "Opção desconhecida: -json"},
        {{"-INSTALL", "now"}, "Opção desconhecida: now"},
        {{"-uninstall", "-status"}, "Os comandos -uninstall e -status não podem ser usados juntos"},
        {{"--"}, "Opção desconhecida: --"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.primeira);
        const auto resultado = executar(c.args);
        EXPECT_EQ(resultado.status, 2);
        EXPECT_EQ(resultado.out, "");
        EXPECT_EQ(resultado.err, c.primeira + "\n" + dica);
    }
    // Nothing of the service ran: no row moved, no log, no lock, no unit.
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 3);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 0);
    EXPECT_FALSE(fs::exists(pastaLog));
    EXPECT_FALSE(fs::exists(runtime));
    EXPECT_TRUE(fs::is_empty(unidades));
}

// SIGHUP reloads the configuration as a change of the file does, also when the file is the same,
// and tells systemd RELOADING=1 (with the monotonic clock) before and READY=1 once it has ended.
TEST_F(ServiceEndToEndTest, SighupReloadsTheConfigurationNowAndTellsSystemdWhenDone)
{
    OutroBanco filial(folder);
    gravar({banco});
    NotifyListener notify(folder.path() / "notify");
    servico = std::make_unique<ChildProcess>(programa.string(), std::vector<std::string>{},
                                             std::map<std::string, std::string>{{"NOTIFY_SOCKET", notify.path()}},
                                             folder.path());
    ASSERT_FALSE(notify.until("READY=1").empty());
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));

    const auto recarregar = [&] {
        servico->signal(SIGHUP);
        const auto vistas = notify.until("READY=1");
        ASSERT_GE(vistas.size(), 2u) << "no READY=1 after the reload";
        const auto recarga = std::find_if(vistas.begin(), vistas.end(), [](const std::string& m) {
            return m.rfind("RELOADING=1\nMONOTONIC_USEC=", 0) == 0;
        });
        ASSERT_NE(recarga, vistas.end()) << "no RELOADING=1 before READY=1";
        const std::string usec = recarga->substr(std::strlen("RELOADING=1\nMONOTONIC_USEC="));
        EXPECT_FALSE(usec.empty());
        EXPECT_EQ(usec.find_first_not_of("0123456789"), std::string::npos) << usec;
        EXPECT_EQ(vistas.back(), "READY=1\nSTATUS=csRunning");
    };

    // The same file: reloaded all the same, and said so; READY=1 comes once the load is done.
    recarregar();
    const std::string texto = registro();
    EXPECT_EQ(countOf(texto, "(Info): SIGHUP recebido: recarregando a configuração"), 1u) << texto;
    EXPECT_EQ(countOf(texto, "(Info): Carregando configuração"), 2u) << texto;
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso", 2));

    // New content the watcher cannot see, written into the same file with its old write time
    // while it is out of the watcher's sight (a missing file is no change): only the signal
    // brings it in.
    const auto quando = fs::last_write_time(TKovraConfiguracaoDao::getFileName());
    const fs::path aoLado = folder.path() / "novo" / "KovraLogTransferService";
    fs::create_directories(aoLado.parent_path());
    TKovraConfiguracaoDao::initialize(aoLado);
    gravar({banco, filial.banco});
    const std::string novo = readFile(TKovraConfiguracaoDao::getFileName());
    TKovraConfiguracaoDao::initialize(programa);
    const std::string arquivo = TKovraConfiguracaoDao::getFileName();
    fs::rename(arquivo, arquivo + ".fora");
    std::ofstream(arquivo + ".fora", std::ios::binary | std::ios::trunc) << novo;
    fs::last_write_time(arquivo + ".fora", quando);
    fs::rename(arquivo + ".fora", arquivo);
    filial.op.execute("INSERT INTO KOVRA_LOG (TABELA) VALUES ('A')");
    std::this_thread::sleep_for(500ms); // several polls of the watcher
    EXPECT_EQ(countOf(registro(), "(Info): Carregando configuração"), 2u);

    recarregar();
    ASSERT_TRUE(registrou("[Filial] Processado com sucesso"));
    EXPECT_EQ(contar(filial.log, "KOVRA_LOG"), 1);
    parar();
}

// Signals that would end the process by default: SIGPIPE is ignored; the others that carry no
// control are written to the log and the service goes on; SIGQUIT stops it as SIGTERM does.
TEST_F(ServiceEndToEndTest, StraySignalsAreLoggedAndIgnoredAndSigquitStopsCleanly)
{
    gravar({banco});
    iniciar();
    ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
    const std::vector<std::pair<int, std::string>> sinais = {
        {SIGALRM, "SIGALRM"},     {SIGVTALRM, "SIGVTALRM"},     {SIGPROF, "SIGPROF"}, {SIGIO, "SIGPOLL"},
        {SIGSTKFLT, "SIGSTKFLT"}, {SIGXCPU, "SIGXCPU"},         {SIGXFSZ, "SIGXFSZ"}, {SIGUSR2, "SIGUSR2"},
        {SIGRTMIN, "SIGRTMIN"},   {SIGRTMIN + 5, "SIGRTMIN+5"},
    };
    servico->signal(SIGPIPE);
    for (const auto& [sinal, nome] : sinais) {
        servico->signal(sinal);
        EXPECT_TRUE(registrou("(Erro): Sinal " + nome + " recebido e ignorado")) << nome;
    }
    EXPECT_TRUE(servico->running());
    transfereAinda(2);
    EXPECT_EQ(countOf(registro(), "SIGPIPE"), 0u);
    EXPECT_EQ(servico->err().find("ignored"), std::string::npos) << servico->err();

    servico->signal(SIGQUIT);
    parar();
}

// A fault's signal cannot be handled, but it is named on standard error (the journal, under
// systemd) before it ends the process as it would have.
TEST_F(ServiceEndToEndTest, AFaultsSignalIsNamedOnStandardErrorBeforeItEndsTheProcess)
{
    gravar({banco});
    const std::pair<int, std::string> sinais[] = {{SIGSEGV, "SIGSEGV"}, {SIGABRT, "SIGABRT"}, {SIGSYS, "SIGSYS"}};
    size_t vez = 0;
    for (const auto& [sinal, nome] : sinais) {
        SCOPED_TRACE(nome);
        iniciar();
        ASSERT_TRUE(registrou("(Info): Iniciando serviço", ++vez));
        ASSERT_TRUE(registrou("[Matriz] Processado com sucesso", vez));
        servico->signal(sinal);
        const auto status = servico->waitExit();
        ASSERT_TRUE(status) << "still running";
        EXPECT_NE(*status, 0);
        EXPECT_NE(servico->err().find("KovraLogTransferService: terminated by signal " + nome + " (" +
                                      ::strsignal(sinal) + ")\n"),
                  std::string::npos)
            << servico->err();
    }
}

// No other local user can block the start or fake the status. Here nobody has made the runtime
// folder first (in a folder everyone writes, as /tmp), holds the lock there and answers on the
// status socket with a genuine healthy report: the service refuses the folder and touches no
// database, and -status reads nothing from it.
TEST_F(ServiceStatusTest, ARuntimeFolderOfAnotherUserBlocksNoStartAndFakesNoStatus)
{
    // A genuine healthy report, as the service sends it.
    gravar(false);
    iniciar();
    ASSERT_EQ(statusAte({"KOVRA OK"}).status, 0);
    const std::string soquete = TStatusChannel::SocketName(fs::canonical(programa).string());
    std::string relatorio;
    {
        ::setenv("KOVRA_RUNTIME_DIR", runtime.c_str(), 1);
        const auto resposta =
            TStatusChannel::Query(TKovraLogTransferService::Nome, "", fs::canonical(programa).string());
        ::unsetenv("KOVRA_RUNTIME_DIR");
        ASSERT_EQ(resposta.result, TStatusChannel::TQueryResult::Answered) << resposta.text;
        relatorio = resposta.text;
    }
    servico->signal(SIGTERM);
    ASSERT_EQ(servico->waitExit(60s), 0) << servico->err();
    inserirCabecalhos(2, 1);

    const fs::path comum = folder.path() / "comum";
    fs::create_directory(comum);
    fs::permissions(comum, fs::perms(01777));
    const fs::path alheia = comum / "KovraLogTransferService";
    const fs::path trava = TInstanciaUnica::arquivoTrava(fs::canonical(programa), alheia);
    std::ofstream(folder.path() / "relatorio", std::ios::binary) << relatorio;
    const std::string impostor = "import fcntl, os, socket, sys\n"
                                 "os.mkdir(sys.argv[1], 0o700)\n"
                                 "trava = open(sys.argv[2], 'w'); trava.write('1\\n'); trava.flush()\n"
                                 "fcntl.flock(trava, fcntl.LOCK_EX)\n"
                                 "s = socket.socket(socket.AF_UNIX); s.bind(sys.argv[3]); s.listen(4)\n"
                                 "texto = open(sys.argv[4], 'rb').read()\n"
                                 "open(sys.argv[5], 'w').close()\n"
                                 "while True:\n"
                                 "    c, _ = s.accept(); c.sendall(texto); c.close()\n";
    const fs::path pronto = folder.path() / "pronto";
    ChildProcess outro("/usr/bin/setpriv",
                       {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", "-c", impostor,
                        alheia.string(), trava.string(), (alheia / soquete).string(),
                        (folder.path() / "relatorio").string(), pronto.string()},
                       {}, folder.path());
    ASSERT_TRUE(waitUntil([&] { return fs::exists(pronto); })) << outro.err();

    std::map<std::string, std::string> ambiente = {{"NOTIFY_SOCKET", ""}, {"KOVRA_RUNTIME_DIR", alheia.string()}};
    const auto partida = runToEnd(programa.string(), {}, ambiente, folder.path());
    EXPECT_EQ(partida.status, 1);
    EXPECT_NE(partida.err.find(alheia.string() + " belongs to nobody (uid "), std::string::npos) << partida.err;
    EXPECT_NE(partida.err.find("Remove it (as root) and start again"), std::string::npos) << partida.err;
    const auto estado = runToEnd(programa.string(), {"-status"}, ambiente, folder.path());
    EXPECT_EQ(estado.status, 3) << estado.out;
    EXPECT_EQ(estado.out.rfind("KOVRA UNKNOWN - ", 0), 0u) << estado.out;
    EXPECT_NE(estado.out.find("its answer is not trusted"), std::string::npos) << estado.out;
    RecordProperty("refusedStart", partida.err);
    RecordProperty("refusedStatus", estado.out);
    // Nothing ran: the rows wait at the source, and the service writes no line.
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 2);

    // A user other than root, without a runtime folder of its own, is told to set one.
    const auto semPasta =
        runToEnd("/usr/bin/setpriv", {"--reuid=nobody", "--regid=nogroup", "--clear-groups", programa.string()},
                 {{"NOTIFY_SOCKET", ""}, {"KOVRA_RUNTIME_DIR", ""}, {"XDG_RUNTIME_DIR", ""}}, folder.path());
    EXPECT_EQ(semPasta.status, 1);
    EXPECT_NE(semPasta.err.find("XDG_RUNTIME_DIR is not set: "), std::string::npos) << semPasta.err;
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 2);
}

// Under systemd, with the journal as standard error, every line of the log also reaches the
// journal, with its priority and, for a worker's line, its database; the file has the same lines
// as ever. Read back with journalctl from a journal of the test's own (JournalSandbox).
namespace {

std::vector<std::string> journal(const fs::path& pasta, std::vector<std::string> filtro)
{
    std::vector<std::string> args = {"-D", (pasta / "journal").string(), "--no-pager", "-o", "cat"};
    args.insert(args.end(), filtro.begin(), filtro.end());
    const auto lido = runToEnd("/usr/bin/journalctl", args, {}, pasta);
    std::vector<std::string> linhas;
    for (const auto& l : lines(lido.out))
        if (!l.empty() && l.rfind("-- No entries --", 0) != 0)
            linhas.push_back(l);
    return linhas;
}

// The messages of the file log, without timestamp and level, in order.
std::vector<std::string> mensagens(const std::string& registro)
{
    std::vector<std::string> result;
    for (std::string l : lines(registro)) {
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        const auto nivel = l.find(" (Info): ") != std::string::npos ? l.find(" (Info): ") : l.find(" (Erro): ");
        if (nivel != std::string::npos)
            result.push_back(l.substr(nivel + 9));
    }
    return result;
}

} // namespace

TEST_F(ServiceEndToEndTest, UnderSystemdEveryLineReachesTheJournalWithItsPriorityAndDatabase)
{
    for (bool doSystemd : {true, false}) {
        SCOPED_TRACE(doSystemd ? "stderr is the journal" : "JOURNAL_STREAM names another stream");
        fs::remove_all(pastaLog);
        const fs::path diario = folder.path() / (doSystemd ? "journal" : "journal-outro");
        fs::create_directories(diario);
        auto ruim = std::make_shared<TKovraBanco>();
        configurar(*ruim, op);
        ruim->setDataBase((folder.path() / "nao-existe.fdb").string());
        ruim->setDescricao("Ruim");
        ruim->setUsaLog(true);
        inserirCabecalhos(2, 1);
        gravar({ruim, banco});
        std::map<std::string, std::string> ambiente = {{"NOTIFY_SOCKET", ""}};
        if (!doSystemd)
            ambiente["KOVRA_SANDBOX_STREAM_MISMATCH"] = "1";
        servico = std::make_unique<ChildProcess>(KOVRA_JOURNAL_SANDBOX,
                                                 std::vector<std::string>{diario.string(), programa.string()}, ambiente,
                                                 folder.path());
        if (auto status = servico->waitExit(500ms); status && *status == 77)
            GTEST_SKIP() << "no private journal here: " << servico->err();
        ASSERT_TRUE(registrou("[Matriz] Processado com sucesso"));
        ASSERT_TRUE(registrou("Falha ao ativar processo no banco Ruim"));
        parar();

        const auto enviadas = journal(diario, {"_TRANSPORT=journal", "SYSLOG_IDENTIFIER=KovraLogTransferService"});
        if (!doSystemd) {
            EXPECT_TRUE(enviadas.empty()) << enviadas.front();
            continue;
        }
        // Every line of the file, and nothing else, as the file has it.
        auto noArquivo = mensagens(registro());
        auto noJournal = enviadas;
        std::sort(noArquivo.begin(), noArquivo.end());
        std::sort(noJournal.begin(), noJournal.end());
        EXPECT_EQ(noJournal, noArquivo);

        const auto erros = journal(diario, {"-p", "err", "SYSLOG_IDENTIFIER=KovraLogTransferService"});
        ASSERT_FALSE(erros.empty());
        for (const auto& erro : erros)
            EXPECT_NE(std::find(noArquivo.begin(), noArquivo.end(), erro), noArquivo.end()) << erro;
        EXPECT_TRUE(std::any_of(erros.begin(), erros.end(), [](const std::string& l) {
            return l.rfind("Falha ao ativar processo no banco Ruim: ", 0) == 0;
        }));
        EXPECT_TRUE(std::none_of(erros.begin(), erros.end(), [](const std::string& l) {
            return l == "Iniciando serviço" || l.find("Processado com sucesso") != std::string::npos;
        }));
        const auto matriz = journal(diario, {"KOVRA_BANCO=Matriz"});
        EXPECT_NE(std::find(matriz.begin(), matriz.end(), "[Matriz] Processado com sucesso"), matriz.end());
        for (const auto& linha : matriz)
            EXPECT_EQ(linha.rfind("[Matriz] ", 0), 0u) << linha;
        RecordProperty("journalErrors", erros.front());
    }
}

// A log database that is the source under another spelling: the service moves nothing, says so in
// its log and in -status (not OK) and does not try again until a reload; a corrected
// configuration then moves the rows.
TEST_F(ServiceStatusTest, ALogDatabaseThatIsTheSourceIsBlockedUntilACorrectedConfigurationLoads)
{
    inserirCabecalhos(3, 2);
    banco->getLog()->setHostName("localhost");
    banco->getLog()->setDataBase(op.file().string());
    gravar(false);
    iniciar();
    auto bloqueado = statusAte({"\nMatriz    blocked"});
    EXPECT_EQ(bloqueado.status, 1) << bloqueado.out;
    auto texto = linhasDe(bloqueado.out);
    ASSERT_EQ(texto.size(), 3u) << bloqueado.out;
    EXPECT_EQ(texto[0].rfind("KOVRA WARNING - 1 of 1 databases blocked; Matriz: blocked by its configuration", 0), 0u)
        << texto[0];
    EXPECT_NE(texto[2].find("O banco de log localhost/3050:" + op.file().string() + " é o próprio banco de origem"),
              std::string::npos)
        << texto[2];
    const std::string linha = "(Erro): [Matriz] O banco de log localhost/3050:" + op.file().string();
    EXPECT_EQ(countOf(registroEm(folder.path() / "logs"), linha), 1u) << registroEm(folder.path() / "logs");
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 3);
    EXPECT_EQ(contar(op, "KOVRA_LOG_CAMPOS"), 6);

    configurar(*banco->getLog(), log);
    gravar(false);
    EXPECT_EQ(statusAte({"KOVRA OK", "'Matriz_copied'=9c"}).status, 0);
    EXPECT_EQ(contar(log, "KOVRA_LOG"), 3);
    EXPECT_EQ(countOf(registroEm(folder.path() / "logs"), linha), 1u);
    servico->signal(SIGTERM);
    EXPECT_EQ(servico->waitExit(60s), 0) << servico->err();
}

// How far behind, in time: rows that wait while the service is paused age by the source server's
// clock, in every form -status prints, and the thresholds (-w, -c) decide the verdict.
TEST_F(ServiceStatusTest, TheLagOfWaitingRowsShowsInEveryFormAndTheThresholdsDecideTheVerdict)
{
    gravar(false);
    iniciar();
    ASSERT_EQ(statusAte({"KOVRA OK - 1 of 1 databases idle", "'Matriz_lag'=0s;300;3600"}).status, 0);

    servico->signal(SIGTSTP);
    ASSERT_EQ(statusAte({"service csPaused"}).status, 0);
    op.execute("INSERT INTO KOVRA_LOG (TABELA, DATA) VALUES ('P', DATEADD(-400 SECOND TO CURRENT_TIMESTAMP))");
    op.execute("INSERT INTO KOVRA_LOG (TABELA, DATA) VALUES ('P', CURRENT_TIMESTAMP)");

    // Measured when asked, while paused, within the status query.
    auto aviso = statusAte({"Matriz: lag 40"});
    EXPECT_EQ(aviso.status, 1) << aviso.out;
    auto texto = linhasDe(aviso.out);
    ASSERT_EQ(texto.size(), 3u) << aviso.out;
    EXPECT_EQ(texto[0].rfind("KOVRA WARNING - 1 of 1 databases idle; Matriz: lag 40", 0), 0u) << texto[0];
    EXPECT_NE(texto[0].find("s (warning over 300s); service csPaused | "), std::string::npos) << texto[0];
    EXPECT_NE(texto[0].find("'Matriz_lag'=40"), std::string::npos) << texto[0];
    EXPECT_NE(texto[1].find("  LAG  "), std::string::npos) << texto[1];

    // The caller's thresholds: above neither, then above the critical one.
    auto ok = status({"-status", "-w", "600", "-c", "900"});
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find(";600;900"), std::string::npos) << ok.out;
    auto critico = status({"-status", "-c", "350"});
    EXPECT_EQ(critico.status, 2) << critico.out;
    EXPECT_NE(critico.out.find("s (critical over 350s)"), std::string::npos) << critico.out;

    const auto json = status({"-status", "-json"});
    EXPECT_EQ(json.status, 1) << json.out;
    auto j = nlohmann::json::parse(json.out);
    EXPECT_GE(j["databases"][0]["lag"], 400);
    EXPECT_LE(j["databases"][0]["lag"], 430);
    EXPECT_EQ(j["thresholds"]["lagWarning"], 300);

    // OpenMetrics, as a textfile collector reads it.
    const auto metricas = status({"-status", "-openmetrics"});
    EXPECT_EQ(metricas.status, 1);
    RecordProperty("openmetrics", metricas.out);
    const fs::path arquivo = folder.path() / "kovra.prom";
    std::ofstream(arquivo) << metricas.out;
    const auto lido = runToEnd(KOVRA_METRICAS_CHECK, {arquivo.string()}, {}, folder.path());
    ASSERT_EQ(lido.status, 0) << lido.err << metricas.out;
    bool viuAtraso = false;
    const auto familias = nlohmann::json::parse(lido.out);
    for (const auto& f : familias["openmetrics"])
        if (f["name"] == "kovra_lag_seconds") {
            ASSERT_EQ(f["samples"].size(), 1u);
            EXPECT_EQ(f["samples"][0][1]["database"], "Matriz");
            EXPECT_GE(f["samples"][0][2], 400);
            viuAtraso = true;
        }
    EXPECT_TRUE(viuAtraso) << metricas.out;
    EXPECT_NE(metricas.out.find("\nkovra_service_paused 1\n"), std::string::npos) << metricas.out;
    RecordProperty("text", aviso.out);
    RecordProperty("json", json.out);

    // Moved: nothing waits, OK again.
    servico->signal(SIGCONT);
    EXPECT_EQ(statusAte({"KOVRA OK - 1 of 1 databases idle", "'Matriz_lag'=0s;300;3600"}).status, 0);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
    servico->signal(SIGTERM);
    EXPECT_EQ(servico->waitExit(60s), 0) << servico->err();
}

TEST_F(ServiceStatusTest, NoEnabledDatabaseIsAWarningAndBadThresholdsAreUnknown)
{
    banco->setUsaLog(false);
    gravar(false);
    iniciar();
    auto aviso = statusAte({"KOVRA WARNING - no database enabled"});
    EXPECT_EQ(aviso.status, 1) << aviso.out;
    EXPECT_EQ(aviso.out, "KOVRA WARNING - no database enabled\n");

    auto ruim = status({"-status", "-w", "5m"});
    EXPECT_EQ(ruim.status, 3);
    EXPECT_EQ(ruim.out, "KOVRA UNKNOWN - -w \"5m\" is not a whole number of seconds from 0 to 316224000\n");
    servico->signal(SIGTERM);
    EXPECT_EQ(servico->waitExit(60s), 0) << servico->err();
}

// A reload while a batch is in hand: the worker cannot end until its log database answers (here
// a connection that stops answering mid-run, which holds the worker as a long batch does). The
// database stays listed, stopping, with its figures, and a stop then ends within its bound,
// leaving the worker behind with nothing lost.
TEST_F(ServiceStatusTest, AReloadDuringABatchInHandKeepsTheDatabaseListedAndAStopEndsWithinItsBound)
{
    TcpProxy rede(TcpProxy::Modo::Encaminha);
    banco->getLog()->setHostName("127.0.0.1");
    banco->getLog()->setPort(rede.porta());
    constexpr int Cabecalhos = 50000;
    inserirCabecalhos(Cabecalhos, 0);
    gravar({banco}, 50);
    iniciar();
    ASSERT_TRUE(waitUntil([&] { return contar(log, "KOVRA_LOG") >= 50; }));
    rede.congelar();
    ASSERT_LT(contar(log, "KOVRA_LOG"), Cabecalhos) << "the run ended before the connection was held";

    // The fixture's headers are dated 2024: their lag is years, a critical one.
    gravar({banco}, 50);
    const auto durante = statusAte({"KOVRA CRITICAL - 1 of 1 databases stopping; Matriz: lag "});
    EXPECT_EQ(durante.status, 2) << durante.out;
    auto texto = linhasDe(durante.out);
    ASSERT_EQ(texto.size(), 3u) << durante.out;
    EXPECT_EQ(texto[2].rfind("Matriz    stopping", 0), 0u) << texto[2];
    EXPECT_EQ(texto[0].find("'Matriz_copied'=0c"), std::string::npos) << "the figures stay: " << texto[0];
    RecordProperty("reloading", durante.out);
    // Still listed a while later: the reload waits for the worker.
    std::this_thread::sleep_for(1s);
    EXPECT_NE(status().out.find("1 of 1 databases stopping"), std::string::npos);

    servico->signal(SIGTERM);
    auto fim = servico->waitExit(TLogTransfer::PrazoParada + 2s);
    ASSERT_TRUE(fim) << "the stop waited for the reload";
    EXPECT_EQ(*fim, 0) << servico->err();
    const std::string registrado = registro();
    EXPECT_NE(
        registrado.find("(Erro): O processo do banco Matriz não terminou em 3 s; o serviço encerra sem aguardá-lo"),
        std::string::npos)
        << registrado;
    EXPECT_EQ(registrado.substr(registrado.size() - std::strlen("(Info): Serviço finalizado\r\n")),
              "(Info): Serviço finalizado\r\n");

    // Nothing lost: the log database holds 1..m, the source m'..N with m' <= m + 1.
    rede.setModo(TcpProxy::Modo::Recusa);
    const int copiados = contar(log, "KOVRA_LOG");
    EXPECT_EQ(linhas(log, "SELECT COALESCE(MAX(ID), 0) FROM KOVRA_LOG"),
              std::vector<std::string>{std::to_string(copiados)});
    const auto origem = linhas(op, "SELECT MIN(ID), MAX(ID), COUNT(*) FROM KOVRA_LOG");
    ASSERT_EQ(origem.size(), 1u);
    const int menor = std::stoi(origem[0].substr(0, origem[0].find('|')));
    EXPECT_LE(menor, copiados + 1);
    EXPECT_EQ(origem[0],
              std::to_string(menor) + "|" + std::to_string(Cabecalhos) + "|" + std::to_string(Cabecalhos - menor + 1));
}
