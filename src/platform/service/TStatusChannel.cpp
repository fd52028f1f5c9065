/*
 * Lets a running service hand its report to another process over a Unix socket. The constructor
 * binds the listener before starting the thread; Execute then polls it and passes each accepted
 * connection to answer, which sends one report. Query is the other end: it goes through the
 * candidate folders, checks who owns folder and socket, connects, checks the peer's user and reads
 * to the end of the stream. Both ends build the file name with SocketName, so they meet only when
 * given the same executable string.
 */
#include "TStatusChannel.h"

#include "TRuntimeFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kovra::platform {

namespace {

std::string systemError(const std::string& what, int code)
{
    return what + ": " + std::strerror(code);
}

// Returns false when path and its terminating zero do not fit. On Linux sun_path has 108 bytes, so
// 107 characters is the longest path accepted.
bool makeAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to the socket at path; the descriptor, or -1 with errno set.
int connectTo(const std::string& path)
{
    sockaddr_un address;
    if (!makeAddress(path, address)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // close may overwrite errno, which callers read to tell a dead socket from a real error.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Splits the timeout into the two parts of a timeval: 1500 ms becomes 1 s and 500000 µs. Zero
// would mean waiting without a limit.
void setTimeout(int fd, int option, std::chrono::milliseconds timeout)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

} // namespace

std::string TStatusChannel::SocketName(const std::string& executable)
{
    // FNV-1a: stable across builds and runs, unlike std::hash.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : executable) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char name[40];
    std::snprintf(name, sizeof name, "status-%016llx.sock", static_cast<unsigned long long>(hash));
    return name;
}

namespace {

// The listening socket at path, replacing what a dead instance left there.
int bindListener(const std::string& path)
{
    sockaddr_un address;
    if (!makeAddress(path, address))
        throw std::runtime_error(systemError(path, ENAMETOOLONG));
    // A connection that succeeds proves that a live process listens at path. Otherwise the file is
    // removed first, because bind refuses an existing path even when nobody listens on it.
    if (int other = connectTo(path); other >= 0) {
        ::close(other);
        throw std::runtime_error(path + ": another instance of this program answers there");
    }
    ::unlink(path.c_str());

    // Non-blocking, because a client may vanish between poll and accept4; a blocking accept would
    // then keep Execute from seeing Terminated.
    TFileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid())
        throw std::runtime_error(systemError(path, errno));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error(systemError(path, errno));
    // The mode is set before listen: until then connections are refused, so nobody gets in under
    // the mode bind gave the file.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 8) != 0) {
        int error = errno;
        ::unlink(path.c_str());
        throw std::runtime_error(systemError(path, error));
    }
    return listener.release();
}

} // namespace

TStatusChannel::TStatusChannel(const std::string& folder, const std::string& executable, TReport report)
    : FReport(std::move(report)), FPath(folder + "/" + SocketName(executable)), FListener(bindListener(FPath))
{
    // Started last, since Execute uses FReport and FListener. FListener is itself built from
    // FPath, so FPath must stay declared before it.
    Start();
}

TStatusChannel::~TStatusChannel()
{
    // The thread uses this class's members, so it has to end before they are destroyed. The socket
    // file is removed once nothing answers on it.
    TerminateAndWait();
    ::unlink(FPath.c_str());
}

void TStatusChannel::Execute()
{
    while (!Terminated()) {
        pollfd waiting{FListener.get(), POLLIN, 0};
        // The 100 ms limit bounds how long a stop request goes unnoticed. A timeout and an error
        // such as EINTR both lead back to the flag.
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        TFileHandle client(::accept4(FListener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (client.valid())
            answer(client.get());
    }
}

void TStatusChannel::answer(int client)
{
    // The folder already keeps other users out; the peer's identity is checked all the same.
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != 0 && peer.uid != ::geteuid()))
        return;
    std::string report;
    try {
        report = FReport();
    } catch (const std::exception&) {
        return; // the client reads an empty answer: status unknown
    }
    // A client that stops reading must not hold the channel, nor one that went away kill the
    // process with SIGPIPE.
    setTimeout(client, SO_SNDTIMEO, std::chrono::seconds(1));
    for (size_t sent = 0; sent < report.size();) {
        // send may take only part of the report; sent moves on and the loop offers the rest.
        // Errors other than EINTR, including the timeout's EAGAIN, give up on this client.
        ssize_t n = ::send(client, report.data() + sent, report.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        sent += static_cast<size_t>(n);
    }
}

TStatusChannel::TQuery TStatusChannel::Query(const std::string& serviceName, const std::string& serviceUser,
                                             const std::string& executable, std::chrono::milliseconds timeout)
{
    const std::vector<uid_t> trusted = TRuntimeFolder::TrustedOwners(serviceUser);
    const std::string untrusted = "its answer is not trusted. Remove it (as root) if no instance of the service "
                                  "runs from there";
    std::string refused;
    // The first socket that accepts a connection decides the result. Missing and dead sockets are
    // skipped, a failed ownership check ends the search at once, and other errors are kept in
    // refused in case no later folder answers.
    for (const auto& folder : TRuntimeFolder::ForQuery(serviceName)) {
        const std::string path = folder + "/" + SocketName(executable);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
            // Nothing there: not running here.
            if (errno != ENOENT && errno != ENOTDIR)
                refused = systemError(path, errno);
            continue;
        }
        try {
            TRuntimeFolder::RequireTrusted(folder, trusted, true, untrusted);
            TRuntimeFolder::RequireTrusted(path, trusted, false, untrusted);
        } catch (const std::exception& e) {
            return {TQueryResult::Unreadable, e.what()};
        }
        TFileHandle fd(connectTo(path));
        if (!fd.valid()) {
            // A socket left by an instance that died: not running here.
            if (errno != ENOENT && errno != ECONNREFUSED && errno != ENOTDIR)
                refused = systemError(path, errno);
            continue;
        }
        // Owning the file does not prove who listens on it, so the kernel is asked for the peer's
        // user. This comes before the first read, so a rejected process's text never reaches the
        // caller.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            return {TQueryResult::Unreadable, systemError(path, errno)};
        if (std::find(trusted.begin(), trusted.end(), peer.uid) == trusted.end())
            return {TQueryResult::Unreadable, path + ": answered by process " + std::to_string(peer.pid) + " of " +
                                                  TRuntimeFolder::UserName(peer.uid) + ": " + untrusted};
        setTimeout(fd.get(), SO_RCVTIMEO, timeout);
        std::string text;
        char buffer[8192];
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // An expired receive timeout shows up as EAGAIN; it is reported as ETIMEDOUT so that
            // the message speaks of a timeout.
            if (n < 0)
                return {TQueryResult::Unreadable, systemError(path, errno == EAGAIN ? ETIMEDOUT : errno)};
            break;
        }
        // answer closes the connection without sending anything when it rejects the caller or
        // FReport throws, so an empty stream counts as a failure, not as an empty report.
        if (text.empty())
            return {TQueryResult::Unreadable, path + ": the service gave no report"};
        return {TQueryResult::Answered, text};
    }
    if (!refused.empty())
        return {TQueryResult::Unreadable, refused};
    return {TQueryResult::NotRunning, ""};
}

} // namespace kovra::platform
