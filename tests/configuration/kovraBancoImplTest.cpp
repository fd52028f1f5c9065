/*
 * Checks the defaults of a new TKovraBanco and the two ways of cloning it. An entry carries
 * connection settings of its own plus a separate log settings object, so the tests look at both
 * and at whether they are shared. Which kind of clone comes back depends on the interface through
 * which clone is called.
 */
#include "configuration/kovraBancoImpl.h"
#include "configuration/bancoImpl.h"
#include "useTestDefaultPassword.h"

#include <gtest/gtest.h>

namespace kovra {
namespace {

using test::TestDefaultPassword;

class TKovraBancoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useTestDefaultPassword(); }
};

// Used for an entry and for its log settings, which must start from the same values. The expected
// password is the one set by the fixture.
void expectConnectionDefaults(const IBanco& banco)
{
    EXPECT_EQ(banco.getHostName(), "localhost");
    EXPECT_EQ(banco.getDataBase(), "");
    EXPECT_EQ(banco.getUserName(), "gruvilnox");
    EXPECT_EQ(banco.getPassword(), TestDefaultPassword);
    EXPECT_EQ(banco.getCharset(), "WIN1252");
    EXPECT_EQ(banco.getRole(), "pholtanwiq");
    EXPECT_EQ(banco.getPort(), 3050);
    EXPECT_EQ(banco.getcaminho(), "");
}

TEST_F(TKovraBancoTest, NewEntryHasTheDefaultsAndItsOwnLogSettings)
{
    TKovraBanco banco;
    expectConnectionDefaults(banco);
    EXPECT_EQ(banco.getDescricao(), "");
    EXPECT_FALSE(banco.getPadrao());
    EXPECT_FALSE(banco.getUsaLog());
    // Stops the test here if the log settings are missing, because the next line dereferences
    // them.
    ASSERT_NE(banco.getLog(), nullptr);
    expectConnectionDefaults(*banco.getLog());
    // The temporary entry lives until the comparison is done, so its log settings cannot reuse the
    // address of the first.
    EXPECT_NE(banco.getLog(), TKovraBanco().getLog()) << "every entry owns its log settings";
}

TEST_F(TKovraBancoTest, ClonesAreIndependentAndOfTheRightClass)
{
    // The fields get values other than their defaults, so one that clone forgot would show up as a
    // default in the copy.
    auto source = std::make_shared<TKovraBanco>();
    source->setHostName("db1");
    source->setDataBase("/data/a.fdb");
    source->setUserName("u");
    source->setPassword("p");
    source->setCharset("UTF8");
    source->setRole("r");
    source->setPort(3052);
    source->setcaminho("/backup");
    source->setDescricao("Matriz");
    source->setPadrao(true);
    source->setUsaLog(true);
    source->getLog()->setHostName("logsrv");

    // Calling through IKovraBanco must give a complete entry, with description, flags and log
    // settings.
    const std::shared_ptr<IKovraBanco> asEntry = source;
    auto copy = asEntry->clone();
    ASSERT_NE(copy, source);
    EXPECT_NE(dynamic_cast<TKovraBanco*>(copy.get()), nullptr);
    EXPECT_EQ(copy->getUrl(), "db1/3052:/data/a.fdb");
    EXPECT_EQ(copy->getUserName(), "u");
    EXPECT_EQ(copy->getPassword(), "p");
    EXPECT_EQ(copy->getCharset(), "UTF8");
    EXPECT_EQ(copy->getRole(), "r");
    EXPECT_EQ(copy->getcaminho(), "/backup");
    EXPECT_EQ(copy->getDescricao(), "Matriz");
    EXPECT_TRUE(copy->getPadrao());
    EXPECT_TRUE(copy->getUsaLog());
    // A different pointer with the same host name means that the log settings were copied in
    // depth, not shared.
    ASSERT_NE(copy->getLog(), source->getLog());
    EXPECT_EQ(copy->getLog()->getHostName(), "logsrv");

    // Changing the copy on both levels and reading the source again proves that neither level is
    // shared.
    copy->getLog()->setHostName("changed");
    copy->setHostName("changed");
    EXPECT_EQ(source->getLog()->getHostName(), "logsrv");
    EXPECT_EQ(source->getHostName(), "db1");

    // Through the connection-settings interface the same entry gives a plain TBanco.
    const std::shared_ptr<IBanco> asBanco = source;
    auto plain = asBanco->clone();
    // The plain clone keeps the connection fields but is no longer an entry, so description, flags
    // and log settings are not reachable from it.
    EXPECT_EQ(dynamic_cast<IKovraBanco*>(plain.get()), nullptr);
    EXPECT_NE(dynamic_cast<TBanco*>(plain.get()), nullptr);
    EXPECT_EQ(plain->getUrl(), "db1/3052:/data/a.fdb");
    EXPECT_EQ(plain->getcaminho(), "/backup");
}

} // namespace
} // namespace kovra
