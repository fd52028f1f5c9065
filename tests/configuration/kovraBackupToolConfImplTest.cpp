/*
 * Checks that ordenarHorarios sorts backup schedules by time first and, at equal times, by their
 * days.
 */
#include "configuration/kovraBackupToolConfImpl.h"
#include "configuration/TTimeUtil.h"
#include "configuration/kovraBackupToolHorarioImpl.h"

#include <gtest/gtest.h>

#include <memory>

namespace kovra {
namespace {

TEST(TKovraBackupToolConf, BackupScheduleSortsByTimeThenByDayPatternDescending)
{
    // The two characters of tag switch compactar and restaurar on: "c-" sets the first, "-r" the
    // second, "cr" both.
    auto make = [](int hour, int minute, TSetDias dias, const char* tag) {
        auto horario = std::make_shared<TKovraBackupToolHorario>();
        horario->sethora(TTimeUtil::encodeTime(hour, minute, 0));
        horario->setdias(dias);
        horario->setcompactar(tag[0] == 'c');
        horario->setrestaurar(tag[1] == 'r');
        return horario;
    };
    TKovraBackupToolConf conf;
    auto sundayOnly = make(8, 0, diaBit(TDias::Domingo), "--");
    auto mondayOnly = make(8, 0, diaBit(TDias::Segunda), "c-");
    auto weekend = make(8, 0, diaBit(TDias::Sabado) | diaBit(TDias::Domingo), "-r");
    auto early = make(7, 59, 0, "cr");
    auto weekdays = make(8, 0, DiasUteis, "--");
    conf.setHorarios({sundayOnly, mondayOnly, weekend, early, weekdays});
    conf.ordenarHorarios();
    // The 7:59 entry leads although it has no days. At 8:00 the days, written Monday first as ones
    // and zeros, run downwards: 1111100, 1000000, 0000011, 0000001. The lists hold pointers, so
    // the comparison is by identity of the schedules.
    const TKovraBackupToolHorarioList expected = {early, weekdays, mondayOnly, weekend, sundayOnly};
    EXPECT_EQ(conf.getHorarios(), expected);

    // Times equal to the millisecond count as equal; a millisecond apart they do not.
    auto a = make(9, 0, diaBit(TDias::Domingo), "--");
    auto b = make(9, 0, diaBit(TDias::Segunda), "--");
    a->sethora(a->gethora() + 0.0004 / TTimeUtil::MillisecondsPerDay);
    conf.setHorarios({a, b});
    conf.ordenarHorarios();
    EXPECT_EQ(conf.getHorarios().front(), b);
    // One millisecond earlier outweighs the days, so the Sunday schedule now comes before the
    // Monday one.
    a->sethora(b->gethora() - 1.0 / TTimeUtil::MillisecondsPerDay);
    conf.ordenarHorarios();
    EXPECT_EQ(conf.getHorarios().front(), a);
}

} // namespace
} // namespace kovra
