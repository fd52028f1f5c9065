#pragma once

#include "platform/firebird/IFIBConnectionUser.h"
#include "platform/firebird/IFIBTransactionUser.h"
#include "platform/firebird/TFIBInputMessage.h"
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/TFIBStatement.h"
#include "platform/variant/Variant.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kovra::platform {

class TpFIBDatabase;
class TpFIBTransaction;

// A select read forward only: prepared once per connection (lent from the connection's cache of
// prepared statements, given back when this object goes), opened with a typed input message
// (TFIBInputMessage), its rows fetched one at a time into the statement's own buffer, each column
// converted only when it is read, as the type asked for. Nothing of a row is kept once the next
// is fetched, so reading a result of any size takes the memory of one row.
//
// Columns read as a dataset's fields read them (TField, with TKovraStringField's transliteration):
// NULL as 0, "" or date 0; text as UTF-8, a CHAR value without the padding its character set adds;
// NUMERIC and DECIMAL as their exact decimal text; dates as OLE dates. The inputs are the "?" of
// the text the server receives, in order (a ":NAME" names its input in errors).
//
// Owns its prepared statement, message and cursor; refers to the transaction and its connection,
// which must outlive it. Ending the transaction (not the retaining forms) or closing the
// connection closes the cursor. Threads: one at a time. Errors: EFIBError with the server's or
// the layer's text, naming the connection; EVariantError for a value the type asked for cannot
// hold; reading a column without a current row throws EFIBError.
class TFIBCursor final : private IFIBConnectionUser, private IFIBTransactionUser {
public:
    TFIBCursor(TpFIBTransaction& Transaction, const std::string& SQL);
    ~TFIBCursor();
    TFIBCursor(const TFIBCursor&) = delete;
    TFIBCursor& operator=(const TFIBCursor&) = delete;

    // The input message, prepared on first use (the transaction must then be active).
    TFIBInputMessage& Inputs();
    // Opens the cursor with the inputs as set, closing one still open; no row is current yet.
    void Open();
    // The next row; false at the end, which closes the cursor.
    bool Next();
    void Close() noexcept;
    bool Active() const noexcept { return FStatement && FStatement->CursorOpen(); }

    unsigned ColumnCount();
    const TFIBColumnInfo& Column(unsigned Index);

    // The current row's columns, by position.
    bool IsNull(unsigned Index) const;
    int32_t AsInteger(unsigned Index) const;
    double AsDateTime(unsigned Index) const;
    std::string AsString(unsigned Index) const;
    // AsString into Out, reusing its storage.
    void ReadString(unsigned Index, std::string& Out) const;
    // As a field's AsVariant: Null, or NUMERIC and DECIMAL as Currency or Double.
    Variant AsVariant(unsigned Index) const;

private:
    void ConnectionClosing() noexcept override;
    int ClosingOrder() const noexcept override { return 1; }
    void ConnectionDestroying() noexcept override;
    void TransactionEnding() override { Close(); }
    void TransactionDestroying() noexcept override { FTransaction = nullptr; }
    void prepare();
    TpFIBTransaction& transaction() const;
    const TFIBColumnInfo& current(unsigned Index) const;

    TpFIBTransaction* FTransaction;
    TpFIBDatabase* FDatabase;
    TFIBParams FParams;
    std::unique_ptr<TFIBStatement> FStatement;
    std::unique_ptr<TFIBInputMessage> FInputs;
    bool FOnRow = false;
};

} // namespace kovra::platform
