#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kovra {

// What one transfer worker is doing, as an administrator or a monitoring system reads it.
enum class TEstadoProcesso {
    Conectando,   // opening its databases for the first time
    Ocioso,       // connected, waiting for an event or the safety poll
    Transferindo, // a run in progress
    Reconectando, // a connection was lost or could not be opened: retrying with a growing delay
    Falhou,       // connected, but its last run failed (an SQL error, a row the log database rejects), and
                  // the runs since have moved nothing yet
    Manutencao,   // a database is shut down, going down or read-only: let go of, retried with the delays
    Bloqueado,    // the configuration names one database twice (the log is the source): off until a load
    Parando,      // asked to end by a reload or the stop, and not replaced yet (set by the supervisor)
};

// A copy of one worker's figures at one moment: plain data, safe to hand to another thread.
struct TSituacaoProcesso {
    std::string descricao;
    TEstadoProcesso estado = TEstadoProcesso::Conectando;
    // When a run last ended without error; the clock's epoch while none has.
    std::chrono::system_clock::time_point ultimoSucesso{};
    // Rows copied into the log database since the service started.
    std::uint64_t cabecalhosCopiados = 0;
    std::uint64_t camposCopiados = 0;
    // Headers waiting at the source as of the last check; -1 while unknown. An estimate when
    // pendentesEstimado is set (see the worker for how it is taken).
    std::int64_t pendentes = -1;
    bool pendentesEstimado = true;
    std::uint32_t falhasConsecutivas = 0;
    std::string ultimoErro;
    // How far behind the source is: the age in seconds, by the source server's own clock, of the
    // header that waits there longest in transfer order (the lowest ID), as of atrasoMedidoEm; 0
    // when none waited then; -1 while unknown (never measured, or that header has no DATA).
    std::int64_t atraso = -1;
    std::chrono::steady_clock::time_point atrasoMedidoEm{};
};

} // namespace kovra
