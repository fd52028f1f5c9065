#include "TTentativasConexao.h"

#include "platform/thread/TMutex.h"
#include "platform/thread/TMutexLock.h"

#include "transfer/TSondaServidor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

namespace kovra {

namespace {

// How often a worker waiting for its connection attempt looks at its stop flag.
constexpr std::chrono::milliseconds IntervaloEspera{100};

std::atomic<int> GEmCurso{0};

// One attempt, shared by the worker and the thread that makes it: whichever lets go last frees
// it, so an abandoned attempt closes its own connections when it ends.
struct TTentativa {
    platform::TMutex lock;
    std::condition_variable_any terminou;
    bool pronta GUARDED_BY(lock) = false;
    std::unique_ptr<TConexoes> conexoes GUARDED_BY(lock);
    std::exception_ptr erro GUARDED_BY(lock);
};

} // namespace

TTentativasConexao::TTentativasConexao(std::shared_ptr<IKovraBanco> aBanco, TTerminado aTerminado, TAguardar aAguardar)
    : FBanco(std::move(aBanco)), FTerminado(std::move(aTerminado)), FAguardar(std::move(aAguardar))
{
}

int TTentativasConexao::emCurso() noexcept
{
    return GEmCurso.load();
}

// Opens both connections on a thread of its own and waits for it, or for a stop, which abandons
// the attempt.
std::unique_ptr<TConexoes> TTentativasConexao::tentar(std::exception_ptr& erro)
{
    auto tentativa = std::make_shared<TTentativa>();
    ++GEmCurso;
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
            --GEmCurso;
        }).detach();
    } catch (...) {
        --GEmCurso;
        throw;
    }

    platform::TMutexLock lock(tentativa->lock);
    while (!tentativa->pronta) {
        if (FTerminado())
            return nullptr;
        tentativa->terminou.wait_for(lock, IntervaloEspera);
    }
    // Taken, not shared: the attempt's thread keeps no hold on the error, whose count of holders
    // the standard library keeps where ThreadSanitizer cannot see it.
    erro = std::move(tentativa->erro);
    return std::move(tentativa->conexoes);
}

// A database in maintenance is waited out with the usual delays, one line for each mode it is
// found in; a configuration that names one database twice is not retried; anything else is
// retried, one line for the streak.
TTentativasConexao::TFalha TTentativasConexao::falhou(const std::exception_ptr& falha)
{
    const std::string prefixo = "[" + FBanco->getDescricao() + "] ";
    auto outra = [&](const std::string& erro) {
        const bool dita = std::exchange(FFalhaEscrita, true);
        return TFalha{dita ? "" : "Falha ao ativar processo no banco " + FBanco->getDescricao() + ": " + erro,
                      TEstadoProcesso::Reconectando, erro, true, true};
    };
    try {
        std::rethrow_exception(falha);
    } catch (const EMesmoBanco& e) {
        return {prefixo + e.what(), TEstadoProcesso::Bloqueado, e.what(), true, false};
    } catch (const EBancoEmManutencao& e) {
        const bool dito = std::exchange(FManutencao, e.what()) == e.what();
        return {dito ? "" : prefixo + e.what(), TEstadoProcesso::Manutencao, e.what(), false, true};
    } catch (const std::exception& e) {
        return outra(e.what());
    } catch (...) {
        return outra("Erro desconhecido");
    }
}

void TTentativasConexao::aguardarProxima()
{
    // A server that comes back is tried at once, and the delays start over: it may take its
    // first attachments a moment after its port opens.
    FEspera =
        aguardarVolta(std::chrono::steady_clock::now() + FEspera) ? PrimeiraEspera : std::min(FEspera * 2, MaiorEspera);
}

bool TTentativasConexao::conectou() noexcept
{
    const bool aberta = FFalhaEscrita || !FManutencao.empty();
    FFalhaEscrita = false;
    FManutencao.clear();
    FEspera = PrimeiraEspera;
    return aberta;
}

void TTentativasConexao::perdeu() noexcept
{
    FFalhaEscrita = true;
}

// Sleeps until ate, a stop, or the moment a server of the two databases whose port refused
// connections since the failed attempt accepts them again; true in that last case. Only ports
// that refuse are probed again, every IntervaloSonda: a server that is down costs nothing (its
// system refuses at once), one that is up is not asked again before the next attempt. Databases
// without a host name (local connections) are not probed.
bool TTentativasConexao::aguardarVolta(std::chrono::steady_clock::time_point ate)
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
        FAguardar(ate);
        return false;
    }
    for (;;) {
        desde = std::chrono::steady_clock::now();
        if (!FAguardar(std::min(ate, desde + IntervaloSonda)) || std::chrono::steady_clock::now() >= ate)
            return false;
        for (const TServidor& s : recusaram)
            if (TSondaServidor::aceita(s.host, s.porta, desde))
                return true;
    }
}

} // namespace kovra
