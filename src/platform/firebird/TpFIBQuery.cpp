/*
 * Runs one SQL statement and keeps at most one output row of it. A change of the text first closes
 * the query, then parses the parameters anew. Prepare borrows a statement for the parsed text,
 * ExecQuery runs it and copies columns and row into the object, and Close returns the statement
 * and forgets the row. The query registers with its database and transaction, so that either can
 * make it let go before ending.
 */
#include "platform/firebird/TpFIBQuery.h"

#include "platform/firebird/SameText.h"

#include <stdexcept>

namespace kovra::platform {

TpFIBQuery::TpFIBQuery(TComponent* AOwner) : TComponent(AOwner)
{
    FSQL.OnChanging = [this](TObject*) { Close(); };
    FSQL.OnChange = [this](TObject*) { SQLChanged(); };
}

TpFIBQuery::~TpFIBQuery()
{
    // Close comes first because it gives the statement back and may unregister from FPreparedOn,
    // both of which need the connection.
    Close();
    if (FDatabase)
        FDatabase->RemoveUser(this);
    if (FTransaction)
        FTransaction->RemoveUser(this);
}

void TpFIBQuery::SetDatabase(TpFIBDatabase* Value)
{
    if (Value == FDatabase)
        return;
    Close();
    if (FDatabase)
        FDatabase->RemoveUser(this);
    FDatabase = Value;
    if (FDatabase)
        FDatabase->AddUser(this);
}

void TpFIBQuery::SetTransaction(TpFIBTransaction* Value)
{
    if (Value == FTransaction)
        return;
    if (FTransaction)
        FTransaction->RemoveUser(this);
    FTransaction = Value;
    if (FTransaction)
        FTransaction->AddUser(this);
}

void TpFIBQuery::ConnectionDestroying() noexcept
{
    Close();
    if (FDatabase == FPreparedOn)
        FPreparedOn = nullptr;
    FDatabase = nullptr;
}

void TpFIBQuery::SQLChanged()
{
    FParams.Parse(FSQL.Text());
}

TpFIBDatabase& TpFIBQuery::effectiveDatabase() const
{
    TpFIBDatabase* database = FDatabase ? FDatabase : (FTransaction ? FTransaction->DefaultDatabase() : nullptr);
    if (!database)
        throw EFIBError("Statement has no database");
    return *database;
}

void TpFIBQuery::Prepare()
{
    if (FStatement)
        return;
    if (!FTransaction)
        throw EFIBError("Statement has no transaction");
    TpFIBDatabase& database = effectiveDatabase();
    // Handles belong to one attachment, so a statement cannot run in a transaction of another.
    if (FTransaction->DefaultDatabase() != &database)
        throw EFIBError("The statement's transaction belongs to another database");
    if (!FTransaction->Active())
        throw EFIBError("Transaction is not active");
    if (FParams.ServerSQL().find_first_not_of(" \t\r\n") == std::string::npos)
        throw EFIBError("Statement has no SQL text");
    FStatement = std::make_unique<TFIBStatement>(database, *FTransaction, FParams.ServerSQL());
    if (&database != FDatabase) {
        database.AddUser(this); // so that closing that connection gives the statement back
        FPreparedOn = &database;
    }
}

void TpFIBQuery::ExecQuery()
{
    Prepare();
    // Prepare returns at once when a statement is held, without looking at the transaction, so the
    // test is repeated here.
    if (!FTransaction->Active())
        throw EFIBError("Transaction is not active");
    FColumns = FStatement->Columns();
    FRow.clear();
    FEof = true;
    try {
        if (FStatement->HasCursor()) {
            FStatement->OpenCursor(*FTransaction, FParams);
            // Just the first row is fetched and the cursor is closed right away, so none stays
            // open between calls. In the other branch a statement without output leaves the row
            // empty and Eof true.
            FEof = !FStatement->Fetch(FRow);
            FStatement->CloseCursor();
        } else {
            FStatement->Execute(*FTransaction, FParams, FRow);
            FEof = FRow.empty();
        }
    } catch (...) {
        // A statement that failed is not lent again: prepare afresh next time.
        FStatement.reset();
        FColumns.clear();
        FRow.clear();
        throw;
    }
}

void TpFIBQuery::Close() noexcept
{
    FStatement.reset();
    FColumns.clear();
    FRow.clear();
    FEof = true;
    // This withdraws the registration made by Prepare; the one made by SetDatabase lasts until the
    // database changes or goes.
    if (FPreparedOn && FPreparedOn != FDatabase)
        FPreparedOn->RemoveUser(this);
    FPreparedOn = nullptr;
}

const TFIBColumnInfo& TpFIBQuery::FieldInfo(int Index) const
{
    if (Index < 0 || Index >= FieldCount())
        throw std::out_of_range("Field index out of bounds (" + std::to_string(Index) + ")");
    return FColumns[static_cast<std::size_t>(Index)];
}

Variant TpFIBQuery::FieldValue(int Index) const
{
    const TFIBColumnInfo& column = FieldInfo(Index);
    // A select that found nothing still has columns, so a valid index gives Null here while a bad
    // one has already thrown.
    if (FRow.empty())
        return Variant::Null();
    return ColumnValue(column, FRow[static_cast<std::size_t>(Index)]);
}

Variant TpFIBQuery::FieldByName(const std::string& Name) const
{
    // The first match wins: for two columns named ID, this returns the one further left.
    for (int i = 0; i < FieldCount(); ++i)
        if (SameText(FColumns[static_cast<std::size_t>(i)].Name, Name))
            return FieldValue(i);
    throw EFIBError("Field \"" + Name + "\" not found");
}

} // namespace kovra::platform
