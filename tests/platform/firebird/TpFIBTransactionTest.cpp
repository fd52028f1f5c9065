/*
 * Exercises the life of a TpFIBTransaction on a live Firebird server: starting, committing,
 * rolling back, committing while staying open, and being destroyed while active. Tests change
 * table T inside such a transaction and then ask FDatabase, which stands outside it, what became
 * durable. The remaining tests feed lines to TRParams() and check which combinations start, and
 * which error stops the others.
 */
#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <firebird/Interface.h>

#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TpFIBTransactionTest : public FirebirdFixture {
protected:
    TpFIBTransactionTest()
    {
        FDatabase.execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(20))");
        // This row is in place before any test transaction starts, so the counts and lists
        // expected below include it.
        FDatabase.execute("INSERT INTO T VALUES (1, 'um')");
    }

    // The query is local, so it is gone before the caller ends the transaction.
    static void exec(TpFIBTransaction& tr, const std::string& sql)
    {
        TpFIBQuery q;
        q.SetTransaction(&tr);
        q.SQL().SetText(sql);
        q.ExecQuery();
    }
};

} // namespace

TEST_F(TpFIBTransactionTest, CommitMakesChangesVisibleAndRollbackUndoesThem)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    EXPECT_TRUE(tr->Active());
    exec(*tr, "INSERT INTO T VALUES (2, 'dois')");
    tr->Commit();
    EXPECT_FALSE(tr->Active());
    // A finished transaction object can be started again; no new one is needed.
    tr->StartTransaction();
    exec(*tr, "INSERT INTO T VALUES (3, 'tres')");
    tr->Rollback();
    // Row 1 comes from the fixture, 2 was committed and 3 rolled back. The ordered subquery is
    // there to give LIST a stable order.
    EXPECT_EQ(FDatabase.queryText("SELECT LIST(ID) FROM (SELECT ID FROM T ORDER BY ID)"), "1,2");
}

TEST_F(TpFIBTransactionTest, LockConflictFailsAtOnceWithNowait)
{
    auto db1 = openConnection();
    auto db2 = openConnection();
    auto tr1 = newTransaction(*db1);
    auto tr2 = newTransaction(*db2);
    tr1->StartTransaction();
    tr2->StartTransaction();
    // Left uncommitted, so that row 1 stays held by tr1 while tr2 tries to change it. Both run on
    // this one thread, so tr1 could never finish if tr2 waited for it.
    exec(*tr1, "UPDATE T SET NOME = 'primeiro' WHERE ID = 1");
    try {
        exec(*tr2, "UPDATE T SET NOME = 'segundo' WHERE ID = 1");
        FAIL() << "the second update did not conflict";
    } catch (const EFIBError& e) {
        // A waiting transaction would block here until the first one ends.
        EXPECT_EQ(e.ErrorCode(), isc_deadlock) << e.what();
        // Firebird reports a plain update conflict under the general deadlock code, so the message
        // is checked too for the actual cause.
        EXPECT_NE(std::string(e.what()).find("update conflicts with concurrent update"), std::string::npos) << e.what();
        EXPECT_EQ(e.SQLState(), "40001");
    }
    // The failed statement leaves its transaction usable.
    EXPECT_TRUE(tr2->Active());
    tr2->Rollback();
    tr1->Commit();
    EXPECT_EQ(FDatabase.queryText("SELECT NOME FROM T WHERE ID = 1"), "primeiro");
}

TEST_F(TpFIBTransactionTest, ReadCommittedSeesWhatOthersCommitted)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    // Committed after tr started. A snapshot transaction would count only the fixture's row; read
    // committed counts 2.
    FDatabase.execute("INSERT INTO T VALUES (5, 'cinco')");
    TpFIBQuery q;
    q.SetTransaction(tr.get());
    q.SQL().SetText("SELECT COUNT(*) FROM T");
    q.ExecQuery();
    EXPECT_EQ(q.FieldValue(0).asInt32(), 2);
}

