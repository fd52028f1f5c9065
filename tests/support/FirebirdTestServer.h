#pragma once

#include <filesystem>
#include <string>
#include <vector>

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
    // This process's environment with the login as ISC_USER and ISC_PASSWORD, for the server's
    // command-line tools: a login on their command line could be read by any local user.
    std::vector<std::string> environmentWithLogin() const;
};

} // namespace kovra::test
