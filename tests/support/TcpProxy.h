#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace kovra::test {

// A TCP port on 127.0.0.1 that stands for a database server a test can break at will: it
// refuses connections (nothing listens), forwards them to the real server, or accepts them and
// never answers. Switching away from forwarding drops every forwarded connection, as a network
// or a server going away would. The port stays the same throughout.
//
// Threads: the test's thread switches modes; one thread of the proxy's own moves the bytes.
class TcpProxy {
public:
    enum class Modo { Recusa, Encaminha, Silencio };

    explicit TcpProxy(Modo modo, std::uint16_t destino = 3050);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    std::uint16_t porta() const { return FPorta; }
    void setModo(Modo modo);
    // Keeps every connection open and moves nothing more on any of them, as a server that has
    // stopped answering (a hung host) would; new connections are held silent too.
    void congelar();
    // Connections accepted so far (forwarded or held silent).
    int aceitas() const { return FAceitas.load(); }

private:
    void abrirEscuta();
    void fecharEscuta();
    void fecharTodas();
    void run();

    const std::uint16_t FDestino;
    std::uint16_t FPorta = 0;
    std::atomic<int> FAceitas{0};
    int FDespertar[2] = {-1, -1};

    std::mutex FLock;
    Modo FModo;                              // GUARDED_BY(FLock)
    int FEscuta = -1;                        // GUARDED_BY(FLock)
    std::vector<std::pair<int, int>> FPares; // GUARDED_BY(FLock); second -1 when silent
    bool FFim = false;                       // GUARDED_BY(FLock)
    bool FCongelado = false;                 // GUARDED_BY(FLock)
    std::thread FThread;
};

} // namespace kovra::test
