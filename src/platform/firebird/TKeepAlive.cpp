#include "platform/firebird/TKeepAlive.h"

#include "platform/thread/TMutex.h"
#include "platform/thread/TMutexLock.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_set>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kovra::platform {

namespace {

TMutex GLock;
// The sockets tuned so far, by inode, among those still open at the last tuning.
std::unordered_set<ino_t> GTuned GUARDED_BY(GLock);

int option(int fd, int level, int name)
{
    int value = 0;
    socklen_t size = sizeof value;
    if (::getsockopt(fd, level, name, &value, &size) != 0)
        return -1;
    return value;
}

// A TCP socket of the client's: stream, IPv4 or IPv6, keepalive on.
bool madeByTheClient(int fd)
{
    if (option(fd, SOL_SOCKET, SO_TYPE) != SOCK_STREAM || option(fd, SOL_SOCKET, SO_KEEPALIVE) != 1)
        return false;
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
        return false;
    return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}

bool tune(int fd)
{
    const int idle = static_cast<int>(TKeepAlive::Idle.count());
    const int interval = static_cast<int>(TKeepAlive::Interval.count());
    const int probes = TKeepAlive::Probes;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) == 0;
}

} // namespace

void TKeepAlive::Tune() noexcept
{
    try {
        TMutexLock lock(GLock);
        std::unordered_set<ino_t> tuned;
        std::error_code error;
        // A descriptor closed and reused by another thread meanwhile is at worst another of the
        // client's sockets (tuned as well) or no TCP socket (the calls fail and change nothing).
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
            const int fd = std::atoi(entry.path().filename().c_str());
            struct stat info {};
            if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode))
                continue;
            if (GTuned.count(info.st_ino)) {
                tuned.insert(info.st_ino);
                continue;
            }
            if (madeByTheClient(fd) && tune(fd))
                tuned.insert(info.st_ino);
        }
        GTuned = std::move(tuned);
    } catch (...) {
        // Out of memory or no /proc: the sockets keep the system's timing.
    }
}

} // namespace kovra::platform
