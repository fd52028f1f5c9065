#include "ChildProcess.h"
#include "support/FirebirdTestServer.h"

#include <gtest/gtest.h>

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

// INSTALL and UNINSTALL of the shipped program, always aimed at a temporary folder.
class ServiceInstallTest : public ::testing::Test {
public:
    ServiceInstallTest() { fs::create_directories(unitFolder); }

    kovra::test::RunResult run(std::vector<std::string> args)
    {
        return runToEnd(KOVRA_SERVICE_PROGRAM, args,
                        {{"KOVRA_SYSTEMD_UNIT_DIR", unitFolder.string()},
                         {"KOVRA_CREDENTIAL_DIR", credentialFolder.string()}},
                        tmp.path());
    }
    fs::path unit() const { return unitFolder / "KovraLogTransferService.service"; }
    fs::path link() const { return unitFolder / "multi-user.target.wants" / "KovraLogTransferService.service"; }
    fs::path credential() const { return credentialFolder / "default-password"; }

    kovra::test::TempFolder tmp;
    fs::path unitFolder = tmp.path() / "systemd";
    fs::path credentialFolder = tmp.path() / "etc" / "KovraLogTransferService";
};

} // namespace

TEST_F(ServiceInstallTest, SilentInstallWritesTheUnitTheLinkAndTheCredentialQuietly)
{
    auto result = run({"-INSTALL", "-SILENT"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");

    const std::string program = fs::canonical(KOVRA_SERVICE_PROGRAM).string();
    EXPECT_EQ(lines(readFile(unit())), (std::vector<std::string>{
                                           "[Unit]",
                                           "Description=KovraLogTransfer",
                                           "",
                                           "[Service]",
                                           "Type=notify",
                                           "ExecStart=" + program,
                                           "LoadCredential=default-password:" + credential().string(),
                                           "",
                                           "[Install]",
                                           "WantedBy=multi-user.target",
                                       }));
    EXPECT_EQ(fs::read_symlink(link()), unit());

    // The credential is the packaged file, readable by root alone.
    EXPECT_EQ(readFile(credential()), readFile(KOVRA_PACKAGED_PASSWORD));
    EXPECT_FALSE(readFile(credential()).empty());
    struct stat st {};
    ASSERT_EQ(::stat(credential().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::geteuid());

    result = run({"/uninstall", "/silent"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::is_symlink(link()));
    EXPECT_TRUE(fs::exists(credential()));
}

TEST_F(ServiceInstallTest, SwitchesTakeEitherPrefixAndAnyLetterCaseAndReportSuccess)
{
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
        std::function<void(ServiceInstallTest&)> arrange;
        std::string err;
    };
    const Case cases[] = {
        {"install, unit folder missing", {"-INSTALL", "-SILENT"},
         [](ServiceInstallTest& t) { fs::remove_all(t.unitFolder); },
         "Service \"KovraLogTransfer\" failed to install with error: \"No such file or directory\"\n"},
        {"install, unit folder is a file", {"-INSTALL"},
         [](ServiceInstallTest& t) {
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
        fs::remove_all(unitFolder);
        fs::create_directories(unitFolder);
        c.arrange(*this);
        auto result = run(c.args);
        EXPECT_NE(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}
