#include "FirebirdTestServer.h"

#include <firebird/Interface.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovra::test {

namespace {

using namespace Firebird;

IMaster* master() { return fb_get_master_interface(); }

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

std::string debianSysdbaPassword()
{
    std::ifstream in("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    std::regex entry(R"re(^ISC_PASSWORD="?([^"]*)"?\s*$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry))
            return m[1];
    return "masterkey";
}

// Turns a failed client call into std::runtime_error carrying the server's text.
template <typename F>
auto checked(F&& call)
{
    try {
        return call();
    } catch (const FbException& e) {
        std::array<char, 1024> text{};
        master()->getUtilInterface()->formatStatus(text.data(), text.size(), e.getStatus());
        throw std::runtime_error(text.data());
    }
}

// One attachment with one transaction, released on every way out.
class Session {
public:
    explicit Session(const std::string& url, bool create = false, const std::string& charset = "UTF8")
        : FStatus(master()->getStatus()), FWrapper(FStatus)
    {
        checked([&] {
            auto* util = master()->getUtilInterface();
            IXpbBuilder* dpb = util->getXpbBuilder(&FWrapper, IXpbBuilder::DPB, nullptr, 0);
            const auto& server = FirebirdTestServer::get();
            dpb->insertString(&FWrapper, isc_dpb_user_name, server.user.c_str());
            dpb->insertString(&FWrapper, isc_dpb_password, server.password.c_str());
            dpb->insertString(&FWrapper, isc_dpb_lc_ctype, "UTF8");
            if (create) {
                dpb->insertInt(&FWrapper, isc_dpb_page_size, 8192);
                dpb->insertString(&FWrapper, isc_dpb_set_db_charset, charset.c_str());
            }
            IProvider* provider = master()->getDispatcher();
            try {
                FAttachment = create
                    ? provider->createDatabase(&FWrapper, url.c_str(), dpb->getBufferLength(&FWrapper), dpb->getBuffer(&FWrapper))
                    : provider->attachDatabase(&FWrapper, url.c_str(), dpb->getBufferLength(&FWrapper), dpb->getBuffer(&FWrapper));
            } catch (...) {
                provider->release();
                dpb->dispose();
                throw;
            }
            provider->release();
            dpb->dispose();
            return 0;
        });
    }
    ~Session()
    {
        if (FAttachment)
            FAttachment->release();
        FStatus->dispose();
    }

    void drop()
    {
        checked([&] {
            FAttachment->dropDatabase(&FWrapper);
            FAttachment = nullptr;
            return 0;
        });
    }

    void execute(const std::string& sql)
    {
        checked([&] {
            ITransaction* tra = FAttachment->startTransaction(&FWrapper, 0, nullptr);
            try {
                FAttachment->execute(&FWrapper, tra, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
                tra->commit(&FWrapper);
            } catch (...) {
                tra->rollback(&FWrapper);
                throw;
            }
            return 0;
        });
    }

    std::string queryText(const std::string& sql)
    {
        // Casting in SQL keeps this helper to one output shape: a nullable VARCHAR.
        const std::string wrapped = "SELECT CAST((" + sql + ") AS VARCHAR(8000)) FROM RDB$DATABASE";
        return checked([&] {
            ITransaction* tra = FAttachment->startTransaction(&FWrapper, 0, nullptr);
            std::string result;
            try {
                struct {
                    short length;
                    char text[8000 * 4];
                    short nullFlag;
                } row{};
                IMetadataBuilder* builder = master()->getMetadataBuilder(&FWrapper, 1);
                builder->setType(&FWrapper, 0, SQL_VARYING + 1);
                builder->setLength(&FWrapper, 0, sizeof(row.text));
                builder->setCharSet(&FWrapper, 0, 4); // UTF8
                IMessageMetadata* meta = builder->getMetadata(&FWrapper);
                builder->release();
                IResultSet* rs = FAttachment->openCursor(&FWrapper, tra, 0, wrapped.c_str(), 3, nullptr, nullptr,
                                                         meta, nullptr, 0);
                unsigned nullOffset = meta->getNullOffset(&FWrapper, 0);
                unsigned offset = meta->getOffset(&FWrapper, 0);
                std::vector<unsigned char> buffer(meta->getMessageLength(&FWrapper));
                if (rs->fetchNext(&FWrapper, buffer.data()) == IStatus::RESULT_OK
                    && !*reinterpret_cast<short*>(buffer.data() + nullOffset)) {
                    unsigned short len = *reinterpret_cast<unsigned short*>(buffer.data() + offset);
                    result.assign(reinterpret_cast<char*>(buffer.data() + offset + 2), len);
                }
                rs->close(&FWrapper);
                meta->release();
                tra->commit(&FWrapper);
            } catch (...) {
                tra->rollback(&FWrapper);
                throw;
            }
            return result;
        });
    }

private:
    IStatus* FStatus;
    ThrowStatusWrapper FWrapper;
    IAttachment* FAttachment = nullptr;
};

} // namespace

const FirebirdTestServer& FirebirdTestServer::get()
{
    static const FirebirdTestServer server{
        envOr("KOVRA_TEST_FB_HOST", "127.0.0.1"),
        envOr("KOVRA_TEST_FB_USER", "SYSDBA"),
        envOr("KOVRA_TEST_FB_PASSWORD", debianSysdbaPassword()),
    };
    return server;
}

std::string FirebirdTestServer::url(const std::filesystem::path& file) const
{
    return host + "/3050:" + file.string();
}

TempFolder::TempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kovra-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("Cannot create a temporary folder under " + pattern);
    FPath = pattern;
    ::chmod(FPath.c_str(), 0777);
}

TempFolder::~TempFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
}

TestDatabase::TestDatabase(const TempFolder& folder, const std::string& name, const std::string& charset)
    : FFile(folder.path() / name)
{
    Session(url(), true, charset);
}

TestDatabase::~TestDatabase()
{
    try {
        Session(url()).drop();
    } catch (...) {
        // The folder goes anyway; a database still attached elsewhere is that test's failure.
    }
}

void TestDatabase::execute(const std::string& sql) const
{
    Session(url()).execute(sql);
}

std::string TestDatabase::queryText(const std::string& sql) const
{
    return Session(url()).queryText(sql);
}

void TestDatabase::runScript(const std::filesystem::path& script) const
{
    const auto& server = FirebirdTestServer::get();
    // isql resolves INPUT relative to its working folder, so it runs in the script's own folder.
    std::string command = "cd '" + script.parent_path().string() + "' && isql-fb -q -b -e -user '" + server.user
        + "' -password '" + server.password + "' -i '" + script.filename().string() + "' '" + url() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("Cannot run isql-fb");
    std::string output;
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe.get()))
        output += chunk.data();
    int status = pclose(pipe.release());
    if (status != 0)
        throw std::runtime_error("isql-fb failed on " + script.string() + ":\n" + output);
}

} // namespace kovra::test
