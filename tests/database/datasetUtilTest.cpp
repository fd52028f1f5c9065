/*
 * Checks the SQL helpers of TDatasetUtil on a Firebird database, from assigning parameters through
 * executing and reading to walking and rebinding datasets, and then the parameter builder, alone
 * and together with them. The fixture provides table T, a connection and an active transaction.
 * The helpers work inside that transaction, while FDatabase reads from outside it, so a test has
 * to commit() before it checks that way. Two derived fixtures add a dataset standing on its third
 * row, and a container of components to be moved between two databases.
 */
#include "database/datasetUtil.h"

#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kovra {
namespace {

using platform::EFIBError;
using platform::TComponent;
using platform::VarType;
using test::FirebirdTestServer;
using test::TempFolder;
using test::TestDatabase;

// The primary key on ID forces test cases that share a transaction to use different IDs. Both
// databases of the rebinding tests get these same tables, so a statement fits either of them.
const char* const Schema[] = {
    "CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY, NOME VARCHAR(40), CODIGO CHAR(6), "
    "VALOR NUMERIC(18,4), DATA TIMESTAMP, FLAG SMALLINT)",
    "CREATE TABLE MARCA (NOME VARCHAR(20))",
};

// Returns an open connection that belongs to the caller alone, as it is created without an owner.
// The thread test calls this from its workers too, to give each a connection of its own.
std::unique_ptr<TKovraDataBase> connect(const TestDatabase& database)
{
    auto connection = std::make_unique<TKovraDataBase>(nullptr);
    const FirebirdTestServer& server = FirebirdTestServer::get();
    connection->SetDatabaseName(database.url());
    connection->DBParams().SetValue("user_name", server.user);
    connection->DBParams().SetValue("password", server.password);
    connection->DBParams().SetValue("lc_ctype", "UTF8");
    connection->Open();
    return connection;
}

// One database with the test table, a connection to it and an active transaction owned by the
// connection, the way the transfer worker holds them.
class DatasetUtilTest : public ::testing::Test {
protected:
    DatasetUtilTest() : FDatabase(FFolder, "util.fdb")
    {
        // The tables are created through FDatabase before the working connection exists, so its
        // first transaction already finds them.
        for (const char* statement : Schema)
            FDatabase.execute(statement);
        FConnection = connect(FDatabase);
        FTransaction = new TKovraTransaction(FConnection.get());
        // The transaction needs to know its database before it can start. The helpers are then
        // called with it already active.
        FTransaction->SetDefaultDatabase(FConnection.get());
        FTransaction->StartTransaction();
    }

    // Commits so that the fixture's own connection sees the rows, and starts again.
    void commit()
    {
        FTransaction->Commit();
        FTransaction->StartTransaction();
    }

    // Reads one value of a row through FDatabase as text. NULL becomes '<null>', so that it can be
    // told apart from an empty string. The expression goes into the SQL as it stands, and rows not
    // yet committed are not found.
    std::string column(const std::string& expression, int id) const
    {
        return FDatabase.queryText("SELECT COALESCE(CAST(" + expression +
                                   " AS VARCHAR(60)), '<null>') FROM T WHERE ID = " + std::to_string(id));
    }

    // Numbers the rows from 1, so insertRows(3) gives 'linha 1' to 'linha 3'. It does not commit,
    // so the rows are there for work inside FTransaction; a count of zero inserts nothing.
    void insertRows(int count)
    {
        for (int id = 1; id <= count; ++id)
            TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)",
                                     TParametros{{"ID", id}, {"NOME", "linha " + std::to_string(id)}});
    }

    // Destruction runs from the bottom up: FConnection goes first and takes the transaction with
    // it, then the database, and the folder last.
    TempFolder FFolder;
    TestDatabase FDatabase;
    std::unique_ptr<TKovraDataBase> FConnection;
    TKovraTransaction* FTransaction = nullptr; // owned by FConnection
};

TEST_F(DatasetUtilTest, AppliesParameterListsByNameByPositionAndAsNull)
{
    const std::string named = "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)";
    const std::string positional = "INSERT INTO T (ID, NOME) VALUES (?, ?)";
    // id is the row that the statement should have written, so reading it back checks the value
    // that reached :ID as well as the one for :NOME.
    struct Case {
        const char* what;
        std::string sql;
        TParametros parametros;
        int id;
        const char* expectedNome;
    };
    // Entries are applied in list order, and a nameless one goes to the parameter at its own place
    // in the list, named entries counted. In {ID 6, blank "seis"} the blank entry is second and
    // fills :NOME. In {blank 12, NOME "x", ID 13} the 12 first goes to :ID and is then replaced by
    // 13.
    const Case cases[] = {
        {"by name", named, {{"ID", 1}, {"NOME", "um"}}, 1, "um"},
        {"by name in another order", named, {{"NOME", "dois"}, {"ID", 2}}, 2, "dois"},
        {"names ignore ASCII case", named, {{"id", 3}, {"Nome", "tres"}}, 3, "tres"},
        {"by position", positional, {{"", 4}, {"", "quatro"}}, 4, "quatro"},
        {"blank names are positional", positional, {{" ", 5}, {"\t ", "cinco"}}, 5, "cinco"},
        {"the counter counts named elements too", named, {{"ID", 6}, {"", "seis"}}, 6, "seis"},
        {"Null sends NULL", named, {{"ID", 7}, {"NOME", Variant::Null()}}, 7, "<null>"},
        {"Empty sends NULL", named, {{"ID", 8}, {"NOME", Variant()}}, 8, "<null>"},
        {"a name without a value sends NULL", named, {{"ID", 9}, TParametro("NOME")}, 9, "<null>"},
        {"an empty string stays a string", named, {{"ID", 10}, {"NOME", ""}}, 10, ""},
        {"a later duplicate wins", named, {{"ID", 11}, {"NOME", "primeiro"}, {"NOME", "segundo"}}, 11, "segundo"},
        {"a later name overrides a positional value", named, {{"", 12}, {"NOME", "x"}, {"ID", 13}}, 13, "x"},
        {"an empty list", "INSERT INTO T (ID, NOME) VALUES (14, 'literal')", {}, 14, "literal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TDatasetUtil::executeSQL(FTransaction, c.sql, c.parametros);
    }
    // One commit serves all the cases, which is why checking needs a second loop: column() would
    // not see the rows before it.
    commit();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(column("NOME", c.id), c.expectedNome);
    }
}

