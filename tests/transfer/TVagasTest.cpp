#include "transfer/TVagas.h"

#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace kovra;
using kovra::test::waitUntil;

namespace {

// Callers that queue one after the other, each recording when it got its slot.
class Fila {
public:
    explicit Fila(TVagas& vagas) : FVagas(vagas) {}
    ~Fila()
    {
        for (auto& t : FThreads)
            t.join();
    }

    // Starts caller `nome`, which asks for a slot until `desistir` holds, and returns once it waits.
    void entrar(int nome, const std::atomic<bool>& desistir)
    {
        const size_t antes = FVagas.naFila();
        FThreads.emplace_back([this, nome, &desistir] {
            const bool obteve = FVagas.ocupar([&] { return desistir.load(); });
            std::lock_guard lock(FLock);
            (obteve ? FObtiveram : FDesistiram).push_back(nome);
        });
        ASSERT_TRUE(waitUntil([&] { return FVagas.naFila() == antes + 1; }));
    }
    std::vector<int> obtiveram()
    {
        std::lock_guard lock(FLock);
        return FObtiveram;
    }
    std::vector<int> desistiram()
    {
        std::lock_guard lock(FLock);
        return FDesistiram;
    }

private:
    TVagas& FVagas;
    std::vector<std::thread> FThreads;
    std::mutex FLock;
    std::vector<int> FObtiveram;
    std::vector<int> FDesistiram;
};

} // namespace

TEST(TVagasTest, NoMoreThanTheSlotsAreHeldAndWaitersGetThemInTheOrderTheyAsked)
{
    TVagas vagas(2);
    const std::atomic<bool> nunca{false};
    ASSERT_TRUE(vagas.ocupar([] { return false; }));
    ASSERT_TRUE(vagas.ocupar([] { return false; }));
    {
        Fila fila(vagas);
        for (int nome : {1, 2, 3})
            fila.entrar(nome, nunca);
        EXPECT_TRUE(fila.obtiveram().empty());

        vagas.liberar();
        ASSERT_TRUE(waitUntil([&] { return fila.obtiveram().size() == 1; }));
        vagas.liberar();
        ASSERT_TRUE(waitUntil([&] { return fila.obtiveram().size() == 2; }));
        EXPECT_EQ(vagas.naFila(), 1u);
        vagas.liberar();
        ASSERT_TRUE(waitUntil([&] { return fila.obtiveram().size() == 3; }));
        EXPECT_EQ(fila.obtiveram(), (std::vector<int>{1, 2, 3}));
    }
    EXPECT_EQ(vagas.ocupadas(), 2u);
    EXPECT_EQ(vagas.maximoOcupadas(), 2u);
    vagas.liberar();
    vagas.liberar();
    EXPECT_EQ(vagas.ocupadas(), 0u);
}

// A waiter whose condition comes true (a stop, a pause) leaves the line once woken, holding
// nothing; the one behind it moves up. A condition already true at the start never waits.
TEST(TVagasTest, AWaiterWhoseConditionHoldsLeavesTheLineAndTheNextMovesUp)
{
    TVagas vagas(1);
    EXPECT_FALSE(vagas.ocupar([] { return true; }));
    ASSERT_TRUE(vagas.ocupar([] { return false; }));
    std::atomic<bool> desiste{false};
    const std::atomic<bool> nunca{false};
    {
        Fila fila(vagas);
        fila.entrar(1, desiste);
        fila.entrar(2, nunca);
        desiste = true;
        vagas.acordar();
        ASSERT_TRUE(waitUntil([&] { return fila.desistiram().size() == 1; }));
        EXPECT_EQ(vagas.naFila(), 1u);
        vagas.liberar();
        ASSERT_TRUE(waitUntil([&] { return fila.obtiveram().size() == 1; }));
        EXPECT_EQ(fila.obtiveram(), std::vector<int>{2});
        EXPECT_EQ(fila.desistiram(), std::vector<int>{1});
    }
    EXPECT_EQ(vagas.ocupadas(), 1u);
    vagas.liberar();
}
