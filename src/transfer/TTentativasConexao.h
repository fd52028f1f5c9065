#pragma once

#include "configuration/kovraBanco.h"
#include "transfer/TConexoes.h"
#include "transfer/TSituacaoProcesso.h"

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace kovra {

// A worker's way to its two connections: each attempt, the delays between failed ones and what a
// streak of failures tells the log and the record.
//
// An attempt opens both connections (TConexoes::abrir) on a short-lived thread of its own, so
// that a stop or a reload never waits for a server that does not answer: the worker abandons the
// attempt, and that thread closes whatever it opened when the attempt ends (emCurso counts such
// threads). After a failed attempt the next one comes after a delay that starts at
// PrimeiraEspera and doubles up to MaiorEspera; meanwhile the port of a server that refused is
// probed (TSondaServidor), and the next attempt comes at once when it accepts again, with the
// delays started over. A streak of failures writes one line; a database in maintenance one line
// for each mode it is found in; a configuration that names one database twice is not retried.
//
// Threads: one object per run of a worker's thread, used by that thread alone; emCurso from any
// thread. Failures: tentar gives an attempt's error back instead of throwing it, and throws only
// when the attempt's thread cannot start; aguardarProxima passes on what the worker's wait
// throws.
class TTentativasConexao final {
public:
    static constexpr std::chrono::milliseconds PrimeiraEspera{1000};
    static constexpr std::chrono::milliseconds MaiorEspera{15000};
    // How often, between attempts, the port of a server that refused connections is probed.
    static constexpr std::chrono::milliseconds IntervaloSonda{500};
    // Firebird's port when the settings give none.
    static constexpr int PortaPadrao = 3050;

    // The worker's stop flag.
    using TTerminado = std::function<bool()>;
    // The worker's sleep until a moment, which its stop ends early: true when the time ran out.
    using TAguardar = std::function<bool(std::chrono::steady_clock::time_point ate)>;

    TTentativasConexao(std::shared_ptr<IKovraBanco> aBanco, TTerminado aTerminado, TAguardar aAguardar);

    // One attempt at both connections: them, or nothing with erro set to why, or nothing with erro
    // untouched when the worker was asked to stop first (the attempt is abandoned).
    std::unique_ptr<TConexoes> tentar(std::exception_ptr& erro);

    // What the worker writes and records about a failed attempt.
    struct TFalha {
        std::string linha; // for the service log, whole; empty when the streak has said it already
        TEstadoProcesso estado = TEstadoProcesso::Reconectando;
        std::string erro;         // the record's last error
        bool contaFalha = true;   // one more consecutive failure in the record
        bool tentarDeNovo = true; // false: only a load of a corrected configuration helps
    };
    // A failed attempt (an error of tentar, EMesmoBanco, EBancoEmManutencao), as the streak so far
    // has told it.
    TFalha falhou(const std::exception_ptr& falha);

    // Sleeps until the next attempt is due, or a refused server accepts again, or a stop.
    void aguardarProxima();

    // An attempt succeeded: the streak and the delays start over. True when the streak had told
    // the log of a failure or a maintenance, which the worker then says has ended.
    bool conectou() noexcept;

    // The worker lost its connections and has said so: the streak that follows is open already.
    void perdeu() noexcept;

    // Attempts of all workers still running, abandoned ones included.
    static int emCurso() noexcept;

private:
    bool aguardarVolta(std::chrono::steady_clock::time_point ate);

    const std::shared_ptr<IKovraBanco> FBanco;
    const TTerminado FTerminado;
    const TAguardar FAguardar;
    std::chrono::milliseconds FEspera = PrimeiraEspera;
    // The streak as the log knows it: its failure line, and the last maintenance mode said.
    bool FFalhaEscrita = false;
    std::string FManutencao;
};

} // namespace kovra
