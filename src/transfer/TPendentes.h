#pragma once

#include "database/KovraDB.h"
#include "transfer/TSituacaoProcesso.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace kovra {

// What waits at a worker's source, as its record shows it: how many headers, and how long the
// header next in line (the lowest ID) has waited, the lag, by the source server's own clock, so
// that neither the service's clock nor its time zone enters the figure. Each is read through the
// primary key's index and costs the same whatever the backlog: the count is an upper estimate
// from the lowest and highest ID (IDs may have gaps, and headers already copied wait there for the
// next purge), exact when there are none. Also the field rows that name no header, which no batch
// ever reaches.
//
// The reads also say when a status query's request for the lag is worth a measurement, and how a
// measurement enters the record.
//
// Threads: the worker's, on its own transactions; the rest is plain data. Failures: errors of
// the database leave as they are; the reads that start and end their transaction roll it back
// first.
struct TPendentes {
    std::int64_t quantidade = 0;
    bool estimado = false;
    std::int64_t atraso = 0; // seconds; -1 when the header next in line has no DATA
    std::chrono::steady_clock::time_point medidoEm;

    // A lag measured this recently is not measured again for a status query.
    static constexpr std::chrono::milliseconds IdadeAtraso{2000};

    // The safety poll's query: the lowest and the highest header ID.
    static const std::string SqlPendentes;

    // Both figures, in a transaction of their own on leitura (restarted, then committed).
    static TPendentes ler(TKovraTransaction& leitura);
    // The lag alone, the same way: nullopt when nothing waits.
    static std::optional<std::int64_t> medirAtraso(TKovraTransaction& leitura);
    // The lag on an active transaction, which stays as it is, of the headers from desde on: nullopt
    // when nothing waits.
    static std::optional<std::int64_t> lerAtraso(TKovraTransaction& transacao,
                                                 int32_t desde = std::numeric_limits<int32_t>::min());
    // The line that says how many field rows at the source name no header, and which; empty when
    // there are none. On an active transaction.
    static std::string orfaos(TKovraTransaction& transacao);

    // Puts these figures in the record; true when the count changed.
    bool registrar(TSituacaoProcesso& s) const;
    // Puts a lag measured alone in the record: nothing waiting also says the count is 0; rows
    // waiting where the record counted none make the count unknown until a run counts them.
    static void registrarAtraso(TSituacaoProcesso& s, std::optional<std::int64_t> atraso,
                                std::chrono::steady_clock::time_point medidoEm);

    // Whether a status query asks for a measurement, given the record, whether the worker would
    // wake for any arrival (its listener armed and working, not paused, nothing announced
    // unanswered), whether rows were announced it has not run for, and the time now. Not without a
    // connection, nor during a run (which measures after every purge); not when the figure is 0
    // for sure, nor when one taken within IdadeAtraso stands and nothing was announced since.
    static bool pedirAtraso(const TSituacaoProcesso& s, bool atento, bool anunciados,
                            std::chrono::steady_clock::time_point agora);
};

} // namespace kovra
