/*
 * Runs a row-returning statement and turns the current row's raw column bytes into integers,
 * dates, text or variants. Work that needs the statement first goes through prepare(), which
 * builds it and its input message once. Next records in FOnRow whether a row was fetched, and the
 * column readers pass through current(), which refuses to read without one. The connection and the
 * transaction call back into the cursor to close it, drop its statement or clear its pointer to
 * them.
 */
#include "platform/firebird/TFIBCursor.h"

#include "platform/firebird/TField.h"
#include "platform/firebird/TIscDateTime.h"
#include "platform/firebird/TpFIBDatabase.h"
#include "platform/firebird/TpFIBTransaction.h"

#include <cstring>

namespace kovra::platform {

namespace {

constexpr unsigned CharsetOctets = 1;

// Copies with memcpy because a column's data need not be aligned for T, and reading through a cast
// pointer would break the aliasing rules.
template <typename T> T load(const unsigned char* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// Gives one name per "?" of the server's text, so a named parameter used twice appears twice and a
// positional one gives an empty name.
std::vector<std::string> inputNames(const TFIBParams& Params)
{
    std::vector<std::string> names;
    for (int slot : Params.Slots())
        names.push_back(Params.Items(slot).Name());
    return names;
}

bool scaled(const TFIBColumnInfo& c)
{
    return c.Scale < 0 && (c.SQLType == SQL_SHORT || c.SQLType == SQL_LONG || c.SQLType == SQL_INT64);
}

} // namespace

TFIBCursor::TFIBCursor(TpFIBTransaction& Transaction, const std::string& SQL)
    : FTransaction(&Transaction), FDatabase(Transaction.DefaultDatabase())
{
    if (!FDatabase)
        throw EFIBError("Cursor has no database");
    // Parsing comes before AddUser: if it throws, the destructor does not run, and nobody would
    // remove this object from the lists.
    FParams.Parse(SQL);
    FDatabase->AddUser(this);
    FTransaction->AddUser(this);
}

TFIBCursor::~TFIBCursor()
{
    ConnectionClosing();
    if (FDatabase)
        FDatabase->RemoveUser(this);
    if (FTransaction)
        FTransaction->RemoveUser(this);
}

TpFIBTransaction& TFIBCursor::transaction() const
{
    if (!FTransaction)
        throw EFIBError("Cursor has no transaction");
    return *FTransaction;
}

void TFIBCursor::prepare()
{
    if (FStatement)
        return;
    if (!FDatabase || !FDatabase->Connected())
        throw EFIBError("Database is not connected");
    if (!transaction().Active())
        throw EFIBError("Transaction is not active");
    auto statement = std::make_unique<TFIBStatement>(*FDatabase, *FTransaction, FParams.ServerSQL());
    if (!statement->HasCursor())
        throw EFIBError("The text of a cursor must return rows");
    // FStatement is set last. If building the message throws, it stays null and the next call
    // prepares again, so a set FStatement means that FInputs is set too.
    FInputs = std::make_unique<TFIBInputMessage>(*FDatabase, statement->Prepared(), inputNames(FParams));
    FStatement = std::move(statement);
}

TFIBInputMessage& TFIBCursor::Inputs()
{
    prepare();
    return *FInputs;
}

void TFIBCursor::Open()
{
    prepare();
    FOnRow = false;
    FStatement->OpenCursor(transaction(), *FInputs);
}

bool TFIBCursor::Next()
{
    FOnRow = FStatement && FStatement->FetchNext();
    return FOnRow;
}

void TFIBCursor::Close() noexcept
{
    FOnRow = false;
    if (FStatement)
        FStatement->CloseCursor();
}

unsigned TFIBCursor::ColumnCount()
{
    prepare();
    return static_cast<unsigned>(FStatement->Columns().size());
}

const TFIBColumnInfo& TFIBCursor::Column(unsigned Index)
{
    prepare();
    return FStatement->Columns().at(Index);
}

const TFIBColumnInfo& TFIBCursor::current(unsigned Index) const
{
    // FOnRow is cleared wherever FStatement is dropped, so past this check the statement exists.
    // at() then throws std::out_of_range for a bad Index.
    if (!FOnRow)
        throw EFIBError("Cursor has no current row");
    return FStatement->Columns().at(Index);
}

bool TFIBCursor::IsNull(unsigned Index) const
{
    current(Index);
    return FStatement->IsNull(Index);
}

int32_t TFIBCursor::AsInteger(unsigned Index) const
{
    const TFIBColumnInfo& c = current(Index);
    if (FStatement->IsNull(Index))
        return 0;
    // Unscaled INTEGER and SMALLINT are read straight from the row buffer; other types, scaled
    // ones included, go through a Variant.
    if (c.Scale == 0 && c.SQLType == SQL_LONG)
        return load<int32_t>(FStatement->ColumnData(Index));
    if (c.Scale == 0 && c.SQLType == SQL_SHORT)
        return load<int16_t>(FStatement->ColumnData(Index));
    return AsVariant(Index).asInt32();
}

double TFIBCursor::AsDateTime(unsigned Index) const
{
    const TFIBColumnInfo& c = current(Index);
    if (FStatement->IsNull(Index))
        return 0;
    if (c.SQLType == SQL_TIMESTAMP) {
        const unsigned char* data = FStatement->ColumnData(Index);
        return TIscDateTime{load<ISC_DATE>(data), load<ISC_TIME>(data + sizeof(ISC_DATE))}.toOle();
    }
    return AsVariant(Index).asDate();
}

std::string TFIBCursor::AsString(unsigned Index) const
{
    std::string text;
    ReadString(Index, text);
    return text;
}

void TFIBCursor::ReadString(unsigned Index, std::string& Out) const
{
    const TFIBColumnInfo& c = current(Index);
    if (FStatement->IsNull(Index)) {
        Out.clear();
        return;
    }
    if (c.SQLType == SQL_VARYING) {
        const unsigned char* data = FStatement->ColumnData(Index);
        // A VARYING value is a two-byte length followed by its bytes: a length of 5 gives a view
        // of data[2] to data[6].
        const std::string_view bytes(reinterpret_cast<const char*>(data + 2), load<unsigned short>(data));
        if (c.CharsetId == CharsetOctets)
            Out.assign(bytes);
        else
            FStatement->Charset().FromConnection(bytes, Out);
        return;
    }
    if (scaled(c)) {
        Out = TFIBBCDField::DecimalText(FStatement->ReadValue(Index).asInt64(), -c.Scale);
        return;
    }
    Out = AsVariant(Index).asString();
}

Variant TFIBCursor::AsVariant(unsigned Index) const
{
    const TFIBColumnInfo& c = current(Index);
    return ColumnValue(c, FStatement->ReadValue(Index));
}

// Serves the destructor as well. The input values go with FInputs, so after a reconnect prepare()
// starts again with every input NULL.
void TFIBCursor::ConnectionClosing() noexcept
{
    FOnRow = false;
    FInputs.reset();
    FStatement.reset();
}

void TFIBCursor::ConnectionDestroying() noexcept
{
    ConnectionClosing();
    FDatabase = nullptr;
}

} // namespace kovra::platform
