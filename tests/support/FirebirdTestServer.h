#pragma once

#include <filesystem>
#include <string>

namespace kovra::test {

// The local Firebird server that scripts/test starts. Host, user and password come from
// KOVRA_TEST_FB_HOST, KOVRA_TEST_FB_USER and KOVRA_TEST_FB_PASSWORD; without them the host is
// 127.0.0.1 and the SYSDBA login is read from Debian's /etc/firebird/3.0/SYSDBA.password.
struct FirebirdTestServer {
    std::string host;
    std::string user;
    std::string password;

    static const FirebirdTestServer& get();
    // host/3050:path, the connection string of a database file on this server.
    std::string url(const std::filesystem::path& file) const;
};

// A fresh folder under the system's temporary folder, open to the server's own user (the server
// runs as "firebird" and creates the database files), removed with everything in it.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return FPath; }

private:
    std::filesystem::path FPath;
};

// An empty database created on the test server for one test and dropped afterwards.
class TestDatabase {
public:
    TestDatabase(const TempFolder& folder, const std::string& name, const std::string& charset = "UTF8");
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::filesystem::path& file() const { return FFile; }
    std::string url() const { return FirebirdTestServer::get().url(FFile); }

    // Runs each statement in its own transaction and commits it; throws with the server's text.
    void execute(const std::string& sql) const;
    // Runs an SQL script through isql-fb (SET TERM and all); throws with isql's output on failure.
    void runScript(const std::filesystem::path& script) const;
    // The first column of the first row of a query, as text ("" for NULL or no row).
    std::string queryText(const std::string& sql) const;

private:
    std::filesystem::path FFile;
};

} // namespace kovra::test
