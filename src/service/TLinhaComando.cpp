/*
 * Turns the program's arguments into a TChamada by looking them up in one constant table, and
 * builds the list of commands in the usage text from that same table. The parser goes over the
 * arguments twice: first to find the command wherever it stands, because the options that are
 * valid depend on it, then to sort the other arguments into options, positional arguments or an
 * error. A refused line leaves as ELinhaComando and nothing is printed here. TChamada::Comando
 * points into the table it was read from, so that table must outlive the result.
 */
#include "TLinhaComando.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>

#include <strings.h>

#ifndef KOVRA_VERSAO
#error "KOVRA_VERSAO comes from the project's version in CMakeLists.txt"
#endif

namespace kovra {

namespace {

// The commands in the order the usage text lists them. A new command is one entry here and one
// branch in the program's entry (KovraLogTransferService.cpp).
const std::vector<TComando> Comandos = {
    {"help", {"h", "?"}, {}, nullptr, "mostra este texto"},
    {"version", {}, {}, nullptr, "mostra a versão do programa"},
    {"status",
     {},
     {{"json", nullptr, "o mesmo como um documento JSON"},
      {"openmetrics", nullptr, "os números no formato OpenMetrics (coletor textfile do node_exporter)"},
      {"w", "segundos", "atraso acima do qual o estado é WARNING (padrão 300)"},
      {"c", "segundos", "atraso acima do qual o estado é CRITICAL (padrão 3600)"}},
     nullptr,
     "mostra o estado da instância em execução, como um plugin de monitoramento"},
    {"check",
     {},
     {{"json", nullptr, "o mesmo como um documento JSON"}},
     nullptr,
     "testa a configuração e os bancos de cada entrada, sem mudar nada"},
    {"config",
     {},
     {{"source", "host[/porta]:caminho", "add: o banco de origem"},
      {"log", "host[/porta]:caminho", "add: o banco de log"},
      {"user", "nome", "add: o usuário dos dois bancos"},
      {"role", "papel", "add: o papel SQL (vazio: nenhum)"},
      {"charset", "conjunto", "add: o conjunto de caracteres da conexão"},
      {"log-user", "nome", "add: o usuário do banco de log, se for outro"},
      {"log-role", "papel", "add: o papel do banco de log, se for outro"},
      {"log-charset", "conjunto", "add: o conjunto do banco de log, se for outro"},
      {"disabled", nullptr, "add: o banco entra desativado"},
      {"password-stdin", nullptr, "add: as senhas vêm da entrada padrão (a do log na 2a linha)"}},
     "list|add|remove|enable|disable|set ...",
     "lê e altera a configuração sem editar o XML; add pede as senhas"},
    {"install",
     {},
     {{"silent", nullptr, "nada escreve quando dá certo"}},
     nullptr,
     "instala a unidade do systemd, o usuário kovralog e a credencial"},
    {"uninstall",
     {},
     {{"silent", nullptr, "nada escreve quando dá certo"}},
     nullptr,
     "remove a unidade do systemd (a credencial e o usuário ficam)"},
};

// Ignores letter case but wants the whole name: "STATUS" finds "status", while "stat" finds
// nothing, since abbreviations are not taken.
bool mesmoNome(const std::string& a, const char* b)
{
    return ::strcasecmp(a.c_str(), b) == 0;
}

// An argument spelled as a command or an option: its name without the prefix and, after "=",
// an inline value.
struct TChave {
    std::string nome;
    // Unset without "="; set but empty for "-role=", so an empty value can be told from an absent
    // one.
    std::optional<std::string> valor;
};

// Strips the prefix and splits at the first "=" only, so a value may hold more of them:
// "--source=host:/a=b" gives nome "source" and valor "host:/a=b". Gives nothing for an argument
// without a prefix and for a bare "-", "--" or "/".
std::optional<TChave> chave(const std::string& argumento)
{
    size_t inicio = 0;
    // The two dashes are tested before the single one; otherwise "--status" would lose one dash
    // and be looked up as "-status".
    if (argumento.rfind("--", 0) == 0)
        inicio = 2;
    else if (!argumento.empty() && (argumento[0] == '-' || argumento[0] == '/'))
        inicio = 1;
    if (inicio == 0 || argumento.size() == inicio)
        return std::nullopt;
    TChave resultado;
    const size_t igual = argumento.find('=', inicio);
    // For "-w=300", inicio is 1 and igual is 2, so one character, "w", is the name.
    resultado.nome = argumento.substr(inicio, igual == std::string::npos ? std::string::npos : igual - inicio);
    if (igual != std::string::npos)
        resultado.valor = argumento.substr(igual + 1);
    return resultado;
}

// The entry of tabela that argumento names, by its name or an alias; null when there is none. The
// result points into tabela. A command takes no inline value, so "-status=1" is not one.
const TComando* comandoDe(const std::vector<TComando>& tabela, const std::string& argumento)
{
    const auto k = chave(argumento);
    if (!k || k->valor)
        return nullptr;
    for (const TComando& comando : tabela) {
        if (mesmoNome(k->nome, comando.Nome))
            return &comando;
        for (const char* apelido : comando.Apelidos)
            if (mesmoNome(k->nome, apelido))
                return &comando;
    }
    return nullptr;
}

// Null for an unknown name and for a flag that was given a value ("-json=1"). An option that needs
// a value is returned even when k has none, because lerOpcao then looks for it in the next
// argument.
const TOpcaoComando* opcaoDe(const TComando& comando, const TChave& k)
{
    for (const TOpcaoComando& opcao : comando.Opcoes)
        if (mesmoNome(k.nome, opcao.Nome))
            return opcao.Valor || !k.valor ? &opcao : nullptr;
    return nullptr;
}

// Repeats the argument as it was typed, prefix included. Being noreturn matters to ler, which
// dereferences chamada.Comando after the call that handles a missing command.
[[noreturn]] void desconhecida(const std::string& argumento)
{
    throw ELinhaComando("Opção desconhecida: " + argumento);
}

// Reads the option at argumentos[i] into chamada; false when it is none of the command's. An
// option that takes a value consumes the next argument unless it came after "=".
bool lerOpcao(const std::vector<std::string>& argumentos, size_t& i, TChamada& chamada)
{
    const auto k = chave(argumentos[i]);
    // Only the options of the command found are searched, so "-json" is taken with status and not
    // with install. chamada.Comando must be set before this is called.
    const TOpcaoComando* opcao = k ? opcaoDe(*chamada.Comando, *k) : nullptr;
    if (!opcao)
        return false;
    std::string valor;
    if (opcao->Valor) {
        if (k->valor) {
            valor = *k->valor;
        } else {
            if (i + 1 >= argumentos.size())
                throw ELinhaComando("Falta o valor de " + argumentos[i]);
            // The value is taken as it stands, even if it begins with a dash. Since i is the
            // caller's own index, moving it here keeps the caller's loop from reading the value
            // again as an argument.
            valor = argumentos[++i];
        }
    }
    // Stored under the table's spelling, not the typed one, so tem("json") holds after "-JSON". An
    // option given twice keeps its last value.
    chamada.Opcoes[opcao->Nome] = valor;
    return true;
}

// A command of many options names them in the lines below it, not on its own line.
constexpr size_t OpcoesNaSinopse = 3;

// With one option, check becomes "-check [-json]"; status has four, above the limit of three, and
// becomes "-status [opções]". The positional arguments come last in both forms.
std::string sinopse(const TComando& comando)
{
    std::string texto = std::string("-") + comando.Nome;
    if (comando.Opcoes.size() > OpcoesNaSinopse)
        texto += " [opções]";
    else
        for (const TOpcaoComando& opcao : comando.Opcoes)
            texto += std::string(" [-") + opcao.Nome + (opcao.Valor ? std::string(" <") + opcao.Valor + ">" : "") + "]";
    if (comando.Posicionais)
        texto += std::string(" ") + comando.Posicionais;
    return texto;
}

// The width of UTF-8 text on a terminal: one column per character, not per byte ("opções").
size_t largura(std::string_view texto)
{
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted: "opções" has
    // eight bytes and six columns.
    return static_cast<size_t>(std::count_if(texto.begin(), texto.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// texto padded to the column of the descriptions; one too long for it gets a line of its own.
std::string coluna(std::string texto, size_t ate)
{
    const size_t ocupa = largura(texto);
    // With ate 26, "  -check [-json]" occupies 16 columns and gets 10 spaces. A text of exactly 26
    // columns also goes to its own line, as it would otherwise touch the description.
    texto += ocupa < ate ? std::string(ate - ocupa, ' ') : "\n" + std::string(ate, ' ');
    return texto;
}

} // namespace

const std::vector<TComando>& TLinhaComando::comandos()
{
    return Comandos;
}

TChamada TLinhaComando::ler(int argc, char** argv)
{
    // Skips the program's name. When argc is 0 the minimum is 0 too, which gives an empty range
    // instead of one that begins past its end.
    return ler(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
}

TChamada TLinhaComando::ler(const std::vector<std::string>& argumentos)
{
    return ler(Comandos, argumentos);
}

// For "-json -status", the first loop finds status at position 1 and the second then reads "-json"
// as one of its options. Both loops use the same tabela, so the pointers to commands can be
// compared.
TChamada TLinhaComando::ler(const std::vector<TComando>& tabela, const std::vector<std::string>& argumentos)
{
    TChamada chamada;
    // The one return with Comando null. From here on there is at least one argument, and a line
    // without a command ends in an exception.
    if (argumentos.empty())
        return chamada;

    size_t posicao = argumentos.size();
    for (size_t i = 0; i < argumentos.size() && !chamada.Comando; ++i)
        if ((chamada.Comando = comandoDe(tabela, argumentos[i])))
            posicao = i;
    // No option can be checked without a command, so the first argument is the one reported:
    // "-json -x" complains about "-json".
    if (!chamada.Comando)
        desconhecida(argumentos.front());

    const bool posicionais = chamada.Comando->Posicionais != nullptr;
    // Becomes true at the first "--" after the command and stays so; later arguments are then
    // stored unread, even another "--" or a valid option.
    bool soPosicionais = false;
    for (size_t i = 0; i < argumentos.size(); ++i) {
        const std::string& argumento = argumentos[i];
        if (i == posicao)
            continue;
        // True for what follows a command with positional arguments. An argument before the
        // command gets no such freedom: "x -config" is refused.
        const bool dono = posicionais && i > posicao;
        if (dono && soPosicionais) {
            chamada.Posicionais.push_back(argumento);
            continue;
        }
        // The separator itself is not stored. With a command that has no positional arguments it
        // does not get here and is refused as unknown.
        if (dono && argumento == "--") {
            soPosicionais = true;
            continue;
        }
        // Options are tried before positional arguments, so "/user" after config is the option and
        // not a path. The call may move i past a value.
        if (lerOpcao(argumentos, i, chamada))
            continue;
        // What follows a command with positional arguments is its own: a path may begin with "/",
        // and a negative number is a value ("set ciclo -5", for the command to refuse in its own
        // words), but an unknown "-x" is still a typo.
        const bool traco =
            argumento.size() > 1 && argumento[0] == '-' && !std::isdigit(static_cast<unsigned char>(argumento[1]));
        // After config, "/dados/a.fdb", "-5" and a lone "-" are kept as positional arguments;
        // "-usr" goes on to the errors below.
        if (dono && !traco) {
            chamada.Posicionais.push_back(argumento);
            continue;
        }
        if (const TComando* outro = comandoDe(tabela, argumento)) {
            // Entries are compared, not spellings, so "-h -help" is one command given twice and
            // passes. After a command with positional arguments the repetition is refused:
            // "-config -config" throws.
            if (outro == chamada.Comando && !dono)
                continue; // the same command twice
            throw ELinhaComando("Os comandos " + argumentos[posicao] + " e " + argumento +
                                " não podem ser usados juntos");
        }
        desconhecida(argumento);
    }
    return chamada;
}

std::string TLinhaComando::versao()
{
    return std::string("KovraLogTransferService ") + KOVRA_VERSAO;
}

std::string TLinhaComando::dica(const std::string& programa)
{
    return "Use \"" + programa + " -help\" para ver os comandos e as opções.";
}

std::string TLinhaComando::uso(const std::string& programa, const std::string& arquivoConfiguracao)
{
    // Printed below as the default place of the logs: "/etc/kovra/a.xml" gives "/etc/kovra/LOG/".
    const std::string pasta = std::filesystem::path(arquivoConfiguracao).parent_path().string();
    constexpr size_t Largura = 26;
    std::string texto;
    texto += "Uso: " + programa + " [comando [opções]]\n";
    texto += "\n";
    texto += "Kovra Log Transfer copia as linhas de auditoria (KOVRA_LOG, KOVRA_LOG_CAMPOS) de cada banco\n";
    texto += "configurado com usaLog para o seu banco de log e as apaga na origem.\n";
    texto += "\n";
    texto += "Sem argumentos o programa executa o serviço, como a unidade do systemd o inicia.\n";
    texto += "Comandos e opções aceitam -, -- ou /, em qualquer caixa; as opções vêm em qualquer ordem.\n";
    texto += "\n";
    texto += "Comandos:\n";
    // A new table entry appears here by itself, with its aliases after the synopsis ("-help, -h,
    // -?") and one indented line for each of its options.
    for (const TComando& comando : Comandos) {
        std::string nomes = sinopse(comando);
        for (const char* apelido : comando.Apelidos)
            nomes += std::string(", -") + apelido;
        texto += coluna("  " + nomes, Largura) + comando.Descricao + "\n";
        for (const TOpcaoComando& opcao : comando.Opcoes)
            texto +=
                coluna(std::string("      -") + opcao.Nome + (opcao.Valor ? std::string(" <") + opcao.Valor + ">" : ""),
                       Largura) +
                opcao.Descricao + "\n";
    }
    // From here on the text is fixed and does not follow the table: a change to the files, signals
    // or exit statuses has to be made here by hand.
    texto += "\n";
    texto += "Arquivos:\n";
    texto += "  " + arquivoConfiguracao + "\n";
    texto += "      a configuração (lida ao iniciar; recarregada quando muda e com SIGHUP)\n";
    texto += "  <caminhoLog>/KovraLogTransfer_aaaa_mm_dd.log\n";
    texto += "      o log do dia; ficam os cinco arquivos mais novos. Sem caminhoLog: " + pasta + "/LOG/\n";
    texto += "  /etc/KovraLogTransferService/default-password\n";
    texto += "      a senha padrão dos bancos, entregue pelo systemd ao serviço como credencial\n";
    texto += "  /etc/systemd/system/KovraLogTransferService.service\n";
    texto += "      a unidade que -install escreve\n";
    texto += "  /run/KovraLogTransferService/ ($XDG_RUNTIME_DIR/KovraLogTransferService/ para outro usuário)\n";
    texto += "      a trava de instância única e o soquete de -status\n";
    texto += "\n";
    texto += "Sinais:\n";
    texto += "  SIGTERM, SIGINT, SIGQUIT      param o serviço depois do lote em curso\n";
    texto += "  SIGHUP                        recarrega a configuração (systemctl reload)\n";
    texto += "  SIGTSTP, SIGCONT              pausam e continuam as transferências\n";
    texto += "  SIGUSR1                       informa o estado ao systemd de novo\n";
    texto += "  SIGPWR                        desligamento, como SIGTERM\n";
    texto += "\n";
    texto += "Status de saída:\n";
    texto += "  0   sucesso; -status: OK; -check: todos os bancos prontos\n";
    texto += "  1   falha (registrada no log do sistema); -status: WARNING; -check: um problema achado;\n";
    texto += "      -config: alteração recusada, o arquivo fica como estava\n";
    texto += "  2   linha de comando recusada; -status: CRITICAL (nenhuma instância em execução, ou atraso\n";
    texto += "      acima de -c); -check, -config: a configuração não pôde ser lida\n";
    texto += "  3   -status: UNKNOWN (o estado não pôde ser lido, ou -w/-c não são segundos)\n";
    texto += "  75  outra instância deste programa está em execução (o systemd tenta de novo)\n";
    texto += "\n";
    texto += "Manual: man 8 KovraLogTransferService\n";
    return texto;
}

} // namespace kovra
