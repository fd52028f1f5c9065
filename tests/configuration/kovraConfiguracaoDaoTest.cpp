/*
 * Tests the store that loads and saves the XML configuration beside the executable. SetUp points
 * the store at a folder owned by the fixture; a test then puts something at file() and checks what
 * buscar returns or throws, or calls gravar and inspects the bytes, mode, owner and number of
 * directory entries left. The store's path is static state, so it has to be set again before each
 * test. Failures arrive as EConfiguracao, and a refused save must leave an earlier file's content
 * as it was.
 */
#include "RealisticBody.h"
#include "differences.h"
#include "support/TempFolder.h"
#include "support/errorOf.h"
#include "support/readFile.h"
#include "support/writeFile.h"
#include "useTestDefaultPassword.h"

#include "configuration/EConfiguracao.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>

namespace kovra {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so FFolder is a different object each time
// and already exists when SetUp runs.
class ConfigurationStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty password element reads as the default password, so the default has to be in
        // place before a test calls buscar.
        test::useTestDefaultPassword();
        // The path stands for the executable, which is never created here: the store uses just its
        // folder and puts its own file name there.
        TKovraConfiguracaoDao::initialize(FFolder.path() / "KovraLogTransferService");
    }

    fs::path file() const { return FFolder.path() / "KovraConfiguracao.xml"; }
    const fs::path& folder() const { return FFolder.path(); }

    // The smallest configuration gravar accepts: it refuses one in which no entry is marked as
    // padrao.
    static std::shared_ptr<IKovraConfiguracao> withDefault(const std::string& descricao)
    {
        auto configuracao = std::make_shared<TKovraConfiguracao>();
        auto banco = std::make_shared<TKovraBanco>();
        banco->setDescricao(descricao);
        banco->setPadrao(true);
        configuracao->getBancos().push_back(banco);
        return configuracao;
    }

    static std::string errorOfBuscar()
    {
        return test::errorOf<EConfiguracao>([] { TKovraConfiguracaoDao::buscar(); });
    }

    // Counts the direct entries of the folder, links included. Tests use it to detect leftovers of
    // a save: 1 for a plain file, 2 for a link and its target.
    std::size_t filesInFolder() const
    {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()));
    }

private:
    test::TempFolder FFolder;
};

TEST_F(ConfigurationStore, FileNameLiesInTheExecutablesFolder)
{
    EXPECT_EQ(TKovraConfiguracaoDao::getFileName(), file().string());
}

TEST_F(ConfigurationStore, BuscarGivesNullWhenThereIsNoFile)
{
    EXPECT_EQ(TKovraConfiguracaoDao::buscar(), nullptr);
    fs::create_directory(file());
    EXPECT_EQ(TKovraConfiguracaoDao::buscar(), nullptr) << "a directory of that name is no file";
    // The name must be free again, because create_symlink fails on an existing path; remove can
    // delete the directory since it is empty.
    fs::remove(file());
    fs::create_symlink(folder() / "nowhere.xml", file());
    EXPECT_EQ(TKovraConfiguracaoDao::buscar(), nullptr) << "nor is a dangling link";
}

