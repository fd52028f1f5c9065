/*
 * Carries out one -config command from its words to an exit status. executar calls executarComando
 * and turns the exception types into messages and status: EUso and ELeitura give 2, ERecusa and
 * other failures 1. A change goes through fixed steps: the arguments are parsed, the configuration
 * is loaded, alterar changes it in memory, conferir checks the result, add obtains its passwords,
 * and gravar writes the file. Since writing comes last, a throw at an earlier step leaves the file
 * untouched. The list command stops after loading and printing.
 */
#include "TComandoConfiguracao.h"

#include "TAlteracaoConfiguracao.h"
#include "TLeituraSenha.h"
#include "TUsuarioServico.h"
#include "configuration/TDefaultPassword.h"
#include "configuration/TTextUtil.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "log/untLog.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>

namespace kovra {

namespace {

// Printed after the message of an EUso. The words accepted are decided by Comandos, ComValor and
// SemValor, so a new command or option has to be added both there and here.
constexpr const char* Uso = "Uso: KovraLogTransferService -config list\n"
                            "     KovraLogTransferService -config add <descrição> --source <host>[/<porta>]:<caminho>\n"
                            "         --log <host>[/<porta>]:<caminho> [--user U] [--role R] [--charset C]\n"
                            "         [--log-user U] [--log-role R] [--log-charset C] [--disabled] [--password-stdin]\n"
                            "     KovraLogTransferService -config remove|enable|disable <descrição>\n"
                            "     KovraLogTransferService -config set ciclo <n> | set caminhoLog <pasta>\n";

// Wrong arguments: the message, then the usage, and exit status 2.
class EUso : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A configuration that cannot be read: the message, and exit status 2.
class ELeitura : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Changes the ASCII letters A to Z and leaves other bytes alone, so UTF-8 text stays intact and
// the result does not depend on the locale.
std::string minusculas(std::string texto)
{
    for (char& c : texto)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return texto;
}

// "-x", "--x" and "/x" are the same word, in any letter case.
std::string palavra(const std::string& argumento)
{
    // At most two dashes are dropped, and a slash only when there was no dash: "--Add" and "/ADD"
    // both give "add", while "---x" gives "-x", which no table knows.
    std::size_t inicio = 0;
    while (inicio < argumento.size() && inicio < 2 && argumento[inicio] == '-')
        ++inicio;
    if (inicio == 0 && argumento.starts_with('/'))
        inicio = 1;
    return minusculas(argumento.substr(inicio));
}

// The command line after sorting. Option names are kept in lower case without dashes, the form in
// which the other functions look them up; values and positional words keep their letter case.
struct TArgumentos {
    std::vector<std::string> posicionais;
    std::map<std::string, std::string> valores;
    std::set<std::string> bandeiras;
};

// Membership here is what makes the parser consume the next argument as a value. An option listed
// in neither set is refused as unknown.
const std::set<std::string> ComValor = {"source",  "log",      "user",     "role",
                                        "charset", "log-user", "log-role", "log-charset"};
const std::set<std::string> SemValor = {"disabled", "password-stdin"};

// Options take one or two dashes and any letter case, their value as the next argument or
// after "="; anything else is positional (a description may hold blanks or a slash).
TArgumentos lerArgumentos(const std::vector<std::string>& argumentos, std::size_t inicio)
{
    TArgumentos lidos;
    bool soPosicionais = false;
    for (std::size_t i = inicio; i < argumentos.size(); ++i) {
        const std::string& argumento = argumentos[i];
        // After "--" a description may begin with a dash.
        if (soPosicionais || argumento == "--") {
            // The first "--" is dropped as the separator; a second one is kept as an ordinary
            // word.
            if (soPosicionais)
                lidos.posicionais.push_back(argumento);
            soPosicionais = true;
            continue;
        }
        // A negative number is a value ("set ciclo -5"), for the check to refuse in its words.
        const bool numero = argumento.size() >= 2 && argumento[1] >= '0' && argumento[1] <= '9';
        // An empty argument and a lone "-" are positional too. Words starting with a slash also
        // end here, so options need a dash even though the command word accepts a slash.
        if (!argumento.starts_with('-') || argumento.size() < 2 || numero) {
            lidos.posicionais.push_back(argumento);
            continue;
        }
        std::string nome = palavra(argumento);
        std::optional<std::string> valor;
        if (const auto igual = nome.find('='); igual != std::string::npos) {
            // The value is cut from the original argument because palavra has put nome in lower
            // case, value included: "--User=SYSDBA" gives the name "user" and the value "SYSDBA".
            // Only the first "=" separates, so a value may contain others.
            valor = argumento.substr(argumento.find('=') + 1);
            nome = nome.substr(0, igual);
        }
        // Tested before the known options so that these names get the explanation instead of a
        // plain "unknown option". The name is compared whole, which lets "password-stdin" through.
        if (nome == "password" || nome == "log-password" || nome == "senha")
            throw EUso("Senhas nunca vêm da linha de comando, que todo usuário da máquina vê: sem a opção, add "
                       "pergunta por elas no terminal; com --password-stdin, lê-as da entrada padrão");
        // A flag written with a value, such as "--disabled=no", fails this test and falls through
        // to the unknown-option error rather than being taken as set.
        if (SemValor.count(nome) && !valor) {
            lidos.bandeiras.insert(nome);
        } else if (ComValor.count(nome)) {
            if (!valor) {
                if (i + 1 >= argumentos.size())
                    throw EUso("Falta o valor de " + argumento);
                // The next argument is taken whatever it looks like, even with a leading dash, and
                // the index moves past it so that it is not read again as an option or a
                // positional word.
                valor = argumentos[++i];
            }
            // When an option is repeated, the last value wins.
            lidos.valores[nome] = *valor;
        } else {
            throw EUso("Opção desconhecida: " + argumento);
        }
    }
    return lidos;
}

// Requires exactly one positional word and returns it. A description with blanks must therefore
// arrive as one quoted argument; otherwise the error names the first surplus word. oQue is the
// text that completes the message.
std::string uma(const TArgumentos& a, const std::string& oQue)
{
    if (a.posicionais.size() != 1)
        throw EUso(a.posicionais.empty() ? "Falta " + oQue : "Sobra \"" + a.posicionais[1] + "\" depois de " + oQue);
    return a.posicionais.front();
}

// An absent option gives nullopt, while one given as "--role=" gives an empty string; TNovoBanco
// treats the two differently.
std::optional<std::string> valor(const TArgumentos& a, const std::string& nome)
{
    const auto achado = a.valores.find(nome);
    return achado == a.valores.end() ? std::nullopt : std::optional<std::string>(achado->second);
}

TEnderecoArgumento endereco(const TArgumentos& a, const std::string& nome)
{
    const auto achado = a.valores.find(nome);
    if (achado == a.valores.end())
        throw EUso("Falta --" + nome + " <host>[/<porta>]:<caminho>");
    try {
        return TEnderecoArgumento::ler(achado->second);
    } catch (const std::invalid_argument& e) {
        // Rethrown as EUso, with the option's name in front, so that a malformed address ends with
        // the usage and status 2 instead of the general failure message.
        throw EUso("--" + nome + ": " + e.what());
    }
}

// What the file can hold of a password: characters up to U+00FF (ISO 8859-1), no NUL.
void conferirSenha(const std::string& senha, const std::string& deQue)
{
    std::size_t posicao = 0;
    while (posicao < senha.size()) {
        // nextCodePoint advances posicao, which is what ends the loop. The test is on code points
        // rather than bytes: "é" takes two bytes in UTF-8 but is U+00E9 and passes, while "€" is
        // U+20AC and is refused.
        const char32_t c = TTextUtil::nextCodePoint(senha, posicao);
        if (c == 0 || c > 0xFF)
            throw ERecusa("A senha do " + deQue +
                          " tem um caractere que o arquivo de configuração não guarda (o NUL, ou um acima de "
                          "U+00FF). O que fazer: use uma senha de caracteres latinos");
    }
}

struct TSenhas {
    std::string origem;
    std::string log;
};

// Gets both passwords for add from the source the arguments and the input allow: the lines of
// standard input when --password-stdin was given, otherwise a prompt at a terminal. With neither
// it throws instead of waiting on a pipe. Both results go through conferirSenha before they are
// returned.
TSenhas lerSenhas(const TArgumentos& a, const TNovoBanco& novo, std::FILE* entrada, std::FILE* erros)
{
    TSenhas senhas;
    if (a.bandeiras.count("password-stdin")) {
        const auto primeira = TLeituraSenha::linha(entrada);
        if (!primeira)
            throw EUso("--password-stdin: a entrada padrão não trouxe a senha (uma linha; a do banco de log na "
                       "segunda, se for outra)");
        const auto segunda = TLeituraSenha::linha(entrada);
        senhas.origem = *primeira;
        // A missing or empty second line means the same password for both databases. An empty
        // first line is still accepted as an empty password; only the end of the input is an
        // error.
        senhas.log = segunda && !segunda->empty() ? *segunda : *primeira;
    } else if (TLeituraSenha::terminal(entrada)) {
        const auto origem = TLeituraSenha::perguntar(
            entrada, erros, "Senha do banco de origem " + novo.origem.servidor + ":" + novo.origem.caminho + ": ");
        const auto log = TLeituraSenha::perguntar(entrada, erros,
                                                  "Senha do banco de log " + novo.log.servidor + ":" +
                                                      novo.log.caminho + " (Enter: a mesma): ");
        // No value means that the input ended, which is different from pressing Enter: an empty
        // answer for the log database repeats the source's password.
        if (!origem || !log)
            throw EUso("A entrada terminou antes das senhas");
        senhas.origem = *origem;
        senhas.log = log->empty() ? *origem : *log;
    } else {
        throw EUso("Sem terminal para pedir as senhas: dê-as na entrada padrão com --password-stdin (a do banco de "
                   "origem na primeira linha, a do banco de log na segunda, se for outra)");
    }
    conferirSenha(senhas.origem, "banco de origem");
    conferirSenha(senhas.log, "banco de log");
    return senhas;
}

// Collects the arguments of add. The description and both addresses are mandatory and throw EUso
// when absent; the other options stay unset so that adicionar can apply its defaults.
TNovoBanco novoBanco(const TArgumentos& a)
{
    TNovoBanco novo;
    novo.descricao = uma(a, "a descrição do banco");
    novo.origem = endereco(a, "source");
    novo.log = endereco(a, "log");
    novo.usuario = valor(a, "user");
    novo.papel = valor(a, "role");
    novo.charset = valor(a, "charset");
    novo.usuarioLog = valor(a, "log-user");
    novo.papelLog = valor(a, "log-role");
    novo.charsetLog = valor(a, "log-charset");
    novo.ativo = a.bandeiras.count("disabled") == 0;
    return novo;
}

// One aligned table; widths in characters, texts on one line each.
std::string tabela(const std::vector<std::vector<std::string>>& linhas)
{
    // Two passes: the first finds the widest cell of each column, the second prints with that
    // padding.
    std::vector<std::size_t> larguras;
    for (const auto& linha : linhas)
        for (std::size_t c = 0; c < linha.size(); ++c) {
            // Rows may differ in length. The maximum keeps a shorter row from shrinking the list
            // and losing widths already found.
            larguras.resize(std::max(larguras.size(), linha.size()));
            // Measured in UTF-16 units because the byte count would overstate accented text:
            // "DESCRIÇÃO" is 11 bytes but 9 units. Under that heading a cell "Loja" gets 9 - 4 + 2
            // = 7 blanks.
            larguras[c] = std::max(larguras[c], TTextUtil::toUtf16(linha[c]).size());
        }
    std::string texto;
    for (const auto& linha : linhas) {
        std::string impressa;
        for (std::size_t c = 0; c < linha.size(); ++c) {
            impressa += linha[c];
            // The last column is not padded, so lines carry no trailing blanks from the alignment.
            if (c + 1 < linha.size())
                impressa += std::string(larguras[c] - TTextUtil::toUtf16(linha[c]).size() + 2, ' ');
        }
        texto += impressa + "\n";
    }
    return texto;
}

std::string listar(const IKovraConfiguracao& c)
{
    // Hides the argument helper of the same name within this function. Values from the file pass
    // through it so that a line break in one cannot split a row of the table.
    auto uma = [](const std::string& t) { return TLogFile::umaLinha(t); };
    std::string texto = "Configuração: " + uma(TKovraConfiguracaoDao::getFileName()) + "\n";
    texto += "ciclo: " + std::to_string(c.getKovraLogTransferConfig()->getCiclo()) + "\n";
    texto += "caminhoLog: " + uma(c.getCaminhoLog()) + "\n";
    std::vector<std::vector<std::string>> linhas = {{"DESCRIÇÃO", "ORIGEM", "BANCO DE LOG", "USUÁRIO", "ATIVO"}};
    for (const auto& b : c.getBancos()) {
        const auto log = b->getLog();
        // An entry whose log database has a blank path counts as having none and shows "-".
        const bool temLog = log && !TTextUtil::isBlank(log->getDataBase());
        std::string usuario = b->getUserName();
        // The log database's user is added only when it differs, as in "A / B"; a single name
        // stands for both.
        if (temLog && log->getUserName() != usuario)
            usuario += " / " + log->getUserName();
        linhas.push_back({uma(b->getDescricao()), uma(b->getUrl()), temLog ? uma(log->getUrl()) : "-", uma(usuario),
                          b->getUsaLog() ? "sim" : "não"});
    }
    return texto + tabela(linhas);
}

// Loads the configuration, or starts an empty one when there is no file and podeFaltar allows it.
// Only add passes true, since the other commands need existing content. Load failures leave as
// ELeitura, which gives status 2.
std::shared_ptr<IKovraConfiguracao> carregar(bool podeFaltar)
{
    try {
        auto configuracao = TKovraConfiguracaoDao::buscar();
        if (!configuracao && !podeFaltar)
            throw ELeitura("Arquivo de configuração não encontrado: " + TKovraConfiguracaoDao::getFileName() +
                           "; crie-o com -config add");
        return configuracao ? configuracao : std::make_shared<TKovraConfiguracao>();
    } catch (const ELeitura&) {
        // Passed on unchanged; the handler below would otherwise wrap the "not found" message in a
        // second one about a failed load.
        throw;
    } catch (const std::exception& e) {
        throw ELeitura(std::string("Falha ao carregar configuração: ") + e.what() +
                       "; corrija o arquivo à mão no ponto indicado (-check diz o mesmo)");
    }
}

// The file as parsed, to see what a save would not write back; nothing when there is none.
std::optional<TXmlDocument> documentoDoArquivo()
{
    std::error_code erro;
    // The overload with an error code does not throw, so a path that cannot be examined counts
    // here as no file.
    if (!std::filesystem::is_regular_file(TKovraConfiguracaoDao::getFileName(), erro))
        return std::nullopt;
    try {
        return TXmlDocument::parseFile(TKovraConfiguracaoDao::getFileName());
    } catch (const std::exception& e) {
        throw ELeitura(std::string("Falha ao carregar configuração: ") + e.what());
    }
}

// Chooses the group and mode for a file that gravar has to create. When the service's account is
// not found, the defaults of TArquivoNovo remain, and the note is printed only if the file does
// not exist yet, because an existing one keeps its own permissions.
TKovraConfiguracaoDao::TArquivoNovo arquivoNovo(std::FILE* saida)
{
    TKovraConfiguracaoDao::TArquivoNovo novo;
    std::error_code erro;
    if (const auto conta = TUsuarioServico::conta()) {
        novo.grupo = conta->gid;
        novo.modo = 0640;
    } else if (!std::filesystem::exists(TKovraConfiguracaoDao::getFileName(), erro)) {
        std::fprintf(saida,
                     "Nota: o usuário do serviço, %s, não existe; um arquivo novo fica legível só pelo dono (-INSTALL "
                     "o dá ao grupo do serviço)\n",
                     TUsuarioServico::nome().c_str());
    }
    return novo;
}

// The change named by the arguments, made on the configuration; false when there is nothing to
// save. Fills `feito` with what to tell.
bool alterar(const std::string& comando, const TArgumentos& a, TAlteracaoConfiguracao& alteracao, std::string& feito,
             std::optional<TNovoBanco>& novo)
{
    if (comando == "add") {
        // Filling novo also tells executarComando that this was an add and that passwords are
        // still to be obtained.
        novo = novoBanco(a);
        alteracao.adicionar(*novo);
        feito = "Banco \"" + novo->descricao + "\" acrescentado" + (novo->ativo ? "" : ", desativado");
        return true;
    }
    if (comando == "remove") {
        const std::string descricao = uma(a, "a descrição do banco");
        alteracao.remover(descricao);
        feito = "Banco \"" + descricao + "\" removido";
        return true;
    }
    if (comando == "enable" || comando == "disable") {
        const std::string descricao = uma(a, "a descrição do banco");
        const bool ativo = comando == "enable";
        const bool mudou = alteracao.ativar(descricao, ativo);
        feito = "Banco \"" + descricao + "\" " + (mudou ? "" : "já estava ") + (ativo ? "ativado" : "desativado");
        // False when the entry already was in the wanted state, which makes the caller report it
        // and skip the save.
        return mudou;
    }
    // set ciclo <n> | set caminhoLog <pasta>
    if (a.posicionais.size() != 2)
        throw EUso("Use set ciclo <n> ou set caminhoLog <pasta>");
    // The remaining command is set, as executarComando has already refused unknown words. The key
    // matches in any letter case; the value is passed on as typed for the change itself to judge.
    const std::string chave = minusculas(a.posicionais[0]);
    if (chave == "ciclo") {
        alteracao.definirCiclo(a.posicionais[1]);
        feito = "ciclo definido como " + a.posicionais[1];
    } else if (chave == "caminholog") {
        alteracao.definirCaminhoLog(a.posicionais[1]);
        feito = "caminhoLog definido como " + a.posicionais[1];
    } else {
        throw EUso("Não há o que definir em \"" + a.posicionais[0] + "\": use ciclo ou caminhoLog");
    }
    return true;
}

int executarComando(const std::vector<std::string>& argumentos, std::FILE* entrada, std::FILE* saida, std::FILE* erros)
{
    if (argumentos.empty())
        throw EUso("Falta o que fazer: list, add, remove, enable, disable ou set");
    const std::string comando = palavra(argumentos.front());
    static const std::set<std::string> Comandos = {"list", "add", "remove", "enable", "disable", "set"};
    if (!Comandos.count(comando))
        throw EUso("Opção desconhecida: " + argumentos.front());
    const TArgumentos a = lerArgumentos(argumentos, 1);
    // Without this test an option given to another command would be parsed and then silently
    // ignored.
    if (comando != "add" && (!a.valores.empty() || !a.bandeiras.empty()))
        throw EUso("As opções --source, --log, ... servem só a add");

    if (comando == "list") {
        if (!a.posicionais.empty())
            throw EUso("Sobra \"" + a.posicionais.front() + "\" depois de list");
        std::fputs(listar(*carregar(false)).c_str(), saida);
        return 0;
    }

    const auto configuracao = carregar(comando == "add");
    const auto documento = documentoDoArquivo();
    // The alteration receives a raw pointer into the parsed tree. documento is declared first and
    // so outlives it.
    TAlteracaoConfiguracao alteracao(configuracao, documento ? documento->root() : nullptr);
    std::string feito;
    std::optional<TNovoBanco> novo;
    if (!alterar(comando, a, alteracao, feito, novo)) {
        std::fprintf(saida, "%s; nada a gravar\n", TLogFile::umaLinha(feito).c_str());
        return 0;
    }
    // Must follow the change, since it judges the result, and precede the password prompt and the
    // save.
    alteracao.conferir();
    if (novo) {
        // Asked only for a change that will be saved.
        const TSenhas senhas = lerSenhas(a, *novo, entrada, erros);
        // Relies on adicionar having placed the new entry last in the list. The passwords are set
        // directly on that entry, as TNovoBanco does not carry them.
        const auto banco = configuracao->getBancos().back();
        banco->setPassword(senhas.origem);
        banco->getLog()->setPassword(senhas.log);
    }
    TKovraConfiguracaoDao::gravar(configuracao, arquivoNovo(saida));
    std::fprintf(saida, "%s em %s; o serviço em execução recarrega a configuração sozinho\n",
                 TLogFile::umaLinha(feito).c_str(), TKovraConfiguracaoDao::getFileName().c_str());
    // Told only after the save has succeeded, since these notices describe a change that is now in
    // the file.
    for (const auto& aviso : alteracao.avisos())
        std::fprintf(saida, "%s\n", TLogFile::umaLinha(aviso).c_str());
    return 0;
}

} // namespace

// Rebuilds an argument list from the parsed call so that both entry points share one set of rules.
// For example, the positional words "set", "ciclo", "-5" become "set", "--", "ciclo", "-5".
int TComandoConfiguracao::executar(const TChamada& chamada, std::FILE* entrada, std::FILE* saida, std::FILE* erros)
{
    // Back to the words of a command line: the first positional argument (what to do), the
    // options, then after "--" the other positional arguments, whatever they look like.
    std::vector<std::string> argumentos;
    if (!chamada.Posicionais.empty())
        argumentos.push_back(chamada.Posicionais.front());
    for (const auto& par : chamada.Opcoes) {
        const std::string& nome = par.first;
        const auto& opcoes = chamada.Comando->Opcoes;
        const auto opcao =
            std::find_if(opcoes.begin(), opcoes.end(), [&](const TOpcaoComando& o) { return nome == o.Nome; });
        // The value is joined with "=" so that it stays attached to its option whatever it begins
        // with. An option that takes no value, or is not in the command's table, goes without one.
        argumentos.push_back("--" + nome + (opcao != opcoes.end() && opcao->Valor ? "=" + par.second : ""));
    }
    if (chamada.Posicionais.size() > 1) {
        argumentos.emplace_back("--");
        argumentos.insert(argumentos.end(), chamada.Posicionais.begin() + 1, chamada.Posicionais.end());
    }
    return executar(argumentos, entrada, saida, erros);
}

int TComandoConfiguracao::executar(const std::vector<std::string>& argumentos, std::FILE* entrada, std::FILE* saida,
                                   std::FILE* erros)
{
    // Read and written back as it is: a password left blank in the file stays blank, rather than
    // becoming the installation's default password in the clear of the file.
    TDefaultPassword::loadNone();
    int status = 0;
    // The handlers for the three specific types must come before the one for std::exception, their
    // common base, which would otherwise catch them and lose the distinction in status.
    try {
        status = executarComando(argumentos, entrada, saida, erros);
    } catch (const EUso& e) {
        std::fprintf(erros, "%s\n%s", e.what(), Uso);
        status = 2;
    } catch (const ELeitura& e) {
        std::fprintf(erros, "%s\n", e.what());
        status = 2;
    } catch (const ERecusa& e) {
        std::fprintf(erros, "Alteração recusada; o arquivo fica como estava:\n%s\n", e.what());
        status = 1;
    } catch (const std::exception& e) {
        std::fprintf(erros, "Falha ao gravar a configuração, que fica como estava: %s\n", e.what());
        status = 1;
    }
    std::fflush(saida);
    std::fflush(erros);
    return status;
}

} // namespace kovra