TEST_F(DatasetUtilTest, OneParameterAndNoParameterFormsForwardToTheList)
{
    TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID) VALUES (1)");
    TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID) VALUES (:ID)", TParametro("ID", 2));
    // createParametro() with a value alone leaves the name empty, so the 3 reaches the ? by its
    // position.
    TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID) VALUES (?)", TDatasetUtil::createParametro(Variant(3)));
    TDatasetUtil::executeSQL(FTransaction, "UPDATE T SET NOME = :NOME WHERE ID = 1",
                             TDatasetUtil::createParametro("NOME", Variant("nome")));
    // Rows 2 and 3 both have a NULL NOME, but just row 2 matches the ID. Row 3 stays NULL and
    // shows as '-' in the text below.
    TDatasetUtil::executeSQL(FTransaction, "UPDATE T SET NOME = 'x' WHERE NOME IS NULL AND ID = :ID",
                             TDatasetUtil::createParametro("ID", Variant(2)));
    commit();
    // LIST joins the rows into one text, so a single comparison covers the three inserts and both
    // updates.
    EXPECT_EQ(FDatabase.queryText(
                  "SELECT LIST(ID || ':' || COALESCE(NOME, '-'), ',') FROM (SELECT ID, NOME FROM T ORDER BY ID)"),
              "1:nome,2:x,3:-");

    const auto dataSet = TDatasetUtil::openSQL(FTransaction, "SELECT ID FROM T WHERE ID = :ID", TParametro("ID", 3));
    EXPECT_EQ(dataSet->RecordCount(), 1);
    EXPECT_EQ(TDatasetUtil::openSQL(FTransaction, "SELECT ID FROM T")->RecordCount(), 3);
    EXPECT_EQ(TDatasetUtil::getFirstResult(FTransaction, "SELECT NOME FROM T WHERE ID = ?",
                                           TDatasetUtil::createParametro(Variant(1))),
              Variant("nome"));
}

TEST_F(DatasetUtilTest, CreateParametroKeepsTheNameUnchanged)
{
    const TParametro both = TDatasetUtil::createParametro(" ID ", Variant(5));
    EXPECT_EQ(both.parametro, " ID ");
    EXPECT_EQ(both.valor, Variant(5));
    const TParametro nameOnly = TDatasetUtil::createParametro("NOME");
    EXPECT_EQ(nameOnly.parametro, "NOME");
    EXPECT_TRUE(nameOnly.valor.isNull());
    // A Variant argument selects the form that takes a value, while the bare literal above selects
    // the one that takes a name. The same word NOME therefore ends up in valor here and in
    // parametro there.
    const TParametro valueOnly = TDatasetUtil::createParametro(Variant("NOME"));
    EXPECT_EQ(valueOnly.parametro, "");
    EXPECT_EQ(valueOnly.valor, Variant("NOME"));
}

TEST_F(DatasetUtilTest, ParameterErrorsReachTheCallerAndLeaveTheTransactionUsable)
{
    // expectedInMessage is null where the wording of the error is left open; the message must then
    // merely not be empty.
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* expectedInMessage;
    };
    const std::string insert = "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)";
    const Case cases[] = {
        {"unknown name on executeSQL",
         [&] {
             // The first entry is valid and the second is not, so the failure comes after a value
             // has already been assigned.
             TDatasetUtil::executeSQL(FTransaction, insert, TParametros{{"ID", 1}, {"NAOEXISTE", 1}});
         },
         "NAOEXISTE"},
        {"a name is looked up with its blanks",
         [&] {
             // An entry is positional when its name is empty or blank throughout. This one has
             // letters in it, so it is looked up as a name, with its blanks, and not found.
             TDatasetUtil::executeSQL(FTransaction, insert, TParametros{{" ID ", 1}});
         },
         " ID "},
        {"unknown name on openSQL",
         [&] {
             (void)TDatasetUtil::openSQL(FTransaction, "SELECT * FROM T WHERE ID = :ID", TParametro("NAOEXISTE", 1));
         },
         "NAOEXISTE"},
        {"unknown name on executeSQLWithReturns",
         [&] { (void)TDatasetUtil::executeSQLWithReturns(FTransaction, insert, TParametro("NAOEXISTE", 1)); },
         "NAOEXISTE"},
        {"unknown name on getSingleSqlResult",
         [&] {
             (void)TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT ID FROM T WHERE ID = :ID",
                                                    {{"NAOEXISTE", 1}});
         },
         "NAOEXISTE"},
        {"a position beyond the statement's parameters",
         [&] {
             // The nameless entry is third in the list and so asks for a third parameter, but the
             // statement has two.
             TDatasetUtil::executeSQL(FTransaction, insert, TParametros{{"ID", 1}, {"NOME", "a"}, {"", 3}});
         },
         nullptr},
        {"a value the column type cannot take",
         [&] {
             // The text cannot be converted for the INTEGER column ID.
             TDatasetUtil::executeSQL(FTransaction, insert, TParametros{{"ID", "abc"}});
         },
         nullptr},
        {"no transaction", [&] { TDatasetUtil::executeSQL(nullptr, "INSERT INTO T (ID) VALUES (1)"); }, nullptr},
        {"no transaction on openSQL", [&] { (void)TDatasetUtil::openSQL(nullptr, "SELECT ID FROM T"); }, nullptr},
        {"an SQL error", [&] { TDatasetUtil::executeSQL(FTransaction, "INSERT INTO NAOEXISTE VALUES (1)"); },
         "NAOEXISTE"},
        {"an SQL error on openSQL", [&] { (void)TDatasetUtil::openSQL(FTransaction, "SELECT * FROM NAOEXISTE"); },
         "NAOEXISTE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Returning without an exception is itself the failure here. It is recorded, and the
            // check of the transaction below still follows.
            ADD_FAILURE() << "no error";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()), "");
            if (c.expectedInMessage != nullptr) {
                EXPECT_NE(std::string(error.what()).find(c.expectedInMessage), std::string::npos) << error.what();
            }
        }
        // Checked after each call and not once at the end, so that the trace names the call that
        // ended the transaction.
        EXPECT_TRUE(FTransaction->Active());
    }

    // Nothing the failed calls made is still executing on the connection: only the monitoring
    // query itself. A fresh transaction gives a fresh monitoring snapshot.
    auto* monitor = new TKovraTransaction(FConnection.get());
    monitor->SetDefaultDatabase(FConnection.get());
    monitor->StartTransaction();
    // The attachment condition keeps statements of other connections out of the count. One
    // statement left active by a failed call would raise it from 1 to 2.
    EXPECT_EQ(TDatasetUtil::getFirstResult(monitor,
                                           "SELECT COUNT(*) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = "
                                           "CURRENT_CONNECTION AND MON$STATE = 1",
                                           TParametros{})
                  .asInt32(),
              1);
    monitor->Commit();

    // The transaction goes on working and commits what it did before and after the failures.
    TDatasetUtil::executeSQL(FTransaction, insert, TParametros{{"ID", 1}, {"NOME", "depois"}});
    // The insert above uses ID 1 again, as several failed calls did. It would have hit the primary
    // key if one of them had written its row.
    commit();
    EXPECT_EQ(column("NOME", 1), "depois");
}

