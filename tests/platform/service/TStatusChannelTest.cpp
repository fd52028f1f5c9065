#include "platform/service/TStatusChannel.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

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

const char* const ServiceName = "KovraChannelTest";

// Every test works in a runtime folder of its own.
class StatusChannelTest : public ::testing::Test {
protected:
    StatusChannelTest()
    {
        fs::create_directory(folder, tmp.path());
        fs::permissions(folder, fs::perms(0700));
        ::setenv("KOVRA_RUNTIME_DIR", folder.c_str(), 1);
    }
    ~StatusChannelTest() override { ::unsetenv("KOVRA_RUNTIME_DIR"); }

    static TStatusChannel::TQuery query(const std::string& program)
    {
        return TStatusChannel::Query(ServiceName, program);
    }

    kovra::test::TempFolder tmp;
    fs::path folder = tmp.path() / "run";
};

// A socket file that nobody listens on, as an instance killed with SIGKILL leaves it.
void leaveDeadSocket(const fs::path& path)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(fd, 1), 0);
    ::close(fd);
}

} // namespace

TEST_F(StatusChannelTest, AnInstanceAnswersForItsOwnProgramFileOnlyAndOnlyWhileItRuns)
{
    EXPECT_EQ(query("/opt/a/svc").result, TResult::NotRunning);
    {
        std::atomic<int> asked{0};
        TStatusChannel a(ServiceName, "/opt/a/svc", [&] { return "report " + std::to_string(++asked); });
        TStatusChannel b(ServiceName, "/opt/b/svc", [] { return std::string("the other one"); });

        auto answer = query("/opt/a/svc");
        EXPECT_EQ(answer.result, TResult::Answered);
        EXPECT_EQ(answer.text, "report 1");
        EXPECT_EQ(query("/opt/a/svc").text, "report 2") << "every question gets a fresh report";
        EXPECT_EQ(query("/opt/b/svc").text, "the other one");
        EXPECT_EQ(query("/opt/c/svc").result, TResult::NotRunning);

        struct stat st {};
        ASSERT_EQ(::stat(a.Path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_EQ(query("/opt/a/svc").result, TResult::NotRunning);
    EXPECT_TRUE(fs::is_empty(folder)) << "the sockets are removed";
}

TEST_F(StatusChannelTest, ASocketLeftByADeadInstanceReadsAsNotRunningAndIsReplaced)
{
    const fs::path path = folder / TStatusChannel::SocketName("/opt/a/svc");
    leaveDeadSocket(path);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(query("/opt/a/svc").result, TResult::NotRunning);

    TStatusChannel channel(ServiceName, "/opt/a/svc", [] { return std::string("alive"); });
    EXPECT_EQ(query("/opt/a/svc").text, "alive");
}

TEST_F(StatusChannelTest, ASecondInstanceOfTheSameFileOrAnOpenFolderIsRefused)
{
    TStatusChannel first(ServiceName, "/opt/a/svc", [] { return std::string("first"); });
    EXPECT_THROW(TStatusChannel(ServiceName, "/opt/a/svc", [] { return std::string("second"); }), std::runtime_error);
    EXPECT_EQ(query("/opt/a/svc").text, "first");

    // Another user could have put its own socket in a folder that others may write.
    fs::permissions(folder, fs::perms(0755));
    try {
        TStatusChannel open(ServiceName, "/opt/b/svc", [] { return std::string("x"); });
        ADD_FAILURE() << "accepted a folder others may enter";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("not private"), std::string::npos) << e.what();
    }
}

TEST_F(StatusChannelTest, AReportThatFailsOrAFolderOtherUsersCannotEnterIsUnknownNotRunning)
{
    TStatusChannel failing(ServiceName, "/opt/a/svc", []() -> std::string { throw std::runtime_error("boom"); });
    auto answer = query("/opt/a/svc");
    EXPECT_EQ(answer.result, TResult::Unreadable);
    EXPECT_NE(answer.text.find("gave no report"), std::string::npos) << answer.text;

    // Another user: the folder keeps it out, and it is told so rather than "not running".
    struct passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    TStatusChannel channel(ServiceName, "/opt/b/svc", [] { return std::string("secret figures"); });
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0)
            ::_exit(9);
        auto seen = TStatusChannel::Query(ServiceName, "/opt/b/svc");
        ::_exit(seen.result == TResult::Unreadable && seen.text.find("Permission denied") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
