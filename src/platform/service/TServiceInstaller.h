#pragma once

#include <string>

namespace kovra::platform {

class TService;

// Where INSTALL and UNINSTALL work.
struct TServiceInstallPaths {
    std::string Executable;                    // absolute path of the program the unit starts
    std::string UnitFolder;                    // /etc/systemd/system by default
    std::string CredentialFolder;              // /etc/<service name> by default
    std::string UserName;                      // the service's ServiceStartName by default; empty: root
    std::string UserAdd = "/usr/sbin/useradd"; // creates UserName when it is missing

    // The defaults for this process: the real path of /proc/self/exe, and the folders and user
    // above, which KOVRA_SYSTEMD_UNIT_DIR, KOVRA_CREDENTIAL_DIR and KOVRA_SERVICE_USER replace
    // when set (tests install into a temporary folder, for an existing user, that way).
    static TServiceInstallPaths ForThisProcess(const TService& service);
};

// Registers a service with systemd as a unit file, or removes it.
//
// Install, in this order:
//   - creates the service's user when it is missing: a system user with a group of its own, no
//     home and no login shell;
//   - gives that user what the service's InstallAccess names: its read files to the user's
//     group with mode 0640 (never readable by others), its write folders created for the user
//     (0750) or, when they exist, opened to it by an ACL entry, its write files likewise;
//   - copies each credential's source file (beside the executable) to
//     <CredentialFolder>/<credential name>, root's, mode 0600, unless that file exists, which is
//     then kept as it is; systemd reads it as root and hands it to the service;
//   - writes <UnitFolder>/<Name>.service (Type=notify, the user, the sandbox) and, for an
//     automatic start, enables it the way `systemctl enable` does: a link in
//     <UnitFolder>/multi-user.target.wants. systemd must be told to reload (daemon-reload).
//
// Uninstall removes the unit and its link; credentials, the user and its rights stay.
//
// Both throw std::runtime_error carrying the system's error text; a failed Install leaves no
// unit behind (a user it created stays). Main thread only.
class TServiceInstaller {
public:
    TServiceInstaller() = delete;

    static void Install(const TService& service, const TServiceInstallPaths& paths);
    static void Uninstall(const TService& service, const TServiceInstallPaths& paths);

    static std::string UnitText(const TService& service, const TServiceInstallPaths& paths);
    // A value for a unit file: "%" doubled; for a command line also "$" doubled, and quoted with
    // C escapes when it holds blanks, quotes or backslashes.
    static std::string EscapeValue(const std::string& value);
    static std::string EscapeCommand(const std::string& path);
};

} // namespace kovra::platform
