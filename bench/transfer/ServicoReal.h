#pragma once

#include "configuration/kovraConfiguracao.h"

#include <filesystem>
#include <memory>
#include <string>

namespace kovra::test {
class ChildProcess;
}

namespace kovra::bench {

// The real service program, copied into a folder of its own with a configuration beside it that
// names the given entries (ciclo as given, the log in "logs"), started at construction and
// stopped with SIGTERM by parar or at destruction.
class ServicoReal {
public:
    ServicoReal(const std::filesystem::path& pasta, const TKovraBancoList& bancos, int ciclo);
    ~ServicoReal();

    // A line of the process's /proc status ("VmHWM", "VmRSS"), in kB; -1 once it has exited.
    long statusKb(const std::string& chave) const;
    // How often the service's log holds `parte` so far.
    size_t registrou(const std::string& parte) const;
    // SIGTERM, and the wait for the exit; throws unless it exited with 0.
    void parar();

private:
    std::filesystem::path FPasta;
    std::unique_ptr<test::ChildProcess> FProcesso;
};

} // namespace kovra::bench
