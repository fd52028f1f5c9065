#pragma once

#include "database/KovraDB.h"
#include "platform/variant/Variant.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kovra {

using platform::Currency;
using platform::Variant;

// One SQL parameter value: the name as written after the colon in the SQL text (without the
// colon) and its value. A blank name makes the value positional: it goes to the parameter at the
// element's own position in the list. A Null or Empty value is sent as SQL NULL.
// A plain value, copied on assignment; any thread may use its own copies.
struct TParametro {
    std::string parametro;
    Variant valor;

    TParametro(std::string aParametro, Variant aValor);
    // Name with a Null value.
    explicit TParametro(std::string aParametro);
};

using TParametros = std::vector<TParametro>;

// Builds a parameter list by chained calls:
//     TParametroBuild::construirBooleanString()->add("ID", 7).add("TABELA", nome).addDateTime("DATA", d).build()
// Each add appends one element with the name unchanged (not validated; blank means positional)
// and returns this same builder.
//
// Three representation rules are settled here:
//   - a date-time, date or time equal to 0.0 (1899-12-30 at midnight) is stored as Null;
//   - a date-time travels as a Date variant, a date or a time as a plain Double variant;
//   - a Boolean becomes the builder's own true/false value (see construirBoolean*).
// TDateTime, TDate and TTime are all OLE dates (double), so they cannot be told apart by
// overloading on the type: they have their own names addDateTime, addDate and addTime, and
// add(name, double) is always a plain floating value.
//
// Held by std::shared_ptr; one builder belongs to one thread. Nothing here throws except on
// memory exhaustion.
class IParametroBuild {
public:
    virtual ~IParametroBuild() = default;

    // Null value.
    virtual IParametroBuild& add(const std::string& name) = 0;
    virtual IParametroBuild& add(const std::string& name, int32_t value) = 0;
    virtual IParametroBuild& add(const std::string& name, double value) = 0;
    virtual IParametroBuild& add(const std::string& name, Currency value) = 0;
    virtual IParametroBuild& add(const std::string& name, const std::string& value) = 0;
    // Without this a string literal would pick the Boolean overload.
    virtual IParametroBuild& add(const std::string& name, const char* value) = 0;
    virtual IParametroBuild& addDateTime(const std::string& name, double value) = 0;
    virtual IParametroBuild& addDate(const std::string& name, double value) = 0;
    virtual IParametroBuild& addTime(const std::string& name, double value) = 0;
    virtual IParametroBuild& add(const std::string& name, bool value) = 0;
    // Empties the list; the builder stays usable.
    virtual IParametroBuild& clear() = 0;
    // A copy of the list in insertion order; the builder keeps its list, so later adds extend it.
    virtual TParametros build() const = 0;
};

class TParametroBuild final : public IParametroBuild {
public:
    // Stores copies of the values a Boolean is stored as.
    TParametroBuild(Variant aTrueValue, Variant aFalseValue);

    // True and false as the unsigned 8-bit integers 1 and 0.
    static std::shared_ptr<IParametroBuild> construirBooleanInteiro();
    // True and false as the strings "S" and "N".
    static std::shared_ptr<IParametroBuild> construirBooleanString();

    IParametroBuild& add(const std::string& name) override;
    IParametroBuild& add(const std::string& name, int32_t value) override;
    IParametroBuild& add(const std::string& name, double value) override;
    IParametroBuild& add(const std::string& name, Currency value) override;
    IParametroBuild& add(const std::string& name, const std::string& value) override;
    IParametroBuild& add(const std::string& name, const char* value) override;
    IParametroBuild& addDateTime(const std::string& name, double value) override;
    IParametroBuild& addDate(const std::string& name, double value) override;
    IParametroBuild& addTime(const std::string& name, double value) override;
    IParametroBuild& add(const std::string& name, bool value) override;
    IParametroBuild& clear() override;
    TParametros build() const override;

private:
    IParametroBuild& append(const std::string& name, Variant value);
    // Zero dates mean "no date" and go to the database as NULL.
    IParametroBuild& appendDate(const std::string& name, double value, Variant asStored);

    TParametros FParams;
    Variant FTrueValue;
    Variant FFalseValue;
};

// Called by forEach for each row; setting the flag to true stops the walk after this row.
using TProcDone = std::function<void(bool& stop)>;
using TProc = std::function<void()>;

