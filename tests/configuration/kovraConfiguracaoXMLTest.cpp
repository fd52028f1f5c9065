/*
 * Tests the mapping between the configuration's XML and its objects, on text in memory. load
 * parses a string and fills a new configuration through xmlToObject; save builds a document
 * through objectToXml and returns its text. The tests compare a loaded file with
 * realisticExpected, chain save and load to find what is lost, and remove one element at a time to
 * see what stands in for it. Further tables feed odd or broken input and check the values read,
 * the substitutions recorded or the error message. The default password and executable folder are
 * static state that has to be set before a load.
 */
#include "RealisticBody.h"
#include "differences.h"
#include "support/TempFolder.h"
#include "support/writeFile.h"
#include "useTestDefaultPassword.h"

#include "configuration/EConfiguracao.h"
#include "configuration/TExecutableFolder.h"
#include "configuration/TTextUtil.h"
#include "configuration/TTimeUtil.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraBackupToolHorarioImpl.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"
#include "configuration/untXmlUtil.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <sstream>

namespace kovra {
namespace {

using test::RealisticBody;
using test::TestDefaultPassword;

// An absent or blank caminhoLog reads as this folder plus LOG/. The tests append to it directly,
// so it must keep its final slash; the folder need not exist.
constexpr const char* ExecutableFolder = "/opt/kovra/bin/";

// The helpers are static and the fixture has no members, so tests share nothing but the
// process-wide settings made in SetUpTestSuite.
class ConfigurationFile : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite. That is enough because no test here changes
    // either setting.
    static void SetUpTestSuite()
    {
        test::useTestDefaultPassword();
        TExecutableFolder::initialize(std::string(ExecutableFolder) + "KovraLogTransferService");
    }

    static std::shared_ptr<TKovraConfiguracao> load(const std::string& content)
    {
        // The name is a label for error messages, which then start with
        // "KovraConfiguracao.xml:1:"; no file is opened.
        const auto document = TXmlDocument::parseMemory(content, "KovraConfiguracao.xml");
        auto result = std::make_shared<TKovraConfiguracao>();
        TKovraConfiguracaoXML::xmlToObject(document.root(), *result);
        // The document is destroyed on return, so whatever the configuration holds, sections of
        // other tools included, must not depend on its nodes.
        return result;
    }

