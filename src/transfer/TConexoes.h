#pragma once

#include "configuration/kovraBanco.h"
#include "database/KovraDB.h"

#include <memory>

namespace kovra {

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
    // The log database's KOVRA_LOG.ID has no primary or unique key: nothing there stops a header
    // being copied twice.
    bool semChave = false;

    TConexoes() = default;
    TConexoes(const TConexoes&) = delete;
    TConexoes& operator=(const TConexoes&) = delete;
    ~TConexoes();

    // Opens the operational database, registers the service's user there (EXECUTE PROCEDURE
    // REGISTRAR_USUARIO, committed), then opens the log database and looks for the key on its
    // KOVRA_LOG.ID. The first error leaves with the database's text followed by " (banco de origem
    // <url>)" or " (banco de log <url>)"; what was opened before it is closed again.
    static std::unique_ptr<TConexoes> abrir(const IKovraBanco& banco);
};

} // namespace kovra