// The one place where an SQL text and a parameter list become a statement run on a caller's
// transaction, plus small helpers over datasets and over the database components a container
// owns. Never instantiated: every operation is static and keeps no state between calls.
//
// Statements run on the transaction passed in and on its DefaultDatabase. The helpers never start,
// commit or roll back that transaction; an active one stays active, and after a failing statement
// it is the caller's to roll back.
//
// Parameter lists (the rule of every list form except getSingleSqlResult), in list order with a
// position counter that counts every element, named or not:
//   - a blank name (empty once blanks and control characters are trimmed) targets the parameter
//     at the element's own position; any other name targets the parameter of that name, looked
//     up untrimmed;
//   - a Null or Empty value sends SQL NULL, anything else is converted by the platform to the
//     parameter's SQL type;
//   - a later element naming the same parameter overwrites an earlier one.
//
// Errors: none of their own and none caught. What the platform raises (EFIBError: the server's
// text, an unknown parameter name, a position beyond the statement's parameters, a value that
// cannot be converted, no usable connection) reaches the caller unchanged, after the helper has
// freed the statement or dataset it made.
//
// Threads: any thread, each with its own transaction and connection; a transaction and its
// connection must not be used by two threads at once.
class TDatasetUtil final {
public:
    TDatasetUtil() = delete;

    // The text of a flag field: without displayText the value as a string; with it the check-box
    // glyphs of a symbol font, U+00FE (ticked) or U+00A8 (empty), UTF-8 encoded. Integer and BCD
    // fields are ticked when they hold 1, other fields when they hold "S" or "A".
    static std::string getDisplayTextBoolean(platform::TField* Sender, bool displayText);

    static TParametro createParametro(const std::string& parametro, const Variant& valor);
    // Name with a Null value.
    static TParametro createParametro(const std::string& parametro);
    // Without this a string literal would be ambiguous between a name and a value.
    static TParametro createParametro(const char* parametro);
    // Positional (empty name).
    static TParametro createParametro(const Variant& valor);

    // Runs a statement that returns nothing the caller reads.
    static void executeSQL(TKovraTransaction* aTransaction, const std::string& SQL);
    static void executeSQL(TKovraTransaction* aTransaction, const std::string& SQL, const TParametro& parametro);
    static void executeSQL(TKovraTransaction* aTransaction, const std::string& SQL, const TParametros& parametros);

    // As executeSQL, returning the output columns of the statement (EXECUTE PROCEDURE, RETURNING,
    // or the first row of a select) by position; empty when it has none.
    static std::vector<Variant> executeSQLWithReturns(TKovraTransaction* aTransaction, const std::string& SQL,
                                                      const TParametro& parametro);
    static std::vector<Variant> executeSQLWithReturns(TKovraTransaction* aTransaction, const std::string& SQL,
                                                      const TParametros& parametros);

    // Opens a select and hands the open dataset to the caller, who owns it. Every row is fetched
    // at once, the rows stay readable after the transaction ends, and fixed-length character
    // values keep their trailing blanks. On failure nothing is left open.
    static std::unique_ptr<TKovraDataSet> openSQL(TKovraTransaction* aTransaction, const std::string& SQL);
    static std::unique_ptr<TKovraDataSet> openSQL(TKovraTransaction* aTransaction, const std::string& SQL,
                                                  const TParametro& parametro);
    static std::unique_ptr<TKovraDataSet> openSQL(TKovraTransaction* aTransaction, const std::string& SQL,
                                                  const TParametros& parametros);

    // Switch the data-aware controls of every dataset aContainer owns off or on (the service has
    // no display; the switch is counted by each dataset).
    static void enableDataSetControls(platform::TComponent* aContainer);
    static void disableDataSetControls(platform::TComponent* aContainer);

    // The current record of a select, as the dataset reports it: one column gives its value, more
    // give an array of all of them. Parameters go by name only and unchanged (no positional
    // form); fixed-length character values lose their trailing blanks; an empty result reads as
    // Null values.
    static Variant getSingleSqlResult(TKovraTransaction* aTransaction, const std::string& SQL,
                                      const TParametros& parametros);

    // Calls proc once per row from the first, until the rows end or proc sets its flag. The
    // dataset's controls are off meanwhile, and afterwards it is back on the row it was on, also
    // when proc throws (proc's error then reaches the caller). The dataset must be open.
    static void forEach(platform::TpFIBDataSet& ds, const TProc& proc);
    static void forEach(platform::TpFIBDataSet& ds, const TProcDone& proc);

    // Rebinds the components container owns to dataBase. First pass: every transaction made
    // inactive (rolled back) and every dataset closed. Second pass: transactions get dataBase as
    // their default connection; queries, datasets and stored procedures get it as their
    // connection, after making inactive a transaction of theirs that container owns.
    static void setDataBase(TKovraDataBase* dataBase, platform::TComponent* container);

    // Null when the select yields no row; the value of a one-column row; otherwise an array of
    // the row's values, Null for NULL columns. Parameters as in openSQL.
    static Variant getFirstResult(TKovraTransaction* aTransaction, const std::string& SQL, const TParametro& parametro);
    static Variant getFirstResult(TKovraTransaction* aTransaction, const std::string& SQL,
                                  const TParametros& parametros);

    // As setDataBase, binding queries, datasets and stored procedures to transaction and its
    // default connection; transactions of container are only made inactive.
    static void setTransaction(TKovraTransaction* transaction, platform::TComponent* container);

private:
    static void setParametros(platform::TFIBParams& params, const TParametros& parametros);
};

} // namespace kovra
