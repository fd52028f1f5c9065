/*
 * Passes groups of lines from the run's thread to a writer thread through a bounded queue. Both
 * sides wait on one condition variable, for work, for room or for the writer to be idle, so each
 * change of state notifies all.
 */
#include "TLinhasDeProgresso.h"

#include "platform/thread/TMutexLock.h"

namespace kovra {

TLinhasDeProgresso::TLinhasDeProgresso(TGravar aGravar) : FGravar(std::move(aGravar)) {}

TLinhasDeProgresso::~TLinhasDeProgresso()
{
    {
        platform::TMutexLock lock(FLock);
        FFim = true;
    }
    FSinal.notify_all();
    if (FThread.joinable())
        FThread.join();
}

void TLinhasDeProgresso::informar(std::vector<std::string> linhas)
{
    if (!FThread.joinable())
        FThread = std::thread([this] { executar(); });
    {
        platform::TMutexLock lock(FLock);
        FSinal.wait(lock, [this]() REQUIRES(FLock) { return FFila.size() < MaximoNaFila; });
        FFila.push_back(std::move(linhas));
    }
    FSinal.notify_all();
}

void TLinhasDeProgresso::esperar()
{
    platform::TMutexLock lock(FLock);
    FSinal.wait(lock, [this]() REQUIRES(FLock) { return FFila.empty() && !FGravando; });
}

// Writes the queued groups in order; at the end, only once the queue is empty.
void TLinhasDeProgresso::executar()
{
    platform::TMutexLock lock(FLock);
    for (;;) {
        FSinal.wait(lock, [this]() REQUIRES(FLock) { return !FFila.empty() || FFim; });
        // FFim alone does not end the loop: groups still queued are written first.
        if (FFila.empty())
            return;
        std::vector<std::string> linhas = std::move(FFila.front());
        FFila.pop_front();
        // The group has left the queue but is not written yet; without this flag esperar would
        // return too early.
        FGravando = true;
        // Unlocked so that informar can queue more during a slow write.
        lock.unlock();
        try {
            FGravar(linhas);
        } catch (...) {
            // Lost: the run's own lines go on.
        }
        lock.lock();
        FGravando = false;
        FSinal.notify_all();
    }
}

} // namespace kovra
