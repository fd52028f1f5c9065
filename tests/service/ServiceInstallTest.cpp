/*
 * Runs the service program as a child process with its install and uninstall switches, then checks
 * the files it leaves, its output and its exit status. The fixture copies the program into a
 * temporary folder and passes the unit and credential folders through environment variables, so
 * each test starts with nothing installed. Tests change that starting state, call run() and
 * compare what unit(), link() and credential() point at. The ownership checks expect files handed
 * to user and group 65534, which takes root rights.
 */
#include "ChildProcess.h"
#include "support/FirebirdTestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;
using kovra::test::readFile;
using kovra::test::runToEnd;

namespace {

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        result.push_back(l);
    return result;
}

// "Overall exposure level for X.service: 1.7 OK" -> 1.7; -1 when the line is missing.
double exposureOf(const std::string& analysis)
{
    const std::string mark = "Overall exposure level for ";
    auto at = analysis.find(mark);
    if (at == std::string::npos)
        return -1;
    // Searching on from the mark skips any ": " in earlier lines of the analysis; the first one
    // after it ends the unit's name.
    at = analysis.find(": ", at);
    // stod stops at the first character that cannot belong to a number, so "1.7 OK" gives 1.7.
    return at == std::string::npos ? -1 : std::stod(analysis.substr(at + 2));
}

// INSTALL and UNINSTALL of the shipped program, always aimed at a temporary folder: a copy of
// the program lies there with its own configuration, and the user is one that exists already.
class ServiceInstallTest : public ::testing::Test {
public:
    // The folder paths are already set when this body runs. The credential folder is deliberately
    // not created here: a test that finds a credential afterwards knows that the install made the
    // folder too.
    ServiceInstallTest()
    {
        fs::create_directories(unitFolder);
        fs::create_directories(program.parent_path());
        fs::copy_file(KOVRA_SERVICE_PROGRAM, program);
        fs::copy_file(KOVRA_PACKAGED_PASSWORD, program.parent_path() / "default-password");
    }

    // Each run gets the same folders and user, so an uninstall looks where the install before it
    // wrote.
    kovra::test::RunResult run(std::vector<std::string> args)
    {
        return runToEnd(program.string(), args,
                        {{"KOVRA_SYSTEMD_UNIT_DIR", unitFolder.string()},
                         {"KOVRA_CREDENTIAL_DIR", credentialFolder.string()},
                         {"KOVRA_SERVICE_USER", "nobody"},
                         {"KOVRA_DEFAULT_PASSWORD", "unused"}},
                        tmp.path());
    }
    fs::path unit() const { return unitFolder / "KovraLogTransferService.service"; }
    // systemd starts a unit with multi-user.target when that target's .wants folder links to it,
    // so this link is what enables the service.
    fs::path link() const { return unitFolder / "multi-user.target.wants" / "KovraLogTransferService.service"; }
    fs::path credential() const { return credentialFolder / "default-password"; }

    // Must stay the first member: members are initialised in the order of declaration, and the
    // three paths below are built from tmp.path().
    kovra::test::TempFolder tmp;
    fs::path unitFolder = tmp.path() / "systemd";
    fs::path credentialFolder = tmp.path() / "etc" / "KovraLogTransferService";
    fs::path program = tmp.path() / "opt" / "KovraLogTransferService";
};

} // namespace

