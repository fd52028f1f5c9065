/*
 * Installs and removes a service as a systemd unit inside a temporary folder tree and reads back
 * what was left on disk. The fixture lays out a program folder with two credential sources and a
 * unit folder, and hands their paths to Install and Uninstall in place of the system's own. Tests
 * then compare the unit text, the enabling link, and the owners and modes of files. Where access
 * itself matters, a forked child becomes the service's user and tries the real file operation,
 * which works only when the tests run as root.
 */
#include "platform/service/TServiceInstaller.h"
#include "platform/service/TService.h"
#include "support/TempFolder.h"
#include "support/errorOf.h"
#include "support/readFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kovra::platform;
using kovra::test::errorOf;
using kovra::test::readFile;

namespace {

// Carries the settings that the expected unit text below depends on. A change to the name, display
// name or credentials here must be followed in that text and in the paths of the fixture.
class InstallableService final : public TService {
public:
    explicit InstallableService(TStartType startType = TStartType::stAuto)
    {
        // The name becomes both the unit's file name and its RuntimeDirectory, so unit() and
        // link() spell it out again.
        FName = "KovraTestService";
        // The percent sign is deliberate: systemd reads % in a unit file as the start of a
        // specifier, so the description must come out as "Kovra 100%% Test".
        FDisplayName = "Kovra 100% Test";
        FStartType = startType;
        FAllowParamChange = true;
        // Each pair is the credential's name and its source file beside the executable:
        // bin/secret.txt is installed as "secret" in the credential folder.
        FCredentials = {{"secret", "secret.txt"}, {"other", "other.txt"}};
    }
    TServiceController GetServiceController() override { return nullptr; }
    TServiceAccess InstallAccess() const override { return access; }

