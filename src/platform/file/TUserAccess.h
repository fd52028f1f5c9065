#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kovra::platform {

// A user of the system as the kernel checks its access: its ids and every group it is in.
struct TUserAccount {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;

    // The user of that name, or nothing when there is none.
    static std::optional<TUserAccount> find(const std::string& name);
    // The user this process runs as.
    static TUserAccount current();
};

// Whether a user may read, write or search a path, as the kernel would decide for a process of
// that user (mode bits, ACLs, a read-only mount), asked without creating or changing anything.
// For the process's own user the kernel is asked directly; for another user, only root can ask:
// a short-lived child takes that user's identity and asks. Main thread, before other threads
// start (it forks).
class TUserAccess {
public:
    TUserAccess() = delete;

    // 0 when the user may access path with mode (R_OK, W_OK, X_OK, or'ed), otherwise the errno
    // the kernel gives (EACCES, EROFS, ENOENT, ...). Nothing when it cannot be told: another
    // user while not root, or the child could not take its identity.
    static std::optional<int> check(const TUserAccount& user, const std::string& path, int mode);
};

} // namespace kovra::platform
