#include "TServiceInstaller.h"

#include "platform/file/TFileHandle.h"

#include "TService.h"
#include "TServiceApplication.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kovra::platform {

namespace {

const char* const WantedBy = "multi-user.target";

// The sandbox of every unit we write: what systemd offers and a service that only reads its
// configuration, writes its log folder and talks to database servers over the network still
// tolerates. User= takes the rest (no capabilities, no access to other users' files).
const char* const Sandbox = "UMask=0077\n"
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
                            "CapabilityBoundingSet=\n";

[[noreturn]] void throwSystemError(int code)
{
    throw std::runtime_error(std::strerror(code));
}

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string folderOf(const std::string& file)
{
    auto slash = file.rfind('/');
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

std::string unitFile(const TService& service, const TServiceInstallPaths& paths)
{
    return paths.UnitFolder + "/" + service.Name() + ".service";
}

std::string wantsLink(const TService& service, const TServiceInstallPaths& paths)
{
    return paths.UnitFolder + "/" + WantedBy + ".wants/" + service.Name() + ".service";
}

std::string credentialFile(const TServiceInstallPaths& paths, const TServiceCredential& credential)
{
    return paths.CredentialFolder + "/" + credential.Name;
}

// Creates file with content; fails when it exists. Nothing is left behind on failure.
void createFile(const std::string& file, const std::string& content, mode_t mode)
{
    TFileHandle fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd.get() < 0)
        throwSystemError(errno);
    try {
        // The mode asked for, whatever the umask says.
        if (::fchmod(fd.get(), mode) != 0)
            throwSystemError(errno);
        if (!fd.writeAll(content))
            throwSystemError(errno);
        if (::fsync(fd.get()) != 0)
            throwSystemError(errno);
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
}

bool exists(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

void requireFolder(const std::string& folder)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        throwSystemError(errno);
    if (!S_ISDIR(st.st_mode))
        throwSystemError(ENOTDIR);
}

void makeFolder(const std::string& folder, mode_t mode)
{
    if (::mkdir(folder.c_str(), mode) == 0)
        return;
    if (errno != EEXIST)
        throwSystemError(errno);
    requireFolder(folder);
}

std::string readSource(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("Cannot open file \"" + file + "\". " + std::strerror(errno));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Secrets are copied once; an administrator's own value is never overwritten.
void installCredentials(const TService& service, const TServiceInstallPaths& paths)
{
    if (service.Credentials().empty())
        return;
    std::error_code error;
    std::filesystem::create_directories(folderOf(paths.CredentialFolder), error);
    makeFolder(paths.CredentialFolder, 0700);
    for (const auto& credential : service.Credentials()) {
        std::string target = credentialFile(paths, credential);
        if (exists(target))
            continue;
        std::string content = readSource(folderOf(paths.Executable) + "/" + credential.SourceFile);
        createFile(target, content, 0600);
    }
}

// The user's ids, or nothing when there is no such user.
bool lookUpUser(const std::string& name, uid_t& uid, gid_t& gid)
{
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

void createUser(const TServiceInstallPaths& paths)
{
    const std::string comment = "Kovra Log Transfer";
    std::vector<std::string> args = {paths.UserAdd, "--system",     "--user-group", "--no-create-home",
                                     "--home-dir",  "/nonexistent", "--shell",      "/usr/sbin/nologin",
                                     "--comment",   comment,        paths.UserName};
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = ::posix_spawn(&pid, paths.UserAdd.c_str(), nullptr, nullptr, argv.data(), environ);
    if (error != 0)
        throw std::runtime_error("Cannot run \"" + paths.UserAdd + "\". " + std::strerror(error));
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throwSystemError(errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(
            "Cannot create the user \"" + paths.UserName + "\" (" + paths.UserAdd + " ended with status " +
            std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ").");
}

struct TUser {
    uid_t uid;
    gid_t gid;
};

TUser ensureUser(const TServiceInstallPaths& paths)
{
    TUser user{};
    if (lookUpUser(paths.UserName, user.uid, user.gid))
        return user;
    createUser(paths);
    if (!lookUpUser(paths.UserName, user.uid, user.gid))
        throw std::runtime_error("The user \"" + paths.UserName + "\" was not created.");
    return user;
}

// Owns an ACL; the calls that may move it take the address of the one pointer.
struct TAcl {
    acl_t acl;
    ~TAcl() { ::acl_free(acl); }
};

[[noreturn]] void throwPathError(const std::string& path)
{
    throw std::runtime_error(path + ": " + std::strerror(errno));
}

// Adds (or widens) the user's entry in the file's access ACL; the owner, group and others
// entries stay as they are, and the mask is widened to let the entry take effect.
void grantByAcl(const std::string& path, uid_t uid, bool folder)
{
    TAcl owner{::acl_get_file(path.c_str(), ACL_TYPE_ACCESS)};
    if (!owner.acl)
        throwPathError(path);

    acl_entry_t entry = nullptr;
    bool found = false;
    for (int which = ACL_FIRST_ENTRY; !found && ::acl_get_entry(owner.acl, which, &entry) == 1;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (::acl_get_tag_type(entry, &tag) != 0 || tag != ACL_USER)
            continue;
        void* qualifier = ::acl_get_qualifier(entry);
        found = qualifier && *static_cast<uid_t*>(qualifier) == uid;
        ::acl_free(qualifier);
    }
    if (!found && (::acl_create_entry(&owner.acl, &entry) != 0 || ::acl_set_tag_type(entry, ACL_USER) != 0 ||
                   ::acl_set_qualifier(entry, &uid) != 0))
        throwPathError(path);

    acl_permset_t permset = nullptr;
    if (::acl_get_permset(entry, &permset) != 0 || ::acl_add_perm(permset, ACL_READ) != 0 ||
        ::acl_add_perm(permset, ACL_WRITE) != 0 || (folder && ::acl_add_perm(permset, ACL_EXECUTE) != 0) ||
        ::acl_set_permset(entry, permset) != 0 || ::acl_calc_mask(&owner.acl) != 0 ||
        ::acl_set_file(path.c_str(), ACL_TYPE_ACCESS, owner.acl) != 0)
        throwPathError(path);
}

// The configuration holds passwords: the user's group may read it, nobody else.
void grantRead(const std::string& file, gid_t gid)
{
    TFileHandle fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return; // written later; the README says how to give it to the user then
        throwPathError(file);
    }
    if (::fchown(fd.get(), static_cast<uid_t>(-1), gid) != 0 || ::fchmod(fd.get(), 0640) != 0)
        throwPathError(file);
}

// A missing folder is made the user's; an existing one (perhaps shared, like /var/log) keeps its
// owner and mode and gets an ACL entry for the user instead.
void grantWriteFolder(const std::string& folder, const TUser& user)
{
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode))
            throw std::runtime_error(folder + ": " + std::strerror(ENOTDIR)); // a file in the way
        if (st.st_uid != user.uid)
            grantByAcl(folder, user.uid, true);
        return;
    }
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::path(folder).parent_path(), error);
    if (::mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST)
        throwPathError(folder);
    if (::chown(folder.c_str(), user.uid, user.gid) != 0 || ::chmod(folder.c_str(), 0750) != 0)
        throwPathError(folder);
}