TEST_F(DatasetUtilTest, FixedLengthTextKeepsItsBlanksOnlyThroughOpenSQL)
{
    TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID, CODIGO) VALUES (1, 'AB')");
    const auto dataSet = TDatasetUtil::openSQL(FTransaction, "SELECT CODIGO FROM T");
    // CHAR(6) pads 'AB' with four blanks. openSQL and getFirstResult hand them on, while
    // getSingleSqlResult trims them, both in a single value and inside the array for a row of two
    // columns.
    EXPECT_EQ(dataSet->Fields(0)->AsString(), "AB    ");
    EXPECT_EQ(TDatasetUtil::getFirstResult(FTransaction, "SELECT CODIGO FROM T", TParametros{}), Variant("AB    "));
    EXPECT_EQ(TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT CODIGO FROM T", {}), Variant("AB"));
    EXPECT_EQ(TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT CODIGO, ID FROM T", {}),
              Variant(std::vector<Variant>{Variant("AB"), Variant(1)}));
}

TEST_F(DatasetUtilTest, GetFirstResultShapes)
{
    // Currency counts in ten-thousandths, so the 12.5 stored here is expected as Currency{125000}
    // below. The second row leaves NOME and VALOR NULL.
    TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID, NOME, VALOR) VALUES (1, 'um', 12.5)");
    TDatasetUtil::executeSQL(FTransaction, "INSERT INTO T (ID) VALUES (2)");
    struct Case {
        const char* what;
        std::string sql;
        TParametros parametros;
        Variant expected;
    };
    // The result follows the select list: one column gives the bare value, several give an array
    // in column order with Null in the gaps. No row gives a plain Null however many columns were
    // asked for, so with one column a caller cannot tell a missing row from a NULL value.
    const Case cases[] = {
        {"no row", "SELECT ID FROM T WHERE ID = :ID", {{"ID", 99}}, Variant::Null()},
        {"no row of several columns", "SELECT ID, NOME FROM T WHERE ID = 99", {}, Variant::Null()},
        {"one column", "SELECT ID FROM T WHERE ID = :ID", {{"ID", 1}}, Variant(1)},
        {"one NULL column", "SELECT NOME FROM T WHERE ID = 2", {}, Variant::Null()},
        {"the first of several rows", "SELECT NOME FROM T ORDER BY ID", {}, Variant("um")},
        {"three columns",
         "SELECT ID, NOME, VALOR FROM T WHERE ID = ?",
         {{"", 1}},
         Variant(std::vector<Variant>{Variant(1), Variant("um"), Variant(Currency{125000})})},
        {"three columns with NULLs",
         "SELECT ID, NOME, VALOR FROM T WHERE ID = ?",
         {{"", 2}},
         Variant(std::vector<Variant>{Variant(2), Variant::Null(), Variant::Null()})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TDatasetUtil::getFirstResult(FTransaction, c.sql, c.parametros), c.expected);
    }
}

TEST_F(DatasetUtilTest, GetSingleSqlResultAssignsByNameOnly)
{
    insertRows(3);
    EXPECT_EQ(TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT NOME FROM T WHERE ID = :ID", {{"ID", 2}}),
              Variant("linha 2"));
    // The statement uses :ID twice and the list gives it once; the one value has to reach both
    // places. With Null the first comparison holds for no row, but the second holds for all three,
    // hence 3.
    EXPECT_EQ(TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT COUNT(*) FROM T WHERE ID = :ID OR :ID IS NULL",
                                               {{"ID", Variant::Null()}})
                  .asInt32(),
              3);
    // The two entries with the same name are assigned in order, so 3 overwrites 2 and the third
    // row is found.
    EXPECT_EQ(
        TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT NOME FROM T WHERE ID = :ID", {{"ID", 2}, {"ID", 3}}),
        Variant("linha 3"));
    // No positional fallback: a blank name is a name the statement lacks.
    EXPECT_THROW((void)TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT NOME FROM T WHERE ID = ?", {{"", 1}}),
                 EFIBError);
    // An empty result reads as the dataset reports it: NULL values, no error.
    EXPECT_TRUE(TDatasetUtil::getSingleSqlResult(FTransaction, "SELECT NOME FROM T WHERE ID = 99", {}).isNull());
}

TEST_F(DatasetUtilTest, ExecuteSQLWithReturnsGivesTheOutputColumns)
{
    // Two output columns of different types show that the values come back in the declared order.
    // X = 21 gives 42 and 'ok'.
    FDatabase.execute("CREATE PROCEDURE DOBRO (X INTEGER) RETURNS (Y INTEGER, TEXTO VARCHAR(10)) AS "
                      "BEGIN Y = X * 2; TEXTO = 'ok'; END");
    EXPECT_EQ(TDatasetUtil::executeSQLWithReturns(FTransaction,
                                                  "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME) RETURNING ID, NOME",
                                                  TParametros{{"ID", 7}, {"NOME", "sete"}}),
              (std::vector<Variant>{Variant(7), Variant("sete")}));
    EXPECT_EQ(TDatasetUtil::executeSQLWithReturns(FTransaction, "EXECUTE PROCEDURE DOBRO(:X)", TParametro("X", 21)),
              (std::vector<Variant>{Variant(42), Variant("ok")}));
    // Without RETURNING there are no output columns, so the vector is empty. The update has run
    // all the same, as the NOME read back after the commit shows.
    EXPECT_TRUE(TDatasetUtil::executeSQLWithReturns(FTransaction, "UPDATE T SET NOME = 'x'", TParametros{}).empty());
    commit();
    EXPECT_EQ(column("NOME", 7), "x");
}

