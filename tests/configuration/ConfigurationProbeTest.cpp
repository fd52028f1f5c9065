/*
 * Checks settings that are fixed at process start by running a helper program in a fresh process
 * for each case. runProbe builds a shell command with a chosen environment, reads standard output
 * through a pipe and standard error through a file in the caller's temporary folder, and returns
 * both with the exit code. The tests then compare the printed text exactly and count the warnings.
 */
#include "support/TempFolder.h"
#include "support/readFile.h"
#include "support/writeFile.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace kovra {
namespace {

// exitCode stays -1 when the command could not be started or did not exit normally.
struct TRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Starts the probe with nothing but the given environment and collects what it printed.
TRun runProbe(const std::string& program, const std::string& mode, const std::string& environment,
              const std::filesystem::path& scratch)
{
    // popen hands back a single stream, so standard error goes to a file. Each run overwrites it,
    // which lets one scratch folder serve several runs in turn.
    const auto errFile = scratch / "stderr.txt";
    // env -i drops the variables of the test's own process, so only the given ones reach the
    // probe. environment is pasted unquoted for the shell to split, so a value with a space needs
    // its own quotes, as in 'with space'. The program and error file paths stand in single quotes
    // and must not contain one.
    const std::string command =
        "env -i " + environment + " '" + program + "' " + mode + " 2>'" + errFile.string() + "'";
    TRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 256> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr)
        run.out += buffer.data();
    // pclose waits for the command to end, so the error file is complete before it is read below.
    const int status = ::pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = test::readFile(errFile);
    return run;
}

const std::string ProbeProgram = KOVRA_CONFIGURATION_PROBE;

// Moves on by one character after each match, so overlapping matches count: "aa" is found twice in
// "aaa".
std::size_t count(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    for (auto pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++n;
    return n;
}

TEST(DefaultPassword, ComesFromTheCredentialThenTheEnvironmentElseIsEmptyWithOneWarning)
{
    test::TempFolder folder;
    const auto credentials = folder.path() / "credentials";
    std::filesystem::create_directory(credentials);
    // The line end belongs to the file, not to the password: the expected output has the inner
    // space but no "\r", and its "\n" is the probe's own.
    test::writeFile(credentials / "default-password", "From-Credential 1\r\n");
    const auto empty = folder.path() / "empty";
    std::filesystem::create_directory(empty);

    struct Case {
        const char* name;
        std::string environment;
        std::string out;
        bool warns;
    };
    const std::vector<Case> cases = {
        {"credential wins over the variable",
         "CREDENTIALS_DIRECTORY=" + credentials.string() + " KOVRA_DEFAULT_PASSWORD=from-env",
         "credential:From-Credential 1\n", false},
        {"credential folder without the file falls back to the variable",
         "CREDENTIALS_DIRECTORY=" + empty.string() + " KOVRA_DEFAULT_PASSWORD=from-env", "environment:from-env\n",
         false},
        {"variable alone", "KOVRA_DEFAULT_PASSWORD='with space'", "environment:with space\n", false},
        {"nothing", "", "none:\n", true},
        {"credential folder without the file and no variable", "CREDENTIALS_DIRECTORY=" + empty.string(), "none:\n",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TRun run = runProbe(ProbeProgram, "password", c.environment, folder.path());
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out, c.out);
        // The probe loads the password twice, so a count of 1 also shows that the second load does
        // not repeat the warning.
        EXPECT_EQ(count(run.err, "No default database password is set"), c.warns ? 1u : 0u) << run.err;
    }
}

TEST(DefaultPassword, NewAndBlankPasswordsTakeTheSetting)
{
    test::TempFolder folder;
    EXPECT_EQ(runProbe(ProbeProgram, "banco", "KOVRA_DEFAULT_PASSWORD=Probe-Secret", folder.path()).out,
              "Probe-Secret|Probe-Secret\n");
    // In this mode the probe never calls load itself, yet the warning appears exactly once
    // although the default is needed for both values.
    const TRun none = runProbe(ProbeProgram, "banco", "", folder.path());
    EXPECT_EQ(none.out, "|\n");
    EXPECT_EQ(count(none.err, "No default database password is set"), 1u);
}

TEST(ConfigurationPath, LiesBesideTheRealPathOfTheExecutable)
{
    test::TempFolder folder;
    const auto link = folder.path() / "linked-probe";
    // The link lies in another folder than the program, so a path taken from the name used to
    // start it would point to the temporary folder and fail the comparison.
    std::filesystem::create_symlink(std::filesystem::canonical(ProbeProgram), link);
    const TRun run = runProbe(link.string(), "path", "", folder.path());
    const auto realFolder = std::filesystem::canonical(ProbeProgram).parent_path();
    EXPECT_EQ(run.out, (realFolder / "KovraConfiguracao.xml").string() + "\n");
}

} // namespace
} // namespace kovra
