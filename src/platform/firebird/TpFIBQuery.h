#pragma once

#include "platform/firebird/TComponent.h"
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/TFIBStatement.h"
#include "platform/firebird/TStringList.h"
#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBTransaction.h"
#include "platform/variant/Variant.h"

#include <memory>
#include <string>

namespace kovra::platform {

// One SQL statement with input parameters and output columns. Parameters are known as soon as
// the SQL text is set (":NAME" by name, "?" and every parameter by position); the statement is
// prepared on the first ExecQuery, borrowed from its connection's cache of prepared statements,
// and given back when the text changes, the query is freed, or the connection closes.
//
// ExecQuery of a select reads its first row into the output columns (Eof tells whether there was
// one); of EXECUTE PROCEDURE or a statement with RETURNING, its single output row; other
// statements leave FieldCount 0.
//
// Errors: EFIBError (no database or transaction, transaction not active, the server's text, a
// parameter that cannot be converted); the query stays usable. Threads: one at a time.
class TpFIBQuery : public TComponent, private IFIBConnectionUser, private IFIBTransactionUser {
public:
    explicit TpFIBQuery(TComponent* AOwner = nullptr);
    ~TpFIBQuery() override;

    // Database defaults to the transaction's DefaultDatabase when left unset.
    TpFIBDatabase* Database() const noexcept { return FDatabase; }
    void SetDatabase(TpFIBDatabase* Value);
    TpFIBTransaction* Transaction() const noexcept { return FTransaction; }
    void SetTransaction(TpFIBTransaction* Value);

    TStringList& SQL() noexcept { return FSQL; }

    TFIBParams& Params() noexcept { return FParams; }
    TFIBParam& ParamByName(const std::string& Name) { return FParams.ByName(Name); }
    int ParamCount() const noexcept { return FParams.Count(); }

    void Prepare();
    bool Prepared() const noexcept { return static_cast<bool>(FStatement); }
    void ExecQuery();
    // Forgets the output row and gives the prepared statement back.
    void Close() noexcept;

    // Output columns of the last ExecQuery.
    int FieldCount() const noexcept { return static_cast<int>(FColumns.size()); }
    const TFIBColumnInfo& FieldInfo(int Index) const;
    // Null for SQL NULL; NUMERIC/DECIMAL as Currency (up to four decimals) or Double.
    Variant FieldValue(int Index) const;
    Variant FieldByName(const std::string& Name) const;
    bool Eof() const noexcept { return FEof; }

protected:
    // The connection the statement runs on: Database, else the transaction's.
    TpFIBDatabase& effectiveDatabase() const;
    void SQLChanged();

private:
    void ConnectionClosing() noexcept override { Close(); }
    int ClosingOrder() const noexcept override { return 1; }
    void ConnectionDestroying() noexcept override;
    // The output row stays readable; the prepared statement goes back to the connection.
    void TransactionEnding() override { FStatement.reset(); }
    void TransactionDestroying() noexcept override { FTransaction = nullptr; }

    TpFIBDatabase* FDatabase = nullptr;
    TpFIBDatabase* FPreparedOn = nullptr;
    TpFIBTransaction* FTransaction = nullptr;
    TStringList FSQL;
    TFIBParams FParams;
    std::unique_ptr<TFIBStatement> FStatement;
    std::vector<TFIBColumnInfo> FColumns;
    TFIBRow FRow;
    bool FEof = true;
};

} // namespace kovra::platform
