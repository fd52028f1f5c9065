// Single-row inserts as the transfer writes them (a new statement object and a new parameter
// list per row, through TDatasetUtil::executeSQL) against the client's object API with one
// statement prepared once, each in one transaction on a fresh database of the local server.
//
// A third side, the platform's statement prepared once, shows what the per-row statement object
// costs on the same wire traffic.
//
// Usage: bench_datasetutil_insert [rows [rounds [helper|query|raw]]]
// Defaults 20000 rows and 3 rounds; the order of the sides rotates between rounds and the totals
// are over all rounds. Naming one side runs only that one (for a profiler); the others then
// print as inf/nan.

#include "RawPreparedInsert.h"

#include "database/datasetUtil.h"
#include "support/TestDatabase.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <stdexcept>
#include <string>

namespace {

using namespace kovra;
using test::FirebirdTestServer;
using test::TempFolder;
using test::TestDatabase;

const char* const CreateTable =
    "CREATE TABLE KOVRA_LOG (ID INTEGER NOT NULL PRIMARY KEY, TABELA VARCHAR(60), ID_USUARIO INTEGER, "
    "USUARIO VARCHAR(60), DATA TIMESTAMP, TIPOEVENTO VARCHAR(1), CODEMPRESA INTEGER, OBSERVACAO VARCHAR(200), "
    "CHAVE VARCHAR(100))";

const char* const Insert =
    "INSERT INTO KOVRA_LOG ( ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
    "VALUES ( :ID, :TABELA, :ID_USUARIO, :USUARIO, :DATA, :TIPOEVENTO, :CODEMPRESA, :OBSERVACAO, :CHAVE)";

// The same statement as the client itself takes it: positional markers only.
const char* const InsertPositional =
    "INSERT INTO KOVRA_LOG ( ID, TABELA, ID_USUARIO, USUARIO, DATA, TIPOEVENTO, CODEMPRESA, OBSERVACAO, CHAVE) "
    "VALUES ( ?, ?, ?, ?, ?, ?, ?, ?, ?)";

void open(TKovraDataBase& connection, const TestDatabase& database)
{
    const FirebirdTestServer& server = FirebirdTestServer::get();
    connection.SetDatabaseName(database.url());
    connection.DBParams().SetValue("user_name", server.user);
    connection.DBParams().SetValue("password", server.password);
    connection.DBParams().SetValue("lc_ctype", "UTF8");
    connection.Open();
}

TKovraTransaction* startTransaction(TKovraDataBase& connection)
{
    auto* transaction = new TKovraTransaction(&connection);
    transaction->SetDefaultDatabase(&connection);
    transaction->StartTransaction();
    return transaction;
}

double oleDateOfRow(int row)
{
    return 45292.5 + row % 28 + (row % 60) / 86400.0;
}

double runThroughDatasetUtil(const TestDatabase& database, int rows)
{
    TKovraDataBase connection(nullptr);
    open(connection, database);
    TKovraTransaction* transaction = startTransaction(connection);

    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < rows; ++row) {
        const int id = row + 1;
        const TParametros parametros = TParametroBuild::construirBooleanString()
                                           ->add("ID", id)
                                           .add("TABELA", "CLIENTE")
                                           .add("ID_USUARIO", 1)
                                           .add("USUARIO", "usuario")
                                           .addDateTime("DATA", oleDateOfRow(row))
                                           .add("TIPOEVENTO", "I")
                                           .add("CODEMPRESA", 1)
                                           .add("OBSERVACAO", "observacao da linha " + std::to_string(id))
                                           .add("CHAVE", "ID=" + std::to_string(id))
                                           .build();
        TDatasetUtil::executeSQL(transaction, Insert, parametros);
    }
    transaction->Commit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The platform's statement prepared once and executed per row with new values: the same wire
// traffic as executeSQL, without its per-row statement object, lookup and parameter list.
double runPreparedQuery(const TestDatabase& database, int rows)
{
    TKovraDataBase connection(nullptr);
    open(connection, database);
    TKovraTransaction* transaction = startTransaction(connection);
    TKovraQuery query(nullptr);
    query.SetTransaction(transaction);
    query.SQL().SetText(Insert);
    query.Prepare();

    const auto start = std::chrono::steady_clock::now();
    for (int row = 0; row < rows; ++row) {
        const int id = row + 1;
        query.ParamByName("ID").SetAsInteger(id);
        query.ParamByName("TABELA").SetAsString("CLIENTE");
        query.ParamByName("ID_USUARIO").SetAsInteger(1);
        query.ParamByName("USUARIO").SetAsString("usuario");
        query.ParamByName("DATA").SetAsDateTime(oleDateOfRow(row));
        query.ParamByName("TIPOEVENTO").SetAsString("I");
        query.ParamByName("CODEMPRESA").SetAsInteger(1);
        query.ParamByName("OBSERVACAO").SetAsString("observacao da linha " + std::to_string(id));
        query.ParamByName("CHAVE").SetAsString("ID=" + std::to_string(id));
        query.ExecQuery();
    }
    transaction->Commit();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runRaw(const TestDatabase& database, int rows)
{
    const FirebirdTestServer& server = FirebirdTestServer::get();
    return bench::runRawPreparedInserts(database.url(), server.user, server.password, InsertPositional, 1, rows);
}

std::string count(const TestDatabase& database)
{
    return database.queryText("SELECT COUNT(*) FROM KOVRA_LOG");
}

struct Timings {
    double helperSeconds = 0;
    double querySeconds = 0;
    double rawSeconds = 0;
    // This process's CPU time per side: what our code costs, whatever the server and the other
    // load on the machine do to the wall clock.
    double helperCpu = 0;
    double queryCpu = 0;
    double rawCpu = 0;
};

double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// One round: each side on its own fresh database. The order rotates between rounds so that no
// side always meets a colder or warmer server.
Timings runRound(const TempFolder& folder, int round, int rows, const std::string& only)
{
    Timings timings;
    struct Side {
        const char* name;
        double (*run)(const TestDatabase&, int);
        double* seconds;
        double* cpu;
    };
    Side sides[] = {
        {"helper", runThroughDatasetUtil, &timings.helperSeconds, &timings.helperCpu},
        {"query", runPreparedQuery, &timings.querySeconds, &timings.queryCpu},
        {"raw", runRaw, &timings.rawSeconds, &timings.rawCpu},
    };
    for (int i = 0; i < 3; ++i) {
        const Side& side = sides[(i + round) % 3];
        if (!only.empty() && only != side.name)
            continue;
        TestDatabase database(folder, side.name + std::to_string(round) + ".fdb");
        database.execute(CreateTable);
        const double cpuBefore = processCpuSeconds();
        *side.seconds = side.run(database, rows);
        *side.cpu = processCpuSeconds() - cpuBefore;
        if (count(database) != std::to_string(rows))
            throw std::runtime_error(std::string(side.name) + " wrote " + count(database) + " rows instead of " +
                                     std::to_string(rows));
    }
    return timings;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const int rows = argc > 1 ? std::atoi(argv[1]) : 20000;
        const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
        const std::string only = argc > 3 ? argv[3] : "";
        if (rows <= 0 || rounds <= 0 || (only != "" && only != "helper" && only != "query" && only != "raw")) {
            std::fprintf(stderr, "usage: %s [rows [rounds [helper|query|raw]]]\n", argv[0]);
            return 2;
        }
        TempFolder folder;

        // Warm the server and the client library up before anything is timed.
        {
            TestDatabase warmUp(folder, "warmup.fdb");
            warmUp.execute(CreateTable);
            runRaw(warmUp, 1000);
        }

        Timings total;
        std::printf("rows per run: %d, rounds: %d (rates in rows/s)\n", rows, rounds);
        for (int round = 0; round < rounds; ++round) {
            const Timings t = runRound(folder, round, rows, only);
            std::printf("round %d: executeSQL %7.0f, query prepared once %7.0f, object API prepared once %7.0f\n",
                        round + 1, rows / t.helperSeconds, rows / t.querySeconds, rows / t.rawSeconds);
            total.helperSeconds += t.helperSeconds;
            total.querySeconds += t.querySeconds;
            total.rawSeconds += t.rawSeconds;
            total.helperCpu += t.helperCpu;
            total.queryCpu += t.queryCpu;
            total.rawCpu += t.rawCpu;
        }

        const double all = static_cast<double>(rows) * rounds;
        const double helperRate = all / total.helperSeconds;
        const double queryRate = all / total.querySeconds;
        const double rawRate = all / total.rawSeconds;
        std::printf("TDatasetUtil::executeSQL, new statement per row: %8.0f rows/s\n", helperRate);
        std::printf("TKovraQuery prepared once, values per row:       %8.0f rows/s\n", queryRate);
        std::printf("object API, one statement prepared once:         %8.0f rows/s\n", rawRate);
        std::printf("client CPU per row: executeSQL %.1f us, query %.1f us, object API %.1f us\n",
                    total.helperCpu / all * 1e6, total.queryCpu / all * 1e6, total.rawCpu / all * 1e6);
        std::printf("ratio executeSQL / query prepared once:          %8.3f (target >= 0.8)\n", helperRate / queryRate);
        std::printf("ratio executeSQL / object API prepared once:     %8.3f (target >= 0.8)\n", helperRate / rawRate);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "benchmark failed: %s\n", error.what());
        return 1;
    }
}
