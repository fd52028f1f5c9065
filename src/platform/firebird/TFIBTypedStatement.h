#pragma once

#include "platform/firebird/IFIBConnectionUser.h"
#include "platform/firebird/TFIBInputMessage.h"
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/TFIBStatement.h"

#include <memory>
#include <string>

namespace kovra::platform {

class TpFIBDatabase;
class TpFIBTransaction;

// A statement without result rows (an insert, an EXECUTE BLOCK) run many times with values set by
// position: prepared once per connection (lent from the connection's cache of prepared
// statements, and given back when this object goes), its text parsed once, and executed with a
// typed input message (TFIBInputMessage) that is sent as it is.
//
// The text may name its inputs (":NAME", which then name them in errors) or give them as "?";
// the inputs are the "?" of the text the server receives, in order, a name used twice being two
// inputs. It runs in Transaction, on that transaction's connection.
//
// Owns its prepared statement and message; refers to the transaction and its connection, which
// must outlive it (closing the connection drops the statement first). Threads: one at a time.
// Errors: EFIBError with the server's or the layer's text, naming the connection; the statement
// stays usable after a failed execution, and is then not given back to the cache.
class TFIBTypedStatement final : private IFIBConnectionUser {
public:
    TFIBTypedStatement(TpFIBTransaction& Transaction, const std::string& SQL);
    ~TFIBTypedStatement();
    TFIBTypedStatement(const TFIBTypedStatement&) = delete;
    TFIBTypedStatement& operator=(const TFIBTypedStatement&) = delete;

    // The input message, prepared on first use (the transaction must then be active). The values
    // stay set across executions.
    TFIBInputMessage& Inputs();
    void Execute();

private:
    void ConnectionClosing() noexcept override;
    int ClosingOrder() const noexcept override { return 1; }
    void ConnectionDestroying() noexcept override;
    void prepare();

    TpFIBTransaction& FTransaction;
    TpFIBDatabase* FDatabase;
    TFIBParams FParams;
    std::unique_ptr<TFIBStatement> FStatement;
    std::unique_ptr<TFIBInputMessage> FInputs;
};

} // namespace kovra::platform