TEST_F(ConfigurationStore, BuscarLoadsTheWindowsFileAndFollowsALink)
{
    test::writeFile(
        folder() / "real.xml",
        test::toCrLf(test::toLatin1("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + test::RealisticBody)));
    fs::create_symlink(folder() / "real.xml", file());
    auto loaded = TKovraConfiguracaoDao::buscar();
    ASSERT_NE(loaded, nullptr);
    ASSERT_EQ(loaded->getBancos().size(), 2u);
    // Loaded text is UTF-8 whatever the file's encoding: the single byte E3 in the file has become
    // C3 A3.
    EXPECT_EQ(loaded->getBancos()[0]->getDescricao(), "Estoque S\xC3\xA3o Paulo");
    // Compares pointers: the default database is the list's own entry, not an equal copy.
    EXPECT_EQ(loaded->getBancoPadrao(), loaded->getBancos()[0]);
    EXPECT_EQ(loaded->getKovraLogTransferConfig()->getCiclo(), 500);
}

// The example the package ships loads through the store as the service reads it: its comments are
// no obstacle, and every value it shows is taken, none replaced by a default.
TEST_F(ConfigurationStore, TheShippedExampleLoadsWithEveryValueItShows)
{
    fs::copy_file(KOVRA_EXAMPLE_CONFIGURATION, file());
    auto loaded = TKovraConfiguracaoDao::buscar();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getCaminhoLog(), "/var/log/kovra-log-transfer");
    EXPECT_EQ(loaded->getKovraLogTransferConfig()->getCiclo(), 1000);
    // 1000 is also what an unusable ciclo is replaced by, so the value alone proves little; an
    // empty optional shows that 1000 was really read.
    EXPECT_FALSE(loaded->getKovraLogTransferConfig()->getCicloInvalido());
    ASSERT_EQ(loaded->getBancos().size(), 1u);
    const auto& banco = loaded->getBancos()[0];
    EXPECT_EQ(loaded->getBancoPadrao(), banco);
    EXPECT_EQ(banco->getDescricao(), "Matriz");
    EXPECT_TRUE(banco->getUsaLog());
    EXPECT_EQ(banco->getHostName(), "localhost");
    EXPECT_EQ(banco->getPort(), 3050);
    EXPECT_EQ(banco->getDataBase(), "/var/lib/firebird/3.0/data/matriz.fdb");
    EXPECT_EQ(banco->getUserName(), "KOVRA_LOG");
    EXPECT_EQ(banco->getCharset(), "UTF8");
    // An empty password is the default one.
    EXPECT_EQ(banco->getPassword(), test::TestDefaultPassword);
    const auto destino = banco->getLog();
    EXPECT_EQ(destino->getDataBase(), "/var/lib/firebird/3.0/data/matriz-log.fdb");
    EXPECT_EQ(destino->getPort(), 3050);
    EXPECT_EQ(destino->getUserName(), "KOVRA_LOG");
    EXPECT_EQ(destino->getCharset(), "UTF8");
    EXPECT_NE(destino->getDataBase(), banco->getDataBase());
}

TEST_F(ConfigurationStore, ParseFailuresNameTheFileAndLine)
{
    test::writeFile(file(), "");
    EXPECT_EQ(errorOfBuscar(), file().string() + ":1: Document is empty");
    test::writeFile(file(), "<configuracao>\r\n  <bancos>\r\n  <banco>\r\n</configuracao>");
    EXPECT_EQ(errorOfBuscar(), file().string() + ":4: Opening and ending tag mismatch: banco line 3 and configuracao");
    test::writeFile(file(), "<configuracao><caminhoLog><a/></caminhoLog></configuracao>");
    // This failure comes from reading a value after the XML has parsed, so the message carries
    // neither file nor line.
    EXPECT_EQ(errorOfBuscar(), "Element \"caminhoLog\" does not contain a single text node");
}

TEST_F(ConfigurationStore, AnUnreadableFileFailsWithTheReason)
{
    // Root passes over the permission bits, so the open would succeed and there would be no error
    // to check.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    test::writeFile(file(), "<configuracao/>");
    fs::permissions(file(), fs::perms::none);
    EXPECT_EQ(errorOfBuscar(), file().string() + ": Permission denied");
}

TEST_F(ConfigurationStore, AnyDocumentElementLoads)
{
    test::writeFile(file(), "<config><cnpjEmpresa>1</cnpjEmpresa></config>");
    auto loaded = TKovraConfiguracaoDao::buscar();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->getCnpjEmpresa(), "1");
    // The document has no caminhoLog, so the default applies: the executable's folder followed by
    // /LOG/.
    EXPECT_EQ(loaded->getCaminhoLog(), folder().string() + "/LOG/");
}

TEST_F(ConfigurationStore, GravarWithoutADefaultDatabaseWritesNothing)
{
    auto configuracao = std::make_shared<TKovraConfiguracao>();
    const auto expectRefused = [&] {
        try {
            TKovraConfiguracaoDao::gravar(configuracao);
            // ADD_FAILURE records the failure without throwing, so the catch below does not see
            // it; an exception of another type leaves the lambda and fails the test.
            ADD_FAILURE() << "gravar did not fail";
        } catch (const EConfiguracao& error) {
            EXPECT_STREQ(error.what(), "Nenhum banco foi configurado como padrão");
        }
    };
    expectRefused();
    EXPECT_FALSE(fs::exists(file()));

    test::writeFile(file(), "<configuracao>old</configuracao>");
    // A list with an entry is still refused, since a new TKovraBanco is not marked as padrao.
    configuracao->getBancos().push_back(std::make_shared<TKovraBanco>());
    expectRefused();
    // The bytes are unchanged, so the refusal has to come before the file is opened for writing.
    EXPECT_EQ(test::readFile(file()), "<configuracao>old</configuracao>");
}

TEST_F(ConfigurationStore, GravarThenBuscarGivesTheSameConfiguration)
{
    auto saved = withDefault("Matriz \xC3\x81gil");
    saved->setCaminhoLog("/var/log/kovra/");
    saved->getBancos()[0]->setPassword("s\xC3\xAA"
                                       "nha");
    TKovraConfiguracaoDao::gravar(saved);
    // rfind with position 0 can match at the start alone, so this is a starts-with test: it gives
    // 0 or npos.
    EXPECT_EQ(test::readFile(file()).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n  <", 0), 0u);

    auto loaded = TKovraConfiguracaoDao::buscar();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(test::differences(*saved, *loaded), "");
    EXPECT_EQ(filesInFolder(), 1u) << "no temporary file is left behind";
    // Without a requested group and mode, a new file is readable and writable by its owner alone
    // (0600).
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A section of another tool sharing the file comes back; the mode, the link and a new file's
// group and mode are as asked.
TEST_F(ConfigurationStore, GravarKeepsForeignSectionsModeAndLink)
{
    test::writeFile(folder() / "real.xml", "<configuracao><exportTool><x>1</x></exportTool>"
                                           "<bancos><banco><padrao>1</padrao></banco></bancos></configuracao>");
    // 0640 differs from the 0600 a new file gets, so finding it after the save shows that the mode
    // was carried over.
    fs::permissions(folder() / "real.xml", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative target is resolved against the link's folder; the save has to write to real.xml
    // and leave the link a link.
    fs::create_symlink("real.xml", file());

    auto loaded = TKovraConfiguracaoDao::buscar();
    ASSERT_NE(loaded, nullptr);
    TKovraConfiguracaoDao::gravar(loaded);

    EXPECT_TRUE(fs::is_symlink(file()));
    const std::string written = test::readFile(folder() / "real.xml");
    // The section stood before bancos in the file and now comes last, indented afresh: the text
    // searched for ends with the closing root tag.
    EXPECT_NE(written.find("  <exportTool>\n    <x>1</x>\n  </exportTool>\n</configuracao>"), std::string::npos)
        << written;
    EXPECT_NE(written.find("<padrao>1</padrao>"), std::string::npos);
    EXPECT_EQ(fs::status(folder() / "real.xml").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(filesInFolder(), 2u);
}

// What an administrator's command asks of a save: a new file for the service's group, readable by
// that group; an existing one keeps its owner, group, mode and access ACL.
TEST_F(ConfigurationStore, GravarForACommandGivesANewFileItsGroupAndModeAndKeepsAnExistingOnesOwnership)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may give a file to another owner or group";
    const gid_t grupo = 65534;
    TKovraConfiguracaoDao::gravar(withDefault("a"), {grupo, 0640});
    struct stat st {};
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_gid, grupo);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Owner and group are now the reverse of what the next save asks for, so applying the request
    // to this existing file would show.
    ASSERT_EQ(::chown(file().c_str(), 65534, 0), 0);
    ASSERT_EQ(::chmod(file().c_str(), 0604), 0);
    // An ACL entry for a user (uid 1 here), as an administrator may add one.
    // The kernel's form: a version, then (tag, permissions, id) per entry, little-endian.
    const unsigned char acl[] = {2,  0, 0, 0,                          // version
                                 1,  0, 6, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // owner rw-
                                 2,  0, 4, 0, 1,    0,    0,    0,     // user 1 r--
                                 4,  0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // group ---
                                 16, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF,  // mask r--
                                 32, 0, 4, 0, 0xFF, 0xFF, 0xFF, 0xFF}; // other r--
    if (::setxattr(file().c_str(), "system.posix_acl_access", acl, sizeof acl, 0) != 0)
        GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    // The same request as before, but the file exists: group and mode must be ignored, while the
    // new description shows that the content was replaced.
    TKovraConfiguracaoDao::gravar(withDefault("b"), {grupo, 0640});
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 0u);
    // Owner rw-, mask r-- and other r-- give 0644, although the ACL's own group entry has no
    // permissions.
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "the group bits show the ACL's mask";
    unsigned char copied[sizeof acl] = {};
    EXPECT_EQ(::getxattr(file().c_str(), "system.posix_acl_access", copied, sizeof copied),
              static_cast<ssize_t>(sizeof acl));
    EXPECT_EQ(std::memcmp(copied, acl, sizeof acl), 0);
    EXPECT_NE(test::readFile(file()).find("<descricao>b</descricao>"), std::string::npos);
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(ConfigurationStore, GravarIntoAMissingFolderFailsWithTheReason)
{
    // Replaces the path set by SetUp; the next test's SetUp sets it anew. initialize accepts a
    // folder that does not exist, and the failure appears at the save.
    TKovraConfiguracaoDao::initialize(folder() / "missing" / "KovraLogTransferService");
    try {
        TKovraConfiguracaoDao::gravar(withDefault("a"));
        ADD_FAILURE() << "gravar did not fail";
    } catch (const EConfiguracao& error) {
        EXPECT_EQ(std::string(error.what()),
                  (folder() / "missing" / "KovraConfiguracao.xml").string() + ": No such file or directory");
    }
}

TEST_F(ConfigurationStore, AValueThatXmlCannotHoldLeavesTheOldFile)
{
    test::writeFile(file(), "<configuracao>old</configuracao>");
    // U+0007 has no form in XML 1.0, not even as a character reference. The entry is marked as
    // default, so the save gets past that check and fails on the value.
    auto configuracao = withDefault("bell \x07");
    EXPECT_THROW(TKovraConfiguracaoDao::gravar(configuracao), EConfiguracao);
    EXPECT_EQ(test::readFile(file()), "<configuracao>old</configuracao>");
    EXPECT_EQ(filesInFolder(), 1u);
}

} // namespace
} // namespace kovra
