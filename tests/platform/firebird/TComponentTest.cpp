#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TComponent.h"
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/TStringList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace kovra::platform;

namespace {

// Records its own destruction in a shared log.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, std::string name, std::vector<std::string>& log)
        : TComponent(owner), FName(std::move(name)), FLog(log) {}
    ~Probe() override { FLog.push_back(FName); }

private:
    std::string FName;
    std::vector<std::string>& FLog;
};

} // namespace

TEST(TComponent, OwnerListsChildrenByIndexAndFreesThemNewestFirst)
{
    std::vector<std::string> freed;
    auto* owner = new Probe(nullptr, "owner", freed);
    auto* a = new Probe(owner, "a", freed);
    auto* b = new Probe(owner, "b", freed);
    ASSERT_EQ(owner->ComponentCount(), 2);
    EXPECT_EQ(owner->Components(0), a);
    EXPECT_EQ(owner->Components(1), b);
    EXPECT_EQ(b->Owner(), owner);
    EXPECT_THROW(owner->Components(2), std::out_of_range);

    delete owner;
    EXPECT_EQ(freed, (std::vector<std::string>{"owner", "b", "a"}));
}

TEST(TComponent, ChildFreedFirstLeavesItsOwnersList)
{
    std::vector<std::string> freed;
    Probe owner(nullptr, "owner", freed);
    auto* a = new Probe(&owner, "a", freed);
    auto* b = new Probe(&owner, "b", freed);
    delete a;
    ASSERT_EQ(owner.ComponentCount(), 1);
    EXPECT_EQ(owner.Components(0), b);
}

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
    list.SetText("SELECT *\r\nFROM T\n");
    list.Add("WHERE 1 = 1");
    list.Clear();
    list.Clear(); // nothing to clear: no events
    EXPECT_EQ(calls, (std::vector<std::string>{"changing:0", "change:2", "changing:2", "change:3", "changing:3",
                                               "change:0"}));
}

TEST(TStringList, BeforeChangeHandlerThatThrowsLeavesTheContent)
{
    TStringList list;
    list.Add("a");
    list.OnChanging = [](TObject*) { throw std::runtime_error("refused"); };
    EXPECT_THROW(list.Add("b"), std::runtime_error);
    EXPECT_EQ(list.Text(), "a\n");
}

TEST(TStringList, NamedValuesAreSetReplacedAndRemoved)
{
    TStringList list;
    list.SetValue("user_name", "SYSDBA");
    list.SetValue("password", "x");
    list.SetValue("USER_NAME", "KOVRA");
    EXPECT_EQ(list.Values("user_name"), "KOVRA");
    EXPECT_EQ(list.Count(), 2);
    list.SetValue("password", "");
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Values("password"), "");
}

TEST(TStringList, SortedListWithoutDuplicatesKeepsOneOfEach)
{
    TStringList list;
    list.SetSorted(true);
    list.SetIgnoreDuplicates(true);
    for (const char* name : {"EVT_B", "EVT_A", "EVT_B", "evt_a", "EVT_C"})
        list.Add(name);
    EXPECT_EQ(list.Lines(), (std::vector<std::string>{"EVT_A", "EVT_B", "EVT_C"}));
}

struct ParseCase {
    const char* sql;
    const char* serverSql;
    std::vector<std::string> names;
    std::vector<int> slots;
};

class TFIBParamsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(TFIBParamsParse, FindsParametersOutsideLiteralsAndComments)
{
    const ParseCase& c = GetParam();
    TFIBParams params;
    params.Parse(c.sql);
    EXPECT_EQ(params.ServerSQL(), c.serverSql);
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i)
        names.push_back(params.Items(i).Name());
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(params.Slots(), c.slots);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TFIBParamsParse,
    ::testing::Values(
        ParseCase{"SELECT 1 FROM T", "SELECT 1 FROM T", {}, {}},
        ParseCase{"DELETE FROM T WHERE ID <= :CURRENTID", "DELETE FROM T WHERE ID <= ?", {"CURRENTID"}, {0}},
        ParseCase{"SELECT FIRST :BUFFER X FROM T WHERE ID <= :IDMAX AND :buffer > 0",
                  "SELECT FIRST ? X FROM T WHERE ID <= ? AND ? > 0", {"BUFFER", "IDMAX"}, {0, 1, 0}},
        ParseCase{"INSERT INTO T VALUES (?, :B, ?)", "INSERT INTO T VALUES (?, ?, ?)", {"", "B", ""}, {0, 1, 2}},
        ParseCase{"SELECT ':NOT', 'it''s :NOT', \"A:B\" FROM T -- :NOT\nWHERE /* :NOT */ X = :YES",
                  "SELECT ':NOT', 'it''s :NOT', \"A:B\" FROM T -- :NOT\nWHERE /* :NOT */ X = ?", {"YES"}, {0}},
        ParseCase{"SELECT CAST('10:30' AS TIME) FROM RDB$DATABASE", "SELECT CAST('10:30' AS TIME) FROM RDB$DATABASE", {},
                  {}}));

TEST(TFIBParams, UnknownNameAndIndexOutOfRangeAreClearErrors)
{
    TFIBParams params;
    params.Parse("SELECT * FROM T WHERE ID = :ID");
    EXPECT_NO_THROW(params.ByName("id"));
    try {
        params.ByName(" ID");
        FAIL() << "a name with blanks was found";
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Parameter \" ID\" not found");
    }
    EXPECT_THROW(params.Items(1), EFIBError);
    EXPECT_EQ(params.FindParam("OTHER"), nullptr);
}
