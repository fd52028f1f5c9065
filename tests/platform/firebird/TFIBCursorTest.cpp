#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TFIBCursor.h"
#include "platform/firebird/TpFIBDataSet.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TFIBCursorTest : public FirebirdFixture {
protected:
    TFIBCursorTest()
    {
        FDatabase.execute("CREATE TABLE T (ID INTEGER, NOME VARCHAR(10), CODIGO CHAR(6), GRANDE BIGINT, "
                          "VALOR NUMERIC(9,2), PRECO NUMERIC(18,4), TAXA DOUBLE PRECISION, DIA DATE, HORA TIME, "
                          "MOMENTO TIMESTAMP, ATIVO BOOLEAN, TEXTO BLOB SUB_TYPE TEXT, PEQUENO SMALLINT, "
                          "NUMERO VARCHAR(12))");
        FDatabase.execute("INSERT INTO T VALUES (1, 'um', 'çã', 9000000000, -0.05, 3.25, 0.5, '2024-02-29', "
                          "'13:30:15.5', '2024-02-29 12:00:00', TRUE, 'texto ç', -7, '42')");
        FDatabase.execute(
            "INSERT INTO T VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        FDatabase.execute("INSERT INTO T VALUES (3, 'três', 'ab', 5, 12.5, 0, 0, '1899-12-29', '00:00:00', "
                          "'1899-12-29 06:00:00', FALSE, '', 0, ' 7 ')");
        db = openConnection();
        tr = newTransaction(*db);
        tr->StartTransaction();
    }

    std::unique_ptr<TpFIBDatabase> db;
    std::unique_ptr<TpFIBTransaction> tr;
};

// What a read gives, as text: its value, or that it threw.
template <typename F> std::string outcome(F&& read)
{
    try {
        return read();
    } catch (const std::exception&) {
        return "<throws>";
    }
}

} // namespace

// Every column of every row reads through the cursor exactly as a dataset's field reads it: the
// same value, default for NULL, conversion or error.
TEST_F(TFIBCursorTest, ColumnsReadAsADataSetsFieldsReadThem)
{
    const std::string sql = "SELECT ID, NOME, CODIGO, GRANDE, VALOR, PRECO, TAXA, DIA, HORA, MOMENTO, ATIVO, TEXTO, "
                            "PEQUENO, NUMERO FROM T WHERE ID >= ? ORDER BY ID";
    TpFIBDataSet ds;
    ds.SetDatabase(db.get());
    ds.SetTransaction(tr.get());
    ds.SetOptions(ds.Options() - TpFIBDsOptions{poTrimCharFields});
    ds.SelectSQL().SetText(sql);
    ds.Params()[0].SetAsInteger(0);
    ds.Open();

    TFIBCursor cursor(*tr, sql);
    cursor.Inputs().SetInteger(0, 0);
    cursor.Open();
    ASSERT_EQ(int(cursor.ColumnCount()), ds.FieldCount());
    int rows = 0;
    for (ds.First(); !ds.Eof(); ds.Next(), ++rows) {
        ASSERT_TRUE(cursor.Next());
        for (int i = 0; i < ds.FieldCount(); ++i) {
            const TField* f = ds.Fields(i);
            const auto c = unsigned(i);
            SCOPED_TRACE(f->FieldName() + " of row " + std::to_string(rows + 1));
            EXPECT_EQ(cursor.IsNull(c), f->IsNull());
            EXPECT_EQ(outcome([&] { return std::to_string(cursor.AsInteger(c)); }),
                      outcome([&] { return std::to_string(f->AsInteger()); }));
            EXPECT_EQ(outcome([&] { return cursor.AsString(c); }), outcome([&] { return f->AsString(); }));
            EXPECT_EQ(outcome([&] { return std::to_string(cursor.AsDateTime(c)); }),
                      outcome([&] { return std::to_string(f->AsDateTime()); }));
            EXPECT_EQ(cursor.AsVariant(c), f->AsVariant());
        }
    }
    EXPECT_EQ(rows, 3);
    EXPECT_FALSE(cursor.Next()); // the end closes it
    EXPECT_FALSE(cursor.Active());
}

// A cursor is opened again with other inputs, reads nothing without a current row, and dies with
// its transaction but not with a retaining commit.
TEST_F(TFIBCursorTest, ForwardOnlyReopenedWithOtherInputsAndClosedWithItsTransaction)
{
    TFIBCursor cursor(*tr, "SELECT ID FROM T WHERE ID >= :DESDE ORDER BY ID");
    EXPECT_THROW(cursor.IsNull(0), EFIBError);
    auto ids = [&](int desde) {
        cursor.Inputs().SetInteger(0, desde);
        cursor.Open();
        std::string lidos;
        while (cursor.Next())
            lidos += std::to_string(cursor.AsInteger(0));
        return lidos;
    };
    EXPECT_EQ(ids(2), "23");
    EXPECT_EQ(ids(1), "123");
    EXPECT_THROW(cursor.AsInteger(0), EFIBError); // past the end

    cursor.Inputs().SetInteger(0, 1);
    cursor.Open();
    ASSERT_TRUE(cursor.Next());
    tr->CommitRetaining();
    ASSERT_TRUE(cursor.Next());
    EXPECT_EQ(cursor.AsInteger(0), 2);
    tr->Commit();
    EXPECT_FALSE(cursor.Active());
    EXPECT_FALSE(cursor.Next());
    EXPECT_THROW(cursor.Open(), EFIBError); // the transaction is not active

    // Text that returns no rows is refused; the error names the connection.
    tr->StartTransaction();
    TFIBCursor insert(*tr, "INSERT INTO T (ID) VALUES (?)");
    try {
        insert.Open();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "The text of a cursor must return rows");
    }
}

// The prepared statement is the connection's: given back when the cursor goes and taken again by
// the next cursor of the same text, so a text is prepared once per connection. Closing the
// connection first leaves the cursor harmless.
TEST_F(TFIBCursorTest, ItsStatementIsPreparedOncePerConnectionAndLetGoBeforeTheConnectionCloses)
{
    const std::string sql = "SELECT ID FROM T";
    const auto antes = db->CachedStatementCount();
    {
        TFIBCursor cursor(*tr, sql);
        cursor.Open();
        EXPECT_EQ(db->CachedStatementCount(), antes);
    }
    EXPECT_EQ(db->CachedStatementCount(), antes + 1);
    {
        TFIBCursor again(*tr, sql);
        again.Open();
        EXPECT_EQ(db->CachedStatementCount(), antes); // taken from the cache, not prepared anew
        ASSERT_TRUE(again.Next());
        db->Close();
        EXPECT_FALSE(again.Active());
        EXPECT_FALSE(again.Next());
        EXPECT_THROW(again.Open(), EFIBError);
    }
}
