#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace kovra::platform {

// Where a service keeps what no other local user may plant or take first: its single-instance
// lock and the socket through which its status is asked. Only root and the service's own user can
// create files there; never a folder every user writes, such as /tmp or /run/lock.
//
// The folder, in this order:
//   - KOVRA_RUNTIME_DIR when set (tests), checked like any other;
//   - RUNTIME_DIRECTORY (the unit's RuntimeDirectory=; its first folder);
//   - for root, /run/<service name>, the unit's own folder too, so an instance run by root from a
//     shell and the unit's share one lock;
//   - for another user, $XDG_RUNTIME_DIR/<service name>; without XDG_RUNTIME_DIR there is none.
//
// Stateless; any thread (it reads the environment).
class TRuntimeFolder {
public:
    TRuntimeFolder() = delete;

    // The folder this process serves from, made (mode 0700) when missing and then checked: a real
    // folder (not a link), owned by this user, or, for root, by root or serviceUser; closed to
    // group and others; in a parent that nobody else may change. Throws std::runtime_error saying
    // what is wrong and what to do.
    static std::string ForService(const std::string& serviceName, const std::string& serviceUser);

    // The folders a status query looks in, in order: the same folder for root; for another user
    // /run/<service name>, then $XDG_RUNTIME_DIR/<service name> when set. Nothing is made or checked.
    static std::vector<std::string> ForQuery(const std::string& serviceName);

    // Whose files a query believes: root, this user, and serviceUser when that user exists.
    static std::vector<uid_t> TrustedOwners(const std::string& serviceUser);

    // Throws std::runtime_error "<path> belongs to <user>, not to root or <the trusted users>:
    // <whatThen>" when path (not followed when a link) is owned by none of owners, or, for a folder, when
    // other users may write in it.
    static void RequireTrusted(const std::string& path, const std::vector<uid_t>& owners, bool folder,
                               const std::string& whatThen);

    // "nobody (uid 65534)", or "uid 4242" for a number without a user.
    static std::string UserName(uid_t uid);
};

} // namespace kovra::platform