TEST_F(DatasetUtilTest, OpenSQLHandsOverAnOpenDatasetThatOutlivesTheTransaction)
{
    insertRows(3);
    auto dataSet =
        TDatasetUtil::openSQL(FTransaction, "SELECT ID, NOME FROM T WHERE ID >= :ID ORDER BY ID", TParametro("ID", 2));
    // Ends the transaction in which the select ran. The rows with ID 2 and 3 must be in the
    // dataset by now, because Last() and FieldByName() below still need them.
    FTransaction->Commit();
    ASSERT_TRUE(dataSet->Active());
    EXPECT_EQ(dataSet->RecordCount(), 2);
    dataSet->Last();
    EXPECT_EQ(dataSet->FieldByName("NOME")->AsString(), "linha 3");
    EXPECT_TRUE(FConnection->Connected());
}

// Leaves the dataset on the third of five rows, neither first nor last, so that a walk that does
// not return to where it began shows in RecNo().
class ForEachTest : public DatasetUtilTest {
protected:
    void SetUp() override
    {
        insertRows(5);
        FRows = TDatasetUtil::openSQL(FTransaction, "SELECT ID FROM T ORDER BY ID");
        FRows->Next();
        FRows->Next();
        // A fatal failure in SetUp() keeps the test body from running, so no test starts from a
        // wrong position.
        ASSERT_EQ(FRows->RecNo(), 3);
    }

    // As a member of the derived fixture it is destroyed before the connection and the transaction
    // in the base.
    std::unique_ptr<TKovraDataSet> FRows;
};

TEST_F(ForEachTest, VisitsEveryRowAndGoesBack)
{
    std::vector<int> seen;
    // The callback gets no row; it reads the current one from FRows, which forEach moves along.
    // That the controls are off can be seen just from in here, as they are on again afterwards.
    TDatasetUtil::forEach(*FRows, TProc([&] {
        EXPECT_TRUE(FRows->ControlsDisabled());
        seen.push_back(FRows->Fields(0)->AsInteger());
    }));
    // Rows 1 and 2 lie before the starting position, so the walk begins at the first row and not
    // at the current one.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_EQ(FRows->RecNo(), 3);
    EXPECT_FALSE(FRows->ControlsDisabled());
}

TEST_F(ForEachTest, StopsWhenTheFlagIsSet)
{
    struct Case {
        int stopAt;
        std::vector<int> expected;
    };
    // The last case matches no ID, so the flag stays false and the walk runs to its end.
    const Case cases[] = {{1, {1}}, {4, {1, 2, 3, 4}}, {99, {1, 2, 3, 4, 5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopAt);
        std::vector<int> seen;
        // The flag must come in as false on each call. It takes effect after the callback returns,
        // so the row that sets it still counts: stopping at 4 gives 1, 2, 3, 4.
        TDatasetUtil::forEach(*FRows, TProcDone([&](bool& stop) {
            EXPECT_FALSE(stop);
            seen.push_back(FRows->Fields(0)->AsInteger());
            stop = seen.back() == c.stopAt;
        }));
        EXPECT_EQ(seen, c.expected);
        // The cases share FRows, so the next one depends on the row and the controls having been
        // put back by this one.
        EXPECT_EQ(FRows->RecNo(), 3);
        EXPECT_FALSE(FRows->ControlsDisabled());
    }
}

TEST_F(ForEachTest, GoesBackAndPassesOnTheCallbacksError)
{
    int calls = 0;
    try {
        // Fails on the second call, when the cursor is away from row 3 and the controls are off.
        // Both have to be put back while the exception passes through forEach.
        TDatasetUtil::forEach(*FRows, TProcDone([&](bool&) {
            if (++calls == 2)
                throw std::runtime_error("falha no segundo");
        }));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "falha no segundo");
    }
    // Exactly two calls: the walk did not go on after the error.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(FRows->RecNo(), 3);
    EXPECT_FALSE(FRows->ControlsDisabled());
}

TEST_F(DatasetUtilTest, ForEachOnAnEmptyResultCallsNothing)
{
    // The fixture creates T without rows, so this is an open dataset with nothing to visit.
    // Controls must be left on along this path as well.
    const auto empty = TDatasetUtil::openSQL(FTransaction, "SELECT ID FROM T");
    int calls = 0;
    TDatasetUtil::forEach(*empty, TProc([&] { ++calls; }));
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(empty->ControlsDisabled());
}

TEST_F(DatasetUtilTest, DisplayTextOfFlagFields)
{
    // The two marks are written as escaped bytes, so the comparison does not depend on the
    // encoding in which this source is read.
    const std::string ticked = "\xC3\xBE", empty = "\xC2\xA8";
    struct Case {
        const char* expression;
        bool displayText;
        std::string expected;
    };
    // Among the numeric kinds accepted as flags, 1 gives the mark and 2 does not, so it is not a
    // test for non-zero. For text, 'A' and 'S' give it, but a small 's' does not. NULL counts as
    // not ticked, and with displayText false the field's own text comes back instead.
    const Case cases[] = {
        {"CAST(1 AS INTEGER)", true, ticked},
        {"CAST(2 AS INTEGER)", true, empty},
        {"CAST(0 AS INTEGER)", true, empty},
        {"CAST(NULL AS INTEGER)", true, empty},
        {"CAST(1 AS SMALLINT)", true, ticked},
        {"CAST(1 AS NUMERIC(9,2))", true, ticked},
        {"CAST(2 AS NUMERIC(9,2))", true, empty},
        {"CAST('A' AS VARCHAR(1))", true, ticked},
        {"CAST('S' AS CHAR(1))", true, ticked},
        {"CAST('N' AS VARCHAR(1))", true, empty},
        {"CAST('s' AS VARCHAR(1))", true, empty},
        {"CAST(1 AS BIGINT)", true, empty}, // not one of the integer kinds: read as text "1"
        {"CAST(1 AS INTEGER)", false, "1"},
        {"CAST('N' AS VARCHAR(1))", false, "N"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expression);
        // RDB$DATABASE is a system table with a single row, so the select gives one value of the
        // wanted type without a table of our own.
        const auto dataSet =
            TDatasetUtil::openSQL(FTransaction, std::string("SELECT ") + c.expression + " FROM RDB$DATABASE");
        EXPECT_EQ(TDatasetUtil::getDisplayTextBoolean(dataSet->Fields(0), c.displayText), c.expected);
    }
}

