#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TFIBTypedStatement.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TFIBTypedStatementTest : public FirebirdFixture {
protected:
    TFIBTypedStatementTest()
    {
        FDatabase.execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(10))");
        db = openConnection();
        tr = newTransaction(*db);
        tr->StartTransaction();
    }

    std::string rows()
    {
        tr->CommitRetaining();
        return FDatabase.queryText("SELECT LIST(ID || '=' || COALESCE(NOME, 'null'), ',') FROM (SELECT ID, NOME FROM T "
                                   "ORDER BY ID)");
    }

    std::unique_ptr<TpFIBDatabase> db;
    std::unique_ptr<TpFIBTransaction> tr;
};

} // namespace

// Values stay set between executions, so a caller changes only what differs; a failed execution
// (a key violation) leaves the statement usable, and the next execution runs.
TEST_F(TFIBTypedStatementTest, ValuesStaySetAcrossExecutionsAndAFailureLeavesItUsable)
{
    TFIBTypedStatement insert(*tr, "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)");
    TFIBInputMessage& entradas = insert.Inputs();
    ASSERT_EQ(entradas.Count(), 2u);
    EXPECT_EQ(entradas.Name(1), "NOME");
    entradas.SetInteger(0, 1);
    entradas.SetString(1, "um");
    insert.Execute();
    entradas.SetInteger(0, 2);
    insert.Execute();
    entradas.SetNull(1);
    entradas.SetInteger(0, 3);
    insert.Execute();
    EXPECT_EQ(rows(), "1=um,2=um,3=null");

    entradas.SetInteger(0, 3);
    try {
        insert.Execute();
        FAIL() << "a second row with ID 3";
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find("PRIMARY"), std::string::npos) << e.what();
        EXPECT_EQ(e.Database(), db.get());
    }
    entradas.SetInteger(0, 4);
    insert.Execute();
    EXPECT_EQ(rows(), "1=um,2=um,3=null,4=null");
}

// The text is prepared once per connection: the statement goes back to the connection's cache
// with this object (unless it failed) and the next of the same text takes it; an input of any
// name counts by its position, the same name twice being two inputs.
TEST_F(TFIBTypedStatementTest, PreparedOncePerConnectionAndInputsCountByPosition)
{
    const std::string sql = "INSERT INTO T (ID, NOME) VALUES (:ID, CAST(:ID AS VARCHAR(10)) || ?)";
    const auto antes = db->CachedStatementCount();
    {
        TFIBTypedStatement insert(*tr, sql);
        ASSERT_EQ(insert.Inputs().Count(), 3u);
        insert.Inputs().SetInteger(0, 5);
        insert.Inputs().SetInteger(1, 6);
        insert.Inputs().SetString(2, "!");
        insert.Execute();
    }
    EXPECT_EQ(db->CachedStatementCount(), antes + 1);
    {
        TFIBTypedStatement again(*tr, sql);
        again.Inputs();
        EXPECT_EQ(db->CachedStatementCount(), antes);
    }
    EXPECT_EQ(rows(), "5=6!");

    TFIBTypedStatement failing(*tr, "INSERT INTO T (ID) VALUES (?)");
    failing.Inputs().SetNull(0);
    EXPECT_THROW(failing.Execute(), EFIBError);
    db->Close(); // the statement is let go first
    EXPECT_THROW(failing.Execute(), EFIBError);
    EXPECT_THROW(TFIBTypedStatement(*tr, "SELECT 1 FROM RDB$DATABASE").Execute(), EFIBError);
}
