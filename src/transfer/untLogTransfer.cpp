#include "untLogTransfer.h"

#include "platform/thread/TMutexLock.h"

#include "configuration/TVerificacaoConfiguracao.h"
#include "configuration/kovraConfiguracaoDao.h"
#include "transfer/TLimiteArquivos.h"
#include "transfer/TOrigensAtivas.h"
#include "transfer/TPermissaoConfiguracao.h"
#include "transfer/TTentativasConexao.h"
#include "transfer/untProcessaLogTransfer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace kovra {

namespace {

constexpr std::chrono::milliseconds IntervaloSincronizar{100};
// How often a status query looks whether the lags it asked for have come.
constexpr std::chrono::milliseconds IntervaloAtraso{10};
std::atomic<size_t> GAbandonados{0};

} // namespace

size_t TLogTransfer::abandonados() noexcept
{
    return GAbandonados.load();
}

bool TLogTransfer::restaTrabalho() noexcept
{
    return abandonados() > 0 || TTentativasConexao::emCurso() > 0;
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
        // A reload in progress sees the stop and lets go of the lock by the same deadline; the
        // workers it leaves behind are counted before this thread ends.
        const auto prazo = prazoParada();
        FParadaFinal.store(true);
        platform::TMutexLock lock(FProcessosLock);
        FEncerrado = true;
        pararProcessos(prazo);
    }
    if (FAntesDePararObservador)
        FAntesDePararObservador();
    FFileChangeNotify->TerminateAndWait();
}

void TLogTransfer::TerminatedSet() noexcept
{
    FPrazoParada.store((std::chrono::steady_clock::now() + PrazoParada).time_since_epoch().count());
    FParando.store(true);
}

std::chrono::steady_clock::time_point TLogTransfer::prazoParada() const noexcept
{
    if (!FParando.load())
        return std::chrono::steady_clock::now() + PrazoParada;
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(FPrazoParada.load()));
}

void TLogTransfer::carregarConfiguracao(TFileChangNotify& /*Sender*/)
{
    platform::TMutexLock lock(FProcessosLock);
    // A reload that comes after the final stop was asked for would start workers that nobody
    // stops, or hold the stop up.
    if (FEncerrado || FParando.load())
        return;

    FLog->info("Carregando configuração");
    TPermissaoConfiguracao::verificar(*FLog, TKovraConfiguracaoDao::getFileName());
    std::shared_ptr<IKovraConfiguracao> configuracao = lerConfiguracao();
    auto problemas = TVerificacaoConfiguracao::verificar(*configuracao);
    for (const auto& problema : problemas) {
        // A log database that is its own source is refused by its worker, which knows the
        // databases as the servers name them; by the settings alone it would be said twice.
        if (problema.tipo != TTipoProblema::LogNaOrigem)
            FLog->error(problema.mensagem);
    }
    FKovraConfiguracao = std::move(configuracao);
    {
        platform::TMutexLock visiveis(FVisiveisLock);
        FProblemasVisiveis = problemas;
    }
    FProblemas = std::move(problemas);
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
        pararProcessos(std::nullopt, true);
    // The stop was asked for while the old workers ended: it stops what runs, and nothing starts.
    if (FParando.load())
        return;
    if (!FKovraConfiguracao) {
        platform::TMutexLock lock(FVisiveisLock);
        FVisiveis.clear();
        throw std::runtime_error("Arquivo de configuração não encontrado: " + TKovraConfiguracaoDao::getFileName());
    }

    const auto& bancos = FKovraConfiguracao->getBancos();
    const auto ativos = std::count_if(bancos.begin(), bancos.end(), [](const auto& b) { return b->getUsaLog(); });
    const std::string falta = TLimiteArquivos::falta(TLimiteArquivos::elevar(), static_cast<std::uint64_t>(ativos));
    if (!falta.empty())
        FLog->error(falta);

    // Entries that share a description keep their figures apart by their order among them.
    std::map<std::string, int> descricoes;
    std::size_t entrada = 0;
    std::vector<std::string> ordem;
    for (const auto& banco : FKovraConfiguracao->getBancos()) {
        ++entrada;
        try {
            // Two workers on one source would fight over its rows: the load said which runs.
            if (!banco->getUsaLog() || TVerificacaoConfiguracao::repete(FProblemas, entrada))
                continue;
            const std::string chave =
                banco->getDescricao() + '\n' + std::to_string(descricoes[banco->getDescricao()]++);
            auto processo = FCriarProcesso(FKovraConfiguracao->getKovraLogTransferConfig(), banco, FLog);
            processo->setAoMudar(FAoMudar);
            {
                // Listed at once, in the place of the worker it succeeds.
                platform::TMutexLock lock(FVisiveisLock);
                processo->pausar(FPausado);
                auto antigo = std::find_if(FVisiveis.begin(), FVisiveis.end(),
                                           [&](const TVisivel& v) { return v.chave == chave && !v.processo; });
                if (antigo != FVisiveis.end())
                    *antigo = {chave, processo.get(), false};
                else
                    FVisiveis.push_back({chave, processo.get(), false});
            }
            ordem.push_back(chave);
            FProcessos.push_back(std::move(processo));
            FProcessos.back()->Start();
        } catch (const std::exception& e) {
            FLog->error("Falha ao ativar processo no banco " + banco->getDescricao() + ": " + e.what());
        }
    }
    // The entries no worker succeeded go; the others in the configuration's order.
    platform::TMutexLock lock(FVisiveisLock);
    std::vector<TVisivel> visiveis;
    for (const auto& chave : ordem)
        for (auto& v : FVisiveis)
            if (v.chave == chave && !v.parando) {
                visiveis.push_back(v);
                break;
            }
    FVisiveis = std::move(visiveis);
}

