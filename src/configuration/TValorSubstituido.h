#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace kovra {

// One value of the configuration file that the reader could not use as written, and what it
// holds in its place. The reader keeps the value it has always given (the file format is shared
// with the sibling tools); this record only makes the replacement known, so that whoever loaded
// the file can say so. A plain value; any thread.
struct TValorSubstituido {
    // The database entry, counted from 1 in the file's order; 0 for a value outside bancos.
    std::size_t entrada = 0;
    std::string descricao;
    // The element's path inside the entry ("port", "log/password", "log") or in the document
    // ("logTransfer/ciclo").
    std::string elemento;
    // The element's text as the file held it; empty for an element that is missing, and for a
    // password, whose text is never repeated anywhere.
    std::optional<std::string> encontrado;
    // Why the text is not usable, and the value that applies instead, in words.
    std::string motivo;
    std::string usado;
    // One line for the log: the entry, the element, what was found and what applies.
    std::string mensagem;

    // A record for a value of a database entry, with its line made of the other fields.
    static TValorSubstituido deBanco(std::size_t entrada, const std::string& descricao, const std::string& elemento,
                                     std::optional<std::string> encontrado, const std::string& motivo,
                                     const std::string& usado);
};

} // namespace kovra
