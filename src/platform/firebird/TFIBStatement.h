#pragma once

#include "platform/firebird/Ref.h"
#include "platform/firebird/TFBCharset.h"
#include "platform/firebird/TFIBParams.h"
#include "platform/firebird/TFIBStatementCache.h"
#include "platform/variant/Variant.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra::platform {

class TFIBInputMessage;
class TpFIBDatabase;
class TpFIBTransaction;

// What the server said about one output column.
struct TFIBColumnInfo {
    std::string Name;     // the alias, as the select list names the column
    std::string Relation; // table, empty for an expression
    unsigned SQLType = 0; // SQL_TEXT, SQL_LONG, ... without the nullable bit
    int SubType = 0;
    int Scale = 0;       // negative for NUMERIC/DECIMAL
    unsigned Length = 0; // bytes in the message
    unsigned CharsetId = 0;
    unsigned CharLength = 0; // characters of a CHAR/VARCHAR column
};

// Converts a stored column value to what callers see: NUMERIC/DECIMAL scaled integers become
// Currency (up to four decimals) or Double.
Variant ColumnValue(const TFIBColumnInfo& Column, const Variant& Stored);

// One row as read: per column Null, Int32 (SMALLINT, INTEGER, BOOLEAN as 0/1), Int64 (BIGINT,
// and NUMERIC/DECIMAL as the scaled integer the server sends), Double, Date (OLE date) or
// String (UTF-8 text, or raw bytes for OCTETS and binary BLOBs).
using TFIBRow = std::vector<Variant>;

// A prepared statement lent from its connection's cache for as long as this object lives, with
// the binding of parameter values and the reading of rows. Used by the query, dataset, cursor and
// typed statement components; one thread at a time.
//
// Inputs come either as a parameter list of Variants (bound anew at every execution) or as a
// typed message filled by position (TFIBInputMessage), which is sent as it is. Rows are read
// either whole as Variants (Fetch) or one column at a time from the fetched message (FetchNext,
// then IsNull, ColumnData and ReadValue), which converts only what is asked for.
//
// Errors: EFIBError with the server's text, or the layer's for a value that cannot be converted
// ("Parameter 2 (ID): ..."). A statement that failed is not given back to the cache.
class TFIBStatement {
public:
    TFIBStatement(TpFIBDatabase& Database, TpFIBTransaction& Transaction, const std::string& ServerSQL);
    ~TFIBStatement();
    TFIBStatement(const TFIBStatement&) = delete;
    TFIBStatement& operator=(const TFIBStatement&) = delete;

    bool HasCursor() const noexcept { return FPrepared->HasCursor; }
    const TFIBPreparedStatement& Prepared() const noexcept { return *FPrepared; }
    unsigned InputCount() const;
    const std::vector<TFIBColumnInfo>& Columns() const noexcept { return FColumns; }

    // Runs a statement without cursor; its single output row (EXECUTE PROCEDURE, RETURNING) goes
    // to Row when the statement has columns.
    void Execute(TpFIBTransaction& Transaction, const TFIBParams& Params, TFIBRow& Row);
    void OpenCursor(TpFIBTransaction& Transaction, const TFIBParams& Params);
    bool CursorOpen() const noexcept { return static_cast<bool>(FCursor); }
    // The next row; false at the end (the cursor is then closed).
    bool Fetch(TFIBRow& Row);
    void CloseCursor() noexcept;

    // The same with a typed message made for this statement (see TFIBInputMessage).
    void Execute(TpFIBTransaction& Transaction, const TFIBInputMessage& Inputs);
    void OpenCursor(TpFIBTransaction& Transaction, const TFIBInputMessage& Inputs);

    // The next row into the statement's own buffer, converting nothing; false at the end (the
    // cursor is then closed). The column reads below read that row until the next fetch.
    bool FetchNext();
    bool IsNull(unsigned Column) const;
    // The column's bytes as the message carries them (a VARYING's two-byte length first).
    const unsigned char* ColumnData(unsigned Column) const;
    // The column's value as Fetch gives it in a row.
    Variant ReadValue(unsigned Column);
    const TFBCharset& Charset() const noexcept;

private:
    struct InputSlot;

    // The parameter values into FInBuffer: the inputs as the server describes them (once per
    // prepared statement), each value encoded for its input, and the message built from them.
    // Value and Name give the value and the name of the input at a position.
    void bind(TpFIBTransaction& Transaction, unsigned Count, const std::function<Variant(unsigned)>& Value,
              const std::function<std::string(unsigned)>& Name);
    void bind(TpFIBTransaction& Transaction, const TFIBParams& Params);
    void bind(TpFIBTransaction& Transaction, const TFIBInputMessage& Inputs);
    // The input message and its shape for an execution: FInBuffer and the last shape built, or
    // a typed message's own.
    std::pair<Firebird::IMessageMetadata*, unsigned char*> inputMessage(const TFIBInputMessage* Inputs);
    void execute(TpFIBTransaction& Transaction, const TFIBInputMessage* Inputs, TFIBRow& Row);
    void openCursor(TpFIBTransaction& Transaction, const TFIBInputMessage* Inputs);
    void describeInputs();
    static InputSlot encodeValue(const TFIBPreparedStatement::InputDescriptor& input, const Variant& v,
                                 const TFBCharset& charset,
                                 const std::function<ISC_QUAD(const std::string&)>& writeBlob);
    void buildMessage(const std::vector<InputSlot>& values);
    void readRow(TFIBRow& Row, Firebird::ITransaction* transaction);
    Variant readValue(unsigned Column, Firebird::ITransaction* transaction);
    std::string readBlob(Firebird::ITransaction* transaction, const ISC_QUAD& id, bool text);
    ISC_QUAD writeBlob(Firebird::ITransaction* transaction, const std::string& bytes);
    template <typename F> auto guarded(F&& body);

    TpFIBDatabase& FDatabase;
    std::unique_ptr<TFIBPreparedStatement> FPrepared;
    std::vector<TFIBColumnInfo> FColumns;
    std::vector<std::pair<unsigned, unsigned>> FColumnLayout; // offset and null offset in FOutBuffer
    std::vector<unsigned char> FInBuffer;
    std::vector<unsigned char> FOutBuffer;
    fb::Ref<Firebird::IResultSet> FCursor;
    Firebird::ITransaction* FCursorTransaction = nullptr;
    bool FFailed = false;
};

} // namespace kovra::platform
