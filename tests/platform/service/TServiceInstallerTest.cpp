#include "platform/service/TService.h"
#include "platform/service/TServiceInstaller.h"
#include "support/FirebirdTestServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kovra::platform;

namespace {

class InstallableService final : public TService {
public:
    explicit InstallableService(TStartType startType = TStartType::stAuto)
    {
        FName = "KovraTestService";
        FDisplayName = "Kovra 100% Test";
        FStartType = startType;
        FCredentials = {{"secret", "secret.txt"}, {"other", "other.txt"}};
    }
    TServiceController GetServiceController() override { return nullptr; }
};

std::string readFile(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
}

class InstallerTest : public ::testing::Test {
public:
    InstallerTest()
    {
        fs::create_directories(tmp.path() / "bin");
        fs::create_directories(tmp.path() / "units");
        std::ofstream(tmp.path() / "bin" / "secret.txt", std::ios::binary) << "s3cr3t\n";
        std::ofstream(tmp.path() / "bin" / "other.txt", std::ios::binary) << "other";
        paths.Executable = (tmp.path() / "bin" / "kovra-test").string();
        paths.UnitFolder = (tmp.path() / "units").string();
        paths.CredentialFolder = (tmp.path() / "etc" / "kovra").string();
    }
    fs::path unit() const { return tmp.path() / "units" / "KovraTestService.service"; }
    fs::path link() const { return tmp.path() / "units" / "multi-user.target.wants" / "KovraTestService.service"; }

    kovra::test::TempFolder tmp;
    TServiceInstallPaths paths;
    InstallableService service;
};

} // namespace

TEST_F(InstallerTest, InstallWritesAnEnabledNotifyUnitAndTheCredentials)
{
    TServiceInstaller::Install(service, paths);

    EXPECT_EQ(readFile(unit()), "[Unit]\n"
                                "Description=Kovra 100%% Test\n"
                                "\n[Service]\n"
                                "Type=notify\n"
                                "ExecStart=" + paths.Executable + "\n"
                                "LoadCredential=secret:" + paths.CredentialFolder + "/secret\n"
                                "LoadCredential=other:" + paths.CredentialFolder + "/other\n"
                                "\n[Install]\n"
                                "WantedBy=multi-user.target\n");
    ASSERT_TRUE(fs::is_symlink(link()));
    EXPECT_EQ(fs::read_symlink(link()), unit());

    for (auto [name, content] : {std::pair{"secret", "s3cr3t\n"}, std::pair{"other", "other"}}) {
        fs::path file = fs::path(paths.CredentialFolder) / name;
        EXPECT_EQ(readFile(file), content) << name;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    }
    struct stat folder {};
    ASSERT_EQ(::stat(paths.CredentialFolder.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(InstallerTest, AnExistingCredentialIsKeptAsItIs)
{
    fs::create_directories(paths.CredentialFolder);
    std::ofstream(fs::path(paths.CredentialFolder) / "secret", std::ios::binary) << "admin's own";
    TServiceInstaller::Install(service, paths);
    EXPECT_EQ(readFile(fs::path(paths.CredentialFolder) / "secret"), "admin's own");
    EXPECT_EQ(readFile(fs::path(paths.CredentialFolder) / "other"), "other");
}

TEST_F(InstallerTest, AManualServiceIsNotEnabled)
{
    InstallableService manual(TStartType::stManual);
    TServiceInstaller::Install(manual, paths);
    EXPECT_TRUE(fs::exists(unit()));
    EXPECT_FALSE(fs::exists(link()));
}

TEST_F(InstallerTest, UninstallRemovesUnitAndLinkButKeepsTheCredentials)
{
    TServiceInstaller::Install(service, paths);
    TServiceInstaller::Uninstall(service, paths);
    EXPECT_FALSE(fs::exists(unit()));
    EXPECT_FALSE(fs::is_symlink(link()));
    EXPECT_EQ(readFile(fs::path(paths.CredentialFolder) / "secret"), "s3cr3t\n");
}

TEST_F(InstallerTest, FailuresCarryTheSystemsTextAndLeaveNoUnit)
{
    struct Case {
        const char* what;
        std::function<void(InstallerTest&)> arrange;
        std::string error;
        bool unitLeft;  // the one installed before
    };
    const Case cases[] = {
        {"unit folder missing", [](InstallerTest& t) { t.paths.UnitFolder += "/missing"; },
         "No such file or directory", false},
        {"unit folder is a file",
         [](InstallerTest& t) {
             t.paths.UnitFolder = (t.tmp.path() / "bin" / "other.txt").string();
         },
         "Not a directory", false},
        {"already installed", [](InstallerTest& t) { TServiceInstaller::Install(t.service, t.paths); },
         "The specified service already exists.", true},
        // Last: the source stays removed.
        {"credential source missing", [](InstallerTest& t) { fs::remove(t.tmp.path() / "bin" / "other.txt"); },
         "Cannot open file \"" + (tmp.path() / "bin" / "other.txt").string() + "\". No such file or directory", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        InstallerTest& t = *this;
        auto saved = paths;
        c.arrange(t);
        EXPECT_EQ(errorOf([&] { TServiceInstaller::Install(service, paths); }), c.error);
        EXPECT_EQ(fs::exists(unit()), c.unitLeft);
        paths = saved;
        fs::remove(unit());
        fs::remove(link());
        fs::remove_all(paths.CredentialFolder);
    }
}

TEST_F(InstallerTest, UninstallingWhatIsNotInstalledFails)
{
    EXPECT_EQ(errorOf([&] { TServiceInstaller::Uninstall(service, paths); }),
              "The specified service does not exist as an installed service.");
}

TEST(ServiceInstaller, CommandLinesAreEscapedForTheUnitFile)
{
    struct Case {
        std::string path;
        std::string written;
    };
    const Case cases[] = {
        {"/opt/kovra/KovraLogTransferService", "/opt/kovra/KovraLogTransferService"},
        {"/opt/50%/x$y", "/opt/50%%/x$$y"},
        {"/opt/Kovra Log/svc", "\"/opt/Kovra Log/svc\""},
        {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TServiceInstaller::EscapeCommand(c.path), c.written) << c.path;
}
