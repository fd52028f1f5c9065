#include "service/TLeituraSenha.h"

#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <future>

namespace kovra {
namespace {

bool ecoLigado(int terminal)
{
    struct termios t {};
    return ::tcgetattr(terminal, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// A password typed at the terminal is not echoed back to it, and the terminal is given back as it
// was; the question goes where it is asked to go.
TEST(TLeituraSenha, ATerminalDoesNotEchoThePasswordAndIsGivenBackAsItWas)
{
    const int mestre = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(mestre, 0);
    ASSERT_EQ(::grantpt(mestre), 0);
    ASSERT_EQ(::unlockpt(mestre), 0);
    const int escravo = ::open(::ptsname(mestre), O_RDWR | O_NOCTTY);
    ASSERT_GE(escravo, 0);
    std::FILE* entrada = ::fdopen(escravo, "r");
    std::FILE* eco = std::tmpfile();
    ASSERT_TRUE(TLeituraSenha::terminal(entrada));
    ASSERT_TRUE(ecoLigado(escravo));

    auto lida = std::async(std::launch::async, [&] { return TLeituraSenha::perguntar(entrada, eco, "Senha: "); });
    // Typed once the echo is off, as a person types after the question.
    EXPECT_TRUE(test::waitUntil([&] { return !ecoLigado(escravo); }));
    ASSERT_EQ(::write(mestre, "s3gr3do\n", 8), 8);
    EXPECT_EQ(lida.get(), "s3gr3do");
    EXPECT_TRUE(ecoLigado(escravo));

    // What the terminal showed: the line break alone.
    ::fcntl(mestre, F_SETFL, O_NONBLOCK);
    char mostrado[64] = {};
    const ssize_t n = ::read(mestre, mostrado, sizeof mostrado - 1);
    EXPECT_EQ(std::string(mostrado, n > 0 ? static_cast<std::size_t>(n) : 0).find("s3gr3do"), std::string::npos);
    std::rewind(eco);
    char pergunta[16] = {};
    EXPECT_EQ(std::string(pergunta, std::fread(pergunta, 1, sizeof pergunta - 1, eco)), "Senha: ");

    std::fclose(eco);
    std::fclose(entrada);
    ::close(mestre);
}

} // namespace
} // namespace kovra
