/*
 * Checks the database component classes against a Firebird server: connection, transaction
 * parameters, string fields, dataset options, select-text handling and display formats. The
 * fixture creates table T, opens db on it and hangs tr on db; bind() then attaches a dataset to
 * both and gives it a text, and the test opens it. Small subclasses open up protected hooks, so
 * that tests can record the order of calls or force a money field where the column type gives
 * none.
 */
#include "database/KovraDB.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <string>
#include <vector>

using namespace kovra;
using namespace kovra::platform;
using kovra::test::FirebirdTestServer;
using kovra::test::TempFolder;
using kovra::test::TestDatabase;

namespace {

// Google Test builds a new fixture object for each test, so table T and its three rows are created
// afresh and a test may change them.
class KovraDBTest : public ::testing::Test {
protected:
    KovraDBTest() : FDatabase(FFolder, "kovra.fdb")
    {
        // The column types matter to the tests: PRECO has four decimals, VALOR two and TAXA is
        // binary floating point, which decides their formats, while VARCHAR and CHAR lead to
        // different string field classes.
        FDatabase.execute("CREATE TABLE T (ID INTEGER, NOME VARCHAR(10), CODIGO CHAR(4), PRECO NUMERIC(18,4), "
                          "VALOR NUMERIC(9,2), TAXA DOUBLE PRECISION)");
        FDatabase.execute("INSERT INTO T VALUES (1, 'um', 'a', 1234.5, 2.5, 0.5)");
        FDatabase.execute("INSERT INTO T VALUES (2, 'dois', 'b', 0, 0, 0)");
        FDatabase.execute("INSERT INTO T VALUES (3, 'tres', 'c', 0, 0, 0)");
        // Name, login and character set have to be in place before Open(), which connects with
        // them.
        db.SetDatabaseName(FDatabase.url());
        const auto& server = FirebirdTestServer::get();
        db.DBParams().SetValue("user_name", server.user);
        db.DBParams().SetValue("password", server.password);
        db.DBParams().SetValue("lc_ctype", "UTF8");
        db.Open();
        tr = new TKovraTransaction(&db);
        tr->SetDefaultDatabase(&db);
    }

    // Leaves ds closed, so a test can still change options or clear recorded calls. Setting the
    // text already runs the dataset's before-change handling.
    void bind(TKovraDataSet& ds, const std::string& sql)
    {
        ds.SetDatabase(&db);
        ds.SetTransaction(tr);
        ds.SelectSQL().SetText(sql);
    }

    // The order of these members counts: FFolder must exist when FDatabase is built in it, and db
    // is destroyed before both.
    TempFolder FFolder;
    TestDatabase FDatabase;
    TKovraDataBase db;
    TKovraTransaction* tr; // owned by db
};

// Records every call of the dataset's own before-change handling of its select text.
class ProbeDataSet : public TKovraDataSet {
public:
    struct Call {
        TObject* sender;
        bool activeAtCall;
    };
    std::vector<Call> calls;

    using TKovraDataSet::DoAfterOpen;
    using TKovraDataSet::GetFieldClass;

protected:
    void BeforeSelectSQLChange(TObject* Sender) override
    {
        // Active() is read before the base handling runs, so the record shows the state in which
        // the handler was entered.
        calls.push_back({Sender, Active()});
        TKovraDataSet::BeforeSelectSQLChange(Sender);
    }
};

// A float column that is a money amount.
class CurrencyFloatField : public TFIBFloatField {
public:
    explicit CurrencyFloatField(TComponent* AOwner) : TFIBFloatField(AOwner) { SetCurrency(true); }
};

class CurrencyFloatDataSet : public TKovraDataSet {
protected:
    // Redirects ftFloat alone and leaves other types to the base class. The DOUBLE PRECISION
    // column TAXA thereby becomes a currency field.
    TFieldClass GetFieldClass(TFieldType FieldType) const override
    {
        return FieldType == ftFloat ? &NewField<CurrencyFloatField> : TKovraDataSet::GetFieldClass(FieldType);
    }
};

} // namespace

TEST_F(KovraDBTest, ConnectionUsesTheSystemsClientLibrary)
{
    EXPECT_EQ(db.LibraryName(), "libfbclient.so.2");
    EXPECT_TRUE(db.Connected());
    ASSERT_EQ(db.ComponentCount(), 1);
    EXPECT_EQ(db.Components(0), tr);
}

