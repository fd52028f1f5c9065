/*
 * Tests the life of a TpFIBDatabase connection against a real server: opening, failing to open,
 * caching prepared statements, closing with work in progress and being destroyed. Most tests act
 * on a connection of their own and check the outcome from outside through the fixture's FDatabase
 * or otherAttachments(), so they see what the server holds and not only what the client object
 * reports. A listening socket that never replies stands in for a hung server. The last test
 * compares the identity the server gives for one file reached by several connection strings.
 */
#include "FirebirdFixture.h"

#include "platform/firebird/EFIBConnectionLost.h"
#include "platform/firebird/EFIBError.h"
#include "platform/firebird/TpFIBDataSet.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;

namespace {

class TpFIBDatabaseTest : public FirebirdFixture {};

// A missing error is recorded with ADD_FAILURE, which does not end the test, so the caller's
// checks on the state left behind still run. An exception outside the EFIBError family passes
// through and fails the test.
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
    // The name cannot change while attached; the connection stays usable and is closed normally
    // below.
    EXPECT_THROW(db->SetDatabaseName("elsewhere.fdb"), EFIBError);
    db->Close();
    EXPECT_FALSE(db->Connected());
    EXPECT_EQ(otherAttachments(), "0");
    db->SetConnected(true);
    EXPECT_TRUE(db->Connected());
}

// One way to break a connection that would otherwise open: spoil changes its settings before Open,
// messagePart is text the error must contain, and what becomes the test's name.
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
    // Asks the server as well, since a failed Open could leave an attachment that Connected() does
    // not show.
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
        // Test names may hold only letters, digits and underscores, so "over-long value" becomes
        // "over_long_value".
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
            // A new query object in each pass, destroyed at its end: what is reused is the
            // statement cached by the connection, not the query.
            TpFIBQuery insert;
            insert.SetDatabase(db.get());
            insert.SetTransaction(tr.get());
            // The value travels as a parameter, so the text stays identical; writing the number
            // into it would give 15 different texts and as many statements.
            insert.SQL().SetText("INSERT INTO T (ID) VALUES (:ID)");
            insert.ParamByName("ID").SetAsInteger(round * 10 + i);
            insert.ExecQuery();
        }
        tr->Commit();
        EXPECT_EQ(db->CachedStatementCount(), 1u);
    }
    // Three rounds of five inserts, with IDs 0 to 4, 10 to 14 and 20 to 24.
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "15");
    db->Close();
    EXPECT_EQ(db->CachedStatementCount(), 0u);
}

// What an idle connection keeps at the server and here goes, but for the one text asked for,
// whose statement is used again as it was (the same statement at the server).
TEST_F(TpFIBDatabaseTest, FreeingTheCachedStatementsKeepsOnlyTheTextAskedForPrepared)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    // The query is local, so its statement is back in the connection's cache when this returns the
    // first column as text.
    auto run = [&](const std::string& sql) {
        TpFIBQuery query;
        query.SetDatabase(db.get());
        query.SetTransaction(tr.get());
        query.SQL().SetText(sql);
        query.ExecQuery();
        return query.FieldValue(0).asString();
    };
    const std::string kept = "SELECT 1 FROM RDB$DATABASE";
    // Gives the attachment's id, needed below to pick out its statements at the server; this query
    // is itself one of the three cached.
    const std::string attachment = run("SELECT CURRENT_CONNECTION FROM RDB$DATABASE");
    run(kept);
    run("SELECT 2 FROM RDB$DATABASE");
    EXPECT_EQ(db->CachedStatementCount(), 3u);
    // The server's statements of that connection that have this text.
    auto atServer = [&](const std::string& sql) {
        // Asked from another connection, so the question adds no statement to the attachment being
        // watched. LIST joins the ids of all matches, and no match reads as empty text.
        return FDatabase.queryText("SELECT LIST(MON$STATEMENT_ID) FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = " +
                                   attachment + " AND MON$SQL_TEXT STARTING WITH '" + sql + "'");
    };
    const std::string keptAtServer = atServer(kept);
    ASSERT_FALSE(keptAtServer.empty());

    db->FreeCachedStatements(kept);
    EXPECT_EQ(db->CachedStatementCount(), 1u);
    run(kept); // also sends what the client had put off telling the server
    EXPECT_EQ(db->CachedStatementCount(), 1u);
    tr->Commit();
    // The same id shows that the statement stayed prepared throughout; preparing the text anew
    // would have given another.
    EXPECT_EQ(atServer(kept), keptAtServer);
    EXPECT_EQ(atServer("SELECT 2 FROM RDB$DATABASE"), "");
    EXPECT_EQ(atServer("SELECT CURRENT_CONNECTION FROM RDB$DATABASE"), "");
}

