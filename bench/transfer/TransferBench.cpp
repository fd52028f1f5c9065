// Moves W = 20,000 audit headers with 3 field rows each (ciclo 1000) from an operational database
// into its log database on the local server, three rounds, each round once by the transfer
// routine with the real daily log file and once by a plain row-by-row copy straight over the
// client, each into a log database of its own. Prints each round, the medians and their ratio;
// then, three times each, the purge alone (a run that only deletes at the source what the log
// database holds) and a server-side pull (the log database reading the source through EXECUTE
// STATEMENT ... ON EXTERNAL); the cost of the log lines alone and the process's peak memory.
//   bench/transfer/transfer_bench [headers]
//   bench/transfer/transfer_bench [headers] purga   (the purge alone, three times, and nothing else)
#include "PlainCopy.h"

#include "configuration/kovraBancoImpl.h"
#include "configuration/kovraLogTransferConfigImpl.h"
#include "database/datasetUtil.h"
#include "log/untLog.h"
#include "support/TestDatabase.h"
#include "support/configurarBanco.h"
#include "transfer/untProcessaLogTransfer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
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

double mediana(std::array<double, 3> t)
{
    std::sort(t.begin(), t.end());
    return t[1];
}

test::TestDatabase& novoBanco(std::vector<std::unique_ptr<test::TestDatabase>>& bancos, const test::TempFolder& pasta,
                              const std::string& nome, const char* script)
{
    bancos.push_back(std::make_unique<test::TestDatabase>(pasta, nome));
    bancos.back()->runScript(std::string(KOVRA_SQL_DIR) + "/" + script);
    return *bancos.back();
}

// A source filled with W, its pages read once so that every reader meets them in the server's cache.
test::TestDatabase& novaOrigem(std::vector<std::unique_ptr<test::TestDatabase>>& bancos, const test::TempFolder& pasta,
                               const std::string& nome, int cabecalhos)
{
    test::TestDatabase& origem = novoBanco(bancos, pasta, nome, "operational.sql");
    preencher(origem, cabecalhos);
    origem.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS");
    return origem;
}

std::shared_ptr<TKovraBanco> entrada(const test::TestDatabase& origem, const test::TestDatabase& destino)
{
    auto banco = std::make_shared<TKovraBanco>();
    test::configurarBanco(*banco, origem);
    banco->setDescricao("Bench");
    test::configurarBanco(*banco->getLog(), destino);
    return banco;
}

// The log database pulls both tables from the source itself, row by row inside the server; the
// source's address and the login travel as parameters.
const std::string SqlPuxar = R"(EXECUTE BLOCK (
  "ORIGEM" VARCHAR(1000) = ?, "USUARIO_FB" VARCHAR(63) = ?, "SENHA_FB" VARCHAR(63) = ?)
AS
  DECLARE "ID" INTEGER; DECLARE "TABELA" VARCHAR(60); DECLARE "ID_USUARIO" INTEGER; DECLARE "USUARIO" VARCHAR(60);
  DECLARE "DATA" TIMESTAMP; DECLARE "TIPOEVENTO" VARCHAR(20); DECLARE "CODEMPRESA" INTEGER;
  DECLARE "OBSERVACAO" VARCHAR(500); DECLARE "CHAVE" VARCHAR(200); DECLARE "ID_KOVRA_LOG" INTEGER;
  DECLARE "CAMPO" VARCHAR(60); DECLARE "OLDVALUE" VARCHAR(1000); DECLARE "NEWVALUE" VARCHAR(1000);
  DECLARE "TIPOCAMPO" VARCHAR(20);
