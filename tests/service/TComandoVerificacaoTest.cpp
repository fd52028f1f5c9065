/*
 * Writes configurations into a temporary folder, sets owners and modes on the file and the log
 * folder, and compares the problems TComandoVerificacao finds for the account nobody. entrada()
 * and escrever() build the XML; verificar() returns a result whose problems, code, text and JSON
 * are checked, and executar() is run for what it prints. The last test hands verificar() a checker
 * of its own to see how entries are spread over it. Files change hands throughout, so everything
 * is skipped unless run as root.
 */
#include "service/TComandoVerificacao.h"

#include "support/TempFolder.h"
#include "support/readFile.h"
#include "support/writeFile.h"

#include "configuration/kovraConfiguracaoDao.h"
#include "platform/file/TUserAccess.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>

namespace kovra {
namespace {

namespace fs = std::filesystem;

// Builds one banco element. The log database takes its name from the description, so entries
// described differently have different logs. extra goes in as a direct child of banco, which is
// where a port or a password of the source belongs. Nothing is escaped: the arguments must already
// be valid XML text.
std::string entrada(const std::string& descricao, const std::string& usaLog, const std::string& dataBase,
                    const std::string& extra = "")
{
    return "<banco><hostName>srv</hostName><dataBase>" + dataBase + "</dataBase><descricao>" + descricao +
           "</descricao><usaLog>" + usaLog + "</usaLog><log><hostName>logs</hostName><dataBase>/log/" + descricao +
           ".fdb</dataBase></log>" + extra + "</banco>";
}

// The configuration beside a program in a folder of its own, checked for the user nobody as the
// service's user. A ready set-up: nobody's group reads the file (0640), nobody owns the log folder.
class TComandoVerificacaoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test's body from running, so no test meets the members
        // left unset below.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the service's user is another user: only root can check for it";
        ::setenv("KOVRA_SERVICE_USER", "nobody", 1);
        TKovraConfiguracaoDao::initialize(pasta.path() / "KovraLogTransferService");
        // The result is dereferenced at once: the system must have an account called nobody.
        nobody = *platform::TUserAccount::find("nobody");
        fs::create_directory(log());
        ASSERT_EQ(::chown(log().c_str(), nobody.uid, nobody.gid), 0);
    }

    fs::path arquivo() const { return pasta.path() / "KovraConfiguracao.xml"; }
    fs::path log() const { return pasta.path() / "logs"; }

    // An empty caminhoLog stands for the ready log folder, and resto follows the list of entries
    // inside the root element. Each call sets owner and mode again, so a case that needs others
    // must change them after calling this.
    void escrever(const std::string& bancos, const std::string& caminhoLog = "", const std::string& resto = "")
    {
        test::writeFile(arquivo(), "<configuracao><caminhoLog>" + (caminhoLog.empty() ? log().string() : caminhoLog) +
                                       "</caminhoLog><bancos>" + bancos + "</bancos>" + resto + "</configuracao>");
        // Root owns the file and nobody's group may read it: with 0640 the service can read but
        // not write it, and other accounts can do neither.
        ASSERT_EQ(::chown(arquivo().c_str(), 0, nobody.gid), 0);
        ASSERT_EQ(::chmod(arquivo().c_str(), 0640), 0);
    }

    // Keeps order and repetitions, so comparing with the expected kinds also checks how many
    // problems there are and in which order they come.
    std::vector<std::string> tipos(const TResultadoVerificacao& r)
    {
        std::vector<std::string> t;
        for (const auto& p : r.problemas)
            t.push_back(p.tipo);
        return t;
    }

    test::TempFolder pasta;
    platform::TUserAccount nobody;
};

