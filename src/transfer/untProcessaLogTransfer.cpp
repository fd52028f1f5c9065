#include "untProcessaLogTransfer.h"

#include "platform/thread/TMutexLock.h"

#include "database/datasetUtil.h"
#include "platform/firebird/EFIBConnectionLost.h"
#include "transfer/TCopiaLote.h"
#include "transfer/TLinhasDeProgresso.h"
#include "transfer/TPreparados.h"
#include "transfer/TPurga.h"
#include "transfer/TSondaServidor.h"
#include "transfer/TVagas.h"
#include "transfer/rollbackSeAtiva.h"

#include <algorithm>
#include <chrono>
#include <malloc.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

namespace kovra {

namespace {

// How often a worker waiting for its connection attempt looks at its stop flag.
constexpr std::chrono::milliseconds IntervaloEspera{100};

// The safety poll and the record's estimate of what waits at the source.
const std::string SqlPendentes = R"(SELECT
  MIN(KOVRA_LOG.ID),
  MAX(KOVRA_LOG.ID)
FROM
  KOVRA_LOG)";

// How long the header next in line (the lowest ID) has waited, by the source server's own clock,
// so that neither the service's clock nor its time zone enters the figure. One row read through
// the primary key's index, whatever the backlog; no row when nothing waits.
const std::string SqlAtraso = R"(SELECT FIRST 1
  DATEDIFF(SECOND FROM KOVRA_LOG.DATA TO CURRENT_TIMESTAMP)
FROM
  KOVRA_LOG
ORDER BY
  KOVRA_LOG.ID)";

// Field rows of the source that name no header: how many, the lowest and the highest ID.
const std::string SqlOrfaos = R"(SELECT
  COUNT(*),
  MIN(KOVRA_LOG_CAMPOS.ID),
  MAX(KOVRA_LOG_CAMPOS.ID)
FROM
  KOVRA_LOG_CAMPOS
WHERE
  KOVRA_LOG_CAMPOS.ID_KOVRA_LOG IS NULL
  OR NOT EXISTS (SELECT 1 FROM KOVRA_LOG WHERE KOVRA_LOG.ID = KOVRA_LOG_CAMPOS.ID_KOVRA_LOG))";

// Highest header ID of a database (NULL, read as 0, when it has none).
const std::string SqlMaximo = R"(SELECT
  MAX(KOVRA_LOG.ID) CURRENT_ID
FROM
  KOVRA_LOG)";

void reiniciar(TKovraTransaction& transacao)
{
    if (transacao.Active())
        transacao.Rollback();
    transacao.StartTransaction();
}

void iniciarSeInativa(TKovraTransaction& transacao)
{
    if (!transacao.Active())
        transacao.StartTransaction();
}

std::atomic<int> GTentativasEmCurso{0};

