#include "TLogFileAt.h"
#include "support/TempFolder.h"
#include "support/errorOf.h"
#include "support/readFile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using kovra::ILog;
using kovra::TLogFile;
using kovra::TLogNull;
using kovra::test::errorOf;
using kovra::test::readFile;
using kovra::test::TLogFileAt;

namespace {

// Splits on CR LF; a text that does not end in CR LF yields its tail as the last element.
std::vector<std::string> crlfLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t at; (at = text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(text.substr(start, at - start));
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::set<std::string> filesIn(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Creates a file whose last write lies `daysAgo` days before now.
void makeOldFile(const fs::path& file, int daysAgo)
{
    std::ofstream(file) << "old";
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - daysAgo * 86400L;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

class RecordingLog final : public ILog {
public:
    void info(const std::string& msg) override { seen.push_back("info:" + msg); }
    void error(const std::string& msg) override { seen.push_back("error:" + msg); }
    std::vector<std::string> seen;
};

class FailingLog final : public ILog {
public:
    void info(const std::string&) override { throw std::runtime_error("inner log broke"); }
    void error(const std::string&) override { throw std::runtime_error("inner log broke"); }
};

class LogFileTest : public ::testing::Test {
protected:
    kovra::test::TempFolder tmp;
    fs::path dir = tmp.path() / "logs";
    std::string name = (dir / "KovraLogTransfer.log").string();
};

} // namespace

TEST_F(LogFileTest, TheConstructorCreatesTheFolderTreeAndWritesNoFile)
{
    dir = tmp.path() / "a" / "b" / "c";
    TLogFile log((dir / "KovraLogTransfer.log").string());
    ASSERT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(filesIn(dir).empty());
}

TEST_F(LogFileTest, ANameWithoutFolderCannotBeUsed)
{
    EXPECT_EQ(errorOf<std::runtime_error>([] { TLogFile log("KovraLogTransfer.log"); }), "Unable to create directory");
}

TEST_F(LogFileTest, LinesCarryTheLocalTimestampTheTagAndCrLf)
{
    TLogFileAt log(name, nullptr, true);
    log.setNow(2024, 3, 5, 7, 8, 9);
    log.info("Iniciando serviço");
    log.error("Falha ao processar banco X: erro");

    EXPECT_EQ(filesIn(dir), std::set<std::string>{"KovraLogTransfer_2024_03_05.log"});
    // "ç" stays the two UTF-8 bytes C3 A7, with no byte-order mark in front.
    EXPECT_EQ(readFile(dir / "KovraLogTransfer_2024_03_05.log"),
              "05/03/2024 07:08:09 (Info): Iniciando servi\xC3\xA7o\r\n"
              "05/03/2024 07:08:09 (Erro): Falha ao processar banco X: erro\r\n");
}

TEST_F(LogFileTest, ALineJustAfterMidnightGoesToTheNewDaysFile)
{
    TLogFileAt log(name, nullptr, true);
    log.setNow(2023, 12, 31, 23, 59, 59);
    log.info("last of the year");
    log.setNow(2024, 1, 1, 0, 0, 0);
    log.info("first of the year");

    EXPECT_EQ(readFile(dir / "KovraLogTransfer_2023_12_31.log"), "31/12/2023 23:59:59 (Info): last of the year\r\n");
    EXPECT_EQ(readFile(dir / "KovraLogTransfer_2024_01_01.log"), "01/01/2024 00:00:00 (Info): first of the year\r\n");
}

TEST_F(LogFileTest, TheNameIsSplitAtTheLastSlashAndTheLastDotOfTheFileName)
{
    struct Case {
        std::string given;   // relative to the temporary folder
        std::string written; // the day's file, relative to the temporary folder
    };
    const Case cases[] = {
        {"x/KovraLogTransfer.log", "x/KovraLogTransfer_2024_03_05.log"},
        {"x/a.b.txt", "x/a.b_2024_03_05.txt"},
        {"x.d/noext", "x.d/noext_2024_03_05"},
        {"x/y/z/Log.LOG", "x/y/z/Log_2024_03_05.LOG"},
    };
    for (const auto& c : cases) {
        TLogFileAt log((tmp.path() / c.given).string(), nullptr, true);
        log.setNow(2024, 3, 5, 12, 0, 0);
        log.info("m");
        EXPECT_EQ(readFile(tmp.path() / c.written), "05/03/2024 12:00:00 (Info): m\r\n") << c.given;
    }
}

TEST_F(LogFileTest, WithoutTheDailySuffixEveryLineGoesToTheGivenName)
{
    TLogFileAt log(name, nullptr, false);
    log.setNow(2024, 3, 5, 23, 59, 59);
    log.info("a");
    log.setNow(2024, 3, 6, 0, 0, 1);
    log.info("b");
    EXPECT_EQ(filesIn(dir), std::set<std::string>{"KovraLogTransfer.log"});
    EXPECT_EQ(crlfLines(readFile(name)),
              (std::vector<std::string>{"05/03/2024 23:59:59 (Info): a", "06/03/2024 00:00:01 (Info): b"}));
}

// Reads a line back into the message, by the escapes TLogFile::umaLinha documents.
std::string lerDeVolta(const std::string& linha)
{
    std::string msg;
    for (size_t i = 0; i < linha.size(); ++i) {
        if (linha[i] != '\\' || i + 1 == linha.size()) {
            msg += linha[i];
            continue;
        }
        const char e = linha[i + 1];
        if (e == '\\' || e == 'n' || e == 'r' || e == 't') {
            msg += e == '\\' ? '\\' : e == 'n' ? '\n' : e == 'r' ? '\r' : '\t';
            ++i;
        } else if (e == 'x') {
            msg += static_cast<char>(std::stoi(linha.substr(i + 2, 2), nullptr, 16));
            i += 3;
        } else if (e == 'u') {
            const int code = std::stoi(linha.substr(i + 2, 4), nullptr, 16);
            msg += code < 0x100 ? std::string{'\xC2', static_cast<char>(code)}
                                : std::string{'\xE2', '\x80', static_cast<char>(0x80 + code - 0x2000)};
            i += 5;
        } else {
            msg += linha[i];
        }
    }
    return msg;
}

// Every message is one line: nothing inside it can end the line or pass for a line of its own,
// and the line reads back to exactly the message.
TEST(LogFileLine, ControlCharactersAreEscapedAndTheLineReadsBackToTheMessage)
{
    struct Case {
        std::string msg;
        std::string linha;
    };
    const Case cases[] = {
        {"Processado com sucesso", "Processado com sucesso"},
        {"one\ntwo\r\nthree", "one\\ntwo\\r\\nthree"},
        {"col\tcol", "col\\tcol"},
        {std::string("nul\0bell\a esc\x1B[31m del\x7F", 23), "nul\\x00bell\\x07 esc\\x1B[31m del\\x7F"},
        {"next line \xC2\x85 csi \xC2\x9B", "next line \\u0085 csi \\u009B"},
        {"ls \xE2\x80\xA8 ps \xE2\x80\xA9", "ls \\u2028 ps \\u2029"},
        // Text that merely looks like these stays: accents, a no-break space, an ellipsis.
        {"Conex\xC3\xA3o \xC2\xA0 \xE2\x80\xA6", "Conex\xC3\xA3o \xC2\xA0 \xE2\x80\xA6"},
        // A Windows path keeps its backslashes unless one would read as an escape.
        {"C:\\DADOS\\BASE.FDB", "C:\\DADOS\\BASE.FDB"},
        {"C:\\Dados\\novo\\x.fdb", "C:\\Dados\\\\novo\\\\x.fdb"},
        {"\\\\share\\", "\\\\\\share\\"},
        {"back\\\nslash", "back\\\\\\nslash"},
        {"a forged\r\n05/03/2024 01:02:03 (Info): line", "a forged\\r\\n05/03/2024 01:02:03 (Info): line"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linha);
        EXPECT_EQ(TLogFile::umaLinha(c.msg), c.linha);
        EXPECT_EQ(lerDeVolta(c.linha), c.msg);
    }

    // Every pair of the characters that matter reads back to itself, so no two messages share
    // a line.
    const std::vector<std::string> parts = {"\\",           "n", "x",       "u", "\n", "\r", "\x01", "\xC2\x85",
                                            "\xE2\x80\xA8", "a", "\xC3\xA7"};
    for (const auto& a : parts)
        for (const auto& b : parts)
            for (const auto& c : parts) {
                const std::string msg = a + b + c;
                const std::string linha = TLogFile::umaLinha(msg);
                EXPECT_EQ(lerDeVolta(linha), msg) << linha;
                EXPECT_EQ(linha.find_first_of("\r\n"), std::string::npos) << linha;
            }
}

TEST_F(LogFileTest, EveryLineOfTheFileStartsWithItsOwnTimestamp)
{
    TLogFileAt log(name, nullptr, false);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.error("Falha ao processar banco Matriz: Dynamic SQL Error\nSQL error code = -204\nTable unknown\nKOVRA_LOG");
    log.info("[Demo\r\n05/03/2024 01:02:03 (Erro): forjada] Processado com sucesso");
    EXPECT_EQ(
        crlfLines(readFile(name)),
        (std::vector<std::string>{
            "05/03/2024 01:02:03 (Erro): Falha ao processar banco Matriz: Dynamic SQL Error\\nSQL error code = "
            "-204\\nTable unknown\\nKOVRA_LOG",
            "05/03/2024 01:02:03 (Info): [Demo\\r\\n05/03/2024 01:02:03 (Erro): forjada] Processado com sucesso"}));
    EXPECT_EQ(readFile(name).find('\n'), readFile(name).find("\r\n") + 1);
}

TEST_F(LogFileTest, AppendsToAnExistingFile)
{
    fs::create_directories(dir);
    std::ofstream(name, std::ios::binary) << "earlier\r\n";
    TLogFileAt log(name, nullptr, false);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.info("later");
    EXPECT_EQ(readFile(name), "earlier\r\n05/03/2024 01:02:03 (Info): later\r\n");
}

// Retention: five files remain, the day's file and the four newest others (by day of last write),
// from the first line of a day on, before it exists as after.
TEST_F(LogFileTest, TheFirstLineOfADayLeavesFiveFilesCountingTheOneItCreates)
{
    struct Case {
        int oldFiles;
        size_t filesAfterOneLine;  // the day's file included
        size_t filesAfterTwoLines; // the second a second later
    };
    const Case cases[] = {{0, 1, 1}, {4, 5, 5}, {5, 5, 5}, {6, 5, 5}, {9, 5, 5}};
    for (const auto& c : cases) {
        kovra::test::TempFolder folder;
        for (int i = 1; i <= c.oldFiles; ++i)
            makeOldFile(folder.path() / ("KovraLogTransfer_old" + std::to_string(i) + ".log"), i);
        TLogFileAt log((folder.path() / "KovraLogTransfer.log").string(), nullptr, true);

        log.info("first");
        auto after = filesIn(folder.path());
        EXPECT_EQ(after.size(), c.filesAfterOneLine) << c.oldFiles << " old files";
        // The oldest go first: the survivors are exactly the newest ones.
        for (int i = 1; i <= c.oldFiles; ++i)
            EXPECT_EQ(after.count("KovraLogTransfer_old" + std::to_string(i) + ".log") == 1, i <= 4)
                << c.oldFiles << " old files, file " << i;

        log.advance(std::chrono::seconds(1));
        log.info("second");
        EXPECT_EQ(filesIn(folder.path()).size(), c.filesAfterTwoLines) << c.oldFiles << " old files";
    }
}

// The folder is listed for the first line, for the first line of every new file, when the clock
// went back, and otherwise only once a second has passed since the last listing.
TEST_F(LogFileTest, ThePurgeListsTheFolderAtMostOnceASecondAndForEveryNewFile)
{
    fs::create_directories(dir);
    for (int i = 1; i <= 5; ++i)
        makeOldFile(dir / ("KovraLogTransfer_old" + std::to_string(i) + ".log"), i);
    TLogFileAt log(name, nullptr, true);
    log.setNow(2024, 3, 5, 23, 59, 58);
    log.advance(std::chrono::milliseconds(100));

    struct Step {
        const char* what;
        int advanceMs;
        bool purged;
    };
    const Step steps[] = {
        {"the first line", 0, true},
        {"0.4 s later", 400, false},
        {"0.99 s after the purge", 590, false},
        {"1 s after the purge", 10, true},
        {"0.9 s later, the next day's file", 900, true}, // 23:59:59.1 -> 00:00:00.0
        {"0.1 s later", 100, false},
        {"the clock set back", -5000, true},
        {"0.5 s later", 500, false},
    };
    int probe = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // One file older than every other: any purge deletes it, as there are five newer ones.
        const fs::path oldest = dir / ("KovraLogTransfer_probe" + std::to_string(++probe) + ".log");
        makeOldFile(oldest, 100);
        log.advance(std::chrono::milliseconds(step.advanceMs));
        log.info("x");
        EXPECT_EQ(!fs::exists(oldest), step.purged);
        if (fs::exists(oldest))
            fs::remove(oldest);
    }
    EXPECT_TRUE(fs::exists(dir / "KovraLogTransfer_2024_03_05.log"));
    EXPECT_TRUE(fs::exists(dir / "KovraLogTransfer_2024_03_06.log"));
}

TEST_F(LogFileTest, SixFilesOfTheSameOldDayLeaveFourBesideTheDaysFile)
{
    fs::create_directories(dir);
    for (int i = 1; i <= 6; ++i)
        makeOldFile(dir / ("KovraLogTransfer_" + std::to_string(i) + ".log"), 3);
    TLogFile log(name);
    log.info("x");
    EXPECT_EQ(filesIn(dir).size(), 5u); // four old ones and the day's file
}

// The day's file is never the one to go, even when other files claim a later day.
TEST_F(LogFileTest, TheDaysFileStaysWhenOtherFilesLookNewer)
{
    kovra::test::TempFolder folder;
    const fs::path dia = folder.path() / "KovraLogTransfer_2024_03_05.log";
    TLogFileAt log((folder.path() / "KovraLogTransfer.log").string(), nullptr, true);
    log.setNow(2024, 3, 5, 10, 0, 0);
    log.info("first");
    ASSERT_TRUE(fs::exists(dia));
    makeOldFile(dia, 30);
    for (int i = 1; i <= 6; ++i) {
        const fs::path futuro = folder.path() / ("KovraLogTransfer_future" + std::to_string(i) + ".log");
        std::ofstream(futuro) << "x";
        fs::last_write_time(futuro, fs::file_time_type::clock::now() + std::chrono::hours(24 * i));
    }
    log.advance(std::chrono::seconds(2));
    log.info("second");
    EXPECT_TRUE(fs::exists(dia));
    EXPECT_EQ(filesIn(folder.path()).size(), 5u);
    EXPECT_NE(readFile(dia).find("(Info): second"), std::string::npos);
}

TEST_F(LogFileTest, ThePurgeCountsEveryMatchingNameIgnoringCaseAndNothingElse)
{
    fs::create_directories(dir);
    // Seven matching files, oldest last; the two oldest must go.
    const std::vector<std::string> matching = {
        "KovraLogTransfer.log",   "KovraLogTransfer-old.log", "kovralogtransfer_x.LOG", "KOVRALOGTRANSFER.Log",
        "KovraLogTransfer_a.log", "KovraLogTransfer_b.log",   "KovraLogTransfer_c.log",
    };
    for (size_t i = 0; i < matching.size(); ++i)
        makeOldFile(dir / matching[i], 2 + static_cast<int>(i));
    // Never touched, however old: another extension, another base, a folder, a nested file.
    const std::vector<std::string> untouched = {
        "KovraLogTransfer.txt",  "KovraLogTransfer.log.bak", "KovraLogTransfer.logx", "Other.log",
        "xKovraLogTransfer.log",
    };
    for (const auto& n : untouched)
        makeOldFile(dir / n, 100);
    fs::create_directories(dir / "KovraLogTransfer_dir.log");
    fs::create_directories(dir / "sub");
    makeOldFile(dir / "sub" / "KovraLogTransfer_nested.log", 100);

    TLogFileAt log(name, nullptr, false);
    log.info("x");

    auto after = filesIn(dir);
    for (size_t i = 0; i < matching.size(); ++i)
        EXPECT_EQ(after.count(matching[i]), i < 5 ? 1u : 0u) << matching[i];
    for (const auto& n : untouched)
        EXPECT_EQ(after.count(n), 1u) << n;
    EXPECT_TRUE(fs::is_directory(dir / "KovraLogTransfer_dir.log"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "KovraLogTransfer_nested.log"));
}

TEST_F(LogFileTest, ANameWithoutExtensionMatchesEveryFileStartingWithTheBase)
{
    fs::create_directories(dir);
    for (int i = 1; i <= 6; ++i)
        makeOldFile(dir / ("audit" + std::string(i % 2 ? ".txt" : "_old") + std::to_string(i)), i);
    makeOldFile(dir / "other", 50);
    TLogFileAt log((dir / "audit").string(), nullptr, true);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.info("x");

    auto after = filesIn(dir);
    EXPECT_EQ(after.count("audit_2024_03_05"), 1u);
    EXPECT_EQ(after.count("audit_old4"), 1u);
    EXPECT_EQ(after.count("audit.txt5"), 0u); // the two oldest matches
    EXPECT_EQ(after.count("audit_old6"), 0u);
    EXPECT_EQ(after.count("other"), 1u);
    EXPECT_EQ(after.size(), 6u);
}

TEST_F(LogFileTest, TheInnerLogReceivesTheTaggedTextOfEveryLine)
{
    auto inner = std::make_shared<RecordingLog>();
    TLogFile log(name, inner, true);
    log.info("hello");
    log.error("bad");
    EXPECT_EQ(inner->seen, (std::vector<std::string>{"info:(Info): hello", "info:(Erro): bad"}));
}

// Several messages handed over at once become consecutive lines of one write, each escaped and
// tagged as a line of its own, and each counted when they are lost.
TEST_F(LogFileTest, SeveralMessagesAtOnceAreConsecutiveLinesEachCountedWhenLost)
{
    auto inner = std::make_shared<RecordingLog>();
    TLogFileAt log(name, inner, false);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.infos({});
    EXPECT_FALSE(fs::exists(name));
    log.info("before");
    log.infos({" 1 / 3 ", "two\nlines", " 3 / 3 "});
    EXPECT_EQ(
        crlfLines(readFile(name)),
        (std::vector<std::string>{"05/03/2024 01:02:03 (Info): before", "05/03/2024 01:02:03 (Info):  1 / 3 ",
                                  "05/03/2024 01:02:03 (Info): two\\nlines", "05/03/2024 01:02:03 (Info):  3 / 3 "}));
    EXPECT_EQ(inner->seen, (std::vector<std::string>{"info:(Info): before", "info:(Info):  1 / 3 ",
                                                     "info:(Info): two\\nlines", "info:(Info):  3 / 3 "}));

    fs::remove_all(dir);
    log.infos({"lost", "lost too"});
    fs::create_directories(dir);
    log.info("after");
    EXPECT_EQ(crlfLines(readFile(name)).front(), "05/03/2024 01:02:03 (Erro): 2 mensagens não foram gravadas no log: "
                                                 "Cannot create file \"" +
                                                     name + "\". No such file or directory");
}

TEST_F(LogFileTest, AFailingInnerLogLosesTheLineWithoutRaising)
{
    TLogFileAt log(name, std::make_shared<FailingLog>(), false);
    EXPECT_NO_THROW(log.info("x"));
    EXPECT_NO_THROW(log.error("y"));
    EXPECT_FALSE(fs::exists(name));
    EXPECT_EQ(log.avisos(),
              (std::vector<std::string>{"Falha ao gravar o log \"" + name +
                                        "\": inner log broke (as próximas falhas serão apenas contadas)"}));
}

// The log is a witness: a streak of lost lines is reported once where an administrator sees it,
// counted, and owned up to in the file as soon as it can be written again.
TEST_F(LogFileTest, AStreakOfLostLinesIsReportedOnceAndCountedInTheFirstLineThatIsWrittenAgain)
{
    struct Case {
        const char* what;
        int advanceMs;      // before the lost lines: a second lets the purge list the folder
        std::string reason; // of the first failure
        std::string stamp;  // of the lines written after the streak
    };
    const Case cases[] = {
        {"the folder removed, seen by the purge", 1000, "The specified path was not found", "05/03/2024 01:02:04"},
        {"the folder removed, seen by the open", 0, "Cannot create file \"" + name + "\". No such file or directory",
         "05/03/2024 01:02:03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        TLogFileAt log(name, nullptr, false);
        log.setNow(2024, 3, 5, 1, 2, 3);
        log.info("before");
        fs::remove_all(dir);
        log.advance(std::chrono::milliseconds(c.advanceMs));

        log.info("lost");
        log.error("lost too");
        log.info("lost as well");
        const std::string aviso =
            "Falha ao gravar o log \"" + name + "\": " + c.reason + " (as próximas falhas serão apenas contadas)";
        EXPECT_EQ(log.avisos(), std::vector<std::string>{aviso});

        fs::create_directories(dir);
        log.info("after");
        log.info("and on");
        EXPECT_EQ(crlfLines(readFile(name)),
                  (std::vector<std::string>{c.stamp + " (Erro): 3 mensagens não foram gravadas no log: " + c.reason,
                                            c.stamp + " (Info): after", c.stamp + " (Info): and on"}));
        EXPECT_EQ(log.avisos(),
                  (std::vector<std::string>{aviso, "Log \"" + name +
                                                       "\" gravado novamente; 3 mensagens não foram gravadas no log"}));

        // A new streak is reported afresh, and one lost line is said in the singular.
        fs::remove_all(dir);
        log.info("lost again");
        EXPECT_EQ(log.avisos().size(), 3u);
        fs::create_directories(dir);
        log.info("back again");
        EXPECT_EQ(crlfLines(readFile(name)).front(), c.stamp +
                                                         " (Erro): 1 mensagem não foi gravada no log: "
                                                         "Cannot create file \"" +
                                                         name + "\". No such file or directory");
    }
}

TEST_F(LogFileTest, TheDaysFileThatCannotBeOpenedOrCreatedIsReportedWithItsName)
{
    TLogFileAt log(name, nullptr, true);
    log.setNow(2024, 3, 5, 1, 2, 3);
    const std::string day = (dir / "KovraLogTransfer_2024_03_05.log").string();

    struct Case {
        const char* what;
        std::function<void()> block;
        std::string reason;
    };
    const Case cases[] = {
        // A folder in the file's place exists but cannot be opened for writing.
        {"a folder", [&] { fs::create_directories(day); }, "Cannot open file \"" + day + "\". Is a directory"},
        // A link to a missing folder cannot be created through.
        {"a dangling link", [&] { fs::create_symlink(tmp.path() / "missing" / "target.log", day); },
         "Cannot create file \"" + day + "\". No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.block();
        log.info("x");
        ASSERT_FALSE(log.avisos().empty());
        EXPECT_EQ(log.avisos().back(),
                  "Falha ao gravar o log \"" + day + "\": " + c.reason + " (as próximas falhas serão apenas contadas)");
        fs::remove(day);

        log.info("usable again");
        EXPECT_EQ(readFile(day), "05/03/2024 01:02:03 (Erro): 1 mensagem não foi gravada no log: " + c.reason +
                                     "\r\n05/03/2024 01:02:03 (Info): usable again\r\n");
        fs::remove(day);
    }
}

TEST(LogFile, AShortWriteIsAStreamWriteErrorWithTheSystemsReason)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is missing on this machine";
    // /dev/full accepts the open and refuses every byte; it is no regular file, so the purge
    // of /dev leaves it alone.
    TLogFileAt log("/dev/full", nullptr, false);
    EXPECT_NO_THROW(log.info("x"));
    EXPECT_EQ(log.avisos(), (std::vector<std::string>{
                                "Falha ao gravar o log \"/dev/full\": Stream write error: No space left on device (as "
                                "próximas falhas serão apenas contadas)"}));
}

// A disk that fills in the middle of a line: the part written is taken back, so the file never
// holds half a line for the next one to run into.
TEST_F(LogFileTest, ALineCutShortIsTakenBack)
{
    TLogFileAt log(name, nullptr, false);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.info("whole");
    const auto size = fs::file_size(name);

    // The file size limit stands in for a full disk: the write stops part way with EFBIG.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = size + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    log.info("a line much longer than the ten bytes that still fit");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);

    EXPECT_EQ(fs::file_size(name), size);
    EXPECT_EQ(log.avisos().size(), 1u);
    log.info("next");
    EXPECT_EQ(crlfLines(readFile(name)),
              (std::vector<std::string>{
                  "05/03/2024 01:02:03 (Info): whole",
                  "05/03/2024 01:02:03 (Erro): 1 mensagem não foi gravada no log: Stream write error: File too large",
                  "05/03/2024 01:02:03 (Info): next"}));
}

// Lines handed over together that do not fit in one write (a disk almost full) go one at a time,
// as far as they go, as lines written one by one would: the disk fills up to the last whole
// line, and the rest are lost in one streak.
TEST_F(LogFileTest, SeveralLinesThatDoNotFitTogetherGoOneAtATimeAsFarAsTheyGo)
{
    TLogFileAt log(name, nullptr, false);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.info("whole");
    const std::string linha = "05/03/2024 01:02:03 (Info): n\r\n";
    const auto size = fs::file_size(name);

    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{}, saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    limit = saved;
    limit.rlim_cur = size + 2 * linha.size() + 5; // room for two of the four lines
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    log.infos({"1", "2", "3", "4"});
    log.info("5");
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &previous, nullptr), 0);

    EXPECT_EQ(log.avisos().size(), 1u);
    log.info("6");
    EXPECT_EQ(
        crlfLines(readFile(name)),
        (std::vector<std::string>{
            "05/03/2024 01:02:03 (Info): whole", "05/03/2024 01:02:03 (Info): 1", "05/03/2024 01:02:03 (Info): 2",
            "05/03/2024 01:02:03 (Erro): 3 mensagens não foram gravadas no log: Stream write error: File too large",
            "05/03/2024 01:02:03 (Info): 6"}));
}

TEST(LogFileThreads, LinesOfConcurrentWritersNeverInterleave)
{
    kovra::test::TempFolder tmp;
    const std::string name = (tmp.path() / "KovraLogTransfer.log").string();
    constexpr int WriterThreads = 8;
    constexpr int LinesPerThread = 200;
    // Long lines make a torn or merged line easy to see.
    const std::string padding(300, 'p');
    {
        auto log = std::make_shared<TLogFile>(name, false);
        std::vector<std::thread> writers;
        for (int t = 0; t < WriterThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < LinesPerThread; ++i) {
                    std::string msg = "T";
                    msg.append(std::to_string(t)).append(" L").append(std::to_string(i));
                    msg.append(" ").append(padding).append("\nçã end");
                    if (i % 2)
                        log->error(msg);
                    else
                        log->info(msg);
                }
            });
        for (auto& w : writers)
            w.join();
    }

    // The line break inside each message is written as the escape "\n".
    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \((Info|Erro)\): T(\d+) L(\d+) p{300}\\nçã end)");
    std::map<int, int> nextOfThread;
    auto lines = crlfLines(readFile(name));
    ASSERT_EQ(lines.size(), static_cast<size_t>(WriterThreads * LinesPerThread));
    for (const auto& l : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        int t = std::stoi(m[2]);
        int i = std::stoi(m[3]);
        // Each thread's lines appear in the order it wrote them.
        EXPECT_EQ(i, nextOfThread[t]++) << l;
        EXPECT_EQ(m[1], i % 2 ? "Erro" : "Info") << l;
    }
}
