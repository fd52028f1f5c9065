#pragma once

#include "configuration/kovraConfiguracao.h"

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kovra {

// A change that the configuration must not take: what -check would say of the result, one
// "<problem>. O que fazer: <action>" per line.
class ERecusa : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where a database lies as a command line gives it: "<host>[/<port>]:<path>".
struct TEnderecoArgumento {
    std::string servidor;
    int porta = 3050;
    std::string caminho;

    // Throws std::invalid_argument saying what is wrong and how the text should look.
    static TEnderecoArgumento ler(const std::string& texto);
};

// A database entry as -config add gives it; what is not given takes the default of a new entry
// (for the log database: the value of the source). An empty role is no role.
struct TNovoBanco {
    std::string descricao;
    TEnderecoArgumento origem;
    TEnderecoArgumento log;
    std::optional<std::string> usuario, papel, charset;
    std::optional<std::string> usuarioLog, papelLog, charsetLog;
    bool ativo = true;
};

// The changes of -config, made on a loaded configuration in memory before it is saved. Each
// change throws ERecusa, leaving the configuration as it may be half-changed (it is then not
// saved), when it cannot be made; conferir then refuses a result that the configuration check
// would reject where the loaded one was not rejected for the same reason: a repeated
// description or source, a log database that is its source, no enabled entry, a non-positive
// ciclo, a missing database. It also refuses to save a file whose values the reader had to
// replace (they would be written back as the replacements, and nothing would name them again),
// unless the change removes them, and a file that holds what the store would not write back (an
// element or attribute it does not know inside its sections, a comment among the entries, which
// it reads as an empty entry): a save would lose them.
//
// One thread; the configuration is the caller's and is changed in place.
class TAlteracaoConfiguracao {
public:
    // configuracao: as the store loaded it, or a new one when there is no file; documento: the
    // file as it was parsed, null for a new one.
    TAlteracaoConfiguracao(std::shared_ptr<IKovraConfiguracao> configuracao, xmlNodePtr documento);

    // The new entry; it is the default database when no entry is.
    void adicionar(const TNovoBanco& novo);
    // Another entry becomes the default database when the removed one was; the last entry
    // cannot go (a file with no database cannot be saved).
    void remover(const std::string& descricao);
    // False when the entry already was so (nothing to save).
    bool ativar(const std::string& descricao, bool ativo);
    void definirCiclo(const std::string& texto);
    void definirCaminhoLog(const std::string& pasta);

    // Throws ERecusa as the class comment says.
    void conferir() const;

    // What the administrator should know of a change that was made (a new default database).
    const std::vector<std::string>& avisos() const { return FAvisos; }

private:
    std::shared_ptr<IKovraBanco> unico(const std::string& descricao) const;

    std::shared_ptr<IKovraConfiguracao> FConfiguracao;
    // The faults of the loaded configuration, by a key that does not depend on positions.
    std::vector<std::string> FFaltasAntes;
    // The values the reader replaced, with the entry each belongs to (null: outside bancos).
    std::vector<std::pair<std::shared_ptr<IKovraBanco>, std::string>> FSubstituidos;
    bool FCicloDefinido = false;
    // What a save of the loaded configuration would not write back, as paths ("bancos/x").
    std::vector<std::string> FPerdidos;
    std::vector<std::string> FAvisos;
};

} // namespace kovra
