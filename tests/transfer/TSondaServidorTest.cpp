#include "transfer/TSondaServidor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace kovra;
using Clock = std::chrono::steady_clock;

namespace {

// A port on 127.0.0.1 that listens until it is closed; it stays reserved (bound) afterwards, so
// that nothing else takes it and connections to it are refused.
class Porta {
public:
    Porta()
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        EXPECT_EQ(::bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &n), 0);
        FPorta = ntohs(a.sin_port);
    }
    ~Porta() { ::close(FSocket); }
    void escutar() { EXPECT_EQ(::listen(FSocket, 64), 0); }
    std::uint16_t numero() const { return FPorta; }

private:
    int FSocket;
    std::uint16_t FPorta = 0;
};

} // namespace

TEST(TSondaServidorTest, APortThatListensAcceptsAndOneThatDoesNotRefuses)
{
    Porta escuta;
    escuta.escutar();
    Porta fechada;
    EXPECT_TRUE(TSondaServidor::aceita("127.0.0.1", escuta.numero(), Clock::now()));
    EXPECT_TRUE(TSondaServidor::aceita("localhost", escuta.numero(), Clock::now()));
    EXPECT_FALSE(TSondaServidor::aceita("127.0.0.1", fechada.numero(), Clock::now()));
    // A name that cannot resolve (RFC 6761) reads as refused.
    EXPECT_FALSE(TSondaServidor::aceita("servidor.invalid", escuta.numero(), Clock::now()));
}

// Callers that need a result from after the same moment share one probe; a caller that needs
// a newer one than the last probe gives probes again, and sees the port as it is now.
TEST(TSondaServidorTest, CallersShareAProbeMadeAfterTheMomentTheyNeedAndNeverTakeAnOlderOne)
{
    Porta porta;
    porta.escutar();
    const auto desde = Clock::now();
    const auto antes = TSondaServidor::sondagens();
    std::vector<std::thread> threads;
    std::vector<char> aceitou(16, 0);
    for (size_t i = 0; i < aceitou.size(); ++i)
        threads.emplace_back([&, i] { aceitou[i] = TSondaServidor::aceita("127.0.0.1", porta.numero(), desde); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(TSondaServidor::sondagens() - antes, 1u);
    for (char a : aceitou)
        EXPECT_TRUE(a);

    // The same moment again: the probe above serves.
    EXPECT_TRUE(TSondaServidor::aceita("127.0.0.1", porta.numero(), desde));
    EXPECT_EQ(TSondaServidor::sondagens() - antes, 1u);
    // A later one: a new probe, which finds the port refusing now.
    Porta outra;
    EXPECT_FALSE(TSondaServidor::aceita("127.0.0.1", outra.numero(), Clock::now()));
    outra.escutar();
    EXPECT_TRUE(TSondaServidor::aceita("127.0.0.1", outra.numero(), Clock::now()));
    EXPECT_EQ(TSondaServidor::sondagens() - antes, 3u);
}
