#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TpFIBDatabaseTest : public FirebirdFixture {};

void expectErrorContaining(const std::function<void()>& body, const std::string& part)
{
    try {
        body();
        ADD_FAILURE() << "no error; expected one containing \"" << part << "\"";
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

} // namespace

TEST_F(TpFIBDatabaseTest, OpensAndClosesAnAttachment)
{
    auto db = newConnection();
    EXPECT_EQ(db->LibraryName(), "libfbclient.so.2");
    EXPECT_FALSE(db->Connected());
    db->Open();
    EXPECT_TRUE(db->Connected());
    EXPECT_EQ(otherAttachments(), "1");
    EXPECT_THROW(db->SetDatabaseName("elsewhere.fdb"), EFIBError);
    db->Close();
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(otherAttachments(), "0");
    db->SetConnected(true);
    EXPECT_TRUE(db->Connected());
}

struct OpenFailure {
    const char* what;
    std::function<void(TpFIBDatabase&)> spoil;
    const char* messagePart;
};

class TpFIBDatabaseOpenFailure : public FirebirdFixture, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(TpFIBDatabaseOpenFailure, IsAClearErrorAndLeavesNothingOpen)
{
    auto db = newConnection();
    GetParam().spoil(*db);
    expectErrorContaining([&] { db->Open(); }, GetParam().messagePart);
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(otherAttachments(), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TpFIBDatabaseOpenFailure,
    ::testing::Values(
        OpenFailure{"wrong password", [](TpFIBDatabase& db) { db.DBParams().SetValue("password", "not-the-password"); },
                    "Your user name and password are not defined"},
        OpenFailure{"missing file", [](TpFIBDatabase& db) { db.SetDatabaseName(db.DatabaseName() + ".missing"); },
                    "I/O error"},
        OpenFailure{"unknown parameter", [](TpFIBDatabase& db) { db.DBParams().Add("user_nmae=SYSDBA"); },
                    "Unknown connection parameter \"user_nmae\""},
        OpenFailure{"over-long value",
                    [](TpFIBDatabase& db) { db.DBParams().SetValue("password", std::string(256, 'p')); },
                    "Connection parameter \"password\" is longer than 255 bytes"},
        OpenFailure{"dialect not a number", [](TpFIBDatabase& db) { db.DBParams().SetValue("sql_dialect", "three"); },
                    "needs a whole number"},
        OpenFailure{"unsupported charset", [](TpFIBDatabase& db) { db.DBParams().SetValue("lc_ctype", "KLINGON"); },
                    "Unsupported connection character set"},
        OpenFailure{"missing library", [](TpFIBDatabase& db) { db.SetLibraryName("libfbclient-absent.so"); },
                    "Cannot load the Firebird client library \"libfbclient-absent.so\""}),
    [](const auto& testInfo) {
        std::string name = testInfo.param.what;
        for (char& c : name)
            if (c == ' ' || c == '-')
                c = '_';
        return name;
    });

TEST_F(TpFIBDatabaseTest, ReusesOnePreparedStatementForTheSameTextAcrossTransactions)
{
    FDatabase.execute("CREATE TABLE T (ID INTEGER)");
    auto db = openConnection();
    auto tr = newTransaction(*db);
    for (int round = 0; round < 3; ++round) {
        tr->StartTransaction();
        for (int i = 0; i < 5; ++i) {
            TpFIBQuery insert;
            insert.SetDatabase(db.get());
            insert.SetTransaction(tr.get());
            insert.SQL().SetText("INSERT INTO T (ID) VALUES (:ID)");
            insert.ParamByName("ID").SetAsInteger(round * 10 + i);
            insert.ExecQuery();
        }
        tr->Commit();
        EXPECT_EQ(db->CachedStatementCount(), 1u);
    }
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "15");
    db->Close();
    EXPECT_EQ(db->CachedStatementCount(), 0u);
}

TEST_F(TpFIBDatabaseTest, AStatementHeldOpenIsNotLentTwice)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    const char* sql = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 1";
    TpFIBDataSet first;
    first.SetTransaction(tr.get());
    first.SelectSQL().SetText(sql);
    first.Open();
    TpFIBDataSet second;
    second.SetTransaction(tr.get());
    second.SelectSQL().SetText(sql);
    second.Open();
    second.Last();
    first.Last();
    EXPECT_GT(first.RecordCount(), 10);
    EXPECT_EQ(first.RecordCount(), second.RecordCount());
}

TEST_F(TpFIBDatabaseTest, ClosingRollsBackClosesDatasetsAndForgetsStatements)
{
    FDatabase.execute("CREATE TABLE T (ID INTEGER)");
    FDatabase.execute("INSERT INTO T VALUES (1)");
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    TpFIBQuery insert;
    insert.SetTransaction(tr.get());
    insert.SQL().SetText("INSERT INTO T VALUES (2)");
    insert.ExecQuery();
    TpFIBDataSet ds;
    ds.SetTransaction(tr.get());
    ds.SelectSQL().SetText("SELECT ID FROM T");
    ds.Open();

    db->Close();
    EXPECT_FALSE(tr->Active());
    EXPECT_FALSE(ds.Active());
    EXPECT_FALSE(insert.Prepared());
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "1");
    EXPECT_EQ(otherAttachments(), "0");

    // Everything works again on the reopened connection.
    db->Open();
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(TpFIBDatabaseTest, FreeingTheConnectionFreesItsOwnedTransactionFirst)
{
    auto* db = openConnection().release();
    auto* tr = new TpFIBTransaction(db);
    tr->SetDefaultDatabase(db);
    tr->StartTransaction();
    TpFIBQuery orphan; // bound to the connection but not owned by it
    orphan.SetDatabase(db);
    delete db; // rolls back, frees tr, detaches
    EXPECT_EQ(orphan.Database(), nullptr);
    EXPECT_EQ(otherAttachments(), "0");
}
