/*
 * Exercises TpFIBQuery and TpFIBStoredProc against a live Firebird server: binding parameters,
 * converting values both ways, reporting errors and exposing output columns. The fixture creates
 * table T through FDatabase, then opens a separate connection whose transaction, tr, is already
 * running when a test begins. run() sends a statement through a short-lived query and select()
 * reads one value back in the same transaction, so uncommitted rows are visible to it. A test that
 * reads through FDatabase instead has to commit tr first.
 */
#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TpFIBQuery.h"
#include "platform/firebird/TpFIBStoredProc.h"

#include <gtest/gtest.h>

#include <string>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TpFIBQueryTest : public FirebirdFixture {
protected:
    TpFIBQueryTest()
    {
        // VALOR and PRECO differ in scale on purpose: Currency carries four decimals, so a value
        // written to VALOR is rounded to two while PRECO keeps all four.
        FDatabase.execute(
            "CREATE TABLE T (ID INTEGER, NOME VARCHAR(10), CODIGO CHAR(5), GRANDE BIGINT, VALOR NUMERIC(15,2), "
            "PRECO NUMERIC(18,4), TAXA DOUBLE PRECISION, DIA DATE, HORA TIME, MOMENTO TIMESTAMP, ATIVO BOOLEAN, "
            "TEXTO BLOB SUB_TYPE TEXT, PEQUENO SMALLINT)");
        db = openConnection();
        tr = newTransaction(*db);
        tr->StartTransaction();
    }

    // setParams is called after the SQL text is set and before execution, because the parameters
    // it looks up come from that text. An empty function means the statement has no parameters to
    // fill.
    void run(const std::string& sql, const std::function<void(TpFIBQuery&)>& setParams = {})
    {
        TpFIBQuery q;
        q.SetDatabase(db.get());
        q.SetTransaction(tr.get());
        q.SQL().SetText(sql);
        if (setParams)
            setParams(q);
        q.ExecQuery();
    }

    // No database is set here: the query reaches it through the transaction. The value is returned
    // by value, so it outlives the local query.
    Variant select(const std::string& sql)
    {
        TpFIBQuery q;
        q.SetTransaction(tr.get());
        q.SQL().SetText(sql);
        q.ExecQuery();
        return q.FieldValue(0);
    }

    // Declared before tr so that it is destroyed after it: a transaction still running at the end
    // of a test needs its connection to roll back.
    std::unique_ptr<TpFIBDatabase> db;
    std::unique_ptr<TpFIBTransaction> tr;
};

} // namespace

TEST_F(TpFIBQueryTest, ParametersByNameByPositionAndNull)
{
    run("INSERT INTO T (ID, NOME, GRANDE) VALUES (:ID, :NOME, :GRANDE)", [](TpFIBQuery& q) {
        // Parameters are found by name without regard to case, and may be set in another order
        // than the statement lists them.
        q.ParamByName("nome").SetAsString("ana");
        q.ParamByName("ID").SetAsInteger(1);
        q.ParamByName("GRANDE").Clear();
    });
    run("INSERT INTO T (ID, NOME, GRANDE) VALUES (?, ?, ?)", [](TpFIBQuery& q) {
        q.Params()[0].SetAsInteger(2);
        q.Params()[1].SetValue(Variant::Null());
        q.Params()[2].SetValue(Variant()); // Empty sends NULL as well
    });
    // A name used twice is one parameter bound in both places.
    run("INSERT INTO T (ID, PEQUENO) VALUES (:N, :N + 1)", [](TpFIBQuery& q) {
        // Inside a lambda a failed ASSERT leaves only the lambda, so run() would still execute the
        // statement. With N = 3 the row gets ID 3 and PEQUENO 3 + 1 = 4.
        ASSERT_EQ(q.ParamCount(), 1);
        q.ParamByName("N").SetAsInteger(3);
    });
    tr->Commit();
    // COALESCE is needed because a NULL joined with || makes the whole result NULL, which would
    // hide which column was empty.
    EXPECT_EQ(FDatabase.queryText("SELECT NOME || '/' || COALESCE(GRANDE, 'null') FROM T WHERE ID = 1"), "ana/null");
    EXPECT_EQ(FDatabase.queryText("SELECT COALESCE(NOME, 'null') || COALESCE(GRANDE, 'null') FROM T WHERE ID = 2"),
              "nullnull");
    EXPECT_EQ(FDatabase.queryText("SELECT PEQUENO FROM T WHERE ID = 3"), "4");
}

// One value sent to one column. read differs from written wherever the column's type changes the
// value or its Variant type.
struct RoundTrip {
    const char* column;
    Variant written;
    Variant read;
};

