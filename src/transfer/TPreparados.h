#pragma once

#include "platform/thread/TMutex.h"

#include <cstddef>
#include <functional>
#include <list>
#include <unordered_map>

namespace kovra {

// The workers whose connections keep their prepared statements between runs: the most recently
// run ones, at most a fixed number.
//
// Preparing a run's statements again for every run costs each run round trips and the server
// the work of preparing (the purge's lists have a thousand parameters); keeping them on every
// connection costs the service about a megabyte and a half per database, which the client
// library never hands back. A database that runs often keeps them; one that has fallen out of
// the most recent is asked to free them (it does so on its own thread, the only one that uses
// its connections).
//
// Threads: any. The request runs under this object's lock, on the thread of the worker whose
// run pushed the other out: it must be quick (set a flag, wake a thread) and must not call back
// into this object. A worker leaves before it is destroyed (sair), after which it is never asked.
class TPreparados {
public:
    // How many databases of the service keep their statements.
    static constexpr std::size_t PreparadosDoServico = 32;
    static TPreparados& doServico();

    using TPedido = std::function<void()>;

    explicit TPreparados(std::size_t aCapacidade);
    TPreparados(const TPreparados&) = delete;
    TPreparados& operator=(const TPreparados&) = delete;

    // `quem` has just run and keeps its statements: it becomes the most recent. When more than
    // the capacity keep theirs, the least recent is asked (its pedido) and leaves.
    void usou(const void* quem, TPedido pedido);
    // `quem` freed its statements or lost its connections. Idempotent.
    void sair(const void* quem) noexcept;
    bool mantem(const void* quem) const;
    std::size_t quantidade() const;

private:
    struct TEntrada {
        const void* quem;
        TPedido pedido;
    };

    const std::size_t FCapacidade;
    mutable platform::TMutex FLock;
    std::list<TEntrada> FOrdem GUARDED_BY(FLock); // least recent first
    std::unordered_map<const void*, std::list<TEntrada>::iterator> FPorQuem GUARDED_BY(FLock);
};

} // namespace kovra
