#include "TExecucaoServico.h"

#include "configuration/TExecutableFolder.h"
#include "service/TRelatorioStatus.h"

#include <chrono>

#include <unistd.h>

namespace kovra {

namespace {

// How long a status query waits for the workers to measure their lag; well within the query's
// own time limit, so that a slow server costs a late figure, never an unanswered query.
constexpr std::chrono::milliseconds EsperaAtraso{1000};

} // namespace

TExecucaoServico::TExecucaoServico(platform::TService& aServico, std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar,
                                   TLogTransfer::TCriarProcesso aCriarProcesso, const TAbrirCanal& aAbrirCanal)
{
    FSupervisor = aCriarProcesso
                      ? std::make_unique<TLogTransfer>(std::move(aLog), aSincronizar, std::move(aCriarProcesso))
                      : std::make_unique<TLogTransfer>(std::move(aLog), aSincronizar);
    // The callbacks hold the heap objects themselves: they stay valid wherever this object's
    // owner keeps it, and for as long as the process when it is left behind.
    TLogTransfer* supervisor = FSupervisor.get();
    FAviso = std::make_unique<TAvisoStatus>(aServico, [supervisor] {
        return TRelatorioStatus::resumo(supervisor->situacoes(), std::chrono::system_clock::now());
    });
    FSupervisor->setAoMudar([aviso = FAviso.get()](const TSituacaoProcesso&) { aviso->avisar(); });
    if (aAbrirCanal)
        FCanal = aAbrirCanal([&aServico, supervisor] {
            return TRelatorioStatus::envio({platform::StatusName(aServico.Status()), static_cast<long>(::getpid()),
                                            TExecutableFolder::executable(), supervisor->situacoes(EsperaAtraso)});
        });
}

TExecucaoServico::~TExecucaoServico()
{
    // Both read the workers' records, and the workers tell the notifier of their changes until
    // the supervisor has stopped them: the notifier's thread stops first, the object last.
    FCanal.reset();
    FAviso->parar();
    FSupervisor.reset();
}

void TExecucaoServico::iniciar()
{
    FSupervisor->Start();
    FAviso->Start();
}

void TExecucaoServico::encerrar(std::unique_ptr<TExecucaoServico> execucao)
{
    const size_t abandonados = TLogTransfer::abandonados();
    execucao->FSupervisor->Terminate();
    execucao->FSupervisor->WaitFor();
    // Both read the workers' records: they end before the workers go. Workers that a reload
    // started after a failed first load still run until the supervisor is destroyed, and may
    // still announce changes: the stopped notifier outlives them.
    execucao->FCanal.reset();
    execucao->FAviso->parar();
    if (TLogTransfer::abandonados() > abandonados) {
        // Workers still waiting for a server run on and may still call the notifier, which reads
        // the supervisor, and the log: nothing of this run is destroyed.
        (void)execucao.release();
        return;
    }
    // Destroying it also stops what a reload started after a failed first load.
    execucao.reset();
}

} // namespace kovra