TEST_F(DatasetUtilTest, ControlsOfEveryOwnedDatasetSwitchOffAndOn)
{
    // The container owns both datasets and frees them. The query among its components checks that
    // other kinds are passed over, and outsider that a dataset without this owner is not touched.
    TComponent container(nullptr);
    auto* first = new TKovraDataSet(&container);
    auto* second = new TKovraDataSet(&container);
    new TKovraQuery(&container);
    TKovraDataSet outsider(nullptr);

    TDatasetUtil::disableDataSetControls(&container);
    EXPECT_TRUE(first->ControlsDisabled());
    EXPECT_TRUE(second->ControlsDisabled());
    EXPECT_FALSE(outsider.ControlsDisabled());
    TDatasetUtil::enableDataSetControls(&container);
    EXPECT_FALSE(first->ControlsDisabled());
    EXPECT_FALSE(second->ControlsDisabled());
}

// Two databases told apart by the row of MARCA, and a container (a form or data module in
// spirit) whose components are rebound from one to the other.
class RebindTest : public DatasetUtilTest {
protected:
    // The second database goes into the folder of the base fixture under another file name. The
    // base part is complete by then, so FFolder can be used here.
    RebindTest() : FOtherDatabase(FFolder, "other.fdb")
    {
        for (const char* statement : Schema)
            FOtherDatabase.execute(statement);
        FDatabase.execute("INSERT INTO MARCA VALUES ('primeiro')");
        FOtherDatabase.execute("INSERT INTO MARCA VALUES ('segundo')");
        FOtherConnection = connect(FOtherDatabase);

        // This transaction belongs to the container but runs on the first connection. Rebinding
        // has to tell it from FTransaction, which runs on the same connection but has another
        // owner.
        FOwnTransaction = new TKovraTransaction(&FContainer);
        FOwnTransaction->SetDefaultDatabase(FConnection.get());
        FOwnTransaction->StartTransaction();
        FQuery = new TKovraQuery(&FContainer);
        FQuery->SetTransaction(FOwnTransaction);
        FQuery->SetDatabase(FConnection.get());
        FQuery->SQL().SetText("SELECT NOME FROM MARCA");
        FProcedure = new TKovraStoredProc(&FContainer);
        FProcedure->SetTransaction(FOwnTransaction);
        FProcedure->SetDatabase(FConnection.get());

        // A dataset of the container on a transaction that belongs to somebody else.
        FForeignDataSet = new TKovraDataSet(&FContainer);
        FForeignDataSet->SetTransaction(FTransaction);
        FForeignDataSet->SetDatabase(FConnection.get());
        FForeignDataSet->SelectSQL().SetText("SELECT NOME FROM MARCA");
        FForeignDataSet->Open();
        // And one on the container's own transaction.
        FOwnDataSet = new TKovraDataSet(&FContainer);
        FOwnDataSet->SetTransaction(FOwnTransaction);
        FOwnDataSet->SetDatabase(FConnection.get());
        FOwnDataSet->SelectSQL().SetText("SELECT NOME FROM MARCA");
        // Both datasets are left open, so the tests can see that rebinding closes them.
        FOwnDataSet->Open();
    }

    // Reads the mark through the dataset itself, which shows where its data really comes from and
    // not just which pointers it holds. The dataset is closed again, so it can be used for another
    // reading.
    std::string marcaThrough(platform::TpFIBDataSet& dataSet)
    {
        dataSet.Open();
        std::string text = dataSet.Fields(0)->AsString();
        dataSet.Close();
        return text;
    }

    TestDatabase FOtherDatabase;
    std::unique_ptr<TKovraDataBase> FOtherConnection;
    // Declared after FOtherConnection, so the container and the components it owns are destroyed
    // while both connections still exist.
    TComponent FContainer{nullptr};
    TKovraTransaction* FOwnTransaction = nullptr;
    TKovraQuery* FQuery = nullptr;
    TKovraStoredProc* FProcedure = nullptr;
    TKovraDataSet* FForeignDataSet = nullptr;
    TKovraDataSet* FOwnDataSet = nullptr;
};

TEST_F(RebindTest, SetTransactionRebindsToTheTransactionAndItsConnection)
{
    // target is owned by the second connection and not by the container, so it is not one of the
    // components to be rebound.
    auto* target = new TKovraTransaction(FOtherConnection.get());
    target->SetDefaultDatabase(FOtherConnection.get());
    target->StartTransaction();

    TDatasetUtil::setTransaction(target, &FContainer);

    // Both datasets are closed, whichever transaction they were on, but of the two transactions
    // just the container's own is ended.
    EXPECT_FALSE(FForeignDataSet->Active());
    EXPECT_TRUE(FTransaction->Active()) << "a transaction of another owner is left alone";
    EXPECT_FALSE(FOwnDataSet->Active());
    EXPECT_FALSE(FOwnTransaction->Active());
    EXPECT_EQ(FOwnTransaction->DefaultDatabase(), FConnection.get()) << "the container's transaction is not rebound";
    for (platform::TpFIBDataSet* dataSet :
         {static_cast<platform::TpFIBDataSet*>(FForeignDataSet), static_cast<platform::TpFIBDataSet*>(FOwnDataSet)}) {
        EXPECT_EQ(dataSet->Transaction(), target);
        EXPECT_EQ(dataSet->Database(), FOtherConnection.get());
        // Works without starting anything, because target is already active.
        EXPECT_EQ(marcaThrough(*dataSet), "segundo");
    }
    for (platform::TpFIBQuery* statement :
         {static_cast<platform::TpFIBQuery*>(FQuery), static_cast<platform::TpFIBQuery*>(FProcedure)}) {
        EXPECT_EQ(statement->Transaction(), target);
        EXPECT_EQ(statement->Database(), FOtherConnection.get());
    }
    // The query has kept its text through the rebinding; the same select now finds the row of the
    // second database.
    FQuery->ExecQuery();
    EXPECT_EQ(FQuery->FieldValue(0), Variant("segundo"));
    FQuery->Close();
}