TEST_F(ServiceInstallTest, SilentInstallWritesTheUnitTheLinkAndTheCredentialQuietly)
{
    auto result = run({"-INSTALL", "-SILENT"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    // The installer's own test reads the whole text; here, what this service adds to it.
    auto unitLines = lines(readFile(unit()));
    // Whole lines are compared, so a setting with anything added to its value fails. ExecStart is
    // expected with symbolic links in the program's path resolved.
    for (const std::string& line : std::vector<std::string>{"Description=KovraLogTransfer", "ExecStart=" + fs::canonical(program).string(),
                             "User=nobody", "LoadCredential=default-password:" + credential().string(),
                             std::string("RuntimeDirectory=KovraLogTransferService")})
        EXPECT_NE(std::find(unitLines.begin(), unitLines.end(), line), unitLines.end()) << line;
    // read_symlink gives the stored target itself, so the link has to hold the full path of the
    // unit.
    EXPECT_EQ(fs::read_symlink(link()), unit());

    // The credential is the packaged file, readable by root alone.
    EXPECT_EQ(readFile(credential()), readFile(KOVRA_PACKAGED_PASSWORD));
    // Two empty files would also pass the comparison above.
    EXPECT_FALSE(readFile(credential()).empty());
    struct stat st {};
    ASSERT_EQ(::stat(credential().c_str(), &st), 0);
    // The mask drops the file type and keeps the permissions with the setuid, setgid and sticky
    // bits, so none of those may be set either.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    // The other prefix and lower case must undo what the first form installed.
    result = run({"/uninstall", "/silent"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(unit()));
    // exists() follows links and would also be false for a link left dangling by the unit's
    // removal; is_symlink() looks at the link itself.
    EXPECT_FALSE(fs::is_symlink(link()));
    // The credential outlives the uninstall, so a later install finds it and keeps it.
    EXPECT_TRUE(fs::exists(credential()));
}

TEST_F(ServiceInstallTest, TheUserReadsTheConfigurationAndWritesTheDefaultAndConfiguredLogFolders)
{
    const fs::path config = program.parent_path() / "KovraConfiguracao.xml";
    const fs::path logFolder = tmp.path() / "var" / "log" / "kovra";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // permissions are set and the program reads the file.
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<configuracao><caminhoLog>" << logFolder.string() << "/</caminhoLog>"
                             "</configuracao>\n";
    // Starts wider than the expected 0640, so the tighter mode can only come from the install.
    fs::permissions(config, fs::perms(0644));

    auto result = run({"-INSTALL", "-SILENT"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");

    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the configuration holds passwords";
    EXPECT_EQ(st.st_gid, 65534u);  // nobody's group
    // The test created neither folder. The one beside the program is expected although the
    // configuration names another, and the configured one also needs its missing parents made.
    for (const fs::path& folder : {program.parent_path() / "LOG", logFolder}) {
        ASSERT_EQ(::stat(folder.c_str(), &st), 0) << folder;
        EXPECT_EQ(st.st_uid, 65534u) << folder;
        EXPECT_EQ(st.st_mode & 07777, 0750u) << folder;
    }
}

TEST_F(ServiceInstallTest, TheWrittenUnitRatesTwoOrBetterInSystemdsSecurityAnalysis)
{
    ASSERT_EQ(run({"-INSTALL", "-SILENT"}).status, 0);
    // Offline mode rates the unit file itself, so the unit need not be loaded or running.
    auto analysis = runToEnd("/usr/bin/systemd-analyze", {"security", "--offline=true", unit().string()}, {},
                             tmp.path());
    const double exposure = exposureOf(analysis.out);
    // exposureOf gives -1 when there is no rating, which would pass the upper limit below; this
    // check has to come first. Lower ratings mean less exposure.
    ASSERT_GE(exposure, 0) << analysis.out << analysis.err;
    EXPECT_LE(exposure, 2.0) << analysis.out;
    // Puts the rating into the test report, where a slow rise below the limit can be seen.
    RecordProperty("exposure", std::to_string(exposure));
}

TEST_F(ServiceInstallTest, SwitchesTakeEitherPrefixAndAnyLetterCaseAndReportSuccess)
{
    // Each round ends uninstalled; otherwise the next install would be refused because the service
    // already exists.
    for (const char* install : {"-INSTALL", "/install", "-Install"}) {
        SCOPED_TRACE(install);
        auto result = run({install});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Service installed successfully\n");
        EXPECT_TRUE(fs::exists(unit()));

        result = run({"/UnInstall"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "Service uninstalled successfully\n");
        EXPECT_FALSE(fs::exists(unit()));
    }
}

TEST_F(ServiceInstallTest, AnExistingCredentialIsKept)
{
    fs::create_directories(credentialFolder);
    // Differs from the packaged password, so an install that overwrote the file would show in the
    // comparison below.
    std::ofstream(credential(), std::ios::binary) << "changed by the administrator";
    auto result = run({"-install", "-silent"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(readFile(credential()), "changed by the administrator");
}

TEST_F(ServiceInstallTest, FailuresGoToStandardErrorWithANonZeroStatus)
{
    struct Case {
        const char* what;
        std::vector<std::string> args;
        // Gets the fixture as an argument because the lambdas capture nothing; they use its folder
        // and run() from outside the class, which is why those members are public.
        std::function<void(ServiceInstallTest&)> arrange;
        std::string err;
    };
    const Case cases[] = {
        {"install, unit folder missing", {"-INSTALL", "-SILENT"},
         [](ServiceInstallTest& t) { fs::remove_all(t.unitFolder); },
         "Service \"KovraLogTransfer\" failed to install with error: \"No such file or directory\"\n"},
        {"install, unit folder is a file", {"-INSTALL"},
         [](ServiceInstallTest& t) {
             // A regular file takes the folder's place, so creating the unit below it fails with
             // "Not a directory" instead of "No such file or directory".
             fs::remove_all(t.unitFolder);
             std::ofstream(t.unitFolder) << "x";
         },
         "Service \"KovraLogTransfer\" failed to install with error: \"Not a directory\"\n"},
        {"install twice", {"-INSTALL", "-SILENT"}, [](ServiceInstallTest& t) { t.run({"-INSTALL"}); },
         "Service \"KovraLogTransfer\" failed to install with error: \"The specified service already exists.\"\n"},
        {"uninstall, not installed", {"-UNINSTALL", "-SILENT"}, [](ServiceInstallTest&) {},
         "Service \"KovraLogTransfer\" failed to uninstall with error: "
         "\"The specified service does not exist as an installed service.\"\n"},
        {"uninstall, unit folder missing", {"-UNINSTALL"},
         [](ServiceInstallTest& t) { fs::remove_all(t.unitFolder); },
         "Service \"KovraLogTransfer\" failed to uninstall with error: "
         "\"The specified service does not exist as an installed service.\"\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Earlier cases leave a unit, a file or no folder at all here. Each case starts from an
        // empty unit folder, and arrange must come after this reset, or its work would be wiped.
        fs::remove_all(unitFolder);
        fs::create_directories(unitFolder);
        c.arrange(*this);
        auto result = run(c.args);
        EXPECT_NE(result.status, 0);
        // The success text must not appear on failure, with or without the silent switch.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}
