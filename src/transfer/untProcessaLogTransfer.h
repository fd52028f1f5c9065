#pragma once

#include "configuration/kovraBanco.h"
#include "configuration/kovraLogTransferConfig.h"
#include "database/KovraDB.h"
#include "log/untLog.h"
#include "platform/thread/TThread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra {

// The transfer worker of one configured database: two connections of its own (the operational
// database and its log database), a listener for EVT_INS_KOVRA_LOG on the operational one, and the
// transfer routine `processar`, which runs once when the thread starts and again on every
// notification of the event, on the listener's thread.
//
// Threads: the managing thread (the supervisor's or the watcher's) constructs, starts, terminates,
// waits for and destroys the worker; `processar` runs on the worker's thread (first run) or on the
// listener's thread (every later run), never on both at once: the first run ends before the
// listener is armed, the listener handles one notification at a time, and disarming waits for it.
// The connections and transactions are used by one thread at a time.
//
// Failures: construction throws the connection's error after closing whatever it had opened; the
// transfer logs its own failures ("Falha ao processar banco %s: %s"); a listener that can no
// longer wait for the event (connection lost) is logged, and the worker then transfers no more
// until the supervisor replaces it.
class TProcessaLogTransfer final : public platform::TThread {
public:
    static constexpr const char* NomeEvento = "EVT_INS_KOVRA_LOG";

    // Opens both connections and registers the service's user on the operational database, on the
    // calling thread; the thread itself stays suspended until Start.
    TProcessaLogTransfer(std::shared_ptr<IKovraLogTransferConfig> aConfiguracao, std::shared_ptr<IKovraBanco> aBanco,
                         std::shared_ptr<ILog> aLog);
    // Terminates and waits for the thread if it runs, rolls back what is active, closes both
    // connections. Never throws.
    ~TProcessaLogTransfer() override;

    const std::shared_ptr<IKovraBanco>& banco() const noexcept { return FBanco; }

    // One transfer run: purge at the source what the log database holds, copy the next batch of
    // at most `ciclo` headers with their field rows, commit (operational first, then log), repeat
    // until a batch is empty or termination was requested. Errors of the passes are logged and
    // end the run normally; errors before them (the first log line, restarting the transactions)
    // and of the error path itself leave the routine.
    void processar();

    // The listener's callback: runs processar; its arguments are not used.
    void tratarEvento(platform::TObject* Sender, const std::string& EventName, int EventCount);

    // A fault-injection seam for tests: called with the transaction about to commit, just before
    // each commit of a run (the retaining ones included). Set before Start.
    using TAntesDoCommit = std::function<void(const TKovraTransaction&)>;
    void setAntesDoCommit(TAntesDoCommit aAntesDoCommit) { FAntesDoCommit = std::move(aAntesDoCommit); }

    // "[" + description + "] " + text, through the service log; the log's errors pass on.
    void logInfo(const std::string& text);
    void logErro(const std::string& text);

protected:
    void Execute() override;

private:
    void conectar();
    void configurarConexao(TKovraDataBase& database, const IBanco& banco);
    void liberar() noexcept;

    int lerMaximo(TKovraTransaction& transacao);
    void copiarLote(TKovraDataSet& lote, std::string& linhaRejeitada);
    void commitRetaining(TKovraTransaction& transacao);
    void commitSeAtiva(TKovraTransaction& transacao);
    void commitar(TKovraTransaction& transacao, void (TKovraTransaction::*commit)());

    // Shared, read-only after construction.
    const std::shared_ptr<IKovraLogTransferConfig> FConfiguracao;
    const std::shared_ptr<IKovraBanco> FBanco;
    const std::shared_ptr<ILog> FLog;

    // Owned; used by one thread at a time (see above).
    std::unique_ptr<TKovraDataBase> Fdatabase;
    std::unique_ptr<TKovraDataBase> FdatabaseLog;
    std::unique_ptr<TKovraTransaction> Ftransacao;
    std::unique_ptr<TKovraTransaction> FtransacaoLog;
    std::unique_ptr<platform::TSIBfibEventAlerter> FeventAlert;

    TAntesDoCommit FAntesDoCommit;

    // Written by the thread that runs processar, read by the worker's thread.
    std::atomic<bool> FProcessando{false};
};

} // namespace kovra
