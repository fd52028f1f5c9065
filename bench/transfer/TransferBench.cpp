// Moves W = 20,000 audit headers with 3 field rows each (ciclo 1000) from an operational database
// into its log database on the local server, three rounds, each round once by the transfer
// routine with the real daily log file and once by a plain row-by-row copy straight over the
// client, each into a log database of its own. Prints each round with where processar's time went
// and the server's processor time per 10,000 rows moved (both databases; the server is shared, so
// whatever else it serves meanwhile counts too), the medians and their ratio; then, three times
// each, the purge alone (a run that only deletes at the source what the log database holds) and a
// server-side pull (the log database reading the source through EXECUTE STATEMENT ... ON
// EXTERNAL); the cost of the log lines alone and the process's peak memory.
//   bench/transfer/transfer_bench [headers]
//   bench/transfer/transfer_bench [headers] purga     (the purge alone, three times, and nothing else)
// End to end, as an administrator sees it:
//   bench/transfer/transfer_bench [headers] servico   (three rounds: the real program started with one
//       entry, the headers x 3 field rows waiting, timed from its start until every row is in the
//       log database and the source is empty, beside the plain copy of the same rows)
//   bench/transfer/transfer_bench [headers] memoria   (the real program with ciclo 1,000,000 and
//       headers x 1 field row waiting, a million by default: its peak memory while it moves them,
//       and its memory once the run has ended)
#include "PlainCopy.h"
#include "ServicoReal.h"
#include "common/firebirdServerSeconds.h"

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
#include <map>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>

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

void preencher(const test::TestDatabase& db, int cabecalhos, int campos = 3)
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
        "  WHILE (J <= " +
        std::to_string(campos) +
        ") DO BEGIN "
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

// Where a run's time went: the phases processar reports, in seconds.
using Fases = std::map<std::string, double>;

void imprimirFases(const Fases& fases, double total)
{
    double medido = 0;
    std::printf("  where processar's %.2f s went:", total);
    for (const auto& [fase, t] : fases) {
        std::printf(" %s %.2f s (%.0f%%);", fase.c_str(), t, 100 * t / total);
        medido += t;
    }
    std::printf(" the rest %.2f s (%.0f%%)\n", total - medido, 100 * (total - medido) / total);
}

// Light probes of index look-ups only: whether the log database holds a header and a field row,
// and whether the source holds any header.
class Sonda {
public:
    explicit Sonda(const test::TestDatabase& db)
    {
        const auto& server = test::FirebirdTestServer::get();
        FConexao.SetDatabaseName(db.url());
        FConexao.DBParams().SetValue("user_name", server.user);
        FConexao.DBParams().SetValue("password", server.password);
        FConexao.DBParams().SetValue("lc_ctype", "UTF8");
        FConexao.Open();
        FTransacao.SetDefaultDatabase(&FConexao);
        FTransacao.TRParams().Clear();
        for (const char* linha : {"read", "read_committed", "rec_version", "nowait"})
            FTransacao.TRParams().Add(linha);
        FTransacao.StartTransaction();
    }
    bool tem(const std::string& tabela, int id)
    {
        auto ds = TDatasetUtil::openSQL(&FTransacao, "SELECT 1 FROM " + tabela + " WHERE ID = ?",
                                        TParametros{{"", Variant(id)}});
        return !ds->IsEmpty();
    }
    bool vazia()
    {
        auto ds = TDatasetUtil::openSQL(&FTransacao, "SELECT FIRST 1 ID FROM KOVRA_LOG", TParametros{});
        return ds->IsEmpty();
    }

private:
    TKovraDataBase FConexao;
    TKovraTransaction FTransacao;
};