// Every problem the configuration and its files show is named, with what to do; the exit status
// says ready (0), problems (1) or unreadable (2).
TEST_F(TComandoVerificacaoTest, NamesEachProblemOfTheConfigurationAndItsFiles)
{
    using Preparar = std::function<void()>;
    // preparar brings the disk into the state named by what, just before the check; codigo and
    // tipos are what the check must then give.
    struct Case {
        const char* what;
        Preparar preparar;
        int codigo;
        std::vector<std::string> tipos;
    };
    const std::string dois = entrada("Matriz", "1", "/db/a.fdb") + entrada("Filial", "1", "/db/b.fdb");
    // Only the path; the case that needs the folder creates it.
    const fs::path fechada = pasta.path() / "fechada";
    const Case cases[] = {
        {"ready", [&] { escrever(dois); }, 0, {}},
        {"no file", [&] { fs::remove(arquivo()); }, 2, {"configurationMissing"}},
        {"not XML", [&] { test::writeFile(arquivo(), "<configuracao><bancos>"); }, 2, {"configurationUnreadable"}},
        {"others may read it",
         [&] {
             // Written first, since escrever would put the mode back to 0640.
             escrever(dois);
             ::chmod(arquivo().c_str(), 0644);
         },
         1,
         {"configurationReadableByOthers"}},
        {"the service's user may not read it",
         [&] {
             // With the group back to root, 0640 leaves nobody among the others, who have no
             // access.
             escrever(dois);
             ::chown(arquivo().c_str(), 0, 0);
         },
         1,
         {"configurationUnreadableByService"}},
        {"no entry enabled", [&] { escrever(entrada("Matriz", "0", "/db/a.fdb")); }, 1, {"noEnabledEntry"}},
        {"values the reader replaced",
         [&] {
             // Four values are replaced, one problem each: the port "abc", the usaLog "sim", a
             // password that is not base64 because of its space, and the cycle 0. "Matriz" stays
             // enabled, so the lack of an enabled entry is not reported as well.
             escrever(entrada("Matriz", "1", "/db/a.fdb", "<port>abc</port>") +
                          entrada("Filial", "sim", "/db/b.fdb", "<password>minha senha</password>"),
                      "", "<logTransfer><ciclo>0</ciclo></logTransfer>");
         },
         1,
         {"replacedValue", "replacedValue", "replacedValue", "replacedValue"}},
        {"one source twice, one description twice",
         [&] {
             // "/db/./a.fdb" is the same path as "/db/a.fdb", so entries 1 and 2 share a source
             // while 1 and 3 share a description: one problem for each pair.
             escrever(entrada("Matriz", "1", "/db/a.fdb") + entrada("Filial", "1", "/db/./a.fdb") +
                      entrada("Matriz", "1", "/db/c.fdb"));
         },
         1,
         {"repeatedSource", "repeatedDescription"}},
        {"a log database that is its source",
         [&] {
             // Written out because entrada fixes the log's host to "logs". "srv" and "SRV" count
             // as one server and "/a" and "//a" as one path, so the log is the source itself.
             escrever("<banco><hostName>srv</hostName><dataBase>/a</dataBase><descricao>A</descricao><usaLog>1"
                      "</usaLog><log><hostName>SRV</hostName><dataBase>//a</dataBase></log></banco>");
         },
         1,
         {"logDatabaseIsSource"}},
        {"a missing log folder the service's user can create",
         [&] { escrever(dois, (pasta.path() / "novo" / "log").string()); },
         0,
         {}},
        {"a missing log folder it cannot create",
         [&] {
             // Root owns the folder, so with 0755 nobody may enter it but not create anything in
             // it.
             fs::create_directory(fechada);
             ::chmod(fechada.c_str(), 0755);
             escrever(dois, (fechada / "log").string());
         },
         1,
         {"logFolderCannotBeCreated"}},
        {"a log folder it cannot write",
         [&] {
             ::chown(log().c_str(), 0, 0);
             ::chmod(log().c_str(), 0755);
             // The log folder may be changed before this, as escrever touches only the
             // configuration file.
             escrever(dois);
         },
         1,
         {"logFolderNotWritable"}},
        {"a log file it cannot write",
         [&] {
             // The folder still belongs to nobody, but root creates this file in it: a writable
             // folder does not make the file already there writable.
             test::writeFile(log() / "KovraLogTransfer_2024_03_05.log", "x");
             escrever(dois);
         },
         1,
         {"logFileNotWritable"}},
        {"a file where the folder should be",
         [&] {
             test::writeFile(pasta.path() / "arquivo", "x");
             escrever(dois, (pasta.path() / "arquivo").string());
         },
         1,
         {"logFolderNotAFolder"}},
        {"a folder the installed service sees read-only",
         [&] { escrever(dois, "/etc/kovra-log-teste/"); },
         1,
         {"logFolderHiddenFromService", "logFolderCannotBeCreated"}},
    };
    // The cases share one folder and run in this order. Each starts from the ready log folder
    // restored at the end of the loop and writes or removes the configuration file itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.preparar();
        // The empty list means no further checks per entry: only the configuration and its files
        // are looked at.
        const auto r = TComandoVerificacao::verificar({});
        EXPECT_EQ(r.codigo(), c.codigo) << r.texto();
        EXPECT_EQ(tipos(r), c.tipos) << r.texto();
        for (const auto& p : r.problemas) {
            EXPECT_FALSE(p.mensagem.empty());
            EXPECT_FALSE(p.acao.empty()) << p.mensagem;
        }
        // The value found in a password element must not be repeated in either output, even when
        // the problem is that very value.
        EXPECT_EQ(r.texto().find("minha senha"), std::string::npos);
        EXPECT_EQ(r.json().find("minha senha"), std::string::npos);
        // Back to the ready set-up.
        fs::remove_all(log());
        // A new folder belongs to root, so it has to be given to nobody again. Making it anew also
        // drops the log file and the modes a case left.
        fs::create_directory(log());
        ::chown(log().c_str(), nobody.uid, nobody.gid);
    }
}

