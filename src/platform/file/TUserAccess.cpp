/*
 * Answers whether a user may access a path by letting the kernel decide: directly when the process
 * already runs as that user, otherwise in a forked child that takes on the user's groups and ids.
 * The child answers through its exit status alone: 0, an errno, or 255 when the change of identity
 * failed. Accounts come from the system's user database, their groups from groupsOf.
 */
#include "TUserAccess.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace kovra::platform {

namespace {

// The child's exit status when it could not become the user.
constexpr int SemIdentidade = 255;

std::vector<gid_t> groupsOf(const char* name, gid_t gid)
{
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    // When the array is too small, getgrouplist fails and sets count to the number needed, so the
    // next round has room for them.
    while (::getgrouplist(name, gid, groups.data(), &count) < 0)
        groups.resize(static_cast<std::size_t>(count));
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

// In the child: only calls that are safe after a fork of a process that may hold locks.
[[noreturn]] void checkAs(const TUserAccount& user, const char* path, int mode)
{
    // Groups and gid go before setuid, which gives up the root rights the other two calls need.
    if (::setgroups(user.groups.size(), user.groups.data()) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0)
        ::_exit(SemIdentidade);
    if (::access(path, mode) == 0)
        ::_exit(0);
    // An exit status keeps only eight bits and 255 is taken, so an errno outside 1..254 becomes
    // EACCES.
    const int error = errno;
    ::_exit(error > 0 && error < SemIdentidade ? error : EACCES);
}

} // namespace

std::optional<TUserAccount> TUserAccount::find(const std::string& name)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
        return std::nullopt;
    return TUserAccount{found->pw_name, found->pw_uid, found->pw_gid, groupsOf(found->pw_name, found->pw_gid)};
}

TUserAccount TUserAccount::current()
{
    TUserAccount account;
    account.uid = ::geteuid();
    account.gid = ::getegid();
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(account.uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        account.name = found->pw_name;
        account.groups = groupsOf(found->pw_name, found->pw_gid);
    } else {
        // A uid without a passwd entry still gives an account, with the number as its name.
        account.name = std::to_string(account.uid);
        account.groups = {account.gid};
    }
    return account;
}

std::optional<int> TUserAccess::check(const TUserAccount& user, const std::string& path, int mode)
{
    // access() goes by the real uid, so the effective one matching is not enough.
    if (user.uid == ::geteuid() && user.uid == ::getuid()) {
        if (::access(path.c_str(), mode) == 0)
            return 0;
        return errno;
    }
    if (::geteuid() != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0)
        return std::nullopt;
    if (child == 0)
        checkAs(user, path.c_str(), mode);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return std::nullopt;
    }
    // A child ended by a signal gave no answer either.
    if (!WIFEXITED(status) || WEXITSTATUS(status) == SemIdentidade)
        return std::nullopt;
    return WEXITSTATUS(status);
}

} // namespace kovra::platform
