/*
 * Runs TpFIBDataSet against a real table to fix how it opens, moves, converts values, owns its
 * fields and reacts to the end of its transaction. The fixture fills a three-row table through the
 * test database, then opens a separate connection and transaction that bind() attaches to each
 * dataset. Rows are fetched as the position moves, so many checks turn on how much has been read
 * at a given moment. Counting subclasses of the field and component types make object lifetimes
 * visible.
 */
#include "FirebirdFixture.h"

#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TpFIBDataSetTest : public FirebirdFixture {
protected:
    TpFIBDataSetTest()
    {
        // Row 1 has a value in each column, row 2 is null in all but ID, and row 3 brings
        // multi-byte characters and a negative fraction; the tests below rely on these three
        // roles.
        FDatabase.execute("CREATE TABLE T (ID INTEGER, NOME VARCHAR(10), CODIGO CHAR(6), VALOR NUMERIC(9,2), "
                          "PRECO NUMERIC(18,4), TAXA DOUBLE PRECISION, MOMENTO TIMESTAMP, TEXTO BLOB SUB_TYPE TEXT)");
        FDatabase.execute("INSERT INTO T VALUES (1, 'um', 'ab', 12.5, 3.25, 0.5, '2024-02-29 12:00:00', 'texto')");
        FDatabase.execute("INSERT INTO T VALUES (2, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
        FDatabase.execute("INSERT INTO T VALUES (3, 'três', 'çã', -0.05, 0, 0, NULL, NULL)");
        db = openConnection();
        tr = newTransaction(*db);
    }

    // Neither opens the dataset nor starts the transaction, so a test can still adjust options or
    // parameters first.
    void bind(TpFIBDataSet& ds, const std::string& sql)
    {
        ds.SetDatabase(db.get());
        ds.SetTransaction(tr.get());
        ds.SelectSQL().SetText(sql);
    }

    // Declared before tr, so the transaction is destroyed while its connection still exists.
    std::unique_ptr<TpFIBDatabase> db;
    std::unique_ptr<TpFIBTransaction> tr;
};

// Counts the fields alive: a field freed twice or never shows here (and under ASan).
class CountedField final : public TField {
public:
    explicit CountedField(TComponent* AOwner) : TField(AOwner) { ++Alive; }
    ~CountedField() override { --Alive; }
    static inline int Alive = 0;
};

class CountingDataSet final : public TpFIBDataSet {
protected:
    // Ignores the field type asked for, so string and decimal columns also become CountedField and
    // Alive counts all the fields of the dataset.
    TFieldClass GetFieldClass(TFieldType) const override { return &NewField<CountedField>; }
};

// A component of the caller's, kept by the dataset as owner.
class Keepsake final : public TComponent {
public:
    // The flag is written in the destructor, so it must outlive the component; the test declares
    // it outside the dataset's block.
    Keepsake(TComponent* AOwner, bool& freed) : TComponent(AOwner), FFreed(freed) {}
    ~Keepsake() override { FFreed = true; }

private:
    bool& FFreed;
};

} // namespace

TEST_F(TpFIBDataSetTest, DefaultsAndOpeningStartsTheTransaction)
{
    TpFIBDataSet ds;
    EXPECT_EQ(ds.Options(),
              (TpFIBDsOptions{poTrimCharFields, poRefreshAfterPost, poStartTransaction, poAutoFormatFields}));
    bind(ds, "SELECT ID FROM T ORDER BY ID");
    // No StartTransaction comes before this: poStartTransaction, one of the defaults, makes Open
    // start it.
    ds.Open();
    EXPECT_TRUE(tr->Active());
    EXPECT_TRUE(ds.Active());
}

TEST_F(TpFIBDataSetTest, NavigatesFetchedRowsWithClassicEofRules)
{
    TpFIBDataSet ds;
    bind(ds, "SELECT ID FROM T ORDER BY ID");
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 1); // fetched as the position moves
    std::vector<int> ids;
    // Eof turns true only when Next tries to pass the last row, so the loop body also runs for row
    // 3.
    for (ds.First(); !ds.Eof(); ds.Next())
        ids.push_back(ds.FieldByName("id")->AsInteger());
    EXPECT_EQ(ids, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ds.RecNo(), 3); // Next on the last row stays there
    // Goes from row 3 to row 2, since the Next that hit the end did not move the position.
    ds.Prior();
    EXPECT_EQ(ds.Fields(0)->AsInteger(), 2);
    ds.Last();
    EXPECT_TRUE(ds.Eof());
    EXPECT_EQ(ds.Fields(0)->AsInteger(), 3);
    ds.First();
    EXPECT_TRUE(ds.Bof());
    EXPECT_EQ(ds.Fields(0)->AsInteger(), 1);

    TpFIBDataSet all;
    // With poFetchAll the count is 3 right after Open, where the dataset above had 1.
    all.SetOptions(all.Options() + TpFIBDsOptions{poFetchAll});
    bind(all, "SELECT ID FROM T");
    all.Open();
    EXPECT_EQ(all.RecordCount(), 3);

    TpFIBDataSet empty;
    bind(empty, "SELECT ID FROM T WHERE ID < 0");
    empty.Open();
    EXPECT_TRUE(empty.Eof());
    EXPECT_TRUE(empty.Bof());
    EXPECT_TRUE(empty.IsEmpty());
    // An empty result still has its fields, and reading one gives null instead of an error.
    EXPECT_TRUE(empty.Fields(0)->IsNull());
}

