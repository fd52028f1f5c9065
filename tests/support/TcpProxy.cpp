/*
 * Relays bytes between loopback clients and a server port in one poll loop, while another thread
 * changes how it behaves. The constructor picks the port and starts run(). setModo(), congelar()
 * and the destructor change state under FLock, then write a byte to the FDespertar pipe, so that a
 * blocked poll returns and the loop rebuilds its set. run() holds the lock while it builds that
 * set and while it acts on it, but not while it waits.
 */
#include "support/TcpProxy.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace kovra::test {

namespace {

sockaddr_in endereco(std::uint16_t porta)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(porta);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

[[noreturn]] void falhar(const std::string& o_que)
{
    throw std::runtime_error("TcpProxy: " + o_que + ": " + std::to_string(errno));
}

} // namespace

TcpProxy::TcpProxy(Modo modo, std::uint16_t destino) : FDestino(destino), FModo(modo)
{
    if (::pipe(FDespertar) != 0)
        falhar("pipe");
    // Take a free port once and keep it for the proxy's life.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    int um = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    // Port 0 lets the kernel choose a free one; getsockname then tells which.
    sockaddr_in a = endereco(0);
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        falhar("bind");
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    FPorta = ntohs(a.sin_port);
    ::close(s);
    if (modo != Modo::Recusa)
        abrirEscuta();
    FThread = std::thread([this] { run(); });
}

TcpProxy::~TcpProxy()
{
    {
        std::lock_guard lock(FLock);
        FFim = true;
    }
    char c = 0;
    (void)!::write(FDespertar[1], &c, 1);
    // Joined without FLock, which run() needs in order to see FFim; holding it here would
    // deadlock.
    FThread.join();
    std::lock_guard lock(FLock);
    fecharTodas();
    fecharEscuta();
    ::close(FDespertar[0]);
    ::close(FDespertar[1]);
}

void TcpProxy::abrirEscuta()
{
    FEscuta = ::socket(AF_INET, SOCK_STREAM, 0);
    // Earlier connections on FPorta may linger in TIME_WAIT, and without this option the bind to
    // the same port could fail when listening resumes.
    int um = 1;
    ::setsockopt(FEscuta, SOL_SOCKET, SO_REUSEADDR, &um, sizeof um);
    sockaddr_in a = endereco(FPorta);
    if (::bind(FEscuta, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FEscuta, 64) != 0)
        falhar("listen");
}

void TcpProxy::fecharEscuta()
{
    if (FEscuta >= 0)
        ::close(FEscuta);
    FEscuta = -1;
}

void TcpProxy::fecharTodas()
{
    for (auto [a, b] : FPares) {
        ::shutdown(a, SHUT_RDWR);
        ::close(a);
        if (b >= 0) {
            ::shutdown(b, SHUT_RDWR);
            ::close(b);
        }
    }
    FPares.clear();
}

void TcpProxy::setModo(Modo modo)
{
    {
        std::lock_guard lock(FLock);
        // Setting the current mode again leaves the open connections alone.
        if (modo == FModo)
            return;
        fecharTodas();
        if (modo == Modo::Recusa)
            fecharEscuta();
        else if (FEscuta < 0)
            abrirEscuta();
        FModo = modo;
    }
    char c = 0;
    (void)!::write(FDespertar[1], &c, 1);
}

void TcpProxy::congelar()
{
    {
        std::lock_guard lock(FLock);
        FCongelado = true;
    }
    char c = 0;
    (void)!::write(FDespertar[1], &c, 1);
}

void TcpProxy::run()
{
    char buffer[65536];
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::lock_guard lock(FLock);
            if (FFim)
                return;
            fds.push_back({FDespertar[0], POLLIN, 0});
            // FEscuta is -1 in Recusa. poll ignores negative descriptors, so the entry does no
            // harm and keeps index 1 for the listener. The same goes for b in a silent pair.
            fds.push_back({FEscuta, POLLIN, 0});
            for (auto [a, b] : FPares) {
                // Frozen pairs stay out of the set: nobody reads their bytes, so poll would return
                // at once, over and over.
                if (FCongelado)
                    break;
                fds.push_back({a, POLLIN, 0});
                fds.push_back({b, POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
            return;

        std::lock_guard lock(FLock);
        if (FFim)
            return;
        if (fds[0].revents) {
            char c[64];
            (void)!::read(FDespertar[0], c, sizeof c);
            continue; // the sets may have changed
        }
        if (fds[1].fd >= 0 && (fds[1].revents & POLLIN)) {
            int cliente = ::accept(FEscuta, nullptr, nullptr);
            if (cliente >= 0) {
                ++FAceitas;
                int servidor = -1;
                if (FModo == Modo::Encaminha && !FCongelado) {
                    servidor = ::socket(AF_INET, SOCK_STREAM, 0);
                    sockaddr_in a = endereco(FDestino);
                    if (::connect(servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                        ::close(servidor);
                        ::close(cliente);
                        // The client sees its connection close. Bytes waiting on other pairs are
                        // reported again by the next poll, so skipping them here loses nothing.
                        continue;
                    }
                }
                FPares.emplace_back(cliente, servidor);
            }
        }
        // Move what arrived (a silent pair swallows it); a side that closed closes its pair.
        auto revents = [&](int fd) {
            // Starts at 2, past the pipe and the listener. A pair accepted in this pass, or a
            // frozen one, is not in fds, so it gets 0 and passar leaves it alone.
            for (std::size_t k = 2; k < fds.size(); ++k)
                if (fds[k].fd == fd)
                    return fds[k].revents;
            return short(0);
        };
        auto passar = [&](int de, int para) {
            if (!(revents(de) & (POLLIN | POLLHUP | POLLERR)))
                return true;
            ssize_t n = ::read(de, buffer, sizeof buffer);
            // 0 is the peer's orderly close and a negative value an error; both end the pair.
            if (n <= 0)
                return false;
            // write may take only part of the data: if it accepts 600 of 1000 bytes, the next turn
            // sends the other 400. With para at -1 the loop is skipped and the bytes are dropped.
            for (ssize_t escrito = 0; para >= 0 && escrito < n;) {
                ssize_t m = ::write(para, buffer + escrito, size_t(n - escrito));
                if (m <= 0)
                    return false;
                escrito += m;
            }
            return true;
        };
        std::vector<std::pair<int, int>> vivos;
        for (auto [a, b] : FPares) {
            if (passar(a, b) && (b < 0 || passar(b, a))) {
                vivos.emplace_back(a, b);
                continue;
            }
            ::close(a);
            if (b >= 0)
                ::close(b);
        }
        FPares = std::move(vivos);
    }
}

} // namespace kovra::test
