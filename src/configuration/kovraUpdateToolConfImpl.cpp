/*
 * Replaces and sorts the update tool's times, comparing them by timeOfDayMs rather than as raw
 * doubles.
 */
#include "configuration/kovraUpdateToolConfImpl.h"

#include "configuration/TTimeUtil.h"

#include <algorithm>

namespace kovra {

void TKovraUpdateToolConf::sethorarios(const THorarioList& value)
{
    // Copied before the member changes, so a failed allocation leaves the old times.
    THorarioList times(value);
    Fhorarios = std::move(times);
}

void TKovraUpdateToolConf::ordenarHorarios()
{
    std::sort(Fhorarios.begin(), Fhorarios.end(),
              [](double left, double right) { return TTimeUtil::timeOfDayMs(left) < TTimeUtil::timeOfDayMs(right); });
}

} // namespace kovra