void TLogTransfer::pararProcessos(std::optional<std::chrono::steady_clock::time_point> prazo, bool recarga)
{
    auto processos = std::move(FProcessos);
    FProcessos.clear();
    {
        // Still listed while they end, as stopping, with their figures.
        platform::TMutexLock lock(FVisiveisLock);
        for (auto& visivel : FVisiveis)
            visivel.parando = true;
    }
    // Every worker is asked first, so they end together: the stop takes as long as the slowest
    // worker, not the sum of all. They are then waited for and destroyed in the order started.
    for (auto& processo : processos)
        processo->Terminate();
    for (auto& processo : processos) {
        try {
            if (!aguardarFim(*processo, prazo, recarga)) {
                // Still running: destroying it would wait for it. It lives until the process ends.
                TProcesso* abandonado = processo.release();
                ++GAbandonados;
                FLog->error("O processo do banco " + abandonado->situacao().descricao + " não terminou em " +
                            std::to_string(PrazoParada.count() / 1000) + " s; o serviço encerra sem aguardá-lo");
                continue;
            }
            terminou(*processo);
            processo.reset();
        } catch (const std::exception& e) {
            FLog->error(e.what());
        }
    }
    if (FEncerrado) {
        platform::TMutexLock lock(FVisiveisLock);
        FVisiveis.clear();
    }
}

// False when the worker still runs at the deadline. A reload waits until the worker ends, unless
// the final stop begins meanwhile: then it keeps the stop's deadline.
bool TLogTransfer::aguardarFim(TProcesso& processo, std::optional<std::chrono::steady_clock::time_point> prazo,
                               bool recarga)
{
    if (prazo)
        return processo.WaitFor(*prazo);
    if (!recarga) {
        processo.WaitFor();
        return true;
    }
    while (!processo.WaitFor(std::chrono::steady_clock::now() + IntervaloSincronizar))
        if (FParadaFinal.load())
            return processo.WaitFor(prazoParada());
    return true;
}

// An ended worker leaves its figures to its entry and its place in the list, before it is
// destroyed.
void TLogTransfer::terminou(TProcesso& processo)
{
    const TSituacaoProcesso final = processo.situacao();
    platform::TMutexLock lock(FVisiveisLock);
    for (auto& visivel : FVisiveis)
        if (visivel.processo == &processo) {
            FAcumulados[visivel.chave].encerrar(final);
            visivel.processo = nullptr;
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
    const auto agora = std::chrono::steady_clock::now();
    platform::TMutexLock lock(FVisiveisLock);
    std::vector<TSituacaoProcesso> result;
    result.reserve(FVisiveis.size());
    for (const auto& visivel : FVisiveis) {
        std::optional<TSituacaoProcesso> atual;
        if (visivel.processo)
            atual = visivel.processo->situacao();
        result.push_back(FAcumulados[visivel.chave].vista(atual ? &*atual : nullptr, visivel.parando, agora));
    }
    return result;
}

std::vector<TSituacaoProcesso> TLogTransfer::situacoes(std::chrono::milliseconds espera)
{
    const auto pedido = std::chrono::steady_clock::now();
    std::vector<TProcesso*> aguardados;
    {
        platform::TMutexLock lock(FVisiveisLock);
        for (const auto& visivel : FVisiveis)
            if (visivel.processo && !visivel.parando && visivel.processo->pedirAtraso())
                aguardados.push_back(visivel.processo);
    }
    // Each worker measures on its own thread, all at once; one whose server is slow to answer
    // shows the figure it had.
    while (!aguardados.empty() && std::chrono::steady_clock::now() < pedido + espera) {
        std::this_thread::sleep_for(IntervaloAtraso);
        platform::TMutexLock lock(FVisiveisLock);
        std::erase_if(aguardados, [&](TProcesso* processo) REQUIRES(FVisiveisLock) {
            const bool listado = std::any_of(FVisiveis.begin(), FVisiveis.end(),
                                             [&](const TVisivel& v) { return v.processo == processo; });
            return !listado || processo->situacao().atrasoMedidoEm >= pedido;
        });
    }
    return situacoes();
}

std::vector<TProblemaConfiguracao> TLogTransfer::problemasConfiguracao()
{
    platform::TMutexLock lock(FVisiveisLock);
    return FProblemasVisiveis;
}

void TLogTransfer::pausar(bool aPausado)
{
    platform::TMutexLock lock(FVisiveisLock);
    FPausado = aPausado;
    for (const auto& visivel : FVisiveis)
        if (visivel.processo)
            visivel.processo->pausar(aPausado);
}

} // namespace kovra
