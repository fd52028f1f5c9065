/*
 * Answers from a process-wide table keyed by host and port, and probes only when the entry is
 * older than the caller accepts. aceita claims the entry through sondando, releases GLock while
 * sondar resolves the name and tries its addresses, then stores the result and wakes the waiters.
 */
#include "TSondaServidor.h"

#include "platform/thread/TMutex.h"
#include "platform/thread/TMutexLock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <utility>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kovra {

namespace {

// The last probe of one server, and whether one is under way.
struct TResultado {
    std::chrono::steady_clock::time_point quando{};
    bool aceitou = false;
    bool sondando = false;
};

platform::TMutex GLock;
std::condition_variable_any GSondou;
std::map<std::pair<std::string, std::uint16_t>, TResultado> GResultados GUARDED_BY(GLock);
std::atomic<std::uint64_t> GSondagens{0};

// One address: a non-blocking connect, waited for up to Prazo.
bool conecta(const addrinfo& endereco)
{
    const int s =
        ::socket(endereco.ai_family, endereco.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, endereco.ai_protocol);
    if (s < 0)
        return false;
    bool aceitou = ::connect(s, endereco.ai_addr, endereco.ai_addrlen) == 0;
    if (!aceitou && errno == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int erro = 0;
        socklen_t tamanho = sizeof erro;
        // poll also reports a socket whose connection failed, so SO_ERROR has to be read as well:
        // 0 means connected. On a timeout poll returns 0, which counts as refused.
        aceitou = ::poll(&p, 1, static_cast<int>(TSondaServidor::Prazo.count())) == 1 &&
                  ::getsockopt(s, SOL_SOCKET, SO_ERROR, &erro, &tamanho) == 0 && erro == 0;
    }
    ::close(s);
    return aceitou;
}

bool sondar(const std::string& host, std::uint16_t porta)
{
    ++GSondagens;
    addrinfo dica{};
    dica.ai_family = AF_UNSPEC;
    dica.ai_socktype = SOCK_STREAM;
    dica.ai_flags = AI_NUMERICSERV;
    addrinfo* enderecos = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(porta).c_str(), &dica, &enderecos) != 0)
        return false;
    bool aceitou = false;
    // Prazo applies to each address: a host with three that do not answer takes about 3 s, besides
    // the name lookup.
    for (const addrinfo* e = enderecos; e && !aceitou; e = e->ai_next)
        aceitou = conecta(*e);
    ::freeaddrinfo(enderecos);
    return aceitou;
}

} // namespace

std::uint64_t TSondaServidor::sondagens() noexcept
{
    return GSondagens.load();
}

bool TSondaServidor::aceita(const std::string& host, std::uint16_t porta, std::chrono::steady_clock::time_point desde)
{
    try {
        platform::TMutexLock lock(GLock);
        // The reference stays valid while the lock is released below, since std::map does not move
        // its elements and none is erased here.
        TResultado& r = GResultados[{host, porta}];
        for (;;) {
            if (r.quando >= desde && r.quando != std::chrono::steady_clock::time_point{})
                return r.aceitou;
            if (!r.sondando)
                break;
            GSondou.wait(lock);
        }
        r.sondando = true;
        // Taken before the probe starts. If it runs from 10.0 s to 10.8 s, a waiter with desde 9.9
        // takes its result, but one with desde 10.5 probes again.
        const auto quando = std::chrono::steady_clock::now();
        lock.unlock();
        bool aceitou = false;
        // An exception leaving here would skip the reset of sondando, and later callers for this
        // server would wait forever.
        try {
            aceitou = sondar(host, porta);
        } catch (...) {
        }
        lock.lock();
        r.sondando = false;
        r.quando = quando;
        r.aceitou = aceitou;
        GSondou.notify_all();
        return aceitou;
    } catch (...) {
        return false;
    }
}

} // namespace kovra
