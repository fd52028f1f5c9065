/*
 * Checks how the -status command reads its options: ler() passes an argument list through
 * TLinhaComando and then through TComandoStatus::lerOpcoes. One table holds what is accepted, the
 * other what is refused, where a bad value shows as std::invalid_argument and a malformed command
 * line as ELinhaComando. The end of the second test reads back the line and the status that
 * recusar gives for such a refusal.
 */
#include "service/TComandoStatus.h"

#include "service/TLinhaComando.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>

using kovra::TComandoStatus;
using kovra::TLinhaComando;
using Formato = kovra::TComandoStatus::TFormato;
using Args = std::vector<std::string>;

namespace {

// As the program reads them: the command line's parser first, then the status command's options.
TComandoStatus::TOpcoes ler(const Args& args)
{
    return TComandoStatus::lerOpcoes(TLinhaComando::ler(args).Opcoes);
}

} // namespace

TEST(TComandoStatusTest, ReadsTheFormatAndTheLagThresholdsInAnyOrderAndSpelling)
{
    struct Caso {
        Args args;
        Formato formato;
        std::int64_t aviso;
        std::int64_t critico;
    };
    // Thresholds not given stay at 300 and 3600: "-c=7200" alone leaves the warning at 300. Equal
    // thresholds are accepted, as 0 and 0 or "--w 3600" against the default show.
    const Caso casos[] = {
        {{"-status"}, Formato::Texto, 300, 3600},
        {{"-status", "-json"}, Formato::Json, 300, 3600},
        {{"-JSON", "/status"}, Formato::Json, 300, 3600},
        {{"/STATUS", "--OpenMetrics", "-w", "10", "-c", "20"}, Formato::OpenMetrics, 10, 20},
        {{"-c=7200", "-status"}, Formato::Texto, 300, 7200},
        {{"-status", "/W", "0", "/C", "0"}, Formato::Texto, 0, 0},
        {{"-status", "--w", "3600"}, Formato::Texto, 3600, 3600},
    };
    for (const auto& c : casos) {
        const auto opcoes = ler(c.args);
        const std::string caso = ::testing::PrintToString(c.args);
        EXPECT_EQ(opcoes.formato, c.formato) << caso;
        EXPECT_EQ(opcoes.limites.aviso, c.aviso) << caso;
        EXPECT_EQ(opcoes.limites.critico, c.critico) << caso;
    }
}

TEST(TComandoStatusTest, OptionsItCannotTakeAreRefusedWithWhatIsWrong)
{
    // A threshold given alone is compared with the other's default, so "-w 4000" is above 3600 and
    // refused. The "-5" is taken as the value of -w, not as an option.
    const std::pair<Args, std::string> casos[] = {
        {{"-status", "-c", "abc"}, "-c \"abc\" is not a whole number of seconds from 0 to 316224000"},
        {{"-status", "-w", "-5"}, "-w \"-5\" is not a whole number of seconds from 0 to 316224000"},
        {{"-status", "-w", "1e3"}, "-w \"1e3\" is not a whole number of seconds from 0 to 316224000"},
        {{"-status", "-w="}, "-w \"\" is not a whole number of seconds from 0 to 316224000"},
        {{"-status", "-c", "99999999999"}, "-c \"99999999999\" is not a whole number of seconds from 0 to 316224000"},
        {{"-status", "-w", "400", "-c", "300"}, "the warning threshold (-w 400) is above the critical one (-c 300)"},
        {{"-status", "-w", "4000"}, "the warning threshold (-w 4000) is above the critical one (-c 3600)"},
        {{"-status", "-json", "-openmetrics"}, "-json and -openmetrics cannot be given together"},
    };
    for (const auto& [args, motivo] : casos) {
        try {
            ler(args);
            // Reached only when nothing was thrown.
            ADD_FAILURE() << "accepted " << ::testing::PrintToString(args);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), motivo);
        }
    }
    // A threshold without its value, or one given to another command, is the parser's to refuse.
    EXPECT_THROW(ler({"-status", "-w"}), kovra::ELinhaComando);
    EXPECT_THROW(ler({"-install", "-w", "5"}), kovra::ELinhaComando);

    // As a plugin says it: UNKNOWN, on standard output.
    kovra::test::TempFolder pasta;
    const auto arquivo = pasta.path() / "out";
    // "w+" lets the same stream be read back after the write.
    std::FILE* saida = std::fopen(arquivo.c_str(), "w+");
    ASSERT_NE(saida, nullptr);
    // 3 is the exit status that monitoring plugins use for UNKNOWN.
    EXPECT_EQ(TComandoStatus::recusar("-w \"5m\" is not a whole number of seconds from 0 to 316224000", saida), 3);
    std::rewind(saida);
    char linha[200] = {};
    // fgets keeps the line end, so the comparison covers it too.
    ASSERT_NE(std::fgets(linha, sizeof linha, saida), nullptr);
    std::fclose(saida);
    EXPECT_STREQ(linha, "KOVRA UNKNOWN - -w \"5m\" is not a whole number of seconds from 0 to 316224000\n");
}
