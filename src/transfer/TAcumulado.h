#pragma once

#include "transfer/TSituacaoProcesso.h"

#include <chrono>
#include <cstdint>
#include <optional>

namespace kovra {

// One database entry's record across the workers that serve it in turn. Every reload ends the
// entry's worker and starts a successor; readers must see neither a gap nor counters back at
// zero. This keeps what the ended workers left: the rows they copied, summed, so that the counters
// count from the service's start, and the last record of the latest of them, whose figures stand
// until its successor has reported.
//
// Plain data without a lock: the supervisor keeps one per entry under its readers' lock.
class TAcumulado {
public:
    // How long a measured "nothing waits" is believed when no connected worker would notice an
    // arrival (while connecting, once ended).
    static constexpr std::chrono::seconds ValidadeAtraso{5};

    // A worker of this entry has ended with this record.
    void encerrar(const TSituacaoProcesso& final);

    // What readers see of the entry at agora. atual is its running worker's record; null once that
    // worker has ended, until its successor starts. parando marks a worker that was asked to end.
    TSituacaoProcesso vista(const TSituacaoProcesso* atual, bool parando,
                            std::chrono::steady_clock::time_point agora) const;

    // A record's lag brought to agora; -1 when unknown. A waiting header ages with the clock until
    // a purge moves it, and the worker measures again after every purge, so a positive figure
    // grows by the time since it was taken. "Nothing waits" holds while the worker is connected
    // (an arrival wakes it), otherwise for ValidadeAtraso.
    static std::int64_t atrasoEm(const TSituacaoProcesso& s, bool conectado,
                                 std::chrono::steady_clock::time_point agora);

private:
    std::uint64_t FCabecalhos = 0;
    std::uint64_t FCampos = 0;
    std::optional<TSituacaoProcesso> FUltima;
};

} // namespace kovra