TEST_F(TpFIBDataSetTest, FieldsGiveTypedValuesAndDefaultsForNull)
{
    TpFIBDataSet ds;
    bind(ds, "SELECT ID, NOME, CODIGO, VALOR, PRECO, TAXA, MOMENTO, TEXTO FROM T ORDER BY ID");
    ds.Open();
    ASSERT_EQ(ds.FieldCount(), 8);
    const std::vector<TFieldType> types{ftInteger, ftString, ftFixedChar, ftBCD, ftBCD, ftFloat, ftDateTime, ftMemo};
    for (int i = 0; i < ds.FieldCount(); ++i)
        EXPECT_EQ(ds.Fields(i)->DataType(), types[static_cast<std::size_t>(i)]) << ds.Fields(i)->FieldName();
    EXPECT_NE(dynamic_cast<TFIBStringField*>(ds.FieldByName("NOME")), nullptr);
    EXPECT_NE(dynamic_cast<TFIBStringField*>(ds.FieldByName("CODIGO")), nullptr);
    EXPECT_NE(dynamic_cast<TFIBFloatField*>(ds.FieldByName("TAXA")), nullptr);
    auto* valor = dynamic_cast<TFIBBCDField*>(ds.FieldByName("VALOR"));
    auto* preco = dynamic_cast<TFIBBCDField*>(ds.FieldByName("PRECO"));
    ASSERT_NE(valor, nullptr);
    ASSERT_NE(preco, nullptr);
    EXPECT_FALSE(valor->Currency());
    EXPECT_TRUE(preco->Currency()); // NUMERIC(18,4)
    EXPECT_EQ(ds.FieldByName("NOME")->Size(), 10);

    EXPECT_EQ(ds.FieldByName("NOME")->AsString(), "um");
    // The text keeps the column's scale: 12.5 in NUMERIC(9,2) reads "12.50".
    EXPECT_EQ(valor->AsString(), "12.50");
    // Currency counts ten-thousandths, so 12.5 is 12.5 * 10000 = 125000.
    EXPECT_EQ(valor->AsVariant(), Variant(Currency{125000}));
    EXPECT_DOUBLE_EQ(valor->AsFloat(), 12.5);
    EXPECT_EQ(preco->AsString(), "3.2500");
    // Days since 1899-12-30: 2024-02-29 is day 45351 and noon adds 0.5.
    EXPECT_DOUBLE_EQ(ds.FieldByName("MOMENTO")->AsDateTime(), 45351.5);
    EXPECT_EQ(ds.FieldByName("TEXTO")->AsString(), "texto");
    EXPECT_EQ(ds.FieldByName("MOMENTO")->DisplayFormat(), "dd/mm/yyyy hh:nn:ss"); // poAutoFormatFields

    ds.Next();
    // Starts at 1 because ID, the field at index 0, is 2 in this row and not null.
    for (int i = 1; i < ds.FieldCount(); ++i) {
        TField* f = ds.Fields(i);
        EXPECT_TRUE(f->IsNull()) << f->FieldName();
        EXPECT_EQ(f->AsInteger(), 0);
        EXPECT_EQ(f->AsString(), "");
        EXPECT_EQ(f->AsFloat(), 0.0);
        EXPECT_EQ(f->AsDateTime(), 0.0);
        EXPECT_TRUE(f->AsVariant().isNull());
    }
    ds.Next();
    // The pointer taken on row 1 now reads row 3: a field object stays the same while the dataset
    // moves. The value also shows that the sign survives when the whole part is zero.
    EXPECT_EQ(valor->AsString(), "-0.05");
    EXPECT_THROW(ds.FieldByName("NAO_EXISTE"), EFIBError);
}

