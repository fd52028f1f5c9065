#pragma once

#include "platform/variant/Variant.h"

#include <cstdint>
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

}  // namespace kovra
