#pragma once

#include "log/untLog.h"
#include "platform/service/TService.h"
#include "platform/service/TStatusChannel.h"
#include "service/TAvisoStatus.h"
#include "transfer/untLogTransfer.h"
#include "transfer/untSincronizar.h"

#include <functional>
#include <memory>

namespace kovra {

// What runs while the service serves: the transfer supervisor, the notifier that keeps systemd's
// status line on a summary of the transfers (TAvisoStatus), and the channel that answers -status
// (TStatusChannel), wired to one another.
//
// Ownership: one object on the heap holds all three, and every callback among them points at
// that object's parts, never at its owner's stack: a stop that leaves workers behind
// (TLogTransfer::PrazoParada) leaves the object to the process as a whole (see encerrar), and
// whatever such a worker still calls afterwards (the notifier it tells of its changes, the
// supervisor the notifier reads) stays alive until the process ends. The service, the log and the
// ISincronizar given must outlive the object, and, once it is left behind, the process.
//
// Threads: built, started, reached through supervisor() and ended by the service thread; the
// workers tell the notifier of their changes on their own threads.
//
// Failures: the constructor throws what the supervisor's construction throws (the watcher of the
// configuration file); a channel that cannot be opened is the opener's to report (it returns
// null and the service runs without one).
class TExecucaoServico final {
public:
    // Opens the status channel that answers with the given report, or returns null.
    using TAbrirCanal =
        std::function<std::unique_ptr<platform::TStatusChannel>(platform::TStatusChannel::TReport relatorio)>;

    // Nothing starts yet. Workers are the real ones unless aCriarProcesso is given (a seam for
    // tests); the channel is opened here when aAbrirCanal is given.
    TExecucaoServico(platform::TService& aServico, std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar,
                     TLogTransfer::TCriarProcesso aCriarProcesso = nullptr, const TAbrirCanal& aAbrirCanal = nullptr);
    // For a run that never reached encerrar: stops the channel and the notifier, then destroys
    // the supervisor, which stops its workers without a time limit. Never throws.
    ~TExecucaoServico();
    TExecucaoServico(const TExecucaoServico&) = delete;
    TExecucaoServico& operator=(const TExecucaoServico&) = delete;

    // Starts the supervisor and the notifier.
    void iniciar();

    // For the service's controls (pause, continue, reload) while it runs.
    TLogTransfer& supervisor() noexcept { return *FSupervisor; }

    // The final stop: the supervisor stops its workers within its deadline and ends, then the
    // channel and the notifier stop (both read the workers' records). When the stop left workers
    // running, the whole object is left for the process to end without it (the program then ends
    // without its exit handlers); otherwise it is destroyed, which also stops what a reload
    // started after a failed first load. On the service thread; no summary is made after it
    // returns.
    static void encerrar(std::unique_ptr<TExecucaoServico> execucao);

private:
    // Declared in the order they are built; the destructor undoes them in its own order.
    std::unique_ptr<TLogTransfer> FSupervisor;
    std::unique_ptr<TAvisoStatus> FAviso;
    std::unique_ptr<platform::TStatusChannel> FCanal;
};

} // namespace kovra
