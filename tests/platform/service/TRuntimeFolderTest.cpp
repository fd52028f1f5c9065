/*
 * Checks which folder TRuntimeFolder accepts for a service's lock and status socket, judged by its
 * owner, mode, kind and parent. The first test works as root: it rebuilds the folder named by
 * KOVRA_RUNTIME_DIR for each case and compares the path or the error. The second forks children
 * that become the user nobody and find their folder through XDG_RUNTIME_DIR. Both need to run as
 * root, since they change owners and switch users, and need nobody to exist.
 */
#include "platform/service/TRuntimeFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kovra::platform::TRuntimeFolder;

namespace {

const char* const ServiceName = "KovraRuntimeTest";

// Turns either outcome into text, so that a case compares one string whether the call throws or
// returns.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "(no error)";
}

// getpwnam() returns a pointer to storage that a later lookup may overwrite, so the structure is
// copied. Its string members still point there, which is why the tests take just the two ids from
// it.
struct passwd nobody()
{
    const struct passwd* pw = ::getpwnam("nobody");
    if (!pw)
        throw std::runtime_error("no user nobody");
    return *pw;
}

// The folder as root sees it, with KOVRA_RUNTIME_DIR naming it. Every case works under a parent
// of its own that only root may change.
class RuntimeFolderTest : public ::testing::Test {
protected:
    // Only the parent is made here; the folder itself is left for each case to create or leave
    // missing. RUNTIME_DIRECTORY is cleared so that a value inherited from the environment cannot
    // decide the result.
    RuntimeFolderTest()
    {
        fs::create_directory(parent);
        // Set explicitly because the mode create_directory() gives depends on the process's umask.
        fs::permissions(parent, fs::perms(0755));
        ::unsetenv("RUNTIME_DIRECTORY");
        ::setenv("KOVRA_RUNTIME_DIR", folder.c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable would otherwise reach the
    // tests that run later.
    ~RuntimeFolderTest() override { ::unsetenv("KOVRA_RUNTIME_DIR"); }

    // These three must stay in this order: each path is built from the member before it.
    kovra::test::TempFolder tmp;
    fs::path parent = tmp.path() / "run";
    fs::path folder = parent / ServiceName;
};

} // namespace

TEST_F(RuntimeFolderTest, AFolderOnlyRootOrTheServicesUserCouldHaveMadeIsTakenAnyOtherRefusedWithWhatToDo)
{
    const struct passwd other = nobody();
    // The uid is looked up because its number differs between systems.
    const std::string nobodyName = "nobody (uid " + std::to_string(other.pw_uid) + ")";
    const std::string remove = "another user may have made it to take the service's place. Remove it (as root) "
                               "and start again; the service makes it anew";
    // prepare changes the clean parent into the state under test; serviceUser is then passed to
    // ForService().
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder, const fs::path& parent)> prepare;
        std::string serviceUser;
        std::string error; // empty: taken
    };
    // The two folders owned by nobody are built alike and differ only in serviceUser: accepted
    // when the service runs as nobody, refused when its user does not exist. The link points to a
    // folder that would pass by itself, so the link alone is the reason for refusal. A parent with
    // mode 0777 lets anyone rename or replace the folder, while the sticky bit in 01777 leaves
    // that to the owners of the entry and of the parent, and root.
    const Case cases[] = {
        {"missing: made for root", [](const fs::path&, const fs::path&) {}, "", ""},
        {"root's, closed",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms(0700));
         },
         "", ""},
        {"the service user's, closed: the unit's folder, which root shares",
         [&](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms(0700));
             if (::chown(f.c_str(), other.pw_uid, other.pw_gid) != 0)
                 throw std::runtime_error("chown");
         },
         "nobody", ""},
        {"another user's",
         [&](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms(0700));
             if (::chown(f.c_str(), other.pw_uid, other.pw_gid) != 0)
                 throw std::runtime_error("chown");
         },
         "kovra-no-such-user", "belongs to " + nobodyName + ", not to root: " + remove},
        {"open to others",
         [](const fs::path& f, const fs::path&) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms(0755));
         },
         "", "is open to other users (mode 0755): only its owner may enter it. Run chmod 0700 "},
        {"a link to a closed folder",
         [](const fs::path& f, const fs::path& p) {
             fs::create_directory(p / "elsewhere");
             fs::permissions(p / "elsewhere", fs::perms(0700));
             fs::create_directory_symlink(p / "elsewhere", f);
         },
         "", "is a symbolic link, not a folder: " + remove},
        {"a file in its place", [](const fs::path& f, const fs::path&) { std::fclose(std::fopen(f.c_str(), "w")); }, "",
         "is not a folder: " + remove},
        {"in a parent everyone may change",
         [](const fs::path&, const fs::path& p) { fs::permissions(p, fs::perms(0777)); }, "",
         "may be changed by other users, so it cannot hold the service's lock and status socket: choose a folder "
         "of this user's own"},
        {"in a sticky parent everyone may write, as /tmp",
         [](const fs::path&, const fs::path& p) { fs::permissions(p, fs::perms(01777)); }, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removing a symbolic link leaves its target, so "elsewhere" is removed separately. The
        // parent's mode is reset as well, because earlier cases may have left it open to everyone.
        fs::remove_all(folder);
        fs::remove_all(parent / "elsewhere");
        fs::permissions(parent, fs::perms(0755));
        c.prepare(folder, parent);
        std::string taken;
        // taken stays empty if the call throws, since the assignment is then never reached.
        const std::string error = errorOf([&] { taken = TRuntimeFolder::ForService(ServiceName, c.serviceUser); });
        if (c.error.empty()) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(taken, folder.string());
            struct stat st {};
            // lstat() does not follow links, so a link in the folder's place would fail the
            // directory check below.
            ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            // 0077 selects the rights of the group and of others: 0700 leaves 0, while 0755 would
            // leave 0055.
            EXPECT_EQ(st.st_mode & 0077, 0u);
        } else {
            // Looked for as a part of the message, which may carry more text around it, such as
            // the path.
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
}