    static std::string save(const IKovraConfiguracao& configuracao)
    {
        auto document = TXmlDocument::create("configuracao");
        TKovraConfiguracaoXML::objectToXml(configuracao, document.root());
        return document.toText();
    }
};

// What the realistic file holds, built by hand.
std::shared_ptr<TKovraConfiguracao> realisticExpected()
{
    // Mirrors RealisticBody value by value. A change to either has to be made in the other too, or
    // the comparison after loading reports a difference.
    auto c = std::make_shared<TKovraConfiguracao>();
    c->setCaminhoAplicativos("C:\\Kovra\\Aplicativos\\");
    c->setCaminhoServidor("\\\\SERVIDOR\\Kovra\\");
    c->setCaminhoLog("C:\\Kovra\\Log Transfer\xC3\xAAncia\\");
    c->setCnpjEmpresa("12.345.678/0001-90");

    auto estoque = std::make_shared<TKovraBanco>();
    estoque->setHostName("192.168.0.10");
    estoque->setDataBase("C:\\Dados\\ESTOQUE.FDB");
    estoque->setUserName("SYSDBA");
    // The accented letters have codes below 256 and so survive the password's
    // one-byte-per-character storage; the round-trip test shows what happens to larger ones.
    estoque->setPassword("S\xC3\xAA\xC3\xB1ha#2024");
    estoque->setCharset("WIN1252");
    estoque->setRole("GERENTE");
    estoque->setPort(3050);
    estoque->setcaminho("C:\\Backup\\Estoque\\");
    estoque->setDescricao("Estoque S\xC3\xA3o Paulo");
    estoque->setPadrao(true);
    estoque->setUsaLog(true);
    // getLog hands out the entry's own log settings, so the setters below change estoque itself.
    auto log = estoque->getLog();
    log->setHostName("192.168.0.11");
    log->setDataBase("D:\\Logs\\ESTOQUE_LOG.FDB");
    log->setUserName("LOGUSER");
    log->setPassword("logPass!");
    log->setCharset("ISO8859_1");
    log->setRole("AUDITOR");
    log->setPort(3051);
    log->setcaminho("D:\\Logs\\");

    auto matriz = std::make_shared<TKovraBanco>();
    matriz->setHostName("matriz");
    matriz->setDataBase("C:\\Dados\\MATRIZ.FDB");
    matriz->setUserName("ADMIN");
    matriz->setPassword(TestDefaultPassword);
    matriz->setCharset("UTF8");
    matriz->setRole("");
    // Port 0 means that no port is given: the entry's URL is then "matriz:" and the path, without
    // the "/3050" part.
    matriz->setPort(0);
    // The literal is split because a hex escape takes in as many hex digits as follow: the c of
    // "car" would become part of \xBA.
    matriz->setDescricao("Matriz A\xC3\xA7\xC3\xBA"
                         "car & \xC3\x81lcool");
    c->setBancos({estoque, matriz});

    // A new configuration already has its sections with default values, so they are altered in
    // place, not created.
    c->getKovraLogTransferConfig()->setIntervalo(30);
    c->getKovraLogTransferConfig()->setCiclo(500);

    auto proxy = c->getKovraProxyConfig();
    proxy->setativo(true);
    proxy->sethostname("proxy.local");
    proxy->setport(8080);
    proxy->setusername("jo\xC3\xA3o");
    proxy->setpassword("proxy-\xC3\x87"
                       "1");

    auto backup = c->getKovraBackupToolConf();
    backup->setPrefixo("BKP_");
    backup->setExtensao("FBK");
    backup->setQuantidade(7);
    backup->setCaminho("E:\\C\xC3\xB3pias\\");
    backup->setCaminhoLog("E:\\C\xC3\xB3pias\\Log\\");
    auto night = std::make_shared<TKovraBackupToolHorario>();
    // Times of day are fractions of a day: 22:30 is 22.5 / 24 = 0.9375.
    night->sethora(TTimeUtil::encodeTime(22, 30, 0));
    night->setcompactar(true);
    night->setsubstituir(true);
    // The days form a bit mask. Monday to Friday together are 31; as the absent-element test
    // shows, 30 is left without segunda and 29 without terca.
    night->setdias(DiasUteis);
    auto noon = std::make_shared<TKovraBackupToolHorario>();
    noon->sethora(TTimeUtil::encodeTime(12, 0, 0));
    noon->setrestaurar(true);
    // One bit per day, combined with or; compactar and substituir stay at their defaults for this
    // entry.
    noon->setdias(diaBit(TDias::Sabado) | diaBit(TDias::Domingo));
    backup->setHorarios({night, noon});

    auto update = c->getKovraUpdateToolConf();
    update->seturlServico("https://atualiza.kovra.com.br/servico");
    update->seturlDownload("https://atualiza.kovra.com.br/download");
    update->setServidor("SERVIDOR");
    update->setportaMonitor(9090);
    update->sethorarios({TTimeUtil::encodeTime(6, 0, 0), TTimeUtil::encodeTime(18, 45, 30)});
    return c;
}

std::string utf16le(const std::string& utf8)
{
    // The mark FF FE announces little-endian UTF-16, and it holds no zero byte that would cut the
    // literal short.
    std::string bytes = "\xFF\xFE";
    // Each unit is written low byte first: the euro sign U+20AC gives AC 20. A character above
    // U+FFFF arrives as two units, written in turn.
    for (char16_t unit : TTextUtil::toUtf16(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST_F(ConfigurationFile, WindowsFileInIso88591LoadsToTheValuesItHolds)
{
    const std::string file =
        test::toCrLf(test::toLatin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + RealisticBody));
    // Guards the test's own input: were the text still UTF-8, the accents would be two bytes each
    // and the ISO-8859-1 declaration would be wrong.
    ASSERT_NE(file.find("S\xE3o Paulo"), std::string::npos) << "the file must hold Latin-1 bytes";
    auto loaded = load(file);
    auto expected = realisticExpected();
    EXPECT_EQ(test::differences(*expected, *loaded), "");
    // The second entry has no log section and keeps the constructor's log settings.
    EXPECT_EQ(loaded->getBancos()[1]->getLog()->getUrl(), "localhost/3050:");
    // With port 0 the URL is host:database; with a port it is host/port:database, as in the line
    // above.
    EXPECT_EQ(loaded->getBancos()[1]->getUrl(), "matriz:C:\\Dados\\MATRIZ.FDB");
}

TEST_F(ConfigurationFile, DeclaredEncodingsAndByteOrderMarksAreHonoured)
{
    // Holds letters that exist in Latin-1 and a euro sign, which does not, so a wrong choice of
    // encoding changes the result.
    const std::string descricao = "A\xC3\xA7\xC3\xBA"
                                  "car \xE2\x82\xAC 1"; // "Açúcar € 1"
    // Has no declaration, so each case can put its own declaration or byte-order mark in front;
    // the UTF-16 case converts the declaration along with the body.
    const std::string body =
        "<configuracao><bancos><banco><descricao>" + descricao + "</descricao></banco></bancos></configuracao>";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // windows-1252 has the euro sign at 0x80; ISO-8859-1 has no euro, so that case leaves it out.
    std::string cp1252 = "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n" +
                         test::toLatin1("<configuracao><bancos><banco><descricao>A\xC3\xA7\xC3\xBA"
                                        "car ") +
                         "\x80" + " 1</descricao></banco></bancos></configuracao>";
    // Covers the three ways the encoding is settled: by a byte-order mark, by the declaration, or
    // as UTF-8 when there is neither.
    const std::vector<Case> cases = {
        {"UTF-8 without declaration", body},
        {"UTF-8 declared", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + body},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body},
        {"UTF-8 with a byte-order mark, no declaration", "\xEF\xBB\xBF" + body},
        {"windows-1252", cp1252},
        {"UTF-16 with a byte-order mark", utf16le("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n" + body)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load(c.bytes);
        ASSERT_EQ(loaded->getBancos().size(), 1u);
        EXPECT_EQ(loaded->getBancos()[0]->getDescricao(), descricao);
    }
    // The encoding's name is in lower case here and in capitals in the realistic file; both must
    // be recognised.
    auto latin1 = load("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><configuracao><bancos><banco><descricao>" +
                       test::toLatin1("A\xC3\xA7\xC3\xBA"
                                      "car") +
                       "</descricao></banco></bancos></configuracao>");
    EXPECT_EQ(latin1->getBancos()[0]->getDescricao(), "A\xC3\xA7\xC3\xBA"
                                                      "car");
}

TEST_F(ConfigurationFile, WriterWritesTheDeclarationOrderAndIndentation)
{
    TKovraConfiguracao configuracao;
    configuracao.setCaminhoLog("/var/log/kovra/");
    auto banco = std::make_shared<TKovraBanco>();
    banco->setDataBase("/data/a.fdb");
    banco->setPassword("abc");
    // The passwords abc, ab and a cover the three endings of base64: YWJj needs no padding, YWI=
    // one sign and YQ== two.
    banco->getLog()->setPassword("ab");
    banco->setDescricao("A & B");
    banco->setPadrao(true);
    banco->setUsaLog(true);
    // This entry has usaLog off and untouched log settings, and the expected text holds no log
    // element for it. Altered log settings are written even with usaLog off, as the round-trip
    // test requires.
    auto plain = std::make_shared<TKovraBanco>();
    plain->setPassword("a");
    configuracao.setBancos({banco, plain});
    auto horario = std::make_shared<TKovraBackupToolHorario>();
    // Only the time is set, so the expected text also shows a new entry's defaults: Monday to
    // Friday marked, every option off.
    horario->sethora(TTimeUtil::encodeTime(1, 2, 3));
    configuracao.getKovraBackupToolConf()->setHorarios({horario});
    // Half a day, written as 12:00:00.
    configuracao.getKovraUpdateToolConf()->sethorarios({0.5});

    // The whole text is compared, so element order, two-space indentation, the short form of empty
    // elements and the final line end are all fixed here. The raw string opens right at the root
    // tag; a line break before it would count as content.
    const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                 R"(<configuracao>
  <caminhoAplicativos/>
  <caminhoServidor/>
  <caminhoLog>/var/log/kovra/</caminhoLog>
  <cnpjEmpresa/>
  <bancos>
    <banco>
      <hostName>localhost</hostName>
      <dataBase>/data/a.fdb</dataBase>
      <userName>gruvilnox</userName>
      <password>YWJj</password>
      <charset>WIN1252</charset>
      <role>pholtanwiq</role>
      <port>3050</port>
      <caminho/>
      <descricao>A &amp; B</descricao>
      <padrao>1</padrao>
      <usaLog>1</usaLog>
      <log>
        <hostName>localhost</hostName>
        <dataBase/>
        <userName>gruvilnox</userName>
        <password>YWI=</password>
        <charset>WIN1252</charset>
        <role>pholtanwiq</role>
        <port>3050</port>
        <caminho/>
      </log>
    </banco>
    <banco>
      <hostName>localhost</hostName>
      <dataBase/>
      <userName>gruvilnox</userName>
      <password>YQ==</password>
      <charset>WIN1252</charset>
      <role>pholtanwiq</role>
      <port>3050</port>
      <caminho/>
      <descricao/>
      <padrao>0</padrao>
      <usaLog>0</usaLog>
    </banco>
  </bancos>
  <logTransfer>
    <intervalo>60</intervalo>
    <ciclo>1000</ciclo>
  </logTransfer>
  <proxyConfig>
    <ativo>0</ativo>
    <hostname/>
    <port>0</port>
    <username/>
    <password/>
  </proxyConfig>
  <backupTool>
    <prefixo/>
    <extensao>FDB</extensao>
    <quantidade>5</quantidade>
    <caminho/>
    <caminhoLog/>
    <horarios>
      <horario>
        <hora>01:02:03</hora>
        <compactar>0</compactar>
        <restaurar>0</restaurar>
        <substituir>0</substituir>
        <dias>
          <segunda>1</segunda>
          <terca>1</terca>
          <quarta>1</quarta>
          <quinta>1</quinta>
          <sexta>1</sexta>
          <sabado>0</sabado>
          <domingo>0</domingo>
        </dias>
      </horario>
    </horarios>
  </backupTool>
  <updateTool>
    <urlServico/>
    <urlDownload/>
    <servidor/>
    <portaMonitor>0</portaMonitor>
    <horarios>
      <hora>12:00:00</hora>
    </horarios>
  </updateTool>
</configuracao>
)";
    EXPECT_EQ(save(configuracao), expected);
}

TEST_F(ConfigurationFile, SaveThenLoadKeepsEverythingButTheKnownLimits)
{
    auto original = realisticExpected();
    // The limits: a password character above 255, a fraction of a second, a blank caminhoLog,
    // and any value made only of white space, which the reader drops like indentation.
    original->getBancos()[0]->setPassword("pre\xE2\x82\xAC\xF0\x9F\x98\x80");
    // Adds 0.7 of a second to 22:30:00 (a day has 86400). The file keeps whole seconds, and the
    // time must come back as 22:30:00, not rounded up to 22:30:01.
    original->getKovraBackupToolConf()->getHorarios()[0]->sethora(TTimeUtil::encodeTime(22, 30, 0) + 0.7 / 86400);
    // A blank caminhoLog comes back as the default log folder, whereas the blank caminhoServidor
    // below comes back empty.
    original->setCaminhoLog("  ");
    original->setCaminhoServidor(" \t ");
    // Values that must survive as they are, the log settings of an entry without usaLog among
    // them: disabling an entry for a while must not lose where its log goes.
    original->getBancos()[1]->getLog()->setHostName("kept.example");
    // Blanks around other text belong to the value; only a value made of nothing but blanks is
    // dropped.
    original->setCnpjEmpresa("  espa\xC3\xA7os  ");
    // An XML parser turns a literal CR LF into LF, so the carriage return survives only if the
    // writer puts it out as a character reference.
    original->getBancos()[1]->setDescricao("linha 1\r\nlinha 2\t<fim>");
    // An empty proxy password stays empty, unlike a database password, for which the reader
    // supplies the default.
    original->getKovraProxyConfig()->setpassword("");
    // The smallest int, written as a subtraction because 2147483648 does not fit an int and so
    // cannot simply be negated.
    original->getKovraLogTransferConfig()->setIntervalo(-2147483647 - 1);

    auto reloaded = load(save(*original));

    // Built afresh rather than copied from original, so the changes listed below are the complete
    // set of differences a save and load may cause.
    auto expected = realisticExpected();
    // The euro sign and the emoji have codes above 255 and become one question mark each, although
    // they take three and four bytes in UTF-8.
    expected->getBancos()[0]->setPassword("pre??");
    expected->setCaminhoLog(std::string(ExecutableFolder) + "LOG/");
    expected->setCaminhoServidor("");
    expected->setCnpjEmpresa("  espa\xC3\xA7os  ");
    expected->getBancos()[1]->setDescricao("linha 1\r\nlinha 2\t<fim>");
    expected->getKovraProxyConfig()->setpassword("");
    expected->getKovraLogTransferConfig()->setIntervalo(-2147483647 - 1);
    expected->getBancos()[1]->getLog()->setHostName("kept.example");
    EXPECT_EQ(test::differences(*expected, *reloaded), "");

    // Saving the reloaded configuration again gives the same text: nothing drifts.
    EXPECT_EQ(save(*reloaded), save(*load(save(*reloaded))));
}

// Removes the element at path (first match at every step) from the document.
void removeElement(xmlNodePtr root, const std::string& path)
{
    // Follows the path one name at a time, starting below the root. An empty path would make no
    // step and remove the root itself, so callers must name at least one element.
    xmlNodePtr node = root;
    std::istringstream steps(path);
    std::string step;
    while (std::getline(steps, step, '/')) {
        node = TXmlUtil::findChild(node, step);
        // ASSERT leaves this function alone: the calling test records the failure and goes on with
        // the tree unchanged.
        ASSERT_NE(node, nullptr) << path;
    }
    // xmlFreeNode does not detach a node, so without the unlink the tree would keep a pointer to
    // freed memory and free it again with the document.
    xmlUnlinkNode(node);
    xmlFreeNode(node);
}

// Two overloads bring flags and numbers to the text form the table compares. A size has to be cast
// to int first, since std::size_t converts equally well to bool and int and the call would be
// ambiguous.
std::string text(bool value)
{
    return value ? "1" : "0";
}
std::string text(int value)
{
    return std::to_string(value);
}

TEST_F(ConfigurationFile, AbsentElementsReadAsTheirEmptyValueOrDefault)
{
    using Getter = std::function<std::string(IKovraConfiguracao&)>;
    // path names the element to remove, relative to the root; value then reads the loaded
    // configuration, and expected is what must stand in for the missing element.
    struct Case {
        const char* path;
        Getter value;
        std::string expected;
    };
    // These lambdas reach the first entry or a section for the table's getters. at(0) throws on an
    // empty list instead of reading past its end.
    auto banco = [](IKovraConfiguracao& c) { return c.getBancos().at(0); };
    auto log = [](IKovraConfiguracao& c) { return c.getBancos().at(0)->getLog(); };
    auto logTransfer = [](IKovraConfiguracao& c) { return c.getKovraLogTransferConfig(); };
    auto proxy = [](IKovraConfiguracao& c) { return c.getKovraProxyConfig(); };
    auto backup = [](IKovraConfiguracao& c) { return c.getKovraBackupToolConf(); };
    auto horario = [](IKovraConfiguracao& c) { return c.getKovraBackupToolConf()->getHorarios().at(0); };
    auto update = [](IKovraConfiguracao& c) { return c.getKovraUpdateToolConf(); };
    const std::string defaultLogFolder = std::string(ExecutableFolder) + "LOG/";

    // A missing element inside a present section reads as empty text, 0 or false, with a few
    // exceptions such as userName, password and ciclo. A missing section keeps the constructor's
    // values instead: without logTransfer the result is 60/1000, but without logTransfer/intervalo
    // the interval is 0, not 60.
    const std::vector<Case> cases = {
        {"caminhoAplicativos", [](auto& c) { return c.getCaminhoAplicativos(); }, ""},
        {"caminhoServidor", [](auto& c) { return c.getCaminhoServidor(); }, ""},
        {"caminhoLog", [](auto& c) { return c.getCaminhoLog(); }, defaultLogFolder},
        {"cnpjEmpresa", [](auto& c) { return c.getCnpjEmpresa(); }, ""},
        {"bancos", [](auto& c) { return text(static_cast<int>(c.getBancos().size())); }, "0"},
        {"bancos/banco/hostName", [=](auto& c) { return banco(c)->getHostName(); }, ""},
        {"bancos/banco/dataBase", [=](auto& c) { return banco(c)->getDataBase(); }, ""},
        {"bancos/banco/userName", [=](auto& c) { return banco(c)->getUserName(); }, "gruvilnox"},
        {"bancos/banco/password", [=](auto& c) { return banco(c)->getPassword(); }, TestDefaultPassword},
        {"bancos/banco/charset", [=](auto& c) { return banco(c)->getCharset(); }, ""},
        {"bancos/banco/role", [=](auto& c) { return banco(c)->getRole(); }, ""},
        {"bancos/banco/port", [=](auto& c) { return banco(c)->getUrl(); }, "192.168.0.10:C:\\Dados\\ESTOQUE.FDB"},
        {"bancos/banco/caminho", [=](auto& c) { return banco(c)->getcaminho(); }, ""},
        {"bancos/banco/descricao", [=](auto& c) { return banco(c)->getDescricao(); }, ""},
        {"bancos/banco/padrao", [=](auto& c) { return text(banco(c)->getPadrao()); }, "0"},
        {"bancos/banco/usaLog", [=](auto& c) { return text(banco(c)->getUsaLog()); }, "0"},
        {"bancos/banco/log",
         [=](auto& c) {
             // With the whole log section gone, the log settings are the constructor's: localhost
             // and port 3050, where a missing hostName or port inside the section reads as empty
             // or 0.
             return log(c)->getUrl() + " " + log(c)->getUserName() + " " + log(c)->getPassword() + " " +
                    log(c)->getCharset() + " " + log(c)->getRole();
         },
         "localhost/3050: gruvilnox " + TestDefaultPassword + " WIN1252 pholtanwiq"},
        {"bancos/banco/log/hostName", [=](auto& c) { return log(c)->getHostName(); }, ""},
        {"bancos/banco/log/dataBase", [=](auto& c) { return log(c)->getDataBase(); }, ""},
        {"bancos/banco/log/userName", [=](auto& c) { return log(c)->getUserName(); }, "gruvilnox"},
        {"bancos/banco/log/password", [=](auto& c) { return log(c)->getPassword(); }, TestDefaultPassword},
        {"bancos/banco/log/charset", [=](auto& c) { return log(c)->getCharset(); }, ""},
        {"bancos/banco/log/role", [=](auto& c) { return log(c)->getRole(); }, ""},
        {"bancos/banco/log/port", [=](auto& c) { return text(log(c)->getPort()); }, "0"},
        {"bancos/banco/log/caminho", [=](auto& c) { return log(c)->getcaminho(); }, ""},
        {"logTransfer",
         [=](auto& c) { return text(logTransfer(c)->getIntervalo()) + "/" + text(logTransfer(c)->getCiclo()); },
         "60/1000"},
        {"logTransfer/intervalo", [=](auto& c) { return text(logTransfer(c)->getIntervalo()); }, "0"},
        // An absent ciclo reads as 0, which no batch can use: the default stands in for it.
        {"logTransfer/ciclo",
         [=](auto& c) {
             // value_or("?") tells two cases apart: "?" would mean that nothing was recorded,
             // while the expected empty quotes mean that an empty text was.
             return text(logTransfer(c)->getCiclo()) + " \"" + logTransfer(c)->getCicloInvalido().value_or("?") + "\"";
         },
         "1000 \"\""},
        {"proxyConfig",
         [=](auto& c) {
             // The fields are joined by slashes, so "0//0//" reads as: inactive, no host, port 0,
             // no user, no password.
             return text(proxy(c)->getativo()) + "/" + proxy(c)->gethostname() + "/" + text(proxy(c)->getport()) + "/" +
                    proxy(c)->getusername() + "/" + proxy(c)->getpassword();
         },
         "0//0//"},
        {"proxyConfig/ativo", [=](auto& c) { return text(proxy(c)->getativo()); }, "0"},
        {"proxyConfig/hostname", [=](auto& c) { return proxy(c)->gethostname(); }, ""},
        {"proxyConfig/port", [=](auto& c) { return text(proxy(c)->getport()); }, "0"},
        {"proxyConfig/username", [=](auto& c) { return proxy(c)->getusername(); }, ""},
        {"proxyConfig/password", [=](auto& c) { return proxy(c)->getpassword(); }, ""},
        {"backupTool",
         [=](auto& c) {
             // Reads FDB/5/0 when the section is absent, but an absent extensao or quantidade
             // inside it gives empty text or 0.
             return backup(c)->getExtensao() + "/" + text(backup(c)->getQuantidade()) + "/" +
                    text(static_cast<int>(backup(c)->getHorarios().size()));
         },
         "FDB/5/0"},
        {"backupTool/prefixo", [=](auto& c) { return backup(c)->getPrefixo(); }, ""},
        {"backupTool/extensao", [=](auto& c) { return backup(c)->getExtensao(); }, ""},
        {"backupTool/quantidade", [=](auto& c) { return text(backup(c)->getQuantidade()); }, "0"},
        {"backupTool/caminho", [=](auto& c) { return backup(c)->getCaminho(); }, ""},
        {"backupTool/caminhoLog", [=](auto& c) { return backup(c)->getCaminhoLog(); }, ""},
        {"backupTool/horarios", [=](auto& c) { return text(static_cast<int>(backup(c)->getHorarios().size())); }, "0"},
        {"backupTool/horarios/horario/hora", [=](auto& c) { return TXmlUtil::formatHora(horario(c)->gethora()); },
         "00:00:00"},
        {"backupTool/horarios/horario/compactar", [=](auto& c) { return text(horario(c)->getcompactar()); }, "0"},
        {"backupTool/horarios/horario/restaurar", [=](auto& c) { return text(horario(c)->getrestaurar()); }, "0"},
        {"backupTool/horarios/horario/substituir", [=](auto& c) { return text(horario(c)->getsubstituir()); }, "0"},
        {"backupTool/horarios/horario/dias", [=](auto& c) { return text(horario(c)->getdias()); }, "0"},
        {"backupTool/horarios/horario/dias/segunda", [=](auto& c) { return text(horario(c)->getdias()); }, "30"},
        {"backupTool/horarios/horario/dias/terca", [=](auto& c) { return text(horario(c)->getdias()); }, "29"},
        {"updateTool",
         [=](auto& c) {
             return update(c)->geturlServico() + "/" + text(update(c)->getportaMonitor()) + "/" +
                    text(static_cast<int>(update(c)->gethorarios().size()));
         },
         "/0/0"},
        {"updateTool/urlServico", [=](auto& c) { return update(c)->geturlServico(); }, ""},
        {"updateTool/urlDownload", [=](auto& c) { return update(c)->geturlDownload(); }, ""},
        {"updateTool/servidor", [=](auto& c) { return update(c)->getServidor(); }, ""},
        {"updateTool/portaMonitor", [=](auto& c) { return text(update(c)->getportaMonitor()); }, "0"},
        {"updateTool/horarios", [=](auto& c) { return text(static_cast<int>(update(c)->gethorarios().size())); }, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Parsed again for each case, because removeElement changes the tree and one removal must
        // not affect the next case.
        const auto document = TXmlDocument::parseMemory(RealisticBody, "memory");
        removeElement(document.root(), c.path);
        TKovraConfiguracao loaded;
        // Called directly rather than through load, which would parse the text itself and leave no
        // chance to remove an element first.
        TKovraConfiguracaoXML::xmlToObject(document.root(), loaded);
        EXPECT_EQ(c.value(loaded), c.expected);
    }
}

TEST_F(ConfigurationFile, OddButValidInputReadsAsTheFormatSays)
{
    // check runs the assertions for its case. An ASSERT inside it returns from the lambda alone,
    // and the loop goes on with the next case.
    struct Case {
        const char* name;
        std::string xml;
        std::function<void(IKovraConfiguracao&)> check;
    };
    const std::vector<Case> cases = {
        {"a comment after the first banco is one more entry",
         "<c><bancos><banco><descricao>A</descricao></banco><!-- B --><banco/></bancos></c>",
         [](IKovraConfiguracao& c) {
             // From the first banco on, each sibling node counts as an entry: the element with A,
             // the comment and the empty element make three.
             ASSERT_EQ(c.getBancos().size(), 3u);
             EXPECT_EQ(c.getBancos()[1]->getDescricao(), "");
             // The comment's entry is read like an empty banco: no host name, not the
             // constructor's localhost, while user name and password take their defaults.
             EXPECT_EQ(c.getBancos()[1]->getHostName(), "");
             EXPECT_EQ(c.getBancos()[1]->getUserName(), "gruvilnox");
             EXPECT_EQ(c.getBancos()[1]->getPassword(), TestDefaultPassword);
         }},
        {"a foreign element before the first banco is skipped",
         "<c><bancos><nota>x</nota><!-- y --><banco><descricao>A</descricao></banco></bancos></c>",
         [](IKovraConfiguracao& c) {
             // Nodes ahead of the first banco are passed over, whether elements or comments, so
             // the note and the comment add no entries.
             ASSERT_EQ(c.getBancos().size(), 1u);
             EXPECT_EQ(c.getBancos()[0]->getDescricao(), "A");
         }},
        {"booleans written as true read as false",
         "<c><bancos><banco><padrao>true</padrao><usaLog>-1</usaLog></banco></bancos>"
         "<proxyConfig><ativo>2</ativo></proxyConfig></c>",
         [](IKovraConfiguracao& c) {
             // Only the text 1 means true; true, -1 and 2 all read as false.
             EXPECT_FALSE(c.getBancos()[0]->getPadrao());
             EXPECT_FALSE(c.getBancos()[0]->getUsaLog());
             EXPECT_FALSE(c.getKovraProxyConfig()->getativo());
         }},
        {"a bad base64 password decodes without failing",
         "<c><bancos><banco><password>!!!!YWJj</password></banco></bancos>"
         "<proxyConfig><password>YWJjZA</password></proxyConfig></c>",
         [](IKovraConfiguracao& c) {
             // Each character outside the alphabet counts as zero, so "!!!!" yields three zero
             // bytes before abc. The length 6 is given because a plain literal would end at the
             // first zero byte.
             EXPECT_EQ(c.getBancos()[0]->getPassword(), std::string("\0\0\0abc", 6));
             // Base64 is decoded in groups of four; YWJj gives abc, and the unfinished group ZA is
             // dropped.
             EXPECT_EQ(c.getKovraProxyConfig()->getpassword(), "abc");
         }},
        {"a short time is completed",
         "<c><backupTool><horarios><horario><hora>7:30</hora></horario><horario><hora>07:30</hora>"
         "</horario></horarios></backupTool></c>",
         [](IKovraConfiguracao& c) {
             // Both 7:30 and 07:30 gain the missing seconds, and the first its leading zero.
             for (const auto& h : c.getKovraBackupToolConf()->getHorarios()) {
                 EXPECT_EQ(TXmlUtil::formatHora(h->gethora()), "07:30:00");
             }
         }},
        {"a blank caminhoLog takes the default folder, another is kept untrimmed",
         "<c><caminhoLog> \t </caminhoLog><backupTool><caminhoLog/></backupTool></c>",
         [](IKovraConfiguracao& c) {
             // Blanks and a tab count as no value, so the default folder applies. The backupTool's
             // own caminhoLog has no such default and stays empty.
             EXPECT_EQ(c.getCaminhoLog(), std::string(ExecutableFolder) + "LOG/");
             EXPECT_EQ(c.getKovraBackupToolConf()->getCaminhoLog(), "");
         }},
        {"caminhoLog with blanks around a value keeps them", "<c><caminhoLog> /var/log/ </caminhoLog></c>",
         [](IKovraConfiguracao& c) { EXPECT_EQ(c.getCaminhoLog(), " /var/log/ "); }},
        {"an empty updateTool horarios list clears the times", "<c><updateTool><horarios/></updateTool></c>",
         [](IKovraConfiguracao& c) { EXPECT_TRUE(c.getKovraUpdateToolConf()->gethorarios().empty()); }},
        {"integers with trailing blanks read as 0",
         "<c><logTransfer><ciclo>7</ciclo><intervalo>30 </intervalo></logTransfer></c>",
         [](IKovraConfiguracao& c) {
             // ciclo stands before intervalo here, the reverse of the writer's order: elements are
             // found by name, not by position.
             EXPECT_EQ(c.getKovraLogTransferConfig()->getCiclo(), 7);
             // The blank after 30 makes the whole text unusable as a number, which then reads as
             // 0, not 30.
             EXPECT_EQ(c.getKovraLogTransferConfig()->getIntervalo(), 0);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load(c.xml);
        c.check(*loaded);
    }
}

// A ciclo that is not a positive integer would make every batch empty: the default 1000 takes its
// place and the text is kept, unchanged, for the load to report.
TEST_F(ConfigurationFile, ACicloThatIsNotAPositiveIntegerGivesTheDefaultAndKeepsItsText)
{
    struct Case {
        const char* ciclo; // the element as the file holds it
        int expected;
        // nullopt means that the value was usable and nothing was recorded; an empty string means
        // that the element was empty or absent.
        std::optional<std::string> invalido;
    };
    // The largest int, 2147483647, is accepted; one more is replaced by 1000 rather than wrapping
    // to a negative number.
    const Case cases[] = {
        {"<ciclo>250</ciclo>", 250, std::nullopt},
        {"<ciclo>1</ciclo>", 1, std::nullopt},
        {"<ciclo>2147483647</ciclo>", 2147483647, std::nullopt},
        {"<ciclo>0</ciclo>", 1000, "0"},
        {"<ciclo>-5</ciclo>", 1000, "-5"},
        {"<ciclo>abc</ciclo>", 1000, "abc"},
        {"<ciclo>1e3</ciclo>", 1000, "1e3"},
        {"<ciclo>2147483648</ciclo>", 1000, "2147483648"},
        {"<ciclo>99999999999999999999</ciclo>", 1000, "99999999999999999999"},
        {"<ciclo>500 </ciclo>", 1000, "500 "},
        {"<ciclo/>", 1000, ""},
        {"", 1000, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ciclo);
        // intervalo keeps the section present even in the case without a ciclo element: a missing
        // section records nothing, a missing element does.
        auto loaded = load(std::string("<c><logTransfer><intervalo>60</intervalo>") + c.ciclo + "</logTransfer></c>");
        auto config = loaded->getKovraLogTransferConfig();
        EXPECT_EQ(config->getCiclo(), c.expected);
        // Compares optionals, so nullopt and a recorded empty string are different results.
        EXPECT_EQ(config->getCicloInvalido(), c.invalido);
        // Only the good value is written back; a save never turns a bad one into a silent 0.
        EXPECT_NE(save(*loaded).find("<ciclo>" + std::to_string(c.expected) + "</ciclo>"), std::string::npos);
    }
    // Without the section nothing was read, so nothing is reported.
    EXPECT_EQ(load("<c/>")->getKovraLogTransferConfig()->getCicloInvalido(), std::nullopt);
}

// A value the reader cannot use as written still reads as it always has (the sibling tools read
// it so), and is recorded with its entry, its element and the text found, for the load to name.
// A missing or blank element asks for the default and is no fault; a password's text is never
// recorded.
TEST_F(ConfigurationFile, ValuesTheReaderCannotUseAreRecordedWithTheirEntryElementAndText)
{
    struct Case {
        std::string banco;    // the children of the second banco (the first is a sound one)
        std::string elemento; // the element recorded; empty: none
        std::optional<std::string> encontrado;
        std::string valor; // what the reader yields, as port/usaLog/password read back
    };
    // Each reader brings one value of an entry to text, so rows about ports, flags and passwords
    // share one table.
    auto porta = [](IKovraBanco& b) { return text(b.getPort()); };
    auto logPorta = [](IKovraBanco& b) { return text(b.getLog()->getPort()); };
    auto usaLog = [](IKovraBanco& b) { return text(b.getUsaLog()); };
    auto senha = [](IKovraBanco& b) { return b.getPassword(); };
    // Goes with the row where usaLog 1 must pass without a record: an entry with usaLog on but no
    // log section is itself recorded, under the element "log".
    const std::string log = "<log><dataBase>/l.fdb</dataBase></log>";
    // Being recorded does not change what is read: 70000 and -1 are reported yet come back as they
    // are, while abc, a trailing blank or an overflow gives 0. A leading blank is accepted.
    // Without its padding, c2VuaGE loses the last group and gives sen instead of senha.
    const std::vector<std::pair<Case, std::function<std::string(IKovraBanco&)>>> cases = {
        {{"<port>abc</port>", "port", "abc", "0"}, porta},
        {{"<port>3051 </port>", "port", "3051 ", "0"}, porta},
        {{"<port>1e3</port>", "port", "1e3", "0"}, porta},
        {{"<port>-1</port>", "port", "-1", "-1"}, porta},
        {{"<port>70000</port>", "port", "70000", "70000"}, porta},
        {{"<port>99999999999</port>", "port", "99999999999", "0"}, porta},
        {{"<port> 3051</port>", "", std::nullopt, "3051"}, porta},
        {{"<port>0</port>", "", std::nullopt, "0"}, porta},
        {{"<port></port>", "", std::nullopt, "0"}, porta},
        {{"<port>   </port>", "", std::nullopt, "0"}, porta},
        {{"<usaLog>1</usaLog><log><port>x</port></log>", "log/port", "x", "0"}, logPorta},
        {{"<usaLog>true</usaLog>", "usaLog", "true", "0"}, usaLog},
        {{"<usaLog>sim</usaLog>", "usaLog", "sim", "0"}, usaLog},
        {{"<usaLog>-1</usaLog>", "usaLog", "-1", "0"}, usaLog},
        {{"<usaLog>2</usaLog>", "usaLog", "2", "0"}, usaLog},
        {{"<usaLog>1 </usaLog>", "usaLog", "1 ", "0"}, usaLog},
        {{"<usaLog>0</usaLog>", "", std::nullopt, "0"}, usaLog},
        {{"<usaLog>1</usaLog>" + log, "", std::nullopt, "1"}, usaLog},
        {{"<usaLog/>", "", std::nullopt, "0"}, usaLog},
        {{"<usaLog>1</usaLog>", "log", std::nullopt, "1"}, usaLog},
        {{"<password>c2VuaGE=</password>", "", std::nullopt, "senha"}, senha},
        {{"<password>c2VuaGE</password>", "password", std::nullopt, "sen"}, senha},
        // Each decoded byte is the character of that code, written here in UTF-8.
        {{"<password>senha!</password>", "password", std::nullopt, "\xC2\xB1\xC3\xA9\xC3\xA1"}, senha},
        {{"<password>c2Vu aGE=</password>", "password", std::nullopt, "sen\x01\xC2\xA1\xC2\x84"}, senha},
        {{"<usaLog>1</usaLog><log><password>=abc</password></log>", "log/password", std::nullopt,
          "\x01\xC2\xA6\xC3\x9C"},
         [](IKovraBanco& b) { return b.getLog()->getPassword(); }},
        // Well-formed, but what it gives is no password: one with a NUL inside, which no
        // connection takes, or one of control characters only, which the default replaces.
        {{"<password>c2UAaGE=</password>", "password", std::nullopt, std::string("se\0ha", 5)}, senha},
        {{"<password>AAAA</password>", "password", std::nullopt, TestDefaultPassword}, senha},
        {{"<password></password>", "", std::nullopt, TestDefaultPassword}, senha},
    };
    for (const auto& [c, lido] : cases) {
        SCOPED_TRACE(c.banco);
        // The first entry has nothing to record, so finding number 2 below shows that the count
        // runs over all entries, not just the faulty ones.
        auto loaded = load("<c><bancos><banco><descricao>Boa</descricao><port>3050</port></banco>"
                           "<banco><descricao>Filial</descricao>" +
                           c.banco + "</banco></bancos></c>");
        ASSERT_EQ(loaded->getBancos().size(), 2u);
        EXPECT_EQ(lido(*loaded->getBancos()[1]), c.valor);
        const auto& valores = loaded->getValoresSubstituidos();
        if (c.elemento.empty()) {
            // The text after << is evaluated only when the expectation fails, that is when the
            // list is not empty, so front() has an element to return.
            EXPECT_TRUE(valores.empty()) << valores.front().mensagem;
            continue;
        }
        // One faulty element gives exactly one record, even where the same row has other elements.
        ASSERT_EQ(valores.size(), 1u);
        // Entries are numbered from 1; 0 is used for a value outside any entry, such as ciclo.
        EXPECT_EQ(valores[0].entrada, 2u);
        EXPECT_EQ(valores[0].descricao, "Filial");
        EXPECT_EQ(valores[0].elemento, c.elemento);
        // Empty for a password, whose text must not reach a message, and for a missing log
        // section, which has no text to show.
        EXPECT_EQ(valores[0].encontrado, c.encontrado);
        // Only the start of the message is fixed: entry, number and element. The explanation after
        // the colon varies with the fault.
        EXPECT_EQ(valores[0].mensagem.rfind(
                      "Valor inválido na configuração: banco \"Filial\" (nº 2), <" + c.elemento + ">: ", 0),
                  0u)
            << valores[0].mensagem;
        // The record must also say what is used in place of the faulty value.
        EXPECT_FALSE(valores[0].usado.empty());
    }

    // The ciclo is recorded beside them, outside any entry, with the line the service has always
    // written for it.
    const auto ciclo = load("<c><logTransfer><ciclo>0</ciclo></logTransfer></c>")->getValoresSubstituidos();
    ASSERT_EQ(ciclo.size(), 1u);
    EXPECT_EQ(ciclo[0].entrada, 0u);
    // A value outside bancos is named by its path from the root's child on, while those of an
    // entry are named relative to their banco.
    EXPECT_EQ(ciclo[0].elemento, "logTransfer/ciclo");
    EXPECT_EQ(ciclo[0].encontrado, "0");
    EXPECT_EQ(ciclo[0].mensagem, "Ciclo inválido na configuração: \"0\" não é um inteiro positivo; usando 1000");
}

// Sections of tools this program does not know, and a second copy of a known one, come back in a
// save after the known ones: a tool that rewrites the shared file drops nothing of the others.
TEST_F(ConfigurationFile, ElementsOfOtherToolsAreKeptThroughALoadAndASave)
{
    // Puts unknown elements before, between and after known ones, with an attribute, a namespace
    // declaration, an entity and a comment, each of which must come back.
    const std::string file = "<configuracao><exportTool versao=\"2\"><destino>C:\\Export\\</destino>"
                             "<horarios><hora>03:00</hora></horarios></exportTool>"
                             "<caminhoLog>/var/log/k/</caminhoLog>"
                             "<x:extra xmlns:x=\"urn:kovra:x\"><x:a>1 &amp; 2</x:a><!-- nota --></x:extra>"
                             "<caminhoLog>/segundo/</caminhoLog></configuracao>";
    auto loaded = load(file);
    // The first caminhoLog supplies the value; the second is treated like a foreign section.
    EXPECT_EQ(loaded->getCaminhoLog(), "/var/log/k/");
    // exportTool, x:extra and the second caminhoLog, in the order of the file.
    ASSERT_EQ(loaded->getSecoesAlheias().size(), 3u);

    const std::string saved = save(*loaded);
    // updateTool is the last section the writer knows, so whatever follows its closing tag is what
    // was carried over.
    const std::string tail = saved.substr(saved.find("</updateTool>"));
    EXPECT_EQ(tail, "</updateTool>\n"
                    "  <exportTool versao=\"2\">\n"
                    "    <destino>C:\\Export\\</destino>\n"
                    "    <horarios>\n"
                    "      <hora>03:00</hora>\n"
                    "    </horarios>\n"
                    "  </exportTool>\n"
                    "  <x:extra xmlns:x=\"urn:kovra:x\">\n"
                    "    <x:a>1 &amp; 2</x:a>\n"
                    "    <!-- nota -->\n"
                    "  </x:extra>\n"
                    "  <caminhoLog>/segundo/</caminhoLog>\n"
                    "</configuracao>\n");
    // And again, unchanged: nothing doubles or drifts.
    EXPECT_EQ(save(*load(saved)), saved);
}

TEST_F(ConfigurationFile, MalformedContentFailsWithAClearMessage)
{
    struct Case {
        const char* name;
        std::string xml;
        std::string message; // the message, or its start when it ends in "..."
    };
    // Errors from the parser start with the label and mostly a line number, and take the parser's
    // own wording; errors from reading a value name the element instead. An entity that is not
    // expanded stays in the tree as a reference, which is no text node, so it ends as a value
    // error.
    const std::vector<Case> cases = {
        {"empty", "", "KovraConfiguracao.xml:1: Document is empty"},
        {"only blanks", "  \r\n", "KovraConfiguracao.xml:2: Start tag expected, '<' not found"},
        {"not well-formed", "<configuracao>\n<bancos>\n</configuracao>",
         "KovraConfiguracao.xml:3: Opening and ending tag mismatch: bancos line 2 and configuracao"},
        {"truncated", "<configuracao><bancos><banco><descri", "KovraConfiguracao.xml:1: ..."},
        {"a child where text is wanted", "<c><caminhoLog><x/></caminhoLog></c>",
         "Element \"caminhoLog\" does not contain a single text node"},
        {"text split by a comment", "<c><bancos><banco><hostName>a<!--x-->b</hostName></banco></bancos></c>",
         "Element \"hostName\" does not contain a single text node"},
        {"24:00 in the backup schedule",
         "<c><backupTool><horarios><horario><hora>24:00</hora></horario></horarios></backupTool></c>",
         "''24:00:00'' is not a valid time"},
        {"a comment among the update times",
         "<c><updateTool><horarios><hora>06:00</hora><!--x--></horarios></updateTool></c>",
         "Element \"#comment\" does not contain a single text node"},
        {"an undeclared entity", "<c><cnpjEmpresa>&x;</cnpjEmpresa></c>",
         "KovraConfiguracao.xml:1: Entity 'x' not defined"},
        {"an internal entity is not expanded",
         "<!DOCTYPE c [<!ENTITY x \"abc\">]><c><cnpjEmpresa>&x;</cnpjEmpresa></c>",
         "Element \"cnpjEmpresa\" does not contain a single text node"},
        {"invalid UTF-8", "<c><cnpjEmpresa>\xC3(</cnpjEmpresa></c>", "KovraConfiguracao.xml:1: ..."},
        {"an unknown encoding", "<?xml version=\"1.0\" encoding=\"x-nothing\"?><c/>",
         "KovraConfiguracao.xml:1: Unsupported encoding x-nothing"},
        {"a byte that windows-1252 leaves undefined",
         "<?xml version=\"1.0\" encoding=\"windows-1252\"?>\r\n<c>\r\n<cnpjEmpresa>\x81</cnpjEmpresa></c>",
         "KovraConfiguracao.xml: input conversion failed due to input error, bytes 0x81..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stands until an error replaces it, so content that loads without failing does not match
        // its expected message.
        std::string message = "(no error)";
        try {
            load(c.xml);
        } catch (const EConfiguracao& error) {
            message = error.what();
        }
        // The message goes to the log as one line, so a line end supplied by the parser must have
        // been removed.
        EXPECT_EQ(message.find('\n'), std::string::npos) << "one line for the log: " << message;
        // Tests whether the expected text ends in "...". The size check comes first because size()
        // - 3 is unsigned and would wrap on a shorter text.
        if (c.message.size() > 3 && c.message.compare(c.message.size() - 3, 3, "...") == 0) {
            EXPECT_EQ(message.substr(0, c.message.size() - 3), c.message.substr(0, c.message.size() - 3));
            // The start alone is not enough, a reason has to follow: "KovraConfiguracao.xml:1:
            // ..." has 28 characters, 25 of them before the dots, so at least four more must come
            // after the prefix.
            EXPECT_GT(message.size(), c.message.size());
        } else {
            EXPECT_EQ(message, c.message);
        }
    }
}

TEST_F(ConfigurationFile, ExternalEntitiesAreNeverLoaded)
{
    test::TempFolder folder;
    // The file really exists and is readable, so if its text is absent below, that is not because
    // there was nothing to load.
    test::writeFile(folder.path() / "secret.txt", "top secret");
    const std::string xml = "<!DOCTYPE c [<!ENTITY x SYSTEM \"" + (folder.path() / "secret.txt").string() +
                            "\">]><c><cnpjEmpresa>&x;</cnpjEmpresa></c>";
    // Either outcome is accepted, a load without the entity's text or an EConfiguracao; what
    // matters is that the file's content appears in neither.
    try {
        auto loaded = load(xml);
        EXPECT_EQ(loaded->getCnpjEmpresa().find("secret"), std::string::npos);
    } catch (const EConfiguracao& error) {
        // Looks for the full "top secret", because the message may quote the entity's path, and
        // the file name itself contains "secret".
        EXPECT_EQ(std::string(error.what()).find("top secret"), std::string::npos);
    }
}

} // namespace
} // namespace kovra
