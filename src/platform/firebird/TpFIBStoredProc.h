#pragma once

#include "platform/firebird/TpFIBQuery.h"

#include <string>

namespace kovra::platform {

// A stored-procedure call. With StoredProcName set and no SQL text of its own, ExecProc reads
// the procedure's input parameters from the database (in its active transaction) and sets the
// text "EXECUTE PROCEDURE NAME(:P1, :P2, ...)", its parameters named after the procedure's, so
// they are known from then on; otherwise it runs its SQL text. Output parameters are the output
// columns.
//
// Errors: EFIBError (an unknown procedure, and everything TpFIBQuery raises).
class TpFIBStoredProc : public TpFIBQuery {
public:
    explicit TpFIBStoredProc(TComponent* AOwner = nullptr) : TpFIBQuery(AOwner) {}

    const std::string& StoredProcName() const noexcept { return FStoredProcName; }
    // Clears the SQL text.
    void SetStoredProcName(const std::string& Value);
    // Makes the call text when there is none, so that its parameters can be set by name.
    void PrepareCall();
    // PrepareCall, then ExecQuery.
    void ExecProc();

private:
    std::string callText();

    std::string FStoredProcName;
};

} // namespace kovra::platform
