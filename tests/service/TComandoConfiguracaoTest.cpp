/*
 * Runs the -config command in-process: arguments and standard input go in, and the exit status,
 * the two output streams and the XML file in a temporary folder are checked. Each test goes
 * through the fixture's config(), directly or by way of adicionar() and doisBancos(), and reads
 * the file back through TKovraConfiguracaoDao where its values matter or as raw text where it must
 * not have changed. Status 0 stands for a saved change or a list, 1 for a refused change, and 2
 * for wrong arguments or a configuration that cannot be read. The last test watches the file as a
 * running service would.
 */
#include "service/TComandoConfiguracao.h"

#include "configuration/RealisticBody.h"
#include "configuration/differences.h"
#include "support/TempFolder.h"
#include "support/readFile.h"
#include "support/waitUntil.h"
#include "support/writeFile.h"

#include "configuration/kovraConfiguracaoDao.h"
#include "transfer/fileChangeNotify.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace kovra {
namespace {

namespace fs = std::filesystem;

// What one run of the command left behind: its exit status and the whole text of both streams.
struct Saida {
    int status;
    std::string out;
    std::string err;
};

// Takes the stream over: it reads everything from the start and closes it, so the caller must not
// use it again.
std::string conteudo(std::FILE* arquivo)
{
    // The command left the position after its last write; without this nothing would be read.
    std::rewind(arquivo);
    std::string texto;
    char bloco[4096];
    // A short last block is appended by its own count; the loop ends at the first read of 0 bytes.
    for (std::size_t n; (n = std::fread(bloco, 1, sizeof bloco, arquivo)) > 0;)
        texto.append(bloco, n);
    std::fclose(arquivo);
    return texto;
}

// The program's own file name beside the configuration, as the store computes it; the service's
// user is nobody, whose group a new file gets.
class TComandoConfiguracaoTest : public ::testing::Test {
protected:
    // Each test gets a new fixture and so a new folder; the store has to be pointed at it before
    // the first command runs.
    void SetUp() override
    {
        ::setenv("KOVRA_SERVICE_USER", "nobody", 1);
        TKovraConfiguracaoDao::initialize(pasta.path() / "KovraLogTransferService");
    }

    // Runs the command once with entrada as its whole standard input. The input is a file and not
    // a terminal, so an add gets its passwords only with --password-stdin.
    Saida config(std::vector<std::string> argumentos, const std::string& entrada = "")
    {
        std::FILE* in = std::tmpfile();
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::fputs(entrada.c_str(), in);
        // Without this the command would start reading where the writing ended and find no
        // password.
        std::rewind(in);
        const int status = TComandoConfiguracao::executar(argumentos, in, out, err);
        // Only the input is closed here; conteudo closes the other two streams.
        std::fclose(in);
        return {status, conteudo(out), conteudo(err)};
    }

    fs::path arquivo() const { return pasta.path() / "KovraConfiguracao.xml"; }

    // Two entries, Matriz and Filial, both enabled.
    void doisBancos()
    {
        // The helper returns void because a failed ASSERT leaves it with a plain return.
        ASSERT_EQ(adicionar("Matriz", "srv:/db/matriz.fdb", "logs:/log/matriz.fdb").status, 0);
        ASSERT_EQ(adicionar("Filial", "srv:/db/filial.fdb", "logs:/log/filial.fdb").status, 0);
    }

    // The single line "senha" serves as the password of both databases. The result goes back to
    // the caller, which decides whether the add had to succeed.
    Saida adicionar(const std::string& descricao, const std::string& origem, const std::string& log)
    {
        return config({"add", descricao, "--source", origem, "--log", log, "--password-stdin"}, "senha\n");
    }

