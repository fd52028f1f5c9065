#include "service/TInstanciaUnica.h"

#include "platform/service/TServiceApplication.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kovra::TInstanciaUnica;

namespace {

std::string erroDe(const std::function<void()>& acao)
{
    try {
        acao();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

class InstanciaUnicaTest : public ::testing::Test {
protected:
    InstanciaUnicaTest()
    {
        fs::create_directories(pasta);
        fs::create_directories(tmp.path() / "a");
        fs::create_directories(tmp.path() / "b");
        std::ofstream(programa) << "program";
        std::ofstream(outro) << "program";
    }

    kovra::test::TempFolder tmp;
    fs::path pasta = tmp.path() / "lock";
    fs::path programa = tmp.path() / "a" / "KovraLogTransferService";
    fs::path outro = tmp.path() / "b" / "KovraLogTransferService";
};

} // namespace

// Another descriptor of the same lock file conflicts even inside one process, so one process can
// play both instances.
TEST_F(InstanciaUnicaTest, ASecondInstanceOfTheSameProgramFileIsRefusedUntilTheFirstEnds)
{
    std::optional<TInstanciaUnica> primeira;
    primeira.emplace(programa, pasta);

    fs::create_symlink(programa, tmp.path() / "atalho");
    const std::string pid = std::to_string(::getpid());
    const std::string recusa = "Outra instância de " + fs::canonical(programa).string() +
                               " já está em execução (processo " + pid +
                               "): pare-a antes de iniciar esta (systemctl stop KovraLogTransferService, se for a do "
                               "systemd, ou kill " +
                               pid + "); -status consulta a que está em execução";
    struct Case {
        const char* what;
        fs::path program;
        bool refused;
    };
    const Case cases[] = {
        {"the same file", programa, true},
        {"a link to it", tmp.path() / "atalho", true},
        {"the same path spelled otherwise", tmp.path() / "b" / ".." / "a" / "KovraLogTransferService", true},
        {"a copy in another folder", outro, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(erroDe([&] { TInstanciaUnica segunda(c.program, pasta); }), c.refused ? recusa : "(no error)");
    }
    // The refusal carries the exit status on which the unit tries again.
    try {
        TInstanciaUnica segunda(programa, pasta);
        ADD_FAILURE() << "a second instance was let in";
    } catch (const kovra::platform::EServiceStartRefused& e) {
        EXPECT_EQ(e.ExitStatus(), kovra::platform::ExitAlreadyRunning);
    }

    // The lock goes with its holder; the file it leaves behind blocks nobody.
    primeira.reset();
    ASSERT_TRUE(fs::exists(TInstanciaUnica::arquivoTrava(fs::canonical(programa), pasta)));
    EXPECT_EQ(erroDe([&] { TInstanciaUnica depois(programa, pasta); }), "(no error)");
}

TEST_F(InstanciaUnicaTest, ALockFileThatCannotBeOpenedIsNamedInTheRefusal)
{
    const fs::path trava = TInstanciaUnica::arquivoTrava(fs::canonical(programa), pasta);
    EXPECT_EQ(trava.parent_path(), pasta);
    EXPECT_EQ(trava.filename().string().rfind("KovraLogTransferService-", 0), 0u);
    EXPECT_NE(trava, TInstanciaUnica::arquivoTrava(fs::canonical(outro), pasta));

    struct Case {
        const char* what;
        std::function<void()> preparar;
        std::string reason;
    };
    const fs::path alvo = tmp.path() / "alvo";
    const Case cases[] = {
        // The folder is writable by everyone: a link planted there is not followed.
        {"a link in its place", [&] { fs::create_symlink(alvo, trava); }, "Too many levels of symbolic links"},
        {"no folder", [&] { fs::remove_all(pasta); }, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.preparar();
        EXPECT_EQ(erroDe([&] { TInstanciaUnica instancia(programa, pasta); }),
                  "Não foi possível abrir o arquivo de trava " + trava.string() + ": " + c.reason +
                      "; remova-o (como root): ele é criado de novo na partida");
    }
    EXPECT_FALSE(fs::exists(alvo));
}

// What a lock file holds never blocks a start: only a process holding the lock does. A holder whose
// number the file does not tell (it could only read the file) is still refused, with the way to
// find it.
TEST_F(InstanciaUnicaTest, AStaleLockFileNeverBlocksAndAnUnnamedHolderIsFoundWithFuser)
{
    const fs::path trava = TInstanciaUnica::arquivoTrava(fs::canonical(programa), pasta);
    for (const char* conteudo : {"1\n", "garbage", "99999999999\n", ""}) {
        SCOPED_TRACE(conteudo);
        std::ofstream(trava, std::ios::trunc) << conteudo;
        EXPECT_EQ(erroDe([&] { TInstanciaUnica instancia(programa, pasta); }), "(no error)");
    }

    // A holder that wrote nothing of its own: the file names a process that has ended.
    std::ofstream(trava, std::ios::trunc) << "99999999\n";
    kovra::platform::TFileHandle dono(::open(trava.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(dono.get(), LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(erroDe([&] { TInstanciaUnica instancia(programa, pasta); }),
              "Outra instância de " + fs::canonical(programa).string() +
                  " já está em execução: pare-a antes de iniciar esta (systemctl stop KovraLogTransferService, se "
                  "for a do systemd; fuser -v " +
                  trava.string() + " mostra o processo); -status consulta a que está em execução");
}
