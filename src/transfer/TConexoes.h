#pragma once

#include "configuration/kovraBanco.h"
#include "database/KovraDB.h"
#include "transfer/TVistoriaBanco.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace kovra {

// The administrator has one of the databases in maintenance (shut down, going down, read-only):
// the attempt let go of both connections, and a later one may find it back.
class EBancoEmManutencao : public std::runtime_error {
public:
    // qual is "origem" or "log"; modo in gfix's words ("shutdown single", "read_only").
    EBancoEmManutencao(const std::string& qual, const std::string& url, const std::string& modo)
        : std::runtime_error("Banco de " + qual + " " + url + " em manutenção (" + modo +
                             "): conexões liberadas até que ele volte")
    {
    }
};

// The configuration names one database twice where the transfer needs two (the log database is
// the source itself, or another entry's source): working on it would delete rows that nothing
// copied. Nothing changes that until the configuration does.
class EMesmoBanco : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Both connections of a worker, as one attempt opens them: the operational database, on which
// the service's user is registered, and its log database, with a transaction each.
//
// Threads: opened on whatever thread makes the attempt, then handed whole to the worker, whose
// thread alone uses them. Destroying it rolls back what is active and closes both connections;
// it never throws.
struct TConexoes {
    std::unique_ptr<TKovraDataBase> database;
    std::unique_ptr<TKovraTransaction> transacao;
    std::unique_ptr<TKovraDataBase> databaseLog;
    std::unique_ptr<TKovraTransaction> transacaoLog;
    // The operational database as its server sees it.
    TIdentidadeBanco identidadeOrigem;
    // The log database's KOVRA_LOG.ID has no primary or unique key: nothing there stops a header
    // being copied twice.
    bool semChave = false;
    // No trigger of the operational database posts EVT_INS_KOVRA_LOG: rows arrive unannounced.
    bool semGatilho = false;

    TConexoes() = default;
    TConexoes(const TConexoes&) = delete;
    TConexoes& operator=(const TConexoes&) = delete;
    ~TConexoes();

    // Opens the operational database, checks that it is not in maintenance, registers the
    // service's user there (EXECUTE PROCEDURE REGISTRAR_USUARIO, committed) and looks for the
    // trigger that posts the event; then opens the log database, checks that it is not in
    // maintenance nor the operational database itself, and looks for the key on its
    // KOVRA_LOG.ID. Whatever fails, what was opened is closed again before the error leaves:
    // EBancoEmManutencao for a database in maintenance (a refused attachment that says the
    // database is shut down or going down included), EMesmoBanco when the log database is the
    // operational one, otherwise the database's text followed by " (banco de origem <url>)" or
    // " (banco de log <url>)".
    static std::unique_ptr<TConexoes> abrir(const IKovraBanco& banco);

    // Sets a connection up as the workers open it: the database's connection string, user,
    // password, role and character set. Opens nothing.
    static void configurar(TKovraDataBase& database, const IBanco& banco);
    // What is said of a log database that is its source: both settings and the file they reach.
    static std::string textoMesmoBanco(const std::string& urlLog, const std::string& urlOrigem,
                                       const TIdentidadeBanco& identidade);
};

} // namespace kovra