    test::TempFolder pasta;
};

// The passwords come from standard input, never from the command line; they reach the file only
// base64-encoded, and neither list nor any other output shows them.
TEST_F(TComandoConfiguracaoTest, AddTakesThePasswordsFromStandardInputAndNothingShowsThem)
{
    struct Case {
        const char* entrada;
        const char* origem;
        const char* log;
    };
    // One line gives both passwords, and a second line gives the log database its own. An empty
    // second line counts as none, so "Pa$$ 1\n\n" still yields "Pa$$ 1" twice. The last line may
    // lack its line end, and a CR before it is not part of the password.
    const Case cases[] = {
        {"Pa$$ 1\n", "Pa$$ 1", "Pa$$ 1"},           {"Pa$$ 1\nLog-2\n", "Pa$$ 1", "Log-2"},
        {"Pa$$ 1\n\n", "Pa$$ 1", "Pa$$ 1"},         {"Pa$$ 1", "Pa$$ 1", "Pa$$ 1"},
        {"Pa$$ 1\r\nLog-2\r\n", "Pa$$ 1", "Log-2"}, {"s\xC3\xAAnha\n", "s\xC3\xAAnha", "s\xC3\xAAnha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entrada);
        // Each case adds "Matriz" anew; with the file of the case before still there, the
        // description would be a repeated one and the add refused.
        fs::remove(arquivo());
        // The options mix spellings on purpose: one or two dashes, any case, the value after a
        // space or after "=", and an empty value for --role.
        const auto r = config({"add", "Matriz", "--source", "srv/3051:/db/m.fdb", "--log=logs:/log/m.fdb", "--USER",
                               "KOVRA", "--role", "", "-charset", "UTF8", "--log-user", "AUDITOR", "--password-stdin"},
                              c.entrada);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const auto carregada = TKovraConfiguracaoDao::buscar();
        ASSERT_EQ(carregada->getBancos().size(), 1u);
        const auto& b = *carregada->getBancos()[0];
        EXPECT_EQ(b.getPassword(), c.origem);
        EXPECT_EQ(b.getLog()->getPassword(), c.log);
        EXPECT_EQ(b.getUrl() + " " + b.getUserName() + " [" + b.getRole() + "] " + b.getCharset(),
                  "srv/3051:/db/m.fdb KOVRA [] UTF8");
        // The log address was given without a port and comes back with 3050, not with the source's
        // 3051. The character set, given once, reaches both databases, while --log-user replaces
        // the user for the log alone.
        EXPECT_EQ(b.getLog()->getUrl() + " " + b.getLog()->getUserName() + " [" + b.getLog()->getRole() + "] " +
                      b.getLog()->getCharset(),
                  "logs/3050:/log/m.fdb AUDITOR [] UTF8");
        EXPECT_TRUE(b.getUsaLog());
        EXPECT_TRUE(b.getPadrao());

        const auto lista = config({"list"});
        EXPECT_EQ(lista.status, 0);
        EXPECT_NE(lista.out.find("Matriz     srv/3051:/db/m.fdb  logs/3050:/log/m.fdb  KOVRA / AUDITOR  sim"),
                  std::string::npos)
            << lista.out;
        // r.err is not among these because it was found empty above. The file is searched as raw
        // text, so a password saved unencoded would show up here.
        for (const auto& texto : {r.out, lista.out, lista.err, test::readFile(arquivo())}) {
            EXPECT_EQ(texto.find(c.origem), std::string::npos) << texto;
            EXPECT_EQ(texto.find(c.log), std::string::npos) << texto;
        }
    }
}

// The file is replaced whole: a new one is the service's group's, 0640; an existing one keeps its
// owner, group and mode, and everything the command did not change, the other tools' sections
// included.
TEST_F(TComandoConfiguracaoTest, ChangesKeepTheFilesOwnershipAndEverySectionTheyDidNotChange)
{
    ASSERT_EQ(adicionar("Matriz", "srv:/db/matriz.fdb", "logs:/log/matriz.fdb").status, 0);
    struct stat st {};
    ASSERT_EQ(::stat(arquivo().c_str(), &st), 0);
    // st_mode also carries the file type; the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // Only root may give a file to a group it is not a member of, so the group is checked for root
    // alone.
    if (::geteuid() == 0) {
        EXPECT_EQ(st.st_gid, 65534u) << "the group of the service's user, nobody";
    }

    // A file as the sibling tools write it, with a section of a tool this program does not know.
    std::string corpo = test::RealisticBody;
    // Cuts from the observacao element up to the first banco. The second argument of erase is a
    // length, hence the difference of the two positions.
    corpo.erase(corpo.find("    <observacao>"), corpo.find("<banco>") - corpo.find("    <observacao>"));
    test::writeFile(arquivo(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + corpo);
    if (::geteuid() == 0) {
        // Owner 1 and group 2 are neither root's nor nobody's, so ownership that was kept cannot
        // be mistaken for ownership set afresh.
        ASSERT_EQ(::chown(arquivo().c_str(), 1, 2), 0);
    }
    // Differs from the 0640 of a new file, so the check at the end can tell a kept mode from a
    // default one.
    ASSERT_EQ(::chmod(arquivo().c_str(), 0620), 0);
    // Loaded before the commands run. Further down the expected changes are made to this copy by
    // hand, and it is then compared with what the file holds.
    const auto antes = TKovraConfiguracaoDao::buscar();
    const auto ino = fs::status(arquivo()).permissions();

    ASSERT_EQ(config({"set", "ciclo", "77"}).status, 0);
    ASSERT_EQ(config({"-SET", "CAMINHOLOG", "/var/log/kovra"}).status, 0);
    // The order matters: this disable is refused while the entry is the only one enabled. The
    // enable after it fails for want of a log database, so only adding "Loja" brings a second
    // enabled entry, and the same disable is then accepted.
    ASSERT_EQ(config({"disable", "Estoque São Paulo"}).status, 1) << "the last enabled entry stays";
    const auto semLog = config({"enable", "Matriz Açúcar & Álcool"});
    EXPECT_EQ(semLog.status, 1);
    EXPECT_NE(semLog.err.find("<log/dataBase> vazio"), std::string::npos) << semLog.err;
    ASSERT_EQ(adicionar("Loja", "srv:/db/loja.fdb", "logs:/log/loja.fdb").status, 0);
    const auto r = config({"--disable", "Estoque São Paulo"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Banco \"Estoque São Paulo\" desativado em " + arquivo().string() +
                         "; o serviço em execução recarrega a configuração sozinho\n");

    const auto depois = TKovraConfiguracaoDao::buscar();
    // These three edits repeat what the accepted set and disable commands did; any other
    // difference from the file fails the test.
    antes->getKovraLogTransferConfig()->setCiclo(77);
    antes->setCaminhoLog("/var/log/kovra");
    antes->getBancos()[0]->setUsaLog(false);
    ASSERT_EQ(depois->getBancos().size(), 3u);
    EXPECT_EQ(depois->getBancos()[2]->getDescricao(), "Loja");
    // "Loja" has no counterpart in antes and, being added last, is the third entry; it is taken
    // off so that only the older content is compared.
    depois->getBancos().pop_back();
    EXPECT_EQ(test::differences(*antes, *depois), "");
    EXPECT_EQ(depois->getSecoesAlheias(), antes->getSecoesAlheias());
    EXPECT_NE(test::readFile(arquivo()).find("<destino>F:\\Exportação\\</destino>"), std::string::npos);
    ASSERT_EQ(::stat(arquivo().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0620u);
    EXPECT_EQ(fs::status(arquivo()).permissions(), ino);
    if (::geteuid() == 0) {
        EXPECT_EQ(std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid), "1:2");
    }
    // The configuration itself is the one entry the folder may hold.
    EXPECT_EQ(std::distance(fs::directory_iterator(pasta.path()), fs::directory_iterator()), 1)
        << "no temporary file is left beside it";
}

// A change that the check would reject, or that names nothing, leaves the file byte for byte;
// the refusal says why and what to do, with exit status 1.
TEST_F(TComandoConfiguracaoTest, ARefusedChangeLeavesTheFileAsItWas)
{
    doisBancos();
    const std::string original = test::readFile(arquivo());
    struct Case {
        std::vector<std::string> argumentos;
        std::string motivo;
    };
    // Addresses are compared in their normal form: "SRV/3050:/db/./matriz.fdb" is
    // "srv:/db/matriz.fdb", and localhost is 127.0.0.1. In the third case the second --source
    // replaces the first, which is why source and log coincide. An entry being added is named by
    // the position it would take, nº 3 after the two present.
    const Case cases[] = {
        {{"add", "Matriz", "--source", "srv:/db/outro.fdb", "--log", "logs:/l.fdb", "--password-stdin"},
         "Já há um banco com a descrição \"Matriz\""},
        {{"add", "Loja", "--source", "SRV/3050:/db/./matriz.fdb", "--log", "logs:/l.fdb", "--password-stdin"},
         "Os bancos \"Matriz\" (nº 1) e \"Loja\" (nº 3) têm a mesma origem"},
        {{"add", "Loja", "--source", "srv:/db/loja.fdb", "--log", "127.0.0.1:/db/x.fdb", "--source",
          "localhost:/db/x.fdb", "--password-stdin"},
         "O banco de log do banco \"Loja\" (nº 3) é a própria origem"},
        {{"set", "ciclo", "0"}, "\"0\" não é um ciclo"},
        {{"set", "ciclo", "-5"}, "\"-5\" não é um ciclo"},
        {{"set", "caminhoLog", "log"}, "\"log\" não é um caminho absoluto"},
        {{"remove", "Loja"}, "Nenhum banco da configuração tem a descrição \"Loja\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argumentos[0] + " " + c.argumentos[1]);
        // Every case gets a password line, so that an add reaches the check of the configuration
        // instead of stopping for want of a password.
        const auto r = config(c.argumentos, "senha\n");
        EXPECT_EQ(r.status, 1);
        // rfind with position 0 can match only at the very start, so this asks whether the text
        // begins with the refusal and its reason.
        EXPECT_EQ(r.err.rfind("Alteração recusada; o arquivo fica como estava:\n" + c.motivo, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(". O que fazer: "), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::readFile(arquivo()), original);
    }
    // With two entries enabled the first disable is accepted, and the file it leaves becomes the
    // new reference. The second would leave none enabled and must not touch it.
    ASSERT_EQ(config({"disable", "Matriz"}).status, 0);
    const std::string umAtivo = test::readFile(arquivo());
    const auto r = config({"disable", "Filial"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Nenhum banco da configuração tem usaLog 1"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(arquivo()), umAtivo);
}

// Arguments that do not make a command change nothing and end with status 2 and the usage.
TEST_F(TComandoConfiguracaoTest, WrongArgumentsChangeNothingAndEndWithStatus2)
{
    // The entries exist so that "enable Matriz" would work but for the extra argument under test.
    doisBancos();
    const std::string original = test::readFile(arquivo());
    struct Case {
        std::vector<std::string> argumentos;
        std::string entrada;
        std::string mensagem;
    };
    // Most add cases are given a password where one would be needed, so that the message names the
    // fault meant. The case without --password-stdin shows that a waiting "x" is not taken
    // unasked, and "--disabled" after enable that an option the command knows is still refused
    // where it does not belong.
    const Case cases[] = {
        {{}, "", "Falta o que fazer: list, add, remove, enable, disable ou set"},
        {{"show"}, "", "Opção desconhecida: show"},
        {{"add", "Loja", "--source", "srv:/a", "--log", "l:/b", "--password", "x"},
         "",
         "Senhas nunca vêm da linha de comando"},
        {{"add", "Loja", "--source", "srv:/a", "--log", "l:/b", "--senha=x"}, "", "Senhas nunca vêm da linha"},
        {{"add", "Loja", "--log", "l:/b", "--password-stdin"}, "x\n", "Falta --source <host>[/<porta>]:<caminho>"},
        {{"add", "Loja", "--source", "/db/a.fdb", "--log", "l:/b", "--password-stdin"},
         "x\n",
         "--source: \"/db/a.fdb\" não diz o servidor"},
        {{"add", "Loja", "--source", "srv:/a", "--log", "l:/b", "--port", "1"}, "", "Opção desconhecida: --port"},
        {{"add", "Loja", "--source", "srv:/a", "--log"}, "", "Falta o valor de --log"},
        {{"add", "--source", "srv:/a", "--log", "l:/b", "--password-stdin"}, "x\n", "Falta a descrição do banco"},
        {{"add", "Loja", "--source", "srv:/a", "--log", "l:/b"},
         "x\n",
         "Sem terminal para pedir as senhas: dê-as na entrada padrão com --password-stdin"},
        {{"add", "Loja", "--source", "srv:/a", "--log", "l:/b", "--password-stdin"},
         "",
         "--password-stdin: a entrada padrão não trouxe a senha"},
        {{"enable", "Matriz", "Filial"}, "", "Sobra \"Filial\" depois de a descrição do banco"},
        {{"enable", "Matriz", "--disabled"}, "", "As opções --source, --log, ... servem só a add"},
        {{"set", "intervalo", "5"}, "", "Não há o que definir em \"intervalo\": use ciclo ou caminhoLog"},
        {{"list", "Matriz"}, "", "Sobra \"Matriz\" depois de list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argumentos));
        const auto r = config(c.argumentos, c.entrada);
        EXPECT_EQ(r.status, 2);
        // The message has to open the error text; the usage may follow anywhere after it.
        EXPECT_EQ(r.err.rfind(c.mensagem, 0), 0u) << r.err;
        EXPECT_NE(r.err.find("Uso: KovraLogTransferService -config list"), std::string::npos) << r.err;
        EXPECT_EQ(test::readFile(arquivo()), original);
    }
    // A password with what the file cannot hold is refused, with nothing saved.
    const auto r =
        config({"add", "Loja", "--source", "srv:/a", "--log", "l:/b", "--password-stdin"}, "\xE2\x82\xAC uro\n");
    // Status 1 and not 2: the arguments do make a command, and it is the value of the password
    // that is refused. The "ê" of an earlier test was accepted, the euro sign is not.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("tem um caractere que o arquivo de configuração não guarda"), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(arquivo()), original);
}

// A configuration that is not there, or does not read, is said, with status 2; add starts a
// new one.
TEST_F(TComandoConfiguracaoTest, AMissingOrBrokenFileIsSaidAndOnlyAddStartsANewOne)
{
    // No command has written a file yet in this test's folder, so both runs meet a missing one.
    for (const auto& argumentos : std::vector<std::vector<std::string>>{{"list"}, {"enable", "A"}}) {
        const auto r = config(argumentos);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err,
                  "Arquivo de configuração não encontrado: " + arquivo().string() + "; crie-o com -config add\n");
    }
    // Two elements opened and never closed, all on the first line, hence the ":1:" after the path
    // in the message.
    test::writeFile(arquivo(), "<configuracao><bancos>");
    const auto r = config({"list"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("Falha ao carregar configuração: " + arquivo().string() + ":1: ", 0), 0u) << r.err;
    // A file that does not read is left for its owner to mend, not replaced.
    EXPECT_EQ(test::readFile(arquivo()), "<configuracao><bancos>");
}

// A running service's watcher sees the file that replaced the old one, and reloads.
TEST_F(TComandoConfiguracaoTest, TheWatcherOfARunningServiceSeesTheNewFile)
{
    // Both entries are enabled, so "Filial" can be disabled below without leaving the
    // configuration with none. The file is also complete before the watcher starts, so these adds
    // do not count as reloads.
    doisBancos();
    // Atomic because the test polls it while the watcher's callback counts.
    std::atomic<int> cargas{0};
    TFileChangNotify observador(arquivo().string(), [&](TFileChangNotify&) { ++cargas; });
    observador.iniciar();
    // The replaced file may carry the same second as the old one; the watcher must still see it.
    ASSERT_EQ(config({"set", "ciclo", "10"}).status, 0);
    // Waits for the first reload before the next command; two replacements in quick succession
    // could be seen as one, and the count would never reach 2.
    EXPECT_TRUE(test::waitUntil([&] { return cargas.load() == 1; }));
    ASSERT_EQ(config({"disable", "Filial"}).status, 0);
    EXPECT_TRUE(test::waitUntil([&] { return cargas.load() == 2; }));
    // Ends the watcher while the counter its callback refers to still exists.
    observador.TerminateAndWait();
}

} // namespace
} // namespace kovra
