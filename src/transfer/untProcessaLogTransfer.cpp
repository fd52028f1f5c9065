#include "untProcessaLogTransfer.h"

#include "database/datasetUtil.h"
#include "platform/firebird/EFIBConnectionLost.h"
#include "transfer/TCommitPar.h"
#include "transfer/TCopiaLote.h"
#include "transfer/TGradeVerificacao.h"
#include "transfer/TLinhasDeProgresso.h"
#include "transfer/TPendentes.h"
#include "transfer/TPreparados.h"
#include "transfer/TVagas.h"
#include "transfer/rollbackSeAtiva.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <malloc.h>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace kovra {

namespace {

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

void TProcessaLogTransfer::conectar()
{
    liberar();
    assumir(TConexoes::abrir(*FBanco));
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
            FSinais.ouvinteParou(message);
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

    FSinais.reiniciar();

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
    TTentativasConexao tentativas(
        FBanco, [this] { return Terminated(); }, [this](auto ate) { return FSinais.aguardar(ate); });
    while (!Terminated()) {
        std::exception_ptr falha;
        auto conexoes = tentativas.tentar(falha);
        if (Terminated())
            break;
        if (conexoes && !reservarOrigem(*conexoes, falha))
            conexoes.reset();
        if (!conexoes) {
            if (!registrarTentativaFalha(tentativas.falhou(falha))) {
                FSinais.aguardarTermino();
                break;
            }
            tentativas.aguardarProxima();
            continue;
        }

        assumir(std::move(conexoes));
        if (tentativas.conectou())
            logInfo("Conexão restabelecida");
        servir();
        liberar();
        if (Terminated())
            break;
        // servir returns early only when the connection was lost, after writing its line.
        tentativas.perdeu();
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

// A failed attempt, in the record and the log, as TTentativasConexao tells it; false when it is not
// to be retried.
bool TProcessaLogTransfer::registrarTentativaFalha(const TTentativasConexao::TFalha& falha)
{
    if (!falha.linha.empty())
        FLog->error(falha.linha);
    atualizar([&](TSituacaoProcesso& s) {
        const bool mudou = falha.contaFalha || s.estado != falha.estado || s.ultimoErro != falha.erro;
        s.estado = falha.estado;
        s.ultimoErro = falha.erro;
        if (falha.contaFalha)
            ++s.falhasConsecutivas;
        return mudou;
    });
    return falha.tentarDeNovo;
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
        std::string erroOuvinte;
        switch (FSinais.aguardarTrabalho(verificacao, erroOuvinte)) {
        case TTrabalho::OuvinteParou:
            registrarPerda("Falha ao aguardar o evento " + std::string(NomeEvento) +
                           "; as transferências deste banco param: " + erroOuvinte);
            return;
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
// reported every period; a notification still runs a transfer at once. The poll falls on the
// service's common grid (TGradeVerificacao), so idle databases are polled in bursts; an empty poll
// takes no run slot, so a burst waits behind no run.
std::chrono::steady_clock::time_point TProcessaLogTransfer::proximaVerificacao() const
{
    auto intervalo = FIntervaloVerificacao;
    for (uint32_t i = situacao().falhasConsecutivas; i > 0 && intervalo < MaiorIntervaloVerificacao; --i)
        intervalo *= 2;
    return TGradeVerificacao::doServico().proxima(std::min(intervalo, MaiorIntervaloVerificacao));
}

void TProcessaLogTransfer::armarOuvinte()
{
    if (FSemOuvinte)
        return;
    try {
        FeventAlert->RegisterEvents();
        FSinais.ouvinteArmado();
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

    std::optional<TPendentes> pendentes;
    try {
        pendentes = TPendentes::ler(*FtransacaoLeitura);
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
        if (pendentes)
            pendentes->registrar(s);
        return true;
    });
    return falhou ? TResultado::Falhou : TResultado::Sucesso;
}

// The safety poll: one cheap query; a transfer only when the source holds rows.
TProcessaLogTransfer::TResultado TProcessaLogTransfer::verificarPendentes()
{
    TPendentes pendentes;
    try {
        pendentes = TPendentes::ler(*FtransacaoLeitura);
    } catch (const platform::EFIBConnectionLost& e) {
        registrarPerda("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
        return TResultado::ConexaoPerdida;
    } catch (const std::exception&) {
        // Whatever keeps the query from running keeps the transfer from running too: let the run
        // meet it and report it in its own words.
        return executar();
    }
    if (pendentes.quantidade == 0) {
        atualizar([&](TSituacaoProcesso& s) { return pendentes.registrar(s); });
        return TResultado::Sucesso;
    }
    return executar();
}

void TProcessaLogTransfer::medirNaExecucao(int32_t desde)
{
    try {
        const auto medidoEm = std::chrono::steady_clock::now();
        const std::int64_t atraso = TPendentes::lerAtraso(*Ftransacao, desde).value_or(0);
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
        const auto medidoEm = std::chrono::steady_clock::now();
        const std::optional<std::int64_t> atraso = TPendentes::medirAtraso(*FtransacaoLeitura);
        atualizar([&](TSituacaoProcesso& s) {
            TPendentes::registrarAtraso(s, atraso, medidoEm);
            return false;
        });
    } catch (const platform::EFIBConnectionLost& e) {
        registrarPerda("Falha ao processar banco " + FBanco->getDescricao() + ": " + e.what() + bancoDoErro(e));
        return TResultado::ConexaoPerdida;
    } catch (const std::exception&) {
        // Only a figure; the next run or poll meets the fault and reports it.
    }
    return TResultado::Sucesso;
}

bool TProcessaLogTransfer::pedirAtraso()
{
    const TSituacaoProcesso s = situacao();
    return FSinais.pedirAtraso([&](bool atento, bool anunciados) {
        return TPendentes::pedirAtraso(s, atento, anunciados, std::chrono::steady_clock::now());
    });
}

// Waits until the worker is not paused and holds one of the service's run slots (TVagas);
// false when termination was requested first. A pause that comes while it waits for a slot sends
// it back to waiting for continue.
bool TProcessaLogTransfer::aguardarVez()
{
    for (;;) {
        if (!FSinais.aguardarContinuar())
            return false;
        if (TVagas::doServico().ocupar([this] { return Terminated() || FSinais.pausado(); }))
            return true;
        if (Terminated())
            return false;
    }
}

// After a run the statements stay prepared for the next one, while the database is among the
// most recently run of the service (TPreparados); pushed out, it is asked to free them.
void TProcessaLogTransfer::manterComandos() noexcept
{
    try {
        // A request that came while this run used them is stale: the run makes it the most recent
        // again.
        FSinais.comandosEmUso();
        TPreparados::doServico().usou(this, [this] { FSinais.liberarComandos(); });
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
        Fdatabase->FreeCachedStatements(TPendentes::SqlPendentes);
    if (FdatabaseLog)
        FdatabaseLog->FreeCachedStatements();
}

void TProcessaLogTransfer::TerminatedSet() noexcept
{
    // A worker asked to stop serves its source no longer: its successor after a reload may claim
    // it at once, whether or not this one has ended yet.
    if (FOrigens)
        FOrigens->liberar(this);
    FSinais.acordar();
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
    FSinais.evento();
}

void TProcessaLogTransfer::pausar(bool aPausado)
{
    FSinais.pausar(aPausado);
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

// A run: purge what the log database holds, copy a batch, commit both at once (TCommitPar), and
// again, until a batch is empty or termination was requested. A copy is durable at the log commit
// of its pass; the purge of those rows at the operational commit of the next pass. The purge names
// only headers the log database holds as the same row, so a failure between any two commit points
// loses nothing and copies nothing twice (an uncommitted copy is made again, an uncommitted purge
// is repeated), the two commits may land in either order, and a purge is kept when the copy after
// it fails: the operational transaction holds nothing but the purge's deletes. A purge's last
// deletes are made while the copy writes (TPurgaDaPassagem); the copy then reads only above them.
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
    TPurgaDaPassagem purga(*Ftransacao, *FtransacaoLog, FMaximoLog, FCronometro);
    bool purgado = false; // the pass's purge is decided and not yet committed
    try {
        TCopiados anterior;
        for (;;) {
            informarConflitos(purga.purgar(), progresso);
            purgado = true;
            // Only a purge moves the header next in line: measured here, the lag stays exact
            // through the copy however long it takes.
            medirNaExecucao(purga.desde());
            // The batch's count reads the source's headers as they are now, through the key's index:
            // it is the read that bounds the batch, and no source maximum is read before it.
            iniciarSeInativa(*FtransacaoLog);
            iniciarSeInativa(*Ftransacao);
            const TCopiados copiados =
                copia.copiar(int32_t(FConfiguracao->getCiclo()), std::numeric_limits<int32_t>::max(), purga.desde(),
                             [&purga] { purga.apagarPendentes(); });
            exigirProgresso(copiados, anterior);
            TCommitPar::commitar(*Ftransacao, *FtransacaoLog, FAntesDoCommit, FCronometro, "commit da passagem");
            purgado = false;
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
        if (purgado)
            manterPurga(purga);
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

// The headers a run's purge left for holding other content, in one line.
void TProcessaLogTransfer::informarConflitos(const TConflitos& conflitos, TLinhasDeProgresso& progresso)
{
    if (conflitos.quantidade == 0)
        return;
    progresso.esperar();
    logErro(conflitos.texto(FBanco->getLog()->getUrl()));
}

// Fails the run when a pass copied the very batch its previous pass copied.
void TProcessaLogTransfer::exigirProgresso(const TCopiados& copiados, const TCopiados& anterior) const
{
    if (copiados.linhas == 0 || copiados.linhas != anterior.linhas || copiados.primeiroId != anterior.primeiroId ||
        copiados.ultimoId != anterior.ultimoId)
        return;
    throw std::runtime_error(
        "o lote de KOVRA_LOG " + std::to_string(copiados.primeiroId) + " a " + std::to_string(copiados.ultimoId) +
        " (" + std::to_string(copiados.linhas) + (copiados.linhas == 1 ? " linha" : " linhas") +
        ") já foi copiado, mas o banco de log " + FBanco->getLog()->getUrl() +
        " não o guarda como foi gravado, e nada dele foi apagado na origem; a transferência não avança até "
        "que KOVRA_LOG e KOVRA_LOG_CAMPOS do banco de log guardem o que recebem (gatilhos, visões)");
}

// Field rows that name no header are never copied (no batch reaches them) nor deleted (the purge
// deletes headers): one line per run says how many wait at the source, and which.
void TProcessaLogTransfer::informarOrfaos()
{
    const std::string linha = TPendentes::orfaos(*Ftransacao);
    if (!linha.empty())
        logErro(linha);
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

// A failed pass's purge, with the deletes the copy did not get to make: what fails here too (a
// lost connection) is left to the run's rollback, and the next run repeats it.
void TProcessaLogTransfer::manterPurga(TPurgaDaPassagem& purga) noexcept
{
    try {
        purga.apagarPendentes();
    } catch (...) {
    }
    try {
        commitSeAtiva(*Ftransacao, "commit da purga, origem");
    } catch (...) {
    }
}

void TProcessaLogTransfer::commitSeAtiva(TKovraTransaction& transacao, const char* fase)
{
    if (!transacao.Active())
        return;
    if (FAntesDoCommit)
        FAntesDoCommit(transacao);
    medir(FCronometro, fase, [&] { transacao.Commit(); });
}

} // namespace kovra
