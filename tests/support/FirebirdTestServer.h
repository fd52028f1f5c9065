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

} // namespace kovra::test