bool conexaoPerdida(const std::exception_ptr& erro)
{
    try {
        std::rethrow_exception(erro);
    } catch (const platform::EFIBConnectionLost&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// One connection attempt, shared by the worker and the thread that makes it: whichever lets go
// last frees it, so an abandoned attempt closes its own connections when it ends.
struct TProcessaLogTransfer::TTentativa {
    platform::TMutex lock;
    std::condition_variable_any terminou;
    bool pronta GUARDED_BY(lock) = false;
    std::unique_ptr<TConexoes> conexoes GUARDED_BY(lock);
    std::exception_ptr erro GUARDED_BY(lock);
};

TProcessaLogTransfer::TProcessaLogTransfer(std::shared_ptr<IKovraLogTransferConfig> aConfiguracao,
                                           std::shared_ptr<IKovraBanco> aBanco, std::shared_ptr<ILog> aLog)
    : TProcesso(aBanco->getDescricao()), FConfiguracao(std::move(aConfiguracao)), FBanco(std::move(aBanco)),
      FLog(std::move(aLog))
{
}

TProcessaLogTransfer::~TProcessaLogTransfer()
{
    TerminateAndWait();
    liberar();
}

int TProcessaLogTransfer::tentativasEmCurso() noexcept
{
    return GTentativasEmCurso.load();
}

void TProcessaLogTransfer::conectar()
{
    liberar();
    assumir(TConexoes::abrir(*FBanco));
}

// Opens both connections on a thread of its own and waits for it, or for a termination request,
// which abandons the attempt.
std::unique_ptr<TConexoes> TProcessaLogTransfer::tentarConectar(std::exception_ptr& erro)
{
    auto tentativa = std::make_shared<TTentativa>();
    ++GTentativasEmCurso;
    try {
        std::thread([tentativa, banco = FBanco]() mutable {
            std::unique_ptr<TConexoes> conexoes;
            std::exception_ptr falha;
            try {
                conexoes = TConexoes::abrir(*banco);
            } catch (...) {
                falha = std::current_exception();
            }
            {
                platform::TMutexLock lock(tentativa->lock);
                tentativa->conexoes = std::move(conexoes);
                tentativa->erro = std::move(falha);
                tentativa->pronta = true;
            }
            tentativa->terminou.notify_all();
            // When the worker has abandoned the attempt, this is the last reference: the
            // connections close here, before the attempt counts as over.
            tentativa.reset();
            --GTentativasEmCurso;
        }).detach();
    } catch (...) {
        --GTentativasEmCurso;
        throw;
    }

    platform::TMutexLock lock(tentativa->lock);
    while (!tentativa->pronta) {
        if (Terminated())
            return nullptr;
        tentativa->terminou.wait_for(lock, IntervaloEspera);
    }
    erro = tentativa->erro;
    return std::move(tentativa->conexoes);
}

void TProcessaLogTransfer::assumir(std::unique_ptr<TConexoes> conexoes)
{
    Fdatabase = std::move(conexoes->database);
    Ftransacao = std::move(conexoes->transacao);
    FdatabaseLog = std::move(conexoes->databaseLog);
    FtransacaoLog = std::move(conexoes->transacaoLog);

    FeventAlert = std::make_unique<platform::TSIBfibEventAlerter>();
    FeventAlert->Events().Clear();
    FeventAlert->Events().Add(NomeEvento);
    FeventAlert->OnEventAlert = [this](platform::TObject* sender, const std::string& name, int count) {
        tratarEvento(sender, name, count);
    };
    FeventAlert->OnError = [this](platform::TObject*, const std::string& message) noexcept {
        try {
            {
                platform::TMutexLock lock(FSinalLock);
                FOuvinteParou = true;
                FErroOuvinte = message;
            }
            FSinal.notify_all();
        } catch (...) {
            // Nothing may cross into the listener's thread; the worker's poll still runs.
        }
    };
    FeventAlert->SetAutoRegister(false);
    FeventAlert->SetVCLSynchronize(false);
    FeventAlert->SetDatabase(Fdatabase.get());

    // The safety poll and the lag only read: a read-only read committed transaction, which the
    // server starts and ends without recording it.
    FtransacaoLeitura = std::make_unique<TKovraTransaction>();
    FtransacaoLeitura->TRParams().Clear();
    for (const char* linha : {"read", "nowait", "rec_version", "read_committed"})
        FtransacaoLeitura->TRParams().Add(linha);
    FtransacaoLeitura->SetDefaultDatabase(Fdatabase.get());

    {
        platform::TMutexLock lock(FSinalLock);
        FEventoPendente = false;
        FOuvinteParou = false;
        FOuvinteArmado = false;
        FErroOuvinte.clear();
        FLiberarComandos = false;
    }

    if (conexoes->semGatilho && !FGatilhoAvisado) {
        FGatilhoAvisado = true;
        logErro(avisoSemGatilho(FBanco->getUrl()));
    }
    if (conexoes->semChave && !FChaveAvisada) {
        FChaveAvisada = true;
        logErro("A tabela KOVRA_LOG do banco de log " + FBanco->getLog()->getUrl() +
                " não tem chave primária nem única em ID: as cópias não ficam protegidas contra duplicação");
    }
}

void TProcessaLogTransfer::liberar() noexcept
{
    TPreparados::doServico().sair(this);
    try {
        if (Ftransacao)
            rollbackSeAtiva(*Ftransacao);
    } catch (...) {
    }
    try {
        if (FtransacaoLeitura)
            rollbackSeAtiva(*FtransacaoLeitura);
    } catch (...) {
    }
    try {
        if (FtransacaoLog)
            rollbackSeAtiva(*FtransacaoLog);
    } catch (...) {
    }
    // The listener first: it must be disarmed before its connection closes.
    FeventAlert.reset();
    Ftransacao.reset();
    FtransacaoLeitura.reset();
    Fdatabase.reset();
    FtransacaoLog.reset();
    FdatabaseLog.reset();
}

void TProcessaLogTransfer::Execute()
{
    auto espera = PrimeiraEspera;
    TSerie serie;
    while (!Terminated()) {
        std::exception_ptr falha;
        auto conexoes = tentarConectar(falha);
        if (Terminated())
            break;
        if (conexoes && !reservarOrigem(*conexoes, falha))
            conexoes.reset();
        if (!conexoes) {
            if (!registrarTentativaFalha(falha, serie)) {
                aguardarTermino();
                break;
            }
            // A server that comes back is tried at once, and the delays start over: it may
            // take its first attachments a moment after its port opens.
            espera = aguardarVolta(std::chrono::steady_clock::now() + espera) ? PrimeiraEspera
                                                                              : std::min(espera * 2, MaiorEspera);
            continue;
        }

        assumir(std::move(conexoes));
        if (serie.aberta())
            logInfo("Conexão restabelecida");
        serie = TSerie{};
        espera = PrimeiraEspera;

        servir();
        liberar();
        if (Terminated())
            break;
        // servir returns early only when the connection was lost, after writing its line.
        serie.falhaEscrita = true;
        mudarEstado(TEstadoProcesso::Reconectando);
    }
    liberar();
    if (FOrigens)
        FOrigens->liberar(this);
}

// Claims the operational database among the supervisor's workers; when another entry's worker
// already serves it, falha says so and this worker stays off it.
bool TProcessaLogTransfer::reservarOrigem(const TConexoes& conexoes, std::exception_ptr& falha)
{
    if (!FOrigens)
        return true;
    auto dono = FOrigens->reservar(conexoes.identidadeOrigem, this, FBanco->getDescricao(), FBanco->getUrl());
    if (!dono)
        return true;
    falha = std::make_exception_ptr(
        EMesmoBanco("O banco de origem " + FBanco->getUrl() + " é o mesmo do banco " + dono->descricao + " (" +
                    dono->url + ", " + TVistoriaBanco::descrever(conexoes.identidadeOrigem) + "): só " +
                    dono->descricao + " transfere dele; este banco fica parado até que a configuração seja corrigida"));
    return false;
}

// A failed attempt, in the record and the log. A database in maintenance is waited out with the
// usual delays, one line for each mode it is found in; a configuration that names one database
// twice is not retried (false): only a load of a corrected configuration helps; anything else is
// retried, one line for the streak.
bool TProcessaLogTransfer::registrarTentativaFalha(const std::exception_ptr& falha, TSerie& serie)
{
    try {
        std::rethrow_exception(falha);
    } catch (const EMesmoBanco& e) {
        logErro(e.what());
        atualizar([&](TSituacaoProcesso& s) {
            s.estado = TEstadoProcesso::Bloqueado;
            ++s.falhasConsecutivas;
            s.ultimoErro = e.what();
            return true;
        });
        return false;
    } catch (const EBancoEmManutencao& e) {
        if (serie.manutencao != e.what())
            logErro(e.what());
        serie.manutencao = e.what();
        atualizar([&](TSituacaoProcesso& s) {
            const bool mudou = s.estado != TEstadoProcesso::Manutencao || s.ultimoErro != e.what();
            s.estado = TEstadoProcesso::Manutencao;
            s.ultimoErro = e.what();
            return mudou;
        });
        return true;
    } catch (...) {
        const std::string erro = descrever(std::current_exception());
        atualizar([&](TSituacaoProcesso& s) {
            s.estado = TEstadoProcesso::Reconectando;
            ++s.falhasConsecutivas;
            s.ultimoErro = erro;
            return true;
        });
        if (!serie.falhaEscrita)
            FLog->error("Falha ao ativar processo no banco " + FBanco->getDescricao() + ": " + erro);
        serie.falhaEscrita = true;
        return true;
    }
}

// Until the owner asks the thread to end.
void TProcessaLogTransfer::aguardarTermino()
{
    platform::TMutexLock lock(FSinalLock);
    FSinal.wait(lock, [this] { return Terminated(); });
}

// Connected: the listener armed, a transfer at once, then one on every notification and on every
// poll that finds rows, until termination or a lost connection.
void TProcessaLogTransfer::servir()
{
    armarOuvinte();
    if (executar() == TResultado::ConexaoPerdida)
        return;
    auto verificacao = proximaVerificacao();
    while (!Terminated()) {
        TResultado resultado = TResultado::Sucesso;
        switch (aguardarTrabalho(verificacao)) {
        case TTrabalho::OuvinteParou: return;
        case TTrabalho::Evento: resultado = executar(); break;
        case TTrabalho::Verificacao: resultado = verificarPendentes(); break;
        case TTrabalho::LiberarComandos: liberarComandos(); continue;
        case TTrabalho::Nenhum: continue;
        case TTrabalho::Atraso:
            // Asked for by a status query: the poll's schedule stays as it was.
            if (medirAtraso() == TResultado::ConexaoPerdida)
                return;
            continue;
        }
        if (resultado == TResultado::ConexaoPerdida)
            return;
        verificacao = proximaVerificacao();
    }
}

// After failed runs the poll backs off, so that a row the log database keeps rejecting is not
// reported every period; a notification still runs a transfer at once.
std::chrono::steady_clock::time_point TProcessaLogTransfer::proximaVerificacao() const
{
    auto intervalo = FIntervaloVerificacao;
    for (uint32_t i = situacao().falhasConsecutivas; i > 0 && intervalo < MaiorIntervaloVerificacao; --i)
        intervalo *= 2;
    return std::chrono::steady_clock::now() + std::min(intervalo, MaiorIntervaloVerificacao);
}

// Sleeps until a notification, the poll's time, a pause's end or a stop, and says what to do.
// While paused nothing starts: events and a poll that comes due are kept for later. A listener
// that stopped is reported here, as a lost connection.
TProcessaLogTransfer::TTrabalho
TProcessaLogTransfer::aguardarTrabalho(std::chrono::steady_clock::time_point verificacao)
{
    platform::TMutexLock lock(FSinalLock);
    auto acordar = [&]() REQUIRES(FSinalLock) {
        return Terminated() || FOuvinteParou || FMedirAtraso || FLiberarComandos ||
               (!FPausado && (FEventoPendente || FVerificarJa));
    };
    if (FPausado)
        FSinal.wait(lock, acordar);
    else
        FSinal.wait_until(lock, verificacao, acordar);
    ++FDespertares;
    if (FOuvinteParou) {
        std::string erro = FErroOuvinte;
        lock.unlock();
        registrarPerda("Falha ao aguardar o evento " + std::string(NomeEvento) +
                       "; as transferências deste banco param: " + erro);
        return TTrabalho::OuvinteParou;
    }
    if (Terminated())
        return TTrabalho::Nenhum;
    if (std::exchange(FLiberarComandos, false))
        return TTrabalho::LiberarComandos;
    // A run or a poll measures the lag anyway; a measurement alone is taken when neither is due,
    // paused too.
    const bool medir = std::exchange(FMedirAtraso, false);
    const TTrabalho semTrabalho = medir ? TTrabalho::Atraso : TTrabalho::Nenhum;
    if (FPausado)
        return semTrabalho;
    const bool evento = FEventoPendente;
    const bool verificar = FVerificarJa || std::chrono::steady_clock::now() >= verificacao;
    FEventoPendente = false;
    FVerificarJa = false;
    if (evento)
        return TTrabalho::Evento;
    return verificar ? TTrabalho::Verificacao : semTrabalho;
}

void TProcessaLogTransfer::armarOuvinte()
{
    if (FSemOuvinte)
        return;
    try {
        FeventAlert->RegisterEvents();
        platform::TMutexLock lock(FSinalLock);
        FOuvinteArmado = true;
    } catch (const std::exception& e) {
        // Without the listener the poll still finds the rows, more slowly; a lost connection is
        // found by the first run.
        logErro("Falha ao aguardar o evento " + std::string(NomeEvento) + ": " + e.what());
    }
}

// One run of processar on the worker's thread, with the record kept current and the outcome
// classified: a lost connection sends the worker back to connecting.
TProcessaLogTransfer::TResultado TProcessaLogTransfer::executar()
{
    if (!aguardarVez())
        return TResultado::Interrompido;
    // The slot goes back after the statements: what they held serves the next run, whatever its
    // database, instead of staying with an idle one.
    struct TVez {
        TProcessaLogTransfer& processo;
        ~TVez()
        {
            processo.manterComandos();
            TVagas::doServico().liberar();
        }
    } vez{*this};
    // After a failed run the database shows as failed until a run moves something again: a run
    // that meets the same fault is never shown as transferring.
    atualizar([](TSituacaoProcesso& s) {
        if (s.estado == TEstadoProcesso::Transferindo || s.estado == TEstadoProcesso::Falhou)
            return false;
        s.estado = TEstadoProcesso::Transferindo;
        return true;
    });
    FFalhaDaExecucao = nullptr;
    try {
        processar();
    } catch (const std::exception& e) {
        // The run's own error path failed too (a rollback on a connection that is gone): the
        // run's failure line is written here instead.
        FFalhaDaExecucao = std::current_exception();
        logErro("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
    }

    if (FFalhaDaExecucao && conexaoPerdida(FFalhaDaExecucao)) {
        atualizar([&](TSituacaoProcesso& s) {
            ++s.falhasConsecutivas;
            s.ultimoErro = descrever(FFalhaDaExecucao);
            return false;
        });
        return TResultado::ConexaoPerdida;
    }

    std::optional<Pendentes> pendentes;
    try {
        pendentes = lerPendentes();
    } catch (...) {
        // Only a figure for the record; the next run or poll meets the fault, if any.
    }
    const bool falhou = FFalhaDaExecucao != nullptr;
    atualizar([&](TSituacaoProcesso& s) {
        s.estado = falhou ? TEstadoProcesso::Falhou : TEstadoProcesso::Ocioso;
        if (falhou) {
            ++s.falhasConsecutivas;
            s.ultimoErro = descrever(FFalhaDaExecucao);
        } else {
            s.ultimoSucesso = std::chrono::system_clock::now();
            s.falhasConsecutivas = 0;
            s.ultimoErro.clear();
        }
        if (pendentes) {
            s.pendentes = pendentes->quantidade;
            s.pendentesEstimado = pendentes->estimado;
            s.atraso = pendentes->atraso;
            s.atrasoMedidoEm = pendentes->medidoEm;
        }
        return true;
    });
    return falhou ? TResultado::Falhou : TResultado::Sucesso;
}

// The safety poll: one cheap query; a transfer only when the source holds rows.
TProcessaLogTransfer::TResultado TProcessaLogTransfer::verificarPendentes()
{
    Pendentes pendentes;
    try {
        pendentes = lerPendentes();
    } catch (const platform::EFIBConnectionLost& e) {
        registrarPerda("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
        return TResultado::ConexaoPerdida;
    } catch (const std::exception&) {
        // Whatever keeps the query from running keeps the transfer from running too: let the run
        // meet it and report it in its own words.
        return executar();
    }
    if (pendentes.quantidade == 0) {
        atualizar([&](TSituacaoProcesso& s) {
            bool mudou = s.pendentes != 0;
            s.pendentes = 0;
            s.pendentesEstimado = false;
            s.atraso = 0;
            s.atrasoMedidoEm = pendentes.medidoEm;
            return mudou;
        });
        return TResultado::Sucesso;
    }
    return executar();
}

// Headers waiting at the source, from the lowest and highest ID: exact when there are none, an
// upper estimate otherwise (IDs may have gaps, and headers already copied wait there for the next
// purge). Two index-backed aggregates, not a count, so that it costs the same on a large backlog.
TProcessaLogTransfer::Pendentes TProcessaLogTransfer::lerPendentes()
{
    try {
        reiniciar(*FtransacaoLeitura);
        auto resultado = TDatasetUtil::openSQL(FtransacaoLeitura.get(), SqlPendentes, TParametros{});
        Pendentes pendentes;
        if (!resultado->Fields(0)->IsNull()) {
            pendentes.quantidade =
                std::int64_t(resultado->Fields(1)->AsInteger()) - resultado->Fields(0)->AsInteger() + 1;
            pendentes.estimado = true;
        }
        resultado.reset();
        pendentes.medidoEm = std::chrono::steady_clock::now();
        if (pendentes.quantidade > 0)
            pendentes.atraso = lerAtraso(*FtransacaoLeitura).value_or(0);
        FtransacaoLeitura->Commit();
        return pendentes;
    } catch (...) {
        try {
            rollbackSeAtiva(*FtransacaoLeitura);
        } catch (...) {
        }
        throw;
    }
}

std::optional<std::int64_t> TProcessaLogTransfer::lerAtraso(TKovraTransaction& transacao)
{
    auto resultado = TDatasetUtil::openSQL(&transacao, SqlAtraso, TParametros{});
    resultado->First();
    if (resultado->Eof())
        return std::nullopt;
    if (resultado->Fields(0)->IsNull())
        return -1;
    // A DATA ahead of the server's clock (written by a client whose clock runs fast) has not
    // waited at all.
    return std::max<std::int64_t>(0, resultado->Fields(0)->AsLargeInt());
}

void TProcessaLogTransfer::medirNaExecucao()
{
    try {
        const auto medidoEm = std::chrono::steady_clock::now();
        const std::int64_t atraso = lerAtraso(*Ftransacao).value_or(0);
        atualizar([&](TSituacaoProcesso& s) {
            s.atraso = atraso;
            s.atrasoMedidoEm = medidoEm;
            return false;
        });
    } catch (const std::exception&) {
        // Only a figure: what keeps it from being read meets the run's next statement too.
    }
}

// Asked for by a status query while the worker waits (idle, after a failed run, or paused): the
// lag alone, with the cheap query; nothing waiting also says what the poll would.
TProcessaLogTransfer::TResultado TProcessaLogTransfer::medirAtraso()
{
    try {
        reiniciar(*FtransacaoLeitura);
        const auto medidoEm = std::chrono::steady_clock::now();
        const std::optional<std::int64_t> atraso = lerAtraso(*FtransacaoLeitura);
        FtransacaoLeitura->Commit();
        atualizar([&](TSituacaoProcesso& s) {
            s.atraso = atraso.value_or(0);
            s.atrasoMedidoEm = medidoEm;
            if (!atraso) {
                s.pendentes = 0;
                s.pendentesEstimado = false;
            } else if (s.pendentes == 0) {
                s.pendentes = -1; // rows arrived that no run has counted yet
            }
            return false;
        });
    } catch (const platform::EFIBConnectionLost& e) {
        registrarPerda("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
        return TResultado::ConexaoPerdida;
    } catch (const std::exception&) {
        try {
            rollbackSeAtiva(*FtransacaoLeitura);
        } catch (...) {
        }
        // Only a figure; the next run or poll meets the fault and reports it.
    }
    return TResultado::Sucesso;
}

bool TProcessaLogTransfer::pedirAtraso()
{
    const TSituacaoProcesso s = situacao();
    // A run measures after every purge; without a connection there is nothing to ask.
    if (s.estado != TEstadoProcesso::Ocioso && s.estado != TEstadoProcesso::Falhou)
        return false;
    {
        platform::TMutexLock lock(FSinalLock);
        // Idle with nothing waiting, and any arrival would wake it: the figure is 0 without asking.
        const bool atento = FOuvinteArmado && !FOuvinteParou && !FPausado && !FEventoPendente;
        if (s.estado == TEstadoProcesso::Ocioso && s.pendentes == 0 && s.atraso == 0 && atento)
            return false;
        // A figure just taken stands, unless rows have arrived since (announced while paused).
        const bool recente = s.atraso >= 0 && std::chrono::steady_clock::now() - s.atrasoMedidoEm < IdadeAtraso;
        if (recente && !FEventoPendente)
            return false;
        FMedirAtraso = true;
    }
    FSinal.notify_all();
    return true;
}

// Waits until the worker is not paused and holds one of the service's run slots (TVagas);
// false when termination was requested first. A pause that comes while it waits for a slot sends
// it back to waiting for continue.
bool TProcessaLogTransfer::aguardarVez()
{
    for (;;) {
        if (!aguardarContinuar())
            return false;
        if (TVagas::doServico().ocupar([this] { return Terminated() || pausado(); }))
            return true;
        if (Terminated())
            return false;
    }
}

bool TProcessaLogTransfer::pausado()
{
    platform::TMutexLock lock(FSinalLock);
    return FPausado;
}

// After a run the statements stay prepared for the next one, while the database is among the
// most recently run of the service (TPreparados); pushed out, it is asked to free them.
void TProcessaLogTransfer::manterComandos() noexcept
{
    try {
        {
            // A request that came while this run used them is stale: the run makes it the most
            // recent again.
            platform::TMutexLock lock(FSinalLock);
            FLiberarComandos = false;
        }
        TPreparados::doServico().usou(this, [this] {
            {
                platform::TMutexLock lock(FSinalLock);
                FLiberarComandos = true;
            }
            FSinal.notify_all();
        });
    } catch (...) {
        liberarComandos();
    }
}

// The statements both connections keep prepared are freed but the safety poll's, which is small
// and used every period: an idle database holds little more than its connections. The next run
// prepares what it uses again.
void TProcessaLogTransfer::liberarComandos() noexcept
{
    TPreparados::doServico().sair(this);
    if (Fdatabase)
        Fdatabase->FreeCachedStatements(SqlPendentes);
    if (FdatabaseLog)
        FdatabaseLog->FreeCachedStatements();
}

// While paused, waits for continue; false when termination was requested meanwhile.
bool TProcessaLogTransfer::aguardarContinuar()
{
    platform::TMutexLock lock(FSinalLock);
    FSinal.wait(lock, [this]() REQUIRES(FSinalLock) { return !FPausado || Terminated(); });
    return !FPausado;
}

// Sleeps until ate, a termination request, or the moment a server of the two databases whose
// port refused connections since the failed attempt accepts them again; true in that last case.
// Only ports that refuse are probed again, every IntervaloSonda: a server that is down costs
// nothing (its system refuses at once), one that is up is not asked again before the next
// attempt. Databases without a host name (local connections) are not probed.
bool TProcessaLogTransfer::aguardarVolta(std::chrono::steady_clock::time_point ate)
{
    struct TServidor {
        std::string host;
        std::uint16_t porta;
    };
    std::vector<TServidor> recusaram;
    auto desde = std::chrono::steady_clock::now();
    const std::shared_ptr<IBanco> log = FBanco->getLog();
    const IBanco* bancos[] = {FBanco.get(), log.get()};
    for (const IBanco* banco : bancos) {
        if (!banco || banco->getHostName().empty())
            continue;
        const auto porta = static_cast<std::uint16_t>(banco->getPort() >= 1 ? banco->getPort() : PortaPadrao);
        const bool repetido = std::any_of(recusaram.begin(), recusaram.end(), [&](const TServidor& s) {
            return s.host == banco->getHostName() && s.porta == porta;
        });
        if (!repetido && !TSondaServidor::aceita(banco->getHostName(), porta, desde))
            recusaram.push_back({banco->getHostName(), porta});
    }
    if (recusaram.empty()) {
        aguardar(ate);
        return false;
    }
    for (;;) {
        desde = std::chrono::steady_clock::now();
        if (!aguardar(std::min(ate, desde + IntervaloSonda)) || std::chrono::steady_clock::now() >= ate)
            return false;
        for (const TServidor& s : recusaram)
            if (TSondaServidor::aceita(s.host, s.porta, desde))
                return true;
    }
}

// Sleeps until ate or a termination request; true when the time ran out.
bool TProcessaLogTransfer::aguardar(std::chrono::steady_clock::time_point ate)
{
    platform::TMutexLock lock(FSinalLock);
    return !FSinal.wait_until(lock, ate, [this] { return Terminated(); });
}

void TProcessaLogTransfer::TerminatedSet() noexcept
{
    // A worker asked to stop serves its source no longer: its successor after a reload may claim
    // it at once, whether or not this one has ended yet.
    if (FOrigens)
        FOrigens->liberar(this);
    // Taken and let go so that a waiter that has just found the flag clear is already waiting
    // when the notification comes.
    {
        platform::TMutexLock lock(FSinalLock);
    }
    FSinal.notify_all();
    TVagas::doServico().acordar();
}

void TProcessaLogTransfer::registrarPerda(const std::string& linha)
{
    logErro(linha);
    atualizar([&](TSituacaoProcesso& s) {
        s.ultimoErro = linha;
        return false;
    });
}

// Which of the two connections an error came through, as the activation's errors say it; empty
// for an error that concerns neither (a fault of the log, a value the layer cannot convert
// before it reaches a connection).
std::string TProcessaLogTransfer::bancoDoErro(const std::exception& erro) const
{
    const auto* fib = dynamic_cast<const platform::EFIBError*>(&erro);
    if (!fib || !fib->Database())
        return {};
    if (Fdatabase && fib->Database() == Fdatabase.get())
        return " (banco de origem " + FBanco->getUrl() + ")";
    if (FdatabaseLog && fib->Database() == FdatabaseLog.get())
        return " (banco de log " + FBanco->getLog()->getUrl() + ")";
    return {};
}

std::string TProcessaLogTransfer::descrever(const std::exception_ptr& erro) const
{
    try {
        std::rethrow_exception(erro);
    } catch (const std::exception& e) {
        return e.what() + bancoDoErro(e);
    } catch (...) {
        return "Erro desconhecido";
    }
}

void TProcessaLogTransfer::mudarEstado(TEstadoProcesso estado)
{
    atualizar([&](TSituacaoProcesso& s) {
        if (s.estado == estado)
            return false;
        s.estado = estado;
        return true;
    });
}

void TProcessaLogTransfer::tratarEvento(platform::TObject*, const std::string&, int)
{
    {
        platform::TMutexLock lock(FSinalLock);
        FEventoPendente = true;
        ++FNotificacoes;
    }
    FSinal.notify_all();
}

void TProcessaLogTransfer::pausar(bool aPausado)
{
    {
        platform::TMutexLock lock(FSinalLock);
        // On continue, whatever a poll would have found while paused runs at once.
        if (FPausado && !aPausado)
            FVerificarJa = true;
        FPausado = aPausado;
    }
    FSinal.notify_all();
    TVagas::doServico().acordar();
}

std::string TProcessaLogTransfer::avisoSemGatilho(const std::string& urlOrigem)
{
    return "Nenhum gatilho de KOVRA_LOG ou KOVRA_LOG_CAMPOS no banco de origem " + urlOrigem + " posta o evento " +
           std::string(NomeEvento) + ": as linhas chegarão só pela verificação a cada " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(IntervaloVerificacao).count()) + " s";
}

void TProcessaLogTransfer::logInfo(const std::string& text)
{
    FLog->info("[" + FBanco->getDescricao() + "] " + text);
}

void TProcessaLogTransfer::logInfos(std::vector<std::string> texts)
{
    for (std::string& text : texts)
        text = "[" + FBanco->getDescricao() + "] " + text;
    FLog->infos(texts);
}

void TProcessaLogTransfer::logErro(const std::string& text)
{
    FLog->error("[" + FBanco->getDescricao() + "] " + text);
}

// A run: purge what the log database holds, copy a batch, commit, and again, until a batch is
// empty or termination was requested. A copy is durable at the log commit of its pass; the purge
// of those rows at the operational commit of the next pass. The purge names only headers the log
// database holds as the same row, so a failure between any two commit points loses nothing and
// copies nothing twice: an uncommitted copy is made again, an uncommitted purge is repeated.
//
// A pass that meets the very batch its previous pass copied makes no progress (the log database
// did not keep the rows as they were written, so the purge found none of them): the run fails
// there, naming the rows, instead of copying them again and again.
void TProcessaLogTransfer::processar()
{
    if (!Fdatabase)
        conectar();
    logInfo("Processando");
    reiniciar(*FtransacaoLog);
    reiniciar(*Ftransacao);

    // The progress lines go on a thread of their own; every other line of the run waits for them.
    TLinhasDeProgresso progresso([this](const std::vector<std::string>& linhas) { logInfos(linhas); });
    TCopiaLote copia(*Ftransacao, *FtransacaoLog,
                     [&progresso](std::vector<std::string> linhas) { progresso.informar(std::move(linhas)); });
    copia.setDepoisDaFatia(FDepoisDaFatia);
    copia.setCronometro(FCronometro);
    bool conflitosInformados = false;
    try {
        TCopiados anterior;
        for (;;) {
            const int32_t maximoLog = lerMaximo(*FtransacaoLog);
            const TConflitos conflitos = TCopiaLote::medir(
                FCronometro, "purga", [&] { return TPurga::purgarCopiados(*Ftransacao, *FtransacaoLog, maximoLog); });
            if (conflitos.quantidade > 0 && !conflitosInformados) {
                progresso.esperar();
                logErro(conflitos.texto(FBanco->getLog()->getUrl()));
                conflitosInformados = true;
            }
            commitRetaining(*Ftransacao, "commit da purga, origem");
            commitRetaining(*FtransacaoLog, "commit da purga, log");
            // Only a purge moves the header next in line: measured here, the lag stays exact
            // through the copy however long it takes.
            medirNaExecucao();

            const int32_t maximoOrigem = lerMaximo(*Ftransacao);
            iniciarSeInativa(*FtransacaoLog);
            iniciarSeInativa(*Ftransacao);
            const TCopiados copiados = copia.copiar(int32_t(FConfiguracao->getCiclo()), maximoOrigem);
            if (copiados.linhas > 0 && copiados.linhas == anterior.linhas &&
                copiados.primeiroId == anterior.primeiroId && copiados.ultimoId == anterior.ultimoId)
                throw std::runtime_error(semProgresso(copiados));
            commitRetaining(*Ftransacao, "commit da copia, origem");
            commitRetaining(*FtransacaoLog, "commit da copia, log");
            contar(copiados, anterior.linhas > 0);
            anterior = copiados;

            if (copiados.linhas == 0 || Terminated())
                break;
        }
        progresso.esperar();
        informarOrfaos();
        commitSeAtiva(*Ftransacao, "commit final");
        commitSeAtiva(*FtransacaoLog, "commit final");
        logInfo("Processado com sucesso");
    } catch (const std::exception& e) {
        FFalhaDaExecucao = std::current_exception();
        rollbackSeAtiva(*Ftransacao);
        rollbackSeAtiva(*FtransacaoLog);
        progresso.esperar();
        // The database first, then the row of the batch within it.
        logErro("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e) +
                copia.linhaRejeitada());
    }
    // A large batch leaves freed memory with the allocator; the process gives it back here.
    malloc_trim(0);
}

std::string TProcessaLogTransfer::semProgresso(const TCopiados& copiados) const
{
    return "o lote de KOVRA_LOG " + std::to_string(copiados.primeiroId) + " a " + std::to_string(copiados.ultimoId) +
           " (" + std::to_string(copiados.linhas) + (copiados.linhas == 1 ? " linha" : " linhas") +
           ") já foi copiado, mas o banco de log " + FBanco->getLog()->getUrl() +
           " não o guarda como foi gravado, e nada dele foi apagado na origem; a transferência não avança até "
           "que KOVRA_LOG e KOVRA_LOG_CAMPOS do banco de log guardem o que recebem (gatilhos, visões)";
}

// Field rows that name no header are never copied (no batch reaches them) nor deleted (the purge
// deletes headers): one line per run says how many wait at the source, and which.
void TProcessaLogTransfer::informarOrfaos()
{
    auto orfaos = TDatasetUtil::openSQL(Ftransacao.get(), SqlOrfaos, TParametros{});
    const int quantidade = orfaos->Fields(0)->AsInteger();
    if (quantidade == 0)
        return;
    logErro(std::to_string(quantidade) + (quantidade == 1 ? " linha" : " linhas") +
            " de KOVRA_LOG_CAMPOS sem cabeçalho em KOVRA_LOG (ID_KOVRA_LOG nulo ou de um cabeçalho que não existe), "
            "do ID " +
            orfaos->Fields(1)->AsString() + " ao " + orfaos->Fields(2)->AsString() +
            ": ficam na origem, sem cópia no banco de log");
}

void TProcessaLogTransfer::contar(const TCopiados& copiados, bool depoisDeOutroLote)
{
    atualizar([&](TSituacaoProcesso& s) {
        s.cabecalhosCopiados += copiados.cabecalhos;
        s.camposCopiados += copiados.campos;
        // A second batch of one run, unlike the first, means the first one was kept and purged.
        if (s.estado != TEstadoProcesso::Falhou || !depoisDeOutroLote || copiados.linhas == 0)
            return false;
        s.estado = TEstadoProcesso::Transferindo;
        return true;
    });
}

int TProcessaLogTransfer::lerMaximo(TKovraTransaction& transacao)
{
    return TCopiaLote::medir(FCronometro, "maximos", [&] {
        auto resultado = TDatasetUtil::openSQL(&transacao, SqlMaximo, TParametros{});
        return resultado->Fields(0)->AsInteger();
    });
}

void TProcessaLogTransfer::commitRetaining(TKovraTransaction& transacao, const char* fase)
{
    commitar(transacao, &TKovraTransaction::CommitRetaining, fase);
}

void TProcessaLogTransfer::commitSeAtiva(TKovraTransaction& transacao, const char* fase)
{
    commitar(transacao, &TKovraTransaction::Commit, fase);
}

void TProcessaLogTransfer::commitar(TKovraTransaction& transacao, void (TKovraTransaction::*commit)(), const char* fase)
{
    if (!transacao.Active())
        return;
    if (FAntesDoCommit)
        FAntesDoCommit(transacao);
    TCopiaLote::medir(FCronometro, fase, [&] { (transacao.*commit)(); });
}

} // namespace kovra
