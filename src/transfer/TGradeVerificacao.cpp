/*
 * Computes poll instants as whole multiples of the interval from one fixed origin.
 */
#include "TGradeVerificacao.h"

namespace kovra {

const TGradeVerificacao& TGradeVerificacao::doServico()
{
    static const TGradeVerificacao grade(Relogio::now());
    return grade;
}

TGradeVerificacao::Relogio::time_point TGradeVerificacao::proxima(std::chrono::milliseconds intervalo,
                                                                  Relogio::time_point agora) const noexcept
{
    const Relogio::duration passo = intervalo;
    if (passo <= Relogio::duration::zero())
        return agora;
    const Relogio::duration decorrido = agora - FOrigem;
    // Whole intervals since the origin, rounded down also before it.
    auto inteiros = decorrido / passo;
    // Division truncates toward zero: with a 10 s interval and agora 3 s before the origin,
    // inteiros goes from 0 to -1, so the result is the origin itself, not 10 s after it.
    if (decorrido % passo < Relogio::duration::zero())
        --inteiros;
    return FOrigem + (inteiros + 1) * passo;
}

} // namespace kovra