TEST_F(KovraDBTest, TransactionHasExactlyTheFourParameterLinesInOrder)
{
    EXPECT_EQ(tr->TRParams().Lines(), (std::vector<std::string>{"write", "nowait", "rec_version", "read_committed"}));
    // And they mean what they say: a second writer of the same row fails at once.
    TKovraDataBase other;
    other.SetDatabaseName(db.DatabaseName());
    // Same database and same login as db, so both transactions compete for the same row.
    other.DBParams().Assign(db.DBParams().Lines());
    other.Open();
    TKovraTransaction otherTr(&other);
    otherTr.SetDefaultDatabase(&other);
    tr->StartTransaction();
    otherTr.StartTransaction();
    TKovraQuery first;
    first.SetTransaction(tr);
    first.SQL().SetText("UPDATE T SET NOME = 'x' WHERE ID = 1");
    first.ExecQuery();
    TKovraQuery second;
    second.SetTransaction(&otherTr);
    second.SQL().SetText("UPDATE T SET NOME = 'y' WHERE ID = 1");
    // The first update is still uncommitted and holds row 1. With nowait the conflict is reported
    // at once; a waiting transaction would block this single thread, which alone could end the
    // first one.
    EXPECT_THROW(second.ExecQuery(), EFIBError);
}

TEST_F(KovraDBTest, StringFieldTransliterateStaysTrue)
{
    TKovraStringField field;
    EXPECT_TRUE(field.Transliterate());
    field.SetTransliterate(false);
    EXPECT_TRUE(field.Transliterate());
    // The call through a base reference shows that the setter is overridden and not just hidden: a
    // hidden one would let the base class store false here.
    TFIBStringField& asBase = field;
    asBase.SetTransliterate(false);
    EXPECT_TRUE(asBase.Transliterate());
    field.Loaded();
    EXPECT_TRUE(field.Transliterate());
}

TEST_F(KovraDBTest, DataSetFetchesEverythingAndOutlivesItsTransaction)
{
    TKovraDataSet ds;
    EXPECT_EQ(ds.Options(), (TpFIBDsOptions{poTrimCharFields, poRefreshAfterPost, poStartTransaction,
                                            poAutoFormatFields, poFetchAll, poDontCloseAfterEndTransaction}));
    bind(ds, "SELECT ID FROM T ORDER BY ID");
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 3);
    // Ends the transaction under the open dataset. The three rows were fetched by Open(), so
    // Last() can still reach ID 3 afterwards.
    tr->Commit();
    ASSERT_TRUE(ds.Active());
    ds.Last();
    EXPECT_EQ(ds.Fields(0)->AsInteger(), 3);
}

TEST_F(KovraDBTest, ChangingTheSelectTextClosesFirstThenCallsThePreviousHandlerOnce)
{
    ProbeDataSet ds;
    bind(ds, "SELECT ID FROM T");
    // bind() has set the text once already; clearing leaves just the change under test in the
    // record.
    ds.calls.clear();
    ds.Open();
    ds.SelectSQL().SetText("SELECT NOME FROM T");
    ASSERT_EQ(ds.calls.size(), 1u);
    EXPECT_EQ(ds.calls[0].sender, &ds.SelectSQL());
    // False shows that the dataset was closed before the overridable handler was called, not after
    // it.
    EXPECT_FALSE(ds.calls[0].activeAtCall);
    EXPECT_FALSE(ds.Active()); // not reopened

    ds.SelectSQL().Add("WHERE ID = 2"); // closed already: the previous handler still runs once
    EXPECT_EQ(ds.calls.size(), 2u);
    ds.Open();
    EXPECT_EQ(ds.Fields(0)->AsString(), "dois");
}

