#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra {

// One option of a command: a flag ("json"), or with Valor one that takes a value, either the next
// argument or after "=" ("-w 300", "--source=host:/db.fdb").
struct TOpcaoComando {
    const char* Nome;
    const char* Valor; // null for a flag; else what the value is, for the usage text ("segundos")
    const char* Descricao;
};

// One command of the program: a line of the table that the parser reads and the usage text lists.
// Apelidos are other spellings of the name ("h", "?"). A command that takes positional arguments
// (Posicionais names them for the usage text) owns every argument after it: its options, its
// positional arguments, and after "--" anything at all.
struct TComando {
    const char* Nome;
    std::vector<const char*> Apelidos;
    std::vector<TOpcaoComando> Opcoes;
    const char* Posicionais; // null: none
    const char* Descricao;   // one line
};

// What the command line asks for: no command (no argument at all) means serve.
struct TChamada {
    const TComando* Comando = nullptr;
    std::map<std::string, std::string> Opcoes; // by the option's name in the table; "" for a flag
    std::vector<std::string> Posicionais;

    bool tem(const std::string& opcao) const { return Opcoes.count(opcao) > 0; }
    bool e(const std::string& comando) const { return Comando && comando == Comando->Nome; }
};

// A command line the program does not take; the message is the line to print ("Opção
// desconhecida: -x").
class ELinhaComando : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The program's command line: the table of its commands, the parser and the usage text.
//
// Every command and option is spelled with one dash, two dashes or a slash, in any letter case
// (-status, --STATUS, /Status); options go before or after their command, in any order. Only a
// line without any argument serves; anything the table does not name is refused, so a typo never
// starts the service.
//
// Stateless; any thread.
class TLinhaComando {
public:
    TLinhaComando() = delete;

    static const std::vector<TComando>& comandos();

    // Throws ELinhaComando "Opção desconhecida: <arg>" for an argument that is neither a command
    // nor an option of the command given, "Falta o valor de <arg>" for an option whose value is
    // missing, and "Os comandos <a> e <b> não podem ser usados juntos" for two commands.
    static TChamada ler(const std::vector<std::string>& argumentos);
    static TChamada ler(int argc, char** argv);
    // The same over another table (tests).
    static TChamada ler(const std::vector<TComando>& tabela, const std::vector<std::string>& argumentos);

    // The usage text for the program file programa, whose configuration is arquivoConfiguracao:
    // every command and option, the files, signals and exit statuses, and the manual page.
    static std::string uso(const std::string& programa, const std::string& arquivoConfiguracao);
    // The line that follows a refused command line on standard error.
    static std::string dica(const std::string& programa);
    // "KovraLogTransferService <version>", the version the build was given.
    static std::string versao();
};

} // namespace kovra
