// Runs one transfer between two test databases and dies, as a crash would, just before the
// commit with the given number (counting every commit of the run from 1), or just after the
// slice with the given number is written (counting every slice of every batch of the run from 1;
// 0 for none). Exits 0 when the run ends before reaching either.
//   TransferCrash <operational url> <log url> <ciclo> <commit number> [<slice number>]
#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "support/FirebirdTestServer.h"
#include "transfer/untProcessaLogTransfer.h"

#include <cstdlib>
#include <iostream>
#include <unistd.h>

using namespace kovra;

namespace {
void configurar(IBanco& banco, const std::string& url)
{
    const auto& server = test::FirebirdTestServer::get();
    // url is host/port:path; the entry takes the parts.
    auto barra = url.find('/');
    auto doisPontos = url.find(':', barra);
    banco.setHostName(url.substr(0, barra));
    banco.setPort(std::stoi(url.substr(barra + 1, doisPontos - barra - 1)));
    banco.setDataBase(url.substr(doisPontos + 1));
    banco.setUserName(server.user);
    banco.setPassword(server.password);
    banco.setRole("");
    banco.setCharset("UTF8");
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 && argc != 6) {
        std::cerr << "usage: TransferCrash <operational url> <log url> <ciclo> <commit number> [<slice number>]\n";
        return 2;
    }
    auto banco = std::make_shared<TKovraBanco>();
    configurar(*banco, argv[1]);
    configurar(*banco->getLog(), argv[2]);
    banco->setDescricao("Crash");
    auto configuracao = std::make_shared<TKovraLogTransferConfig>();
    configuracao->setCiclo(std::atoi(argv[3]));
    const int alvo = std::atoi(argv[4]);
    const int fatiaAlvo = argc == 6 ? std::atoi(argv[5]) : 0;

    TProcessaLogTransfer worker(configuracao, banco, std::make_shared<TLogNull>());
    int commits = 0;
    worker.setAntesDoCommit([&](const TKovraTransaction&) {
        if (++commits == alvo)
            _exit(9);
    });
    int fatias = 0;
    worker.setDepoisDaFatia([&] {
        if (++fatias == fatiaAlvo)
            _exit(9);
    });
    worker.processar();
    return 0;
}
