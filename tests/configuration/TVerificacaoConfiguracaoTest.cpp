/*
 * Feeds small XML configurations to the reader and checks which problems
 * TVerificacaoConfiguracao::verificar finds in the result. em and banco build the XML text,
 * carregar turns it into a TKovraConfiguracao, and resumo condenses the problem list into one
 * string that is compared with the expected one. The second test looks at exact messages and at
 * which entries repete holds back.
 */
#include "useTestDefaultPassword.h"

#include "configuration/TVerificacaoConfiguracao.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kovra {
namespace {

// Goes through the XML reader rather than the setters, because a problem such as ValorSubstituido
// depends on what the reader had to replace.
std::shared_ptr<IKovraConfiguracao> carregar(const std::string& bancos)
{
    const auto document = TXmlDocument::parseMemory("<c><bancos>" + bancos + "</bancos></c>", "KovraConfiguracao.xml");
    auto result = std::make_shared<TKovraConfiguracao>();
    TKovraConfiguracaoXML::xmlToObject(document.root(), *result);
    return result;
}

// An entry: descricao, usaLog, the source's connection elements and the log section ("" for none).
std::string banco(const std::string& descricao, const std::string& usaLog, const std::string& origem,
                  const std::string& log = "<log><hostName>logs</hostName><dataBase>/log/x.fdb</dataBase></log>")
{
    // Nothing is escaped, so the arguments must already be valid XML text. log is a whole element,
    // which lets "" leave the section out entirely instead of giving an empty one.
    return "<banco>" + origem + "<descricao>" + descricao + "</descricao><usaLog>" + usaLog + "</usaLog>" + log +
           "</banco>";
}

// Serves for a source and for the inside of a log section. An empty port leaves the element out,
// so that a missing port can be compared with an explicit 3050.
std::string em(const std::string& host, const std::string& dataBase, const std::string& port = "")
{
    return "<hostName>" + host + "</hostName><dataBase>" + dataBase + "</dataBase>" +
           (port.empty() ? "" : "<port>" + port + "</port>");
}

// The switch has no default, so a compiler that warns about unhandled enumerators can point at a
// newly added problem type.
const char* nome(TTipoProblema tipo)
{
    switch (tipo) {
    case TTipoProblema::ValorSubstituido: return "ValorSubstituido";
    case TTipoProblema::SemDataBase: return "SemDataBase";
    case TTipoProblema::NenhumBancoAtivo: return "NenhumBancoAtivo";
    case TTipoProblema::OrigemRepetida: return "OrigemRepetida";
    case TTipoProblema::DescricaoRepetida: return "DescricaoRepetida";
    case TTipoProblema::LogNaOrigem: return "LogNaOrigem";
    }
    return "?";
}

// "Tipo entrada[/outra]" per problem, one per line.
std::string resumo(const std::vector<TProblemaConfiguracao>& problemas)
{
    std::ostringstream out;
    for (const auto& p : problemas) {
        out << nome(p.tipo) << " " << p.entrada;
        // Entries are numbered from 1, so 0 means that no second entry is involved. A 0 in the
        // first place, as in "NenhumBancoAtivo 0", marks a problem of the whole configuration.
        if (p.outraEntrada != 0)
            out << "/" << p.outraEntrada;
        out << "\n";
        // The summary leaves out the message and the action, so their presence is checked here for
        // every problem. These are EXPECT checks because the ASSERT forms cannot be used in a
        // function that returns a value.
        EXPECT_FALSE(p.mensagem.empty());
        EXPECT_FALSE(p.acao.empty()) << p.mensagem;
    }
    return out.str();
}

class TVerificacaoConfiguracaoTest : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite loads a configuration.
    static void SetUpTestSuite() { test::useTestDefaultPassword(); }
};