void grantAccess(const TService& service, const TUser& user)
{
    const TServiceAccess access = service.InstallAccess();
    for (const auto& file : access.ReadFiles)
        grantRead(file, user.gid);
    for (const auto& folder : access.WriteFolders)
        grantWriteFolder(folder, user);
    for (const auto& file : access.WriteFiles) {
        struct stat st {};
        if (::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid != user.uid)
            grantByAcl(file, user.uid, false);
    }
}

void enable(const TService& service, const TServiceInstallPaths& paths)
{
    makeFolder(paths.UnitFolder + "/" + WantedBy + ".wants", 0755);
    std::string link = wantsLink(service, paths);
    if (::unlink(link.c_str()) != 0 && errno != ENOENT)
        throwSystemError(errno);
    if (::symlink(unitFile(service, paths).c_str(), link.c_str()) != 0)
        throwSystemError(errno);
}

} // namespace

TServiceInstallPaths TServiceInstallPaths::ForThisProcess(const TService& service)
{
    TServiceInstallPaths paths;
    std::error_code error;
    paths.Executable = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error)
        throw std::runtime_error(error.message());
    paths.UnitFolder = envOr("KOVRA_SYSTEMD_UNIT_DIR", "/etc/systemd/system");
    paths.CredentialFolder = envOr("KOVRA_CREDENTIAL_DIR", "/etc/" + service.Name());
    paths.UserName = envOr("KOVRA_SERVICE_USER", service.ServiceStartName());
    return paths;
}

