/*
 * Starts a program with its output redirected to files, and polls for its end. FStatus ties the
 * methods together: it stays empty until waitpid has reaped the child, then keeps the decoded
 * status for later calls. The output files can be read at any time but are complete only once the
 * child has stopped writing.
 */
#include "ChildProcess.h"

#include "support/readFile.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kovra::test {

namespace {

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& changes)
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splitting at the first equals sign keeps any further ones in the value.
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : changes) {
        // An empty value means removal, so a variable cannot be set to empty text this way.
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    std::vector<std::string> result;
    for (const auto& [name, value] : env)
        result.push_back(name + "=" + value);
    return result;
}

// The result points into the given strings, which must outlive it and stay unchanged; the closing
// null ends the list for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (auto& s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

int decode(int status)
{
    // A child ended by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env, const std::filesystem::path& outputFolder)
{
    // The number grows with each child of this process, so children sharing a folder write to
    // separate files.
    static int counter = 0;
    std::string tag = std::to_string(++counter);
    FOut = outputFolder / ("child" + tag + ".out");
    FErr = outputFolder / ("child" + tag + ".err");

    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    auto envStrings = mergedEnvironment(env);
    auto argv = pointers(argStrings);
    auto envp = pointers(envStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input meets the end of file at once instead of waiting on the test's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, FOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, FErr.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child starts with nothing blocked, whatever this test thread blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // The program is a path, not searched for in PATH. posix_spawn returns its error number, so
    // the message uses rc and not errno.
    int rc = posix_spawn(&FPid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
}

ChildProcess::~ChildProcess()
{
    // An unreaped child still owns its process id; after reaping, the system may give the number
    // to another process, so no kill is sent then.
    if (!FStatus) {
        ::kill(FPid, SIGKILL);
        int status = 0;
        ::waitpid(FPid, &status, 0);
    }
}

void ChildProcess::signal(int sig) const
{
    if (::kill(FPid, sig) != 0)
        throw std::runtime_error(std::string("cannot signal the child: ") + std::strerror(errno));
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!FStatus) {
        int status = 0;
        // WNOHANG returns 0 while the child runs. Polling comes before the deadline check, so even
        // a zero timeout looks once.
        pid_t r = ::waitpid(FPid, &status, WNOHANG);
        if (r == FPid) {
            FStatus = decode(status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return FStatus;
}

bool ChildProcess::running()
{
    // Asking also reaps a child that has ended and stores its status.
    return !waitExit(std::chrono::milliseconds(0));
}

std::string ChildProcess::out() const
{
    return readFile(FOut);
}

std::string ChildProcess::err() const
{
    return readFile(FErr);
}

RunResult runToEnd(const std::string& program, const std::vector<std::string>& args,
                   const std::map<std::string, std::string>& env, const std::filesystem::path& outputFolder)
{
    ChildProcess child(program, args, env, outputFolder);
    // If the default timeout passes, the throw below destroys the child object, which kills the
    // program.
    auto status = child.waitExit();
    if (!status)
        throw std::runtime_error(program + " did not end");
    return {*status, child.out(), child.err()};
}

} // namespace kovra::test
