#pragma once

#include "configuration/TProblemaConfiguracao.h"
#include "configuration/kovraConfiguracao.h"
#include "log/untLog.h"
#include "platform/thread/TMutex.h"
#include "platform/thread/TThread.h"
#include "transfer/TAcumulado.h"
#include "transfer/TProcesso.h"
#include "transfer/TSituacaoProcesso.h"
#include "transfer/fileChangeNotify.h"
#include "transfer/untSincronizar.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kovra {

// The transfer supervisor: loads the configuration, runs one transfer worker for every database
// entry with audit transfer enabled, restarts all of them from a freshly loaded configuration
// whenever the configuration file changes, and stops them all at the end.
//
// Threads: created, started, terminated, waited for and destroyed by the service thread. Its own
// thread makes the first load, calls ISincronizar::sincronizar every 100 ms and makes the final
// stop; every reload runs on the watcher's thread. One lock (FProcessosLock) is held across a
// whole load or stop, so the worker list never changes on two threads at once; once the final
// stop has been asked for, a reload starts nothing, and one that is waiting for its old workers
// to end gives up at the stop's deadline (PrazoParada) and lets the stop through. Workers connect
// on their own threads, so a load never waits for a database, and a stop asks every worker to end
// before it waits for the first.
//
// Readers (situacoes) see every database throughout: a worker asked to end stays listed, as
// stopping, until it has ended and its successor has been started; the successor shows its
// predecessor's figures until it reports, and each database's counters add up over reloads (kept
// by description), counting from the supervisor's start.
//
// Failures: a worker retries its own activation (and reports it); a worker that cannot even be
// created is logged and skipped; a failed first load ends the thread (the error stays with it)
// while the watcher keeps running, so a later change of the file can still start workers; the
// destructor stops those too.
class TLogTransfer final : public platform::TThread {
public:
    // Creates a worker for one entry, a suspended thread that the supervisor starts.
    using TCriarProcesso = std::function<std::unique_ptr<TProcesso>(
        std::shared_ptr<IKovraLogTransferConfig>, std::shared_ptr<IKovraBanco>, std::shared_ptr<ILog>)>;

    // Suspended; the watcher is created for the configuration file but not started. aSincronizar
    // must outlive the supervisor (the service does: the run procedure destroys the supervisor).
    TLogTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar);
    // Same, with workers made by aCriarProcesso (a seam for tests).
    TLogTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TCriarProcesso aCriarProcesso);
    // Terminates and waits for the supervisor's thread, then stops the workers and the watcher.
    // Never throws.
    ~TLogTransfer() override;

    // Loads the configuration and restarts the workers. The watcher's change handler; Sender is
    // ignored. A file that cannot be loaded (missing, not well-formed, a value that does not
    // read) gets one error line naming the file and the reason, then the error is raised again;
    // the previous configuration and workers stay as they were. Every fault that the loaded
    // configuration shows by itself (TVerificacaoConfiguracao: a value the reader replaced, such
    // as a ciclo that is not a positive integer, an entry without a database, no enabled entry,
    // a repeated source or description) gets one error line; the values that apply are the
    // reader's, and of entries that repeat an earlier one's source only the first runs.
    void carregarConfiguracao(TFileChangNotify& Sender);

    // Reloads the configuration as a change of the file does, on the watcher's thread within its
    // poll, whether or not the file changed (SIGHUP). aoTerminar, when given, runs on that thread
    // once the reload has ended, well or not. Any thread; returns at once. A reload asked for
    // after the final stop began does nothing, and one asked for after the watcher stopped never
    // runs (nor its aoTerminar).
    void recarregar(std::function<void()> aoTerminar = {});

    // How many workers run now (for observers; takes the lock).
    size_t quantidadeProcessos();

    // The record of every database served, in the configuration's order, as TAcumulado::vista
    // gives it (lag brought to now). Any thread; never waits for a load or a stop in progress.
    std::vector<TSituacaoProcesso> situacoes();
    // Same, after asking the workers whose lag may be stale to measure it, and waiting at most
    // espera for their figures (for a status query; see TProcesso::pedirAtraso).
    std::vector<TSituacaoProcesso> situacoes(std::chrono::milliseconds espera);

    // Told, on the worker's thread, whenever a worker changes state or ends a run (see
    // TProcesso). Set before Start.
    void setAoMudar(TProcesso::TAoMudar aAoMudar) { FAoMudar = std::move(aAoMudar); }

    // What the last successful load found wrong with the configuration by itself (the lines it
    // wrote, TVerificacaoConfiguracao), for a status to show: no enabled entry, an entry held
    // back for repeating a source, ... Any thread; never waits for a load or a stop in progress.
    std::vector<TProblemaConfiguracao> problemasConfiguracao();

    // Pauses or continues every worker, those of later loads included. Any thread.
    void pausar(bool aPausado);

    // How long the final stop waits for the workers to end. A worker still waiting for a server
    // past it (a detach the server does not answer) is abandoned: left running, never destroyed,
    // for the process to end without it. Ending between two commit points loses nothing.
    static constexpr std::chrono::milliseconds PrazoParada{3000};

    // Workers that final stops abandoned in this process (see PrazoParada). Their objects, and
    // whatever they call (the log, the observer), must then outlive the process: the owner ends
    // it without destroying them.
    static size_t abandonados() noexcept;

    // Whether anything of the transfers may still be running in this process: a worker that a
    // final stop abandoned, or a connection attempt that a stop or reload walked away from (it
    // closes what it opened when its server answers). Any thread.
    static bool restaTrabalho() noexcept;

    // A test seam: runs on the supervisor's thread after the final stop of the workers and before
    // the watcher is stopped, where a reload may still arrive. Set before Start.
    void setAntesDePararObservador(std::function<void()> aGancho) { FAntesDePararObservador = std::move(aGancho); }

