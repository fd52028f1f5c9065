#include "FirebirdFixture.h"

#include "platform/firebird/EFIBConnectionLost.h"
#include "platform/firebird/TpFIBQuery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>

using namespace kovra::platform;
using kovra::test::FirebirdFixture;
using kovra::test::FirebirdTestServer;

namespace {

// Which kind of error a call raised: "lost", "error" (a plain EFIBError) or "none", with its text
// and the connection it names.
struct Outcome {
    std::string kind;
    std::string message;
    long code = 0;
    const TpFIBDatabase* database = nullptr;
};

Outcome outcomeOf(const std::function<void()>& body)
{
    try {
        body();
        return {"none", {}, 0, nullptr};
    } catch (const EFIBConnectionLost& e) {
        return {"lost", e.what(), e.ErrorCode(), e.Database()};
    } catch (const EFIBError& e) {
        return {"error", e.what(), e.ErrorCode(), e.Database()};
    }
}

void run(TpFIBDatabase& db, TpFIBTransaction& tr, const std::string& sql)
{
    TpFIBQuery q;
    q.SetDatabase(&db);
    q.SetTransaction(&tr);
    q.SQL().SetText(sql);
    q.ExecQuery();
}

class EFIBConnectionLostTest : public FirebirdFixture {
protected:
    void SetUp() override { FDatabase.execute("CREATE TABLE T (ID INTEGER NOT NULL PRIMARY KEY)"); }

    void deleteOtherAttachments() const
    {
        FDatabase.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                          "AND MON$REMOTE_PROTOCOL IS NOT NULL");
    }

    bool gfix(const std::vector<std::string>& switches) const { return FDatabase.gfix(switches); }
};

// What is done with a connection whose attachment the server deleted.
struct AfterLoss {
    const char* what;
    std::function<void(TpFIBDatabase&, TpFIBTransaction&)> action;
};

class EFIBConnectionLostAfterDelete : public EFIBConnectionLostTest, public ::testing::WithParamInterface<AfterLoss> {};

} // namespace

TEST_P(EFIBConnectionLostAfterDelete, EveryCallOnTheDeletedAttachmentIsALostConnection)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    run(*db, *tr, "INSERT INTO T VALUES (1)");
    deleteOtherAttachments();

    // The first call learns of the loss from the server, later ones from the dead socket: both
    // are the same kind of error.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        Outcome o = outcomeOf([&] { GetParam().action(*db, *tr); });
        EXPECT_EQ(o.kind, "lost") << GetParam().what << ", attempt " << attempt << ": " << o.message;
        EXPECT_EQ(o.database, db.get()) << GetParam().what << ", attempt " << attempt;
    }
    // What the lost connection held is gone and closing it is quiet.
    db->Close();
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, EFIBConnectionLostAfterDelete,
    ::testing::Values(AfterLoss{"a statement", [](TpFIBDatabase& db,
                                                  TpFIBTransaction& tr) { run(db, tr, "INSERT INTO T VALUES (2)"); }},
                      AfterLoss{"a commit", [](TpFIBDatabase&, TpFIBTransaction& tr) { tr.CommitRetaining(); }},
                      AfterLoss{"a new transaction", [](TpFIBDatabase& db, TpFIBTransaction&) {
                                    auto other = std::make_unique<TpFIBTransaction>();
                                    other->SetDefaultDatabase(&db);
                                    other->StartTransaction();
                                }}));

TEST_F(EFIBConnectionLostTest, SqlErrorsOnAHealthyConnectionStayPlainErrorsAndTheConnectionGoesOn)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    run(*db, *tr, "INSERT INTO T VALUES (1)");
    for (const char* sql : {"INSERT INTO T VALUES (1)",     // key violation
                            "SELECT * FROM NO_SUCH_TABLE",  // unknown table
                            "INSERT INTO T VALUES ('one')", // conversion error
                            "SELEC 1 FROM RDB$DATABASE"}) { // syntax error
        Outcome o = outcomeOf([&] { run(*db, *tr, sql); });
        EXPECT_EQ(o.kind, "error") << sql << ": " << o.message;
        EXPECT_NE(o.code, 0) << sql;
        // A caller with several connections tells by it which one failed.
        EXPECT_EQ(o.database, db.get()) << sql;
    }
    run(*db, *tr, "INSERT INTO T VALUES (2)");
    tr->Commit();
    EXPECT_EQ(FDatabase.queryText("SELECT COUNT(*) FROM T"), "2");
}