// The end-to-end rounds: the real program against the plain copy, each round on databases of
// its own.
int ponta(int cabecalhos)
{
    const int ciclo = 1000;
    const long linhas = cabecalhos * 4L;
    const auto& server = test::FirebirdTestServer::get();
    test::TempFolder pasta;
    std::vector<std::unique_ptr<test::TestDatabase>> bancos;
    test::TestDatabase& origemCopia = novaOrigem(bancos, pasta, "origem-copia.fdb", cabecalhos);
    std::array<double, 3> direto{}, servico{}, cpuDireto{}, cpuServico{};
    for (int r = 0; r < 3; ++r) {
        const std::string n = std::to_string(r);
        test::TestDatabase& origem = novaOrigem(bancos, pasta, "origem-" + n + ".fdb", cabecalhos);
        test::TestDatabase& logDireto = novoBanco(bancos, pasta, "log-direto-" + n + ".fdb", "log.sql");
        test::TestDatabase& logServico = novoBanco(bancos, pasta, "log-servico-" + n + ".fdb", "log.sql");

        double cpu0 = bench::firebirdServerSeconds();
        auto t0 = Clock::now();
        bench::copiarDireto(origemCopia.url(), logDireto.url(), {server.user, server.password}, ciclo);
        direto[size_t(r)] = segundos(t0);
        cpuDireto[size_t(r)] = bench::firebirdServerSeconds() - cpu0;

        Sonda noLog(logServico);
        Sonda naOrigem(origem);
        auto banco = entrada(origem, logServico);
        banco->setUsaLog(true);
        cpu0 = bench::firebirdServerSeconds();
        t0 = Clock::now();
        bench::ServicoReal programa(pasta.path() / ("servico-" + n), {banco}, ciclo);
        while (!(noLog.tem("KOVRA_LOG", cabecalhos) && noLog.tem("KOVRA_LOG_CAMPOS", cabecalhos * 3 + 3) &&
                 naOrigem.vazia())) {
            if (segundos(t0) > 3600)
                throw std::runtime_error("the service did not move the rows within an hour");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        servico[size_t(r)] = segundos(t0);
        cpuServico[size_t(r)] = bench::firebirdServerSeconds() - cpu0;
        programa.parar();
        if (logServico.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS") != std::to_string(cabecalhos * 3))
            throw std::runtime_error("the service's log database does not hold every field row once");
        std::printf("round %d: plain copy %.2f s (%.0f rows/s, server %.2f s per 10,000 rows), service start to all "
                    "rows in and the source empty %.2f s (%.0f rows/s, server %.2f s per 10,000 rows), ratio %.2f\n",
                    r + 1, direto[size_t(r)], linhas / direto[size_t(r)], cpuDireto[size_t(r)] * 10000 / linhas,
                    servico[size_t(r)], linhas / servico[size_t(r)], cpuServico[size_t(r)] * 10000 / linhas,
                    direto[size_t(r)] / servico[size_t(r)]);
    }
    std::printf("workload: %d headers x 3 field rows = %ld rows, ciclo %d; medians of three\n", cabecalhos, linhas,
                ciclo);
    std::printf("plain copy: %.2f s = %.0f rows/s; server %.2f s per 10,000 rows\n", mediana(direto),
                linhas / mediana(direto), mediana(cpuDireto) * 10000 / linhas);
    std::printf("service:    %.2f s = %.0f rows/s; server %.2f s per 10,000 rows\n", mediana(servico),
                linhas / mediana(servico), mediana(cpuServico) * 10000 / linhas);
    std::printf("ratio service / plain copy, end to end: %.2f (goal at least 3.0)\n",
                mediana(direto) / mediana(servico));
    return 0;
}

// The real program with ciclo 1,000,000 and a backlog of headers x 1 field row: its memory while
// it moves them in one batch, and once the run has ended.
int memoria(int cabecalhos)
{
    test::TempFolder pasta;
    std::vector<std::unique_ptr<test::TestDatabase>> bancos;
    auto t0 = Clock::now();
    test::TestDatabase& origem = novoBanco(bancos, pasta, "origem.fdb", "operational.sql");
    preencher(origem, cabecalhos, 1);
    test::TestDatabase& log = novoBanco(bancos, pasta, "log.fdb", "log.sql");
    std::printf("%d headers x 1 field row written at the source in %.1f s\n", cabecalhos, segundos(t0));

    Sonda noLog(log);
    Sonda naOrigem(origem);
    auto banco = entrada(origem, log);
    banco->setUsaLog(true);
    t0 = Clock::now();
    bench::ServicoReal programa(pasta.path() / "servico", {banco}, 1000000);
    long pico = 0;
    while (!(noLog.tem("KOVRA_LOG", cabecalhos) && noLog.tem("KOVRA_LOG_CAMPOS", cabecalhos * 3 + 1) &&
             naOrigem.vazia())) {
        pico = std::max(pico, programa.statusKb("VmRSS"));
        if (segundos(t0) > 7200)
            throw std::runtime_error("the service did not move the rows within two hours");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const double tempo = segundos(t0);
    while (programa.registrou("[Bench] Processado com sucesso") == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const long hwm = programa.statusKb("VmHWM");
    const long depois = programa.statusKb("VmRSS");
    std::printf("moved %ld rows with ciclo 1,000,000 in %.1f s (%.0f rows/s)\n", cabecalhos * 2L, tempo,
                cabecalhos * 2L / tempo);
    std::printf("peak RSS (VmHWM) %.1f MB, highest VmRSS sampled %.1f MB (goal under 64 MB: %s)\n", hwm / 1024.0,
                pico / 1024.0, hwm < 64 * 1024 ? "met" : "MISSED");
    std::printf("RSS 2 s after the run ended: %.1f MB (goal under 32 MB: %s)\n", depois / 1024.0,
                depois < 32 * 1024 ? "met" : "MISSED");
    programa.parar();
    return 0;
}

int main(int argc, char** argv)
{
    const std::string modo = argc > 2 ? argv[2] : "";
    if (modo == "servico")
        return ponta(argc > 1 ? std::atoi(argv[1]) : 20000);
    if (modo == "memoria")
        return memoria(argc > 1 ? std::atoi(argv[1]) : 1000000);
    const int cabecalhos = argc > 1 ? std::atoi(argv[1]) : 20000;
    const bool soPurga = modo == "purga";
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
    std::array<double, 3> direto{}, transfer{}, cpuDireto{}, cpuTransfer{};
    long copiadas = 0;
    long picoAntes = 0;
    const test::TestDatabase* logCompleto = nullptr;
    for (int r = 0; r < 3; ++r) {
        const std::string n = std::to_string(r);
        test::TestDatabase& origem = novaOrigem(bancos, pasta, "origem-" + n + ".fdb", cabecalhos);
        test::TestDatabase& logDireto = novoBanco(bancos, pasta, "log-direto-" + n + ".fdb", "log.sql");
        test::TestDatabase& logTransfer = novoBanco(bancos, pasta, "log-transfer-" + n + ".fdb", "log.sql");
        logCompleto = &logDireto;

        double cpu0 = bench::firebirdServerSeconds();
        auto t0 = Clock::now();
        copiadas = bench::copiarDireto(origemCopia.url(), logDireto.url(), {server.user, server.password}, ciclo);
        direto[size_t(r)] = segundos(t0);
        cpuDireto[size_t(r)] = bench::firebirdServerSeconds() - cpu0;
        picoAntes = std::max(picoAntes, picoKb());

        TProcessaLogTransfer worker(configuracao, entrada(origem, logTransfer), arquivo);
        Fases fases;
        worker.setCronometro([&fases](const char* fase, std::chrono::steady_clock::duration d) {
            fases[fase] += std::chrono::duration<double>(d).count();
        });
        cpu0 = bench::firebirdServerSeconds();
        t0 = Clock::now();
        worker.processar();
        transfer[size_t(r)] = segundos(t0);
        cpuTransfer[size_t(r)] = bench::firebirdServerSeconds() - cpu0;
        std::printf("round %d: plain copy %.2f s (%.0f rows/s), processar %.2f s (%.0f rows/s), ratio %.2f; "
                    "log database: %s headers, %s field rows; server processor per 10,000 rows: plain copy %.2f s, "
                    "processar %.2f s\n",
                    r + 1, direto[size_t(r)], copiadas / direto[size_t(r)], transfer[size_t(r)],
                    linhas / transfer[size_t(r)], direto[size_t(r)] / transfer[size_t(r)],
                    logTransfer.queryText("SELECT COUNT(*) FROM KOVRA_LOG").c_str(),
                    logTransfer.queryText("SELECT COUNT(*) FROM KOVRA_LOG_CAMPOS").c_str(),
                    cpuDireto[size_t(r)] * 10000 / copiadas, cpuTransfer[size_t(r)] * 10000 / linhas);
        imprimirFases(fases, transfer[size_t(r)]);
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
    std::printf("plain copy:  %ld rows in %.2f s = %.0f rows/s; server %.2f s per 10,000 rows\n", copiadas, mDireto,
                copiadas / mDireto, mediana(cpuDireto) * 10000 / copiadas);
    std::printf("processar:   %ld rows in %.2f s = %.0f rows/s (with %ld log lines); server %.2f s per 10,000 rows\n",
                linhas, mTransfer, linhas / mTransfer, linhas, mediana(cpuTransfer) * 10000 / linhas);
    std::printf("ratio processar / plain copy: %.2f (goal at least 3.5)\n", mDireto / mTransfer);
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
