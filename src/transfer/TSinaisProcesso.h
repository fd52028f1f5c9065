#pragma once

#include "platform/thread/TMutex.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string>

namespace kovra {

// What the other threads tell a transfer worker's thread, and its sleeps until they do: the
// listener's notifications and its failure, the service's pause and continue and its requests
// for the lag, the request to free the statements kept prepared, and the owner's stop (read
// through the worker's own flag). aguardarTrabalho says what woke the worker, in one order: a
// listener that stopped first, then a stop, a request to free the statements, a notification, a
// poll that came due, a request for the lag. While paused nothing starts: notifications and a poll
// that comes due are kept for continue, which runs a poll at once.
//
// Threads: one object per worker. The aguardar... calls belong to the worker's thread; the
// others may come from any thread and never block for long. Failures: none of its own; a call
// that cannot notify (out of memory) throws std::system_error.
class TSinaisProcesso final {
public:
    // What woke the worker.
    enum class TTrabalho { Nenhum, Evento, Verificacao, OuvinteParou, Atraso, LiberarComandos };

    // terminado: the worker's stop flag, read under the lock; acordar must follow once it is set.
    explicit TSinaisProcesso(std::function<bool()> terminado);

    // New connections: no notification pending, the listener not armed nor stopped, no request
    // to free the statements.
    void reiniciar();

    // The listener's thread: a notification; the listener armed; the listener stopped, and why.
    void evento();
    void ouvinteArmado();
    void ouvinteParou(const std::string& erro);

    // The service thread.
    void pausar(bool aPausado);
    bool pausado();
    // A status query's request for the lag: decidir is told whether the worker wakes for any
    // arrival (its listener armed and working, not paused, no notification unanswered) and
    // whether a notification waits; when it says so, the worker wakes to measure. decidir's
    // answer.
    bool pedirAtraso(const std::function<bool(bool atento, bool anunciados)>& decidir);

    // The statements kept prepared are to be freed; comandosEmUso: a run is using them again,
    // which makes an earlier request stale.
    void liberarComandos();
    void comandosEmUso();

    // Wakes every sleep, for the stop.
    void acordar();

    // Sleeps until something is to be done, or the poll's time comes (never while paused), and
    // says what; for OuvinteParou, erroOuvinte says why.
    TTrabalho aguardarTrabalho(std::chrono::steady_clock::time_point verificacao, std::string& erroOuvinte);
    // Sleeps until ate or a stop; true when the time ran out.
    bool aguardar(std::chrono::steady_clock::time_point ate);
    // While paused, waits for continue; false when a stop came first.
    bool aguardarContinuar();
    // Until the stop.
    void aguardarTermino();

    // Notifications so far, and how often aguardarTrabalho has woken.
    std::uint64_t notificacoes() const noexcept { return FNotificacoes.load(); }
    std::uint64_t despertares() const noexcept { return FDespertares.load(); }

private:
    const std::function<bool()> FTerminado;
    platform::TMutex FLock;
    std::condition_variable_any FSinal;
    bool FEventoPendente GUARDED_BY(FLock) = false;
    bool FOuvinteParou GUARDED_BY(FLock) = false;
    std::string FErroOuvinte GUARDED_BY(FLock);
    bool FPausado GUARDED_BY(FLock) = false;
    bool FVerificarJa GUARDED_BY(FLock) = false;
    bool FLiberarComandos GUARDED_BY(FLock) = false;
    bool FMedirAtraso GUARDED_BY(FLock) = false;
    bool FOuvinteArmado GUARDED_BY(FLock) = false;
    std::atomic<std::uint64_t> FNotificacoes{0};
    std::atomic<std::uint64_t> FDespertares{0};
};

} // namespace kovra
