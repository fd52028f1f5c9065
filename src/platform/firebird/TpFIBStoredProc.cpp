/*
 * Writes an EXECUTE PROCEDURE text from the server's system tables when the query has no text,
 * then runs it as an ordinary TpFIBQuery. The text is kept for later calls until the procedure
 * name is set again.
 */
#include "platform/firebird/TpFIBStoredProc.h"

namespace kovra::platform {

void TpFIBStoredProc::SetStoredProcName(const std::string& Value)
{
    FStoredProcName = Value;
    // Clearing also closes the query and drops the old parameters, so the next PrepareCall builds
    // a new text.
    SQL().Clear();
}

std::string TpFIBStoredProc::callText()
{
    if (!Transaction() || !Transaction()->Active())
        throw EFIBError("Transaction is not active");
    TpFIBDatabase& database = effectiveDatabase();

    TFIBParams lookupParams;
    lookupParams.Parse("SELECT RDB$PARAMETER_NAME, RDB$PARAMETER_TYPE FROM RDB$PROCEDURE_PARAMETERS "
                       "WHERE RDB$PROCEDURE_NAME = ? ORDER BY RDB$PARAMETER_TYPE, RDB$PARAMETER_NUMBER");
    lookupParams.Items(0).SetAsString(FStoredProcName);
    TFIBStatement lookup(database, *Transaction(), lookupParams.ServerSQL());
    lookup.OpenCursor(*Transaction(), lookupParams);
    std::string inputs;
    TFIBRow row;
    while (lookup.Fetch(row)) {
        // Type 0 marks an input. Outputs are skipped, as they come back as columns.
        if (row[1].asInt32() != 0)
            continue;
        std::string name = row[0].asString();
        // System names can be padded with blanks, which would end up inside the parameter name.
        name.erase(name.find_last_not_of(' ') + 1);
        inputs += (inputs.empty() ? ":" : ", :") + name;
    }

    // A procedure without inputs gives no rows above, just like an unknown one, so existence is
    // asked separately.
    TFIBParams existsParams;
    existsParams.Parse("SELECT 1 FROM RDB$PROCEDURES WHERE RDB$PROCEDURE_NAME = ?");
    existsParams.Items(0).SetAsString(FStoredProcName);
    TFIBStatement exists(database, *Transaction(), existsParams.ServerSQL());
    exists.OpenCursor(*Transaction(), existsParams);
    if (!exists.Fetch(row))
        throw EFIBError("Stored procedure \"" + FStoredProcName + "\" not found");
    exists.CloseCursor();

    // Inputs A and B of procedure P give "EXECUTE PROCEDURE P(:A, :B)"; without inputs the
    // brackets are left out.
    return "EXECUTE PROCEDURE " + FStoredProcName + (inputs.empty() ? "" : "(" + inputs + ")");
}

void TpFIBStoredProc::PrepareCall()
{
    if (SQL().Text().find_first_not_of(" \t\r\n") == std::string::npos && !FStoredProcName.empty())
        SQL().SetText(callText());
}

void TpFIBStoredProc::ExecProc()
{
    PrepareCall();
    ExecQuery();
}

} // namespace kovra::platform