TEST_F(RebindTest, SetDataBaseRebindsConnectionsAndKeepsTransactions)
{
    // Differs from setTransaction() in two ways: the container's own transaction moves to the new
    // connection too, and the query and FOwnDataSet stay on the transaction they had.
    TDatasetUtil::setDataBase(FOtherConnection.get(), &FContainer);

    EXPECT_FALSE(FForeignDataSet->Active());
    EXPECT_TRUE(FTransaction->Active()) << "a transaction of another owner is left alone";
    EXPECT_EQ(FTransaction->DefaultDatabase(), FConnection.get());
    EXPECT_FALSE(FOwnDataSet->Active());
    EXPECT_FALSE(FOwnTransaction->Active());
    EXPECT_EQ(FOwnTransaction->DefaultDatabase(), FOtherConnection.get());
    EXPECT_EQ(FQuery->Database(), FOtherConnection.get());
    EXPECT_EQ(FQuery->Transaction(), FOwnTransaction);
    EXPECT_EQ(FProcedure->Database(), FOtherConnection.get());
    EXPECT_EQ(FOwnDataSet->Database(), FOtherConnection.get());
    EXPECT_EQ(FOwnDataSet->Transaction(), FOwnTransaction);

    // setDataBase() has left this transaction ended. It has to be started again, now on the second
    // database, before FQuery can run in it.
    FOwnTransaction->StartTransaction();
    EXPECT_EQ(marcaThrough(*FOwnDataSet), "segundo");
    FQuery->ExecQuery();
    EXPECT_EQ(FQuery->FieldValue(0), Variant("segundo"));
    FQuery->Close();
    FOwnTransaction->Commit();
}

TEST_F(DatasetUtilTest, AuditRowWrittenFromABuiltListReadsBackUnchanged)
{
    FDatabase.execute("CREATE TABLE KOVRA_LOG (ID INTEGER NOT NULL PRIMARY KEY, TABELA VARCHAR(60), "
                      "ID_USUARIO INTEGER, USUARIO VARCHAR(60), DATA TIMESTAMP, TIPOEVENTO VARCHAR(1), "
                      "CODEMPRESA INTEGER, OBSERVACAO VARCHAR(200), CHAVE VARCHAR(100))");
    const std::string insert =
        "INSERT INTO KOVRA_LOG ( ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
        "VALUES ( :ID, :TABELA, :ID_USUARIO, :USUARIO, :DATA, :TIPOEVENTO, :CODEMPRESA, :OBSERVACAO, :CHAVE)";
    // Takes just what differs between the two rows. 45000.5 is noon on 15 March 2023, counted in
    // days from 30 December 1899; 0.0 stands for a row without a date.
    const auto row = [](int id, double data) {
        return TParametroBuild::construirBooleanString()
            ->add("ID", id)
            .add("TABELA", "CLIENTE")
            .add("ID_USUARIO", 0)
            .add("USUARIO", "")
            .addDateTime("DATA", data)
            .add("TIPOEVENTO", "I")
            .add("CODEMPRESA", 3)
            .add("OBSERVACAO", "ação única")
            .add("CHAVE", "ID=1")
            .build();
    };
    TDatasetUtil::executeSQL(FTransaction, insert, row(1, 45000.5));
    TDatasetUtil::executeSQL(FTransaction, insert, row(2, 0.0));
    commit();
    // Concatenation with a NULL makes the whole result NULL, hence the COALESCE around DATA. It
    // also shows that the empty USUARIO was stored as an empty string: nothing appears between its
    // two bars, but the row is still there. The accents in OBSERVACAO must survive the way there
    // and back.
    EXPECT_EQ(FDatabase.queryText("SELECT ID || '|' || TABELA || '|' || ID_USUARIO || '|' || USUARIO || '|' || "
                                  "COALESCE(CAST(DATA AS VARCHAR(30)), '<null>') || '|' || TIPOEVENTO || '|' || "
                                  "CODEMPRESA || '|' || OBSERVACAO || '|' || CHAVE FROM KOVRA_LOG WHERE ID = 1"),
              "1|CLIENTE|0||2023-03-15 12:00:00.0000|I|3|ação única|ID=1");
    // addDateTime has turned the 0.0 into Null, so the column is NULL and not the day on which
    // counting begins.
    EXPECT_EQ(FDatabase.queryText("SELECT COALESCE(CAST(DATA AS VARCHAR(30)), '<null>') FROM KOVRA_LOG WHERE ID = 2"),
              "<null>");
}