BEGIN
  FOR EXECUTE STATEMENT 'SELECT ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE FROM KOVRA_LOG'
    ON EXTERNAL :"ORIGEM" AS USER :"USUARIO_FB" PASSWORD :"SENHA_FB"
    INTO :"ID", :"TABELA", :"ID_USUARIO", :"USUARIO", :"DATA", :"TIPOEVENTO", :"CODEMPRESA", :"OBSERVACAO", :"CHAVE" DO
    INSERT INTO KOVRA_LOG (ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE)
    VALUES (:"ID", :"TABELA", :"ID_USUARIO", :"USUARIO", :"DATA", :"TIPOEVENTO", :"CODEMPRESA", :"OBSERVACAO", :"CHAVE");
  FOR EXECUTE STATEMENT 'SELECT ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO FROM KOVRA_LOG_CAMPOS'
    ON EXTERNAL :"ORIGEM" AS USER :"USUARIO_FB" PASSWORD :"SENHA_FB"
    INTO :"ID", :"ID_KOVRA_LOG", :"CAMPO", :"CHAVE", :"OLDVALUE", :"NEWVALUE", :"TIPOCAMPO" DO
    INSERT INTO KOVRA_LOG_CAMPOS (ID, ID_KOVRA_LOG, CAMPO, CHAVE, OLDVALUE, NEWVALUE, TIPOCAMPO)
    VALUES (:"ID", :"ID_KOVRA_LOG", :"CAMPO", :"CHAVE", :"OLDVALUE", :"NEWVALUE", :"TIPOCAMPO");
END)";

double puxar(const test::TestDatabase& origem, const test::TestDatabase& destino)
{
    const auto& server = test::FirebirdTestServer::get();
    TKovraDataBase conexao;
    conexao.SetDatabaseName(destino.url());
    conexao.DBParams().SetValue("user_name", server.user);
    conexao.DBParams().SetValue("password", server.password);
    conexao.DBParams().SetValue("lc_ctype", "UTF8");
    conexao.Open();
    TKovraTransaction transacao;
    transacao.SetDefaultDatabase(&conexao);
    auto t0 = Clock::now();
    transacao.StartTransaction();
    TDatasetUtil::executeSQL(
        &transacao, SqlPuxar,
        TParametros{{"", Variant(origem.url())}, {"", Variant(server.user)}, {"", Variant(server.password)}});
    transacao.Commit();
    return segundos(t0);
}

} // namespace

// The purge alone, on sources of their own, so that the deleted rows' cleanup in the server does
// not meet other runs: a log database that holds every row (a plain copy's), so a run that copies
// nothing (ciclo 0) only deletes them all at the source. Returns the time of each round.
std::array<double, 3> purgar(std::vector<std::unique_ptr<test::TestDatabase>>& bancos, const test::TempFolder& pasta,
                             const test::TestDatabase& logCompleto, int cabecalhos)
{
    auto semCopia = std::make_shared<TKovraLogTransferConfig>();
    semCopia->setCiclo(0);
    std::array<double, 3> purga{};
    for (int r = 0; r < 3; ++r) {
        test::TestDatabase& origem =
            novaOrigem(bancos, pasta, "origem-purga-" + std::to_string(r) + ".fdb", cabecalhos);
        auto t0 = Clock::now();
        TProcessaLogTransfer(semCopia, entrada(origem, logCompleto), std::make_shared<TLogNull>()).processar();
        purga[size_t(r)] = segundos(t0);
        if (origem.queryText("SELECT COUNT(*) FROM KOVRA_LOG") != "0")
            throw std::runtime_error("the purge left headers at the source");
    }
    return purga;
}

