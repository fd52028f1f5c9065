#include "untLogTransfer.h"

#include "platform/thread/TMutexLock.h"

#include "configuration/kovraConfiguracaoDao.h"
#include "transfer/TOrigensAtivas.h"
#include "transfer/TPermissaoConfiguracao.h"
#include "transfer/untProcessaLogTransfer.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kovra {

namespace {

constexpr std::chrono::milliseconds IntervaloSincronizar{100};
std::atomic<size_t> GAbandonados{0};

} // namespace

size_t TLogTransfer::abandonados() noexcept
{
    return GAbandonados.load();
}

bool TLogTransfer::restaTrabalho() noexcept
{
    return abandonados() > 0 || TProcessaLogTransfer::tentativasEmCurso() > 0;
}

namespace {

// Real workers, which share one list of the sources they serve: of two entries that reach one
// source, however spelled, only the first to connect transfers from it.
TLogTransfer::TCriarProcesso criarProcessosReais()
{
    return [origens = std::make_shared<TOrigensAtivas>()](std::shared_ptr<IKovraLogTransferConfig> configuracao,
                                                          std::shared_ptr<IKovraBanco> banco,
                                                          std::shared_ptr<ILog> log) -> std::unique_ptr<TProcesso> {
        auto processo =
            std::make_unique<TProcessaLogTransfer>(std::move(configuracao), std::move(banco), std::move(log));
        processo->setOrigensAtivas(origens);
        return processo;
    };
}

} // namespace

TLogTransfer::TLogTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar)
    : TLogTransfer(std::move(aLog), aSincronizar, criarProcessosReais())
{
}

TLogTransfer::TLogTransfer(std::shared_ptr<ILog> aLog, ISincronizar& aSincronizar, TCriarProcesso aCriarProcesso)
    : FLog(std::move(aLog)), FSincronizar(aSincronizar), FCriarProcesso(std::move(aCriarProcesso))
{
    FFileChangeNotify = std::make_unique<TFileChangNotify>(
        TKovraConfiguracaoDao::getFileName(), [this](TFileChangNotify& sender) { carregarConfiguracao(sender); });
}

TLogTransfer::~TLogTransfer()
{
    TerminateAndWait();
    encerrar();
}

void TLogTransfer::Execute()
{
    // The watcher reads the file's time before the load reads the file, so a change made
    // after the load's reading is always seen.
    FFileChangeNotify->iniciar();
    carregarConfiguracao(*FFileChangeNotify);

    while (!Terminated()) {
        std::this_thread::sleep_for(IntervaloSincronizar);
        if (Terminated())
            break;
        FSincronizar.sincronizar();
    }

    {
        platform::TMutexLock lock(FProcessosLock);
        FEncerrado = true;
        pararProcessos(std::chrono::steady_clock::now() + PrazoParada);
    }
    if (FAntesDePararObservador)
        FAntesDePararObservador();
    FFileChangeNotify->TerminateAndWait();
}

void TLogTransfer::carregarConfiguracao(TFileChangNotify& /*Sender*/)
{
    platform::TMutexLock lock(FProcessosLock);
    // A reload that comes after the final stop began would start workers that nobody stops.
    if (FEncerrado)
        return;

    FLog->info("Carregando configuração");
    TPermissaoConfiguracao::verificar(*FLog, TKovraConfiguracaoDao::getFileName());
    std::shared_ptr<IKovraConfiguracao> configuracao = lerConfiguracao();
    if (auto ciclo = configuracao->getKovraLogTransferConfig()->getCicloInvalido())
        FLog->error("Ciclo inválido na configuração: \"" + *ciclo + "\" não é um inteiro positivo; usando " +
                    std::to_string(configuracao->getKovraLogTransferConfig()->getCiclo()));
    FKovraConfiguracao = std::move(configuracao);
    iniciarProcessos();
}

void TLogTransfer::recarregar(std::function<void()> aoTerminar)
{
    FFileChangeNotify->notificarAgora(std::move(aoTerminar));
}

