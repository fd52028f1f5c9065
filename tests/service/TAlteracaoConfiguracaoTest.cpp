/*
 * Tests two things: the parser for database addresses given as <host>[/<porta>]:<caminho>, and the
 * changes made to a loaded configuration. Both work through tables that pair an input with its
 * result or with the start of the error message. For a change, XML text is read into a
 * configuration object and also kept as a document; TAlteracaoConfiguracao gets both, one of its
 * methods edits the object, and conferir() then judges the result. A refusal arrives as ERecusa
 * from either step.
 */
#include "service/TAlteracaoConfiguracao.h"

#include "configuration/TDefaultPassword.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"

#include <gtest/gtest.h>

#include <functional>

namespace kovra {
namespace {

TEST(TEnderecoArgumento, ReadsHostPortAndPathAndSaysWhatIsWrongOtherwise)
{
    struct Bom {
        const char* texto;
        const char* servidor;
        int porta;
        const char* caminho;
    };
    // Without "/<porta>" the port is 3050. The first colon outside brackets ends the server part,
    // so in "srv:C:\Dados\LOJA.FDB" the drive's colon stays in the path, and in
    // "[::1]/3052:/db/a.fdb" those of the IPv6 address stay in the server, brackets included.
    const Bom bons[] = {
        {"localhost:/var/lib/firebird/data/loja.fdb", "localhost", 3050, "/var/lib/firebird/data/loja.fdb"},
        {"10.0.0.5/3051:loja", "10.0.0.5", 3051, "loja"},
        {"srv:C:\\Dados\\LOJA.FDB", "srv", 3050, "C:\\Dados\\LOJA.FDB"},
        {"[::1]/3052:/db/a.fdb", "[::1]", 3052, "/db/a.fdb"},
        {"[fe80::1]:/db/a.fdb", "[fe80::1]", 3050, "/db/a.fdb"},
    };
    for (const auto& b : bons) {
        SCOPED_TRACE(b.texto);
        const auto e = TEnderecoArgumento::ler(b.texto);
        EXPECT_EQ(e.servidor, b.servidor);
        EXPECT_EQ(e.porta, b.porta);
        EXPECT_EQ(e.caminho, b.caminho);
    }
    struct Ruim {
        const char* texto;
        const char* mensagem;
    };
    // The port is whatever stands between "/" and ":", even nothing; 0 and 65536 lie just outside
    // the range. Without any colon, "loja.fdb" lacks a server, while "srv/3050" counts as a server
    // with a port and lacks the path. An unclosed bracket is reported as such, before the port.
    const Ruim ruins[] = {
        {"/var/lib/firebird/data/loja.fdb", "\"/var/lib/firebird/data/loja.fdb\" não diz o servidor"},
        {"loja.fdb", "\"loja.fdb\" não diz o servidor"},
        {"srv:", "\"srv:\" não diz o caminho do banco depois de \":\""},
        {"srv/3050", "\"srv/3050\" não diz o caminho do banco depois de \":\""},
        {"srv/abc:/a", "\"abc\" não é uma porta (1 a 65535)"},
        {"srv/0:/a", "\"0\" não é uma porta (1 a 65535)"},
        {"srv/65536:/a", "\"65536\" não é uma porta (1 a 65535)"},
        {"srv/:/a", "\"\" não é uma porta (1 a 65535)"},
        {"[::1/3050:/a", "\"[::1/3050:/a\": falta o \"]\" do endereço IPv6"},
        {"[::1]x:/a", "\"[::1]x:/a\": depois do servidor vem \"/<porta>\" ou \":\""},
    };
    for (const auto& r : ruins) {
        SCOPED_TRACE(r.texto);
        try {
            // Returning at all is the failure here. An exception of an unrelated type is not
            // caught below and fails the test as well.
            TEnderecoArgumento::ler(r.texto);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            const std::string mensagem = e.what();
            // rfind with position 0 can match only at the very start, so this is a "starts with"
            // check; the table leaves out the rest of the message.
            EXPECT_EQ(mensagem.rfind(r.mensagem, 0), 0u) << mensagem;
            // Whatever was wrong, the message must also show the expected form.
            EXPECT_NE(mensagem.find("escreva <host>[/<porta>]:<caminho>"), std::string::npos) << mensagem;
        }
    }
}

class TAlteracaoConfiguracaoTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test. Both calls are static, so what they set is shared
    // by these tests and not renewed for each.
    static void SetUpTestSuite()
    {
        TDefaultPassword::loadNone();
        TKovraConfiguracaoDao::initialize("/opt/kovra/KovraLogTransferService");
    }

