/*
 * Picks the service's runtime folder from the environment and the effective user, creates it if
 * needed and refuses it when others could interfere. ForService takes the first source that gives
 * a path, checks the parent, makes the folder, then checks owner, type and mode, in that order.
 * ForQuery only lists candidate paths, leaving checks to its caller, who can use TrustedOwners and
 * RequireTrusted. Failures are reported as runtime_error with a text meant for the person starting
 * the service.
 */
#include "TRuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

// An unset variable and an empty one look the same to callers, so both fall through to the next
// source.
std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The mask drops the file type bits: 0100644 becomes "0644", and a sticky folder's 041777 becomes
// "1777".
std::string mode(mode_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(value & 07777));
    return text;
}

// Looks at a link itself, not its target, so RequireTrusted can recognise one.
struct stat lstatOrThrow(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    return st;
}

// False for an empty name, an unknown user or a failed lookup, with uid left unchanged. getpwnam_r
// returns 0 for an unknown user too, hence the test of found.
bool uidOf(const std::string& user, uid_t& uid)
{
    if (user.empty())
        return false;
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwnam_r(user.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    return true;
}

// Joins the owners for an error text: {0, 990} might read "root or kovra (uid 990)".
std::string names(const std::vector<uid_t>& owners)
{
    std::string text;
    for (uid_t uid : owners)
        text += (text.empty() ? "" : " or ") + (uid == 0 ? std::string("root") : TRuntimeFolder::UserName(uid));
    return text;
}

// Whoever may change the parent may move our folder away and put another in its place: only
// root, this user or a sticky folder (where nobody removes another's entry) will do.
void requireSafeParent(const std::string& folder)
{
    const auto slash = folder.find_last_of('/');
    // "/run/kovra" gives "/run", "/run" gives "/", and a bare name gives the current folder.
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct stat st {};
    // Follows links, unlike the check of the folder itself, so a linked parent is judged by its
    // target.
    if (::stat(parent.c_str(), &st) != 0)
        throw std::runtime_error(parent + ": " + std::strerror(errno));
    const bool ownerOk = st.st_uid == 0 || st.st_uid == ::geteuid();
    // 0022 is write permission for group or others: mode 0775 is refused, 0755 passes, and 1777
    // passes through its sticky bit.
    const bool othersWrite = (st.st_mode & 0022) != 0 && (st.st_mode & S_ISVTX) == 0;
    if (!ownerOk || othersWrite)
        throw std::runtime_error(parent + " (owner " + TRuntimeFolder::UserName(st.st_uid) + ", mode " +
                                 mode(st.st_mode) +
                                 ") may be changed by other users, so it cannot hold the service's lock and status "
                                 "socket: choose a folder of this user's own");
}

} // namespace

std::string TRuntimeFolder::UserName(uid_t uid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found)
        return std::string(found->pw_name) + " (uid " + std::to_string(uid) + ")";
    return "uid " + std::to_string(uid);
}

std::vector<uid_t> TRuntimeFolder::TrustedOwners(const std::string& serviceUser)
{
    std::vector<uid_t> owners = {0};
    // Root is already in the list, so each uid appears once. User 1000 with a service user of uid
    // 990 gives {0, 1000, 990}; root gives {0, 990}.
    if (::geteuid() != 0)
        owners.push_back(::geteuid());
    if (uid_t uid = 0; uidOf(serviceUser, uid) && std::find(owners.begin(), owners.end(), uid) == owners.end())
        owners.push_back(uid);
    return owners;
}

void TRuntimeFolder::RequireTrusted(const std::string& path, const std::vector<uid_t>& owners, bool folder,
                                    const std::string& whatThen)
{
    const struct stat st = lstatOrThrow(path);
    // Tested before the owner, so a link in place of a folder is refused whoever made it. With
    // folder false, only the owner of path is checked.
    if (folder && S_ISLNK(st.st_mode))
        throw std::runtime_error(path + " is a symbolic link, not a folder: " + whatThen);
    if (std::find(owners.begin(), owners.end(), st.st_uid) == owners.end())
        throw std::runtime_error(path + " belongs to " + UserName(st.st_uid) + ", not to " + names(owners) + ": " +
                                 whatThen);
    if (folder && (st.st_mode & 0022) != 0)
        throw std::runtime_error(path + " may be written by other users (mode " + mode(st.st_mode) + "): " + whatThen);
}

std::string TRuntimeFolder::ForService(const std::string& serviceName, const std::string& serviceUser)
{
    std::string folder = env("KOVRA_RUNTIME_DIR");
    // "/run/a:/run/b" gives "/run/a"; without a colon find returns npos and substr keeps the whole
    // text.
    if (folder.empty())
        folder = env("RUNTIME_DIRECTORY").substr(0, env("RUNTIME_DIRECTORY").find(':'));
    if (folder.empty() && ::geteuid() == 0)
        folder = "/run/" + serviceName;
    if (folder.empty()) {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            throw std::runtime_error(
                "XDG_RUNTIME_DIR is not set: a user other than root keeps the service's lock and status socket in "
                "a folder of its own. Set XDG_RUNTIME_DIR to a folder only this user may write (a login session "
                "gets /run/user/" +
                std::to_string(::geteuid()) + "), or run the program as root or through its systemd unit");
        folder = runtime + "/" + serviceName;
    }
    // With a trailing slash, requireSafeParent would take "/run/kovra/" apart into "/run/kovra"
    // and check the folder instead of its parent. A lone "/" is kept.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    requireSafeParent(folder);
    // An existing entry is accepted here, whatever it is, and judged by the checks below. Missing
    // parents are not created.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw std::runtime_error(folder + ": " + std::strerror(errno));

    // Root shares the unit's folder, which systemd gives to the service's user.
    std::vector<uid_t> owners = {::geteuid()};
    if (::geteuid() == 0)
        owners = TrustedOwners(serviceUser);
    const std::string whatThen = "another user may have made it to take the service's place. Remove it (as root) "
                                 "and start again; the service makes it anew";
    RequireTrusted(folder, owners, true, whatThen);
    // RequireTrusted does not test the type, so a plain file with the right owner gets this far.
    const struct stat st = lstatOrThrow(folder);
    if (!S_ISDIR(st.st_mode))
        throw std::runtime_error(folder + " is not a folder: " + whatThen);
    // Stricter than the write test in RequireTrusted: mode 0750 passes 0022 but fails 0077, since
    // the group could still enter and read.
    if ((st.st_mode & 0077) != 0)
        throw std::runtime_error(folder + " is open to other users (mode " + mode(st.st_mode) +
                                 "): only its owner may enter it. Run chmod 0700 " + folder);
    return folder;
}

// A missing XDG_RUNTIME_DIR only shortens the list here, where ForService may throw for it.
std::vector<std::string> TRuntimeFolder::ForQuery(const std::string& serviceName)
{
    // The override replaces the whole list, so a query does not fall back to a service in the
    // usual folders.
    if (std::string folder = env("KOVRA_RUNTIME_DIR"); !folder.empty())
        return {folder};
    std::vector<std::string> folders = {"/run/" + serviceName};
    if (::geteuid() != 0)
        if (std::string runtime = env("XDG_RUNTIME_DIR"); !runtime.empty())
            folders.push_back(runtime + "/" + serviceName);
    return folders;
}

} // namespace kovra::platform
