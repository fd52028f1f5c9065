/*
 * Lets eight threads write 200 messages each through one shared log object, then reads the file
 * back and checks it entry by entry. The inner scope joins the writers and gives up the log before
 * the reading starts. A regular expression recovers the thread and counter numbers from each
 * entry, so lost, mixed or reordered entries all fail the test.
 */
#include "LogTestSupport.h"
#include "support/FirebirdTestServer.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <thread>

using kovra::TLogFile;
using kovra::test::crlfLines;
using kovra::test::readFile;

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
        // Joining comes before the scope ends because the threads use log and padding by
        // reference, and destroying a joinable std::thread terminates the program.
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
        // The map starts an unseen thread at 0, so T3 L0, T5 L0, T3 L1 passes, while T3 L2
        // straight after T3 L0 fails.
        int i = std::stoi(m[3]);
        // Each thread's lines appear in the order it wrote them.
        EXPECT_EQ(i, nextOfThread[t]++) << l;
        EXPECT_EQ(m[1], i % 2 ? "Erro" : "Info") << l;
    }
}
