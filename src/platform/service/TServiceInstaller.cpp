#include "TServiceInstaller.h"

#include "platform/file/TFileHandle.h"

#include "TService.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

const char* const kWantedBy = "multi-user.target";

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
    return paths.UnitFolder + "/" + kWantedBy + ".wants/" + service.Name() + ".service";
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

void enable(const TService& service, const TServiceInstallPaths& paths)
{
    makeFolder(paths.UnitFolder + "/" + kWantedBy + ".wants", 0755);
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
    text += "\n[Service]\n";
    text += "Type=notify\n";
    text += "ExecStart=" + EscapeCommand(paths.Executable) + "\n";
    for (const auto& credential : service.Credentials())
        text += "LoadCredential=" + credential.Name + ":" + EscapeValue(credentialFile(paths, credential)) + "\n";
    text += "\n[Install]\n";
    text += std::string("WantedBy=") + kWantedBy + "\n";
    return text;
}

void TServiceInstaller::Install(const TService& service, const TServiceInstallPaths& paths)
{
    requireFolder(paths.UnitFolder);
    const std::string unit = unitFile(service, paths);
    if (exists(unit))
        throw std::runtime_error("The specified service already exists.");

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
