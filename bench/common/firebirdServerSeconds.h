#pragma once

#include "common/processorSeconds.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kovra::bench {

// The processor time so far, in seconds, of the local Firebird server's processes (comm
// "firebird" or "fb_smp_server"), looked up anew on each call, since the shared server may have
// been restarted. The server is shared: whatever else it serves meanwhile counts too.
inline double firebirdServerSeconds()
{
    double total = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string nome = e.path().filename().string();
        if (nome.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream comm(e.path() / "comm");
        std::string c;
        std::getline(comm, c);
        if (c == "firebird" || c == "fb_smp_server")
            total += std::max(0.0, processorSeconds((e.path() / "stat").string()));
    }
    return total;
}

} // namespace kovra::bench
