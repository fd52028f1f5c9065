/*
 * Reads one line from a stream, with the terminal's echo turned off while a question is being
 * answered. The saved terminal settings are globals because a signal handler must reach them, so
 * only one TSemEco may exist at a time in the process.
 */
#include "TLeituraSenha.h"

#include <csignal>
#include <cstdlib>
#include <memory>

#include <termios.h>
#include <unistd.h>

namespace kovra {

namespace {

// The terminal as it was, for a signal that ends the process while the echo is off.
int gTerminal = -1;
struct termios gComoEra {};

const int SinaisQueEncerram[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

extern "C" void devolverTerminal(int sinal)
{
    ::tcsetattr(gTerminal, TCSAFLUSH, &gComoEra);
    // With the default action back, raising the signal again ends the process by that same signal,
    // as its parent expects to see.
    std::signal(sinal, SIG_DFL);
    std::raise(sinal);
}

// Echo off for its life; the terminal and the signals' actions as they were afterwards.
class TSemEco {
public:
    explicit TSemEco(int terminal)
    {
        // Input that is not a terminal fails here; gTerminal stays -1 and the destructor then does
        // nothing.
        if (::tcgetattr(terminal, &gComoEra) != 0)
            return;
        // Set before the handlers are installed, so that a signal finds both the descriptor and
        // the saved settings.
        gTerminal = terminal;
        for (std::size_t i = 0; i < std::size(SinaisQueEncerram); ++i)
            FAcoes[i] = std::signal(SinaisQueEncerram[i], devolverTerminal);
        struct termios semEco = gComoEra;
        semEco.c_lflag &= static_cast<tcflag_t>(~ECHO);
        // The Enter key still shows, so later output starts on a new line.
        semEco.c_lflag |= ECHONL;
        FAtivo = ::tcsetattr(terminal, TCSAFLUSH, &semEco) == 0;
    }
    ~TSemEco()
    {
        if (gTerminal < 0)
            return;
        if (FAtivo)
            ::tcsetattr(gTerminal, TCSAFLUSH, &gComoEra);
        for (std::size_t i = 0; i < std::size(SinaisQueEncerram); ++i)
            std::signal(SinaisQueEncerram[i], FAcoes[i]);
        gTerminal = -1;
    }
    TSemEco(const TSemEco&) = delete;
    TSemEco& operator=(const TSemEco&) = delete;

private:
    bool FAtivo = false;
    void (*FAcoes[std::size(SinaisQueEncerram)])(int) = {};
};

} // namespace

bool TLeituraSenha::terminal(std::FILE* entrada)
{
    return ::isatty(::fileno(entrada)) == 1;
}

std::optional<std::string> TLeituraSenha::perguntar(std::FILE* entrada, std::FILE* eco, const std::string& pergunta)
{
    std::fputs(pergunta.c_str(), eco);
    std::fflush(eco);
    const TSemEco semEco(::fileno(entrada));
    return linha(entrada);
}

std::optional<std::string> TLeituraSenha::linha(std::FILE* entrada)
{
    char* texto = nullptr;
    std::size_t capacidade = 0;
    const ssize_t lidos = ::getline(&texto, &capacidade, entrada);
    // getline may allocate even when it fails, so the buffer gets its owner before the result is
    // tested.
    const std::unique_ptr<char, decltype(&std::free)> dono(texto, std::free);
    if (lidos < 0)
        return std::nullopt;
    std::string resultado(texto, static_cast<std::size_t>(lidos));
    // "abc\r\n" gives "abc". An empty line gives an empty string, unlike end of input, which gives
    // nothing.
    if (!resultado.empty() && resultado.back() == '\n')
        resultado.pop_back();
    if (!resultado.empty() && resultado.back() == '\r')
        resultado.pop_back();
    return resultado;
}

} // namespace kovra