TEST_F(EFIBConnectionLostTest, OpenFailsAsALostConnectionOnlyWhenTheServerCannotBeReached)
{
    struct Case {
        const char* what;
        std::function<void(TpFIBDatabase&)> spoil;
        const char* kind;
    };
    const Case cases[] = {
        // Port 1 on this host: nothing listens there, the connection is refused.
        {"refused connection", [](TpFIBDatabase& db) { db.SetDatabaseName("127.0.0.1/1:/nowhere/x.fdb"); }, "lost"},
        {"wrong password", [](TpFIBDatabase& db) { db.DBParams().SetValue("password", "not-the-password"); }, "error"},
        {"missing file", [](TpFIBDatabase& db) { db.SetDatabaseName(db.DatabaseName() + ".missing"); }, "error"},
    };
    for (const Case& c : cases) {
        auto db = newConnection();
        c.spoil(*db);
        Outcome o = outcomeOf([&] { db->Open(); });
        EXPECT_EQ(o.kind, c.kind) << c.what << ": " << o.message;
        EXPECT_FALSE(db->Connected()) << c.what;
    }
}

TEST_F(EFIBConnectionLostTest, ADatabaseShutDownUnderAConnectionIsALostConnection)
{
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    ASSERT_TRUE(gfix({"-shut", "full", "-force", "0"}));
    Outcome during = outcomeOf([&] { run(*db, *tr, "INSERT INTO T VALUES (1)"); });
    db->Close();
    auto late = newConnection();
    Outcome opening = outcomeOf([&] { late->Open(); });
    ASSERT_TRUE(gfix({"-online"}));

    EXPECT_EQ(during.kind, "lost") << during.message;
    EXPECT_EQ(opening.kind, "lost") << opening.message;
    late->Open();
    EXPECT_TRUE(late->Connected());
}

// A read-only database refuses every update; no attachment can change that while it stays (gfix
// -mode read_write needs the database to itself), so the refusal reads as a lost connection.
// Reading goes on.
TEST_F(EFIBConnectionLostTest, AnUpdateOfAReadOnlyDatabaseIsALostConnection)
{
    ASSERT_TRUE(gfix({"-mode", "read_only"}));
    auto db = openConnection();
    auto tr = newTransaction(*db);
    tr->StartTransaction();
    Outcome reading = outcomeOf([&] { run(*db, *tr, "SELECT COUNT(*) FROM T"); });
    Outcome writing = outcomeOf([&] { run(*db, *tr, "INSERT INTO T VALUES (1)"); });
    tr.reset();
    db->Close();
    ASSERT_TRUE(gfix({"-mode", "read_write"}));

    EXPECT_EQ(reading.kind, "none") << reading.message;
    EXPECT_EQ(writing.kind, "lost") << writing.message;
    EXPECT_NE(writing.message.find("read-only database"), std::string::npos) << writing.message;
}

// An attachment refused because of the administrator's shutdown says which: shut down, or going
// down (a shutdown that waits for the attachments to leave).
TEST_F(EFIBConnectionLostTest, ARefusedAttachmentSaysWhetherTheDatabaseIsShutDownOrGoingDown)
{
    auto refusal = [&](TpFIBDatabase& db) -> std::pair<bool, bool> {
        try {
            db.Open();
        } catch (const EFIBError& e) {
            return {e.DatabaseShutDown(), e.ShutdownInProgress()};
        }
        db.Close();
        return {false, false};
    };

    ASSERT_TRUE(gfix({"-shut", "full", "-force", "0"}));
    auto late = newConnection();
    const auto shut = refusal(*late);
    ASSERT_TRUE(gfix({"-online"}));
    EXPECT_TRUE(shut.first);
    EXPECT_FALSE(shut.second);

    // Held open, this attachment keeps the shutdown waiting until it gives up.
    auto holder = openConnection();
    auto shutdown = std::async(std::launch::async, [&] { return gfix({"-shut", "multi", "-attach", "3"}); });
    std::pair<bool, bool> goingDown{false, false};
    while (!goingDown.second && shutdown.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
        goingDown = refusal(*newConnection());
    EXPECT_FALSE(shutdown.get()) << "the shutdown could not have happened with an attachment left";
    EXPECT_FALSE(goingDown.first);
    EXPECT_TRUE(goingDown.second);
    EXPECT_TRUE(holder->Connected());
}
