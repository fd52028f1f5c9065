#include "configuration/kovraConfiguracaoDao.h"

#include "configuration/EConfiguracao.h"
#include "configuration/TExecutableFolder.h"
#include "configuration/TXmlDocument.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraConfiguracaoXML.h"
#include "platform/file/TFileHandle.h"

#include <fcntl.h>
#include <sys/stat.h>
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

// Writes content to target through a temporary file in the same folder and a rename.
void replaceFile(const std::string& target, const std::string& content)
{
    // Through a symbolic link the file it points to is replaced, not the link.
    std::error_code error;
    std::filesystem::path path = std::filesystem::canonical(target, error);
    if (error)
        path = target;

    struct stat existing {};
    const bool exists = ::stat(path.c_str(), &existing) == 0;

    std::string temporary = path.string() + ".XXXXXX";
    platform::TFileHandle fd(::mkstemp(temporary.data()));
    if (!fd.valid())
        fail(target, errno);
    try {
        const mode_t mode = exists ? (existing.st_mode & 07777) : (S_IRUSR | S_IWUSR);
        if (::fchmod(fd.get(), mode) != 0)
            fail(target, errno);
        // Keeping the owner works only for root; anyone else gets the file as their own.
        if (exists)
            (void)::fchown(fd.get(), existing.st_uid, existing.st_gid);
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
    if (!kovraConfiguracao || kovraConfiguracao->getBancoPadrao() == nullptr) {
        throw EConfiguracao("Nenhum banco foi configurado como padrão");
    }
    TXmlDocument document = TXmlDocument::create("configuracao");
    TKovraConfiguracaoXML::objectToXml(*kovraConfiguracao, document.root());
    replaceFile(getFileName(), document.toText());
}

} // namespace kovra
