#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraBancoImpl.h"
#include "useTestDefaultPassword.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kovra {
namespace {

class TKovraConfiguracaoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useTestDefaultPassword(); }

    static std::shared_ptr<IKovraBanco> entry(const std::string& descricao, bool padrao = false)
    {
        auto banco = std::make_shared<TKovraBanco>();
        banco->setDescricao(descricao);
        banco->setPadrao(padrao);
        return banco;
    }

    static std::vector<std::string> descriptions(const IKovraConfiguracao& configuracao)
    {
        std::vector<std::string> result;
        for (const auto& banco : configuracao.getBancos())
            result.push_back(banco->getDescricao());
        return result;
    }
};

TEST_F(TKovraConfiguracaoTest, NewConfigurationHasItsDefaultSections)
{
    TKovraConfiguracao configuracao;
    ASSERT_NE(configuracao.getKovraLogTransferConfig(), nullptr);
    EXPECT_EQ(configuracao.getKovraLogTransferConfig()->getIntervalo(), 60);
    EXPECT_EQ(configuracao.getKovraLogTransferConfig()->getCiclo(), 1000);
    ASSERT_NE(configuracao.getKovraProxyConfig(), nullptr);
    EXPECT_FALSE(configuracao.getKovraProxyConfig()->getativo());
    EXPECT_EQ(configuracao.getKovraProxyConfig()->getport(), 0);
    EXPECT_EQ(configuracao.getKovraProxyConfig()->getpassword(), "");
    ASSERT_NE(configuracao.getKovraBackupToolConf(), nullptr);
    EXPECT_EQ(configuracao.getKovraBackupToolConf()->getExtensao(), "FDB");
    EXPECT_EQ(configuracao.getKovraBackupToolConf()->getQuantidade(), 5);
    EXPECT_TRUE(configuracao.getKovraBackupToolConf()->getHorarios().empty());
    ASSERT_NE(configuracao.getKovraUpdateToolConf(), nullptr);
    EXPECT_TRUE(configuracao.getKovraUpdateToolConf()->gethorarios().empty());
    EXPECT_TRUE(configuracao.getBancos().empty());
    EXPECT_EQ(configuracao.getCaminhoLog(), "");
}

TEST_F(TKovraConfiguracaoTest, BancoPadraoFollowsMarksAndListMembership)
{
    TKovraConfiguracao configuracao;
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);

    auto first = entry("first");
    auto second = entry("second", true);
    auto third = entry("third", true);
    configuracao.setBancos({first, second, third});
    EXPECT_EQ(configuracao.getBancoPadrao(), second) << "the first marked entry in list order";

    // A still-valid cached entry wins over an earlier one marked later.
    first->setPadrao(true);
    EXPECT_EQ(configuracao.getBancoPadrao(), second);

    // Losing the mark makes the next call rescan.
    second->setPadrao(false);
    EXPECT_EQ(configuracao.getBancoPadrao(), first);

    // Leaving the list does too, even while still marked; identity counts, not equal values.
    auto lookalike = first->clone();
    configuracao.getBancos()[0] = lookalike;
    lookalike->setPadrao(false);
    EXPECT_EQ(configuracao.getBancoPadrao(), third);

    // Nothing marked: null, and the stale cache is not handed out later.
    third->setPadrao(false);
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
    configuracao.getBancos().erase(configuracao.getBancos().begin() + 2);
    third->setPadrao(true);
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
}

TEST_F(TKovraConfiguracaoTest, SetBancosSharesTheEntriesAndReplacesTheList)
{
    TKovraConfiguracao configuracao;
    auto a = entry("a");
    configuracao.setBancos({entry("old")});
    configuracao.setBancos({a});
    ASSERT_EQ(configuracao.getBancos().size(), 1u);
    EXPECT_EQ(configuracao.getBancos()[0], a);
    configuracao.setBancos(configuracao.getBancos());
    ASSERT_EQ(configuracao.getBancos().size(), 1u) << "setting the list to itself keeps it";
    EXPECT_EQ(configuracao.getBancos()[0], a);
}

TEST_F(TKovraConfiguracaoTest, OrdenarBancosComparesUtf16UnitsFoldingOnlyAsciiLetters)
{
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> sorted;
    };
    const std::vector<Case> cases = {
        {{"Zeta", "alpha"}, {"alpha", "Zeta"}},
        // An accented capital is above every ASCII letter and is not folded.
        {{"\xC3\x81gil", "Zeta"}, {"Zeta", "\xC3\x81gil"}},
        {{"\xC3\xA1gil", "\xC3\x81gil"}, {"\xC3\x81gil", "\xC3\xA1gil"}},
        {{"abcd", "ABC", "ab"}, {"ab", "ABC", "abcd"}},
        // '_' (0x5F) lies between the upper (0x41-0x5A) and lower (0x61-0x7A) letters: folding
        // puts it after every letter.
        {{"_x", "b", "A"}, {"A", "b", "_x"}},
        // U+1F600 is a surrogate pair (0xD83D 0xDE00) in UTF-16 and so sorts before U+FF21,
        // although its UTF-8 bytes are greater.
        {{"\xEF\xBC\xA1", "\xF0\x9F\x98\x80"}, {"\xF0\x9F\x98\x80", "\xEF\xBC\xA1"}},
        {{"", "a"}, {"", "a"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        TKovraConfiguracao configuracao;
        for (const auto& d : c.input)
            configuracao.getBancos().push_back(entry(d));
        configuracao.ordenarBancos();
        EXPECT_EQ(descriptions(configuracao), c.sorted);
    }
}

TEST_F(TKovraConfiguracaoTest, OrdenarBancosTreatsCaseInsensitiveEqualsAsEqual)
{
    TKovraConfiguracao configuracao;
    configuracao.setBancos({entry("b"), entry("ABC"), entry("abc"), entry("a")});
    configuracao.ordenarBancos();
    const auto actual = descriptions(configuracao);
    EXPECT_EQ(actual.front(), "a");
    EXPECT_EQ(actual.back(), "b");
    EXPECT_TRUE((actual[1] == "ABC" && actual[2] == "abc") || (actual[1] == "abc" && actual[2] == "ABC"));
}

// An entry handed to a worker keeps its log settings after the configuration is dropped, and
// readers on several threads share one loaded graph.
TEST_F(TKovraConfiguracaoTest, EntriesOutliveTheirConfigurationAcrossThreads)
{
    auto configuracao = std::make_shared<TKovraConfiguracao>();
    for (int i = 0; i < 4; ++i)
        configuracao->getBancos().push_back(entry("db" + std::to_string(i)));
    std::vector<std::shared_ptr<IKovraBanco>> held(configuracao->getBancos().begin(), configuracao->getBancos().end());
    std::vector<std::thread> readers;
    std::vector<std::string> urls(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        readers.emplace_back([&, i] {
            auto mine = held[i];
            for (int n = 0; n < 1000; ++n) {
                auto log = mine->getLog();
                urls[i] = log->getUrl();
            }
        });
    }
    configuracao.reset();
    for (auto& reader : readers)
        reader.join();
    for (const auto& url : urls)
        EXPECT_EQ(url, "localhost/3050:");
    EXPECT_EQ(held[3]->getDescricao(), "db3");
}

} // namespace
} // namespace kovra
