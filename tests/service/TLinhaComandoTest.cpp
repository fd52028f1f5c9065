#include "service/TLinhaComando.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

using kovra::ELinhaComando;
using kovra::TChamada;
using kovra::TComando;
using kovra::TLinhaComando;

namespace {

// "status json=" and so on: the command, then each option with its value, then the positional
// arguments after "|"; or the refusal's message.
std::string leitura(const std::vector<std::string>& argumentos)
{
    try {
        const TChamada chamada = TLinhaComando::ler(argumentos);
        if (!chamada.Comando)
            return "(serve)";
        std::string texto = chamada.Comando->Nome;
        for (const auto& [nome, valor] : chamada.Opcoes)
            texto += " " + nome + "=" + valor;
        if (!chamada.Posicionais.empty()) {
            texto += " |";
            for (const auto& p : chamada.Posicionais)
                texto += " " + p;
        }
        return texto;
    } catch (const ELinhaComando& e) {
        return e.what();
    }
}

// The same parser over a table with the kinds of command the program's table does not hold yet:
// one that takes values and one that owns positional arguments.
const std::vector<TComando> TabelaDeTeste = {
    {"status",
     {},
     {{"json", nullptr, "json"}, {"w", "segundos", "aviso"}, {"c", "segundos", "crítico"}},
     nullptr,
     "status"},
    {"config", {}, {{"source", "origem", "origem"}, {"disabled", nullptr, "desativado"}}, "<subcomando> ...", "config"},
    {"help", {"h", "?"}, {}, nullptr, "ajuda"},
};

} // namespace

TEST(LinhaComandoTest, EveryCommandTakesEitherPrefixAnyCaseAndItsOptionsInAnyOrder)
{
    struct Case {
        std::vector<std::string> argumentos;
        std::string esperado;
    };
    const Case cases[] = {
        {{}, "(serve)"},
        {{"-help"}, "help"},
        {{"--help"}, "help"},
        {{"-h"}, "help"},
        {{"-?"}, "help"},
        {{"/?"}, "help"},
        {{"/HELP"}, "help"},
        {{"-version"}, "version"},
        {{"--Version"}, "version"},
        {{"--status"}, "status"},
        {{"-STATUS"}, "status"},
        {{"/status"}, "status"},
        {{"-status", "-json"}, "status json="},
        {{"-json", "-status"}, "status json="},
        {{"/Json", "--STATUS"}, "status json="},
        {{"-status", "-status"}, "status"},
        {{"-INSTALL", "-SILENT"}, "install silent="},
        {{"/silent", "/install"}, "install silent="},
        {{"/uninstall", "--silent"}, "uninstall silent="},
        {{"-check"}, "check"},
        {{"-JSON", "/check"}, "check json="},
        {{"--config", "list"}, "config | list"},
        {{"-config", "add", "Matriz", "--SOURCE", "srv:/a.fdb", "-log=l:/b.fdb", "--role", "", "--password-stdin"},
         "config log=l:/b.fdb password-stdin= role= source=srv:/a.fdb | add Matriz"},
        // A negative number is a value, for -config to refuse in its own words.
        {{"-config", "set", "ciclo", "-5"}, "config | set ciclo -5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argumentos));
        EXPECT_EQ(leitura(c.argumentos), c.esperado);
    }
}

// Nothing that the table does not name starts the service: a typo, a stray word, an option of
// another command or of none, a second command.
TEST(LinhaComandoTest, AnArgumentTheTableDoesNotNameIsRefusedWithItsOwnSpelling)
{
    struct Case {
        std::vector<std::string> argumentos;
        std::string esperado;
    };
    const Case cases[] = {
        {{"--hepl"}, "Opção desconhecida: --hepl"},
        {{"status"}, "Opção desconhecida: status"},
        {{"-"}, "Opção desconhecida: -"},
        {{"--"}, "Opção desconhecida: --"},
        {{""}, "Opção desconhecida: "},
        {{"-json"}, "Opção desconhecida: -json"},
        {{"-status", "-silent"}, "Opção desconhecida: -silent"},
        {{"-status", "extra"}, "Opção desconhecida: extra"},
        {{"-status", "-json=1"}, "Opção desconhecida: -json=1"},
        {{"-install", "-json"}, "Opção desconhecida: -json"},
        {{"-status=1"}, "Opção desconhecida: -status=1"},
        {{"-install", "-status"}, "Os comandos -install e -status não podem ser usados juntos"},
        {{"-json", "-status", "/Help"}, "Os comandos -status e /Help não podem ser usados juntos"},
        {{"-config", "add", "X", "--password", "segredo"}, "Opção desconhecida: --password"},
        {{"-check", "-silent"}, "Opção desconhecida: -silent"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argumentos));
        EXPECT_EQ(leitura(c.argumentos), c.esperado);
    }
}