// A user other than root keeps its folder in its own XDG_RUNTIME_DIR, and without one there is no
// folder at all: never a shared one such as /tmp. Run as nobody in a child process.
TEST_F(RuntimeFolderTest, AnotherUserNeedsItsOwnRuntimeFolder)
{
    const struct passwd other = nobody();
    const fs::path own = tmp.path() / "user-runtime";
    fs::create_directory(own);
    fs::permissions(own, fs::perms(0700));
    ASSERT_EQ(::chown(own.c_str(), other.pw_uid, other.pw_gid), 0);
    // nobody has to pass through this folder to reach its own one below it.
    fs::permissions(tmp.path(), fs::perms(0755));
    ::unsetenv("KOVRA_RUNTIME_DIR");

    // Runs the check in a child because root cannot be regained after setuid(), and the parent
    // still needs it. The result is 0 when the check holds, 1 when it does not and 2 when the user
    // could not be switched; a child killed by signal 11 gives 128 + 11 = 139. The child leaves
    // through _exit(), so it neither returns into the test nor tears down the fixture.
    const auto asNobody = [&](const std::function<bool()>& check) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The order matters: once setuid() has given up root, the process may no longer change
            // its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(other.pw_gid) != 0 || ::setuid(other.pw_uid) != 0)
                ::_exit(2);
            ::_exit(check() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    };

    EXPECT_EQ(asNobody([] {
                  ::unsetenv("XDG_RUNTIME_DIR");
                  const std::string error = errorOf([] { TRuntimeFolder::ForService(ServiceName, "nobody"); });
                  // rfind() with position 0 matches only at the very start, so this tests how the
                  // message begins.
                  return error.rfind("XDG_RUNTIME_DIR is not set: ", 0) == 0 &&
                         error.find("Set XDG_RUNTIME_DIR to a folder only this user may write") != std::string::npos;
              }),
              0);
    EXPECT_EQ(asNobody([&] {
                  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
                  // ForService() runs first and makes the folder. ForQuery() gives a list instead
                  // of one path, with the system-wide place under /run ahead of the user's own.
                  return TRuntimeFolder::ForService(ServiceName, "") == (own / ServiceName).string() &&
                         TRuntimeFolder::ForQuery(ServiceName) ==
                             std::vector<std::string>{std::string("/run/") + ServiceName, (own / ServiceName).string()};
              }),
              0);
    struct stat st {};
    ASSERT_EQ(::stat((own / ServiceName).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, other.pw_uid);
    // 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly 0700.
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}
