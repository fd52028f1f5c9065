// Moves W = 20,000 audit headers with 3 field rows each (ciclo 1000) from an operational database
// into its log database, twice on the local server: once by the transfer routine with the real
// daily log file, once by a plain copy straight over the client. Prints both rates, their ratio,
// the cost of the log lines alone and the process's peak memory.
//   bench/transfer/transfer_bench [headers]
#include "PlainCopy.h"

#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "log/untLog.h"
#include "support/TestDatabase.h"
#include "support/configurarBanco.h"
#include "transfer/untProcessaLogTransfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

using namespace kovra;
using Clock = std::chrono::steady_clock;

namespace {

double segundos(Clock::time_point desde)
{
    return std::chrono::duration<double>(Clock::now() - desde).count();
}

long picoKb()
{
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

void preencher(const test::TestDatabase& db, int cabecalhos)
{
    db.execute(
        "EXECUTE BLOCK AS DECLARE I INTEGER = 1; DECLARE J INTEGER; BEGIN "
        "WHILE (I <= " +
        std::to_string(cabecalhos) +
        ") DO BEGIN "
        "  INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
        "  VALUES (:I, 'PRODUTO', MOD(:I, 50), 'usuário ' || MOD(:I, 50), "
        "          DATEADD(:I SECOND TO TIMESTAMP '2024-03-05 08:00:00'), 'UPDATE', 1, "
        "          'alteração de preço pelo cadastro ' || :I, 'CODIGO=' || :I); "
        "  J = 1; "
        "  WHILE (J <= 3) DO BEGIN "
        "    INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO) "
        "    VALUES (:I * 3 + :J, :I, 'PRECO' || :J, 'CODIGO=' || :I, '10,' || :J, '12,' || :J, 'NUMERIC'); "
        "    J = J + 1; "
        "  END "
        "  I = I + 1; "
        "END END");
}

} // namespace

int main(int argc, char** argv)
{
    const int cabecalhos = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int ciclo = 1000;
    const auto& server = test::FirebirdTestServer::get();
    test::TempFolder pasta;
    test::TestDatabase origem(pasta, "origem.fdb");
    test::TestDatabase logDireto(pasta, "log-direto.fdb");
    test::TestDatabase logTransfer(pasta, "log-transfer.fdb");
    origem.runScript(std::string(KOVRA_SQL_DIR) + "/operational.sql");
    logDireto.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
    logTransfer.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
    preencher(origem, cabecalhos);
    const long linhas = cabecalhos * 4L;
    // Both runs read the source with its pages in the server's cache.
    origem.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS");

    // The plain copy twice, into two log databases: the first run meets the freshly written
    // source, the second one the same source settled; the faster of the two is the yardstick.
    test::TestDatabase logAquecimento(pasta, "log-aquecimento.fdb");
    logAquecimento.runScript(std::string(KOVRA_SQL_DIR) + "/log.sql");
    auto t0 = Clock::now();
    bench::copiarDireto(origem.url(), logAquecimento.url(), {server.user, server.password}, ciclo);
    double primeiraCopia = segundos(t0);
    t0 = Clock::now();
    long copiadas = bench::copiarDireto(origem.url(), logDireto.url(), {server.user, server.password}, ciclo);
    double direto = std::min(segundos(t0), primeiraCopia);
    long picoAntes = picoKb();

    auto banco = std::make_shared<TKovraBanco>();
    test::configurarBanco(*banco, origem);
    banco->setDescricao("Bench");
    test::configurarBanco(*banco->getLog(), logTransfer);
    auto configuracao = std::make_shared<TKovraLogTransferConfig>();
    configuracao->setCiclo(ciclo);
    auto arquivo = std::make_shared<TLogFile>((pasta.path() / "LOG" / "KovraLogTransfer.log").string());
    TProcessaLogTransfer worker(configuracao, banco, arquivo);
    t0 = Clock::now();
    worker.processar();
    double transfer = segundos(t0);
    long picoDepois = picoKb();

    // The purge alone, on a source of its own filled the same way, so that the deleted rows'
    // cleanup in the server does not meet the runs above: the plain copy's log database holds
    // every row, so a run that copies nothing (ciclo 0) only deletes them all at that source.
    test::TestDatabase origemPurga(pasta, "origem-purga.fdb");
    origemPurga.runScript(std::string(KOVRA_SQL_DIR) + "/operational.sql");
    preencher(origemPurga, cabecalhos);
    origemPurga.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS");
    auto bancoPurga = std::make_shared<TKovraBanco>();
    test::configurarBanco(*bancoPurga, origemPurga);
    test::configurarBanco(*bancoPurga->getLog(), logDireto);
    auto semCopia = std::make_shared<TKovraLogTransferConfig>();
    semCopia->setCiclo(0);
    t0 = Clock::now();
    TProcessaLogTransfer(semCopia, bancoPurga, std::make_shared<TLogNull>()).processar();
    double purga = segundos(t0);

    // The log lines alone: one line per row, as the transfer writes them.
    auto soLog = std::make_shared<TLogFile>((pasta.path() / "LOG2" / "KovraLogTransfer.log").string());
    t0 = Clock::now();
    for (long i = 1; i <= linhas; ++i)
        soLog->info("[Bench]  " + std::to_string(i) + " / 3000 ");
    double log = segundos(t0);

    std::printf("workload: %d headers x 3 field rows = %ld rows, ciclo %d\n", cabecalhos, linhas, ciclo);
    std::printf("plain copy:  %ld rows in %.2f s = %.0f rows/s (first run %.2f s)\n", copiadas, direto,
                copiadas / direto, primeiraCopia);
    std::printf("processar:   %ld rows in %.2f s = %.0f rows/s (with %ld log lines)\n", linhas, transfer,
                linhas / transfer, linhas);
    std::printf("ratio processar / plain copy: %.2f\n", (linhas / transfer) / (copiadas / direto));
    std::printf("purge alone (%d headers, %ld rows deleted at the source): %.2f s (%.0f%% of processar's time)\n",
                cabecalhos, linhas, purga, 100 * purga / transfer);
    std::printf("log lines alone: %ld in %.2f s = %.0f lines/s (%.0f%% of processar's time)\n", linhas, log,
                linhas / log, 100 * log / transfer);
    std::printf("peak RSS: %ld KB before processar, %ld KB after (%s 64 MB)\n", picoAntes, picoDepois,
                picoDepois < 64 * 1024 ? "under" : "OVER");
    std::printf("log database rows: %s headers, %s field rows\n",
                logTransfer.queryText("SELECT COUNT(*) FROM KOVRA_LOG").c_str(),
                logTransfer.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS").c_str());
    return 0;
}
