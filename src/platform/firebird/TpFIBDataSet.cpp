/*
 * Runs a select and buffers its rows, so that moving about works on FRows while the server cursor
 * is read forwards. Open checks the bindings, makes the statement, opens the cursor, builds a
 * field for each column and reads one row or all of them; Next then pulls more through fetchOne
 * when the buffer runs out. Close clears whatever state exists, so a failed Open, rebinding and
 * destruction all rely on it. The dataset registers with its database and transaction, whose
 * notices close it or, by option, make it read the remaining rows first.
 */
#include "platform/firebird/TpFIBDataSet.h"

#include "platform/firebird/SameText.h"
#include "platform/firebird/TpFIBQuery.h"

#include <stdexcept>

namespace kovra::platform {

namespace {

const Variant& nullValue()
{
    static const Variant value = Variant::Null();
    return value;
}

} // namespace

TpFIBDataSet::TpFIBDataSet(TComponent* AOwner) : TComponent(AOwner)
{
    // Going through the lambda keeps the call virtual at the time of the change, so a derived
    // class's override is the one that runs.
    FSelectSQL.OnChanging = [this](TObject* Sender) { BeforeSelectSQLChange(Sender); };
    FSelectSQL.OnChange = [this](TObject*) { FParams.Parse(FSelectSQL.Text()); };
}

TpFIBDataSet::~TpFIBDataSet()
{
    // Closing comes first, while both bindings are still set; leaving the user lists then keeps
    // either object from calling back into a destroyed dataset.
    Close();
    if (FDatabase)
        FDatabase->RemoveUser(this);
    if (FTransaction)
        FTransaction->RemoveUser(this);
}

void TpFIBDataSet::BeforeSelectSQLChange(TObject*)
{
    if (FActive)
        throw EFIBError("Cannot change the select text of an open dataset");
}

void TpFIBDataSet::SetDatabase(TpFIBDatabase* Value)
{
    if (Value == FDatabase)
        return;
    // The open statement belongs to the old connection, so it is released before that connection
    // is let go.
    Close();
    if (FDatabase)
        FDatabase->RemoveUser(this);
    FDatabase = Value;
    if (FDatabase)
        FDatabase->AddUser(this);
}

void TpFIBDataSet::SetTransaction(TpFIBTransaction* Value)
{
    if (Value == FTransaction)
        return;
    Close();
    if (FTransaction)
        FTransaction->RemoveUser(this);
    FTransaction = Value;
    if (FTransaction)
        FTransaction->AddUser(this);
}

void TpFIBDataSet::SetOptions(TpFIBDsOptions Value)
{
    // Worked out before FOptions is overwritten: the rest is read now only if poFetchAll is newly
    // switched on while open.
    const bool fetchAllNow = FActive && Value.Contains(poFetchAll) && !FOptions.Contains(poFetchAll);
    FOptions = Value;
    if (fetchAllNow)
        FetchAll();
}

void TpFIBDataSet::ConnectionDestroying() noexcept
{
    Close();
    if (FOpenOn == FDatabase)
        FOpenOn = nullptr;
    FDatabase = nullptr;
}

void TpFIBDataSet::TransactionEnding()
{
    if (!FActive)
        return;
    if (FOptions.Contains(poDontCloseAfterEndTransaction)) {
        // The cursor dies with the transaction; what it still holds is read now.
        try {
            FetchAll();
        } catch (...) {
            Close(); // half a result is not left behind as if it were whole
            throw;
        }
        // Every row is in memory: the prepared statement goes back for others.
        FStatement.reset();
        return;
    }
    Close();
}

TpFIBDatabase& TpFIBDataSet::effectiveDatabase() const
{
    TpFIBDatabase* database = FDatabase ? FDatabase : (FTransaction ? FTransaction->DefaultDatabase() : nullptr);
    if (!database)
        throw EFIBError("Dataset has no database");
    return *database;
}

const TFBCharset& TpFIBDataSet::Charset() const
{
    return effectiveDatabase().Charset();
}

void TpFIBDataSet::SetActive(bool Value)
{
    if (Value)
        Open();
    else
        Close();
}

void TpFIBDataSet::Open()
{
    if (FActive)
        return;
    if (!FTransaction)
        throw EFIBError("Dataset has no transaction");
    TpFIBDatabase& database = effectiveDatabase();
    // Can fail only with an explicitly set FDatabase; one taken from the transaction matches by
    // itself.
    if (FTransaction->DefaultDatabase() != &database)
        throw EFIBError("The dataset's transaction belongs to another database");
    if (!database.Connected())
        throw EFIBError("Database is not connected");
    if (FParams.ServerSQL().find_first_not_of(" \t\r\n") == std::string::npos)
        throw EFIBError("Dataset has no select text");
    if (!FTransaction->Active()) {
        if (!FOptions.Contains(poStartTransaction))
            throw EFIBError("Transaction is not active");
        // Close does not end the transaction, so one started here stays active even if a later
        // step of the open fails.
        FTransaction->StartTransaction();
    }

    try {
        FStatement = std::make_unique<TFIBStatement>(database, *FTransaction, FParams.ServerSQL());
        // The database came from the transaction and SetDatabase never registered with it.
        // Registering for the time of this open lets the closing of that connection reach the
        // dataset.
        if (&database != FDatabase) {
            database.AddUser(this);
            FOpenOn = &database;
        }
        if (!FStatement->HasCursor())
            throw EFIBError("The select text of a dataset must return rows");
        FStatement->OpenCursor(*FTransaction, FParams);
        // Must be set before the rows are read: FetchAll does nothing and First throws on an
        // inactive dataset.
        FActive = true;
        createFields();
        if (FOptions.Contains(poFetchAll))
            FetchAll();
        else
            fetchOne();
        First();
        DoAfterOpen();
    } catch (...) {
        Close();
        throw;
    }
}

void TpFIBDataSet::createFields()
{
    const auto& columns = FStatement->Columns();
    for (std::size_t i = 0; i < columns.size(); ++i) {
        TFieldClass fieldClass = GetFieldClass(FieldTypeOf(columns[i]));
        // Made without owner and handed over whole, so that it has one keeper at any time.
        std::unique_ptr<TField> field = fieldClass(nullptr);
        field->Bind(this, static_cast<int>(i), columns[i]);
        // NUMERIC(18,4) is how money amounts are declared.
        if (auto* bcd = dynamic_cast<TFIBBCDField*>(field.get()))
            if (columns[i].Scale == -4 && columns[i].SQLType == SQL_INT64)
                bcd->SetCurrency(true);
        // Room is made first so that push_back cannot fail on allocation after Own has taken the
        // field, which would leave it out of FFields and out of Close's reach.
        FFields.reserve(FFields.size() + 1);
        FFields.push_back(Own(std::move(field)));
    }
}

TFieldClass TpFIBDataSet::GetFieldClass(TFieldType FieldType) const
{
    switch (FieldType) {
    case ftString:
    case ftFixedChar:
    case ftWideString: return &NewField<TFIBStringField>;
    case ftFloat: return &NewField<TFIBFloatField>;
    case ftBCD: return &NewField<TFIBBCDField>;
    default: return &NewField<TField>;
    }
}

void TpFIBDataSet::DoAfterOpen()
{
    for (TField* field : FFields) {
        // A format the field already has wins over the defaults.
        if (!FOptions.Contains(poAutoFormatFields) || !field->DisplayFormat().empty())
            continue;
        switch (field->DataType()) {
        case ftDateTime: field->SetDisplayFormat(FDefaultFormats.DateTimeDisplayFormat); break;
        case ftDate: field->SetDisplayFormat(FDefaultFormats.DisplayFormatDate); break;
        case ftTime: field->SetDisplayFormat(FDefaultFormats.DisplayFormatTime); break;
        case ftFloat:
        case ftBCD: field->SetDisplayFormat(FDefaultFormats.NumericDisplayFormat); break;
        default: break;
        }
    }
}

void TpFIBDataSet::trimRow(TFIBRow& row) const
{
    if (!FOptions.Contains(poTrimCharFields))
        return;
    const auto& columns = FStatement->Columns();
    for (std::size_t i = 0; i < columns.size() && i < row.size(); ++i)
        if (columns[i].SQLType == SQL_TEXT && row[i].type() == VarType::String) {
            std::string text = row[i].asString();
            // "AB  " is cut from index 2. For an all-blank value the search gives npos, npos + 1
            // wraps to 0 and the text becomes empty.
            text.erase(text.find_last_not_of(' ') + 1);
            row[i] = Variant(std::move(text));
        }
}

bool TpFIBDataSet::fetchOne()
{
    // An open dataset may have no statement: TransactionEnding releases it once the rows are
    // buffered, and this then reports the end of the rows.
    if (!FStatement || !FStatement->CursorOpen())
        return false;
    TFIBRow row;
    if (!FStatement->Fetch(row))
        return false;
    trimRow(row);
    FRows.push_back(std::move(row));
    return true;
}

void TpFIBDataSet::FetchAll()
{
    if (!FActive)
        return;
    while (fetchOne()) {
    }
}

void TpFIBDataSet::Close() noexcept
{
    FStatement.reset();
    // Field pointers that callers got from Fields or FieldByName are invalid from here on; the
    // next Open makes new ones.
    for (auto it = FFields.rbegin(); it != FFields.rend(); ++it)
        FreeComponent(*it);
    FFields.clear();
    FRows.clear();
    FCurrent = -1;
    FEof = FBof = true;
    FActive = false;
    if (FOpenOn && FOpenOn != FDatabase)
        FOpenOn->RemoveUser(this);
    FOpenOn = nullptr;
}

void TpFIBDataSet::First()
{
    if (!FActive)
        throw EFIBError("Dataset is not open");
    FCurrent = FRows.empty() ? -1 : 0;
    FBof = true;
    FEof = FRows.empty();
}

void TpFIBDataSet::Last()
{
    if (!FActive)
        throw EFIBError("Dataset is not open");
    FetchAll();
    // An empty result gives 0 - 1 = -1, the mark for no current row.
    FCurrent = static_cast<int>(FRows.size()) - 1;
    FEof = true;
    FBof = FRows.empty();
}

void TpFIBDataSet::Next()
{
    if (!FActive)
        throw EFIBError("Dataset is not open");
    if (FEof)
        return;
    // With 3 rows buffered and FCurrent at 2, a fourth is fetched. If it comes, the position moves
    // to 3; if not, Eof is set and the position stays at 2, so the last row remains readable.
    if (FCurrent + 1 >= RecordCount() && !fetchOne()) {
        FEof = true;
        return;
    }
    ++FCurrent;
    FBof = false;
}

void TpFIBDataSet::Prior()
{
    if (!FActive)
        throw EFIBError("Dataset is not open");
    if (FCurrent <= 0) {
        FBof = true;
        return;
    }
    --FCurrent;
    // Next returns at once while FEof is set, so stepping back has to clear it.
    FEof = false;
}

void TpFIBDataSet::GotoBookmark(TBookmark Bookmark)
{
    if (!FActive)
        throw EFIBError("Dataset is not open");
    // GetBookmark gives -1 on an empty result, so that value is accepted back here.
    if (Bookmark == -1 && FRows.empty()) {
        First();
        return;
    }
    if (Bookmark < 0 || Bookmark >= RecordCount())
        throw EFIBError("Bookmark not found");
    // A bookmark is a plain index into FRows and identifies a row only until the dataset closes.
    FCurrent = Bookmark;
    FEof = FBof = false;
}

TField* TpFIBDataSet::Fields(int Index) const
{
    if (Index < 0 || Index >= FieldCount())
        throw std::out_of_range("Field index out of bounds (" + std::to_string(Index) + ")");
    return FFields[static_cast<std::size_t>(Index)];
}

TField* TpFIBDataSet::FindField(const std::string& Name) const
{
    // If several columns share a name, the first one is returned.
    for (TField* field : FFields)
        if (SameText(field->FieldName(), Name))
            return field;
    return nullptr;
}

TField* TpFIBDataSet::FieldByName(const std::string& Name) const
{
    if (TField* field = FindField(Name))
        return field;
    throw EFIBError("Field \"" + Name + "\" not found");
}

const Variant& TpFIBDataSet::CurrentValue(int Column) const noexcept
{
    // Having no current row or an unknown column yields the shared Null instead of an error.
    // Otherwise the reference points into FRows and must not be kept past Close.
    if (FCurrent < 0 || FCurrent >= RecordCount())
        return nullValue();
    const TFIBRow& row = FRows[static_cast<std::size_t>(FCurrent)];
    if (Column < 0 || static_cast<std::size_t>(Column) >= row.size())
        return nullValue();
    return row[static_cast<std::size_t>(Column)];
}

} // namespace kovra::platform
