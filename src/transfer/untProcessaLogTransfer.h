#pragma once

#include "configuration/kovraBanco.h"
#include "configuration/kovraLogTransferConfig.h"
#include "database/KovraDB.h"
#include "log/untLog.h"
#include "transfer/TConexoes.h"
#include "transfer/TCopiaLote.h"
#include "transfer/TCronometro.h"
#include "transfer/TOrigensAtivas.h"
#include "transfer/TProcesso.h"
#include "transfer/TPurgaDaPassagem.h"
#include "transfer/TSinaisProcesso.h"
#include "transfer/TTentativasConexao.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra {

class TLinhasDeProgresso;

// The transfer worker of one configured database: two connections of its own (the operational
// database and its log database), a listener for EVT_INS_KOVRA_LOG on the operational one, and the
// transfer routine `processar`, which orders the passes and their commit points while the purge
// (TPurgaDaPassagem, on TPurga) and the copy of a batch (TCopiaLote) do the work of each pass.
//
// The worker heals itself. Its thread opens both connections (retrying with a growing delay,
// from 1 s doubling to 15 s, while they cannot be opened, and at once when the port of a server
// that refused them accepts again: see TTentativasConexao), arms the listener, runs a transfer,
// and then runs a transfer on every notification and whenever the safety poll finds rows that no
// notification announced (TSinaisProcesso says which came). When the connection is lost (the
// listener stops, or a run or the poll fails with a lost connection) it writes one error line,
// lets go of both connections and the listener, and connects again the same way; once back it
// writes "Conexão restabelecida" and transfers at once. The safety poll and the lag read what
// waits at the source through TPendentes.
//
// Threads: the managing thread (the supervisor's or the watcher's) constructs, starts,
// terminates, waits for and destroys the worker; the service thread pauses and continues it.
// Every run of processar happens on the worker's own thread; the listener's thread only hands
// each notification over. The connections and transactions are therefore used by one thread at
// a time. A connection attempt runs on a short-lived thread of its own, which a stop abandons
// (TTentativasConexao).
//
// Failures: nothing leaves the thread but errors of the log itself. A run's failures are logged
// by the run ("Falha ao processar banco %s: %s"); a failed activation by the worker ("Falha ao
// ativar processo no banco %s: %s", once for each streak of failures). Both name the database
// that failed after the error's text: " (banco de origem <url>)" or " (banco de log <url>)".
class TProcessaLogTransfer final : public TProcesso {
public:
    static constexpr const char* NomeEvento = "EVT_INS_KOVRA_LOG";
    static constexpr std::chrono::milliseconds IntervaloVerificacao{30000};
    static constexpr std::chrono::milliseconds MaiorIntervaloVerificacao{600000};

    // Stores the settings; opens nothing. The thread stays suspended until Start.
    TProcessaLogTransfer(std::shared_ptr<IKovraLogTransferConfig> aConfiguracao, std::shared_ptr<IKovraBanco> aBanco,
                         std::shared_ptr<ILog> aLog);
    // Terminates and waits for the thread if it runs, rolls back what is active, closes both
    // connections. Never throws.
    ~TProcessaLogTransfer() override;

    const std::shared_ptr<IKovraBanco>& banco() const noexcept { return FBanco; }

    // Opens both connections on the calling thread and registers the service's user on the
    // operational database; throws the first error, naming the database that failed, after
    // closing whatever it had opened. The worker's thread connects by itself; this is for
    // callers that run processar without starting the thread.
    void conectar();

    // One transfer run: purge at the source what the log database holds, copy the next batch of
    // at most `ciclo` headers with their field rows, commit (operational first, then log), repeat
    // until a batch is empty or termination was requested. Errors of the passes are logged and
    // end the run normally; errors before them (the first log line, restarting the transactions)
    // and of the error path itself leave the routine. Connects first when not connected.
    void processar();

    // The listener's callback: hands the notification to the worker's thread, which runs one
    // transfer for all the notifications that arrived since its last run began.
    void tratarEvento(platform::TObject* Sender, const std::string& EventName, int EventCount);

    void pausar(bool aPausado) override;
    bool pedirAtraso() override;

    // Notifications the listener has handed over since the worker was created.
    std::uint64_t notificacoes() const noexcept { return FSinais.notificacoes(); }
    // How often the connected worker's thread has woken between runs so far.
    std::uint64_t despertares() const noexcept { return FSinais.despertares(); }

    // A fault-injection seam for tests: called with the transaction about to commit, just before
    // each commit of a run (the retaining ones included). Set before Start.
    using TAntesDoCommit = std::function<void(const TKovraTransaction&)>;
    void setAntesDoCommit(TAntesDoCommit aAntesDoCommit) { FAntesDoCommit = std::move(aAntesDoCommit); }

    // A fault-injection seam for tests: called after each slice of a batch is written, before the
    // next is read (no commit lies between). Set before Start.
    void setDepoisDaFatia(std::function<void()> aDepoisDaFatia) { FDepoisDaFatia = std::move(aDepoisDaFatia); }