std::shared_ptr<IKovraConfiguracao> TLogTransfer::lerConfiguracao()
{
    // A hand edit with an error must not pass unnoticed while the workers go on with the
    // previous settings: the line names the file and the reason.
    const std::string arquivo = TKovraConfiguracaoDao::getFileName();
    std::shared_ptr<IKovraConfiguracao> configuracao;
    try {
        configuracao = TKovraConfiguracaoDao::buscar();
    } catch (const std::exception& e) {
        std::string motivo = e.what();
        // Most reasons already begin with the file's name.
        if (motivo.rfind(arquivo, 0) != 0)
            motivo = arquivo + ": " + motivo;
        FLog->error("Falha ao carregar configuração: " + motivo);
        throw;
    }
    if (!configuracao) {
        const std::string motivo = "Arquivo de configuração não encontrado: " + arquivo;
        FLog->error("Falha ao carregar configuração: " + motivo);
        throw std::runtime_error(motivo);
    }
    return configuracao;
}

void TLogTransfer::iniciarProcessos()
{
    if (!FProcessos.empty())
        pararProcessos();
    if (!FKovraConfiguracao)
        throw std::runtime_error("Arquivo de configuração não encontrado: " + TKovraConfiguracaoDao::getFileName());

    for (const auto& banco : FKovraConfiguracao->getBancos()) {
        try {
            if (!banco->getUsaLog())
                continue;
            auto processo = FCriarProcesso(FKovraConfiguracao->getKovraLogTransferConfig(), banco, FLog);
            processo->setAoMudar(FAoMudar);
            {
                platform::TMutexLock lock(FVisiveisLock);
                processo->pausar(FPausado);
                FVisiveis.push_back(processo.get());
            }
            FProcessos.push_back(std::move(processo));
            FProcessos.back()->Start();
        } catch (const std::exception& e) {
            FLog->error("Falha ao ativar processo no banco " + banco->getDescricao() + ": " + e.what());
        }
    }
}

void TLogTransfer::pararProcessos(std::optional<std::chrono::steady_clock::time_point> prazo)
{
    auto processos = std::move(FProcessos);
    FProcessos.clear();
    {
        platform::TMutexLock lock(FVisiveisLock);
        FVisiveis.clear();
    }
    // Every worker is asked first, so they end together: the stop takes as long as the slowest
    // worker, not the sum of all. They are then waited for and destroyed in the order started.
    for (auto& processo : processos)
        processo->Terminate();
    for (auto& processo : processos) {
        try {
            if (prazo && !processo->WaitFor(*prazo)) {
                // Still running: destroying it would wait for it. It lives until the process ends.
                TProcesso* abandonado = processo.release();
                ++GAbandonados;
                FLog->error("O processo do banco " + abandonado->situacao().descricao + " não terminou em " +
                            std::to_string(PrazoParada.count() / 1000) + " s; o serviço encerra sem aguardá-lo");
                continue;
            }
            processo->WaitFor();
            processo.reset();
        } catch (const std::exception& e) {
            FLog->error(e.what());
        }
    }
}

void TLogTransfer::encerrar() noexcept
{
    try {
        {
            platform::TMutexLock lock(FProcessosLock);
            FEncerrado = true;
            pararProcessos();
        }
        FFileChangeNotify->TerminateAndWait();
    } catch (...) {
        // Only the log can fail here; the workers and the watcher have been stopped regardless.
    }
}

size_t TLogTransfer::quantidadeProcessos()
{
    platform::TMutexLock lock(FProcessosLock);
    return FProcessos.size();
}

std::vector<TSituacaoProcesso> TLogTransfer::situacoes()
{
    platform::TMutexLock lock(FVisiveisLock);
    std::vector<TSituacaoProcesso> result;
    result.reserve(FVisiveis.size());
    for (const TProcesso* processo : FVisiveis)
        result.push_back(processo->situacao());
    return result;
}

void TLogTransfer::pausar(bool aPausado)
{
    platform::TMutexLock lock(FVisiveisLock);
    FPausado = aPausado;
    for (TProcesso* processo : FVisiveis)
        processo->pausar(aPausado);
}

} // namespace kovra
