/*
 * Checks the TestDatabase helper against the running server: one test follows a database from
 * creation to removal, the other expects a rejected statement to arrive as an exception with the
 * server's message.
 */
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace kovra::test;

// The server that scripts/test starts accepts a new database, an attachment to it, DDL and DML;
// dropping removes the file.
TEST(FirebirdTestServer, CreatesAttachesAndDropsADatabase)
{
    TempFolder folder;
    // Declared outside the block because the path is still needed after db has been destroyed.
    std::filesystem::path file;
    {
        TestDatabase db(folder, "smoke.fdb");
        file = db.file();
        ASSERT_TRUE(std::filesystem::exists(file));
        db.execute("CREATE TABLE T (ID INTEGER NOT NULL, NOME VARCHAR(20))");
        // The accented letters check that UTF-8 text survives the way to the server and back.
        db.execute("INSERT INTO T VALUES (1, 'Ação')");
        EXPECT_EQ(db.queryText("SELECT NOME FROM T WHERE ID = 1"), "Ação");
        EXPECT_EQ(db.queryText("SELECT NOME FROM T WHERE ID = 2"), "");
        EXPECT_EQ(db.queryText("SELECT COUNT(*) FROM T"), "1");
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(FirebirdTestServer, ReportsTheServersTextForABadStatement)
{
    TempFolder folder;
    TestDatabase db(folder, "bad.fdb");
    try {
        db.execute("SELECT FROM NOWHERE");
        FAIL() << "a malformed statement must fail";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("Token unknown"), std::string::npos) << e.what();
    }
}
