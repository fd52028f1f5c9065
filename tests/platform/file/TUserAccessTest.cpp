/*
 * Looks up system accounts and asks what access an account has to a path. An account found by name
 * goes into the check with a path and an access mask; the result is 0 when access is granted, an
 * errno value when it is refused, and nullopt when a caller other than root asks about another
 * user. The table of cases therefore runs only as root.
 */
#include "platform/file/TUserAccess.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

namespace kovra::platform {
namespace {

namespace fs = std::filesystem;

TEST(TUserAccount, FindsAUserWithItsGroupsAndNothingForAnUnknownName)
{
    const auto root = TUserAccount::find("root");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->uid, 0u);
    EXPECT_EQ(root->gid, 0u);
    // The groups list has to include the primary group, not just gid.
    EXPECT_NE(std::find(root->groups.begin(), root->groups.end(), 0u), root->groups.end());
    EXPECT_FALSE(TUserAccount::find("no-such-user-kovra"));
    EXPECT_EQ(TUserAccount::current().uid, ::geteuid());
}

// Another user is checked as the kernel would check a process of that user: mode bits, its
// groups, a missing path; nothing is created or changed.
TEST(TUserAccess, AnotherUserIsCheckedWithItsOwnIdentity)
{
    const auto nobody = TUserAccount::find("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    test::TempFolder tmp;
    const fs::path aberta = tmp.path() / "aberta";
    const fs::path fechada = tmp.path() / "fechada";
    const fs::path doGrupo = tmp.path() / "do-grupo";
    fs::create_directory(aberta);
    fs::create_directory(fechada);
    fs::create_directory(doGrupo);
    // Modes are set with chmod because the umask can clear bits when a folder or file is created.
    ASSERT_EQ(::chmod(aberta.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(fechada.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(doGrupo.c_str(), 0770), 0);
    std::ofstream(tmp.path() / "legivel") << "x";
    std::ofstream(tmp.path() / "secreto") << "x";
    ASSERT_EQ(::chmod((tmp.path() / "legivel").c_str(), 0644), 0);
    ASSERT_EQ(::chmod((tmp.path() / "secreto").c_str(), 0600), 0);

    if (::geteuid() != 0) {
        EXPECT_EQ(TUserAccess::check(*nobody, aberta.string(), W_OK), std::nullopt)
            << "only root can ask for another user";
        return;
    }
    // With mode 0770 and root as owner, nobody can enter this folder only through the group given
    // here.
    ASSERT_EQ(::chown(doGrupo.c_str(), 0, nobody->groups.front()), 0);
    struct Case {
        fs::path path;
        int mode;
        int expected;
    };
    // Root owns these entries, so nobody gets the "other" bits except in do-grupo: 0755 leaves
    // r-x, which refuses W_OK | X_OK but grants R_OK | X_OK.
    const Case cases[] = {
        {aberta, W_OK | X_OK, 0},
        {fechada, W_OK | X_OK, EACCES},
        {fechada, R_OK | X_OK, 0},
        {doGrupo, W_OK | X_OK, 0},
        {tmp.path() / "legivel", R_OK, 0},
        {tmp.path() / "secreto", R_OK, EACCES},
        {tmp.path() / "nada", R_OK, ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        EXPECT_EQ(TUserAccess::check(*nobody, c.path.string(), c.mode), c.expected);
    }
    // Root itself may write the closed folder.
    EXPECT_EQ(TUserAccess::check(TUserAccount::current(), fechada.string(), W_OK | X_OK), 0);
    EXPECT_EQ(fs::status(fechada).permissions() & fs::perms::all, fs::perms(0755));
}

} // namespace
} // namespace kovra::platform
