/*
 * Resolves the test server's login from environment variables or the password file, and formats it
 * for connection strings and child processes. get() builds the shared instance on first use, so
 * later changes to the variables have no effect on it.
 */
#include "FirebirdTestServer.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <stdexcept>

extern char** environ;

namespace kovra::test {

namespace {

std::string envOr(const char* name, const std::string& fallback)
{
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// The SYSDBA password that Debian's server package generated at install time.
std::string debianSysdbaPassword()
{
    const char* file = "/etc/firebird/3.0/SYSDBA.password";
    std::ifstream in(file);
    std::string line;
    // Takes the value with or without quotes: ISC_PASSWORD="abc" and ISC_PASSWORD=abc both give
    // abc. The re delimiter is needed because the pattern itself contains )".
    std::regex entry(R"re(^ISC_PASSWORD="?([^"]*)"?\s*$)re");
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_match(line, m, entry))
            return m[1];
    throw std::runtime_error(std::string("No login for the test server: set KOVRA_TEST_FB_PASSWORD, or install "
                                         "Debian's firebird3.0-server, which writes ") +
                             file);
}

// envOr would not do here: its fallback is evaluated before the call, so the file would be read,
// or its absence would throw, even with the variable set.
std::string testPassword()
{
    const char* value = std::getenv("KOVRA_TEST_FB_PASSWORD");
    return value && *value ? value : debianSysdbaPassword();
}

} // namespace

const FirebirdTestServer& FirebirdTestServer::get()
{
    static const FirebirdTestServer server{
        envOr("KOVRA_TEST_FB_HOST", "127.0.0.1"),
        envOr("KOVRA_TEST_FB_USER", "SYSDBA"),
        testPassword(),
    };
    return server;
}

std::string FirebirdTestServer::url(const std::filesystem::path& file) const
{
    return host + "/3050:" + file.string();
}

std::vector<std::string> FirebirdTestServer::environmentWithLogin() const
{
    std::vector<std::string> env;
    // Inherited logins are left out so that each of the two names occurs once.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "ISC_USER=", 9) != 0 && std::strncmp(*e, "ISC_PASSWORD=", 13) != 0)
            env.emplace_back(*e);
    env.push_back("ISC_USER=" + user);
    env.push_back("ISC_PASSWORD=" + password);
    return env;
}

} // namespace kovra::test
