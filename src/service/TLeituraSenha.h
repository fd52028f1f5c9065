#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace kovra {

// How -config takes a password: never from the command line, where every user of the machine
// sees it in the process list, but typed at the terminal without echo, or as a line of standard
// input. Main thread.
class TLeituraSenha {
public:
    TLeituraSenha() = delete;

    // Whether entrada is a terminal that can be asked.
    static bool terminal(std::FILE* entrada);

    // Writes pergunta to eco, reads one line from the terminal entrada with its echo off, and
    // gives the terminal back as it was, also when a signal ends the process meanwhile. Nothing
    // at the end of the input.
    static std::optional<std::string> perguntar(std::FILE* entrada, std::FILE* eco, const std::string& pergunta);

    // One line of entrada without its line break (LF or CR LF); nothing at the end of the input.
    static std::optional<std::string> linha(std::FILE* entrada);
};

} // namespace kovra
