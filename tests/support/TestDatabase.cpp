/*
 * Creates, queries and drops a database through the Firebird client API, and runs the server's
 * command-line tools on it. Each SQL call of TestDatabase opens its own Session, which lasts for
 * that one statement, so no attachment is kept between calls. Session turns client errors into
 * std::runtime_error through checked(). The tools go through rodar(), which gathers their output
 * and tells success from the exit code.
 */
#include "TestDatabase.h"

#include <firebird/Interface.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <regex>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kovra::test {

namespace {

using namespace Firebird;

IMaster* master()
{
    return fb_get_master_interface();
}

// Turns a failed client call into std::runtime_error carrying the server's text.
template <typename F> auto checked(F&& call)
{
    try {
        return call();
    } catch (const FbException& e) {
        // The server's text is cut if it does not fit this buffer.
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
            // The connection stays UTF8 even when the database is created with another charset;
            // the server converts between the two.
            dpb->insertString(&FWrapper, isc_dpb_lc_ctype, "UTF8");
            if (create) {
                dpb->insertInt(&FWrapper, isc_dpb_page_size, 8192);
                dpb->insertString(&FWrapper, isc_dpb_set_db_charset, charset.c_str());
            }
            IProvider* provider = master()->getDispatcher();
            try {
                FAttachment = create ? provider->createDatabase(&FWrapper, url.c_str(), dpb->getBufferLength(&FWrapper),
                                                                dpb->getBuffer(&FWrapper))
                                     : provider->attachDatabase(&FWrapper, url.c_str(), dpb->getBufferLength(&FWrapper),
                                                                dpb->getBuffer(&FWrapper));
            } catch (...) {
                // checked() turns the error into another exception but knows nothing of these two
                // objects, so they are freed here before it leaves.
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
            // A successful dropDatabase also ends the interface, so the pointer is cleared to keep
            // the destructor from releasing it again. If the drop throws, the pointer stays and
            // the destructor releases it.
            FAttachment = nullptr;
            return 0;
        });
    }

    void execute(const std::string& sql)
    {
        checked([&] {
            ITransaction* tra = FAttachment->startTransaction(&FWrapper, 0, nullptr);
            try {
                // 3 is the SQL dialect; the null arguments mean no parameters and no output row.
                FAttachment->execute(&FWrapper, tra, 0, sql.c_str(), 3, nullptr, nullptr, nullptr, nullptr);
                tra->commit(&FWrapper);
            } catch (...) {
                tra->rollback(&FWrapper);
                throw;
            }
            return 0;
        });
    }

    // RDB$DATABASE holds one row, so the wrapped query returns a row even when sql finds none: the
    // subquery is then NULL and the result stays empty.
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
                // The added 1 marks the column as nullable.
                builder->setType(&FWrapper, 0, SQL_VARYING + 1);
                // 32000 bytes: 8000 characters of up to 4 bytes each in UTF-8.
                builder->setLength(&FWrapper, 0, sizeof(row.text));
                builder->setCharSet(&FWrapper, 0, 4); // UTF8
                IMessageMetadata* meta = builder->getMetadata(&FWrapper);
                builder->release();
                IResultSet* rs =
                    FAttachment->openCursor(&FWrapper, tra, 0, wrapped.c_str(), 3, nullptr, nullptr, meta, nullptr, 0);
                // Positions in the message buffer come from the metadata, because the client
                // library decides its layout.
                unsigned nullOffset = meta->getNullOffset(&FWrapper, 0);
                unsigned offset = meta->getOffset(&FWrapper, 0);
                std::vector<unsigned char> buffer(meta->getMessageLength(&FWrapper));
                if (rs->fetchNext(&FWrapper, buffer.data()) == IStatus::RESULT_OK &&
                    !*reinterpret_cast<short*>(buffer.data() + nullOffset)) {
                    // A VARCHAR starts with a 2-byte length, counted in bytes, and the text
                    // follows: "Ação" arrives as 6 and then 6 bytes.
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
    // Wraps FStatus and throws FbException when a call fails, so the calls above need no check of
    // their own.
    ThrowStatusWrapper FWrapper;
    IAttachment* FAttachment = nullptr;
};

} // namespace

TestDatabase::TestDatabase(const TempFolder& folder, const std::string& name, const std::string& charset)
    : FFile(folder.path() / name)
{
    // The temporary Session creates the database and detaches at the end of this statement.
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

namespace {

struct Saida {
    bool ok = false;
    std::string texto;
};

// Runs one of the server's tools in folder with the test login in its environment (never on a
// command line that any local user can read); its standard output and error together.
Saida rodar(const std::vector<std::string>& args, const std::filesystem::path& folder)
{
    std::vector<std::string> env = FirebirdTestServer::get().environmentWithLogin();
    // argv needs writable char pointers, which the const args cannot give. copia and env must stay
    // unchanged while the pointers into them are in use.
    std::vector<std::string> copia = args;
    std::vector<char*> argv;
    for (auto& a : copia)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0)
        throw std::runtime_error("Cannot run " + args[0] + ": no pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With an empty folder the tool runs in the current one.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    int spawned = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // read() below reports the end only once no write end is open, so the parent's copy has to be
    // closed first.
    close(out[1]);
    Saida saida;
    std::array<char, 512> chunk{};
    // Drained before waitpid: a tool that filled the pipe would block and never exit if the parent
    // waited first. After a failed spawn there is no writer, so the loop ends at once.
    for (ssize_t n; (n = read(out[0], chunk.data(), chunk.size())) > 0;)
        saida.texto.append(chunk.data(), size_t(n));
    close(out[0]);
    // posix_spawnp returns the error number itself, so errno is not consulted.
    if (spawned != 0)
        throw std::runtime_error("Cannot run " + args[0] + ": " + std::string(std::strerror(spawned)));
    int status = 0;
    waitpid(pid, &status, 0);
    // A tool killed by a signal counts as failed.
    saida.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return saida;
}

} // namespace

// -b stops at the first error and -e echoes the statements, so the exception's text shows how far
// the script got. db/a.sql runs as a.sql inside db; a bare a.sql has an empty parent path and runs
// in the current folder.
void TestDatabase::runScript(const std::filesystem::path& script) const
{
    // isql resolves INPUT relative to its working folder, so it runs in the script's own.
    Saida saida = rodar({"isql-fb", "-q", "-b", "-e", "-i", script.filename().string(), url()}, script.parent_path());
    if (!saida.ok)
        throw std::runtime_error("isql-fb failed on " + script.string() + ":\n" + saida.texto);
}

bool TestDatabase::gfix(const std::vector<std::string>& switches, std::string* output) const
{
    std::vector<std::string> args{"gfix"};
    args.insert(args.end(), switches.begin(), switches.end());
    args.push_back(url());
    Saida saida = rodar(args, {});
    // Filled on failure too, so a caller can examine why gfix refused.
    if (output)
        *output = saida.texto;
    return saida.ok;
}

} // namespace kovra::test
