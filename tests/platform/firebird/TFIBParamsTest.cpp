/*
 * Parses SQL text into the form sent to the server and a list of parameters, with no database
 * involved. Table-driven cases compare three results of one Parse call: the rewritten text, the
 * parameter names and the slots that tie each marker to its parameter. A separate test covers
 * lookup by name and by index.
 */
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/EFIBError.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kovra::platform;

namespace {

struct ParseCase {
    const char* sql;
    const char* serverSql;
    std::vector<std::string> names;
    // One entry for each question mark of serverSql, in order, holding the index of its parameter
    // in names.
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

// In the BUFFER case the third marker, :buffer, matches the first regardless of case, so the slots
// are 0, 1, 0 and the name keeps its first spelling. Plain question marks are never merged: each
// is a new parameter with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TFIBParamsParse,
    ::testing::Values(
        ParseCase{"SELECT 1 FROM T", "SELECT 1 FROM T", {}, {}},
        ParseCase{"DELETE FROM T WHERE ID <= :CURRENTID", "DELETE FROM T WHERE ID <= ?", {"CURRENTID"}, {0}},
        ParseCase{"SELECT FIRST :BUFFER X FROM T WHERE ID <= :IDMAX AND :buffer > 0",
                  "SELECT FIRST ? X FROM T WHERE ID <= ? AND ? > 0",
                  {"BUFFER", "IDMAX"},
                  {0, 1, 0}},
        ParseCase{"INSERT INTO T VALUES (?, :B, ?)", "INSERT INTO T VALUES (?, ?, ?)", {"", "B", ""}, {0, 1, 2}},
        ParseCase{"SELECT ':NOT', 'it''s :NOT', \"A:B\" FROM T -- :NOT\nWHERE /* :NOT */ X = :YES",
                  "SELECT ':NOT', 'it''s :NOT', \"A:B\" FROM T -- :NOT\nWHERE /* :NOT */ X = ?",
                  {"YES"},
                  {0}},
        ParseCase{"SELECT CAST('10:30' AS TIME) FROM RDB$DATABASE",
                  "SELECT CAST('10:30' AS TIME) FROM RDB$DATABASE",
                  {},
                  {}}));

} // namespace

TEST(TFIBParams, UnknownNameAndIndexOutOfRangeAreClearErrors)
{
    TFIBParams params;
    params.Parse("SELECT * FROM T WHERE ID = :ID");
    // Lookup ignores case but does not trim, so the padded name below is not found.
    EXPECT_NO_THROW(params.ByName("id"));
    try {
        params.ByName(" ID");
        FAIL() << "a name with blanks was found";
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Parameter \" ID\" not found");
    }
    // One parameter was parsed, so 0 is the only valid index.
    EXPECT_THROW(params.Items(1), EFIBError);
    // FindParam answers an unknown name with null, where ByName throws.
    EXPECT_EQ(params.FindParam("OTHER"), nullptr);
}
