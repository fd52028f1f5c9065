/*
 * Runs verificar on a real file whose mode is changed case by case, and reads what it reported
 * from a log kept in memory.
 */
#include "transfer/TPermissaoConfiguracao.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;
using kovra::TPermissaoConfiguracao;

namespace {

struct Linhas final : kovra::ILog {
    void info(const std::string& msg) override { infos.push_back(msg); }
    void error(const std::string& msg) override { erros.push_back(msg); }
    std::vector<std::string> infos;
    std::vector<std::string> erros;
};

} // namespace

TEST(ConfigurationPermissions, OnlyAFileOthersMayReadIsReportedWithItsNameAndMode)
{
    kovra::test::TempFolder tmp;
    const fs::path arquivo = tmp.path() / "KovraConfiguracao.xml";
    std::ofstream(arquivo) << "<configuracao/>";
    struct Case {
        unsigned modo;
        bool relatado;
    };
    // Only the read bit for others decides: 0604 is reported though the group has no access, and
    // 0660 is not though the group may even write.
    for (const Case c : {Case{0644, true}, Case{0604, true}, Case{0666, true}, Case{0640, false}, Case{0600, false},
                         Case{0660, false}}) {
        // The mode is replaced whole and the umask plays no part, so the file has exactly the bits
        // of the case.
        fs::permissions(arquivo, fs::perms(c.modo));
        // A new log for each case, so that the single error expected below cannot come from an
        // earlier mode.
        Linhas log;
        TPermissaoConfiguracao::verificar(log, arquivo.string());
        EXPECT_TRUE(log.infos.empty());
        if (!c.relatado) {
            EXPECT_TRUE(log.erros.empty()) << std::oct << c.modo;
            continue;
        }
        char modo[8];
        // Four octal digits with the leading zero, as the message shows them: 0644 gives "0644".
        std::snprintf(modo, sizeof modo, "%04o", c.modo);
        ASSERT_EQ(log.erros.size(), 1u) << modo;
        EXPECT_EQ(log.erros[0], "Arquivo de configuração legível por todos os usuários: " + arquivo.string() +
                                    " (modo " + modo + "); ele guarda senhas, restrinja-o ao modo 0640");
    }

    Linhas log;
    TPermissaoConfiguracao::verificar(log, (tmp.path() / "missing.xml").string());
    EXPECT_TRUE(log.erros.empty()) << "a missing file is the load's to report";
}