protected:
    void Execute() override;
    // Sets the final stop's deadline, which a reload in progress keeps too.
    void TerminatedSet() noexcept override;

private:
    // One enabled entry as readers see it, from its worker's start until its successor's, or the
    // end of the final stop.
    struct TVisivel {
        std::string chave;             // the description, and which of the entries so described
        TProcesso* processo = nullptr; // its worker; null once that has ended
        bool parando = false;
    };

    std::shared_ptr<IKovraConfiguracao> lerConfiguracao();
    void iniciarProcessos() REQUIRES(FProcessosLock);
    // Without a deadline it waits for every worker; with one, it abandons those still running. A
    // reload's (recarga) waits without one until the final stop begins, then keeps the stop's.
    void pararProcessos(std::optional<std::chrono::steady_clock::time_point> prazo = std::nullopt, bool recarga = false)
        REQUIRES(FProcessosLock);
    bool aguardarFim(TProcesso& processo, std::optional<std::chrono::steady_clock::time_point> prazo, bool recarga);
    void terminou(TProcesso& processo);
    std::chrono::steady_clock::time_point prazoParada() const noexcept;
    void encerrar() noexcept;

    const std::shared_ptr<ILog> FLog;
    ISincronizar& FSincronizar;
    const TCriarProcesso FCriarProcesso;
    TProcesso::TAoMudar FAoMudar;
    std::function<void()> FAntesDePararObservador;

    platform::TMutex FProcessosLock;
    std::shared_ptr<IKovraConfiguracao> FKovraConfiguracao GUARDED_BY(FProcessosLock);
    std::vector<TProblemaConfiguracao> FProblemas GUARDED_BY(FProcessosLock);
    std::vector<std::unique_ptr<TProcesso>> FProcessos GUARDED_BY(FProcessosLock);
    bool FEncerrado GUARDED_BY(FProcessosLock) = false;

    // The final stop has been asked for; its deadline, in steady_clock ticks, is set first.
    std::atomic<bool> FParando{false};
    std::atomic<std::chrono::steady_clock::rep> FPrazoParada{0};
    // The supervisor's thread has begun the final stop: a reload's waits keep its deadline. (After
    // a failed first load no thread of the supervisor's would count what they leave behind, and
    // its destructor waits without a deadline.)
    std::atomic<bool> FParadaFinal{false};

    // The workers as readers see them, kept apart so that a reader never waits for a whole load
    // or stop. A worker's pointer is cleared here before it is destroyed; a new worker takes the
    // place of the one it succeeds.
    platform::TMutex FVisiveisLock;
    std::vector<TVisivel> FVisiveis GUARDED_BY(FVisiveisLock);
    std::map<std::string, TAcumulado> FAcumulados GUARDED_BY(FVisiveisLock);
    bool FPausado GUARDED_BY(FVisiveisLock) = false;
    std::vector<TProblemaConfiguracao> FProblemasVisiveis GUARDED_BY(FVisiveisLock);

    std::unique_ptr<TFileChangNotify> FFileChangeNotify;
};

} // namespace kovra