std::string TServiceInstaller::EscapeValue(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c == '%')
            out += '%';
        out += c;
    }
    return out;
}

std::string TServiceInstaller::EscapeCommand(const std::string& path)
{
    bool quote = path.find_first_of(" \t\"'\\") != std::string::npos;
    std::string out;
    if (quote)
        out += '"';
    for (char c : path) {
        if (c == '%' || c == '$')
            out += c;
        else if (quote && (c == '"' || c == '\\'))
            out += '\\';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

std::string TServiceInstaller::UnitText(const TService& service, const TServiceInstallPaths& paths)
{
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + EscapeValue(service.DisplayName()) + "\n";
    // Ordering only: a database server on this machine comes up first when there is one, and a
    // missing unit of that name is no error. A server that is not there yet is retried anyway.
    text += "After=network-online.target firebird3.0.service\n";
    text += "Wants=network-online.target\n";
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + EscapeCommand(paths.Executable) + "\n";
    // The service reloads its settings on SIGHUP and tells systemd when the reload has ended.
    if (service.AllowParamChange())
        text += "ExecReload=/bin/kill -HUP $MAINPID\n";
    // A crash or a kill restarts it; a run that fails on its own (no configuration) does not loop.
    // A start refused while another instance of the program runs is tried again, so the service
    // comes up once that one has ended.
    text += "Restart=on-abnormal\n";
    text += "RestartForceExitStatus=" + std::to_string(ExitAlreadyRunning) + "\n";
    text += "RestartSec=5s\n";
    // The user's own group comes with it.
    if (!paths.UserName.empty())
        text += "User=" + EscapeValue(paths.UserName) + "\n";
    for (const auto& credential : service.Credentials())
        text += "LoadCredential=" + credential.Name + ":" + EscapeValue(credentialFile(paths, credential)) + "\n";
    // The folder of the single-instance lock and the status channel: made by systemd for the user.
    // It stays when the service stops: an instance that root started from a shell may hold its
    // lock there meanwhile.
    text += "RuntimeDirectory=" + EscapeValue(service.Name()) + "\n";
    text += "RuntimeDirectoryMode=0700\n";
    text += "RuntimeDirectoryPreserve=yes\n";
    text += Sandbox;
    text += "\n[Install]\n";
    text += std::string("WantedBy=") + WantedBy + "\n";
    return text;
}

void TServiceInstaller::Install(const TService& service, const TServiceInstallPaths& paths)
{
    requireFolder(paths.UnitFolder);
    const std::string unit = unitFile(service, paths);
    if (exists(unit))
        throw std::runtime_error("The specified service already exists.");

    if (!paths.UserName.empty())
        grantAccess(service, ensureUser(paths));
    installCredentials(service, paths);
    createFile(unit, UnitText(service, paths), 0644);
    try {
        if (service.StartType() == TStartType::stAuto)
            enable(service, paths);
    } catch (...) {
        ::unlink(unit.c_str());
        throw;
    }
}

void TServiceInstaller::Uninstall(const TService& service, const TServiceInstallPaths& paths)
{
    const std::string unit = unitFile(service, paths);
    if (!exists(unit)) {
        if (errno == ENOENT)
            throw std::runtime_error("The specified service does not exist as an installed service.");
        throwSystemError(errno);
    }
    if (::unlink(wantsLink(service, paths).c_str()) != 0 && errno != ENOENT)
        throwSystemError(errno);
    if (::unlink(unit.c_str()) != 0)
        throwSystemError(errno);
}

} // namespace kovra::platform