TEST_F(TVerificacaoConfiguracaoTest, NamesEveryFaultThatTheFileShowsByItself)
{
    struct Case {
        const char* what;
        std::string bancos;
        std::string expected;
    };
    const std::string a = em("srv", "/db/a.fdb");
    // The numbers are positions in the file, and a disabled entry keeps its own. In "one source in
    // other words" the entries are SRV with port 3050, a disabled one, and srv without a port; the
    // third matches the first, giving "OrigemRepetida 3/1". With three on one source the last is
    // reported as 3/1 and not 3/2, because a repeat refers to the first entry. The order of the
    // lines counts too, as the whole string is compared.
    const Case cases[] = {
        {"two sound entries", banco("A", "1", a) + banco("B", "1", em("srv", "/db/b.fdb")), ""},
        {"no entry", "", "NenhumBancoAtivo 0\n"},
        {"every entry disabled", banco("A", "0", a) + banco("B", "0", a), "NenhumBancoAtivo 0\n"},
        {"an usaLog that does not read leaves none enabled", banco("A", "sim", a),
         "ValorSubstituido 1\nNenhumBancoAtivo 0\n"},
        {"one source in other words; a disabled third on it does not count",
         banco("A", "1", em("SRV", "/db/./a.fdb", "3050")) + banco("Off", "0", a) +
             banco("B", "1", em("srv", "/db//a.fdb")),
         "OrigemRepetida 3/1\n"},
        {"three on one source: each later one repeats the first",
         banco("A", "1", a) + banco("B", "1", a) + banco("C", "1", em("srv", "/db/a.fdb", "0")),
         "OrigemRepetida 2/1\nOrigemRepetida 3/1\n"},
        {"another port is another server", banco("A", "1", a) + banco("B", "1", em("srv", "/db/a.fdb", "3051")), ""},
        {"a repeated description, blanks around it aside; a disabled one does not count",
         banco("Matriz", "1", a) + banco("Matriz", "0", em("srv", "/db/c.fdb")) +
             banco(" Matriz ", "1", em("srv", "/db/b.fdb")),
         "DescricaoRepetida 3/1\n"},
        {"one source and one description", banco("A", "1", a) + banco("A", "1", a),
         "OrigemRepetida 2/1\nDescricaoRepetida 2/1\n"},
        {"the log database is the source",
         banco("A", "1", em("localhost", "/db/a.fdb"), "<log>" + em("127.0.0.1", "/db//a.fdb", "3050") + "</log>"),
         "LogNaOrigem 1\n"},
        {"no source database", banco("A", "1", em("srv", " ")), "SemDataBase 1\n"},
        {"a log section without a database", banco("A", "1", a, "<log><hostName>logs</hostName></log>"),
         "SemDataBase 1\n"},
        {"no log section: named once, as a value the reader replaced", banco("A", "1", a, ""), "ValorSubstituido 1\n"},
        {"a disabled entry is not checked for databases", banco("A", "0", "", "") + banco("B", "1", a), ""},
        {"a bad port of a disabled entry is still named",
         banco("A", "0", em("srv", "/db/z.fdb", "x")) + banco("B", "1", a), "ValorSubstituido 1\n"},
    };
    for (const auto& c : cases) {
        // Names the failing case, since all of them share the one EXPECT_EQ below.
        SCOPED_TRACE(c.what);
        const auto configuracao = carregar(c.bancos);
        EXPECT_EQ(resumo(TVerificacaoConfiguracao::verificar(*configuracao)), c.expected);
    }
}

TEST_F(TVerificacaoConfiguracaoTest, OnlyTheEntriesThatRepeatAnEarlierSourceAreHeldBack)
{
    // Entries 1 and 3 share /a on one host written in two ways; entry 2 has a database of its own.
    const auto configuracao = carregar(banco("A", "1", em("srv", "/a")) + banco("B", "1", em("srv", "/b")) +
                                       banco("C", "1", em("SRV", "/a")));
    const auto problemas = TVerificacaoConfiguracao::verificar(*configuracao);
    // repete works on the list that verificar returned and takes the entry number counted from 1.
    // Entry 1 is part of the problem but is not held back, because the first entry on a source is
    // the one that runs.
    EXPECT_FALSE(TVerificacaoConfiguracao::repete(problemas, 1));
    EXPECT_FALSE(TVerificacaoConfiguracao::repete(problemas, 2));
    EXPECT_TRUE(TVerificacaoConfiguracao::repete(problemas, 3));
    // Stops here on a wrong count, since problemas[0] must exist for the lines below.
    ASSERT_EQ(problemas.size(), 1u);
    // The message quotes both sources as the file spells them, SRV in capitals, although the
    // comparison treats them as equal. The action names C, the later entry.
    EXPECT_EQ(problemas[0].mensagem, "Os bancos \"A\" (nº 1) e \"C\" (nº 3) têm a mesma origem (srv:/a e SRV:/a): só "
                                     "\"A\" será transferido");
    EXPECT_EQ(problemas[0].acao, "remova ou desative uma das duas entradas (-config disable \"C\")");

    // The log section repeats its own entry's source, so a single entry is enough to raise the
    // problem.
    const auto naOrigem = TVerificacaoConfiguracao::verificar(
        *carregar(banco("A", "1", em("srv", "/a"), "<log>" + em("srv", "/a") + "</log>")));
    ASSERT_EQ(naOrigem.size(), 1u);
    EXPECT_EQ(naOrigem[0].mensagem, "O banco de log do banco \"A\" (nº 1) é a própria origem (srv:/a e srv:/a): a "
                                    "transferência apagaria a trilha de auditoria sem copiá-la");
}

} // namespace
} // namespace kovra