    // Open to the tests, which fill it before calling Install; InstallAccess hands out a copy of
    // what it holds at that moment.
    TServiceAccess access;
};

// The tests install for an account every Debian system has, so no user is created here; the
// package test creates the real one.
const char* const ServiceUser = "nobody";

// Returns the entry by value because getpwnam reuses its storage on later calls. The strings
// inside still point into that storage, so callers use only the numeric ids.
struct passwd userEntry()
{
    struct passwd* pw = ::getpwnam(ServiceUser);
    if (!pw)
        throw std::runtime_error("no user nobody");
    return *pw;
}

// Runs action in a child process that has become the service's user; true when it returned true.
bool asServiceUser(const std::function<bool()>& action)
{
    // Looked up before the fork, so a missing account throws in the test itself and not in the
    // child.
    const struct passwd pw = userEntry();
    pid_t pid = ::fork();
    // The child leaves through _exit on each path, so it never returns into the test framework or
    // flushes output buffers copied from the parent.
    if (pid == 0) {
        // The order matters: after setuid the process has lost the right to change its groups.
        // Supplementary groups are dropped too, or access could come from root's groups and not
        // from the user.
        if (::setgroups(0, nullptr) != 0 || ::setgid(pw.pw_gid) != 0 || ::setuid(pw.pw_uid) != 0)
            ::_exit(2);
        ::_exit(action() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only exit code 0 counts as success. An action that returned false (1), a failed change of
    // user (2) and death by a signal all give false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool canCreateIn(const fs::path& folder)
{
    // O_EXCL makes the probe prove creation and not the opening of an existing file. Removing it
    // again leaves the folder as it was, so the same folder can be probed before and after an
    // install.
    return asServiceUser([&] {
        int fd = ::open((folder / "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        return fd >= 0 && ::close(fd) == 0 && ::unlink((folder / "probe").c_str()) == 0;
    });
}

bool canOpen(const fs::path& file, int flags)
{
    // No O_CREAT is passed by the callers, so the file must exist already. Opening for append and
    // closing at once tests the right to write without changing the content.
    return asServiceUser([&] {
        int fd = ::open(file.c_str(), flags);
        return fd >= 0 && ::close(fd) == 0;
    });
}

class InstallerTest : public ::testing::Test {
public:
    InstallerTest()
    {
        // Only bin and units are made here. The credential folder etc/kovra is left out, so
        // Install has to create it with its parent.
        fs::create_directories(tmp.path() / "bin");
        fs::create_directories(tmp.path() / "units");
        // One source ends in a newline and the other does not, which shows that the credentials
        // are copied byte for byte.
        std::ofstream(tmp.path() / "bin" / "secret.txt", std::ios::binary) << "s3cr3t\n";
        std::ofstream(tmp.path() / "bin" / "other.txt", std::ios::binary) << "other";
        // Only the path is used: no test creates or starts this program, but its folder is where
        // the credential sources are looked for.
        paths.Executable = (tmp.path() / "bin" / "kovra-test").string();
        paths.UnitFolder = (tmp.path() / "units").string();
        paths.CredentialFolder = (tmp.path() / "etc" / "kovra").string();
        paths.UserName = ServiceUser;
    }
    // Built from tmp and not from paths.UnitFolder, so it still names the usual place when a test
    // points UnitFolder elsewhere.
    fs::path unit() const { return tmp.path() / "units" / "KovraTestService.service"; }
    // systemd starts what is linked in a target's .wants folder, so this link is what makes the
    // unit enabled. The folder name matches the WantedBy line of the unit.
    fs::path link() const { return tmp.path() / "units" / "multi-user.target.wants" / "KovraTestService.service"; }

    kovra::test::TempFolder tmp;
    TServiceInstallPaths paths;
    InstallableService service;
};

} // namespace

TEST_F(InstallerTest, InstallWritesAnEnabledNotifyUnitAndTheCredentials)
{
    TServiceInstaller::Install(service, paths);

    // The text is compared whole, so a new, missing or reordered directive in the installer fails
    // here and has to be changed in both places.
    EXPECT_EQ(readFile(unit()), "[Unit]\n"
                                "Description=Kovra 100%% Test\n"
                                "After=network-online.target firebird3.0.service\n"
                                "Wants=network-online.target\n"
                                "\n[Service]\n"
                                "Type=notify\n"
                                "ExecStart=" +
                                    paths.Executable +
                                    "\n"
                                    "ExecReload=/bin/kill -HUP $MAINPID\n"
                                    "Restart=on-abnormal\n"
                                    "RestartForceExitStatus=75\n"
                                    "RestartSec=5s\n"
                                    "User=nobody\n"
                                    "LoadCredential=secret:" +
                                    paths.CredentialFolder +
                                    "/secret\n"
                                    "LoadCredential=other:" +
                                    paths.CredentialFolder +
                                    "/other\n"
                                    "RuntimeDirectory=KovraTestService\n"
                                    "RuntimeDirectoryMode=0700\n"
                                    "RuntimeDirectoryPreserve=yes\n"
                                    "UMask=0077\n"
                                    "NoNewPrivileges=yes\n"
                                    "ProtectSystem=full\n"
                                    "ProtectHome=yes\n"
                                    "PrivateTmp=yes\n"
                                    "PrivateDevices=yes\n"
                                    "PrivateMounts=yes\n"
                                    "ProtectKernelTunables=yes\n"
                                    "ProtectKernelModules=yes\n"
                                    "ProtectKernelLogs=yes\n"
                                    "ProtectControlGroups=yes\n"
                                    "ProtectClock=yes\n"
                                    "ProtectHostname=yes\n"
                                    "ProtectProc=invisible\n"
                                    "ProcSubset=pid\n"
                                    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6\n"
                                    "RestrictNamespaces=yes\n"
                                    "RestrictRealtime=yes\n"
                                    "RestrictSUIDSGID=yes\n"
                                    "LockPersonality=yes\n"
                                    "MemoryDenyWriteExecute=yes\n"
                                    "RemoveIPC=yes\n"
                                    "SystemCallArchitectures=native\n"
                                    "SystemCallFilter=@system-service\n"
                                    "CapabilityBoundingSet=\n"
                                    "\n[Install]\n"
                                    "WantedBy=multi-user.target\n");
    ASSERT_TRUE(fs::is_symlink(link()));
    // The link must hold the absolute path of the unit, not one relative to the .wants folder.
    EXPECT_EQ(fs::read_symlink(link()), unit());

    for (auto [name, content] : {std::pair{"secret", "s3cr3t\n"}, std::pair{"other", "other"}}) {
        fs::path file = fs::path(paths.CredentialFolder) / name;
        EXPECT_EQ(readFile(file), content) << name;
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask 07777 strips the file type from st_mode and keeps the permission bits with
        // setuid, setgid and sticky, so none of those may be set either.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
        // The credential belongs to whoever ran the install, not to the service's user; the unit
        // hands it over through LoadCredential.
        EXPECT_EQ(st.st_uid, ::geteuid()) << name;
    }
    struct stat folder {};
    ASSERT_EQ(::stat(paths.CredentialFolder.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

TEST_F(InstallerTest, TheUserReadsTheConfigurationAndWritesItsFoldersWhileOthersReadNothing)
{
    const fs::path config = tmp.path() / "bin" / "config.xml";
    std::ofstream(config) << "<passwords/>";
    // Set explicitly, because the mode of a new file depends on the umask of the test run.
    fs::permissions(config, fs::perms(0644));
    // Neither "new" nor "deep" exists yet, so Install must create the whole chain.
    const fs::path created = tmp.path() / "new" / "deep" / "LOG";
    // An existing folder, perhaps shared with other programs: its owner and mode stay.
    const fs::path shared = tmp.path() / "shared";
    fs::create_directories(shared);
    fs::permissions(shared, fs::perms(0755));
    const fs::path oldLog = shared / "old.log";
    std::ofstream(oldLog) << "written as root\n";
    fs::permissions(oldLog, fs::perms(0644));
    // These two checks establish the starting point: without them, access after the install would
    // not prove that the install granted it.
    ASSERT_FALSE(canCreateIn(shared));
    ASSERT_FALSE(canOpen(oldLog, O_WRONLY | O_APPEND));

    // The second file does not exist. Install must pass over it without failing and without
    // creating it.
    service.access.ReadFiles = {config.string(), (tmp.path() / "bin" / "written-later.xml").string()};
    service.access.WriteFolders = {created.string(), shared.string()};
    service.access.WriteFiles = {oldLog.string()};
    TServiceInstaller::Install(service, paths);

    const struct passwd pw = userEntry();
    struct stat st {};
    ASSERT_EQ(::stat(config.c_str(), &st), 0);
    // From 0644 to 0640: the owner keeps read and write, others lose their read, and the user
    // reads through the file's group, which is now its own.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_gid, pw.pw_gid);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(canOpen(config, O_RDONLY));
    EXPECT_FALSE(fs::exists(tmp.path() / "bin" / "written-later.xml"));

    ASSERT_EQ(::stat(created.c_str(), &st), 0);
    // A folder that Install had to create belongs to the service's user, unlike the shared one,
    // which keeps its owner.
    EXPECT_EQ(st.st_uid, pw.pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_TRUE(canCreateIn(created));

    ASSERT_EQ(::stat(shared.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask 0707 leaves the group bits out, since granting the user access may alter them: 0755
    // becomes 0705 under it.
    EXPECT_EQ(st.st_mode & 0707, 0705u); // owner and others as they were
    EXPECT_TRUE(canCreateIn(shared));
    // Access to the folder alone would not open a log that already lies in it with mode 0644; it
    // is granted through WriteFiles.
    EXPECT_TRUE(canOpen(oldLog, O_WRONLY | O_APPEND));
    EXPECT_EQ(readFile(oldLog), "written as root\n");

    // The credentials stay root's.
    EXPECT_FALSE(canOpen(fs::path(paths.CredentialFolder) / "secret", O_RDONLY));
}

TEST_F(InstallerTest, AMissingUserIsCreatedOrTheInstallFailsWithoutAUnit)
{
    // The name must not exist on the machine, or Install would have no reason to run the program
    // in UserAdd.
    paths.UserName = "kovra-no-such-user";
    struct Case {
        const char* what;
        std::string program; // stands for useradd
        std::string error;
    };
    // /bin/false exits with 1 and /bin/true with 0, and neither makes a user. The last case
    // therefore needs the installer to look the user up again after a reported success.
    const Case cases[] = {
        {"useradd fails", "/bin/false",
         "Cannot create the user \"kovra-no-such-user\" (/bin/false ended with status 1)."},
        {"useradd is missing", (tmp.path() / "missing").string(),
         "Cannot run \"" + (tmp.path() / "missing").string() + "\". No such file or directory"},
        {"useradd says yes and makes nothing", "/bin/true", "The user \"kovra-no-such-user\" was not created."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        paths.UserAdd = c.program;
        EXPECT_EQ(errorOf<std::runtime_error>([&] { TServiceInstaller::Install(service, paths); }), c.error);
        // The unit must be missing after each case, which also keeps the next one from failing
        // with "already exists" instead of its own error.
        EXPECT_FALSE(fs::exists(unit()));
        EXPECT_FALSE(fs::exists(link()));
    }
}

TEST_F(InstallerTest, WithoutAUserTheUnitRunsAsRootAndNoAccessIsGiven)
{
    // An empty user name is a valid setting: no account is looked up or created, and the unit has
    // no User line.
    paths.UserName.clear();
    const fs::path config = tmp.path() / "bin" / "config.xml";
    std::ofstream(config) << "x";
    fs::permissions(config, fs::perms(0600));
    service.access.ReadFiles = {config.string()};
    TServiceInstaller::Install(service, paths);
    EXPECT_EQ(readFile(unit()).find("User="), std::string::npos);
    // The file is listed in ReadFiles, yet keeps 0600, because there is no user to open it for.
    EXPECT_EQ(fs::status(config).permissions(), fs::perms(0600));
}

TEST_F(InstallerTest, AnExistingCredentialIsKeptAsItIs)
{
    fs::create_directories(paths.CredentialFolder);
    // Differs from the source in bin, so an overwrite would show. The other credential is not
    // there yet and must still be copied.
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
    // Starting by hand needs the unit but no link in the target's .wants folder.
    EXPECT_FALSE(fs::exists(link()));
}

TEST_F(InstallerTest, UninstallRemovesUnitAndLinkButKeepsTheCredentials)
{
    TServiceInstaller::Install(service, paths);
    TServiceInstaller::Uninstall(service, paths);
    EXPECT_FALSE(fs::exists(unit()));
    // is_symlink looks at the link itself. With exists, a link left behind after its unit was
    // removed would look as if it were gone.
    EXPECT_FALSE(fs::is_symlink(link()));
    EXPECT_EQ(readFile(fs::path(paths.CredentialFolder) / "secret"), "s3cr3t\n");
}

TEST_F(InstallerTest, FailuresCarryTheSystemsTextAndLeaveNoUnit)
{
    struct Case {
        const char* what;
        // Receives the running fixture, so a case can bend its paths, remove a file or install
        // beforehand.
        std::function<void(InstallerTest&)> arrange;
        std::string error;
        bool unitLeft; // the one installed before
    };
    const Case cases[] = {
        {"unit folder missing", [](InstallerTest& t) { t.paths.UnitFolder += "/missing"; }, "No such file or directory",
         false},
        {"unit folder is a file",
         [](InstallerTest& t) { t.paths.UnitFolder = (t.tmp.path() / "bin" / "other.txt").string(); },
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
        // Some cases change paths, so each one works on the members and the saved copy is put back
        // afterwards.
        auto saved = paths;
        c.arrange(t);
        EXPECT_EQ(errorOf<std::runtime_error>([&] { TServiceInstaller::Install(service, paths); }), c.error);
        // In "already installed" the first unit must survive the refused second install; the other
        // failures must leave none.
        EXPECT_EQ(fs::exists(unit()), c.unitLeft);
        paths = saved;
        // Clears what a case left behind. Existing credentials are kept by an install, so without
        // this the last case could find "other" already in place and not need its missing source.
        fs::remove(unit());
        fs::remove(link());
        fs::remove_all(paths.CredentialFolder);
    }
}

// The unit folder exists but is empty, so the error is about the service and not about the folder.
TEST_F(InstallerTest, UninstallingWhatIsNotInstalledFails)
{
    EXPECT_EQ(errorOf<std::runtime_error>([&] { TServiceInstaller::Uninstall(service, paths); }),
              "The specified service does not exist as an installed service.");
}

TEST(ServiceInstaller, CommandLinesAreEscapedForTheUnitFile)
{
    struct Case {
        std::string path;
        std::string written;
    };
    // In a command line of a unit, % starts a specifier and $ a variable, so each is doubled: 50%
    // becomes 50%% and x$y becomes x$$y. A space or a quote makes the whole path quoted, with
    // quotes and backslashes inside it escaped by a backslash.
    const Case cases[] = {
        {"/opt/kovra/KovraLogTransferService", "/opt/kovra/KovraLogTransferService"},
        {"/opt/50%/x$y", "/opt/50%%/x$$y"},
        {"/opt/Kovra Log/svc", "\"/opt/Kovra Log/svc\""},
        {"/opt/a\"b\\c", "\"/opt/a\\\"b\\\\c\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TServiceInstaller::EscapeCommand(c.path), c.written) << c.path;
}
