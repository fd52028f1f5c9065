/*
 * Checks that ordenarHorarios puts the held update times in order from earliest to latest, by
 * setting 23:00:00, 00:00:01 and 12:30:00 out of order and reading them back as milliseconds of
 * the day.
 */
#include "configuration/kovraUpdateToolConfImpl.h"
#include "configuration/TTimeUtil.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

TEST(TKovraUpdateToolConf, UpdateTimesSortAscending)
{
    TKovraUpdateToolConf conf;
    conf.sethorarios(
        {TTimeUtil::encodeTime(23, 0, 0), TTimeUtil::encodeTime(0, 0, 1), TTimeUtil::encodeTime(12, 30, 0)});
    conf.ordenarHorarios();
    ASSERT_EQ(conf.gethorarios().size(), 3u);
    EXPECT_EQ(TTimeUtil::timeOfDayMs(conf.gethorarios()[0]), 1000);
    EXPECT_EQ(TTimeUtil::timeOfDayMs(conf.gethorarios()[1]), 45'000'000);
    EXPECT_EQ(TTimeUtil::timeOfDayMs(conf.gethorarios()[2]), 82'800'000);
}

} // namespace
} // namespace kovra
