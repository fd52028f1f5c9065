#include "transfer/TLinhasDeProgresso.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace kovra;
using namespace std::chrono_literals;

namespace {

// What was written, and on which thread.
struct Gravadas {
    std::mutex lock;
    std::vector<std::string> linhas;
    std::thread::id thread;
};

} // namespace

// Groups are written in order, on a thread other than the run's; esperar returns only once all
// of them are in, however slow the log is.
TEST(TLinhasDeProgresso, GroupsAreWrittenInOrderOffTheRunsThreadAndEsperarWaitsForThem)
{
    Gravadas g;
    TLinhasDeProgresso progresso([&g](const std::vector<std::string>& linhas) {
        std::this_thread::sleep_for(5ms);
        std::lock_guard lock(g.lock);
        g.thread = std::this_thread::get_id();
        g.linhas.insert(g.linhas.end(), linhas.begin(), linhas.end());
    });
    std::vector<std::string> esperadas;
    for (int grupo = 0; grupo < 20; ++grupo) {
        std::vector<std::string> linhas;
        for (int i = 1; i <= 3; ++i)
            linhas.push_back(" " + std::to_string(grupo * 3 + i) + " / 60 ");
        esperadas.insert(esperadas.end(), linhas.begin(), linhas.end());
        progresso.informar(std::move(linhas));
    }
    progresso.esperar();
    std::lock_guard lock(g.lock);
    EXPECT_EQ(g.linhas, esperadas);
    EXPECT_NE(g.thread, std::this_thread::get_id());
}

// A run far ahead of a slow log waits for room: no more than MaximoNaFila groups are ever queued.
TEST(TLinhasDeProgresso, ARunFarAheadOfTheLogWaitsForRoomInTheQueue)
{
    std::atomic<int> gravados{0};
    TLinhasDeProgresso progresso([&](const std::vector<std::string>&) {
        std::this_thread::sleep_for(1ms);
        ++gravados;
    });
    const int grupos = int(TLinhasDeProgresso::MaximoNaFila) * 3;
    for (int i = 0; i < grupos; ++i) {
        progresso.informar({std::to_string(i)});
        // Queued and not yet written: never more than the queue holds, plus the one being written.
        EXPECT_LE(i + 1 - gravados.load(), int(TLinhasDeProgresso::MaximoNaFila) + 1) << i;
    }
    progresso.esperar();
    EXPECT_EQ(gravados.load(), grupos);
}

// Whatever is still queued when the run ends is written before the object goes, and a group the
// log fails to take costs only that group.
TEST(TLinhasDeProgresso, NothingQueuedIsLostAtTheEndAndAFailingGroupCostsOnlyItself)
{
    Gravadas g;
    {
        TLinhasDeProgresso progresso([&g](const std::vector<std::string>& linhas) {
            std::this_thread::sleep_for(2ms);
            if (linhas.front() == "falha")
                throw std::runtime_error("log quebrado");
            std::lock_guard lock(g.lock);
            g.linhas.insert(g.linhas.end(), linhas.begin(), linhas.end());
        });
        progresso.informar({"a", "b"});
        progresso.informar({"falha"});
        for (int i = 0; i < 50; ++i)
            progresso.informar({std::to_string(i)});
    }
    std::lock_guard lock(g.lock);
    ASSERT_EQ(g.linhas.size(), 52u);
    EXPECT_EQ(g.linhas[0], "a");
    EXPECT_EQ(g.linhas[1], "b");
    EXPECT_EQ(g.linhas.back(), "49");

    // A run that queues nothing starts no thread and waits for nothing.
    TLinhasDeProgresso vazio([](const std::vector<std::string>&) { FAIL(); });
    vazio.esperar();
}
