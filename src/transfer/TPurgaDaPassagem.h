#pragma once

#include "database/KovraDB.h"
#include "transfer/TConflitos.h"
#include "transfer/TCronometro.h"
#include "transfer/TPurga.h"

#include <cstdint>

namespace kovra {

// The purge that opens each pass of a run, up to the log database's highest ID. When its last
// page's deletes leave no source header up to that ID, they wait, for the copy to make on its
// reading thread while the log database writes (apagarPendentes), and the copy reads from the next
// ID on, as it would once they are made; otherwise they are made at once.
//
// Threads: the worker's, inside a run, on the run's two transactions, which it neither starts nor
// commits; apagarPendentes on whichever thread holds the source's transaction then. Failures:
// errors of either database leave as they are; what was deleted is undone by the run's rollback.
class TPurgaDaPassagem final {
public:
    // maximoLog: the log database's highest header ID when last read (0 before), kept by the
    // caller from run to run; only where the next reading starts, never a bound of its own.
    TPurgaDaPassagem(TKovraTransaction& origem, TKovraTransaction& log, int32_t& maximoLog, TCronometro cronometro);

    // Purges, leaving the last page's deletes for later when it may. Returns the headers left for
    // holding other content, only the first time a run's purge finds any: they are reported once
    // per run.
    TConflitos purgar();
    // The lowest header ID the copy after the last purgar reads.
    int32_t desde() const noexcept { return FDesde; }
    // Makes the deletes left for later, if any; a second call makes nothing.
    void apagarPendentes();

private:
    // The log database's highest header ID, as its full maximum would read it.
    int32_t lerMaximoLog();

    TKovraTransaction& FOrigem;
    TKovraTransaction& FLog;
    int32_t& FMaximoLog;
    const TCronometro FCronometro;
    TPurga::TApagar FPendentes;
    int32_t FDesde = 0;
    bool FConflitosInformados = false;
};

} // namespace kovra
