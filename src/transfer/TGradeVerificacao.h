#pragma once

#include <chrono>

namespace kovra {

// The instants of the safety poll, on a grid common to the service's workers: with an interval I,
// a poll falls only on origin + k*I, so every worker polling every I polls at the same instants.
//
// Left to itself each worker would poll I after its own last run, and hundreds of idle databases
// would wake the server's network thread at as many unrelated instants; on one grid the polls
// come in bursts, and the server sleeps between them. Intervals that double (the back-off after
// failed runs) fall on grids of their own, each point of which is a point of the grids of the
// smaller intervals.
//
// Threads: any; immutable once built.
class TGradeVerificacao {
public:
    using Relogio = std::chrono::steady_clock;

    // The grid of the service's workers, with its origin at the first call.
    static const TGradeVerificacao& doServico();

    explicit TGradeVerificacao(Relogio::time_point aOrigem) noexcept : FOrigem(aOrigem) {}

    Relogio::time_point origem() const noexcept { return FOrigem; }

    // The first point of the interval's grid strictly after agora: a clock right on a point gets
    // the next one, so a poll that ends at once does not fall on its own instant again. An
    // interval that is not positive gives agora itself.
    Relogio::time_point proxima(std::chrono::milliseconds intervalo, Relogio::time_point agora) const noexcept;
    Relogio::time_point proxima(std::chrono::milliseconds intervalo) const noexcept
    {
        return proxima(intervalo, Relogio::now());
    }

private:
    const Relogio::time_point FOrigem;
};

} // namespace kovra
