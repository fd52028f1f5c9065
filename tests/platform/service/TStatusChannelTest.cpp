/*
 * Questions service instances for their status over Unix sockets and checks when an answer is
 * accepted. A TStatusChannel serves one socket, named after its program file, in a runtime folder;
 * Query finds it through KOVRA_RUNTIME_DIR and returns Answered, NotRunning or Unreadable with a
 * text. Dead sockets, second instances, failing reports and sockets owned by another account are
 * each set up for real, with forked processes that become the user nobody. Those changes of user
 * and owner require root.
 */
#include "platform/service/TStatusChannel.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include <csignal>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using kovra::platform::TStatusChannel;
using TResult = TStatusChannel::TQueryResult;

namespace {

// Handed to each Query, while the sockets themselves are found by the path of the program.
const char* const ServiceName = "KovraChannelTest";

// Every test works in a runtime folder of its own.
class StatusChannelTest : public ::testing::Test {
protected:
    // The environment variable belongs to the whole process, so the tests depend on it being set
    // anew here for each of them and removed by the destructor.
    StatusChannelTest()
    {
        fs::create_directory(folder, tmp.path());
        // Open to its owner alone, whatever the temporary folder allowed. The test with a forked
        // nobody relies on this to be kept out.
        fs::permissions(folder, fs::perms(0700));
        ::setenv("KOVRA_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~StatusChannelTest() override { ::unsetenv("KOVRA_RUNTIME_DIR"); }

    static TStatusChannel::TQuery query(const std::string& program)
    {
        return TStatusChannel::Query(ServiceName, "", program);
    }

    // Must stay before folder, whose initial value is built from tmp: members are initialised in
    // the order they are declared.
    kovra::test::TempFolder tmp;
    fs::path folder = tmp.path() / "run";
};

// A socket file that nobody listens on, as an instance killed with SIGKILL leaves it.
void leaveDeadSocket(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf keeps the path within sun_path and ends it with a zero byte, as a socket path has a
    // small fixed limit.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // bind creates the socket file, and closing the descriptor does not remove it. What remains is
    // a path that exists but refuses connections.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

// A process of nobody's that answers every connection on path with text until it is killed.
class Impostor {
public:
    // Returns only when the child is listening, so a query made right afterwards reaches it. The
    // pipe carries that signal; a child that fails on the way makes the constructor throw.
    Impostor(const fs::path& path, const std::string& text)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            throw std::runtime_error("pipe");
        struct passwd* nobody = ::getpwnam("nobody");
        if (!nobody)
            throw std::runtime_error("no user nobody");
        // The ids are copied out before the fork, so the child needs no lookup of its own.
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        FPid = ::fork();
        if (FPid == 0) {
            ::close(ready[0]);
            // Groups first and the user last, because after setuid the process may no longer
            // change its groups. The socket is made only after this, so both its file and the
            // answering process belong to nobody.
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(2);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
                ::_exit(3);
            // Sent after listen has succeeded: from here on connections are queued even before the
            // first accept.
            if (::write(ready[1], "x", 1) != 1)
                ::_exit(4);
            // The child never leaves this loop in normal use; the destructor kills it.
            for (;;) {
                int client = ::accept(fd, nullptr, nullptr);
                if (client < 0)
                    continue;
                // The text is sent without reading a question first, so the caller gets it however
                // it asks.
                if (::write(client, text.data(), text.size()) < 0)
                    ::_exit(5);
                ::close(client);
            }
        }
        ::close(ready[1]);
        char c = 0;
        // The parent has closed its own write end, so a child that exits early makes read return 0
        // instead of waiting forever. One byte means it is ready.
        const bool ok = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        if (!ok)
            throw std::runtime_error("the impostor did not start");
    }
    // SIGKILL cannot be ignored, and waiting for the child afterwards leaves no zombie behind.
    ~Impostor()
    {
        ::kill(FPid, SIGKILL);
        ::waitpid(FPid, nullptr, 0);
    }
    pid_t pid() const { return FPid; }

private:
    pid_t FPid = -1;
};

} // namespace

TEST_F(StatusChannelTest, AnInstanceAnswersForItsOwnProgramFileOnlyAndOnlyWhileItRuns)
{
    // Asked before any instance exists: an empty folder means not running, not an error.
    EXPECT_EQ(query("/opt/a/svc").result, TResult::NotRunning);
    {
        // Counts the reports made. Atomic because the test thread is waiting in Query while the
        // channel produces the answer elsewhere.
        std::atomic<int> asked{0};
        TStatusChannel a(folder.string(), "/opt/a/svc", [&] { return "report " + std::to_string(++asked); });
        // Shares the folder with the first channel, so only the socket names keep the two programs
        // apart.
        TStatusChannel b(folder.string(), "/opt/b/svc", [] { return std::string("the other one"); });

        auto answer = query("/opt/a/svc");
        EXPECT_EQ(answer.result, TResult::Answered);
        EXPECT_EQ(answer.text, "report 1");
        EXPECT_EQ(query("/opt/a/svc").text, "report 2") << "every question gets a fresh report";
        EXPECT_EQ(query("/opt/b/svc").text, "the other one");
        EXPECT_EQ(query("/opt/c/svc").result, TResult::NotRunning);

        struct stat st {};
        ASSERT_EQ(::stat(a.Path().c_str(), &st), 0);
        // Only the owner may read or write the socket, which the mask 0777 compares without the
        // file type.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // Both channels were destroyed at the end of the block, and their sockets went with them.
    EXPECT_EQ(query("/opt/a/svc").result, TResult::NotRunning);
    EXPECT_TRUE(fs::is_empty(folder)) << "the sockets are removed";
}

TEST_F(StatusChannelTest, ASocketLeftByADeadInstanceReadsAsNotRunningAndIsReplaced)
{
    // The name comes from the same function the channel uses, so the dead socket lies exactly
    // where the new channel has to bind.
    const fs::path path = folder / TStatusChannel::SocketName("/opt/a/svc");
    leaveDeadSocket(path);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(query("/opt/a/svc").result, TResult::NotRunning);

    // bind fails on a path that exists, so the constructor has to clear the dead socket first.
    TStatusChannel channel(folder.string(), "/opt/a/svc", [] { return std::string("alive"); });
    EXPECT_EQ(query("/opt/a/svc").text, "alive");
}

TEST_F(StatusChannelTest, ASecondInstanceOfTheSameFileIsRefused)
{
    TStatusChannel first(folder.string(), "/opt/a/svc", [] { return std::string("first"); });
    EXPECT_THROW(TStatusChannel(folder.string(), "/opt/a/svc", [] { return std::string("second"); }),
                 std::runtime_error);
    // The refused instance must not have replaced or removed the first one's socket on its way
    // out.
    EXPECT_EQ(query("/opt/a/svc").text, "first");
}

TEST_F(StatusChannelTest, AReportThatFailsOrAFolderOtherUsersCannotEnterIsUnknownNotRunning)
{
    TStatusChannel failing(folder.string(), "/opt/a/svc", []() -> std::string { throw std::runtime_error("boom"); });
    auto answer = query("/opt/a/svc");
    // The instance runs, so NotRunning would be wrong. The exception of the report stays in the
    // channel and reaches the asker as a readable text.
    EXPECT_EQ(answer.result, TResult::Unreadable);
    EXPECT_NE(answer.text.find("gave no report"), std::string::npos) << answer.text;

    // Another user: the folder keeps it out, and it is told so rather than "not running".
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Runs in the parent, so an instance really is there when the child is told it cannot look.
    TStatusChannel channel(folder.string(), "/opt/b/svc", [] { return std::string("secret figures"); });
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(9);
        // The child inherits the environment variable and looks in the same folder. Its exit code
        // is 0 only when the result is Unreadable and the text names the refused permission.
        auto seen = TStatusChannel::Query(ServiceName, "", "/opt/b/svc");
        ::_exit(seen.result == TResult::Unreadable && seen.text.find("Permission denied") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Another local user may put a socket of its own where a status command looks. Its folder, the
// socket file and the process that answers must each belong to root or the service's user, or the
// answer is not read at all.
TEST_F(StatusChannelTest, AFolderSocketOrProcessOfAnotherUserIsNeverBelieved)
{
    const struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string program = "/opt/a/svc";
    // The common end of the messages below; only the part before it changes with what was found to
    // belong to nobody.
    const std::string untrusted = ": its answer is not trusted. Remove it (as root) if no instance of the service "
                                  "runs from there";

    const fs::path theirs = tmp.path() / "theirs";
    fs::create_directory(theirs);
    ASSERT_EQ(::chown(theirs.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    // The folder is given to nobody before the child starts, which could not create its socket
    // there otherwise.
    fs::permissions(theirs, fs::perms(0700));
    const fs::path socket = theirs / TStatusChannel::SocketName(program);
    Impostor impostor(socket, "service csRunning, KOVRA OK");

    ::setenv("KOVRA_RUNTIME_DIR", theirs.c_str(), 1);
    auto answer = TStatusChannel::Query(ServiceName, "", program);
    EXPECT_EQ(answer.result, TResult::Unreadable);
    // Folder, socket and process all belong to nobody at this point, and the message names the
    // folder: it is judged first.
    EXPECT_EQ(answer.text, theirs.string() + " belongs to nobody (uid " + std::to_string(nobody->pw_uid) +
                               "), not to root" + untrusted);
    // The same folder, when nobody is the service's user, is the service's own.
    answer = TStatusChannel::Query(ServiceName, "nobody", program);
    EXPECT_EQ(answer.result, TResult::Answered);
    EXPECT_EQ(answer.text, "service csRunning, KOVRA OK");

    // The socket moved into our own folder still belongs to nobody.
    const fs::path moved = folder / TStatusChannel::SocketName(program);
    // A rename keeps the owner of the socket file and its connection to the listening process, so
    // only the folder has changed.
    fs::rename(socket, moved);
    ::setenv("KOVRA_RUNTIME_DIR", folder.c_str(), 1);
    answer = TStatusChannel::Query(ServiceName, "", program);
    EXPECT_EQ(answer.result, TResult::Unreadable);
    // rfind with position 0 tests whether the text starts with the given words.
    EXPECT_EQ(answer.text.rfind(moved.string() + " belongs to nobody", 0), 0u) << answer.text;

    // Given to root, the process that answers still is nobody's.
    ASSERT_EQ(::lchown(moved.c_str(), 0, 0), 0);
    answer = TStatusChannel::Query(ServiceName, "", program);
    EXPECT_EQ(answer.result, TResult::Unreadable);
    // With folder and file now root's, only the process at the other end gives it away; the
    // message must carry the very pid the fixture forked.
    EXPECT_EQ(answer.text, moved.string() + ": answered by process " + std::to_string(impostor.pid()) +
                               " of nobody (uid " + std::to_string(nobody->pw_uid) + ")" + untrusted);
}