TEST_F(KovraDBTest, CurrencyFieldsGetCurrencyFormatsAfterOpenOthersKeepTheBaseOnes)
{
    // The currency formats depend on the monetary locale, so the test stops here if the process
    // does not run under C.
    ASSERT_STREQ(std::setlocale(LC_MONETARY, nullptr), "C");
    EXPECT_EQ(CurrencyDisplayFormat(), " #,##0.00"); // the C locale has no currency symbol
    EXPECT_EQ(CurrencyEditFormat(), "0.00");

    TKovraDataSet ds;
    bind(ds, "SELECT PRECO, VALOR, TAXA FROM T");
    ds.Open();
    // Of the three columns, NUMERIC(18,4) comes out as a currency field; NUMERIC(9,2) and DOUBLE
    // PRECISION keep the general format.
    EXPECT_EQ(ds.FieldByName("PRECO")->DisplayFormat(), CurrencyDisplayFormat());
    EXPECT_EQ(ds.FieldByName("PRECO")->EditFormat(), "0.00");
    EXPECT_EQ(ds.FieldByName("VALOR")->DisplayFormat(), "#,##0.##");
    EXPECT_EQ(ds.FieldByName("VALOR")->EditFormat(), "");
    EXPECT_EQ(ds.FieldByName("TAXA")->DisplayFormat(), "#,##0.##");

    CurrencyFloatDataSet money;
    bind(money, "SELECT TAXA FROM T");
    money.Open();
    EXPECT_EQ(money.Fields(0)->DisplayFormat(), CurrencyDisplayFormat());
    EXPECT_EQ(money.Fields(0)->EditFormat(), "0.00");
}

TEST_F(KovraDBTest, VarcharGetsTheKovraStringFieldOtherTextTypesTheBaseClass)
{
    TKovraDataSet ds;
    bind(ds, "SELECT NOME, CODIGO FROM T");
    ds.Open();
    EXPECT_NE(dynamic_cast<TKovraStringField*>(ds.FieldByName("NOME")), nullptr);
    EXPECT_EQ(dynamic_cast<TKovraStringField*>(ds.FieldByName("CODIGO")), nullptr);
    EXPECT_NE(dynamic_cast<TFIBStringField*>(ds.FieldByName("CODIGO")), nullptr);

    ProbeDataSet probe;
    TComponent owner;
    // T has no wide string column to open, so the class is asked for directly and the field
    // created by hand.
    auto wide = probe.GetFieldClass(ftWideString)(&owner);
    EXPECT_EQ(dynamic_cast<TKovraStringField*>(wide.get()), nullptr);
    EXPECT_NE(dynamic_cast<TFIBStringField*>(wide.get()), nullptr);
    EXPECT_EQ(ftString, 1);
}

TEST_F(KovraDBTest, AfterOpenStepOnADataSetWithoutFieldsChangesNothing)
{
    ProbeDataSet ds;
    const auto formats = ds.DefaultFormats().NumericDisplayFormat;
    const auto options = ds.Options();
    // The dataset was never opened, so there is no field to format, and defaults and options must
    // stay as they were.
    ds.DoAfterOpen();
    EXPECT_EQ(ds.FieldCount(), 0);
    EXPECT_EQ(ds.DefaultFormats().NumericDisplayFormat, formats);
    EXPECT_EQ(ds.Options(), options);
}

TEST_F(KovraDBTest, LoadedRestoresFetchAllRemovesTrimAndSetsTheFormats)
{
    TKovraDataSet ds;
    // As if a form definition had stored other options.
    ds.SetOptions(TpFIBDsOptions{poTrimCharFields, poStartTransaction});
    // Drops poTrimCharFields, adds poFetchAll and poDontCloseAfterEndTransaction, and keeps the
    // stored poStartTransaction.
    ds.Loaded();
    EXPECT_EQ(ds.Options(), (TpFIBDsOptions{poStartTransaction, poFetchAll, poDontCloseAfterEndTransaction}));
    EXPECT_FALSE(ds.PrepareOptions().Contains(pfImportDefaultValues));
    EXPECT_TRUE(ds.PrepareOptions().Contains(psUseBooleanField));
    EXPECT_EQ(ds.DefaultFormats().DateTimeDisplayFormat, "dd/mm/yyyy");
    EXPECT_EQ(ds.DefaultFormats().DisplayFormatDate, "dd/mm/yyyy");
    EXPECT_EQ(ds.DefaultFormats().DisplayFormatTime, "hh:mm:ss");
    EXPECT_EQ(ds.DefaultFormats().NumericDisplayFormat, "##0.##");

    // CODIGO is CHAR(4), so the stored 'a' comes back with three blanks once trimming is off.
    bind(ds, "SELECT CODIGO FROM T WHERE ID = 1");
    ds.Open();
    EXPECT_EQ(ds.Fields(0)->AsString(), "a   "); // no trimming any more
}
