#include "configuration/kovraConfiguracaoDao.h"

#include "configuration/EConfiguracao.h"
#include "configuration/TExecutableFolder.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"
#include "platform/file/TFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace kovra {

namespace {

std::once_flag gInitialized;
std::string gFileName;

void computeFileName()
{
    gFileName = TExecutableFolder::get() + TKovraConfiguracaoDao::FileName;
}

[[noreturn]] void fail(const std::string& fileName, int error)
{
    throw EConfiguracao(fileName + ": " + std::strerror(error));
}

constexpr const char* AclDeAcesso = "system.posix_acl_access";

// The existing file's access ACL goes to the new one, so that a user given access by an ACL entry
// keeps it. A file system without ACLs has none to keep.
void copiarAcl(const std::string& origem, int destino, const std::string& target)
{
    const ssize_t tamanho = ::getxattr(origem.c_str(), AclDeAcesso, nullptr, 0);
    if (tamanho <= 0)
        return;
    std::string acl(static_cast<std::size_t>(tamanho), '\0');
    const ssize_t lido = ::getxattr(origem.c_str(), AclDeAcesso, acl.data(), acl.size());
    if (lido <= 0)
        return;
    if (::fsetxattr(destino, AclDeAcesso, acl.data(), static_cast<std::size_t>(lido), 0) != 0)
        fail(target, errno);
}

// Owner and group: kept for an existing file, the asked group for a new one. strict: a file that
// would change hands is not written.
void darDono(int fd, const std::optional<struct stat>& existente,
             const std::optional<TKovraConfiguracaoDao::TArquivoNovo>& novo, const std::string& target)
{
    if (existente) {
        // Keeping the owner works only for root; anyone else gets the file as their own, which
        // only a plain save allows.
        if (::fchown(fd, existente->st_uid, existente->st_gid) == 0 || !novo)
            return;
        const int erro = errno;
        throw EConfiguracao(target + ": the file's owner and group (" + std::to_string(existente->st_uid) + ":" +
                            std::to_string(existente->st_gid) + ") cannot be kept: " + std::strerror(erro));
    }
    if (novo && novo->grupo && ::fchown(fd, static_cast<uid_t>(-1), *novo->grupo) != 0) {
        const int erro = errno;
        throw EConfiguracao(target + ": the new file cannot be given the group " + std::to_string(*novo->grupo) + ": " +
                            std::strerror(erro));
    }
}

void sincronizarPasta(const std::filesystem::path& arquivo, const std::string& target)
{
    const std::string pasta = arquivo.parent_path().empty() ? "." : arquivo.parent_path().string();
    platform::TFileHandle fd(::open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || ::fsync(fd.get()) != 0)
        fail(target, errno);
}

// Writes content to target through a temporary file in the same folder and a rename.
void replaceFile(const std::string& target, const std::string& content,
                 const std::optional<TKovraConfiguracaoDao::TArquivoNovo>& novo)
{
    // Through a symbolic link the file it points to is replaced, not the link.
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(target, error);
    if (error)
        path = target;

    std::optional<struct stat> existente;
    if (struct stat st{}; ::stat(path.c_str(), &st) == 0)
        existente = st;

    std::string temporary = path.string() + ".XXXXXX";
    platform::TFileHandle fd(::mkstemp(temporary.data()));
    if (!fd.valid())
        fail(target, errno);
    try {
        const mode_t mode = existente ? (existente->st_mode & 07777) : novo ? novo->modo : (S_IRUSR | S_IWUSR);
        darDono(fd.get(), existente, novo, target);
        if (::fchmod(fd.get(), mode) != 0)
            fail(target, errno);
        if (existente)
            copiarAcl(path.string(), fd.get(), target);
        if (!fd.writeAll(content))
            fail(target, errno);
        if (::fsync(fd.get()) != 0)
            fail(target, errno);
        if (::close(fd.release()) != 0)
            fail(target, errno);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            fail(target, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    sincronizarPasta(path, target);
}

void gravarComo(const std::shared_ptr<IKovraConfiguracao>& kovraConfiguracao,
                const std::optional<TKovraConfiguracaoDao::TArquivoNovo>& novo)
{
    if (!kovraConfiguracao || kovraConfiguracao->getBancoPadrao() == nullptr) {
        throw EConfiguracao("Nenhum banco foi configurado como padrão");
    }
    TXmlDocument document = TXmlDocument::create("configuracao");
    TKovraConfiguracaoXML::objectToXml(*kovraConfiguracao, document.root());
    replaceFile(TKovraConfiguracaoDao::getFileName(), document.toText(), novo);
}

} // namespace

void TKovraConfiguracaoDao::initialize()
{
    std::call_once(gInitialized, [] {
        TExecutableFolder::initialize();
        TXmlDocument::initializeLibrary();
        computeFileName();
    });
}

void TKovraConfiguracaoDao::initialize(const std::filesystem::path& executable)
{
    std::call_once(gInitialized, [] {});
    TExecutableFolder::initialize(executable);
    TXmlDocument::initializeLibrary();
    computeFileName();
}

std::string TKovraConfiguracaoDao::getFileName()
{
    initialize();
    return gFileName;
}

std::shared_ptr<IKovraConfiguracao> TKovraConfiguracaoDao::buscar()
{
    const std::string fileName = getFileName();
    std::error_code error;
    const auto status = std::filesystem::status(fileName, error);
    if (!std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return nullptr;

    std::optional<TXmlDocument> document;
    try {
        document.emplace(TXmlDocument::parseFile(fileName));
    } catch (const EConfiguracao&) {
        // Removed between the check and the open: as if it had never been there.
        if (!std::filesystem::exists(fileName, error))
            return nullptr;
        throw;
    }

    auto result = std::make_shared<TKovraConfiguracao>();
    TKovraConfiguracaoXML::xmlToObject(document->root(), *result);
    return result;
}

void TKovraConfiguracaoDao::gravar(const std::shared_ptr<IKovraConfiguracao>& kovraConfiguracao)
{
    gravarComo(kovraConfiguracao, std::nullopt);
}

void TKovraConfiguracaoDao::gravar(const std::shared_ptr<IKovraConfiguracao>& kovraConfiguracao,
                                   const TArquivoNovo& novo)
{
    gravarComo(kovraConfiguracao, novo);
}

} // namespace kovra