// Each case gets a fresh fixture, so T holds just the row the case inserted and select() needs no
// WHERE.
class TpFIBQueryRoundTrip : public TpFIBQueryTest, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(TpFIBQueryRoundTrip, ValueIsConvertedToTheColumnTypeAndBack)
{
    const RoundTrip& c = GetParam();
    // The column name is joined into the text because an identifier cannot be a parameter; the
    // value itself goes through :V.
    run(std::string("INSERT INTO T (") + c.column + ") VALUES (:V)",
        [&](TpFIBQuery& q) { q.ParamByName("V").SetValue(c.written); });
    EXPECT_EQ(select(std::string("SELECT ") + c.column + " FROM T"), c.read);
}

// Currency counts ten-thousandths: 12.345 rounds to 12.35 in VALOR and reads as 123500, and -12345
// (-1.2345) becomes -1.23, or -12300. CHAR(5) pads "ab" with three blanks. DATE drops the .75 of
// day 45351.75. In an OLE date the fraction counts forward even on negative days, so -1.25 is
// 06:00 on 1899-12-29 and must not turn into -0.75. The TEXTO value exceeds 65535 bytes, the most
// one blob segment holds, and its final "ç" shows that the tail arrived whole.
INSTANTIATE_TEST_SUITE_P(Types, TpFIBQueryRoundTrip,
                         ::testing::Values(RoundTrip{"ID", Variant(int32_t{-42}), Variant(int32_t{-42})},
                                           RoundTrip{"ID", Variant("17"), Variant(int32_t{17})},
                                           RoundTrip{"PEQUENO", Variant(uint8_t{200}), Variant(int32_t{200})},
                                           RoundTrip{"GRANDE", Variant(int64_t{9000000000}),
                                                     Variant(int64_t{9000000000})},
                                           RoundTrip{"VALOR", Variant(12.345), Variant(Currency{123500})},
                                           RoundTrip{"VALOR", Variant(Currency{-12345}), Variant(Currency{-12300})},
                                           RoundTrip{"PRECO", Variant(int32_t{3}), Variant(Currency{30000})},
                                           RoundTrip{"TAXA", Variant(0.125), Variant(0.125)},
                                           RoundTrip{"NOME", Variant(int32_t{5}), Variant("5")},
                                           RoundTrip{"NOME", Variant("Ação ç"), Variant("Ação ç")},
                                           RoundTrip{"CODIGO", Variant("ab"), Variant("ab   ")},
                                           // 2024-02-29 = OLE day 45351; 13:30:15 = 0.5626736111...
                                           RoundTrip{"DIA", Variant::Date(45351.75), Variant::Date(45351.0)},
                                           RoundTrip{"MOMENTO", Variant::Date(45351.5), Variant::Date(45351.5)},
                                           RoundTrip{"MOMENTO", Variant("2024-02-29 12:00:00"), Variant::Date(45351.5)},
                                           RoundTrip{"MOMENTO", Variant::Date(-1.25), Variant::Date(-1.25)},
                                           RoundTrip{"HORA", Variant::Date(0.25), Variant::Date(0.25)},
                                           RoundTrip{"ATIVO", Variant(int32_t{1}), Variant(int32_t{1})},
                                           RoundTrip{"TEXTO", Variant(std::string(70000, 'x') + "ç"),
                                                     Variant(std::string(70000, 'x') + "ç")}));

// VARCHAR(10) limits characters, not bytes: "onze letras" has eleven with its space, while ten "ç"
// occupy twenty bytes in UTF-8 and are accepted.
TEST_F(TpFIBQueryTest, OverLongTextIsTheServersTruncationErrorNotACut)
{
    try {
        run("INSERT INTO T (ID, NOME) VALUES (1, :NOME)",
            [](TpFIBQuery& q) { q.ParamByName("NOME").SetAsString("onze letras"); });
        FAIL() << "an 11-character value went into VARCHAR(10)";
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find("string right truncation"), std::string::npos) << e.what();
    }
    // Ten characters of two bytes each fit.
    run("INSERT INTO T (ID, NOME) VALUES (2, :NOME)",
        [](TpFIBQuery& q) { q.ParamByName("NOME").SetAsString("çççççççççç"); });
    EXPECT_EQ(select("SELECT NOME FROM T WHERE ID = 2"), Variant("çççççççççç"));
    // The refused insert left no row behind, and its transaction went on to accept the second one.
    EXPECT_EQ(select("SELECT COUNT(*) FROM T"), Variant(int64_t{1}));
}

