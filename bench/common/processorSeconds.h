#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include <unistd.h>

namespace kovra::bench {

// User and system time so far, in seconds, of the process or thread whose /proc stat file is
// given (/proc/<pid>/stat or /proc/<pid>/task/<tid>/stat: fields 14 and 15); -1 when unreadable.
inline double processorSeconds(const std::string& statFile)
{
    std::ifstream stat(statFile);
    std::string texto((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold blanks: count fields after its closing parenthesis.
    auto fim = texto.rfind(')');
    if (fim == std::string::npos)
        return -1;
    std::istringstream campos(texto.substr(fim + 2));
    std::string campo;
    double ticks = 0;
    for (int i = 3; i <= 15 && campos >> campo; ++i)
        if (i >= 14)
            ticks += std::atof(campo.c_str());
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

} // namespace kovra::bench
