#include "transfer/fileChangeNotify.h"

#include "support/waitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using kovra::TFileChangNotify;
namespace fs = std::filesystem;

using kovra::test::waitUntil;

namespace {

// Seconds since the epoch, far from "now" so that the file system's own clock never collides.
constexpr time_t Base = 1'700'000'000;

void setMtime(const fs::path& file, time_t seconds)
{
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Written beside the file and renamed into place, so the watcher never reads the moment between
// the write and the setting of the time, which would count as a change of its own.
void writeFile(const fs::path& file, const std::string& text, time_t mtime)
{
    const fs::path temporary = file.string() + ".tmp";
    std::ofstream(temporary) << text;
    setMtime(temporary, mtime);
    fs::rename(temporary, file);
}

class WatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = fs::temp_directory_path() / ("kovra-watch-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / "KovraConfiguracao.xml";
    }
    void TearDown() override
    {
        watcher.reset();
        fs::remove_all(folder);
    }

    void start(TFileChangNotify::TNotifyEvent handler = {})
    {
        if (!handler)
            handler = [this](TFileChangNotify&) { ++calls; };
        watcher = std::make_unique<TFileChangNotify>(file.string(), handler);
        watcher->Start();
        ASSERT_TRUE(waitUntil([&] { return watcher->leituras() >= 1; }));
    }

    // Waits until the watcher has completed n more polling rounds than it had when called.
    void rounds(uint64_t n)
    {
        uint64_t from = watcher->leituras();
        ASSERT_TRUE(waitUntil([&] { return watcher->leituras() >= from + n; }));
    }

    fs::path folder;
    fs::path file;
    std::atomic<int> calls{0};
    std::unique_ptr<TFileChangNotify> watcher;
};

} // namespace

TEST_F(WatcherTest, AnyChangeOfTheWriteTimeCausesOneCall)
{
    writeFile(file, "<a/>", Base);
    start();
    rounds(2);
    EXPECT_EQ(calls, 0);

    setMtime(file, Base + 10); // touched, content unchanged
    rounds(3);
    EXPECT_EQ(calls, 1);

    setMtime(file, Base - 10); // an older copy restored
    rounds(3);
    EXPECT_EQ(calls, 2);
}

// A save that renames a new file over the old one within one tick of the file system's clock
// leaves the same write time: the new file is still a change.
TEST_F(WatcherTest, AnotherFileRenamedOverItWithTheSameWriteTimeIsAChange)
{
    writeFile(file, "<a/>", Base);
    start();
    rounds(2);
    writeFile(file, "<b/>", Base);
    ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
    rounds(3);
    EXPECT_EQ(calls, 1);
}

TEST_F(WatcherTest, AChangeBeforeTheThreadStartsIsTheStartingPoint)
{
    writeFile(file, "<a/>", Base);
    watcher = std::make_unique<TFileChangNotify>(file.string(), [this](TFileChangNotify&) { ++calls; });
    setMtime(file, Base + 5);
    watcher->Start();
    rounds(4);
    EXPECT_EQ(calls, 0);
}

// iniciar takes the starting point on the caller's thread: whatever the caller changes after it
// returns is a change, however late the watcher's thread gets to run.
TEST_F(WatcherTest, AfterIniciarReturnsEveryChangeIsSeen)
{
    struct Case {
        const char* what;
        std::function<void()> before; // the file as iniciar finds it
        std::function<void()> after;  // what the owner does right after
    };
    const Case cases[] = {
        {"a file written", [&] { writeFile(file, "<a/>", Base); }, [&] { setMtime(file, Base + 1); }},
        {"a file that appears", [&] { fs::remove(file); }, [&] { writeFile(file, "<a/>", Base); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        calls = 0;
        c.before();
        watcher = std::make_unique<TFileChangNotify>(file.string(), [this](TFileChangNotify&) { ++calls; });
        watcher->iniciar();
        c.after();
        ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
        rounds(3);
        EXPECT_EQ(calls, 1);
        watcher.reset();
    }
}

TEST_F(WatcherTest, ChangesWhileTheHandlerRunsGiveExactlyOneFurtherCall)
{
    writeFile(file, "<a/>", Base);
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    std::atomic<bool> inHandler{false};
    const auto testThread = std::this_thread::get_id();
    start([&](TFileChangNotify& sender) {
        EXPECT_EQ(&sender, watcher.get());
        EXPECT_NE(std::this_thread::get_id(), testThread);
        int n = ++calls;
        if (n == 1) {
            inHandler = true;
            std::unique_lock lock(m);
            cv.wait(lock, [&] { return release; });
        }
    });

    setMtime(file, Base + 1);
    ASSERT_TRUE(waitUntil([&] { return inHandler.load(); }));
    for (int i = 2; i <= 4; ++i)
        setMtime(file, Base + i);
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    rounds(4);
    EXPECT_EQ(calls, 2);
}

TEST_F(WatcherTest, AHandlerThatAlwaysFailsIsCalledOncePerChangeAndTheWatcherGoesOn)
{
    writeFile(file, "<a/>", Base);
    start([this](TFileChangNotify&) {
        ++calls;
        throw std::runtime_error("reload failed");
    });
    setMtime(file, Base + 1);
    rounds(3);
    setMtime(file, Base + 2);
    rounds(3);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(watcher->Finished());
}

TEST_F(WatcherTest, AFileDeletedAndRecreatedIsStillWatched)
{
    writeFile(file, "<a/>", Base);
    start();
    fs::remove(file);
    rounds(3);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(watcher->Finished());

    writeFile(file, "<b/>", Base + 20);
    rounds(3);
    EXPECT_EQ(calls, 1);

    // The whole folder gone for a while, then back with the file.
    fs::remove_all(folder);
    rounds(3);
    fs::create_directories(folder);
    writeFile(file, "<c/>", Base + 40);
    rounds(3);
    EXPECT_EQ(calls, 2);
}

TEST_F(WatcherTest, AFileMissingAtStartCountsAsAChangeWhenItAppears)
{
    start();
    rounds(2);
    EXPECT_EQ(calls, 0);
    writeFile(file, "<a/>", Base);
    rounds(3);
    EXPECT_EQ(calls, 1);
}

TEST_F(WatcherTest, TerminateEndsThePollingWithinAPeriod)
{
    writeFile(file, "<a/>", Base);
    start();
    auto before = std::chrono::steady_clock::now();
    watcher->Terminate();
    watcher->WaitFor();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(watcher->FatalException(), nullptr);
}

TEST(FileChangNotifyReading, FollowsSymbolicLinksAndNamesWhatIsMissing)
{
    fs::path folder = fs::temp_directory_path() / ("kovra-read-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    writeFile(folder / "target.xml", "<a/>", Base);
    fs::create_symlink(folder / "target.xml", folder / "link.xml");
    EXPECT_EQ(TFileChangNotify::lerUltimaAlteracao((folder / "link.xml").string()), int64_t(Base) * 1000);

    struct Case {
        std::string name;
        std::string message;
    };
    const Case cases[] = {
        {(folder / "absent.xml").string(), "The specified file was not found"},
        {(folder / "nowhere" / "absent.xml").string(), "The specified path was not found"},
        {"", "The path format is not supported"},
        {std::string("a\0b", 3), "The path format is not supported"},
    };
    for (const auto& c : cases) {
        try {
            TFileChangNotify::lerUltimaAlteracao(c.name);
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
    }
    fs::remove_all(folder);
}