TEST_F(TpFIBDatabaseTest, AStatementHeldOpenIsNotLentTwice)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    const char* sql = "SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE RDB$SYSTEM_FLAG = 1";
    TpFIBDataSet first;
    // No SetDatabase here: the dataset gets its connection from the transaction.
    first.SetTransaction(tr.get());
    first.SelectSQL().SetText(sql);
    first.Open();
    TpFIBDataSet second;
    second.SetTransaction(tr.get());
    second.SelectSQL().SetText(sql);
    // The first dataset's cursor is still open and only partly read, so the same text needs a
    // second statement here.
    second.Open();
    // Reads the second to its end before the first goes on. If both shared a cursor, the first
    // would find no rows left and the counts would differ.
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
    // Left uncommitted, so that closing the connection has something to roll back.
    insert.ExecQuery();
    TpFIBDataSet ds;
    ds.SetTransaction(tr.get());
    ds.SelectSQL().SetText("SELECT ID FROM T");
    ds.Open();

    // Called with a transaction active, a dataset open and a query prepared; the checks below show
    // that all three were ended, and that only the committed row remains.
    db->Close();
    EXPECT_FALSE(tr->Active());
    EXPECT_FALSE(ds.Active());
    EXPECT_FALSE(insert.Prepared());
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "1");
    EXPECT_EQ(otherAttachments(), "0");

    // Everything works again on the reopened connection.
    db->Open();
    // The text and the transaction binding outlive the close, and Open starts the transaction
    // again by default.
    ds.Open();
    EXPECT_EQ(ds.RecordCount(), 1);
}

TEST_F(TpFIBDatabaseTest, FreeingTheConnectionFreesItsOwnedTransactionFirst)
{
    // Released from its smart pointer because the test deletes it by hand below.
    auto* db = openConnection().release();
    // Owned by the connection, so it must not be deleted here as well.
    auto* tr = new TpFIBTransaction(db);
    tr->SetDefaultDatabase(db);
    tr->StartTransaction();
    TpFIBQuery orphan; // bound to the connection but not owned by it
    orphan.SetDatabase(db);
    delete db; // rolls back, frees tr, detaches
    // The query outlives the connection, so its reference has to be cleared or it would point at
    // freed memory.
    EXPECT_EQ(orphan.Database(), nullptr);
    EXPECT_EQ(otherAttachments(), "0");
}

namespace {

// A TCP port on 127.0.0.1 whose connections the kernel accepts (the listen backlog) and nobody
// ever answers: a server that hangs after accepting.
class SilentServer {
public:
    SilentServer()
    {
        FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port is left at zero for the kernel to choose; getsockname then fills it in, and
        // ntohs turns it into the number a connection string needs.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(FSocket, 16) != 0 || ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot open a listening socket on 127.0.0.1");
        FPort = ntohs(address.sin_port);
    }
    ~SilentServer() { ::close(FSocket); }
    // A copy would close the same descriptor a second time.
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    unsigned short port() const { return FPort; }

private:
    int FSocket = -1;
    unsigned short FPort = 0;
};

} // namespace