TEST_F(TpFIBQueryTest, ParameterAndStatementErrorsAreClear)
{
    TpFIBQuery q;
    q.SetTransaction(tr.get());
    q.SQL().SetText("INSERT INTO T (ID) VALUES (:ID)");
    // Both lookups fail at the call itself, before anything is executed. Positions start at 0, so
    // with a single parameter index 1 is already out of range.
    EXPECT_THROW(q.ParamByName("IDX"), EFIBError);
    EXPECT_THROW(q.Params()[1], EFIBError);

    // The setter accepts any text; whether it fits the INTEGER column is found out only on
    // execution.
    q.ParamByName("ID").SetAsString("not a number");
    try {
        q.ExecQuery();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find("conversion error"), std::string::npos) << e.what();
    }

    // Setting new text replaces the failed statement, so the same query object can go on being
    // used.
    q.SQL().SetText("INSERT INTO NO_SUCH_TABLE VALUES (1)");
    try {
        q.ExecQuery();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
        EXPECT_EQ(e.SQLState(), "42S02");
    }

    // A database alone is not enough: execution also requires a transaction.
    TpFIBQuery noTransaction;
    noTransaction.SetDatabase(db.get());
    noTransaction.SQL().SetText("SELECT 1 FROM RDB$DATABASE");
    EXPECT_THROW(noTransaction.ExecQuery(), EFIBError);
    // q still points to tr after the commit, so this reaches the case of a transaction that is
    // assigned but no longer running.
    tr->Commit();
    q.SQL().SetText("SELECT 1 FROM RDB$DATABASE");
    try {
        q.ExecQuery();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Transaction is not active");
    }
}

// 40000 bytes is more than a Firebird VARCHAR can hold. The number in the message counts from 1,
// unlike the index of Params(), and comparing the whole text shows that the parameter's prefix is
// not added twice.
TEST_F(TpFIBQueryTest, AValueThatCannotBeSentNamesItsParameterOnce)
{
    const std::string longText(40000, 'x');
    try {
        run("INSERT INTO T (ID, NOME) VALUES (1, :NOME)",
            [&](TpFIBQuery& q) { q.ParamByName("NOME").SetAsString(longText); });
        FAIL() << "a 40000-byte value was sent";
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Parameter 1 (NOME): text of 40000 bytes is longer than a parameter can carry");
    }
    EXPECT_EQ(select("SELECT COUNT(*) FROM T"), Variant(int64_t{0}));
}

TEST_F(TpFIBQueryTest, OutputColumnsOfSelectReturningAndProcedures)
{
    // With X = 21 and Y = "ab" the procedure returns R = 42 and S = "abab"; with 4 and "c", 8 and
    // "cc".
    FDatabase.execute("CREATE PROCEDURE DOBRO (X INTEGER, Y VARCHAR(5)) RETURNS (R INTEGER, S VARCHAR(10)) AS "
                      "BEGIN R = X * 2; S = Y || Y; END");
    TpFIBQuery q;
    q.SetTransaction(tr.get());
    q.SQL().SetText("EXECUTE PROCEDURE DOBRO(:X, :Y)");
    q.ParamByName("X").SetAsInteger(21);
    q.ParamByName("Y").SetAsString("ab");
    q.ExecQuery();
    ASSERT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.FieldValue(0), Variant(int32_t{42}));
    EXPECT_EQ(q.FieldByName("s"), Variant("abab"));

    q.SQL().SetText("INSERT INTO T (ID, NOME) VALUES (5, NULL) RETURNING ID, NOME");
    q.ExecQuery();
    ASSERT_EQ(q.FieldCount(), 2);
    EXPECT_EQ(q.FieldValue(0), Variant(int32_t{5}));
    EXPECT_TRUE(q.FieldValue(1).isNull());

    q.SQL().SetText("SELECT ID FROM T WHERE ID = 99");
    q.ExecQuery();
    // A SELECT without rows still has its columns: reading one gives null instead of throwing, and
    // Eof() is what tells this apart from a row holding NULL.
    EXPECT_TRUE(q.Eof());
    EXPECT_TRUE(q.FieldValue(0).isNull());

    q.SQL().SetText("DELETE FROM T");
    q.ExecQuery();
    EXPECT_EQ(q.FieldCount(), 0);

    TpFIBStoredProc sp;
    sp.SetTransaction(tr.get());
    sp.SetStoredProcName("DOBRO");
    // No SQL text is given, so PrepareCall() has to come after the transaction and the name and
    // before ParamByName(), which needs the procedure's parameters to be known.
    sp.PrepareCall();
    sp.ParamByName("Y").SetAsString("c");
    sp.ParamByName("X").SetAsInteger(4);
    sp.ExecProc();
    EXPECT_EQ(sp.FieldValue(0), Variant(int32_t{8}));
    EXPECT_EQ(sp.FieldValue(1), Variant("cc"));

    TpFIBStoredProc missing;
    missing.SetTransaction(tr.get());
    missing.SetStoredProcName("NAO_EXISTE");
    // Setting an unknown name is accepted; the error comes when the call is made, here without a
    // PrepareCall() before it.
    EXPECT_THROW(missing.ExecProc(), EFIBError);
}
