/*
 * Checks the open-files limit in two ways: elevar against the test process's real RLIMIT_NOFILE,
 * and falta as a plain function of a limit and a number of databases.
 */
#include "transfer/TLimiteArquivos.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace kovra;

// A soft limit below the hard one (as systemd gives a service: 1024) is raised to it.
TEST(TLimiteArquivosTest, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit antes{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &antes), 0);
    // With a hard limit of 256 the lowered soft limit would already equal it; with a smaller one,
    // setrlimit would refuse a soft limit above the hard one.
    if (antes.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit leaves no room below it";
    rlimit baixo = antes;
    baixo.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &baixo), 0);

    const std::uint64_t limite = TLimiteArquivos::elevar();
    rlimit depois{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &depois), 0);
    EXPECT_EQ(depois.rlim_cur, antes.rlim_max);
    EXPECT_EQ(limite, depois.rlim_cur == RLIM_INFINITY ? UINT64_MAX : depois.rlim_cur);
    ::setrlimit(RLIMIT_NOFILE, &antes);
}

TEST(TLimiteArquivosTest, ALimitTooSmallForTheDatabasesIsNamedWithWhatItNeeds)
{
    struct Caso {
        std::uint64_t limite;
        std::uint64_t bancos;
        std::string linha;
    };
    for (const Caso& c : {
             // 300 databases fit in 1024, while 500 need about 1564; limits of 0 and UINT64_MAX
             // give an empty line even for 5000.
             Caso{1024, 300, ""},
             Caso{1024, 500,
                  "O limite de arquivos abertos do serviço (1024) não basta para 500 bancos, que precisam de cerca "
                  "de 1564: aumente LimitNOFILE na unidade do serviço ou divida os bancos entre instalações"},
             Caso{0, 5000, ""},
             Caso{UINT64_MAX, 5000, ""},
         })
        EXPECT_EQ(TLimiteArquivos::falta(c.limite, c.bancos), c.linha) << c.limite << " " << c.bancos;
}