    // For benchmarks: told how long each phase of a run took ("purga", "maximos", each commit
    // point, and the copy's own, see TCopiaLote), every time one ends. Set before Start.
    void setCronometro(TCronometro aCronometro) { FCronometro = std::move(aCronometro); }

    // Test seams, set before Start: the safety poll's period, and a listener that is never armed
    // (as behind a firewall that blocks the server's event port).
    void setIntervaloVerificacao(std::chrono::milliseconds aIntervalo) { FIntervaloVerificacao = aIntervalo; }
    void setSemOuvinte(bool aSemOuvinte) { FSemOuvinte = aSemOuvinte; }

    // The sources that the supervisor's workers serve: once connected, a worker whose source
    // another worker already serves (by identity, however the entries spell it) stays off it
    // until the next load. A worker gives its claim up when asked to terminate. Set before Start;
    // without it the worker checks nothing of the kind.
    void setOrigensAtivas(std::shared_ptr<TOrigensAtivas> aOrigens) { FOrigens = std::move(aOrigens); }

    // What is said of a source none of whose audit tables' triggers posts the event.
    static std::string avisoSemGatilho(const std::string& urlOrigem);

    // "[" + description + "] " + text, through the service log; the log's errors pass on.
    void logInfo(const std::string& text);
    void logErro(const std::string& text);
    // Several info lines at once, each with the prefix.
    void logInfos(std::vector<std::string> texts);

protected:
    void Execute() override;
    // Wakes the worker's waits at once: they sleep until a notification, the poll or a stop.
    void TerminatedSet() noexcept override;

private:
    enum class TResultado { Sucesso, Falhou, ConexaoPerdida, Interrompido };
    using TTrabalho = TSinaisProcesso::TTrabalho;

    bool reservarOrigem(const TConexoes& conexoes, std::exception_ptr& falha);
    bool registrarTentativaFalha(const TTentativasConexao::TFalha& falha);
    void assumir(std::unique_ptr<TConexoes> conexoes);
    void armarOuvinte();
    void servir();
    std::chrono::steady_clock::time_point proximaVerificacao() const;
    TResultado executar();
    TResultado verificarPendentes();
    // The lag of the headers from desde on, on the run's transaction.
    void medirNaExecucao(int32_t desde);
    TResultado medirAtraso();
    bool aguardarVez();
    void manterComandos() noexcept;
    void liberarComandos() noexcept;
    void registrarPerda(const std::string& linha);
    std::string bancoDoErro(const std::exception& erro) const;
    std::string descrever(const std::exception_ptr& erro) const;
    void mudarEstado(TEstadoProcesso estado);

    void liberar() noexcept;

    void informarConflitos(const TConflitos& conflitos, TLinhasDeProgresso& progresso);
    void exigirProgresso(const TCopiados& copiados, const TCopiados& anterior) const;
    void informarOrfaos();
    // Adds a committed batch to the record; depoisDeOutroLote: an earlier pass of the run copied
    // a batch too.
    void contar(const TCopiados& copiados, bool depoisDeOutroLote);
    void manterPurga(TPurgaDaPassagem& purga) noexcept;
    // fase names the commit for the benchmarks' cronometro.
    void commitSeAtiva(TKovraTransaction& transacao, const char* fase);

    // Shared, read-only after construction.
    const std::shared_ptr<IKovraLogTransferConfig> FConfiguracao;
    const std::shared_ptr<IKovraBanco> FBanco;
    const std::shared_ptr<ILog> FLog;

    // What the listener's thread, the managing thread and the service thread tell the worker's;
    // destroyed after the listener.
    TSinaisProcesso FSinais{[this] { return Terminated(); }};

    // Owned; used by the worker's thread (or by a caller of conectar/processar on an unstarted
    // worker).
    std::unique_ptr<TKovraDataBase> Fdatabase;
    std::unique_ptr<TKovraDataBase> FdatabaseLog;
    std::unique_ptr<TKovraTransaction> Ftransacao;
    std::unique_ptr<TKovraTransaction> FtransacaoLog;
    std::unique_ptr<TKovraTransaction> FtransacaoLeitura; // the safety poll's and the lag's, on Fdatabase
    std::unique_ptr<platform::TSIBfibEventAlerter> FeventAlert;

    TAntesDoCommit FAntesDoCommit;
    std::function<void()> FDepoisDaFatia;
    TCronometro FCronometro;
    std::chrono::milliseconds FIntervaloVerificacao = IntervaloVerificacao;
    bool FSemOuvinte = false;
    std::shared_ptr<TOrigensAtivas> FOrigens;

    // Set by processar's error path for the caller to classify; worker's thread only.
    std::exception_ptr FFalhaDaExecucao;
    bool FChaveAvisada = false;
    bool FGatilhoAvisado = false;
    // The log database's highest header ID when last read, 0 before; only where its next reading
    // starts, never a bound of its own.
    int32_t FMaximoLog = 0;
};

} // namespace kovra
