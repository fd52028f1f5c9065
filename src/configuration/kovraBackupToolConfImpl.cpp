#include "configuration/kovraBackupToolConfImpl.h"

#include "configuration/TTimeUtil.h"

#include <algorithm>

namespace kovra {

namespace {

// "1" or "0" per day from Segunda to Domingo; a missing entry has no day.
std::string dayPattern(const std::shared_ptr<IKovraBackupToolHorario>& horario)
{
    std::string pattern(7, '0');
    if (horario) {
        for (int day = 0; day < 7; ++day) {
            if (contemDia(horario->getdias(), static_cast<TDias>(day)))
                pattern[day] = '1';
        }
    }
    return pattern;
}

std::int64_t timeKey(const std::shared_ptr<IKovraBackupToolHorario>& horario)
{
    return horario ? TTimeUtil::timeOfDayMs(horario->gethora()) : 0;
}

} // namespace

void TKovraBackupToolConf::setHorarios(const TKovraBackupToolHorarioList& value)
{
    // A copy first, so that passing this object's own list keeps its entries.
    TKovraBackupToolHorarioList entries(value);
    Fhorarios = std::move(entries);
}

void TKovraBackupToolConf::ordenarHorarios()
{
    std::sort(Fhorarios.begin(), Fhorarios.end(), [](const auto& left, const auto& right) {
        const auto leftTime = timeKey(left);
        const auto rightTime = timeKey(right);
        if (leftTime != rightTime)
            return leftTime < rightTime;
        return dayPattern(left) > dayPattern(right);
    });
}

} // namespace kovra
