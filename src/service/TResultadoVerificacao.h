#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// One thing -check found wrong, with what to do about it.
struct TProblemaVerificacao {
    std::size_t entrada = 0; // the entry, counted from 1 in the file; 0: the configuration itself
    std::string tipo;        // a stable name for scripts: "replacedValue", "repeatedSource", ...
    std::string mensagem;    // one line, in the words of the service's log where it has one
    std::string acao;
    // For a value the reader replaced: the element, the text found (never a password's) and
    // what applies instead.
    std::string elemento;
    std::optional<std::string> encontrado;
    std::string usado;
};

// One entry of the configuration as -check sees it.
struct TEntradaVerificada {
    std::size_t numero = 0;
    std::string descricao;
    bool ativa = false;
    std::string origem; // the connection strings as configured
    std::string log;
};

// What -check found: the entries, the problems, and notes that are no problem (what could not be
// checked from here, say). The exit status and both printed forms are made from it.
// A plain value; one thread at a time.
class TResultadoVerificacao {
public:
    std::string arquivo;
    std::string usuario; // the service's user, whose access was checked
    // False when the configuration could not be read at all: the problems then say why.
    bool legivel = true;
    std::vector<TEntradaVerificada> entradas;
    std::vector<TProblemaVerificacao> problemas;
    std::vector<std::string> notas;

    // 0 every entry ready, 1 a problem found, 2 the configuration cannot be read.
    int codigo() const;
    // The problems of one entry (0: of the configuration itself).
    std::size_t problemasDa(std::size_t entrada) const;

    // A first line with the verdict, one line per entry with its own, then one line per problem
    // with what to do, then the notes.
    std::string texto() const;
    // The same as one JSON document.
    std::string json() const;
};

} // namespace kovra
