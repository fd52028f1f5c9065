/*
 * Exercises TStringList as a source of change events, as a store of name=value lines and as a
 * sorted list without duplicates, each on a fresh list and with no database.
 */
#include "platform/firebird/TStringList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kovra::platform;

TEST(TStringList, FiresBeforeAndAfterEachChangeOnceWithItselfAsSender)
{
    TStringList list;
    std::vector<std::string> calls;
    list.OnChanging = [&](TObject* sender) {
        EXPECT_EQ(sender, &list);
        calls.push_back("changing:" + std::to_string(list.Count()));
    };
    list.OnChange = [&](TObject* sender) {
        EXPECT_EQ(sender, &list);
        calls.push_back("change:" + std::to_string(list.Count()));
    };
    // Two lines arrive in one change: the count is 0 before and 2 after, with a single pair of
    // events.
    list.SetText("SELECT *\r\nFROM T\n");
    list.Add("WHERE 1 = 1");
    list.Clear();
    list.Clear(); // nothing to clear: no events
    EXPECT_EQ(calls,
              (std::vector<std::string>{"changing:0", "change:2", "changing:2", "change:3", "changing:3", "change:0"}));
}

TEST(TStringList, BeforeChangeHandlerThatThrowsLeavesTheContent)
{
    TStringList list;
    list.Add("a");
    list.OnChanging = [](TObject*) { throw std::runtime_error("refused"); };
    // The exception leaves Add before the line is stored, so a handler can veto a change.
    EXPECT_THROW(list.Add("b"), std::runtime_error);
    EXPECT_EQ(list.Text(), "a\n");
}

TEST(TStringList, NamedValuesAreSetReplacedAndRemoved)
{
    TStringList list;
    list.SetValue("user_name", "SYSDBA");
    list.SetValue("password", "x");
    // Names match regardless of case, so this replaces the first entry and the count stays 2.
    list.SetValue("USER_NAME", "KOVRA");
    EXPECT_EQ(list.Values("user_name"), "KOVRA");
    EXPECT_EQ(list.Count(), 2);
    // An empty value removes the line.
    list.SetValue("password", "");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Values("password"), "");
}

TEST(TStringList, SortedListWithoutDuplicatesKeepsOneOfEach)
{
    TStringList list;
    list.SetSorted(true);
    list.SetIgnoreDuplicates(true);
    // "evt_a" counts as a duplicate of "EVT_A"; the spelling added first stays.
    for (const char* name : {"EVT_B", "EVT_A", "EVT_B", "evt_a", "EVT_C"})
        list.Add(name);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"EVT_A", "EVT_B", "EVT_C"}));
}
