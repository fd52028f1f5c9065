/*
 * Checks two rules of TBanco: blank credentials give way to defaults, and the URL shows the port
 * just when it is positive. The fixture sets a known default password first, so the fallback has a
 * value to compare with.
 */
#include "configuration/bancoImpl.h"
#include "useTestDefaultPassword.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kovra {
namespace {

using test::TestDefaultPassword;

class TBancoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useTestDefaultPassword(); }
};

TEST_F(TBancoTest, UserNameAndPasswordFallBackOnlyWhenBlank)
{
    struct Case {
        std::string value;
        std::string userName;
        std::string password;
    };
    // Tabs, line ends and control characters such as \x01 count as blanks. A value with anything
    // else in it is kept whole, so " sysdba " keeps its outer spaces.
    const std::vector<Case> cases = {
        {"", "gruvilnox", TestDefaultPassword},
        {"   ", "gruvilnox", TestDefaultPassword},
        {"\t\r\n \x01\x1f", "gruvilnox", TestDefaultPassword},
        {" sysdba ", " sysdba ", " sysdba "},
        {"x", "x", "x"},
        {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"}, // a no-break space is not a blank of the rule
    };
    for (const auto& c : cases) {
        TBanco banco;
        // Starting from "other" shows that a blank value brings the default back; a setter that
        // ignored blanks would leave "other" and fail.
        banco.setUserName("other");
        banco.setPassword("other");
        banco.setUserName(c.value);
        banco.setPassword(c.value);
        EXPECT_EQ(banco.getUserName(), c.userName) << "value <" << c.value << ">";
        EXPECT_EQ(banco.getPassword(), c.password) << "value <" << c.value << ">";
    }
}

TEST_F(TBancoTest, UrlHasThePortOnlyWhenPositive)
{
    struct Case {
        std::string host;
        int port;
        std::string database;
        std::string url;
    };
    // Port 1 is the lowest that appears. Host and database go in unchanged, so an empty database
    // leaves the URL ending in a colon.
    const std::vector<Case> cases = {
        {"localhost", 3050, "C:\\DADOS\\BASE.FDB", "localhost/3050:C:\\DADOS\\BASE.FDB"},
        {"localhost", 0, "C:\\DADOS\\BASE.FDB", "localhost:C:\\DADOS\\BASE.FDB"},
        {"srv", -1, "/var/db/x.fdb", "srv:/var/db/x.fdb"},
        {"srv", 1, "alias", "srv/1:alias"},
        {" a b ", 3051, "", " a b /3051:"},
    };
    for (const auto& c : cases) {
        TBanco banco;
        banco.setHostName(c.host);
        banco.setPort(c.port);
        banco.setDataBase(c.database);
        EXPECT_EQ(banco.getUrl(), c.url);
    }
}

} // namespace
} // namespace kovra
