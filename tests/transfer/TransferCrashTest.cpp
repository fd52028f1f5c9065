#include "transfer/untProcessaLogTransfer.h"

#include "TransferFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <spawn.h>
#include <sys/wait.h>

using namespace kovra;
using namespace kovra::test;

extern char** environ;

namespace {

// Runs the child to its crash point (before a commit, or after a slice when fatia is not 0);
// true when it died there, false when the run ended first.
bool transferirAte(const TransferFixture& f, int ciclo, int commit, int fatia = 0)
{
    std::vector<std::string> args = {KOVRA_CRASH_CHILD, f.op.url(), f.log.url()};
    for (int n : {ciclo, commit, fatia})
        args.push_back(std::to_string(n));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 9) << WEXITSTATUS(status);
    return WEXITSTATUS(status) == 9;
}

// Adds the rows of a query, keyed by their first column, to what the log database must end with.
void acumular(std::map<int, std::string>& esperado, const std::vector<std::string>& linhas)
{
    for (const auto& l : linhas)
        esperado[std::stoi(l.substr(0, l.find('|')))] = l;
}

std::vector<std::string> valores(const std::map<int, std::string>& m)
{
    std::vector<std::string> v;
    for (const auto& [id, linha] : m)
        v.push_back(linha);
    return v;
}

class TransferCrashTest : public ::testing::Test, public TransferFixture {};

} // namespace

// A run that dies just before any one of its commits, followed by later runs, loses no row and
// copies none twice: every column of every row arrives once.
TEST_F(TransferCrashTest, ACrashAtAnyCommitPointLosesNothingAndCopiesNothingTwice)
{
    std::map<int, std::string> cabecalhos;
    std::map<int, std::string> campos;
    const int ciclo = 40;
    int crashes = 0;
    for (int commit = 1;; ++commit) {
        inserirCabecalhos(100, 2);
        acumular(cabecalhos, linhas(op, SqlCabecalhos));
        acumular(campos, linhas(op, SqlCampos));
        if (!transferirAte(*this, ciclo, commit))
            break;
        ++crashes;
    }
    EXPECT_GE(crashes, 10);

    TProcessaLogTransfer(this->ciclo(ciclo), banco, memoria).processar();
    EXPECT_EQ(memoria->countStartingWith("E "), 0u) << ::testing::PrintToString(memoria->lines());
    EXPECT_EQ(linhas(log, SqlCabecalhos), valores(cabecalhos));
    EXPECT_EQ(linhas(log, SqlCampos), valores(campos));
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
}

// A batch larger than one slice is read and written a slice at a time inside the same two
// transactions: a run that dies between two slices of a batch, followed by later runs, loses no
// row and copies none twice.
TEST_F(TransferCrashTest, ACrashBetweenSlicesOfABatchLosesNothingAndCopiesNothingTwice)
{
    static_assert(TCopiaLote::TamanhoFatia == 250);
    const int ciclo = 600; // slices of 250, 250 and 100 headers
    inserirCabecalhos(1300, 2);
    const auto cabecalhos = linhas(op, SqlCabecalhos);
    const auto campos = linhas(op, SqlCampos);
    int crashes = 0;
    for (int fatia = 1;; ++fatia) {
        if (!transferirAte(*this, ciclo, 0, fatia))
            break;
        ++crashes;
        // What a dead run leaves is only what its committed passes copied.
        EXPECT_EQ(contar(log, "KOVRA_LOG") % ciclo, 0) << fatia;
    }
    EXPECT_GE(crashes, 3);

    TProcessaLogTransfer(this->ciclo(ciclo), banco, memoria).processar();
    EXPECT_EQ(memoria->countStartingWith("E "), 0u) << ::testing::PrintToString(memoria->lines());
    EXPECT_EQ(linhas(log, SqlCabecalhos), cabecalhos);
    EXPECT_EQ(linhas(log, SqlCampos), campos);
    EXPECT_EQ(contar(op, "KOVRA_LOG"), 0);
}
