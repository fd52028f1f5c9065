/*
 * Checks at kernel level that opening a Firebird attachment and registering for events gives
 * connections whose keepalive settings match TKeepAlive. tcpSockets() walks the process's open
 * descriptors and reads each TCP socket's settings through option(). The test takes one snapshot
 * before the client connects and one after, and judges the second. Two plain sockets made
 * beforehand act as the control: their settings must come through unchanged.
 */
#include "FirebirdFixture.h"

#include "platform/firebird/TKeepAlive.h"
#include "platform/firebird/TSIBfibEventAlerter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

// A failed read comes back as -1, which equals neither SOCK_STREAM nor 1, so tcpSockets() can
// compare directly without a separate error check.
int option(int fd, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    return ::getsockopt(fd, level, name, &value, &size) == 0 ? value : -1;
}

struct Socket {
    int fd;
    bool keepAlive;
    int idle;
    int interval;
    int probes;
};

// Every TCP socket of this process.
std::vector<Socket> tcpSockets()
{
    std::vector<Socket> sockets;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        // The iterator's own descriptor for this directory is listed too; it is no socket, so the
        // S_ISSOCK test drops it.
        const int fd = std::atoi(entry.path().filename().c_str());
        struct stat info {};
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        // The family test excludes Unix-domain sockets and the SO_TYPE test excludes UDP, for
        // which the TCP_KEEP* options read below have no meaning.
        if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode) ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (address.ss_family != AF_INET && address.ss_family != AF_INET6) ||
            option(fd, SOL_SOCKET, SO_TYPE) != SOCK_STREAM)
            continue;
        sockets.push_back({fd, option(fd, SOL_SOCKET, SO_KEEPALIVE) == 1, option(fd, IPPROTO_TCP, TCP_KEEPIDLE),
                           option(fd, IPPROTO_TCP, TCP_KEEPINTVL), option(fd, IPPROTO_TCP, TCP_KEEPCNT)});
    }
    return sockets;
}

class TKeepAliveTest : public FirebirdFixture {};

} // namespace

// An attachment's connection and the one the client opens for its events are probed after the
// silence TKeepAlive gives; a TCP socket the client did not make is left as it was.
TEST_F(TKeepAliveTest, TheClientsConnectionsAreProbedAfterAShortSilenceAndOtherSocketsAreLeftAlone)
{
    // A socket of this process's own, connected, without keepalive.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind picks a free one and getsockname writes it back for connect to
    // use.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
    const int other = ::socket(AF_INET, SOCK_STREAM, 0);
    // Succeeds without an accept, because the kernel completes the handshake into the listen
    // backlog.
    ASSERT_EQ(::connect(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int otherIdle = option(other, IPPROTO_TCP, TCP_KEEPIDLE);

    const auto before = tcpSockets();
    auto db = openConnection();
    // Declared after db, so it is destroyed before the connection it is bound to.
    TSIBfibEventAlerter alerter;
    alerter.SetDatabase(db.get());
    alerter.Events().Add("EVT");
    alerter.RegisterEvents();
    const auto after = tcpSockets();

    // The attachment's connection and the events' connection.
    ASSERT_GE(after.size(), before.size() + 2);
    size_t tuned = 0;
    for (const Socket& s : after) {
        if (s.fd == other || s.fd == listener) {
            EXPECT_FALSE(s.keepAlive);
            continue;
        }
        // Timings are compared only where keepalive is on; the count ensures that at least two
        // sockets were compared.
        if (!s.keepAlive)
            continue;
        ++tuned;
        EXPECT_EQ(s.idle, TKeepAlive::Idle.count()) << "socket " << s.fd;
        EXPECT_EQ(s.interval, TKeepAlive::Interval.count()) << "socket " << s.fd;
        EXPECT_EQ(s.probes, TKeepAlive::Probes) << "socket " << s.fd;
    }
    EXPECT_GE(tuned, 2u);
    EXPECT_EQ(option(other, IPPROTO_TCP, TCP_KEEPIDLE), otherIdle);
    alerter.UnRegisterEvents();
    ::close(other);
    ::close(listener);
}
