#pragma once

#include "database/KovraDB.h"
#include "transfer/TCronometro.h"

#include <functional>

namespace kovra {

// The commit that ends a pass of a run: the operational database's transaction (the purge's
// deletes) and the log database's (the batch's inserts), retained, at once: the operational one on
// a thread of its own, the log one on the caller's. Each is a write to its own database's disk
// that the other need not wait for; a pass's commit points are safe in either order, so neither
// waits for the other and a failure of one undoes nothing of the other.
//
// Threads: the caller's; the operational transaction is handed to the helper thread for its commit
// and is the caller's again when commitar returns or throws. antes is called on the caller's
// thread, for each active transaction in turn, before either commit starts; cronometro, when set,
// is told the time both took as phase fase. Failures: the log database's error if it failed, the
// operational one's otherwise, as they came.
class TCommitPar final {
public:
    using TAntes = std::function<void(const TKovraTransaction&)>;

    static void commitar(TKovraTransaction& origem, TKovraTransaction& log, const TAntes& antes,
                         const TCronometro& cronometro, const char* fase);
};

} // namespace kovra
