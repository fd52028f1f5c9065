// Cost of one log line: a folder listing, an open, a write and a close per line, with the
// folder holding the given number of other files. Prints lines per second for one writer and
// for several writers sharing the log.
//   log_bench [lines=20000] [otherFiles=0,100,1000] [writers=4]
#include "log/untLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

double linesPerSecond(kovra::ILog& log, int lines, int writers)
{
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < lines / writers; ++i)
                log.info("[Banco " + std::to_string(w) + "] Transferindo lote " + std::to_string(i) + " de registros");
        });
    for (auto& t : threads)
        t.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return (lines / writers) * writers / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    int lines = argc > 1 ? std::atoi(argv[1]) : 20000;
    int writers = argc > 3 ? std::atoi(argv[3]) : 4;
    for (int others : {0, 100, 1000}) {
        std::string pattern = (fs::temp_directory_path() / "kovra-log-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return 1;
        fs::path dir = pattern;
        for (int i = 0; i < others; ++i)
            std::ofstream(dir / ("other" + std::to_string(i) + ".txt")) << "x";
        {
            kovra::TLogFile log((dir / "KovraLogTransfer.log").string());
            double one = linesPerSecond(log, lines, 1);
            double many = linesPerSecond(log, lines, writers);
            std::printf("%5d other files: %9.0f lines/s (1 writer), %9.0f lines/s (%d writers)\n", others, one, many,
                        writers);
        }
        fs::remove_all(dir);
    }
    return 0;
}