TEST_F(TpFIBDatabaseTest, OpeningASilentServerGivesUpAtTheLimitWithAnErrorNamingTheDatabase)
{
    SilentServer server;
    const std::string name = "127.0.0.1/" + std::to_string(server.port()) + ":/silent/kovra.fdb";
    struct Case {
        const char* dbParam; // a connect_timeout line, or none for the component's default
        const char* limit;
    };
    // The first case runs on the default of 10 seconds, the second lowers the limit to 2 through a
    // parameter line.
    for (const Case& c : {Case{nullptr, "10"}, Case{"connect_timeout=2", "2"}}) {
        auto db = newConnection();
        db->SetDatabaseName(name);
        // Reads 10 in both cases, as the parameter line is added only afterwards.
        EXPECT_EQ(db->ConnectTimeout(), 10);
        if (c.dbParam)
            db->DBParams().Add(c.dbParam);
        // Without a limit the client waits for minutes (its own default); the bound here only
        // keeps a failure from hanging the suite.
        auto opening = std::async(std::launch::async, [&] { db->Open(); });
        ASSERT_EQ(opening.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "Open did not give up; limit " << c.limit;
        try {
            // Rethrows in this thread the exception that Open raised in the other one.
            opening.get();
            ADD_FAILURE() << "opened a server that never answers";
        } catch (const EFIBConnectionLost& e) {
            const std::string expected = "Cannot open database \"" + name + "\" (connect timeout " + c.limit + " s): ";
            // rfind from position 0 matches only at the start, so this tests a prefix; the
            // client's own text after the colon is not compared.
            EXPECT_EQ(std::string(e.what()).rfind(expected, 0), 0u) << e.what();
        }
        EXPECT_FALSE(db->Connected());
    }
}

// However a connection string spells the database (the address or the name of the host, the port
// or none, a link to the file or to its folder), the server names the same file; another database
// differs in every part but the host.
TEST_F(TpFIBDatabaseTest, IdentityIsTheServersViewOfTheFileWhateverTheSpelling)
{
    const auto& file = FDatabase.file();
    std::filesystem::create_symlink(file, FFolder.path() / "link.fdb");
    std::filesystem::create_directory(FFolder.path() / "real");
    // Points back at the folder that contains it, so real/up/ followed by the file's name reaches
    // the same file through a linked directory.
    std::filesystem::create_directory_symlink(FFolder.path(), FFolder.path() / "real" / "up");
    // Each call opens a connection of its own and returns the identity by value, so the result
    // remains after that connection is gone.
    auto identityOf = [&](const std::string& url) {
        auto db = newConnection();
        db->SetDatabaseName(url);
        db->Open();
        return db->Identity();
    };
    const TFIBDatabaseIdentity reference = identityOf(FDatabase.url());
    // canonical resolves links on this side too, so both names are the real path.
    EXPECT_EQ(reference.FileName, std::filesystem::canonical(file).string());
    EXPECT_FALSE(reference.Site.empty());
    EXPECT_FALSE(reference.FileId.empty());
    // The date differs from run to run, so only its length is checked against a sample of the
    // expected form, 24 characters.
    EXPECT_EQ(reference.CreationDate.size(), std::string("2024-01-01 00:00:00.0000").size()) << reference.CreationDate;

    for (const std::string& url :
         {"localhost:" + file.string(), "127.0.0.1:" + file.string(), "localhost/3050:" + file.string(),
          "inet://127.0.0.1:3050/" + file.string(), "127.0.0.1:" + (FFolder.path() / "link.fdb").string(),
          "127.0.0.1:" + (FFolder.path() / "real" / "up" / file.filename()).string()}) {
        const TFIBDatabaseIdentity other = identityOf(url);
        EXPECT_EQ(other.Site, reference.Site) << url;
        EXPECT_EQ(other.FileName, reference.FileName) << url;
        EXPECT_EQ(other.FileId, reference.FileId) << url;
        EXPECT_EQ(other.CreationDate, reference.CreationDate) << url;
    }

    kovra::test::TestDatabase second(FFolder, "second.fdb");
    const TFIBDatabaseIdentity different = identityOf(second.url());
    EXPECT_EQ(different.Site, reference.Site);
    EXPECT_NE(different.FileName, reference.FileName);
    EXPECT_NE(different.FileId, reference.FileId);

    // The identity comes from the server, so a connection that was not opened has none to give and
    // throws.
    EXPECT_THROW(newConnection()->Identity(), EFIBError);
}
