/*
 * Runs SQL with bound parameters inside a transaction the caller supplies, and rewires the
 * components of a container to another connection or transaction. A parameter list, written out or
 * collected by TParametroBuild, goes through setParametros into a temporary query or data set,
 * whose connection is taken from the transaction. Results come back as values or as an open data
 * set that the caller owns. Nothing here commits or rolls back explicitly. The rewiring routines
 * first deactivate what the container owns and then assign the new links.
 */
#include "database/datasetUtil.h"

#include <exception>
#include <utility>

namespace kovra {

using platform::TComponent;
using platform::TFIBParam;
using platform::TFIBParams;
using platform::TField;
using platform::TpFIBDatabase;
using platform::TpFIBDataSet;
using platform::TpFIBStoredProc;

namespace {

const char* const TickedBox = "\xC3\xBE"; // U+00FE
const char* const EmptyBox = "\xC2\xA8";  // U+00A8

// Blanks and control characters, as a Pascal Trim sees them.
bool isBlankName(const std::string& name)
{
    // The unsigned type matters: bytes of accented UTF-8 letters would be negative as signed char
    // and count as blank. An empty name is blank too.
    for (unsigned char c : name)
        if (c > ' ')
            return false;
    return true;
}

template <typename Visit> void forEachOwned(TComponent* container, Visit visit)
{
    // Just the direct components are visited, not what those own in turn. The count is read again
    // on each round.
    for (int i = 0; i < container->ComponentCount(); ++i)
        visit(container->Components(i));
}

// The first pass of setDataBase and setTransaction: nothing of the container stays open on the
// connection it is leaving.
void deactivateOwned(TComponent* container)
{
    forEachOwned(container, [](TComponent* component) {
        if (auto* transaction = dynamic_cast<TKovraTransaction*>(component))
            transaction->SetActive(false);
        else if (auto* dataSet = dynamic_cast<TKovraDataSet*>(component))
            dataSet->Close();
    });
}

bool ownedBy(const TComponent* component, const TComponent* container)
{
    // Tells a container's private transaction, which may be deactivated, from one shared with
    // others, which has to be left alone. No transaction at all gives false.
    return component != nullptr && component->Owner() == container;
}

TpFIBDatabase* connectionOf(TKovraTransaction* transaction)
{
    // Lets a null transaction through as a null connection instead of dereferencing it.
    return transaction != nullptr ? transaction->DefaultDatabase() : nullptr;
}

// Reads the current record: one column as its value, several as an array of values.
Variant currentRecord(const TpFIBDataSet& dataSet)
{
    // The shape depends on the column count, not on the values: a row (7, NULL) gives an array of
    // 7 and Null, while a row with the single column 7 gives plain 7.
    if (dataSet.FieldCount() == 1)
        return dataSet.Fields(0)->AsVariant();
    std::vector<Variant> values;
    values.reserve(static_cast<size_t>(dataSet.FieldCount()));
    for (int i = 0; i < dataSet.FieldCount(); ++i) {
        const TField* field = dataSet.Fields(i);
        values.push_back(field->IsNull() ? Variant::Null() : field->AsVariant());
    }
    return Variant(std::move(values));
}

} // namespace

TParametro::TParametro(std::string aParametro, Variant aValor)
    : parametro(std::move(aParametro)), valor(std::move(aValor))
{
}

TParametro::TParametro(std::string aParametro) : parametro(std::move(aParametro)), valor(Variant::Null()) {}

TParametroBuild::TParametroBuild(Variant aTrueValue, Variant aFalseValue)
    : FTrueValue(std::move(aTrueValue)), FFalseValue(std::move(aFalseValue))
{
}

std::shared_ptr<IParametroBuild> TParametroBuild::construirBooleanInteiro()
{
    // With this pair a bool is bound as the number 1 or 0, for flags kept in numeric columns;
    // construirBooleanString serves columns that hold "S" or "N".
    return std::make_shared<TParametroBuild>(Variant(uint8_t{1}), Variant(uint8_t{0}));
}

std::shared_ptr<IParametroBuild> TParametroBuild::construirBooleanString()
{
    return std::make_shared<TParametroBuild>(Variant("S"), Variant("N"));
}

IParametroBuild& TParametroBuild::append(const std::string& name, Variant value)
{
    // Names are not checked for duplicates. Both entries stay in order, and since setParametros
    // assigns by name one after the other, the later value is the one that remains.
    FParams.emplace_back(name, std::move(value));
    return *this;
}

IParametroBuild& TParametroBuild::appendDate(const std::string& name, double value, Variant asStored)
{
    // 0.0 stands for "no value" and is bound as Null, in addTime as well as in the two date
    // variants.
    return append(name, value == 0.0 ? Variant::Null() : std::move(asStored));
}

IParametroBuild& TParametroBuild::add(const std::string& name)
{
    return append(name, Variant::Null());
}

IParametroBuild& TParametroBuild::add(const std::string& name, int32_t value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, double value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, Currency value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, const std::string& value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, const char* value)
{
    return append(name, Variant(value));
}

IParametroBuild& TParametroBuild::addDateTime(const std::string& name, double value)
{
    // The value is passed as a date variant here, while addDate and addTime pass the same number
    // as a plain double: 45000.5 stays 45000.5.
    return appendDate(name, value, Variant::Date(value));
}

IParametroBuild& TParametroBuild::addDate(const std::string& name, double value)
{
    return appendDate(name, value, Variant(value));
}

IParametroBuild& TParametroBuild::addTime(const std::string& name, double value)
{
    return appendDate(name, value, Variant(value));
}

IParametroBuild& TParametroBuild::add(const std::string& name, bool value)
{
    // The pair given to the constructor decides what is stored, so the same calls serve either
    // kind of column.
    return append(name, value ? FTrueValue : FFalseValue);
}

IParametroBuild& TParametroBuild::clear()
{
    // The true and false values are kept, so the builder can be filled again for the next
    // statement.
    FParams.clear();
    return *this;
}

TParametros TParametroBuild::build() const
{
    // Returns a copy; later add or clear calls do not affect a list already built.
    return FParams;
}

std::string TDatasetUtil::getDisplayTextBoolean(TField* Sender, bool displayText)
{
    // Outside display, as when editing, the stored text is returned and not the box.
    if (!displayText)
        return Sender->AsString();
    switch (Sender->DataType()) {
    case platform::ftSmallint:
    case platform::ftInteger:
    // Only 1 counts as ticked among numbers; 2 or -1 shows the empty box. Types not listed here
    // are judged by their text, where "S" and "A" tick the box.
    case platform::ftBCD: return Sender->AsInteger() == 1 ? TickedBox : EmptyBox;
    default: {
        const std::string text = Sender->AsString();
        return text == "S" || text == "A" ? TickedBox : EmptyBox;
    }
    }
}

TParametro TDatasetUtil::createParametro(const std::string& parametro, const Variant& valor)
{
    return TParametro(parametro, valor);
}

TParametro TDatasetUtil::createParametro(const std::string& parametro)
{
    return TParametro(parametro);
}

TParametro TDatasetUtil::createParametro(const char* parametro)
{
    // A null pointer becomes an empty name, which setParametros resolves by position.
    return TParametro(parametro != nullptr ? parametro : "");
}

TParametro TDatasetUtil::createParametro(const Variant& valor)
{
    // With no name, the value goes to the parameter at the same position as its element in the
    // list.
    return TParametro(std::string(), valor);
}

void TDatasetUtil::setParametros(TFIBParams& params, const TParametros& parametros)
{
    int position = 0;
    for (const TParametro& element : parametros) {
        // Position counts named elements too. In a list of "A" followed by a nameless value, the
        // nameless one goes to Items(1), not Items(0).
        TFIBParam& target = isBlankName(element.parametro) ? params.Items(position) : params.ByName(element.parametro);
        // Null and empty values clear the parameter instead of being assigned to it.
        if (element.valor.isNullOrEmpty())
            target.Clear();
        else
            target.SetAsVariant(element.valor);
        ++position;
    }
}

void TDatasetUtil::executeSQL(TKovraTransaction* aTransaction, const std::string& SQL)
{
    executeSQL(aTransaction, SQL, TParametros{});
}

void TDatasetUtil::executeSQL(TKovraTransaction* aTransaction, const std::string& SQL, const TParametro& parametro)
{
    executeSQL(aTransaction, SQL, TParametros{parametro});
}

void TDatasetUtil::executeSQL(TKovraTransaction* aTransaction, const std::string& SQL, const TParametros& parametros)
{
    TKovraQuery query(nullptr);
    query.SetTransaction(aTransaction);
    query.SetDatabase(connectionOf(aTransaction));
    // The statement text goes in before the parameters are set, because setParametros looks them
    // up in the collection that belongs to this statement.
    query.SQL().SetText(SQL);
    setParametros(query.Params(), parametros);
    query.ExecQuery();
}

std::vector<Variant> TDatasetUtil::executeSQLWithReturns(TKovraTransaction* aTransaction, const std::string& SQL,
                                                         const TParametro& parametro)
{
    return executeSQLWithReturns(aTransaction, SQL, TParametros{parametro});
}

std::vector<Variant> TDatasetUtil::executeSQLWithReturns(TKovraTransaction* aTransaction, const std::string& SQL,
                                                         const TParametros& parametros)
{
    TKovraQuery query(nullptr);
    query.SetTransaction(aTransaction);
    query.SetDatabase(connectionOf(aTransaction));
    query.SQL().SetText(SQL);
    setParametros(query.Params(), parametros);
    query.ExecQuery();
    std::vector<Variant> values;
    values.reserve(static_cast<size_t>(query.FieldCount()));
    // Values are in column order, so the caller picks them by position. A statement without output
    // columns gives an empty vector.
    for (int i = 0; i < query.FieldCount(); ++i)
        values.push_back(query.FieldValue(i));
    return values;
}

std::unique_ptr<TKovraDataSet> TDatasetUtil::openSQL(TKovraTransaction* aTransaction, const std::string& SQL)
{
    return openSQL(aTransaction, SQL, TParametros{});
}

std::unique_ptr<TKovraDataSet> TDatasetUtil::openSQL(TKovraTransaction* aTransaction, const std::string& SQL,
                                                     const TParametro& parametro)
{
    return openSQL(aTransaction, SQL, TParametros{parametro});
}

std::unique_ptr<TKovraDataSet> TDatasetUtil::openSQL(TKovraTransaction* aTransaction, const std::string& SQL,
                                                     const TParametros& parametros)
{
    // The unique_ptr frees the data set if setting a parameter or opening fails; otherwise
    // ownership passes to the caller.
    auto dataSet = std::make_unique<TKovraDataSet>(nullptr);
    // Keeps trailing blanks of character columns. TKovraDataSet drops this option in Loaded, which
    // this function does not call.
    dataSet->SetOptions(dataSet->Options().Exclude(platform::poTrimCharFields));
    dataSet->SetTransaction(aTransaction);
    dataSet->SetDatabase(connectionOf(aTransaction));
    dataSet->SelectSQL().SetText(SQL);
    setParametros(dataSet->Params(), parametros);
    dataSet->Open();
    return dataSet;
}

void TDatasetUtil::enableDataSetControls(TComponent* aContainer)
{
    forEachOwned(aContainer, [](TComponent* component) {
        // The cast is to the platform class, so data sets other than TKovraDataSet are included,
        // unlike in setDataBase and setTransaction. Pair each call with one of
        // disableDataSetControls.
        if (auto* dataSet = dynamic_cast<TpFIBDataSet*>(component))
            dataSet->EnableControls();
    });
}

void TDatasetUtil::disableDataSetControls(TComponent* aContainer)
{
    forEachOwned(aContainer, [](TComponent* component) {
        if (auto* dataSet = dynamic_cast<TpFIBDataSet*>(component))
            dataSet->DisableControls();
    });
}

Variant TDatasetUtil::getSingleSqlResult(TKovraTransaction* aTransaction, const std::string& SQL,
                                         const TParametros& parametros)
{
    TKovraDataSet dataSet(nullptr);
    dataSet.SetTransaction(aTransaction);
    dataSet.SetDatabase(connectionOf(aTransaction));
    dataSet.SelectSQL().SetText(SQL);
    // Parameters are matched by name alone here; the positional rule of setParametros does not
    // apply.
    for (const TParametro& element : parametros)
        dataSet.ParamByName(element.parametro).SetAsVariant(element.valor);
    dataSet.Open();
    // The record is read without a test for an empty result, so the SQL has to yield a row. Use
    // getFirstResult where there may be none.
    return currentRecord(dataSet);
}

void TDatasetUtil::forEach(TpFIBDataSet& ds, const TProc& proc)
{
    // The wrapper never sets the stop flag, so every row is visited unless proc throws. Holding
    // proc by reference is enough because the wrapper lives only during this call.
    forEach(ds, TProcDone([&proc](bool&) { proc(); }));
}

void TDatasetUtil::forEach(TpFIBDataSet& ds, const TProcDone& proc)
{
    // The position is saved before the controls are switched off, so a failure here leaves them
    // on.
    const platform::TBookmark bookmark = ds.GetBookmark();
    ds.DisableControls();
    // An error from the callback is held back until the data set has returned to its old row, then
    // thrown again.
    std::exception_ptr failure;
    try {
        bool stop = false;
        ds.First();
        while (!ds.Eof()) {
            proc(stop);
            // The flag is tested before Next, so no further row is fetched once the callback asks
            // to stop. An empty data set never reaches the callback.
            if (stop)
                break;
            ds.Next();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Going back may fail too (the callback may have closed the dataset); the controls come back
    // on regardless, and the callback's error, being the cause, is the one the caller sees.
    try {
        ds.GotoBookmark(bookmark);
        ds.FreeBookmark(bookmark);
    } catch (...) {
        ds.EnableControls();
        if (failure)
            std::rethrow_exception(failure);
        throw;
    }
    ds.EnableControls();
    if (failure)
        std::rethrow_exception(failure);
}

void TDatasetUtil::setDataBase(TKovraDataBase* dataBase, TComponent* container)
{
    // A full pass comes first because the components are visited in container order, and a
    // transaction could otherwise move while a data set further on is still open on it.
    deactivateOwned(container);
    forEachOwned(container, [&](TComponent* component) {
        if (auto* transaction = dynamic_cast<TKovraTransaction*>(component)) {
            transaction->SetActive(false);
            // Only the connection changes in this routine; queries and data sets keep the
            // transaction they had.
            transaction->SetDefaultDatabase(dataBase);
        } else if (auto* query = dynamic_cast<TKovraQuery*>(component)) {
            // A transaction owned elsewhere is not deactivated, since other components may be
            // working in it.
            if (ownedBy(query->Transaction(), container))
                query->Transaction()->SetActive(false);
            query->SetDatabase(dataBase);
        } else if (auto* dataSet = dynamic_cast<TKovraDataSet*>(component)) {
            if (ownedBy(dataSet->Transaction(), container)) {
                dataSet->Close();
                dataSet->Transaction()->SetActive(false);
            }
            // Data sets are already closed by the first pass, so the caller has to reopen those it
            // needs.
            dataSet->SetDatabase(dataBase);
        } else if (auto* procedure = dynamic_cast<TpFIBStoredProc*>(component)) {
            // The cast is to the platform class, so plain stored procedures are moved along with
            // TKovraStoredProc.
            procedure->SetDatabase(dataBase);
        }
    });
}

Variant TDatasetUtil::getFirstResult(TKovraTransaction* aTransaction, const std::string& SQL,
                                     const TParametro& parametro)
{
    return getFirstResult(aTransaction, SQL, TParametros{parametro});
}

Variant TDatasetUtil::getFirstResult(TKovraTransaction* aTransaction, const std::string& SQL,
                                     const TParametros& parametros)
{
    const std::unique_ptr<TKovraDataSet> dataSet = openSQL(aTransaction, SQL, parametros);
    // No row gives Null, which spares the caller an exception.
    if (dataSet->IsEmpty())
        return Variant::Null();
    // The values are taken out before the data set is destroyed on return.
    return currentRecord(*dataSet);
}

void TDatasetUtil::setTransaction(TKovraTransaction* transaction, TComponent* container)
{
    deactivateOwned(container);
    // Taking the connection from the transaction keeps the two in step for each component. A null
    // transaction detaches them from both.
    TpFIBDatabase* const connection = connectionOf(transaction);
    forEachOwned(container, [&](TComponent* component) {
        if (auto* query = dynamic_cast<TKovraQuery*>(component)) {
            // The old transaction has to be deactivated before the new one is assigned, because
            // afterwards query->Transaction() no longer leads to it.
            if (ownedBy(query->Transaction(), container))
                query->Transaction()->SetActive(false);
            query->SetDatabase(connection);
            query->SetTransaction(transaction);
        } else if (auto* dataSet = dynamic_cast<TKovraDataSet*>(component)) {
            if (ownedBy(dataSet->Transaction(), container)) {
                dataSet->Close();
                dataSet->Transaction()->SetActive(false);
            }
            // Transactions inside the container keep their own database here, as no branch handles
            // them. If the new transaction is itself a member of the container, the first pass has
            // made it inactive.
            dataSet->SetDatabase(connection);
            dataSet->SetTransaction(transaction);
        } else if (auto* procedure = dynamic_cast<TpFIBStoredProc*>(component)) {
            // TKovraStoredProc is one of these.
            procedure->SetDatabase(connection);
            procedure->SetTransaction(transaction);
        }
    });
}

} // namespace kovra