// What -check prints: the verdict, one line per entry, one per problem with what to do; the same
// as one JSON document; and nothing on disk changes.
TEST_F(TComandoVerificacaoTest, PrintsOneLinePerEntryAndPerProblemOrOneJsonDocumentAndChangesNothing)
{
    // The port is "3O50" with a letter O, which is not a number. The log folder does not exist
    // yet, and that alone is no problem as long as the service's user can create it.
    escrever(entrada("Matriz", "1", "/db/a.fdb") + entrada("Filial", "1", "/db/b.fdb", "<port>3O50</port>") +
                 entrada("Antiga", "0", "/db/c.fdb"),
             (pasta.path() / "ainda-nao").string());
    const std::string antes = test::readFile(arquivo());

    std::FILE* saida = std::tmpfile();
    std::FILE* erros = std::tmpfile();
    EXPECT_EQ(TComandoVerificacao::executar({}, saida, erros, {}), 1);
    std::rewind(saida);
    char bloco[8192] = {};
    // The text gets its length from what fread returned. When no note is printed, find returns
    // npos and the cut below keeps the whole text.
    std::string texto(bloco, std::fread(bloco, 1, sizeof bloco - 1, saida));
    // Notes depend on where the temporary folder lies (one under /tmp gets one).
    texto = texto.substr(0, texto.find("Nota: "));
    // The disabled entry counts on neither side of "1 de 2", yet it still gets a line of its own.
    EXPECT_EQ(texto, "Configuração " + arquivo().string() +
                         ": 1 de 2 bancos ativos prontos; 1 problema\n"
                         "  nº 1 \"Matriz\": pronto\n"
                         "  nº 2 \"Filial\": 1 problema\n"
                         "  nº 3 \"Antiga\": desativado\n"
                         "Problema (nº 2 \"Filial\"): Valor inválido na configuração: banco \"Filial\" (nº 2), <port>: "
                         "\"3O50\" não é um número inteiro; usando 0, sem porta: a padrão do servidor (3050). O que "
                         "fazer: escreva em <port> a porta do servidor Firebird (1 a 65535), ou deixe-o vazio para a "
                         "padrão, 3050\n");
    std::fclose(saida);
    std::fclose(erros);

    const auto json = nlohmann::json::parse(TComandoVerificacao::verificar({}).json());
    EXPECT_EQ(json["status"], "problems");
    EXPECT_EQ(json["exit"], 1);
    EXPECT_EQ(json["file"], arquivo().string());
    EXPECT_EQ(json["serviceUser"], "nobody");
    ASSERT_EQ(json["entries"].size(), 3u);
    EXPECT_EQ(json["entries"][1]["verdict"], "problems");
    // The unusable port was replaced by 0, so the address is shown without one.
    EXPECT_EQ(json["entries"][1]["source"], "srv:/db/b.fdb");
    EXPECT_EQ(json["entries"][2]["verdict"], "disabled");
    ASSERT_EQ(json["problems"].size(), 1u);
    // Entries are numbered from 1 here, as in the printed text, while the array starts at 0: entry
    // 2 is entries[1].
    EXPECT_EQ(json["problems"][0]["entry"], 2);
    EXPECT_EQ(json["problems"][0]["kind"], "replacedValue");
    EXPECT_EQ(json["problems"][0]["element"], "port");
    EXPECT_EQ(json["problems"][0]["found"], "3O50");

    // Compared after both ways of running the check, so neither may have written to the file.
    EXPECT_EQ(test::readFile(arquivo()), antes);
    EXPECT_FALSE(fs::exists(pasta.path() / "ainda-nao")) << "the log folder is checked, not made";

    // Anything but -json is refused, with status 2.
    saida = std::tmpfile();
    erros = std::tmpfile();
    // The message names only -x, so "--JSON", with two dashes and in capitals, was taken as -json.
    EXPECT_EQ(TComandoVerificacao::executar({"--JSON", "-x"}, saida, erros, {}), 2);
    std::rewind(erros);
    // The buffer still holds the earlier output; the length returned by fread keeps those bytes
    // out.
    const std::string erro(bloco, std::fread(bloco, 1, sizeof bloco - 1, erros));
    EXPECT_EQ(erro.rfind("Opção desconhecida: -x\n", 0), 0u) << erro;
    std::fclose(saida);
    std::fclose(erros);
}

