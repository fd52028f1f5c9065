#pragma once

#include <string>

namespace kovra::platform {

class TService;

// Where INSTALL and UNINSTALL work.
struct TServiceInstallPaths {
    std::string Executable;        // absolute path of the program the unit starts
    std::string UnitFolder;        // /etc/systemd/system by default
    std::string CredentialFolder;  // /etc/<service name> by default

    // The defaults for this process: the real path of /proc/self/exe, and the folders above,
    // which KOVRA_SYSTEMD_UNIT_DIR and KOVRA_CREDENTIAL_DIR replace when set (tests install
    // into a temporary folder that way).
    static TServiceInstallPaths ForThisProcess(const TService& service);
};

// Registers a service with systemd as a unit file, or removes it.
//
// Install writes <UnitFolder>/<Name>.service (Type=notify, ExecStart the executable) and, for an
// automatic start, enables it the way `systemctl enable` does: a link in
// <UnitFolder>/multi-user.target.wants. It first copies each credential's source file (beside
// the executable) to <CredentialFolder>/<credential name>, mode 0600, unless that file exists,
// which is then kept as it is. systemd must be told to reload (systemctl daemon-reload).
//
// Uninstall removes the unit and its link; credentials stay.
//
// Both throw std::runtime_error carrying the system's error text; a failed Install leaves no
// unit behind. Main thread only.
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
