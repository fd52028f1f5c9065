// Runs a program as systemd would run a service whose output goes to the journal, with a journal
// of its own that nobody else sees:
//
//   JournalSandbox <journal folder> <program> [arguments...]
//
// In a private mount namespace, over a private /run, it starts systemd-journald, which keeps its
// files in <journal folder> (read them with journalctl -D <journal folder>/journal), connects the
// program's standard error to the journal's stream and sets JOURNAL_STREAM to it, as systemd does
// (with KOVRA_SANDBOX_STREAM_MISMATCH set, to another value: a program that must tell the two
// apart). SIGTERM, SIGINT and SIGHUP are passed on to the program. Ends with the program's status
// once the journal has written everything; 77 when the namespace cannot be made (not root).
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr int CannotSandbox = 77;
volatile sig_atomic_t GProgram = 0;

void passOn(int signal)
{
    if (GProgram > 0)
        ::kill(GProgram, signal);
}

[[noreturn]] void fail(const std::string& what, int status = 1)
{
    std::fprintf(stderr, "JournalSandbox: %s: %s\n", what.c_str(), std::strerror(errno));
    std::exit(status);
}

void privateRun(const char* journalFolder)
{
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("no private mount namespace", CannotSandbox);
    if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
        fail("mount /run");
    for (const char* folder : {"/run/systemd", "/run/systemd/journal", "/run/log"})
        if (::mkdir(folder, 0755) != 0)
            fail(folder);
    if (::mount(journalFolder, "/run/log", nullptr, MS_BIND, nullptr) != 0)
        fail("bind the journal folder");
    // A persistent journal folder would take the entries: keep this journal out of it.
    struct stat st {};
    if (::stat("/var/log/journal", &st) == 0 && ::mount("tmpfs", "/var/log/journal", "tmpfs", 0, "mode=0755") != 0)
        fail("mount /var/log/journal");
}

pid_t spawn(const std::vector<std::string>& args, const posix_spawn_file_actions_t* actions, char** env)
{
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (int rc = ::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), env); rc != 0) {
        errno = rc;
        fail("start " + args[0]);
    }
    return pid;
}

// The stream systemd gives a service: a connection to journald's stdout socket, introduced by
// the identifier, no unit, priority info, level prefixes read, no forwarding.
int journalStream()
{
    const char* path = "/run/systemd/journal/stdout";
    for (int i = 0; i < 200; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const std::string header = "KovraLogTransferService\n\n6\n1\n0\n0\n0\n";
            if (::write(fd, header.data(), header.size()) != static_cast<ssize_t>(header.size()))
                fail("introduce the stream");
            ::shutdown(fd, SHUT_RD);
            return fd;
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    fail("journald never listened");
}

int exitStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: JournalSandbox <journal folder> <program> [arguments...]\n");
        return 2;
    }
    privateRun(argv[1]);
    const pid_t journald = spawn({"/lib/systemd/systemd-journald"}, nullptr, environ);
    const int stream = journalStream();

    struct stat st {};
    if (::fstat(stream, &st) != 0)
        fail("fstat");
    const std::string value = std::getenv("KOVRA_SANDBOX_STREAM_MISMATCH")
                                  ? "1:1"
                                  : std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    ::unsetenv("KOVRA_SANDBOX_STREAM_MISMATCH");

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, stream, STDERR_FILENO);
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::signal(signal, passOn);
    const pid_t program = spawn(std::vector<std::string>(argv + 2, argv + argc), &actions, environ);
    GProgram = program;
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(stream);

    int status = 0;
    while (::waitpid(program, &status, 0) < 0)
        if (errno != EINTR)
            fail("wait for the program");
    GProgram = 0;
    // journald writes what it holds before it ends.
    ::kill(journald, SIGTERM);
    int journaldStatus = 0;
    while (::waitpid(journald, &journaldStatus, 0) < 0)
        if (errno != EINTR)
            fail("wait for journald");
    return exitStatus(status);
}
