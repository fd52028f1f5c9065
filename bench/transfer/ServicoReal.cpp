/*
 * Runs the service program as a child process from a private folder and observes it only from
 * outside. The constructor writes the configuration before it launches the copied program; memory
 * figures then come from /proc and progress from the text of the log files. Stopping is a signal
 * followed by a bounded wait.
 */
#include "ServicoReal.h"

#include "ChildProcess.h"

#include "configuration/kovraConfiguracaoDao.h"
#include "configuration/kovraConfiguracaoImpl.h"
#include "support/readFile.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <vector>

namespace kovra::bench {

namespace fs = std::filesystem;

ServicoReal::ServicoReal(const fs::path& pasta, const TKovraBancoList& bancos, int ciclo) : FPasta(pasta)
{
    const fs::path programa = FPasta / "KovraLogTransferService";
    fs::create_directories(FPasta);
    // copy_file throws if the target exists, so each instance needs a folder not used before.
    fs::copy_file(KOVRA_SERVICE_PROGRAM, programa);
    TKovraConfiguracaoDao::initialize(programa);
    // The list must hold at least one entry, and the flag is set on the caller's own object.
    bancos.front()->setPadrao(true);
    auto cfg = std::make_shared<TKovraConfiguracao>();
    cfg->setBancos(bancos);
    cfg->getKovraLogTransferConfig()->setCiclo(ciclo);
    cfg->setCaminhoLog((FPasta / "logs").string());
    TKovraConfiguracaoDao::gravar(cfg);
    FProcesso = std::make_unique<test::ChildProcess>(programa.string(), std::vector<std::string>{},
                                                     std::map<std::string, std::string>{{"NOTIFY_SOCKET", ""}}, FPasta);
}

ServicoReal::~ServicoReal()
{
    try {
        // After an explicit parar there is nothing left to signal. An exception must not leave a
        // destructor, hence the catch.
        if (FProcesso->running())
            parar();
    } catch (...) {
        // The child is killed by its own destructor.
    }
}

long ServicoReal::statusKb(const std::string& chave) const
{
    std::ifstream status("/proc/" + std::to_string(FProcesso->pid()) + "/status");
    std::string linha;
    while (std::getline(status, linha))
        if (linha.rfind(chave + ":", 0) == 0)
            return std::atol(linha.c_str() + chave.size() + 1);
    return -1;
}

size_t ServicoReal::registrou(const std::string& parte) const
{
    size_t n = 0;
    // Until the log folder exists the count is 0, so callers can poll from the start.
    if (fs::is_directory(FPasta / "logs"))
        for (const auto& f : fs::directory_iterator(FPasta / "logs")) {
            const std::string texto = test::readFile(f.path());
            // Matches do not overlap, and parte must not be empty, or the search would never
            // advance.
            for (auto at = texto.find(parte); at != std::string::npos; at = texto.find(parte, at + parte.size()))
                ++n;
        }
    return n;
}

void ServicoReal::parar()
{
    FProcesso->signal(SIGTERM);
    auto status = FProcesso->waitExit(std::chrono::seconds(60));
    // No exit status within 60 s counts as a failure, just like a nonzero one.
    if (!status || *status != 0)
        throw std::runtime_error("the service did not stop cleanly; its stderr:\n" + FProcesso->err());
}

} // namespace kovra::bench