TEST_F(TpFIBDataSetTest, FixedCharKeepsTrailingBlanksOnlyWithoutTrimOption)
{
    TpFIBDataSet trimmed;
    bind(trimmed, "SELECT CODIGO FROM T WHERE ID IN (1, 3) ORDER BY ID");
    trimmed.Open();
    EXPECT_EQ(trimmed.Fields(0)->AsString(), "ab");
    trimmed.Next();
    EXPECT_EQ(trimmed.Fields(0)->AsString(), "çã");

    TpFIBDataSet padded;
    padded.SetOptions(padded.Options() - TpFIBDsOptions{poTrimCharFields});
    bind(padded, "SELECT CODIGO FROM T WHERE ID IN (1, 3) ORDER BY ID");
    padded.Open();
    EXPECT_EQ(padded.Fields(0)->AsString(), "ab    ");
    padded.Next();
    EXPECT_EQ(padded.Fields(0)->AsString(), "çã    "); // six characters, not six * 4 bytes
}

TEST_F(TpFIBDataSetTest, FieldsAreOwnedByTheDataSetAndFreedOnceByCloseOrByIt)
{
    bool keepsakeFreed = false;
    {
        CountingDataSet ds;
        // No pointer is kept because the dataset, as owner, frees it.
        new Keepsake(&ds, keepsakeFreed);
        bind(ds, "SELECT ID, NOME, VALOR FROM T ORDER BY ID");
        // The second round shows that reopening builds a new set of fields after Close freed the
        // first: three alive, not six.
        for (int round = 0; round < 2; ++round) {
            ds.Open();
            ASSERT_EQ(CountedField::Alive, 3);
            // Three fields and the Keepsake.
            EXPECT_EQ(ds.ComponentCount(), 4);
            EXPECT_EQ(ds.Fields(2)->Owner(), &ds);
            EXPECT_EQ(ds.Fields(2)->FieldName(), "VALOR");
            ds.Close();
            EXPECT_EQ(CountedField::Alive, 0);
            EXPECT_EQ(ds.ComponentCount(), 1); // the caller's component stays
            EXPECT_FALSE(keepsakeFreed);
        }
        ds.Open();
        ds.Next();
        EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
    }
    // Destroyed while open: the fields went with it, once, and so did the caller's component.
    EXPECT_EQ(CountedField::Alive, 0);
    EXPECT_TRUE(keepsakeFreed);
}

TEST_F(TpFIBDataSetTest, EndOfTransactionClosesUnlessToldOtherwise)
{
    TpFIBDataSet closes;
    bind(closes, "SELECT ID FROM T ORDER BY ID");
    TpFIBDataSet stays;
    stays.SetOptions(stays.Options() + TpFIBDsOptions{poDontCloseAfterEndTransaction});
    bind(stays, "SELECT ID FROM T ORDER BY ID");
    closes.Open();
    stays.Open();
    ASSERT_EQ(stays.RecordCount(), 1);
    // Both datasets share this transaction, so one Commit shows the two behaviours side by side.
    tr->Commit();
    EXPECT_FALSE(closes.Active());
    ASSERT_TRUE(stays.Active());
    EXPECT_EQ(stays.RecordCount(), 3); // the rest was fetched before the cursor went
    stays.Last();
    EXPECT_EQ(stays.Fields(0)->AsInteger(), 3);
}

TEST_F(TpFIBDataSetTest, ParametersAndErrors)
{
    TpFIBDataSet ds;
    // Named and unnamed parameters share one list in order of appearance: :ID is index 0 and ? is
    // index 1. The values 1 and 3 select two rows.
    bind(ds, "SELECT NOME FROM T WHERE ID = :ID OR ID = ?");
    ds.ParamByName("ID").SetAsInteger(1);
    ds.Params()[1].SetAsInteger(3);
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 1); // fetched lazily, the second row waits
    ds.Last();
    EXPECT_EQ(ds.RecordCount(), 2);

    try {
        ds.SelectSQL().SetText("SELECT 1 FROM RDB$DATABASE");
        FAIL() << "the base dataset changed the text of an open dataset";
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Cannot change the select text of an open dataset");
    }
    ds.Close();

    ds.SelectSQL().SetText("DELETE FROM T");
    EXPECT_THROW(ds.Open(), EFIBError);
    EXPECT_FALSE(ds.Active());
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "3");

    // Accepted without a Close, because the failed Open left the dataset inactive.
    ds.SelectSQL().SetText("SELECT * FROM NAO_EXISTE");
    EXPECT_THROW(ds.Open(), EFIBError);
    EXPECT_FALSE(ds.Active());

    ds.SelectSQL().SetText("SELECT ID FROM T");
    ds.SetOptions(ds.Options() - TpFIBDsOptions{poStartTransaction});
    // Ends the transaction that the earlier Open started; with the option removed, the next Open
    // finds none and must not start one.
    tr->Commit();
    try {
        ds.Open();
        FAIL();
    } catch (const EFIBError& e) {
        EXPECT_STREQ(e.what(), "Transaction is not active");
    }
}
