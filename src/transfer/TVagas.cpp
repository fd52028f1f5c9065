/*
 * Lends out a limited number of slots, first come, first served. ocupar takes a free one or queues
 * a TEspera from its own stack; when a slot comes free, passarVez grants it to the front of the
 * queue and counts it as held before that thread wakes.
 */
#include "TVagas.h"

#include "platform/thread/TMutexLock.h"

#include <algorithm>

namespace kovra {

TVagas& TVagas::doServico()
{
    static TVagas vagas(VagasDoServico);
    return vagas;
}

// At least one slot, since with none ocupar would wait until desistir held.
TVagas::TVagas(std::size_t aVagas) : FVagas(std::max<std::size_t>(aVagas, 1)) {}

bool TVagas::ocupar(const std::function<bool()>& desistir)
{
    platform::TMutexLock lock(FLock);
    if (desistir())
        return false;
    // A newcomer queues behind existing waiters even if a slot is free.
    if (FFila.empty() && FOcupadas < FVagas) {
        FMaximo = std::max(FMaximo, ++FOcupadas);
        return true;
    }
    TEspera eu;
    const auto lugar = FFila.insert(FFila.end(), &eu);
    for (;;) {
        // Tested before the queue is touched: once vez is set, passarVez has removed the entry and
        // lugar is no longer valid.
        if (eu.vez) {
            if (!desistir())
                return true;
            // Given the slot and gave up at once: it goes to the next in line.
            --FOcupadas;
            passarVez();
            return false;
        }
        if (desistir()) {
            FFila.erase(lugar);
            passarVez();
            return false;
        }
        eu.sinal.wait(lock);
    }
}

void TVagas::liberar() noexcept
{
    platform::TMutexLock lock(FLock);
    if (FOcupadas > 0)
        --FOcupadas;
    passarVez();
}

void TVagas::passarVez()
{
    while (FOcupadas < FVagas && !FFila.empty()) {
        TEspera* proxima = FFila.front();
        FFila.pop_front();
        proxima->vez = true;
        FMaximo = std::max(FMaximo, ++FOcupadas);
        // Notified with FLock held: the waiter cannot return and destroy sinal, which lives on its
        // stack, until the lock is released.
        proxima->sinal.notify_one();
    }
}

void TVagas::acordar() noexcept
{
    platform::TMutexLock lock(FLock);
    for (TEspera* espera : FFila)
        espera->sinal.notify_one();
}

std::size_t TVagas::ocupadas() const
{
    platform::TMutexLock lock(FLock);
    return FOcupadas;
}

std::size_t TVagas::maximoOcupadas() const
{
    platform::TMutexLock lock(FLock);
    return FMaximo;
}

std::size_t TVagas::naFila() const
{
    platform::TMutexLock lock(FLock);
    return FFila.size();
}

} // namespace kovra
