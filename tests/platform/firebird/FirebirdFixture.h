#pragma once

#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBTransaction.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace kovra::test {

// A fresh database per test and connections to it with the test server's login.
class FirebirdFixture : public ::testing::Test {
protected:
    explicit FirebirdFixture(const std::string& dbCharset = "UTF8") : FDatabase(FFolder, "test.fdb", dbCharset) {}

    // An unopened connection with the test login and the given lc_ctype.
    std::unique_ptr<platform::TpFIBDatabase> newConnection(const std::string& lcCtype = "UTF8") const
    {
        auto db = std::make_unique<platform::TpFIBDatabase>();
        db->SetDatabaseName(FDatabase.url());
        const auto& server = FirebirdTestServer::get();
        db->DBParams().SetValue("user_name", server.user);
        db->DBParams().SetValue("password", server.password);
        db->DBParams().SetValue("lc_ctype", lcCtype);
        return db;
    }

    std::unique_ptr<platform::TpFIBDatabase> openConnection(const std::string& lcCtype = "UTF8") const
    {
        auto db = newConnection(lcCtype);
        db->Open();
        return db;
    }

    // A read-committed, no-wait transaction on db (the shape the service uses).
    static std::unique_ptr<platform::TpFIBTransaction> newTransaction(platform::TpFIBDatabase& db)
    {
        auto tr = std::make_unique<platform::TpFIBTransaction>();
        tr->SetDefaultDatabase(&db);
        for (const char* line : {"write", "nowait", "rec_version", "read_committed"})
            tr->TRParams().Add(line);
        return tr;
    }

    // Attachments to the test database other than the one asking.
    std::string otherAttachments() const
    {
        return FDatabase.queryText("SELECT COUNT(*) FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
                                   "AND MON$REMOTE_PROTOCOL IS NOT NULL");
    }

    TempFolder FFolder;
    TestDatabase FDatabase;
};

} // namespace kovra::test
