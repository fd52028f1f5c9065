#pragma once

#include "platform/thread/TMutex.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>

namespace kovra {

// Slots for transfer runs: at most a fixed number of runs at once, granted in the order asked.
//
// With hundreds of databases a burst of commits would otherwise start a run on every one at the
// same moment. Each run holds prepared statements and fetched rows, and the client library keeps
// the memory of its statements once it has had it, so the service's memory would follow the
// number of databases; the servers gain nothing either, since the runs compete for the same
// processors and disks. With slots it follows the number of slots, and every database still
// gets its turn in order.
//
// Threads: any. A waiter gives up when its condition holds; the condition is checked when the
// wait begins and whenever acordar is called (the owner calls it when a stop or a pause may
// have made a condition true). Never throws but for std::bad_alloc while queueing.
class TVagas {
public:
    // The slots of the service's workers.
    static constexpr std::size_t VagasDoServico = 16;
    static TVagas& doServico();

    explicit TVagas(std::size_t aVagas);
    TVagas(const TVagas&) = delete;
    TVagas& operator=(const TVagas&) = delete;

    // Waits for a slot; true once it is held (the caller then calls liberar), false when
    // desistir held first. desistir runs under this object's lock: it must be quick and must not
    // call back into it.
    bool ocupar(const std::function<bool()>& desistir);
    void liberar() noexcept;
    // Every waiter checks its condition again.
    void acordar() noexcept;

    // Slots held now, the most held at once so far, and the callers waiting now (for tests and
    // benchmarks).
    std::size_t ocupadas() const;
    std::size_t maximoOcupadas() const;
    std::size_t naFila() const;

private:
    struct TEspera {
        std::condition_variable_any sinal;
        bool vez = false;
    };

    void passarVez() REQUIRES(FLock);

    const std::size_t FVagas;
    mutable platform::TMutex FLock;
    std::list<TEspera*> FFila GUARDED_BY(FLock);
    std::size_t FOcupadas GUARDED_BY(FLock) = 0;
    std::size_t FMaximo GUARDED_BY(FLock) = 0;
};

} // namespace kovra