    // Builds a new object on each call, so a case can change its configuration without affecting
    // the next. The body goes inside the root element and must not bring its own.
    static std::shared_ptr<IKovraConfiguracao> carregar(const std::string& corpo)
    {
        const auto documento = TXmlDocument::parseMemory("<configuracao>" + corpo + "</configuracao>", "c.xml");
        auto c = std::make_shared<TKovraConfiguracao>();
        TKovraConfiguracaoXML::xmlToObject(documento.root(), *c);
        return c;
    }
};

// Builds one entry's XML. The log database is named after the description, so entries with
// different descriptions never share one. extra comes last inside the entry, where it can add an
// element or repeat one. Nothing is escaped, so the arguments must already be valid XML text.
std::string banco(const std::string& descricao, const std::string& dataBase, bool ativo = true,
                  const std::string& extra = "")
{
    return "<banco><hostName>srv</hostName><dataBase>" + dataBase + "</dataBase><descricao>" + descricao +
           "</descricao><padrao>0</padrao><usaLog>" + (ativo ? "1" : "0") +
           "</usaLog><log><hostName>logs</hostName><dataBase>/log/" + descricao + ".fdb</dataBase></log>" + extra +
           "</banco>";
}

// Sets only the description and the two addresses; every other field keeps what a new TNovoBanco
// holds. The addresses go through the same parser as above, so a malformed one throws here, not in
// the change under test.
TNovoBanco novo(const std::string& descricao, const std::string& origem, const std::string& log)
{
    TNovoBanco n;
    n.descricao = descricao;
    n.origem = TEnderecoArgumento::ler(origem);
    n.log = TEnderecoArgumento::ler(log);
    return n;
}

// A change is refused when the configuration check would reject the result for a reason the
// loaded file did not have already; a fault the file had before does not block other changes.
TEST_F(TAlteracaoConfiguracaoTest, RefusesWhatTheCheckWouldRejectAndTakesTheRest)
{
    using Alterar = std::function<void(TAlteracaoConfiguracao&)>;
    struct Case {
        const char* what;
        std::string corpo;
        Alterar alterar;
        std::string recusa; // the start of the refusal; empty: taken
    };
    // Matriz is number 1 and Filial number 2, so an added entry is number 3 in the expected
    // messages.
    const std::string dois = "<bancos>" + banco("Matriz", "/db/a.fdb") + banco("Filial", "/db/b.fdb") + "</bancos>";
    // Sources are compared by meaning, not by spelling: "SRV/3050:/db//a.fdb" equals the host srv
    // with /db/a.fdb, since letter case of the host, the standard port and a doubled slash make no
    // difference. ativar() tells whether it changed anything: true for disabling Filial, false for
    // enabling it again. Paths in the messages about lost content count from 1, so
    // "bancos/banco[2]/port[2]" is the second <port> of the second entry.
    const Case cases[] = {
        {"a new entry", dois, [](auto& a) { a.adicionar(novo("Loja", "srv:/db/c.fdb", "logs:/log/c.fdb")); }, ""},
        {"a repeated description", dois,
         [](auto& a) { a.adicionar(novo(" Matriz", "srv:/db/c.fdb", "logs:/log/c.fdb")); },
         "Já há um banco com a descrição \" Matriz\""},
        {"a blank description", dois, [](auto& a) { a.adicionar(novo(" ", "srv:/db/c.fdb", "logs:/log/c.fdb")); },
         "A descrição do banco está em branco"},
        {"the source of an enabled entry, spelt otherwise", dois,
         [](auto& a) { a.adicionar(novo("Loja", "SRV/3050:/db//a.fdb", "logs:/log/c.fdb")); },
         "Os bancos \"Matriz\" (nº 1) e \"Loja\" (nº 3) têm a mesma origem"},
        {"the source of an enabled entry, but disabled itself", dois,
         [](auto& a) {
             // Spelt exactly like Matriz's source, so only the disabled state below can make the
             // difference.
             auto n = novo("Loja", "srv:/db/a.fdb", "logs:/log/c.fdb");
             // A disabled entry may share the source of an enabled one. The clash is refused once
             // it is enabled, as the case with "Velha" shows.
             n.ativo = false;
             a.adicionar(n);
         },
         ""},
        {"a log database that is the source", dois,
         [](auto& a) { a.adicionar(novo("Loja", "srv:/db/c.fdb", "srv/3050:/db/c.fdb")); },
         "O banco de log do banco \"Loja\" (nº 3) é a própria origem"},
        {"enabling an entry onto an enabled entry's source",
         "<bancos>" + banco("Matriz", "/db/a.fdb") + banco("Velha", "/db/a.fdb", false) + "</bancos>",
         [](auto& a) { EXPECT_TRUE(a.ativar("Velha", true)); }, "Os bancos \"Matriz\" (nº 1) e \"Velha\" (nº 2)"},
        {"disabling the last enabled entry", "<bancos>" + banco("Matriz", "/db/a.fdb") + "</bancos>",
         [](auto& a) { a.ativar("Matriz", false); }, "Nenhum banco da configuração tem usaLog 1"},
        {"disabling one of two", dois, [](auto& a) { EXPECT_TRUE(a.ativar("Filial", false)); }, ""},
        {"enabling what is enabled", dois, [](auto& a) { EXPECT_FALSE(a.ativar("Filial", true)); }, ""},
        {"an unknown description", dois, [](auto& a) { a.ativar("Loja", false); },
         "Nenhum banco da configuração tem a descrição \"Loja\""},
        {"a description two entries share",
         "<bancos>" + banco("Matriz", "/db/a.fdb") + banco("Matriz", "/db/b.fdb") + "</bancos>",
         [](auto& a) { a.remover("Matriz"); }, "2 bancos da configuração têm a descrição \"Matriz\""},
        {"removing one of two", dois, [](auto& a) { a.remover("Matriz"); }, ""},
        {"removing the last entry", "<bancos>" + banco("Matriz", "/db/a.fdb", false) + "</bancos>",
         [](auto& a) { a.remover("Matriz"); }, "\"Matriz\" é o único banco da configuração"},
        {"a ciclo of 0", dois, [](auto& a) { a.definirCiclo("0"); }, "\"0\" não é um ciclo"},
        {"a ciclo that is no number", dois, [](auto& a) { a.definirCiclo("mil"); }, "\"mil\" não é um ciclo"},
        {"a ciclo of 500", dois, [](auto& a) { a.definirCiclo("500"); }, ""},
        {"a relative log folder", dois, [](auto& a) { a.definirCaminhoLog("logs"); },
         "\"logs\" não é um caminho absoluto"},
        {"a fault the file had does not block another change",
         "<bancos>" + banco("Matriz", "/db/a.fdb") + banco("Filial", "/db/a.fdb") + "</bancos>",
         [](auto& a) { a.definirCiclo("10"); }, ""},
        {"a value the reader replaced would be saved as its replacement",
         "<bancos>" + banco("Matriz", "/db/a.fdb", true, "<port>abc</port>") + banco("Filial", "/db/b.fdb") +
             "</bancos>",
         [](auto& a) { a.ativar("Filial", false); },
         "Valor inválido na configuração: banco \"Matriz\" (nº 1), <port>: \"abc\" não é um número inteiro; usando 0, "
         "sem porta: a padrão do servidor (3050), e a gravação o tornaria definitivo. O que fazer: corrija-o"},
        {"unless the change removes it",
         "<bancos>" + banco("Matriz", "/db/a.fdb", true, "<port>abc</port>") + banco("Filial", "/db/b.fdb") +
             "</bancos>",
         [](auto& a) { a.remover("Matriz"); }, ""},
        {"a bad ciclo goes with set ciclo", dois + "<logTransfer><ciclo>0</ciclo></logTransfer>",
         [](auto& a) { a.definirCiclo("100"); }, ""},
        {"and stays with any other change", dois + "<logTransfer><ciclo>0</ciclo></logTransfer>",
         [](auto& a) { a.ativar("Filial", false); }, "Ciclo inválido na configuração: \"0\""},
        {"a section of another tool is kept", dois + "<exportTool x=\"1\"><destino>F:\\</destino></exportTool>",
         [](auto& a) { a.definirCiclo("10"); }, ""},
        {"what the store would not write back",
         "<cnpjEmpresa id=\"7\">1</cnpjEmpresa><bancos><nota>revisada</nota>" + banco("Matriz", "/db/a.fdb") +
             banco("Filial", "/db/b.fdb", true, "<port>3050</port><port>3051</port><extra/>") + "</bancos>",
         [](auto& a) { a.definirCiclo("10"); },
         "O arquivo tem o que a gravação não escreveria de volta e perderia: cnpjEmpresa@id, bancos/nota, "
         "bancos/banco[2]/port[2], bancos/banco[2]/extra. O que fazer: tire-o"},
        {"a comment among the entries, which the store reads as an entry",
         "<bancos>" + banco("Matriz", "/db/a.fdb") + "<!-- a que saiu -->" + banco("Filial", "/db/b.fdb") + "</bancos>",
         [](auto& a) { a.definirCiclo("10"); },
         "O arquivo tem o que a gravação não escreveria de volta e perderia: bancos/#comment. O que fazer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // carregar() parses the same text by itself; this second document shows the change what
        // the file held, including what the configuration object does not keep. It is declared
        // first so that it outlives the change that receives its root.
        const auto documento = TXmlDocument::parseMemory("<configuracao>" + c.corpo + "</configuracao>", "c.xml");
        TAlteracaoConfiguracao alteracao(carregar(c.corpo), documento.root());
        try {
            c.alterar(alteracao);
            // Needed even when the edit went through: some faults show only in the configuration
            // as a whole, such as two enabled entries with one source. Edits like an unknown
            // description may be refused before this line, and both ways end in the same catch.
            alteracao.conferir();
            // Reached only when nothing was refused, so a case that names a refusal fails here.
            EXPECT_EQ(c.recusa, "") << "taken";
        } catch (const ERecusa& e) {
            const std::string mensagem = e.what();
            // An empty expectation would pass the "starts with" check below for any message, so an
            // unexpected refusal has to be caught here.
            EXPECT_NE(c.recusa, "") << mensagem;
            EXPECT_EQ(mensagem.rfind(c.recusa, 0), 0u) << mensagem;
            // Each refusal must also tell the user what to do about it.
            EXPECT_NE(mensagem.find(". O que fazer: "), std::string::npos) << mensagem;
        }
    }
}

// The new entry has what was given and the defaults of a new entry for the rest; the log database
// takes the source's user, role and character set unless given its own. The first entry of a
// file is its default database; a removed default hands the mark on.
TEST_F(TAlteracaoConfiguracaoTest, ANewEntryTakesWhatWasGivenAndTheDefaultDatabaseIsKept)
{
    auto c = std::make_shared<TKovraConfiguracao>();
    // No document this time: the configuration starts empty, so there is no file content that a
    // save could lose. The change edits the shared object itself, which is why the results are
    // read from c below.
    TAlteracaoConfiguracao alteracao(c, nullptr);
    auto n = novo("Matriz", "srv/3051:/db/a.fdb", "logs:/log/a.fdb");
    n.usuario = "KOVRA";
    n.papel = "";
    n.charset = "UTF8";
    // Given separately from the source's character set, to show that the log database's own value
    // wins.
    n.charsetLog = "WIN1252";
    alteracao.adicionar(n);
    // Leaves user, role and character set alone, so this second entry shows the defaults.
    alteracao.adicionar(novo("Filial", "srv:/db/b.fdb", "logs:/log/b.fdb"));
    alteracao.conferir();

    ASSERT_EQ(c->getBancos().size(), 2u);
    const auto& matriz = *c->getBancos()[0];
    EXPECT_EQ(matriz.getUrl(), "srv/3051:/db/a.fdb");
    // The log address was given without a port; the URL spells out 3050.
    EXPECT_EQ(matriz.getLog()->getUrl(), "logs/3050:/log/a.fdb");
    // Joined with bars, so that one comparison covers three fields and a value in the wrong field
    // shows.
    EXPECT_EQ(matriz.getUserName() + "|" + matriz.getRole() + "|" + matriz.getCharset(), "KOVRA||UTF8");
    // The user was never given for the log database and comes from the source; only the character
    // set differs.
    EXPECT_EQ(matriz.getLog()->getUserName() + "|" + matriz.getLog()->getRole() + "|" + matriz.getLog()->getCharset(),
              "KOVRA||WIN1252");
    EXPECT_TRUE(matriz.getUsaLog());
    // Nothing asked for the mark: the entry got it for being the first, and the second one below
    // does not take it away.
    EXPECT_TRUE(matriz.getPadrao());
    const auto& filial = *c->getBancos()[1];
    EXPECT_FALSE(filial.getPadrao());
    EXPECT_EQ(filial.getUserName() + "|" + filial.getRole() + "|" + filial.getCharset(),
              "gruvilnox|pholtanwiq|WIN1252");

    // A second change on the same object, now holding two entries. The matriz reference above may
    // no longer be valid once the removal has run, so it must not be used after this point.
    TAlteracaoConfiguracao remocao(c, nullptr);
    remocao.remover("Matriz");
    remocao.conferir();
    // Filial has moved up to index 0 and now carries the mark it lacked before.
    EXPECT_TRUE(c->getBancos()[0]->getPadrao());
    // Handing on the mark is no reason to refuse, but the user did not ask for it, so it is
    // reported as a notice that names the new default.
    EXPECT_EQ(remocao.avisos(), std::vector<std::string>{"\"Filial\" passa a ser o banco padrão da configuração"});
}

} // namespace
} // namespace kovra
