/*
 * Checks the starting values of a backup schedule and that a clone shares no state with its
 * source.
 */
#include "configuration/kovraBackupToolHorarioImpl.h"
#include "configuration/TTimeUtil.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(TKovraBackupToolHorario, NewScheduleIsMidnightOnWeekdays)
{
    TKovraBackupToolHorario horario;
    EXPECT_EQ(TTimeUtil::timeOfDayMs(horario.gethora()), 0);
    // 31 is 1+2+4+8+16, five days set; the next two lines confirm that Friday is in and Saturday
    // is out.
    EXPECT_EQ(horario.getdias(), 31);
    EXPECT_TRUE(contemDia(horario.getdias(), TDias::Sexta));
    EXPECT_FALSE(contemDia(horario.getdias(), TDias::Sabado));
}

TEST(TKovraBackupToolHorario, CloneIsIndependent)
{
    TKovraBackupToolHorario horario;
    horario.sethora(TTimeUtil::encodeTime(22, 15, 0));
    horario.setcompactar(true);
    horario.setsubstituir(true);
    horario.setdias(diaBit(TDias::Domingo));
    auto horarioCopy = horario.clone();
    // Changed on the copy alone; the last check shows that the original still has Sunday.
    horarioCopy->setdias(0);
    EXPECT_TRUE(TTimeUtil::sameTime(horarioCopy->gethora(), horario.gethora()));
    EXPECT_TRUE(horarioCopy->getcompactar());
    // Left unset on the source, so the copy must not turn it on.
    EXPECT_FALSE(horarioCopy->getrestaurar());
    EXPECT_TRUE(horarioCopy->getsubstituir());
    EXPECT_EQ(horario.getdias(), diaBit(TDias::Domingo));
}

} // namespace
} // namespace kovra
