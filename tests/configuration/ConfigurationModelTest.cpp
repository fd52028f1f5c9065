/*
 * Exercises the configuration objects through their setters and getters: defaults, blank-value
 * fallback, connection URLs, cloning, the cached default entry and the sort orders. The fixture
 * installs a known default password before its first test, and the checks of new and blank
 * passwords depend on it. Tests build their own objects, so no list or cache carries over from one
 * to the next. Entries are held by shared pointers, and several checks compare those pointers
 * rather than the values behind them. The last test drops a configuration while threads may still
 * be reading its entries.
 */
#include "ConfigurationTestSupport.h"

#include "configuration/bancoImpl.h"
#include "configuration/kovraBackupToolConfImpl.h"
#include "configuration/kovraBackupToolHorarioImpl.h"
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "configuration/kovraUpdateToolConfImpl.h"
#include "configuration/timeUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace kovra {
namespace {

using test::kTestDefaultPassword;

class ConfigurationModel : public ::testing::Test {
protected:
    // Runs once, before the suite's first test, because new connections and blank passwords are
    // compared with kTestDefaultPassword.
    static void SetUpTestSuite() { test::useTestDefaultPassword(); }

    static std::shared_ptr<IKovraBanco> entry(const std::string& descricao, bool padrao = false) {
        auto banco = std::make_shared<TKovraBanco>();
        banco->setDescricao(descricao);
        banco->setPadrao(padrao);
        return banco;
    }

