/*
 * Collects sd_notify datagrams on a Unix socket so that a test can follow a service's state. The
 * constructor binds the path, so messages sent before the first read wait in the kernel's queue.
 * next() takes one datagram; until() calls it repeatedly against a single deadline.
 */
#include "NotifyListener.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kovra::test {

NotifyListener::NotifyListener(const std::filesystem::path& socketPath) : FPath(socketPath.string())
{
    Ffd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero: with Linux's 108 bytes, 107 characters fit and
    // 108 are refused.
    if (Ffd < 0 || FPath.size() >= sizeof addr.sun_path)
        throw std::runtime_error("cannot make the notify socket");
    std::memcpy(addr.sun_path, FPath.c_str(), FPath.size() + 1);
    if (::bind(Ffd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error(std::string("cannot bind the notify socket: ") + std::strerror(errno));
}

NotifyListener::~NotifyListener()
{
    if (Ffd >= 0)
        ::close(Ffd);
    ::unlink(FPath.c_str());
}

std::optional<std::string> NotifyListener::next(std::chrono::milliseconds timeout)
{
    pollfd p{Ffd, POLLIN, 0};
    // 0 is a timeout and -1 an error; both count as no message.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    char buf[4096];
    ssize_t n = ::recv(Ffd, buf, sizeof buf, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

std::vector<std::string> NotifyListener::until(const std::string& line, std::chrono::milliseconds timeout)
{
    std::vector<std::string> seen;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Recomputed each round, so that unrelated messages cannot prolong the wait.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return {};
        auto msg = next(left);
        if (!msg)
            return {};
        seen.push_back(*msg);
        std::istringstream lines(*msg);
        // One datagram can hold several lines: "READY=1\nSTATUS=csRunning" matches on its second.
        for (std::string l; std::getline(lines, l);)
            if (l == line)
                return seen;
    }
}

} // namespace kovra::test