// The checks of an entry beyond its configuration (the databases') run once per enabled entry,
// the entries side by side; what they find, and what they throw, becomes the entry's problems.
TEST_F(TComandoVerificacaoTest, EveryEnabledEntryGoesThroughTheEntryChecksSideBySide)
{
    // Positions count disabled entries too: A is 1, B is 2, Off is 3 and C is 4, which gives the 2
    // and the 4 in the expected problems.
    escrever(entrada("A", "1", "/db/a.fdb") + entrada("B", "1", "/db/b.fdb", "<port>x</port>") +
             entrada("Off", "0", "/db/c.fdb") + entrada("C", "1", "/db/c.fdb"));
    // Guards vistos and juntos, which the calls for several entries change at the same time.
    std::mutex trava;
    std::condition_variable todos;
    std::map<std::string, bool> vistos; // entry -> configuracaoSa
    bool juntos = true;
    // Works as a meeting point: each call enters its entry in the map and goes on only when all
    // three enabled entries are there.
    const TVerificadorEntrada verificador = [&](const TContextoEntrada& c) {
        std::unique_lock lock(trava);
        // False for B because of its port "x"; an entry with a configuration problem is still
        // handed to the checker.
        vistos[c.banco.getDescricao()] = c.configuracaoSa;
        // Wakes the calls already waiting, so that they look at the size of the map again.
        todos.notify_all();
        // Each waits for the others: checks run one after the other would never all arrive.
        juntos = todos.wait_for(lock, std::chrono::seconds(20), [&] { return vistos.size() == 3; }) && juntos;
        // Thrown only after the meeting, so the other two calls are not left waiting. The
        // exception must end up as a checkFailed problem of entry 4 without costing the others
        // theirs.
        if (c.banco.getDescricao() == "C")
            throw std::runtime_error("sem resposta de srv");
        std::vector<TProblemaVerificacao> problemas;
        if (c.banco.getDescricao() == "B") {
            // The entry's number is not filled in here; the 2 in the result is put there by
            // verificar.
            TProblemaVerificacao p;
            p.tipo = "sourceTable";
            p.mensagem = "falta KOVRA_LOG";
            p.acao = "crie-a";
            problemas.push_back(p);
        }
        return problemas;
    };
    const auto r = TComandoVerificacao::verificar({verificador});
    EXPECT_TRUE(juntos);
    EXPECT_EQ(vistos, (std::map<std::string, bool>{{"A", true}, {"B", false}, {"C", true}}));
    std::vector<std::string> achados;
    for (const auto& p : r.problemas)
        achados.push_back(std::to_string(p.entrada) + " " + p.tipo + " " + p.mensagem);
    // The order follows the entries, not the order in which their checks finish, and B's
    // configuration problem comes before the one its checker found. The first message is taken
    // from the result itself, as its wording is checked elsewhere.
    EXPECT_EQ(achados, (std::vector<std::string>{
                           "2 replacedValue " + r.problemas[0].mensagem,
                           "2 sourceTable falta KOVRA_LOG",
                           "4 checkFailed A verificação do banco falhou: sem resposta de srv",
                       }));
    EXPECT_EQ(r.codigo(), 1);
}

} // namespace
} // namespace kovra