// Two threads, each with its own connection and transaction, as two transfer workers run.
TEST_F(DatasetUtilTest, ThreadsWithTheirOwnConnectionsRunSideBySide)
{
    constexpr int RowsPerThread = 200;
    // Has one slot per worker from the start. The threads write to different elements and the
    // vector never grows, so no lock is needed.
    std::vector<std::string> failures(2);
    const auto work = [&](int worker) {
        // An exception that left the thread function would end the whole process, so it is turned
        // into a text for the main thread to compare.
        try {
            // Connection and transaction live and die within the thread: the transaction belongs
            // to the connection, which goes when the try block is left, whether normally or by an
            // error.
            const auto connection = connect(FDatabase);
            auto* transaction = new TKovraTransaction(connection.get());
            transaction->SetDefaultDatabase(connection.get());
            transaction->StartTransaction();
            for (int i = 0; i < RowsPerThread; ++i) {
                // Keeps the keys of the workers apart: worker 0 uses 0 to 199, worker 1 uses
                // 100000 to 100199.
                const int id = worker * 100000 + i;
                TDatasetUtil::executeSQL(transaction, "INSERT INTO T (ID, NOME) VALUES (:ID, :NOME)",
                                         TParametroBuild::construirBooleanString()
                                             ->add("ID", id)
                                             .add("NOME", "w" + std::to_string(worker))
                                             .build());
                // Reads the row back in the same open transaction, before the commit, so a mix-up
                // between the threads shows at the row where it happens.
                const Variant back = TDatasetUtil::getFirstResult(transaction, "SELECT NOME FROM T WHERE ID = :ID",
                                                                  TParametro("ID", id));
                if (back != Variant("w" + std::to_string(worker)))
                    throw std::runtime_error("row " + std::to_string(id) + " read back as " + back.asStringOrEmpty());
            }
            transaction->Commit();
        } catch (const std::exception& error) {
            failures[static_cast<size_t>(worker)] = error.what();
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    // Both threads must have finished before failures is read, as nothing else orders their writes
    // against this thread.
    first.join();
    second.join();
    EXPECT_EQ(failures, (std::vector<std::string>{"", ""}));
    // Counts from outside both workers after their commits, so it also checks that the rows were
    // really made permanent.
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T WHERE NOME = 'w0'"), std::to_string(RowsPerThread));
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T WHERE NOME = 'w1'"), std::to_string(RowsPerThread));
}

// Each kind the builder stores reaches a column of the matching SQL type: dates and times as plain
// floating values, Booleans as the builder's own values, currency exactly.
TEST_F(DatasetUtilTest, EveryKindTheBuilderStoresReachesItsColumn)
{
    FDatabase.execute("CREATE TABLE TIPOS (ID INTEGER NOT NULL PRIMARY KEY, DIA DATE, HORA TIME, MOMENTO TIMESTAMP, "
                      "DINHEIRO NUMERIC(18,4), REAL_ DOUBLE PRECISION, FLAG_TEXTO CHAR(1), FLAG_NUMERO SMALLINT)");
    // Takes and returns the builder by reference, so it can stand in the middle of a chain: the
    // caller adds ID before it and the flags after it. The factory's pointer is a temporary that
    // lives until the end of the whole statement, so the reference stays valid up to build().
    const auto values = [](IParametroBuild& builder) -> IParametroBuild& {
        return builder.addDate("DIA", 45000.0)
            .addTime("HORA", 0.75)
            .addDateTime("MOMENTO", 45000.25)
            .add("DINHEIRO", Currency{123456789})
            .add("REAL_", 0.5);
    };
    const std::string insert =
        "INSERT INTO TIPOS VALUES (:ID, :DIA, :HORA, :MOMENTO, :DINHEIRO, :REAL_, :FLAG_TEXTO, :FLAG_NUMERO)";
    // Row 1 uses the text builder: true arrives in the CHAR(1) column as S, and FLAG_NUMERO, added
    // without a value, becomes NULL.
    TDatasetUtil::executeSQL(FTransaction, insert,
                             values(TParametroBuild::construirBooleanString()->add("ID", 1))
                                 .add("FLAG_TEXTO", true)
                                 .add("FLAG_NUMERO")
                                 .build());
    // Row 2 uses the integer builder for both flags, so a number has to go into the text column as
    // well as into the SMALLINT one.
    TDatasetUtil::executeSQL(FTransaction, insert,
                             values(TParametroBuild::construirBooleanInteiro()->add("ID", 2))
                                 .add("FLAG_TEXTO", false)
                                 .add("FLAG_NUMERO", true)
                                 .build());
    // Row 3 holds the zeros: the date and the two times become NULL, while the amount, the double
    // and the false flag stay 0.
    TDatasetUtil::executeSQL(FTransaction, insert,
                             TParametroBuild::construirBooleanInteiro()
                                 ->add("ID", 3)
                                 .addDate("DIA", 0.0)
                                 .addTime("HORA", 0.0)
                                 .addDateTime("MOMENTO", 0.0)
                                 .add("DINHEIRO", Currency{0})
                                 .add("REAL_", 0.0)
                                 .add("FLAG_TEXTO")
                                 .add("FLAG_NUMERO", false)
                                 .build());
    commit();
    // NULL is replaced by '-' or -1, since a single NULL would turn the whole joined row into
    // NULL. DINHEIRO and REAL_ go without, as each of the rows gives them a value.
    const std::string row =
        "SELECT COALESCE(CAST(DIA AS VARCHAR(30)), '-') || '|' || COALESCE(CAST(HORA AS VARCHAR(30)), '-') "
        "|| '|' || COALESCE(CAST(MOMENTO AS VARCHAR(30)), '-') || '|' || DINHEIRO || '|' || REAL_ || '|' || "
        "COALESCE(FLAG_TEXTO, '-') || '|' || COALESCE(FLAG_NUMERO, -1) FROM TIPOS WHERE ID = ";
    // 0.75 of a day is 18:00 and 0.25 is 06:00, both on day 45000 where a date is kept.
    // Currency{123456789} is 12345.6789, exact to the last decimal.
    EXPECT_EQ(FDatabase.queryText(row + "1"),
              "2023-03-15|18:00:00.0000|2023-03-15 06:00:00.0000|12345.6789|0.5000000000000000|S|-1");
    EXPECT_EQ(FDatabase.queryText(row + "3"), "-|-|-|0.0000|0.000000000000000|-|0");
    // The integer builder's false is 0, which a CHAR(1) takes as the text "0".
    EXPECT_EQ(FDatabase.queryText("SELECT FLAG_TEXTO || '|' || FLAG_NUMERO FROM TIPOS WHERE ID = 2"), "0|1");
}

// The parameter-list builder, without a database.
TEST(ParametroBuildTest, EachAddStoresItsKind)
{
    using Builder = std::function<std::shared_ptr<IParametroBuild>()>;
    const Builder strings = [] { return TParametroBuild::construirBooleanString(); };
    const Builder integers = [] { return TParametroBuild::construirBooleanInteiro(); };
    // Takes its two Boolean values from the constructor, -1 for true and Null for false, to show
    // that they need not be of the same kind.
    const Builder own = [] { return std::make_shared<TParametroBuild>(Variant(int32_t{-1}), Variant::Null()); };
    struct Case {
        const char* what;
        // Refers to one of the three functions above, which outlive the table. Each case calls it
        // for a builder of its own.
        const Builder& builder;
        std::function<void(IParametroBuild&)> add;
        Variant expected;
    };
    // The date and time adds treat exact zero as no value, also when written as -0.0, but keep
    // 1e-9 and -1.5. The number adds keep their zeros.
    const Case cases[] = {
        {"no value", strings, [](IParametroBuild& b) { b.add("P"); }, Variant::Null()},
        {"integer", strings, [](IParametroBuild& b) { b.add("P", int32_t{-3}); }, Variant(int32_t{-3})},
        {"integer zero", strings, [](IParametroBuild& b) { b.add("P", 0); }, Variant(int32_t{0})},
        {"double", strings, [](IParametroBuild& b) { b.add("P", 2.5); }, Variant(2.5)},
        {"double zero", strings, [](IParametroBuild& b) { b.add("P", 0.0); }, Variant(0.0)},
        {"currency", strings, [](IParametroBuild& b) { b.add("P", Currency{12345}); }, Variant(Currency{12345})},
        {"currency zero", strings, [](IParametroBuild& b) { b.add("P", Currency{0}); }, Variant(Currency{0})},
        {"string", strings, [](IParametroBuild& b) { b.add("P", std::string("abc")); }, Variant("abc")},
        {"string literal", strings, [](IParametroBuild& b) { b.add("P", "abc"); }, Variant("abc")},
        {"empty string", strings, [](IParametroBuild& b) { b.add("P", ""); }, Variant("")},
        {"date-time", strings, [](IParametroBuild& b) { b.addDateTime("P", 45000.5); }, Variant::Date(45000.5)},
        {"date-time zero", strings, [](IParametroBuild& b) { b.addDateTime("P", 0.0); }, Variant::Null()},
        {"date-time just after zero", strings, [](IParametroBuild& b) { b.addDateTime("P", 1e-9); },
         Variant::Date(1e-9)},
        {"date-time before zero", strings, [](IParametroBuild& b) { b.addDateTime("P", -1.5); }, Variant::Date(-1.5)},
        {"date", strings, [](IParametroBuild& b) { b.addDate("P", 45000.0); }, Variant(45000.0)},
        {"date zero", strings, [](IParametroBuild& b) { b.addDate("P", 0.0); }, Variant::Null()},
        {"date negative zero", strings, [](IParametroBuild& b) { b.addDate("P", -0.0); }, Variant::Null()},
        {"time", strings, [](IParametroBuild& b) { b.addTime("P", 0.25); }, Variant(0.25)},
        {"time zero", strings, [](IParametroBuild& b) { b.addTime("P", 0.0); }, Variant::Null()},
        // A Boolean becomes the builder's own true or false value.
        {"true as text", strings, [](IParametroBuild& b) { b.add("P", true); }, Variant("S")},
        {"false as text", strings, [](IParametroBuild& b) { b.add("P", false); }, Variant("N")},
        {"true as integer", integers, [](IParametroBuild& b) { b.add("P", true); }, Variant(uint8_t{1})},
        {"false as integer", integers, [](IParametroBuild& b) { b.add("P", false); }, Variant(uint8_t{0})},
        {"true of a builder's own", own, [](IParametroBuild& b) { b.add("P", true); }, Variant(int32_t{-1})},
        {"false of a builder's own", own, [](IParametroBuild& b) { b.add("P", false); }, Variant::Null()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto builder = c.builder();
        c.add(*builder);
        const TParametros list = builder->build();
        // Stops before list[0] is read from an empty list.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].parametro, "P");
        EXPECT_EQ(list[0].valor, c.expected);
    }
}

TEST(ParametroBuildTest, KeepsOrderNamesAndDuplicates)
{
    // The entry with blanks, the nameless one and the repeated ID must each keep their place.
    // Sorting, trimming or merging would break the comparison by index below.
    const auto list = TParametroBuild::construirBooleanString()
                          ->add("ID", 7)
                          .add("TABELA", "")
                          .addDateTime("DATA", 0.0)
                          .add(" ID ", 8)
                          .add("", 9)
                          .add("ID", 10)
                          .build();
    const std::vector<std::pair<std::string, Variant>> expected = {
        {"ID", Variant(int32_t{7})},   {"TABELA", Variant("")},   {"DATA", Variant::Null()},
        {" ID ", Variant(int32_t{8})}, {"", Variant(int32_t{9})}, {"ID", Variant(int32_t{10})},
    };
    // The loop indexes expected by the positions of list, so the sizes have to agree first.
    ASSERT_EQ(list.size(), expected.size());
    for (size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(list[i].parametro, expected[i].first);
        EXPECT_EQ(list[i].valor, expected[i].second);
    }
}

TEST(ParametroBuildTest, BuildCopiesAndClearEmpties)
{
    const auto builder = TParametroBuild::construirBooleanInteiro();
    builder->add("A", 1).add("B", "x");
    const TParametros first = builder->build();
    const TParametros second = builder->build();
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // Equal contents in both lists show that build() left the builder's entries in place.
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].parametro, second[i].parametro);
        EXPECT_EQ(first[i].valor, second[i].valor);
    }

    // Adds to the builder after two builds: the next list has three entries, the one in first
    // still two.
    builder->add("C", 3);
    EXPECT_EQ(builder->build().size(), 3u);
    EXPECT_EQ(first.size(), 2u) << "an earlier build must not follow the builder";

    // After clear() the builder can be used again, and D comes out as the first entry.
    EXPECT_TRUE(builder->clear().build().empty());
    const TParametros after = builder->add("D", 4).build();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].parametro, "D");
    EXPECT_EQ(first.size(), 2u);
}

TEST(ParametroBuildTest, EachFactoryCallMakesANewBuilder)
{
    const auto a = TParametroBuild::construirBooleanString();
    const auto b = TParametroBuild::construirBooleanString();
    ASSERT_NE(a.get(), b.get());
    // Adding to a must leave b empty, which also rules out entries shared behind two different
    // pointers.
    a->add("A", 1);
    EXPECT_TRUE(b->build().empty());
}

TEST(ParametroTest, ConstructorsStoreNameAndValue)
{
    const TParametro named("CURRENTID", Variant(int32_t{5}));
    EXPECT_EQ(named.parametro, "CURRENTID");
    EXPECT_EQ(named.valor, Variant(int32_t{5}));

    // A name alone gives a Null value; the blanks in the name are not trimmed.
    const TParametro nameOnly(" X ");
    EXPECT_EQ(nameOnly.parametro, " X ");
    EXPECT_EQ(nameOnly.valor.type(), VarType::Null);

    // Changing the copy must not reach back into named.
    TParametro copy = named;
    copy.valor = Variant("other");
    EXPECT_EQ(named.valor, Variant(int32_t{5}));
}

} // namespace
} // namespace kovra
