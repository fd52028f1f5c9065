#include "TLogFileAt.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using kovra::ILog;
using kovra::TLogFile;
using kovra::TLogNull;
using kovra::test::crlfLines;
using kovra::test::readFile;
using kovra::test::TLogFileAt;

namespace {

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

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(no error)";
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
    EXPECT_EQ(errorOf([] { TLogFile log("KovraLogTransfer.log"); }), "Unable to create directory");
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

TEST_F(LogFileTest, AMessageWithLineBreaksIsWrittenUnchanged)
{
    TLogFileAt log(name, nullptr, false);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.info("one\ntwo\r\nthree");
    EXPECT_EQ(readFile(name), "05/03/2024 01:02:03 (Info): one\ntwo\r\nthree\r\n");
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

// Retention: before each line, all but the five newest matching files (by day of last write) go.
TEST_F(LogFileTest, OneLineKeepsTheFiveNewestFilesBeforeCreatingTheDaysFile)
{
    struct Case {
        int oldFiles;
        size_t filesAfterOneLine; // the day's file included
        size_t filesAfterTwoLines;
    };
    const Case cases[] = {{0, 1, 1}, {4, 5, 5}, {5, 6, 5}, {6, 6, 5}, {9, 6, 5}};
    for (const auto& c : cases) {
        kovra::test::TempFolder folder;
        for (int i = 1; i <= c.oldFiles; ++i)
            makeOldFile(folder.path() / ("KovraLogTransfer_old" + std::to_string(i) + ".log"), i);
        TLogFile log((folder.path() / "KovraLogTransfer.log").string());

        log.info("first");
        auto after = filesIn(folder.path());
        EXPECT_EQ(after.size(), c.filesAfterOneLine) << c.oldFiles << " old files";
        // The oldest go first: the survivors are exactly the newest ones.
        for (int i = 1; i <= c.oldFiles; ++i)
            EXPECT_EQ(after.count("KovraLogTransfer_old" + std::to_string(i) + ".log") == 1, i <= 5)
                << c.oldFiles << " old files, file " << i;

        log.info("second");
        EXPECT_EQ(filesIn(folder.path()).size(), c.filesAfterTwoLines) << c.oldFiles << " old files";
    }
}

TEST_F(LogFileTest, SixFilesOfTheSameOldDayLoseExactlyOne)
{
    fs::create_directories(dir);
    for (int i = 1; i <= 6; ++i)
        makeOldFile(dir / ("KovraLogTransfer_" + std::to_string(i) + ".log"), 3);
    TLogFile log(name);
    log.info("x");
    EXPECT_EQ(filesIn(dir).size(), 6u); // five old ones and the day's file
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
    EXPECT_EQ(after.count("audit.txt5"), 1u);
    EXPECT_EQ(after.count("audit_old6"), 0u); // the oldest match
    EXPECT_EQ(after.count("other"), 1u);
    EXPECT_EQ(after.size(), 7u);
}

TEST_F(LogFileTest, TheInnerLogReceivesTheTaggedTextOfEveryLine)
{
    auto inner = std::make_shared<RecordingLog>();
    TLogFile log(name, inner, true);
    log.info("hello");
    log.error("bad");
    EXPECT_EQ(inner->seen, (std::vector<std::string>{"info:(Info): hello", "info:(Erro): bad"}));
}

TEST_F(LogFileTest, AFailingInnerLogStopsTheLineBeforeTheFileIsOpened)
{
    TLogFile log(name, std::make_shared<FailingLog>(), false);
    EXPECT_EQ(errorOf([&] { log.info("x"); }), "inner log broke");
    EXPECT_FALSE(fs::exists(name));
}

TEST_F(LogFileTest, AFolderRemovedLaterFailsEveryLineUntilItIsBack)
{
    TLogFileAt log(name, nullptr, false);
    log.info("before");
    fs::remove_all(dir);

    EXPECT_EQ(errorOf([&] { log.info("lost"); }), "The specified path was not found");
    EXPECT_EQ(errorOf([&] { log.error("lost too"); }), "The specified path was not found");

    fs::create_directories(dir);
    log.setNow(2024, 3, 5, 1, 2, 3);
    log.info("after");
    EXPECT_EQ(readFile(name), "05/03/2024 01:02:03 (Info): after\r\n");
}

TEST_F(LogFileTest, TheDaysFileThatCannotBeOpenedOrCreatedIsReportedWithItsName)
{
    TLogFileAt log(name, nullptr, true);
    log.setNow(2024, 3, 5, 1, 2, 3);
    std::string day = (dir / "KovraLogTransfer_2024_03_05.log").string();

    // A folder in the file's place exists but cannot be opened for writing.
    fs::create_directories(day);
    EXPECT_EQ(errorOf([&] { log.info("x"); }), "Cannot open file \"" + day + "\". Is a directory");
    fs::remove(day);

    // A link to a missing folder cannot be created through.
    fs::create_symlink(tmp.path() / "missing" / "target.log", day);
    EXPECT_EQ(errorOf([&] { log.info("x"); }), "Cannot create file \"" + day + "\". No such file or directory");
    fs::remove(day);

    log.info("usable again");
    EXPECT_EQ(readFile(day), "05/03/2024 01:02:03 (Info): usable again\r\n");
}

TEST(LogFile, AShortWriteIsAStreamWriteError)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "/dev/full is missing on this machine";
    // /dev/full accepts the open and refuses every byte; it is no regular file, so the purge
    // of /dev leaves it alone.
    TLogFile log("/dev/full", false);
    EXPECT_EQ(errorOf([&] { log.info("x"); }), "Stream write error");
}

TEST(LogFileThreads, LinesOfConcurrentWritersNeverInterleave)
{
    kovra::test::TempFolder tmp;
    const std::string name = (tmp.path() / "KovraLogTransfer.log").string();
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    // Long lines with a line break inside make a torn or merged line easy to see.
    const std::string padding(300, 'p');
    {
        auto log = std::make_shared<TLogFile>(name, false);
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t)
            writers.emplace_back([&, t] {
                for (int i = 0; i < kLines; ++i) {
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

    const std::regex line(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d \((Info|Erro)\): T(\d+) L(\d+) p{300}\nçã end)");
    std::map<int, int> nextOfThread;
    auto lines = crlfLines(readFile(name));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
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
