#pragma once

#include "support/FirebirdTestServer.h"
#include "support/TempFolder.h"

#include <filesystem>
#include <string>
#include <vector>

namespace kovra::test {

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
    // Runs gfix with these switches on the database, as the test login; true when it exits 0.
    // output, when given, receives what it printed.
    bool gfix(const std::vector<std::string>& switches, std::string* output = nullptr) const;
    // The first column of the first row of a query, as text ("" for NULL or no row).
    std::string queryText(const std::string& sql) const;

private:
    std::filesystem::path FFile;
};

} // namespace kovra::test