int main(int argc, char** argv)
{
    const int cabecalhos = argc > 1 ? std::atoi(argv[1]) : 20000;
    const bool soPurga = argc > 2 && std::string(argv[2]) == "purga";
    const int ciclo = 1000;
    const long linhas = cabecalhos * 4L;
    const auto& server = test::FirebirdTestServer::get();
    test::TempFolder pasta;
    std::vector<std::unique_ptr<test::TestDatabase>> bancos;
    auto configuracao = std::make_shared<TKovraLogTransferConfig>();
    configuracao->setCiclo(ciclo);
    auto arquivo = std::make_shared<TLogFile>((pasta.path() / "LOG" / "KovraLogTransfer.log").string());

    if (soPurga) {
        test::TestDatabase& origem = novaOrigem(bancos, pasta, "origem-copia.fdb", cabecalhos);
        test::TestDatabase& logCompleto = novoBanco(bancos, pasta, "log-completo.fdb", "log.sql");
        bench::copiarDireto(origem.url(), logCompleto.url(), {server.user, server.password}, ciclo);
        const auto purga = purgar(bancos, pasta, logCompleto, cabecalhos);
        std::printf("purge alone (%d headers, %ld rows deleted at the source): %.2f s %.2f s %.2f s, median %.2f s\n",
                    cabecalhos, linhas, purga[0], purga[1], purga[2], mediana(purga));
        return 0;
    }

    // The plain copy reads one source and leaves it; the transfer empties its source, so each of
    // its rounds gets one of its own, filled before the round starts.
    test::TestDatabase& origemCopia = novaOrigem(bancos, pasta, "origem-copia.fdb", cabecalhos);
    std::array<double, 3> direto{}, transfer{};
    long copiadas = 0;
    long picoAntes = 0;
    const test::TestDatabase* logCompleto = nullptr;
    for (int r = 0; r < 3; ++r) {
        const std::string n = std::to_string(r);
        test::TestDatabase& origem = novaOrigem(bancos, pasta, "origem-" + n + ".fdb", cabecalhos);
        test::TestDatabase& logDireto = novoBanco(bancos, pasta, "log-direto-" + n + ".fdb", "log.sql");
        test::TestDatabase& logTransfer = novoBanco(bancos, pasta, "log-transfer-" + n + ".fdb", "log.sql");
        logCompleto = &logDireto;

        auto t0 = Clock::now();
        copiadas = bench::copiarDireto(origemCopia.url(), logDireto.url(), {server.user, server.password}, ciclo);
        direto[size_t(r)] = segundos(t0);
        picoAntes = std::max(picoAntes, picoKb());

        TProcessaLogTransfer worker(configuracao, entrada(origem, logTransfer), arquivo);
        t0 = Clock::now();
        worker.processar();
        transfer[size_t(r)] = segundos(t0);
        std::printf("round %d: plain copy %.2f s (%.0f rows/s), processar %.2f s (%.0f rows/s), ratio %.2f; "
                    "log database: %s headers, %s field rows\n",
                    r + 1, direto[size_t(r)], copiadas / direto[size_t(r)], transfer[size_t(r)],
                    linhas / transfer[size_t(r)], direto[size_t(r)] / transfer[size_t(r)],
                    logTransfer.queryText("SELECT COUNT(*) FROM KOVRA_LOG").c_str(),
                    logTransfer.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS").c_str());
    }
    const long picoDepois = picoKb();

    const std::array<double, 3> purga = purgar(bancos, pasta, *logCompleto, cabecalhos);
    std::array<double, 3> pull{};
    for (int r = 0; r < 3; ++r) {
        test::TestDatabase& logPull = novoBanco(bancos, pasta, "log-pull-" + std::to_string(r) + ".fdb", "log.sql");
        pull[size_t(r)] = puxar(origemCopia, logPull);
    }

    // The log lines alone: one line per row, as the transfer writes them.
    auto soLog = std::make_shared<TLogFile>((pasta.path() / "LOG2" / "KovraLogTransfer.log").string());
    auto t0 = Clock::now();
    for (long i = 1; i <= linhas; ++i)
        soLog->info("[Bench]  " + std::to_string(i) + " / 3000 ");
    const double log = segundos(t0);

    const double mDireto = mediana(direto), mTransfer = mediana(transfer), mPurga = mediana(purga),
                 mPull = mediana(pull);
    std::printf("workload: %d headers x 3 field rows = %ld rows, ciclo %d; medians of three\n", cabecalhos, linhas,
                ciclo);
    std::printf("plain copy:  %ld rows in %.2f s = %.0f rows/s\n", copiadas, mDireto, copiadas / mDireto);
    std::printf("processar:   %ld rows in %.2f s = %.0f rows/s (with %ld log lines)\n", linhas, mTransfer,
                linhas / mTransfer, linhas);
    std::printf("ratio processar / plain copy: %.2f (goal at least 2.0)\n", mDireto / mTransfer);
    std::printf("server-side pull: %ld rows in %.2f s = %.0f rows/s (processar takes %.1fx its time)\n", linhas, mPull,
                linhas / mPull, mTransfer / mPull);
    std::printf("purge alone (%d headers, %ld rows deleted at the source): %.2f s (%.0f%% of processar's time)\n",
                cabecalhos, linhas, mPurga, 100 * mPurga / mTransfer);
    std::printf("log lines alone: %ld in %.2f s = %.0f lines/s (%.0f%% of processar's time)\n", linhas, log,
                linhas / log, 100 * log / mTransfer);
    std::printf("peak RSS: %ld KB before the transfers, %ld KB after (%s 64 MB)\n", picoAntes, picoDepois,
                picoDepois < 64 * 1024 ? "under" : "OVER");
    return 0;
}
