/*
 * Runs a Firebird server process out of a folder prepared for it. The constructor picks the port
 * and fills the root but starts nothing; iniciar spawns the process and polls the port, parar ends
 * and reaps it, and the destructor calls parar. FPid tells the two states apart: positive while a
 * process is owned, -1 otherwise. Port and root stay the same across a stop and a new start. criar
 * connects through that port, so it needs a started server.
 */
#include "ServidorPrivado.h"

#include "support/FirebirdTestServer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace kovra::bench {

namespace {

constexpr const char* Pacote = "/usr/lib/x86_64-linux-gnu/firebird/3.0";

std::uint16_t portaLivre()
{
    // Binding to port 0 makes the kernel choose an unused port, and getsockname reads back which
    // one. The socket is then closed so that the server can bind the same number.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) != 0)
        throw std::runtime_error("no free port");
    ::close(s);
    return ntohs(a.sin_port);
}

// A shell word in single quotes.
std::string citado(const std::string& texto)
{
    std::string r = "'";
    // A quote cannot stand inside single quotes, so it closes the word, adds an escaped quote and
    // opens the word again: it's becomes 'it'\''s'.
    for (char c : texto)
        r += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return r + "'";
}

} // namespace

ServidorPrivado::ServidorPrivado(const fs::path& pasta, int paginasCache) : FRaiz(pasta / "fb"), FPorta(portaLivre())
{
    fs::create_directories(FRaiz / "lock");
    // create_symlink and copy_file throw when the target exists, so pasta must not hold an fb
    // folder already filled by another ServidorPrivado.
    for (const char* parte : {"lib", "plugins", "intl", "UDF", "firebird.msg"})
        fs::create_symlink(fs::path(Pacote) / parte, FRaiz / parte);
    fs::copy_file("/etc/firebird/3.0/plugins.conf", FRaiz / "plugins.conf");
    fs::copy_file("/var/lib/firebird/3.0/system/security3.fdb", FRaiz / "security3.fdb");
    std::ofstream conf(FRaiz / "firebird.conf");
    conf << "RemoteServicePort = " << FPorta
         << "\nRemoteBindAddress = 127.0.0.1\nUdfAccess = None\nServerMode = Super\nSecurityDatabase = "
         << (FRaiz / "security3.fdb").string() << "\n";
    if (paginasCache > 0)
        conf << "DefaultDbCachePages = " << paginasCache << "\n";
    std::ofstream(FRaiz / "databases.conf")
        << "security.db = " << (FRaiz / "security3.fdb").string() << "\n{\n  RemoteAccess = false\n}\n";
}

ServidorPrivado::~ServidorPrivado()
{
    parar();
}

std::string ServidorPrivado::url(const fs::path& arquivo) const
{
    return "127.0.0.1/" + std::to_string(FPorta) + ":" + arquivo.string();
}

bool ServidorPrivado::aceita(std::uint16_t porta)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

void ServidorPrivado::iniciar()
{
    if (FPid > 0)
        return;
    // Every database takes a file and its attachments sockets: the server may open all the
    // descriptors the system allows this process.
    rlimit limite{};
    // Raises the soft limit to the hard one. The spawned server inherits it, and this process
    // keeps it too.
    if (::getrlimit(RLIMIT_NOFILE, &limite) == 0 && limite.rlim_cur < limite.rlim_max) {
        limite.rlim_cur = limite.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limite);
    }
    std::vector<std::string> ambiente = {"FIREBIRD=" + FRaiz.string(), "FIREBIRD_LOCK=" + (FRaiz / "lock").string()};
    // The caller's FIREBIRD* and ISC_* variables are left out, among them the ISC_USER and
    // ISC_PASSWORD that criar sets in this process.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "FIREBIRD", 8) != 0 && std::strncmp(*e, "ISC_", 4) != 0)
            ambiente.emplace_back(*e);
    std::vector<char*> envp;
    // envp points into the strings of ambiente, which must not grow or change until posix_spawn
    // has returned.
    for (auto& e : ambiente)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string programa = "/usr/sbin/firebird";
    char* argv[] = {programa.data(), nullptr};
    posix_spawn_file_actions_t acoes;
    posix_spawn_file_actions_init(&acoes);
    posix_spawn_file_actions_addopen(&acoes, 1, (FRaiz / "server.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Runs after the open above, so that stderr joins stdout in server.out; appending keeps the
    // output of earlier starts.
    posix_spawn_file_actions_adddup2(&acoes, 1, 2);
    const int erro = posix_spawn(&FPid, programa.c_str(), &acoes, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&acoes);
    // posix_spawn returns the error number instead of setting errno. FPid goes back to -1 so that
    // parar signals nothing.
    if (erro != 0) {
        FPid = -1;
        throw std::runtime_error(std::string("cannot start /usr/sbin/firebird: ") + std::strerror(erro));
    }
    const auto limiteTempo = Clock::now() + 30s;
    // When this wait times out FPid stays set, so parar or the destructor still ends the process.
    while (!aceita(FPorta)) {
        if (Clock::now() > limiteTempo)
            throw std::runtime_error("the private server did not listen within 30 s; see " +
                                     (FRaiz / "server.out").string());
        std::this_thread::sleep_for(5ms);
    }
}

bool ServidorPrivado::parar()
{
    if (FPid <= 0)
        return false;
    ::kill(FPid, SIGTERM);
    bool morto = false;
    const auto limite = Clock::now() + 3s;
    int status = 0;
    // waitpid gives 0 while the child runs and reaps it once it has ended. After SIGKILL, sent at
    // most once, the loop goes on until then.
    while (::waitpid(FPid, &status, WNOHANG) == 0) {
        if (!morto && Clock::now() > limite) {
            ::kill(FPid, SIGKILL);
            morto = true;
        }
        std::this_thread::sleep_for(5ms);
    }
    FPid = -1;
    return morto;
}

void ServidorPrivado::criar(const fs::path& arquivo, const std::string& script) const
{
    // isql takes the login from its environment, never from its command line.
    const auto& login = test::FirebirdTestServer::get();
    ::setenv("ISC_USER", login.user.c_str(), 1);
    ::setenv("ISC_PASSWORD", login.password.c_str(), 1);
    const std::string alvo = url(arquivo);
    const std::string criar =
        "echo " + citado("CREATE DATABASE '" + alvo + "' DEFAULT CHARACTER SET UTF8;") + " | isql-fb -q -b";
    const std::string rodar =
        "cd " + citado(KOVRA_SQL_DIR) + " && isql-fb -q -b -i " + citado(script) + " " + citado(alvo);
    if (std::system(criar.c_str()) != 0 || std::system(rodar.c_str()) != 0)
        throw std::runtime_error("cannot create " + alvo + " from " + script);
}

} // namespace kovra::bench