namespace {

std::string leituraDeTeste(const std::vector<std::string>& argumentos)
{
    try {
        const TChamada chamada = TLinhaComando::ler(TabelaDeTeste, argumentos);
        std::string texto = chamada.Comando ? chamada.Comando->Nome : "(serve)";
        for (const auto& [nome, valor] : chamada.Opcoes)
            texto += " " + nome + "=" + valor;
        if (!chamada.Posicionais.empty()) {
            texto += " |";
            for (const auto& p : chamada.Posicionais)
                texto += " " + p;
        }
        return texto;
    } catch (const ELinhaComando& e) {
        return e.what();
    }
}

} // namespace

// The kinds of command still to come fit the same parser: options that take a value, and a
// command that owns the arguments after it, paths beginning with "/" included.
TEST(LinhaComandoTest, OptionsWithValuesAndACommandThatOwnsTheArgumentsAfterIt)
{
    struct Case {
        std::vector<std::string> argumentos;
        std::string esperado;
    };
    const Case cases[] = {
        {{"-status", "-w", "300", "-c", "3600"}, "status c=3600 w=300"},
        {{"-c", "10", "-status", "--W=5"}, "status c=10 w=5"},
        {{"-status", "-w", "-1"}, "status w=-1"},
        {{"-status", "-w"}, "Falta o valor de -w"},
        {{"-config", "list"}, "config | list"},
        {{"-config", "add", "Matriz", "--source", "db:/srv/a.fdb", "--disabled"},
         "config disabled= source=db:/srv/a.fdb | add Matriz"},
        {{"-config", "set", "caminhoLog", "/var/log/kovra"}, "config | set caminhoLog /var/log/kovra"},
        {{"-config", "set", "caminhoLog", "/h"}, "config | set caminhoLog /h"},
        {{"-config", "remove", "--", "-Filial", "--source"}, "config | remove -Filial --source"},
        {{"-config", "add", "X", "--bogus"}, "Opção desconhecida: --bogus"},
        {{"-config", "add", "-status"}, "Os comandos -config e -status não podem ser usados juntos"},
        {{"--disabled", "-config", "add", "X"}, "config disabled= | add X"},
        {{"list", "-config"}, "Opção desconhecida: list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argumentos));
        EXPECT_EQ(leituraDeTeste(c.argumentos), c.esperado);
    }
}

// The usage text lists what the table holds, so a command added there is shown without more.
TEST(LinhaComandoTest, TheUsageTextListsEveryCommandAndOptionTheFilesSignalsStatusesAndManual)
{
    const std::string uso = TLinhaComando::uso("KovraLogTransferService", "/opt/kovra/KovraConfiguracao.xml");
    for (const TComando& comando : TLinhaComando::comandos()) {
        EXPECT_NE(uso.find(std::string("\n  -") + comando.Nome), std::string::npos) << comando.Nome;
        EXPECT_NE(uso.find(comando.Descricao), std::string::npos) << comando.Nome;
        for (const char* apelido : comando.Apelidos)
            EXPECT_NE(uso.find(std::string(", -") + apelido), std::string::npos) << apelido;
        for (const auto& opcao : comando.Opcoes)
            EXPECT_NE(uso.find(std::string("\n      -") + opcao.Nome), std::string::npos) << opcao.Nome;
    }
    for (const char* parte :
         {"/opt/kovra/KovraConfiguracao.xml", "/opt/kovra/LOG/", "default-password", "/run/KovraLogTransferService/",
          "SIGHUP", "SIGTERM", "SIGTSTP", "\n  75 ", "man 8 KovraLogTransferService"})
        EXPECT_NE(uso.find(parte), std::string::npos) << parte;
    // Every description starts in one column, counted in characters: "-status [opções]" has two
    // letters of two bytes each.
    std::set<size_t> colunasDescricao;
    for (const TComando& comando : TLinhaComando::comandos()) {
        const size_t onde = uso.find(comando.Descricao);
        ASSERT_NE(onde, std::string::npos) << comando.Nome;
        const size_t linha = uso.rfind('\n', onde) + 1;
        const std::string antes = uso.substr(linha, onde - linha);
        if (antes.find_first_not_of(' ') == std::string::npos)
            continue; // the name was too long and the description has a line of its own
        colunasDescricao.insert(static_cast<size_t>(std::count_if(
            antes.begin(), antes.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; })));
    }
    EXPECT_EQ(colunasDescricao.size(), 1u) << uso;
    // One screen wide.
    for (size_t inicio = 0, fim; inicio < uso.size(); inicio = fim + 1) {
        fim = uso.find('\n', inicio);
        ASSERT_NE(fim, std::string::npos) << "the text ends with a line break";
        std::string linha = uso.substr(inicio, fim - inicio);
        size_t colunas = 0;
        for (unsigned char c : linha)
            colunas += (c & 0xC0) != 0x80;
        EXPECT_LE(colunas, 100u) << linha;
    }
}