    // Keeps list order, so a sorted configuration can be compared with a plain list of names.
    static std::vector<std::string> descriptions(const IKovraConfiguracao& configuracao) {
        std::vector<std::string> result;
        for (const auto& banco : configuracao.getBancos()) result.push_back(banco->getDescricao());
        return result;
    }
};

// Takes the IBanco interface so that one set of checks serves both an entry and the log settings
// inside it. The checks are non-fatal: one wrong default does not hide the others.
void expectConnectionDefaults(const IBanco& banco) {
    EXPECT_EQ(banco.getHostName(), "localhost");
    EXPECT_EQ(banco.getDataBase(), "");
    EXPECT_EQ(banco.getUserName(), "gruvilnox");
    EXPECT_EQ(banco.getPassword(), kTestDefaultPassword);
    EXPECT_EQ(banco.getCharset(), "WIN1252");
    EXPECT_EQ(banco.getRole(), "pholtanwiq");
    EXPECT_EQ(banco.getPort(), 3050);
    EXPECT_EQ(banco.getcaminho(), "");
}

TEST_F(ConfigurationModel, NewObjectsHaveTheirDefaults) {
    TKovraBanco banco;
    expectConnectionDefaults(banco);
    EXPECT_EQ(banco.getDescricao(), "");
    EXPECT_FALSE(banco.getPadrao());
    EXPECT_FALSE(banco.getUsaLog());
    ASSERT_NE(banco.getLog(), nullptr);
    expectConnectionDefaults(*banco.getLog());
    // The temporary entry lives until the comparison ends, so its log settings cannot be given an
    // address that was just freed; equal pointers would really mean shared settings.
    EXPECT_NE(banco.getLog(), TKovraBanco().getLog()) << "every entry owns its log settings";

    TKovraBackupToolHorario horario;
    EXPECT_EQ(TTimeUtil::timeOfDayMs(horario.gethora()), 0);
    // 31 is 1+2+4+8+16, the five lowest day bits; the next two checks show that Friday is among
    // them and Saturday is not.
    EXPECT_EQ(horario.getdias(), 31);
    EXPECT_TRUE(contemDia(horario.getdias(), TDias::Sexta));
    EXPECT_FALSE(contemDia(horario.getdias(), TDias::Sabado));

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

// Blank means made up only of characters up to 0x20, so tabs, line ends and control characters
// count too. Any other value is stored untrimmed: " sysdba " keeps both of its spaces.
TEST_F(ConfigurationModel, UserNameAndPasswordFallBackOnlyWhenBlank) {
    struct Case {
        std::string value;
        std::string userName;
        std::string password;
    };
    const std::vector<Case> cases = {
        {"", "gruvilnox", kTestDefaultPassword},
        {"   ", "gruvilnox", kTestDefaultPassword},
        {"\t\r\n \x01\x1f", "gruvilnox", kTestDefaultPassword},
        {" sysdba ", " sysdba ", " sysdba "},
        {"x", "x", "x"},
        {"\xC2\xA0", "\xC2\xA0", "\xC2\xA0"},  // a no-break space is not a blank of the rule
    };
    for (const auto& c : cases) {
        TBanco banco;
        // Starting from "other" tells a real fallback from a setter that ignores blank input: the
        // latter would leave "other" in place instead of the default.
        banco.setUserName("other");
        banco.setPassword("other");
        banco.setUserName(c.value);
        banco.setPassword(c.value);
        EXPECT_EQ(banco.getUserName(), c.userName) << "value <" << c.value << ">";
        EXPECT_EQ(banco.getPassword(), c.password) << "value <" << c.value << ">";
    }
}

// The form is host, then "/port" if the port is above zero, then ":" and the database. Port 1 is
// the smallest that appears, while 0 and -1 drop the slash as well. Nothing is trimmed, and an
// empty database still leaves the colon, as in " a b /3051:".
TEST_F(ConfigurationModel, UrlHasThePortOnlyWhenPositive) {
    struct Case {
        std::string host;
        int port;
        std::string database;
        std::string url;
    };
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

TEST_F(ConfigurationModel, ClonesAreIndependentAndOfTheRightClass) {
    // Every setting gets a value other than its default, so a field that clone forgot would show
    // up as a default in the copy.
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

    // The class of the copy depends on the interface that clone is called through, which is why
    // the same object is held by two pointer types in this test.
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
    // The log settings must be copied as well, not shared; otherwise the host name set on the
    // copy's log below would change the source too.
    ASSERT_NE(copy->getLog(), source->getLog());
    EXPECT_EQ(copy->getLog()->getHostName(), "logsrv");

    // Changes the copy at both levels, the entry and its nested log settings, then checks that the
    // source kept its own values.
    copy->getLog()->setHostName("changed");
    copy->setHostName("changed");
    EXPECT_EQ(source->getLog()->getHostName(), "logsrv");
    EXPECT_EQ(source->getHostName(), "db1");

    // Through the connection-settings interface the same entry gives a plain TBanco.
    const std::shared_ptr<IBanco> asBanco = source;
    // The plain copy keeps the connection settings but is no IKovraBanco, so it carries no
    // description, default mark or log settings.
    auto plain = asBanco->clone();
    EXPECT_EQ(dynamic_cast<IKovraBanco*>(plain.get()), nullptr);
    EXPECT_NE(dynamic_cast<TBanco*>(plain.get()), nullptr);
    EXPECT_EQ(plain->getUrl(), "db1/3052:/data/a.fdb");
    EXPECT_EQ(plain->getcaminho(), "/backup");

    TKovraBackupToolHorario horario;
    horario.sethora(TTimeUtil::encodeTime(22, 15, 0));
    horario.setcompactar(true);
    horario.setsubstituir(true);
    // restaurar is left unset while its two neighbours are true, so a clone that mixed up the
    // flags would be noticed.
    horario.setdias(diaBit(TDias::Domingo));
    auto horarioCopy = horario.clone();
    // Clearing the days on the copy must leave the original with Sunday.
    horarioCopy->setdias(0);
    EXPECT_TRUE(TTimeUtil::sameTime(horarioCopy->gethora(), horario.gethora()));
    EXPECT_TRUE(horarioCopy->getcompactar());
    EXPECT_FALSE(horarioCopy->getrestaurar());
    EXPECT_TRUE(horarioCopy->getsubstituir());
    EXPECT_EQ(horario.getdias(), diaBit(TDias::Domingo));
}

// getBancoPadrao remembers the entry it found and returns it again while that entry is still
// marked and still in the list; otherwise it scans from the front. The steps build on each other,
// because each call may change what is remembered, so their order matters.
TEST_F(ConfigurationModel, BancoPadraoFollowsMarksAndListMembership) {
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
    // The clone takes over slot 0 and then loses its mark. The remembered first is still marked
    // but no longer listed, so the scan passes the clone and second, both unmarked, and stops at
    // third.
    configuracao.getBancos()[0] = lookalike;
    lookalike->setPadrao(false);
    EXPECT_EQ(configuracao.getBancoPadrao(), third);

    // Nothing marked: null, and the stale cache is not handed out later.
    third->setPadrao(false);
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
    // Index 2 is third. Marking it again after its removal must not bring it back: the two entries
    // left in the list are unmarked, so the answer stays null.
    configuracao.getBancos().erase(configuracao.getBancos().begin() + 2);
    third->setPadrao(true);
    EXPECT_EQ(configuracao.getBancoPadrao(), nullptr);
}

TEST_F(ConfigurationModel, SetBancosSharesTheEntriesAndReplacesTheList) {
    TKovraConfiguracao configuracao;
    auto a = entry("a");
    configuracao.setBancos({entry("old")});
    // The second call replaces the list rather than appending to it, so one entry remains, and it
    // is the very object passed in: later edits through a are seen by the configuration.
    configuracao.setBancos({a});
    ASSERT_EQ(configuracao.getBancos().size(), 1u);
    EXPECT_EQ(configuracao.getBancos()[0], a);
    // The argument here is the configuration's own list, so setBancos must not empty the list
    // before it has taken the entries over.
    configuracao.setBancos(configuracao.getBancos());
    ASSERT_EQ(configuracao.getBancos().size(), 1u) << "setting the list to itself keeps it";
    EXPECT_EQ(configuracao.getBancos()[0], a);
}

// Only A-Z and a-z are folded together, and a string that is a prefix of another comes first:
// "ab", "ABC", "abcd". An accented letter keeps its code, so 0xC1 sorts before 0xE1 and both sort
// after "Zeta".
TEST_F(ConfigurationModel, OrdenarBancosComparesUtf16UnitsFoldingOnlyAsciiLetters) {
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
        // Entries are appended straight to the list, so the order checked below comes from
        // ordenarBancos alone.
        for (const auto& d : c.input) configuracao.getBancos().push_back(entry(d));
        configuracao.ordenarBancos();
        EXPECT_EQ(descriptions(configuracao), c.sorted);
    }
}

// Names that differ only in case may come out in either order, so only their place between "a" and
// "b" is fixed. A case-sensitive sort would fail at the front, since "ABC" starts with 0x41 and
// "a" is 0x61.
TEST_F(ConfigurationModel, OrdenarBancosTreatsCaseInsensitiveEqualsAsEqual) {
    TKovraConfiguracao configuracao;
    configuracao.setBancos({entry("b"), entry("ABC"), entry("abc"), entry("a")});
    configuracao.ordenarBancos();
    const auto actual = descriptions(configuracao);
    EXPECT_EQ(actual.front(), "a");
    EXPECT_EQ(actual.back(), "b");
    EXPECT_TRUE((actual[1] == "ABC" && actual[2] == "abc") || (actual[1] == "abc" && actual[2] == "ABC"));
}

TEST_F(ConfigurationModel, BackupScheduleSortsByTimeThenByDayPatternDescending) {
    // The first character of tag switches compactar on with 'c', the second restaurar with 'r'.
    // The flags vary to show that they do not affect the order: weekdays and sundayOnly both have
    // "--" yet end up at opposite ends of the 8:00 group.
    auto make = [](int hour, int minute, TSetDias dias, const char* tag) {
        auto horario = std::make_shared<TKovraBackupToolHorario>();
        horario->sethora(TTimeUtil::encodeTime(hour, minute, 0));
        horario->setdias(dias);
        horario->setcompactar(tag[0] == 'c');
        horario->setrestaurar(tag[1] == 'r');
        return horario;
    };
    TKovraBackupToolConf conf;
    auto sundayOnly = make(8, 0, diaBit(TDias::Domingo), "--");
    auto mondayOnly = make(8, 0, diaBit(TDias::Segunda), "c-");
    auto weekend = make(8, 0, diaBit(TDias::Sabado) | diaBit(TDias::Domingo), "-r");
    // Has no days at all but the earliest time, so it comes first only if the time is compared
    // before the days.
    auto early = make(7, 59, 0, "cr");
    auto weekdays = make(8, 0, kDiasUteis, "--");
    conf.setHorarios({sundayOnly, mondayOnly, weekend, early, weekdays});
    conf.ordenarHorarios();
    // The 8:00 entries come out as if compared day by day from Monday, a marked day ahead of an
    // unmarked one: weekdays and mondayOnly share Monday but only weekdays has Tuesday, and
    // weekend beats sundayOnly by its Saturday.
    const TKovraBackupToolHorarioList expected = {early, weekdays, mondayOnly, weekend, sundayOnly};
    EXPECT_EQ(conf.getHorarios(), expected);

    // Times equal to the millisecond count as equal; a millisecond apart they do not.
    auto a = make(9, 0, diaBit(TDias::Domingo), "--");
    auto b = make(9, 0, diaBit(TDias::Segunda), "--");
    // Times are fractions of a day, so this puts a 0.0004 ms after b, too little to count. The
    // days then decide, and b with Monday goes ahead of a with Sunday.
    a->sethora(a->gethora() + 0.0004 / TTimeUtil::kMillisecondsPerDay);
    conf.setHorarios({a, b});
    conf.ordenarHorarios();
    EXPECT_EQ(conf.getHorarios().front(), b);
    // One whole millisecond earlier does count, so a moves to the front although its day pattern
    // ranks lower.
    a->sethora(b->gethora() - 1.0 / TTimeUtil::kMillisecondsPerDay);
    conf.ordenarHorarios();
    EXPECT_EQ(conf.getHorarios().front(), a);
}

TEST_F(ConfigurationModel, UpdateTimesSortAscending) {
    TKovraUpdateToolConf conf;
    conf.sethorarios({TTimeUtil::encodeTime(23, 0, 0), TTimeUtil::encodeTime(0, 0, 1),
                      TTimeUtil::encodeTime(12, 30, 0)});
    conf.ordenarHorarios();
    ASSERT_EQ(conf.gethorarios().size(), 3u);
    // The expected values are milliseconds since midnight: 00:00:01 is 1000, 12:30 is 12.5 ×
    // 3,600,000 = 45,000,000 and 23:00 is 23 × 3,600,000 = 82,800,000.
    EXPECT_EQ(TTimeUtil::timeOfDayMs(conf.gethorarios()[0]), 1000);
    EXPECT_EQ(TTimeUtil::timeOfDayMs(conf.gethorarios()[1]), 45'000'000);
    EXPECT_EQ(TTimeUtil::timeOfDayMs(conf.gethorarios()[2]), 82'800'000);
}

// An entry handed to a worker keeps its log settings after the configuration is dropped, and
// readers on several threads share one loaded graph.
TEST_F(ConfigurationModel, EntriesOutliveTheirConfigurationAcrossThreads) {
    auto configuracao = std::make_shared<TKovraConfiguracao>();
    for (int i = 0; i < 4; ++i) configuracao->getBancos().push_back(entry("db" + std::to_string(i)));
    // Copies the shared pointers, not the entries, so held becomes a second owner of the same
    // objects.
    std::vector<std::shared_ptr<IKovraBanco>> held(configuracao->getBancos().begin(),
                                                   configuracao->getBancos().end());
    std::vector<std::thread> readers;
    // Sized before any thread starts and never resized: each reader writes only its own element,
    // so no lock is needed.
    std::vector<std::string> urls(held.size());
    for (std::size_t i = 0; i < held.size(); ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs; the
        // rest is captured by reference and outlives the threads, which are joined below.
        readers.emplace_back([&, i] {
            auto mine = held[i];
            for (int n = 0; n < 1000; ++n) {
                auto log = mine->getLog();
                urls[i] = log->getUrl();
            }
        });
    }
    // Must come before the joins, so that the configuration can go away while readers are still at
    // work.
    configuracao.reset();
    for (auto& reader : readers) reader.join();
    // The log settings were never changed, so each URL is built from the defaults: localhost, port
    // 3050 and an empty database.
    for (const auto& url : urls) EXPECT_EQ(url, "localhost/3050:");
    EXPECT_EQ(held[3]->getDescricao(), "db3");
}

}  // namespace
}  // namespace kovra