TEST_F(TpFIBTransactionTest, CommitRetainingKeepsTheTransactionAndAnOpenDatasetReadable)
{
    FDatabase.execute("INSERT INTO T VALUES (2, 'dois')");
    FDatabase.execute("INSERT INTO T VALUES (3, 'tres')");
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    TpFIBDataSet ds; // rows fetched one at a time: the cursor must survive
    ds.SetTransaction(tr.get());
    ds.SelectSQL().SetText("SELECT ID FROM T ORDER BY ID");
    ds.Open();
    // Deleted while the dataset's cursor is open, so the retaining commit has both a change to
    // make durable and a cursor to keep alive.
    exec(*tr, "DELETE FROM T WHERE ID = 3");
    tr->CommitRetaining();

    EXPECT_TRUE(tr->Active());
    EXPECT_TRUE(ds.Active());
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "2"); // the delete is durable
    std::string ids;
    for (ds.First(); !ds.Eof(); ds.Next())
        ids += std::to_string(ds.Fields(0)->AsInteger());
    // Whether the deleted row 3 still comes out of the open cursor is left open; only the first
    // two IDs are compared.
    EXPECT_EQ(ids.substr(0, 2), "12");
    // Runs without another StartTransaction(), which shows that the retained transaction still
    // takes work. Rows 1, 2 and 9 make the final count of 3.
    exec(*tr, "INSERT INTO T VALUES (9, 'nove')");
    tr->Commit();
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "3");
}

TEST_F(TpFIBTransactionTest, DestructorRollsBack)
{
    // Opened outside the inner block so that the connection is still there when tr is destroyed at
    // the block's end.
    auto db = openConnection();
    {
        auto tr = newTransaction(*db);
        tr->StartTransaction();
        exec(*tr, "INSERT INTO T VALUES (7, 'sete')");
    }
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "1");
}

TEST_F(TpFIBTransactionTest, ParameterLinesMapToTransactionItems)
{
    auto db = openConnection();
    // Built directly instead of through newTransaction(), so that the lines set here are the ones
    // under test.
    TpFIBTransaction tr;
    tr.SetDefaultDatabase(db.get());
    tr.TRParams().SetText("read\nconcurrency\nisc_tpb_nowait\nlock_timeout=1\n");
    // lock_timeout conflicts with nowait: the server, not the layer, refuses that pair.
    EXPECT_THROW(tr.StartTransaction(), EFIBError);
    // The same object starts after the refused attempt once "wait", which does go with a timeout,
    // replaces the text.
    tr.TRParams().SetText("read\nconcurrency\nwait\nlock_timeout=1\n");
    tr.StartTransaction();
    try {
        // "read" does not prevent the start; the server refuses the write when the statement is
        // executed.
        exec(tr, "INSERT INTO T VALUES (8, 'oito')");
        FAIL() << "a read-only transaction wrote";
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find("read-only"), std::string::npos) << e.what();
    }
    tr.Rollback();
}

// withDatabase decides whether the transaction is given the connection, open whether that
// connection is opened first. message is compared as a whole.
struct MisuseCase {
    const char* what;
    const char* lines;
    bool withDatabase;
    bool open;
    const char* message;
};

class TpFIBTransactionMisuse : public FirebirdFixture, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(TpFIBTransactionMisuse, StartFailsWithAClearError)
{
    const MisuseCase& c = GetParam();
    auto db = newConnection();
    if (c.open)
        db->Open();
    TpFIBTransaction tr;
    if (c.withDatabase)
        tr.SetDefaultDatabase(db.get());
    tr.TRParams().SetText(c.lines);
    try {
        tr.StartTransaction();
        FAIL() << "started";
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
    // A failed start leaves nothing to end, and each way of ending reports this with an error
    // instead of passing silently.
    EXPECT_FALSE(tr.Active());
    EXPECT_THROW(tr.Commit(), EFIBError);
    EXPECT_THROW(tr.CommitRetaining(), EFIBError);
    EXPECT_THROW(tr.Rollback(), EFIBError);
}

// The first two cases use a valid line, so only the database can be at fault; the others have an
// open database, so only the lines can. In "write\nwirte" the first line is accepted and the
// message quotes just the second.
INSTANTIATE_TEST_SUITE_P(
    Cases, TpFIBTransactionMisuse,
    ::testing::Values(MisuseCase{"no database", "write", false, false, "Transaction has no default database"},
                      MisuseCase{"closed database", "write", true, false, "Database is not connected"},
                      MisuseCase{"unknown line", "write\nwirte", true, true, "Unknown transaction parameter \"wirte\""},
                      MisuseCase{"value on a flag", "nowait=1", true, true,
                                 "Transaction parameter \"nowait=1\" takes no value"},
                      MisuseCase{"bad timeout", "lock_timeout=soon", true, true,
                                 "Transaction parameter \"lock_timeout=soon\" needs a number of seconds"}));
