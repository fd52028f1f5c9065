#pragma once

#include "database/KovraDB.h"

namespace kovra {

// Rolls back a transaction that is active, and leaves an inactive one alone. The rollback's errors
// pass on.
inline void rollbackSeAtiva(TKovraTransaction& transacao)
{
    if (transacao.Active())
        transacao.Rollback();
}

} // namespace kovra
